"""encrypt_stream, decrypt_stream and read_container_header between file
objects: pipes, unbuffered streams and streams that take a little at a time."""

import contextlib
import gc
import io
import os
import threading
import time
from collections.abc import Buffer, Callable

import pytest
from support import SIZES, pattern, status_of_forked_child
from vectors import CONTAINER_VECTORS, ContainerVector

import morvex
from morvex import _binary_io, _morvex, _streams, _unlocked

PASSWORD = "stream password"
COST = 1


def container_of(data: bytes, cost: int = COST) -> bytes:
    return _morvex.encrypt_bytes(data, PASSWORD, cost)


class Trickle(io.RawIOBase):
    """An unbuffered source that hands over at most `step` bytes a read, as a
    pipe does when data arrives slowly."""

    def __init__(self, data: bytes, step: int) -> None:
        super().__init__()
        self._data = memoryview(data)
        self._step = step

    def readable(self) -> bool:
        return True

    def readinto(self, buffer: Buffer) -> int:
        with memoryview(buffer) as view:
            count = min(len(view), self._step, len(self._data))
            view[:count] = self._data[:count]
        self._data = self._data[count:]
        return count


class ReadOnly:
    """A source with nothing but read()."""

    def __init__(self, data: bytes) -> None:
        self._stream = io.BytesIO(data)

    def read(self, size: int = -1, /) -> bytes:
        return self._stream.read(min(size, 5000))


class ShortWrites(io.RawIOBase):
    """An unbuffered sink that takes at most 1000 bytes a write."""

    def __init__(self) -> None:
        super().__init__()
        self.received = bytearray()

    def writable(self) -> bool:
        return True

    def write(self, data: Buffer) -> int:
        with memoryview(data) as view:
            taken = view[:1000]
            self.received += taken
            return len(taken)


SOURCES: dict[str, Callable[[bytes], _binary_io.BinarySource]] = {
    "bytesio": io.BytesIO,
    "trickle": lambda data: Trickle(data, 700),
    "read-only": ReadOnly,
}


@pytest.mark.parametrize("size", SIZES)
@pytest.mark.parametrize("source", SOURCES)
@pytest.mark.parametrize("threads", [1, 0, 3])
@pytest.mark.parametrize("format", ["sealed", "morvex01"])
def test_round_trip(size: int, source: str, threads: int, format: str) -> None:
    data = pattern(size)
    encrypted = ShortWrites()
    morvex.encrypt_stream(
        SOURCES[source](data),
        encrypted,
        PASSWORD,
        cost=COST,
        threads=threads,
        format=format,
    )
    container = bytes(encrypted.received)
    assert morvex.decrypt_bytes(container, PASSWORD) == data
    assert morvex.read_container_header(io.BytesIO(container)).format == format

    decrypted = ShortWrites()
    morvex.decrypt_stream(
        SOURCES[source](container), decrypted, PASSWORD, threads=threads
    )
    assert decrypted.received == data


@pytest.mark.parametrize("vector", CONTAINER_VECTORS, ids=lambda v: v.plaintext[:16])
def test_published_containers(vector: ContainerVector) -> None:
    plaintext = io.BytesIO()
    morvex.decrypt_stream(
        io.BytesIO(bytes.fromhex(vector.container)),
        plaintext,
        bytes.fromhex(vector.password),
        max_cost=None,
    )
    assert plaintext.getvalue() == bytes.fromhex(vector.plaintext)


def test_the_container_is_the_one_encrypt_bytes_makes() -> None:
    data = pattern(5000)
    container = io.BytesIO()
    morvex.encrypt_stream(
        io.BytesIO(data), container, PASSWORD, cost=COST, format="morvex01"
    )
    raw = container.getvalue()
    # The same salt, cost and password make the same header and key.
    header = _streams.read_container_header(io.BytesIO(raw))
    salt = header.salt.decode()
    same_header, cipher = _streams.start_encryption(PASSWORD, COST, salt)
    payload = bytearray(data)
    cipher.transform(payload, 0, False)
    assert raw == same_header + payload
    assert len(raw) == header.size + len(data)


def test_wrong_password_writes_nothing() -> None:
    destination = io.BytesIO()
    with pytest.raises(ValueError, match=r"^Wrong password$"):
        morvex.decrypt_stream(
            io.BytesIO(container_of(b"secret")), destination, "not it"
        )
    assert destination.getvalue() == b""


def damaged_headers() -> list[bytes]:
    """The start of a container cut at every offset inside its header, a
    wrong magic and zeros."""
    container = container_of(b"payload")
    header_size = _streams.read_container_header(io.BytesIO(container)).size
    cut = [container[:end] for end in range(header_size)]
    return [*cut, b"MORVEX02" + container[8:], b"\0" * 100]


def test_damaged_header_is_a_value_error() -> None:
    for damaged in damaged_headers():
        destination = io.BytesIO()
        with pytest.raises(ValueError, match="container"):
            morvex.decrypt_stream(io.BytesIO(damaged), destination, PASSWORD)
        assert destination.getvalue() == b""


def test_work_limit_is_checked_before_any_derivation(
    monkeypatch: pytest.MonkeyPatch,
) -> None:
    container = container_of(b"costly", cost=3)

    def no_derivation(*args: object) -> bytes:
        raise AssertionError("derived a key above the work limit")

    with monkeypatch.context() as patch:
        patch.setattr(_unlocked, "open_container", no_derivation)
        with pytest.raises(ValueError, match="limit"):
            morvex.decrypt_stream(io.BytesIO(container), io.BytesIO(), "x", max_cost=2)
        with pytest.raises(ValueError, match="limit"):
            _streams.read_container_header(io.BytesIO(container), max_cost=2)
        header = _streams.read_container_header(io.BytesIO(container), max_cost=None)
        with pytest.raises(ValueError, match="limit"):
            morvex.decrypt_stream(
                io.BytesIO(), io.BytesIO(), "x", header=header, max_cost=2
            )
    plaintext = io.BytesIO()
    morvex.decrypt_stream(io.BytesIO(container), plaintext, PASSWORD, max_cost=3)
    assert plaintext.getvalue() == b"costly"


@pytest.mark.parametrize("format", ["sealed", "morvex01"])
def test_refused_cost_writes_nothing(format: str) -> None:
    destination = io.BytesIO()
    with pytest.raises(ValueError, match=r"^cost 31 is refused"):
        morvex.encrypt_stream(
            io.BytesIO(b"x"), destination, PASSWORD, cost=31, format=format
        )
    assert destination.getvalue() == b""


def test_header_read_from_a_pipe_before_the_password() -> None:
    data = pattern(10_000)
    read_end, write_end = os.pipe()
    with open(read_end, "rb") as source:
        with open(write_end, "wb") as sink:
            sink.write(container_of(data))
        header = morvex.read_container_header(source)
        assert header.cost == COST
        plaintext = io.BytesIO()
        morvex.decrypt_stream(source, plaintext, PASSWORD, header=header)
    assert plaintext.getvalue() == data


def test_a_header_that_arrives_a_byte_at_a_time_is_read_whole() -> None:
    container = container_of(b"meet at noon")
    header = morvex.read_container_header(Trickle(container, 1))
    assert header.encode() == container[: header.size]
    plaintext = io.BytesIO()
    morvex.decrypt_stream(Trickle(container, 1), plaintext, PASSWORD)
    assert plaintext.getvalue() == b"meet at noon"
    with morvex.open(Trickle(container, 1), "rb", PASSWORD) as opened:  # type: ignore[call-overload]
        assert opened.read() == b"meet at noon"


def test_an_empty_non_blocking_source_would_block() -> None:
    read_end, write_end = os.pipe()
    os.set_blocking(read_end, False)
    with open(read_end, "rb", buffering=0) as source, open(write_end, "wb") as sink:
        calls: list[Callable[[], object]] = [
            lambda: morvex.read_container_header(source),
            lambda: morvex.decrypt_stream(source, io.BytesIO(), PASSWORD),
            lambda: morvex.open(source, "rb", PASSWORD),
        ]
        for call in calls:
            with pytest.raises(BlockingIOError):
                call()
        # Part of a header, then nothing yet.
        sink.write(container_of(b"")[:20])
        sink.flush()
        with pytest.raises(BlockingIOError):
            morvex.read_container_header(source)


class Arrivals(io.RawIOBase):
    """A sink that signals once it has received `expected` bytes."""

    def __init__(self, expected: int) -> None:
        super().__init__()
        self.received = bytearray()
        self._expected = expected
        self.arrived = threading.Event()

    def writable(self) -> bool:
        return True

    def write(self, data: Buffer) -> int:
        with memoryview(data) as view:
            self.received += view
            if len(self.received) >= self._expected:
                self.arrived.set()
            return len(view)


# How much plaintext the first part of the input holds, by format: a sealed
# chunk goes out once a byte follows it.
FIRST_PART = {"morvex01": 40_000, "sealed": 70_000}


@pytest.mark.parametrize("format", ["sealed", "morvex01"])
@pytest.mark.parametrize("decrypt", [False, True], ids=["encrypt", "decrypt"])
def test_output_flows_while_input_arrives(decrypt: bool, format: str) -> None:
    data = pattern(200 * 1024)
    whole = 1024 if format == "morvex01" else 64 * 1024
    first, rest = data[: FIRST_PART[format]], data[FIRST_PART[format] :]
    if decrypt:
        container = morvex.encrypt_bytes(data, PASSWORD, COST, format=format)
        # The header and the stored form of the first part.
        header_size = morvex.read_container_header(io.BytesIO(container)).size
        stored = len(first) + (16 if format == "sealed" else 0)
        first, rest = (
            container[: header_size + stored],
            container[header_size + stored :],
        )
    read_end, write_end = os.pipe()
    sink = Arrivals(FIRST_PART[format] - FIRST_PART[format] % whole)
    # Buffered like standard output: what is written must be flushed through.
    buffered_sink = io.BufferedWriter(sink, buffer_size=1 << 20)
    with open(read_end, "rb") as source, open(write_end, "wb", buffering=0) as feed:

        def run() -> None:
            if decrypt:
                morvex.decrypt_stream(source, buffered_sink, PASSWORD)
            else:
                morvex.encrypt_stream(
                    source, buffered_sink, PASSWORD, cost=COST, format=format
                )

        worker = threading.Thread(target=run)
        worker.start()
        try:
            feed.write(first)
            # The whole blocks or chunks of the first part come out before
            # any more input is sent.
            assert sink.arrived.wait(timeout=60)
        finally:
            feed.write(rest)
            feed.close()
            worker.join()
    if decrypt:
        assert sink.received == data
    else:
        assert morvex.decrypt_bytes(bytes(sink.received), PASSWORD) == data


# --- Worker threads kept for the pieces of a stream ---------------------------

PIECE = pattern(1 << 20)
needs_two_processors = pytest.mark.skipif(
    len(os.sched_getaffinity(0)) < 2,
    reason="one processor: every piece runs on the calling thread",
)


def piece_on_two_threads(format: str) -> Callable[[], object]:
    """What a piece of a stream becomes, through a cipher object of the
    format made here, on two threads: of a sealed writer, which numbers its
    chunks on, the size of what goes out."""
    if format == "morvex01":
        _, key = _unlocked.start_container(PASSWORD, COST)
        cipher = _unlocked.BlockCipher(key)

        def transform() -> bytes:
            piece = bytearray(PIECE)
            cipher.transform(piece, 0, False, 2)
            return bytes(piece)

        return transform
    sealed_key = _unlocked.sealed_derive_key(PASSWORD, COST, 1, None, 1)
    _, payload = _unlocked.sealed_start(sealed_key, 64 * 1024)
    sink = io.BytesIO()
    writer = _unlocked.SealedWriter(payload, sink.write, 2)
    # From now on each piece sends out a piece's worth of chunks.
    writer.write(PIECE)

    def seal() -> int:
        start = sink.tell()
        writer.write(PIECE)
        return sink.tell() - start

    return seal


def worker_threads(expected: int | None = None) -> int:
    """The core's worker threads in this process (the name the core gives
    them), once they come to the expected count or ten seconds have passed:
    a joined thread leaves the kernel's list a moment after the join
    returns. Other threads, such as those of other tests ending meanwhile,
    do not count."""
    deadline = time.monotonic() + 10
    while True:
        count = 0
        for task in os.listdir("/proc/self/task"):
            with (
                contextlib.suppress(FileNotFoundError, ProcessLookupError),
                open(f"/proc/self/task/{task}/comm") as comm,
            ):
                count += comm.read().strip() == "morvex-worker"
        if count == expected or expected is None or time.monotonic() > deadline:
            return count
        time.sleep(0.01)


def write_through_open(format: str) -> Callable[[], bytes]:
    """A morvex.open writer on two threads, and what closing it gives."""
    sink = io.BytesIO()
    writer = morvex.open(sink, "wb", PASSWORD, cost=COST, threads=2, format=format)
    for _ in range(3):
        writer.write(PIECE)

    def close() -> bytes:
        writer.close()
        return sink.getvalue()

    return close


@needs_two_processors
@pytest.mark.parametrize("format", ["sealed", "morvex01"])
def test_workers_are_kept_for_every_piece_and_end_with_their_cipher(
    format: str,
) -> None:
    gc.collect()  # pools of objects that earlier tests left to the collector
    before = worker_threads(0)
    run = piece_on_two_threads(format)
    for _ in range(3):
        run()
    assert worker_threads(before + 2) == before + 2
    del run
    assert worker_threads(before) == before

    close = write_through_open(format)
    assert worker_threads(before + 2) == before + 2
    container = close()  # the writer object lives on; its workers do not
    assert worker_threads(before) == before
    assert morvex.decrypt_bytes(container, PASSWORD) == PIECE * 3


@needs_two_processors
@pytest.mark.child_processes
@pytest.mark.parametrize("format", ["sealed", "morvex01"])
def test_a_forked_child_runs_pieces_without_the_workers_of_its_parent(
    format: str,
) -> None:
    run = piece_on_two_threads(format)
    expected = run()  # the parent's workers are running now
    assert status_of_forked_child(lambda: run() == expected) == 0
