"""Type information for the _morvex extension module."""

__version__: str

def hash_password(
    password: str | bytes | bytearray, cost: int = 10, salt: object = None
) -> str: ...
def extract_salt(hash: str | bytes | bytearray) -> str: ...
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
