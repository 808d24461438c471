"""The shared corpus of sealed containers (tests/data/sealed) through every
reader of the package and the command line: each gives what the manifest
says, the plaintext or the refusal, and releases nothing past the chunk a
refusal names."""

import contextlib
import importlib.util
import io
import os
import pathlib
import random
import shutil
import stat
from collections.abc import Callable

import pytest
from support import (
    HEADER_STATUSES,
    SEALED_CORPUS,
    UNPROTECTED_STATUSES,
    CorpusCase,
    corpus_cases,
    fed_fifo,
    run,
)

import morvex
from morvex._header import SealedHeader


def test_the_corpus_is_what_its_script_makes(tmp_path: pathlib.Path) -> None:
    spec = importlib.util.spec_from_file_location(
        "make_corpus", SEALED_CORPUS / "make_corpus.py"
    )
    assert spec is not None and spec.loader is not None
    script = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(script)
    assert script.differences() == []
    # The check sees a changed, a missing and a stray file.
    copy = tmp_path / "sealed"
    shutil.copytree(SEALED_CORPUS, copy)
    changed = copy / "good_empty.mvx"
    changed.write_bytes(changed.read_bytes()[:-1] + b"\0")
    (copy / "good_full_chunks.mvx").unlink()
    (copy / "stray.mvx").write_bytes(b"")
    assert script.differences(copy) == [
        "good_full_chunks.mvx: missing",
        "stray.mvx: not made by this script",
        "good_empty.mvx: differs",
    ]


# Each reader opens a case's container and returns the plaintext it gave. On
# a refusal it raises, having put what it released before into `released`.
type Reader = Callable[[CorpusCase, pathlib.Path, bytearray], bytes]


def read_bytes(case: CorpusCase, tmp: pathlib.Path, released: bytearray) -> bytes:
    return morvex.decrypt_bytes(case.data, case.password, max_cost=case.max_cost)


def read_file(case: CorpusCase, tmp: pathlib.Path, released: bytearray) -> bytes:
    output = tmp / "output"
    morvex.decrypt_file(case.path, output, case.password, max_cost=case.max_cost)
    assert stat.S_IMODE(output.stat().st_mode) == 0o600
    return output.read_bytes()


def read_fifo(case: CorpusCase, tmp: pathlib.Path, released: bytearray) -> bytes:
    output = tmp / "output"
    with fed_fifo(tmp / "fifo", case.data) as fifo:
        morvex.decrypt_file(fifo, output, case.password, max_cost=case.max_cost)
    return output.read_bytes()


def read_stream(case: CorpusCase, tmp: pathlib.Path, released: bytearray) -> bytes:
    output = io.BytesIO()
    try:
        morvex.decrypt_stream(
            io.BytesIO(case.data), output, case.password, max_cost=case.max_cost
        )
    finally:
        released += output.getvalue()
    return output.getvalue()


def read_open(case: CorpusCase, tmp: pathlib.Path, released: bytearray) -> bytes:
    with morvex.open(case.path, "rb", case.password, max_cost=case.max_cost) as f:
        return f.read()


class Unseekable(io.RawIOBase):
    """A source that can only be read in order, as a pipe."""

    def __init__(self, data: bytes) -> None:
        self._data = io.BytesIO(data)

    def readable(self) -> bool:
        return True

    def readinto(self, buffer: memoryview) -> int:  # type: ignore[override]
        return self._data.readinto(buffer)


def read_open_unseekable(
    case: CorpusCase, tmp: pathlib.Path, released: bytearray
) -> bytes:
    # Reads of more than a chunk, as shutil.copyfileobj makes them.
    source = io.BufferedReader(Unseekable(case.data))
    output = io.BytesIO()
    try:
        with morvex.open(source, "rb", case.password, max_cost=case.max_cost) as f:
            shutil.copyfileobj(f, output, case.chunk_size + 1)
    finally:
        released += output.getvalue()
    return output.getvalue()


READERS: list[Reader] = [
    read_bytes,
    read_file,
    read_fifo,
    read_stream,
    read_open,
    read_open_unseekable,
]


def expect_refusal(case: CorpusCase, caught: BaseException) -> None:
    kind, message = case.refusal()
    assert type(caught) is kind, caught
    if case.status == "too_costly":
        assert message in str(caught) and case.password not in str(caught)
        return
    assert str(caught) == message or str(caught).startswith(f"{message}: ")
    if isinstance(caught, morvex.DecryptionError):
        assert caught.chunk == case.chunk


@pytest.mark.parametrize("reader", READERS, ids=lambda reader: reader.__name__)
@pytest.mark.parametrize("case", corpus_cases())
def test_every_reader_gives_what_the_manifest_says(
    tmp_path: pathlib.Path, reader: Reader, case: CorpusCase
) -> None:
    released = bytearray()
    if case.ok:
        assert reader(case, tmp_path, released) == case.plaintext
        return
    with pytest.raises(ValueError) as caught:
        reader(case, tmp_path, released)
    expect_refusal(case, caught.value)
    # A streaming reader gives the chunks before the one at fault, and
    # nothing of it; decrypt_stream gives all of them. A file is not kept.
    assert case.plaintext.startswith(released)
    if reader is read_stream:
        assert released == case.plaintext
    assert not (tmp_path / "output").exists()


def planned_reads(size: int, chunk_size: int) -> list[tuple[int, int]]:
    """(offset, length) reads around the chunks' edges and the end, with
    lengths below, at and above a chunk, and the default of reads (-1: to
    the end); then some at random, the same on every run."""
    last_chunk = max(0, size - 1) // chunk_size * chunk_size
    offsets = {0, 1, chunk_size - 1, chunk_size, chunk_size + 1}
    offsets |= {last_chunk, last_chunk + 1, size - 1, size}
    lengths = [1, chunk_size - 1, chunk_size, chunk_size + 1, 2 * chunk_size]
    planned = [
        (offset, length)
        for offset in sorted(at for at in offsets if 0 <= at <= size)
        for length in [*lengths, 1 << 16, -1]
    ]
    generator = random.Random(size)
    return planned + [
        (generator.randint(0, size), generator.randint(1, 3 * chunk_size))
        for _ in range(20)
    ]


@pytest.mark.parametrize("case", corpus_cases())
def test_random_access_gives_what_the_manifest_says(case: CorpusCase) -> None:
    def opened() -> io.BufferedReader:
        return morvex.open(case.path, "rb", case.password, max_cost=case.max_cost)

    if case.status in HEADER_STATUSES:
        with pytest.raises(ValueError) as caught:
            opened()
        expect_refusal(case, caught.value)
        return
    plaintext = case.plaintext
    with opened() as source:
        for offset, length in planned_reads(len(plaintext), case.chunk_size):
            # A refused container: only what lies before the chunk at fault.
            if not case.ok and (length < 0 or offset + length > len(plaintext)):
                continue
            source.seek(offset)
            wanted = plaintext[offset:] if length < 0 else plaintext[offset:][:length]
            assert source.read(length) == wanted, (offset, length)
        if not case.ok:
            source.seek(len(plaintext))
            with pytest.raises(ValueError) as caught:
                source.read()
            expect_refusal(case, caught.value)


@pytest.mark.parametrize("case", corpus_cases(lambda case: case.ok))
def test_random_access_sizes(case: CorpusCase) -> None:
    with morvex.open(case.path, "rb", case.password, max_cost=case.max_cost) as f:
        assert f.seek(0, os.SEEK_END) == len(case.plaintext)
        assert f.read() == b""


@pytest.mark.parametrize("case", corpus_cases())
def test_read_container_header(case: CorpusCase) -> None:
    """Refuses what the header shows without the password, and reads every
    other header as it stands."""
    with case.path.open("rb") as source:
        if case.status in UNPROTECTED_STATUSES:
            with pytest.raises(ValueError) as caught:
                morvex.read_container_header(source, max_cost=case.max_cost)
            expect_refusal(case, caught.value)
            return
        header = morvex.read_container_header(source, max_cost=case.max_cost)
        assert isinstance(header, SealedHeader)
        assert source.tell() == header.size == {1: 62, 2: 95}[header.version]
        assert (header.seed is None) == (header.version == 1)
        if case.ok:
            assert header.chunk_size == case.chunk_size


# The command line: a refusal is one line, with exit status 1 for a container
# that does not decrypt and 2 for the rest (bad input: not a container, a
# header cut short, a cost above --max-cost).


def command_line(*args: str) -> tuple[int, str, str]:
    """The exit status, standard output and standard error."""
    output, errors = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(output), contextlib.redirect_stderr(errors):
        status = run(*args)
    return status, output.getvalue(), errors.getvalue()


def expected_cli_refusal(case: CorpusCase, status: int, errors: str) -> None:
    kind, message = case.refusal()
    assert status == (1 if kind is morvex.DecryptionError else 2)
    if case.status == "too_costly":
        assert f"--max-cost {case.max_cost} allows" in errors
    else:
        lines = [f"morvex: error: {message}{end}\n" for end in ("", f": {case.path}")]
        assert errors in lines


@pytest.mark.parametrize("case", corpus_cases())
def test_cli_decrypt(tmp_path: pathlib.Path, case: CorpusCase) -> None:
    output, password_file = tmp_path / "output", tmp_path / "password"
    password_file.write_text(case.password)
    args = ["decrypt", str(case.path), "-o", str(output)]
    args += ["--password-file", str(password_file)]
    if case.max_cost is not None:
        args += ["--max-cost", str(case.max_cost)]
    status, _, errors = command_line(*args)
    if case.ok:
        assert (status, errors) == (0, "")
        assert output.read_bytes() == case.plaintext
        return
    expected_cli_refusal(case, status, errors)
    assert not output.exists()


@pytest.mark.parametrize("case", corpus_cases())
def test_cli_info(case: CorpusCase) -> None:
    """Shows every header it can read without the password."""
    status, shown, errors = command_line("info", str(case.path))
    if case.status in UNPROTECTED_STATUSES - {"too_costly"}:
        expected_cli_refusal(case, status, errors)
        return
    assert (status, errors) == (0, "")
    header = morvex.read_container_header(io.BytesIO(case.data), max_cost=None)
    assert isinstance(header, SealedHeader)
    assert (
        f"format:           sealed, version {header.version} (authenticated)" in shown
    )
    assert f"lanes:            {header.lanes} (" in shown
    assert f"header size:      {header.size} bytes" in shown
    if case.ok:
        chunks = max(1, -(-len(case.plaintext) // case.chunk_size))
        shape = f"{chunks} ({len(case.plaintext)} plaintext bytes)"
        assert f"chunks:           {shape}" in shown
        assert f"chunk size:       {case.chunk_size} bytes" in shown
