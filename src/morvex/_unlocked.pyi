"""Type information for the _unlocked extension module."""

from collections.abc import Buffer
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
def force_simd_path(name: str | None) -> None: ...
def simd_path() -> str: ...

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
