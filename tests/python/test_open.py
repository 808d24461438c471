"""morvex.open: containers read at any offset and written piece by piece, as
io and archive modules use file objects."""

import io
import os
import pathlib
import random
import tarfile
import zipfile
from collections.abc import Buffer

import pytest
from support import SIZES, pattern
from vectors import CONTAINER_VECTORS, ContainerVector

import morvex
from morvex import _morvex, _open, _unlocked
from morvex._keys import Morvex01Password
from morvex._unlocked import BlockCipher

PASSWORD = "open password"
COST = 1


def write_in_pieces(target: io.BufferedWriter, data: bytes, seed: int) -> None:
    pieces = random.Random(seed)
    offset = 0
    while offset < len(data):
        size = pieces.choice([1, 7, 1023, 1024, 1025, pieces.randrange(1, 70_000)])
        assert target.write(data[offset : offset + size]) == min(
            size, len(data) - offset
        )
        offset += size


@pytest.mark.parametrize("format", ["sealed", "morvex01"])
@pytest.mark.parametrize("size", SIZES)
def test_written_in_pieces_decrypts_in_memory(size: int, format: str) -> None:
    data = pattern(size)
    container = io.BytesIO()
    with morvex.open(container, "wb", PASSWORD, cost=COST, format=format) as target:
        assert isinstance(target, io.BufferedWriter)
        write_in_pieces(target, data, size)
    assert not container.closed
    assert morvex.decrypt_bytes(container.getvalue(), PASSWORD) == data
    header = morvex.read_container_header(io.BytesIO(container.getvalue()))
    assert header.format == format


@pytest.mark.parametrize("vector", CONTAINER_VECTORS, ids=lambda v: v.plaintext[:16])
def test_writes_the_published_containers(vector: ContainerVector) -> None:
    container = io.BytesIO()
    plaintext = bytes.fromhex(vector.plaintext)
    with _open._open_writer(
        container,
        Morvex01Password(bytes.fromhex(vector.password), vector.cost),
        threads=1,
        salt=bytes.fromhex(vector.salt),
    ) as target:
        write_in_pieces(target, plaintext, vector.cost)
    assert container.getvalue().hex() == vector.container


@pytest.mark.parametrize("size", SIZES)
def test_random_seeks_and_reads(size: int) -> None:
    data = pattern(size)
    choose = random.Random(size)
    with morvex.open(
        io.BytesIO(_morvex.encrypt_bytes(data, PASSWORD, COST)), "rb", PASSWORD
    ) as source:
        for _ in range(200):
            whence = choose.choice([os.SEEK_SET, os.SEEK_CUR, os.SEEK_END])
            base = {os.SEEK_SET: 0, os.SEEK_CUR: source.tell(), os.SEEK_END: size}
            position = choose.randrange(size + 2000)
            assert source.seek(position - base[whence], whence) == position
            length = choose.choice([0, 1, 100, 1024, 3000, choose.randrange(9000)])
            if choose.random() < 0.5:
                assert source.read(length) == data[position : position + length]
            else:
                buffer = bytearray(length)
                count = source.readinto(buffer)
                assert buffer[:count] == data[position : position + length]
            assert source.tell() == min(position + length, max(position, size))
        with pytest.raises(ValueError, match="negative"):
            source.seek(-size - 1, os.SEEK_END)
        source.seek(0)
        assert source.read() == data


def test_lines_and_iteration(tmp_path: pathlib.Path) -> None:
    lines = [b"x" * random.Random(n).randrange(3000) + b"\n" for n in range(300)]
    data = b"".join(lines) + b"no newline at the end"
    path = tmp_path / "lines.mvx"
    with morvex.open(path, "wb", PASSWORD, cost=COST) as target:
        target.write(data)
    with morvex.open(path, "rb", PASSWORD) as source:
        assert source.readline() == lines[0]
        assert list(source) == data.splitlines(keepends=True)[1:]


class CountingCipher:
    """Counts the bytes that a cipher transforms."""

    def __init__(self, key: bytes) -> None:
        self._cipher = BlockCipher(key)
        self.transformed = 0

    def transform(
        self, buffer: Buffer, first_block: int, decrypt: bool, threads: int = 1
    ) -> None:
        self.transformed += memoryview(buffer).nbytes
        self._cipher.transform(buffer, first_block, decrypt, threads)


def test_a_read_decrypts_only_the_blocks_it_covers(
    monkeypatch: pytest.MonkeyPatch,
) -> None:
    data = pattern(3 << 20)
    ciphers: list[CountingCipher] = []

    def counting(key: bytes) -> CountingCipher:
        ciphers.append(CountingCipher(key))
        return ciphers[-1]

    monkeypatch.setattr(_unlocked, "BlockCipher", counting)
    container = _morvex.encrypt_bytes(data, PASSWORD, COST)
    with morvex.open(io.BytesIO(container), "rb", PASSWORD) as source:
        source.seek(-1024, os.SEEK_END)
        assert source.read(1024) == data[-1024:]
        assert ciphers[0].transformed == 1024
        source.seek(5000)
        assert source.read(2000) == data[5000:7000]  # blocks 4 to 6
        assert ciphers[0].transformed == 1024 + 3 * 1024


@pytest.mark.parametrize(
    "as_path", [str, os.fsencode, pathlib.Path], ids=["str", "bytes", "path"]
)
def test_paths_and_attributes(tmp_path: pathlib.Path, as_path: type) -> None:
    path = as_path(str(tmp_path / "data.mvx"))
    with morvex.open(path, "wb", PASSWORD, cost=COST) as target:
        assert (target.name, target.mode, target.closed) == (
            os.fspath(path),
            "wb",
            False,
        )
        target.write(b"attributes")
    with morvex.open(path, "rb", PASSWORD) as source:
        assert (source.name, source.mode) == (os.fspath(path), "rb")
        assert source.read() == b"attributes"
    for closed in (target, source):
        assert closed.closed
        closed.close()  # a second close does nothing


def test_use_after_close_raises_as_io_does() -> None:
    target = morvex.open(io.BytesIO(), "wb", PASSWORD, cost=COST)
    target.close()
    with pytest.raises(ValueError, match="closed"):
        target.write(b"late")
    source = morvex.open(
        io.BytesIO(_morvex.encrypt_bytes(b"x", PASSWORD, COST)), "rb", PASSWORD
    )
    source.close()
    for call in (source.read, source.readline, source.tell, lambda: source.seek(0)):
        with pytest.raises(ValueError, match="closed"):
            call()


def test_a_file_object_passed_in_stays_open(tmp_path: pathlib.Path) -> None:
    path = tmp_path / "kept.mvx"
    with open(path, "wb") as file:
        with morvex.open(file, "wb", PASSWORD, cost=COST) as target:
            target.write(b"kept open")
        assert not file.closed
        assert target.name == str(path)
    with open(path, "rb") as file:
        with morvex.open(file, "rb", PASSWORD) as source:
            assert source.read() == b"kept open"
        assert not file.closed


def test_unseekable_file_reads_in_order() -> None:
    data = pattern(5000)
    read_end, write_end = os.pipe()
    with open(write_end, "wb") as feed:
        feed.write(_morvex.encrypt_bytes(data, PASSWORD, COST))
    with open(read_end, "rb") as pipe, morvex.open(pipe, "rb", PASSWORD) as source:
        assert not source.seekable()
        assert source.read(10) == data[:10]
        assert source.tell() == 10
        with pytest.raises(io.UnsupportedOperation):
            source.seek(0)
        assert source.read() == data[10:]
    # The unbuffered stream beneath, read in pieces smaller than a block.
    read_end, write_end = os.pipe()
    with open(write_end, "wb") as feed:
        feed.write(_morvex.encrypt_bytes(data, PASSWORD, COST))
    with open(read_end, "rb") as pipe, morvex.open(pipe, "rb", PASSWORD) as source:
        pieces = [source.raw.read(100) for _ in range(60)]
        assert b"".join(pieces) == data


def test_wrong_password_reads_nothing(tmp_path: pathlib.Path) -> None:
    container = io.BytesIO(_morvex.encrypt_bytes(b"secret", PASSWORD, COST))
    with pytest.raises(ValueError, match=r"^Wrong password$"):
        morvex.open(container, "rb", "guess")
    assert not container.closed


@pytest.mark.parametrize(
    ("mode", "file", "keywords", "error"),
    [
        ("a", io.BytesIO(), {}, ValueError),
        ("ab", io.BytesIO(), {}, ValueError),
        ("rbt", io.BytesIO(), {}, ValueError),
        (["rb"], io.BytesIO(), {}, ValueError),
        ("rb", io.BytesIO(), {"cost": 5}, ValueError),
        ("rb", io.BytesIO(b"MORVEX01\x10"), {}, ValueError),
        ("rb", io.StringIO(), {}, TypeError),
        ("wb", io.StringIO(), {}, TypeError),
        ("wb", 42, {}, TypeError),
        ("rb", io.BytesIO(), {"format": "sealed"}, ValueError),
        ("wb", io.BytesIO(), {"format": "gzip"}, ValueError),
        ("wb", io.BytesIO(), {"cost": 31}, ValueError),
        ("wb", io.BytesIO(), {"cost": 31, "format": "morvex01"}, ValueError),
    ],
)
def test_bad_arguments(
    mode: str, file: object, keywords: dict[str, object], error: type[Exception]
) -> None:
    with pytest.raises(error):
        morvex.open(file, mode, PASSWORD, **keywords)  # type: ignore[call-overload]


@pytest.mark.parametrize("format", ["sealed", "morvex01"])
@pytest.mark.parametrize(
    ("keywords", "stored"),
    [
        ({"encoding": "utf-8"}, "naïve\nline\n".encode()),
        (
            {"encoding": "utf-16-le", "newline": "\r\n"},
            "naïve\r\nline\r\n".encode("utf-16-le"),
        ),
        ({"encoding": "ascii", "errors": "replace"}, b"na?ve\nline\n"),
    ],
    ids=["utf-8", "utf-16 crlf", "ascii replace"],
)
def test_text_modes_wrap_the_binary_object(
    tmp_path: pathlib.Path, keywords: dict[str, str], stored: bytes, format: str
) -> None:
    path = tmp_path / "text.mvx"
    with morvex.open(  # type: ignore[call-overload]
        path, "wt", PASSWORD, cost=COST, format=format, **keywords
    ) as f:
        assert isinstance(f, io.TextIOWrapper)
        f.write("naïve\nline\n")
    assert morvex.decrypt_bytes(path.read_bytes(), PASSWORD) == stored
    # Universal newlines when reading: "\r\n" comes back as "\n".
    reading = {name: value for name, value in keywords.items() if name != "newline"}
    with morvex.open(path, "rt", PASSWORD, **reading) as f:  # type: ignore[call-overload]
        assert f.readlines() == [
            "naïve\n" if "errors" not in keywords else "na?ve\n",
            "line\n",
        ]
        assert f.buffer.name == os.fspath(path)
    # newline="" keeps the line endings as they are stored.
    with morvex.open(path, "rt", PASSWORD, encoding="latin-1", newline="") as f:
        assert f.read() == stored.decode("latin-1")


@pytest.mark.parametrize(
    ("mode", "kind"),
    [
        ("r", io.BufferedReader),
        ("rb", io.BufferedReader),
        ("w", io.BufferedWriter),
        ("wb", io.BufferedWriter),
    ],
)
def test_r_and_w_are_binary_as_in_gzip(
    tmp_path: pathlib.Path, mode: str, kind: type
) -> None:
    path = tmp_path / "binary.mvx"
    keywords: dict[str, int] = {}
    if mode.startswith("r"):
        path.write_bytes(morvex.encrypt_bytes(b"bytes", PASSWORD, COST))
    else:
        keywords["cost"] = COST
    with morvex.open(path, mode, PASSWORD, **keywords) as f:  # type: ignore[call-overload]
        assert isinstance(f, kind)
        assert isinstance(f, io.BufferedReader | io.BufferedWriter)
        assert f.mode == mode.removesuffix("b") + "b"


BINARY_ONLY = "not supported in binary mode$"
TEXT_ARGUMENT_ERRORS: list[tuple[dict[str, object], str]] = [
    ({"encoding": "utf-8"}, f"^argument 'encoding' {BINARY_ONLY}"),
    ({"errors": "strict"}, f"^argument 'errors' {BINARY_ONLY}"),
    ({"newline": ""}, f"^argument 'newline' {BINARY_ONLY}"),
    ({"newline": "\n\n"}, r"^illegal newline value"),
    ({"encoding": 8}, r"^encoding must be str or None, not int$"),
    ({"encoding": "no such encoding"}, r"unknown encoding"),
    ({"errors": b"strict"}, r"^errors must be str or None, not bytes$"),
]


@pytest.mark.parametrize(
    ("mode", "keywords", "error"),
    [
        (mode, keywords, error)
        for mode in ["r", "rb", "rt", "w", "wb", "wt"]
        for keywords, error in TEXT_ARGUMENT_ERRORS
        # Binary modes refuse the text arguments; text modes refuse bad ones.
        if error.endswith(BINARY_ONLY) != mode.endswith("t")
    ],
)
def test_text_arguments_are_checked_before_any_work(
    tmp_path: pathlib.Path, mode: str, keywords: dict[str, object], error: str
) -> None:
    path = tmp_path / "never.mvx"
    if mode.startswith("r"):
        path.write_bytes(b"not a container")
    with pytest.raises((ValueError, TypeError, LookupError), match=error):
        morvex.open(path, mode, PASSWORD, **keywords)  # type: ignore[call-overload]
    assert mode.startswith("r") or not path.exists()


def test_refused_cost_creates_no_file(tmp_path: pathlib.Path) -> None:
    path = tmp_path / "never.mvx"
    with pytest.raises(ValueError, match=r"^cost 31 is refused"):
        morvex.open(path, "wb", PASSWORD, cost=31)
    with pytest.raises(ValueError, match=r"^cost 31 is refused"):
        morvex.open(path, "wb", PASSWORD, cost=31, format="morvex01")
    assert not path.exists()


def test_zipfile_reads_one_member_of_an_encrypted_archive(
    tmp_path: pathlib.Path,
) -> None:
    members = {f"member{n}.bin": pattern(n * 50_000 + 3) for n in range(5)}
    path = tmp_path / "archive.zip.mvx"
    with (
        morvex.open(path, "wb", PASSWORD, cost=COST) as target,
        zipfile.ZipFile(target, "w") as archive,
    ):
        for name, data in members.items():
            archive.writestr(name, data)
    with (
        morvex.open(path, "rb", password=PASSWORD) as source,
        zipfile.ZipFile(source) as archive,
    ):
        assert archive.read("member3.bin") == members["member3.bin"]


def test_tarfile_streams_one_member(tmp_path: pathlib.Path) -> None:
    data = pattern(300_000)
    path = tmp_path / "archive.tar.mvx"
    with (
        morvex.open(path, "wb", PASSWORD, cost=COST) as target,
        tarfile.open(fileobj=target, mode="w|") as archive,
    ):
        info = tarfile.TarInfo("inside.bin")
        info.size = len(data)
        archive.addfile(info, io.BytesIO(data))
    with (
        morvex.open(path, "rb", password=PASSWORD) as source,
        tarfile.open(fileobj=source, mode="r|") as archive,
    ):
        member = archive.next()
        assert member is not None and member.name == "inside.bin"
        extracted = archive.extractfile(member)
        assert extracted is not None and extracted.read() == data
