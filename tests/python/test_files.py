"""Streaming file encryption and decryption through the module."""

import os
import pathlib
from collections.abc import Callable
from concurrent.futures import ThreadPoolExecutor

import pytest
from support import MAGIC, MIB, header_size, pattern
from ticker import run_with_ticker

from morvex import _morvex

PASSWORD = "file password"
COST = 1


def encrypt_to(
    tmp_path: pathlib.Path,
    data: bytes,
    name: str = "container",
    threads: int = 1,
    io_buf_mb: int = 4,
) -> pathlib.Path:
    plain = tmp_path / f"{name}.plain"
    plain.write_bytes(data)
    container = tmp_path / name
    _morvex.encrypt_file(
        str(plain), str(container), PASSWORD, COST, threads=threads, io_buf_mb=io_buf_mb
    )
    return container


@pytest.mark.parametrize("size", [0, 1, 1023, 1024, 1025, 2 * MIB + MIB // 2])
@pytest.mark.parametrize(
    ("write", "read"),
    [((1, 1), (8, 4)), ((2, 1), (0, 0)), ((-1, -1), (1, 1))],
    ids=str,
)
def test_round_trip_with_any_threads_and_chunk_size(
    tmp_path: pathlib.Path, size: int, write: tuple[int, int], read: tuple[int, int]
) -> None:
    """write and read are (threads, io_buf_mb) for each direction."""
    data = pattern(size)
    container = encrypt_to(tmp_path, data, "container", *write)
    raw = container.read_bytes()
    assert raw.startswith(MAGIC)
    assert len(raw) == header_size(raw) + size

    output = tmp_path / "output"
    _morvex.decrypt_file(str(container), str(output), PASSWORD, *read)
    assert output.read_bytes() == data


@pytest.mark.parametrize("size", [0, 1, 1025, 3 * MIB + 5])
def test_files_and_bytes_containers_decrypt_each_other(
    tmp_path: pathlib.Path, size: int
) -> None:
    data = pattern(size)
    file_container = encrypt_to(tmp_path, data, threads=2, io_buf_mb=1)
    assert _morvex.decrypt_bytes(file_container.read_bytes(), PASSWORD) == data

    bytes_container = tmp_path / "from_bytes"
    bytes_container.write_bytes(_morvex.encrypt_bytes(data, PASSWORD, COST))
    output = tmp_path / "output"
    _morvex.decrypt_file(str(bytes_container), str(output), PASSWORD, threads=2)
    assert output.read_bytes() == data


def test_wrong_password_leaves_the_output_alone(tmp_path: pathlib.Path) -> None:
    container = encrypt_to(tmp_path, pattern(5000))
    output = tmp_path / "output"
    output.write_bytes(b"keep")
    with pytest.raises(ValueError, match=r"^Wrong password$"):
        _morvex.decrypt_file(str(container), str(output), "not the password")
    assert output.read_bytes() == b"keep"


def test_failures_raise_runtime_error_with_the_code(tmp_path: pathlib.Path) -> None:
    plain = tmp_path / "plain"
    plain.write_bytes(pattern(100))
    container = encrypt_to(tmp_path, pattern(100))
    not_container = tmp_path / "not_container"
    not_container.write_bytes(b"MORVEX02" + bytes(40))
    missing = str(tmp_path / "missing")
    nowhere = str(tmp_path / "no" / "such" / "file")

    encrypt_failures: list[Callable[[], None]] = [
        lambda: _morvex.encrypt_file(missing, str(tmp_path / "o"), PASSWORD),
        lambda: _morvex.encrypt_file(str(plain), str(tmp_path / "o"), "p", cost=31),
        lambda: _morvex.encrypt_file(str(plain), nowhere, PASSWORD, cost=COST),
        lambda: _morvex.encrypt_file(str(plain), str(tmp_path), PASSWORD, cost=COST),
        lambda: _morvex.encrypt_file(str(tmp_path), str(tmp_path / "o"), PASSWORD),
        lambda: _morvex.encrypt_file(str(plain), "/dev/full", PASSWORD, cost=COST),
    ]
    decrypt_failures: list[Callable[[], None]] = [
        lambda: _morvex.decrypt_file(missing, str(tmp_path / "o"), PASSWORD),
        lambda: _morvex.decrypt_file(str(not_container), str(tmp_path / "o"), "p"),
        lambda: _morvex.decrypt_file(str(container), nowhere, PASSWORD),
        lambda: _morvex.decrypt_file(str(container), "/dev/full", PASSWORD),
    ]
    for name, failures in [
        ("encrypt_file", encrypt_failures),
        ("decrypt_file", decrypt_failures),
    ]:
        for index, failing_call in enumerate(failures):
            with pytest.raises(RuntimeError) as caught:
                failing_call()
            assert str(caught.value) == f"{name}() failed (code -1)", index
    assert not (tmp_path / "o").exists()
    assert not (tmp_path / "no").exists()


def test_input_and_output_naming_one_file_is_refused(tmp_path: pathlib.Path) -> None:
    data = pattern(3000)
    plain = tmp_path / "plain"
    plain.write_bytes(data)
    link = tmp_path / "link"
    link.symlink_to(plain)
    container = encrypt_to(tmp_path, data)
    container_bytes = container.read_bytes()
    for output in (plain, link):
        with pytest.raises(RuntimeError, match=r"\(code -1\)"):
            _morvex.encrypt_file(str(plain), str(output), PASSWORD, cost=COST)
    with pytest.raises(RuntimeError, match=r"\(code -1\)"):
        _morvex.decrypt_file(str(container), str(container), PASSWORD)
    assert plain.read_bytes() == data
    assert container.read_bytes() == container_bytes


@pytest.mark.huge_memory
def test_chunk_buffer_too_large_raises_memory_error(tmp_path: pathlib.Path) -> None:
    plain = tmp_path / "plain"
    plain.write_bytes(b"data")
    with pytest.raises(MemoryError):
        _morvex.encrypt_file(
            str(plain), str(tmp_path / "out"), PASSWORD, cost=COST, io_buf_mb=2**31 - 1
        )


def test_paths_as_bytes_work_and_path_objects_do_not(tmp_path: pathlib.Path) -> None:
    data = pattern(100)
    plain = tmp_path / "plain"
    plain.write_bytes(data)
    container = bytes(tmp_path / "container")
    output = bytes(tmp_path / "output")
    _morvex.encrypt_file(bytes(plain), container, PASSWORD, cost=COST)
    _morvex.decrypt_file(container, output, PASSWORD)
    assert (tmp_path / "output").read_bytes() == data
    with pytest.raises(TypeError):
        _morvex.encrypt_file(plain, container, PASSWORD)  # type: ignore[arg-type]
    with pytest.raises(TypeError):
        _morvex.decrypt_file(container, output, PASSWORD, cost=COST)  # type: ignore[call-arg]


@pytest.mark.thread_timing
def test_other_python_threads_run_while_a_file_is_encrypted(
    tmp_path: pathlib.Path,
) -> None:
    plain = tmp_path / "large"
    plain.write_bytes(os.urandom(32 * MIB))
    run = run_with_ticker(
        lambda: _morvex.encrypt_file(
            str(plain), str(tmp_path / "out"), PASSWORD, cost=COST
        )
    )
    # Holding the interpreter lock for the call would leave no tick in its
    # middle half, however long it took.
    quarter = (run.ended - run.started) / 4
    assert run.ticks_between(run.started + quarter, run.ended - quarter) > 0


def test_file_operations_run_at_once_from_several_threads(
    tmp_path: pathlib.Path,
) -> None:
    def round_trip(index: int) -> bool:
        data = pattern(MIB + 1000 * index)
        container = encrypt_to(tmp_path, data, f"job{index}", threads=2, io_buf_mb=1)
        output = tmp_path / f"job{index}.out"
        _morvex.decrypt_file(str(container), str(output), PASSWORD, threads=2)
        return output.read_bytes() == data

    with ThreadPoolExecutor(max_workers=4) as pool:
        assert all(pool.map(round_trip, range(8)))
