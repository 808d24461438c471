"""Type information for the _unlocked extension module."""

from collections.abc import Buffer, Callable
from types import TracebackType

def hash_password(
    password: str | bytes | bytearray, cost: int = 10, salt: object = None
) -> str: ...
def encrypt_bytes(
    data: bytes, password: str | bytes | bytearray, cost: int = 10
) -> bytes: ...
def decrypt_bytes(data: bytes, password: str | bytes | bytearray) -> bytes: ...
def encrypt_file(
    input_file: str | bytes | bytearray,
    output_file: str | bytes | bytearray,
    password: str | bytes | bytearray,
    cost: int = 10,
    threads: int = 1,
    io_buf_mb: int = 4,
) -> None: ...
def decrypt_file(
    input_file: str | bytes | bytearray,
    output_file: str | bytes | bytearray,
    password: str | bytes | bytearray,
    threads: int = 1,
    io_buf_mb: int = 4,
) -> None: ...
def start_container(
    password: str | bytes | bytearray,
    cost: int,
    salt: object = None,
) -> tuple[bytes, bytes]: ...
def open_container(header: bytes, password: str | bytes | bytearray) -> bytes: ...

class BlockCipher:
    def __init__(self, key: bytes) -> None: ...
    def transform(
        self, buffer: Buffer, first_block: int, decrypt: bool, threads: int = 1
    ) -> None: ...

class Cancellation:
    def cancel(self) -> None: ...
    @property
    def cancelled(self) -> bool: ...
    def __enter__(self) -> Cancellation: ...
    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc_value: BaseException | None,
        traceback: TracebackType | None,
    ) -> bool: ...

class Cancelled(KeyboardInterrupt): ...

SEALED_MAGIC: bytes
SEALED_HEADER_SIZE: int
SEALED_TAG_SIZE: int
SEALED_DEFAULT_CHUNK_SIZE: int

class SealedError(ValueError):
    reason: str
    chunk: int | None

class SealedKey:
    @property
    def version(self) -> int: ...
    @property
    def cost(self) -> int: ...
    @property
    def lanes(self) -> int: ...
    @property
    def salt(self) -> bytes: ...

class SealedPayload:
    @property
    def chunk_size(self) -> int: ...

class SealedWriter:
    def __init__(
        self,
        payload: SealedPayload,
        drain: Callable[[memoryview], object],
        threads: int,
    ) -> None: ...
    def write(self, data: Buffer) -> int: ...
    def write_from(self, fill: Callable[[memoryview], int]) -> None: ...
    def close(self) -> None: ...
    @property
    def usable(self) -> bool: ...

class SealedReader:
    def __init__(
        self,
        payload: SealedPayload,
        fill: Callable[[memoryview], int],
        threads: int,
    ) -> None: ...
    def readinto(self, out: Buffer) -> int: ...
    def read(self, size: int) -> bytes: ...
    def read_to(self, drain: Callable[[memoryview], object]) -> None: ...
    def restart(self, chunk: int, skip: int) -> None: ...

def sealed_payload_shape(
    payload_size: int, chunk_size: int
) -> tuple[int, int, int | None]: ...
def sealed_header_size(version: int) -> int: ...
def sealed_parse_header(
    data: Buffer,
) -> tuple[int, int, int, int, bytes, bytes | None]: ...
def sealed_derive_key(
    password: str | bytes | bytearray,
    cost: int,
    lanes: int,
    salt: bytes | None,
    threads: int,
) -> SealedKey: ...
def sealed_header_key(
    header: bytes, password: str | bytes | bytearray, threads: int
) -> SealedKey: ...
def sealed_start(
    key: SealedKey, chunk_size: int, seed: bytes | None = None
) -> tuple[bytes, SealedPayload]: ...
def sealed_open(header: bytes, key: SealedKey) -> SealedPayload: ...
def sealed_encrypt_bytes(
    data: bytes,
    key: SealedKey,
    chunk_size: int,
    threads: int,
    seed: bytes | None = None,
) -> bytes: ...
def sealed_decrypt_bytes(data: Buffer, key: SealedKey, threads: int) -> bytes: ...
def sealed_encrypt_file(
    input_file: str | bytes | bytearray,
    output_file: str | bytes | bytearray,
    key: SealedKey,
    chunk_size: int,
    threads: int,
    io_buf_mb: int,
    seed: bytes | None = None,
) -> None: ...
def sealed_decrypt_file(
    input_file: str | bytes | bytearray,
    output_file: str | bytes | bytearray,
    key: SealedKey,
    threads: int,
    io_buf_mb: int,
) -> None: ...
def force_simd_path(name: str | None) -> None: ...
def simd_path() -> str: ...
