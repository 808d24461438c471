"""The sealed container through every entry point: both formats written and
read everywhere, near misses of the password and the work limit, random
access that opens only the chunks a read covers, and the command line's
format, info and streaming failures. Every kind of tampering, through every
reader, is in the shared corpus (test_sealed_corpus.py)."""

import functools
import gc
import io
import os
import pathlib
import shutil
import subprocess
import threading
from collections.abc import Buffer, Callable
from typing import Any

import pytest
from support import cli_command, pattern

import morvex
from morvex import _morvex, _unlocked
from morvex._costs import SEALED_DEFAULT_LANES
from morvex._header import SealedHeader

PASSWORD = "sealed password"
COST = 0
CHUNK = 64 * 1024
SEALED_CHUNK = CHUNK + 16
HEADER = 95  # of version 2, which every writer writes
FORMATS = ["sealed", "morvex01"]

# Three full chunks and a short last one.
DATA = pattern(3 * CHUNK + 5000)


def sealed(data: bytes = DATA, password: str = PASSWORD) -> bytes:
    return morvex.encrypt_bytes(data, password, COST)


# Each way of writing a container, and each way of reading one back.


def write_bytes(data: bytes, path: pathlib.Path, format: str) -> None:
    path.write_bytes(morvex.encrypt_bytes(data, PASSWORD, COST, format=format))


def write_file(data: bytes, path: pathlib.Path, format: str) -> None:
    plain = path.with_suffix(".plain")
    plain.write_bytes(data)
    morvex.encrypt_file(plain, path, PASSWORD, COST, threads=2, format=format)


def write_stream(data: bytes, path: pathlib.Path, format: str) -> None:
    with path.open("wb") as target:
        morvex.encrypt_stream(
            io.BytesIO(data), target, PASSWORD, cost=COST, format=format
        )


def write_open(data: bytes, path: pathlib.Path, format: str) -> None:
    with morvex.open(path, "wb", PASSWORD, cost=COST, format=format) as target:
        target.write(data[:1000])
        target.write(data[1000:])


def read_bytes(path: pathlib.Path) -> bytes:
    return morvex.decrypt_bytes(path.read_bytes(), PASSWORD)


def read_file(path: pathlib.Path) -> bytes:
    opened = path.with_suffix(".opened")
    morvex.decrypt_file(path, opened, PASSWORD, threads=3, io_buf_mb=1)
    return opened.read_bytes()


def read_stream(path: pathlib.Path) -> bytes:
    plaintext = io.BytesIO()
    with path.open("rb") as source:
        header = morvex.read_container_header(source)
        morvex.decrypt_stream(source, plaintext, PASSWORD, header=header)
    return plaintext.getvalue()


def read_open(path: pathlib.Path) -> bytes:
    with morvex.open(path, "rb", PASSWORD) as source:
        return source.read()


def read_cli(path: pathlib.Path) -> bytes:
    secret = path.with_suffix(".pw")
    secret.write_text(PASSWORD)
    command = [*cli_command(), "decrypt", str(path), "-o", "-"]
    return subprocess.run(
        [*command, "--password-file", str(secret)], capture_output=True, check=True
    ).stdout


WRITERS = [write_bytes, write_file, write_stream, write_open]
READERS = [
    read_bytes,
    read_file,
    read_stream,
    read_open,
    pytest.param(read_cli, marks=pytest.mark.child_processes),
]


@pytest.mark.parametrize("format", FORMATS)
@pytest.mark.parametrize("write", WRITERS, ids=lambda f: f.__name__)
@pytest.mark.parametrize("read", READERS, ids=lambda f: getattr(f, "__name__", ""))
def test_every_entry_point_both_ways(
    tmp_path: pathlib.Path,
    format: str,
    write: Callable[[bytes, pathlib.Path, str], None],
    read: Callable[[pathlib.Path], bytes],
) -> None:
    path = tmp_path / "container.mvx"
    write(DATA, path, format)
    with path.open("rb") as source:
        assert morvex.read_container_header(source).format == format
    assert read(path) == DATA


def test_the_default_is_sealed_and_morvex01_is_the_extensions(
    tmp_path: pathlib.Path,
) -> None:
    assert sealed()[:8] == b"MORVEXSC"
    old = morvex.encrypt_bytes(DATA, PASSWORD, COST, format="morvex01")
    assert _morvex.decrypt_bytes(old, PASSWORD) == DATA
    with pytest.raises(ValueError, match="format"):
        morvex.encrypt_bytes(DATA, PASSWORD, COST, format="MORVEX01")
    with pytest.raises(TypeError, match="format"):
        morvex.encrypt_bytes(DATA, PASSWORD, COST, format=None)  # type: ignore[arg-type]


def test_header_fields() -> None:
    container = sealed()
    header = morvex.read_container_header(io.BytesIO(container))
    assert isinstance(header, SealedHeader)
    assert (header.format, header.version, header.cost) == ("sealed", 2, COST)
    assert (header.lanes, header.chunk_size, header.size) == (
        SEALED_DEFAULT_LANES,
        CHUNK,
        HEADER,
    )
    assert (header.salt, header.seed) == (container[15:31], container[31:63])
    # Sizes: every chunk carries a 16-byte tag.
    assert len(container) == HEADER + len(DATA) + 4 * 16
    assert len(sealed(b"")) == HEADER + 16
    with pytest.raises(ValueError, match="not a morvex container"):
        morvex.read_container_header(io.BytesIO(flipped(container, 3)))


# Tampering: every kind is in the shared corpus (test_sealed_corpus.py); here
# what it cannot hold.


def flipped(container: bytes, offset: int) -> bytes:
    return (
        container[:offset] + bytes([container[offset] ^ 0x01]) + container[offset + 1 :]
    )


def refused(call: Callable[[], object]) -> morvex.DecryptionError:
    with pytest.raises(morvex.DecryptionError) as caught:
        call()
    assert isinstance(caught.value, ValueError)
    assert isinstance(caught.value, morvex.MorvexError)
    return caught.value


def test_near_misses_never_open() -> None:
    container = sealed(b"secret", "hunter2")
    for other in ["hunter3", "hunteR2", "hunter2 ", "hunter", "", "hunter2\0"]:
        error = refused(functools.partial(morvex.decrypt_bytes, container, other))
        assert "wrong password, or the container's header is damaged" in str(error)
        assert error.chunk is None


def test_the_work_limit_comes_before_any_hashing(
    monkeypatch: pytest.MonkeyPatch,
) -> None:
    costly = bytearray(sealed())
    costly[9] = 25

    def no_derivation(*args: object) -> None:
        raise AssertionError("derived a key above the work limit")

    monkeypatch.setattr(_unlocked, "sealed_header_key", no_derivation)
    monkeypatch.setattr(_unlocked, "sealed_open", no_derivation)
    monkeypatch.setattr(_unlocked, "sealed_decrypt_bytes", no_derivation)
    with pytest.raises(ValueError, match="max_cost"):
        morvex.decrypt_bytes(bytes(costly), PASSWORD)
    with pytest.raises(ValueError, match="max_cost"):
        morvex.open(io.BytesIO(costly), "rb", PASSWORD, max_cost=24)
    with pytest.raises(ValueError, match="max_cost"):
        morvex.read_container_header(io.BytesIO(costly))


# Random access


def test_reads_open_only_the_chunks_they_cover() -> None:
    container = flipped(sealed(), HEADER + 2 * SEALED_CHUNK + 10)  # chunk 2
    with morvex.open(io.BytesIO(container), "rb", PASSWORD) as source:
        assert source.read(CHUNK + 10) == DATA[: CHUNK + 10]
        source.seek(3 * CHUNK + 100)
        assert source.read() == DATA[3 * CHUNK + 100 :]
        source.seek(2 * CHUNK - 50)
        with pytest.raises(morvex.DecryptionError, match="chunk 2"):
            source.read(100)
        source.seek(-1, os.SEEK_END)
        assert source.read() == DATA[-1:]


@pytest.mark.parametrize("size", [0, 1, CHUNK - 1, CHUNK, CHUNK + 1, 3 * CHUNK + 7])
def test_random_seeks_and_reads(size: int) -> None:
    data = pattern(size)
    with morvex.open(io.BytesIO(sealed(data)), "rb", PASSWORD) as source:
        for position, length in [(0, 10), (size // 2, 3000), (size - 5, 100)]:
            position = max(0, position)
            source.seek(position)
            assert source.read(length) == data[position : position + length]
        assert source.seek(0, os.SEEK_END) == size
        assert source.read() == b""


def test_a_container_cut_at_a_chunk_boundary_is_found_at_its_end() -> None:
    cut = sealed()[: HEADER + 2 * SEALED_CHUNK]
    with morvex.open(io.BytesIO(cut), "rb", PASSWORD) as source:
        assert source.read(CHUNK) == DATA[:CHUNK]
        assert source.seek(0, os.SEEK_END) == 2 * CHUNK
        with pytest.raises(morvex.DecryptionError, match="truncated"):
            source.read()


def test_a_writer_never_closed_leaves_a_container_cut_short() -> None:
    target = io.BytesIO()
    writer = morvex.open(target, "wb", PASSWORD, cost=COST)
    writer.write(DATA)
    writer.flush()
    container = target.getvalue()
    writer.close()
    assert morvex.decrypt_bytes(target.getvalue(), PASSWORD) == DATA
    with pytest.raises(morvex.DecryptionError, match="truncated"):
        morvex.decrypt_bytes(container, PASSWORD)


def read_in_order(source: io.BufferedReader) -> bytes:
    assert not source.seekable()
    start = source.read(10)
    return start + source.read()


def copy_in(read_size: int) -> Callable[[io.BufferedReader], bytes]:
    def copy(source: io.BufferedReader) -> bytes:
        output = io.BytesIO()
        shutil.copyfileobj(source, output, read_size)
        return output.getvalue()

    return copy


@pytest.mark.parametrize(
    "read",
    [read_in_order, copy_in(1000), copy_in(CHUNK), copy_in(3 * CHUNK)],
)
def test_an_unseekable_source_reads_in_any_read_size(
    read: Callable[[io.BufferedReader], bytes],
) -> None:
    read_end, write_end = os.pipe()
    container = sealed()

    def feed() -> None:
        with open(write_end, "wb") as sink:
            sink.write(container)

    feeder = threading.Thread(target=feed)
    feeder.start()
    try:
        with (
            open(read_end, "rb", buffering=0) as pipe,
            morvex.open(pipe, "rb", PASSWORD) as source,
        ):
            assert read(source) == DATA
    finally:
        feeder.join()


# The command line


def run_cli(
    *args: str, stdin: bytes | None = None, cwd: pathlib.Path
) -> subprocess.CompletedProcess[bytes]:
    (cwd / "pw").write_text(PASSWORD)
    return subprocess.run(
        [*cli_command(), *args, "--password-file", "pw"],
        input=stdin,
        capture_output=True,
        cwd=cwd,
    )


@pytest.mark.child_processes
@pytest.mark.parametrize("format", FORMATS)
def test_cli_encrypts_in_either_format(tmp_path: pathlib.Path, format: str) -> None:
    (tmp_path / "plain").write_bytes(DATA)
    args = ["encrypt", "plain", "--cost", "1", "--format", format]
    assert run_cli(*args, cwd=tmp_path).returncode == 0
    container = (tmp_path / "plain.mvx").read_bytes()
    assert container[:8] == (b"MORVEXSC" if format == "sealed" else b"MORVEX01")
    info = subprocess.run(
        [*cli_command(), "info", "plain.mvx"], capture_output=True, cwd=tmp_path
    ).stdout.decode()
    salt = morvex.read_container_header(io.BytesIO(container)).salt.decode()
    assert f"salt:             {salt} (16 characters)" in info
    if format == "sealed":
        assert "format:           sealed, version 2 (authenticated)" in info
        assert "cost:             1 (2 rounds, per hash)" in info
        lanes = SEALED_DEFAULT_LANES
        assert f"lanes:            {lanes} ({2 * lanes} rounds in all)" in info
        assert "chunk size:       65536 bytes" in info
        assert "chunks:           4 (201608 plaintext bytes)" in info
    else:
        assert "format:           MORVEX01 (not authenticated)" in info


@pytest.mark.child_processes
def test_cli_streams_only_authenticated_chunks(tmp_path: pathlib.Path) -> None:
    damaged = flipped(sealed(), HEADER + 2 * SEALED_CHUNK + 10)
    result = run_cli("decrypt", "-", "-o", "-", stdin=damaged, cwd=tmp_path)
    assert result.returncode == 1
    assert result.stdout == DATA[: 2 * CHUNK]
    assert result.stderr.decode() == (
        "morvex: error: chunk 2 of the container does not authenticate: it is "
        "damaged, was tampered with, or the container was cut inside it; the "
        "output is incomplete\n"
    )
    # To a file, nothing at all.
    (tmp_path / "damaged.mvx").write_bytes(damaged)
    assert run_cli("decrypt", "damaged.mvx", cwd=tmp_path).returncode == 1
    assert not (tmp_path / "damaged").exists()


@pytest.mark.child_processes
def test_cli_bench_times_either_format(tmp_path: pathlib.Path) -> None:
    for format in FORMATS:
        result = subprocess.run(
            [*cli_command(), "bench", "--max-cost", "2", "--format", format],
            capture_output=True,
            cwd=tmp_path,
            check=True,
        )
        lines = result.stdout.decode().splitlines()
        assert f"key derivation of a {format} container" in lines
        assert any("derives a key within" in line for line in lines)


# Writers finish only when told


class Failing(io.BytesIO):
    """A sink whose write number ``fail_at`` fails, after taking half."""

    def __init__(self, fail_at: int) -> None:
        super().__init__()
        self._writes = 0
        self._fail_at = fail_at

    def write(self, data: Buffer, /) -> int:
        self._writes += 1
        if self._writes == self._fail_at:
            with memoryview(data) as view:
                super().write(view[: len(view) // 2])
            raise OSError(28, "No space left on device")
        return super().write(data)


def some_data(writer: io.IOBase) -> Any:
    return DATA.hex() if isinstance(writer, io.TextIOBase) else DATA


def leave_by_exception(writer: Any) -> None:
    with pytest.raises(KeyError), writer:
        writer.write(some_data(writer))
        raise KeyError("the producer failed")


def leave_by_del(writer: Any) -> None:
    writer.write(some_data(writer))
    del writer
    gc.collect()


@pytest.mark.parametrize("mode", ["wb", "wt"])
@pytest.mark.parametrize("leave", [leave_by_exception, leave_by_del])
def test_a_writer_not_closed_leaves_no_container(
    tmp_path: pathlib.Path, leave: Callable[[Any], None], mode: str
) -> None:
    target = io.BytesIO()
    leave(morvex.open(target, mode, PASSWORD, cost=COST))
    with pytest.raises(morvex.DecryptionError, match="truncated"):
        morvex.decrypt_bytes(target.getvalue(), PASSWORD)
    # Of a path, nothing is left under its name.
    path = tmp_path / "left.mvx"
    leave(morvex.open(path, mode, PASSWORD, cost=COST))
    assert not path.exists()


@pytest.mark.parametrize("leave", [leave_by_exception, leave_by_del, None])
def test_a_path_gets_its_container_only_when_complete(
    tmp_path: pathlib.Path, leave: Callable[[Any], None] | None
) -> None:
    path = tmp_path / "out.mvx"
    path.write_bytes(b"the file before")
    path.chmod(0o640)
    # Held in a list, so that leave_by_del drops the last reference.
    writers = [morvex.open(path, "wb", PASSWORD, cost=COST)]
    writers[0].write(DATA * 40)
    writers[0].flush()
    assert path.read_bytes() == b"the file before"
    if leave is None:
        writers.pop().close()
        assert morvex.decrypt_bytes(path.read_bytes(), PASSWORD) == DATA * 40
        assert path.stat().st_mode & 0o777 == 0o640
    else:
        leave(writers.pop())
        assert path.read_bytes() == b"the file before"
    assert sorted(tmp_path.iterdir()) == [path]


def test_a_failed_write_ends_the_writer() -> None:
    target = Failing(fail_at=3)
    writer = morvex.open(target, "wb", PASSWORD, cost=COST)
    with pytest.raises(OSError, match="No space"):
        for _ in range(40):
            writer.write(DATA)
            writer.flush()
    # Nothing more goes out, and what did never opens.
    written = target.getvalue()
    with pytest.raises(ValueError, match="earlier write failed"):
        writer.write(b"more")
        writer.flush()
    with pytest.raises(ValueError, match="earlier write failed"):
        writer.close()
    assert target.getvalue() == written
    refused(lambda: morvex.decrypt_bytes(written, PASSWORD))


@pytest.mark.parametrize("pieces", [1, 2, 3])
def test_whole_chunks_written_make_no_empty_final_chunk(pieces: int) -> None:
    target = io.BytesIO()
    with morvex.open(target, "wb", PASSWORD, cost=COST) as writer:
        for _ in range(pieces):
            writer.write(DATA[:CHUNK])
    # The final chunk is the last full one, as encrypt_bytes makes it.
    container = target.getvalue()
    assert len(container) == HEADER + pieces * SEALED_CHUNK
    assert morvex.decrypt_bytes(container, PASSWORD) == DATA[:CHUNK] * pieces


# Readers never end short


@pytest.mark.parametrize(
    ("position", "length"),
    [
        (3 * CHUNK, CHUNK),  # the last chunk, in one read or more
        (3 * CHUNK, 1 << 20),
        (3 * CHUNK + 10, CHUNK),
        (2 * CHUNK, 1 << 20),
        (len(DATA), CHUNK),  # at the end, and past it
        (len(DATA) + 5 * CHUNK, 10),
    ],
)
def test_random_access_reads_to_the_end(position: int, length: int) -> None:
    with morvex.open(io.BytesIO(sealed()), "rb", PASSWORD) as source:
        source.seek(position)
        assert source.read(length) == DATA[position : position + length]
        assert source.read() == DATA[position + length :]


@pytest.mark.parametrize("data", [b"", DATA])
def test_finding_the_size_leaves_the_reader_where_it_was(data: bytes) -> None:
    container = morvex.encrypt_bytes(data, PASSWORD, cost=COST)
    with morvex.open(io.BytesIO(container), "rb", PASSWORD) as source:
        assert source.seek(0, os.SEEK_END) == len(data)
        assert source.seek(0) == 0
        assert source.read() == data


@pytest.mark.parametrize("read_size", [1000, CHUNK, 1 << 20])
@pytest.mark.parametrize(
    ("cut", "reason"),
    [
        (HEADER + 2 * SEALED_CHUNK, "truncated"),
        (HEADER + 2 * SEALED_CHUNK + 700, "does not authenticate"),
    ],
)
def test_a_file_cut_while_open_is_refused_at_the_read_that_meets_it(
    tmp_path: pathlib.Path, read_size: int, cut: int, reason: str
) -> None:
    path = tmp_path / "cut.mvx"
    path.write_bytes(sealed())
    with morvex.open(path, "rb", PASSWORD) as source:
        assert source.read(1000) == DATA[:1000]
        os.truncate(path, cut)
        read = bytearray()
        with pytest.raises(morvex.DecryptionError, match=reason):
            while piece := source.read(read_size):
                read += piece
        assert DATA[1000:].startswith(bytes(read))


def test_a_read_into_a_buffer_gets_no_unauthenticated_byte() -> None:
    container = flipped(sealed(), HEADER + SEALED_CHUNK + 10)  # chunk 1
    buffer = bytearray(b"\xaa") * len(DATA)
    with (
        morvex.open(io.BytesIO(container), "rb", PASSWORD) as source,
        pytest.raises(morvex.DecryptionError, match="chunk 1"),
    ):
        source.readinto(buffer)
    assert buffer[:CHUNK] == DATA[:CHUNK]
    assert buffer[CHUNK:] == b"\xaa" * (len(DATA) - CHUNK)


@pytest.mark.child_processes
def test_cli_says_damaged_armor_left_the_output_incomplete(
    tmp_path: pathlib.Path,
) -> None:
    (tmp_path / "plain").write_bytes(DATA)
    assert (
        run_cli("encrypt", "plain", "--armor", "--cost", "0", cwd=tmp_path).returncode
        == 0
    )
    lines = (tmp_path / "plain.mvx").read_bytes().splitlines(keepends=True)
    # A line past the first three chunks changed: they have gone out.
    lines[len(lines) - 40] = b"*\n"
    result = run_cli("decrypt", "-", "-o", "-", stdin=b"".join(lines), cwd=tmp_path)
    assert result.returncode == 2
    assert DATA.startswith(result.stdout) and result.stdout
    assert result.stderr.decode().endswith(
        "damaged armor (a line is not base64): standard input; the output is "
        "incomplete\n"
    )
