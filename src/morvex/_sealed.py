"""The sealed container in the package: its keys, starting and opening one,
and its payload streamed between binary file objects.

Everything sealed runs on a key (the extension's SealedKey): a password is
turned into one first, by new_key for a new container or header_key for one
read, and from there one path seals and opens, whether the key came from a
password just now or from morvex.derive_key.

The extension's sealed streams (SealedWriter, SealedReader) do the chunking:
whole chunks go out once a byte follows them, the final chunk only when the
writer is closed, and plaintext only once its chunk has authenticated.
"""

from morvex._binary_io import BinarySink, BinarySource, drainer, reader_into
from morvex._costs import check_container_work
from morvex._exceptions import decryption_errors
from morvex._header import SealedHeader
from morvex._interrupt import run_interruptible
from morvex._native import unlocked as _unlocked

# The container formats a writer takes, by the name users give them.
FORMATS = ("sealed", "morvex01")
CHUNK_SIZE = _unlocked.SEALED_DEFAULT_CHUNK_SIZE
TAG_SIZE = _unlocked.SEALED_TAG_SIZE
# Every lane's hash, and the chunks of a payload, on every processor.
_EVERY_PROCESSOR = 0

type SealedKey = _unlocked.SealedKey


def checked_format(value: object) -> str:
    """The format argument of a writer: "sealed" or "morvex01"."""
    if not isinstance(value, str):
        raise TypeError(f"format must be a str, not {type(value).__name__}")
    if value not in FORMATS:
        raise ValueError("format must be 'sealed' or 'morvex01'")
    return value


def new_key(
    password: bytes, cost: int, lanes: int, salt: bytes | None = None
) -> SealedKey:
    """The version-2 key of a password, at a cost and lanes checked already
    (morvex._arguments): its lanes hashed side by side. salt None draws a
    fresh one."""
    return run_interruptible(
        lambda: _unlocked.sealed_derive_key(
            password, cost, lanes, salt, _EVERY_PROCESSOR
        )
    )


def header_key(
    header: SealedHeader, password: bytes, max_cost: int | None
) -> SealedKey:
    """The key that a sealed header read before asks for, of either version,
    once the work it asks for is within max_cost. The password is proved
    only when the key opens the container: a wrong one then raises
    DecryptionError."""
    check_container_work(header.cost, header.lanes, len(header.salt), max_cost)
    return run_interruptible(
        lambda: _unlocked.sealed_header_key(header.raw, password, _EVERY_PROCESSOR)
    )


def start_sealed(
    key: SealedKey, seed: bytes | None = None
) -> tuple[bytes, _unlocked.SealedPayload]:
    """The header of a new container sealed with key, and what seals its
    chunks: its own keys, from a fresh seed (tests give their own)."""
    return _unlocked.sealed_start(key, CHUNK_SIZE, seed)


def open_sealed(header: SealedHeader, key: SealedKey) -> _unlocked.SealedPayload:
    """Prove the key against a sealed header read before; DecryptionError for
    a wrong password, a damaged header, or a key of another container."""
    with decryption_errors():
        return _unlocked.sealed_open(header.raw, key)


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


def seal_bytes(data: bytes, key: SealedKey) -> bytes:
    """A sealed container of data, its chunks sealed on every processor."""
    return run_interruptible(
        lambda: _unlocked.sealed_encrypt_bytes(data, key, CHUNK_SIZE, _EVERY_PROCESSOR)
    )


def open_bytes(data: bytes, key: SealedKey) -> bytes:
    """The plaintext of a sealed container in memory; DecryptionError when
    the key does not open it."""
    with decryption_errors():
        return run_interruptible(
            lambda: _unlocked.sealed_decrypt_bytes(data, key, _EVERY_PROCESSOR)
        )


def seal_file(
    source: bytes, target: bytes, key: SealedKey, threads: int, io_buf_mb: int
) -> None:
    """Seal the file at source into a container file at target."""
    run_interruptible(
        lambda: _unlocked.sealed_encrypt_file(
            source, target, key, CHUNK_SIZE, threads, io_buf_mb
        )
    )


def open_file(
    source: bytes, target: bytes, key: SealedKey, threads: int, io_buf_mb: int
) -> None:
    """Open the container file at source into target; DecryptionError when
    the key does not open it."""
    with decryption_errors():
        run_interruptible(
            lambda: _unlocked.sealed_decrypt_file(
                source, target, key, threads, io_buf_mb
            )
        )
