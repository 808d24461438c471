"""Data that is not a container, or whose header cannot be read, refused
alike by every decrypting entry point, and decrypt_file reading a pipe. The
sealed container's damaged headers are in the shared corpus
(test_sealed_corpus.py)."""

import contextlib
import io
import os
import pathlib
import stat
import struct
from collections.abc import Callable
from typing import Any

import pytest
from support import SECRET, fed_fifo, pattern, run

import morvex

MORVEX01 = morvex.encrypt_bytes(b"payload", SECRET, 0, format="morvex01")
SEALED = morvex.encrypt_bytes(b"payload", SECRET, 0)
MORVEX01_HEADER = morvex.read_container_header(io.BytesIO(MORVEX01)).size
SEALED_HEADER = morvex.read_container_header(io.BytesIO(SEALED)).size

NOT_A_CONTAINER = (morvex.ContainerError, "not a morvex container")
TRUNCATED = (morvex.ContainerError, "truncated container header")


def replaced(data: bytes, offset: int, field: bytes) -> bytes:
    return data[:offset] + field + data[offset + len(field) :]


# Offsets in a MORVEX01 header: salt length, salt, cost, verifier length,
# verifier.
BAD_INPUTS = {
    "empty": (b"", NOT_A_CONTAINER),
    "shorter than a magic": (MORVEX01[:7], NOT_A_CONTAINER),
    "text": (b"just some text, no container", NOT_A_CONTAINER),
    "unknown magic": (b"MORVEX02" + MORVEX01[8:], NOT_A_CONTAINER),
    **{
        f"MORVEX01 cut at {end}": (MORVEX01[:end], TRUNCATED)
        for end in (8, 9, 10, 25, 26, 28, 30, MORVEX01_HEADER - 1)
    },
    "MORVEX01 salt length past the end": (
        replaced(MORVEX01, 8, struct.pack("<H", 0xFFFF)),
        TRUNCATED,
    ),
    "MORVEX01 verifier length past the end": (
        replaced(MORVEX01, 28, struct.pack("<H", 0xFFFF)),
        TRUNCATED,
    ),
}


# Each entry point decrypts data with SECRET from tmp_path, and returns the
# name that the messages of its refusals end with, if any.
type EntryPoint = Callable[[bytes, pathlib.Path], str | None]


def from_bytes(data: bytes, tmp: pathlib.Path) -> str | None:
    morvex.decrypt_bytes(data, SECRET)
    return None


def from_file(data: bytes, tmp: pathlib.Path) -> str | None:
    source = tmp / "container"
    source.write_bytes(data)
    morvex.decrypt_file(source, tmp / "output", SECRET)
    return repr(str(source))


def from_fifo(data: bytes, tmp: pathlib.Path) -> str | None:
    with fed_fifo(tmp / "fifo", data) as fifo:
        morvex.decrypt_file(fifo, tmp / "output", SECRET, max_cost=None)
    return repr(str(fifo))


def from_stream(data: bytes, tmp: pathlib.Path) -> str | None:
    output = io.BytesIO()
    try:
        morvex.decrypt_stream(io.BytesIO(data), output, SECRET)
    finally:
        assert output.getvalue() == b""
    return None


def from_header(data: bytes, tmp: pathlib.Path) -> str | None:
    morvex.read_container_header(io.BytesIO(data))
    return None


def from_open(data: bytes, tmp: pathlib.Path) -> str | None:
    source = tmp / "container"
    source.write_bytes(data)
    with morvex.open(source, "rb", SECRET) as reader:
        reader.read()
    return None


# The command line reports a refusal as one line naming the file: data that
# is not a container or is cut short with exit status 2, as bad input; a
# damaged container with 1, as a wrong password.
CLI_EXCEPTIONS = {2: morvex.ContainerError, 1: morvex.DecryptionError}


def from_command(*command: str) -> EntryPoint:
    def call(data: bytes, tmp: pathlib.Path) -> str | None:
        source = tmp / "container.mvx"
        source.write_bytes(data)
        password_file = tmp / "password"
        password_file.write_text(SECRET)
        args = [*command, str(source)]
        if command == ("decrypt",):
            args += ["-o", str(tmp / "output"), "--password-file", str(password_file)]
        errors = io.StringIO()
        with contextlib.redirect_stderr(errors):
            status = run(*args)
        if status:
            line = errors.getvalue()
            assert line.startswith("morvex: error: ") and line.endswith("\n")
            raise CLI_EXCEPTIONS[status](line.removeprefix("morvex: error: ")[:-1])
        return None

    return call


ENTRY_POINTS: dict[str, EntryPoint] = {
    "decrypt_bytes": from_bytes,
    "decrypt_file": from_file,
    "decrypt_file-fifo": from_fifo,
    "decrypt_stream": from_stream,
    "read_container_header": from_header,
    "open": from_open,
    "cli-decrypt": from_command("decrypt"),
    "cli-info": from_command("info"),
}


@pytest.mark.parametrize("entry", ENTRY_POINTS)
@pytest.mark.parametrize("case", BAD_INPUTS)
def test_bad_input_is_refused_alike_everywhere(
    tmp_path: pathlib.Path, entry: str, case: str
) -> None:
    data, (kind, message) = BAD_INPUTS[case]
    name = None
    with pytest.raises(morvex.MorvexError) as caught:
        name = ENTRY_POINTS[entry](data, tmp_path)
    assert type(caught.value) is kind
    # decrypt_file names its input in a ContainerError; the command line its
    # file in every message.
    if entry.startswith("cli-"):
        message += f": {tmp_path / 'container.mvx'}"
    elif entry.startswith("decrypt_file") and kind is morvex.ContainerError:
        source = "fifo" if entry.endswith("fifo") else "container"
        message += f": {str(tmp_path / source)!r}"
    assert str(caught.value) == message
    assert name is None
    # Nothing written: an output that was not there is not left behind.
    assert not (tmp_path / "output").exists()


# decrypt_file from a pipe: the header is read once from it, and the rest
# decrypted as it arrives.

DATA = pattern(200_000)  # several sealed chunks and MORVEX01 blocks


@pytest.mark.parametrize("format", ["sealed", "morvex01"])
@pytest.mark.parametrize(
    "limit", [{}, {"max_cost": 0}, {"max_cost": None}], ids=["default", "0", "None"]
)
def test_decrypt_file_reads_a_fifo(
    tmp_path: pathlib.Path, format: str, limit: dict[str, Any]
) -> None:
    # One lane, so that max_cost=0 allows its work.
    lanes = 1 if format == "sealed" else None
    container = morvex.encrypt_bytes(DATA, SECRET, 0, lanes=lanes, format=format)
    output = tmp_path / "output"
    with fed_fifo(tmp_path / "fifo", container) as fifo:
        morvex.decrypt_file(fifo, output, SECRET, threads=2, **limit)
    assert output.read_bytes() == DATA
    assert stat.S_IMODE(output.stat().st_mode) == 0o600


@pytest.mark.parametrize("format", ["sealed", "morvex01"])
def test_decrypt_file_applies_the_limit_to_the_header_it_read_from_a_fifo(
    tmp_path: pathlib.Path, format: str
) -> None:
    container = morvex.encrypt_bytes(DATA, SECRET, 3, format=format)
    output = tmp_path / "output"
    with (
        fed_fifo(tmp_path / "fifo", container) as fifo,
        pytest.raises(ValueError, match="above max_cost=2"),
    ):
        morvex.decrypt_file(fifo, output, SECRET, max_cost=2)
    assert not output.exists()


def damaged_chunk(container: bytes) -> bytes:
    """The sealed container with a bit of its second chunk flipped (a byte
    set to a fixed value would be no change at all once in 256 salts)."""
    offset = SEALED_HEADER + 70_000
    return replaced(container, offset, bytes([container[offset] ^ 1]))


@pytest.mark.parametrize(
    ("format", "damage", "password", "refusal"),
    [
        ("sealed", damaged_chunk, SECRET, "chunk 1 of the container"),
        ("sealed", lambda data: data, "not it", "wrong password"),
        ("morvex01", lambda data: data, "not it", "Wrong password"),
    ],
)
def test_decrypt_file_from_a_fifo_keeps_no_output_of_a_failure(
    tmp_path: pathlib.Path,
    format: str,
    damage: Callable[[bytes], bytes],
    password: str,
    refusal: str,
) -> None:
    container = damage(morvex.encrypt_bytes(DATA, SECRET, 0, format=format))
    new, existing = tmp_path / "new", tmp_path / "existing"
    existing.write_bytes(b"before")
    existing.chmod(0o640)
    for output in (new, existing):
        with (
            fed_fifo(tmp_path / f"fifo-{output.name}", container) as fifo,
            pytest.raises(morvex.DecryptionError, match=f"^{refusal}"),
        ):
            morvex.decrypt_file(fifo, output, password)
    # Whatever the failure, the output path is as it was.
    assert not new.exists()
    assert existing.read_bytes() == b"before"
    assert stat.S_IMODE(existing.stat().st_mode) == 0o640


@pytest.mark.parametrize("format", ["sealed", "morvex01"])
def test_the_command_line_decrypts_a_fifo(tmp_path: pathlib.Path, format: str) -> None:
    container = morvex.encrypt_bytes(DATA, SECRET, 0, format=format)
    password_file = tmp_path / "password"
    password_file.write_text(SECRET)
    output = tmp_path / "output"
    with fed_fifo(tmp_path / "fifo", container) as fifo:
        args = ["-o", str(output), "--password-file", str(password_file)]
        assert run("decrypt", str(fifo), *args) == 0
    assert output.read_bytes() == DATA


@pytest.mark.skipif(os.geteuid() != 0, reason="making a device node needs root")
@pytest.mark.parametrize("device", [(1, 3), (1, 5)], ids=["null", "zero"])
def test_decrypt_file_reads_a_device_once(
    tmp_path: pathlib.Path, device: tuple[int, int]
) -> None:
    # A device of the test's own, never the system's.
    node = tmp_path / "device"
    os.mknod(node, stat.S_IFCHR | 0o666, os.makedev(*device))
    with pytest.raises(morvex.ContainerError, match=r"^not a morvex container: "):
        morvex.decrypt_file(node, tmp_path / "output", SECRET)
    assert not (tmp_path / "output").exists()
    assert stat.S_ISCHR(node.stat().st_mode)


def test_decrypt_file_from_a_fifo_refuses_a_dangling_link_as_the_output(
    tmp_path: pathlib.Path,
) -> None:
    link = tmp_path / "link"
    link.symlink_to(tmp_path / "target")
    with (
        fed_fifo(tmp_path / "fifo", SEALED) as fifo,
        pytest.raises(FileNotFoundError) as caught,
    ):
        morvex.decrypt_file(fifo, link, SECRET)
    assert caught.value.filename == str(link)
    assert link.is_symlink()
    assert not (tmp_path / "target").exists()
