"""The sealed container in the package: starting and opening one, and its
payload streamed between binary file objects.

The extension's sealed streams (SealedWriter, SealedReader) do the chunking:
whole chunks go out once a byte follows them, the final chunk only when the
writer is closed, and plaintext only once its chunk has authenticated.
"""

from morvex._binary_io import BinarySink, BinarySource, drainer, reader_into
from morvex._costs import check_container_work
from morvex._exceptions import decryption_errors
from morvex._header import SealedHeader, parse_sealed_header
from morvex._interrupt import run_interruptible
from morvex._native import unlocked as _unlocked

# The container formats a writer takes, by the name users give them.
FORMATS = ("sealed", "morvex01")
CHUNK_SIZE = _unlocked.SEALED_DEFAULT_CHUNK_SIZE
TAG_SIZE = _unlocked.SEALED_TAG_SIZE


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
        lambda: _unlocked.sealed_start(
            _unlocked.sealed_derive_key(password, cost, 1, salt, 0), CHUNK_SIZE
        )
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
            lambda: _unlocked.sealed_open(
                header.raw, _unlocked.sealed_header_key(header.raw, password, 0)
            )
        )


def seal_stream(
    src: BinarySource, dst: BinarySink, payload: _unlocked.SealedPayload, threads: int
) -> None:
    """Seal everything src yields into the chunks of a payload on dst."""
    writer = _unlocked.SealedWriter(payload, drainer(dst), threads)
    writer.write_from(reader_into(src))
    writer.close()


def open_stream(
    src: BinarySource, dst: BinarySink, payload: _unlocked.SealedPayload, threads: int
) -> None:
    """Open the chunks of a payload that src yields onto dst; DecryptionError
    naming the first chunk that fails, after the plaintext of those before
    it has gone out."""
    reader = _unlocked.SealedReader(payload, reader_into(src), threads)
    with decryption_errors():
        reader.read_to(drainer(dst))


def seal_bytes(data: bytes, password: bytes, cost: int) -> bytes:
    """A sealed container of data, its chunks sealed on every processor."""
    return run_interruptible(
        lambda: _unlocked.sealed_encrypt_bytes(
            data, _unlocked.sealed_derive_key(password, cost, 1, None, 0), CHUNK_SIZE, 0
        )
    )


def open_bytes(data: bytes, password: bytes, max_cost: int | None) -> bytes:
    """The plaintext of a sealed container in memory, once the work it asks
    for is within max_cost; DecryptionError when it cannot be opened."""
    header = parse_sealed_header(data)
    check_container_work(header.cost, len(header.salt), max_cost)
    with decryption_errors():
        return run_interruptible(
            lambda: _unlocked.sealed_decrypt_bytes(
                data, _unlocked.sealed_header_key(header.raw, password, 0), 0
            )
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
            source,
            target,
            _unlocked.sealed_derive_key(password, cost, 1, None, threads),
            CHUNK_SIZE,
            threads,
            io_buf_mb,
        )
    )
