"""The sealed container in the package: starting and opening one, and its
payload streamed between binary file objects.

A sealed payload is chunks of CHUNK_SIZE plaintext bytes, each followed by its
tag, the last one marked as final. A chunk can be sealed only once it is known
whether data follows it, and opened only once it is known whether it is the
last; so the streams here hand on whole chunks as soon as at least one more
byte has arrived after them, and keep what remains for the end. Plaintext
goes out only once its chunk has been authenticated.
"""

from collections.abc import Buffer, Callable

from morvex._costs import check_container_work
from morvex._exceptions import decryption_errors
from morvex._header import SealedHeader, parse_sealed_header
from morvex._interrupt import run_interruptible
from morvex._native import unlocked as _unlocked
from morvex._streams import BinarySink, BinarySource, reader_into, write_all

# The container formats a writer takes, by the name users give them.
FORMATS = ("sealed", "morvex01")
CHUNK_SIZE = _unlocked.SEALED_DEFAULT_CHUNK_SIZE
TAG_SIZE = _unlocked.SEALED_TAG_SIZE
# Chunks handed to the workers at a time: 1 MiB of plaintext, which stays in
# the CPU's cache until it is written (as in the core's sealed files).
PIECE_CHUNKS = 16

# Seals or opens the chunks of a piece into a buffer, numbered from a first
# chunk, the last of them final or not; returns the bytes written.
type _Transform = Callable[[memoryview, Buffer, int, bool], int]


def checked_format(value: object) -> str:
    """The format argument of a writer: "sealed" or "morvex01"."""
    if not isinstance(value, str):
        raise TypeError(f"format must be a str, not {type(value).__name__}")
    if value not in FORMATS:
        raise ValueError("format must be 'sealed' or 'morvex01'")
    return value


def start_sealed(
    password: bytes, cost: int, salt: bytes | None = None
) -> tuple[bytes, _unlocked.SealedPayload]:
    """Derive the keys of a new sealed container: its header, and what seals
    its chunks, at a cost checked already (morvex._arguments). salt None
    draws a fresh one (tests give their own)."""
    return run_interruptible(
        lambda: _unlocked.sealed_start(password, cost, CHUNK_SIZE, salt)
    )


def open_sealed(
    header: SealedHeader, password: bytes, max_cost: int | None
) -> _unlocked.SealedPayload:
    """Prove the password against a sealed header read before, once the work
    it asks for is within max_cost; DecryptionError for a wrong password or a
    damaged header."""
    check_container_work(header.cost, len(header.salt), max_cost)
    with decryption_errors():
        return run_interruptible(
            lambda: _unlocked.sealed_open(header.raw, password, None)
        )


def seal_pump(
    src: BinarySource, dst: BinarySink, payload: _unlocked.SealedPayload, threads: int
) -> None:
    """Seal everything src yields into the chunks of a payload on dst."""
    chunk_size = payload.chunk_size
    _pump(
        src,
        dst,
        lambda piece, out, first, final: payload.seal_into(
            piece, out, first, final, threads
        ),
        chunk_size,
        chunk_size + TAG_SIZE,
    )


def open_pump(
    src: BinarySource, dst: BinarySink, payload: _unlocked.SealedPayload, threads: int
) -> None:
    """Open the chunks of a payload that src yields onto dst; DecryptionError
    naming the first chunk that fails, after the plaintext of those before
    it has gone out."""
    chunk_size = payload.chunk_size
    with decryption_errors():
        _pump(
            src,
            dst,
            lambda piece, out, first, final: payload.open_into(
                piece, out, first, final, threads
            ),
            chunk_size + TAG_SIZE,
            chunk_size,
        )


def _pump(
    src: BinarySource,
    dst: BinarySink,
    transform: _Transform,
    unit: int,
    out_unit: int,
) -> None:
    """Run src through transform(piece, out, first_chunk, final) in pieces of
    whole units (a chunk as read), each turned into at most out_unit bytes."""
    read_into = reader_into(src)
    flush = getattr(dst, "flush", None)
    capacity = PIECE_CHUNKS * unit
    # One byte beyond a full piece: the proof that its last chunk is not the
    # final one.
    buffer = bytearray(capacity + 1)
    out = bytearray(PIECE_CHUNKS * out_unit + TAG_SIZE)
    chunk = 0
    filled = 0
    with memoryview(buffer) as view, memoryview(out) as target:
        while True:
            count = read_into(view[filled:])
            filled += count
            final = count == 0
            # At the end, what remains is the final chunk; before it, the
            # whole chunks that a byte follows.
            ready = filled if final else (filled - 1) // unit * unit
            if ready or final:
                try:
                    written = transform(view[:ready], target, chunk, final)
                except _unlocked.SealedError as error:
                    # The chunks authenticated before the one that failed.
                    write_all(dst, target[: error.opened])
                    raise
                write_all(dst, target[:written])
                if flush is not None:
                    flush()
                chunk += ready // unit
                view[: filled - ready] = view[ready:filled]
                filled -= ready
            if final:
                return


def seal_bytes(data: bytes, password: bytes, cost: int) -> bytes:
    """A sealed container of data, its chunks sealed on every processor."""
    return run_interruptible(
        lambda: _unlocked.sealed_encrypt_bytes(data, password, cost, CHUNK_SIZE, 0)
    )


def open_bytes(data: bytes, password: bytes, max_cost: int | None) -> bytes:
    """The plaintext of a sealed container in memory, once the work it asks
    for is within max_cost; DecryptionError when it cannot be opened."""
    header = parse_sealed_header(data)
    check_container_work(header.cost, len(header.salt), max_cost)
    with decryption_errors():
        return run_interruptible(
            lambda: _unlocked.sealed_decrypt_bytes(data, password, None, 0)
        )


def seal_file(
    source: bytes,
    target: bytes,
    password: bytes,
    cost: int,
    threads: int,
    io_buf_mb: int,
) -> None:
    """Seal the file at source into a container file at target."""
    run_interruptible(
        lambda: _unlocked.sealed_encrypt_file(
            source, target, password, cost, CHUNK_SIZE, threads, io_buf_mb
        )
    )
