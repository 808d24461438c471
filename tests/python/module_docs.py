"""The exact signature lines and docstrings that help() shows for _morvex."""

SIGNATURES = {
    "hash_password": (
        "hash_password(password: str, cost: int = 10, salt: object = None) -> str"
    ),
    "extract_salt": "extract_salt(hash: str) -> str",
    "encrypt_bytes": (
        "encrypt_bytes(data: bytes, password: str, cost: int = 10) -> bytes"
    ),
    "decrypt_bytes": "decrypt_bytes(data: bytes, password: str) -> bytes",
    "encrypt_file": (
        "encrypt_file(input_file: str, output_file: str, password: str, "
        "cost: int = 10, threads: int = 1, io_buf_mb: int = 4) -> None"
    ),
    "decrypt_file": (
        "decrypt_file(input_file: str, output_file: str, password: str, "
        "threads: int = 1, io_buf_mb: int = 4) -> None"
    ),
}

DOCSTRINGS = {
    "hash_password": """
Hash a password using the morvex custom algorithm.

Args:
    password: The password string to hash.
    cost:     Work factor; iterations = 2^cost (default 10 = 1024 rounds).
              Recommended range: 8-14.
    salt:     Optional 16-char salt string.  When None a cryptographically
              secure random salt is generated automatically.

Returns:
    Hash string in the format ``$<salt>$/$<hash>``.

Example::

    import morvex
    h = morvex.hash_password("plumtree", cost=10)
    # Verify later:
    salt = morvex.extract_salt(h)
    assert morvex.hash_password("plumtree", cost=10, salt=salt) == h
""",
    "extract_salt": """
Extract the salt embedded in a hash string produced by hash_password().

Args:
    hash: Hash string from hash_password().

Returns:
    Salt string (str).

Raises:
    ValueError: If the hash string is malformed.
""",
    "encrypt_bytes": """
Encrypt raw bytes.

Args:
    data:     Plaintext bytes.
    password: Encryption password.
    cost:     Work factor (default 10).

Returns:
    Ciphertext bytes in MORVEX01 format.
""",
    "decrypt_bytes": """
Decrypt bytes produced by encrypt_bytes().

Args:
    data:     Ciphertext bytes.
    password: Decryption password.

Returns:
    Plaintext bytes.

Raises:
    ValueError:   Wrong password.
    RuntimeError: Other decryption errors.
""",
    "encrypt_file": """
Encrypt a file.  Output is written in MORVEX01 format.

Streams the file in `io_buf_mb`-MiB chunks \u2014 memory usage is bounded
regardless of file size, so files larger than RAM are supported.

Args:
    input_file:  Path to the plaintext file.
    output_file: Path for the encrypted output file.
    password:    Encryption password.
    cost:        Key-derivation work factor (default 10, iterations = 2^cost).
    threads:     Worker threads for block cipher passes (default 1).
                 Set to 0 to use all available CPU cores.
    io_buf_mb:   I/O buffer size in MiB (default 4).

Raises:
    RuntimeError: On I/O or encryption error.
""",
    "decrypt_file": """
Decrypt a file produced by encrypt_file().

Args:
    input_file:  Path to the encrypted file.
    output_file: Path for the decrypted output file.
    password:    Decryption password.
    threads:     Worker threads for block cipher passes (default 1).
                 Set to 0 to use all available CPU cores.
    io_buf_mb:   I/O buffer size in MiB (default 4).

Raises:
    ValueError:   Wrong password.
    RuntimeError: On I/O or decryption error.
""",
}
