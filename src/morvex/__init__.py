"""morvex: password hashing and password-based encryption.

Hashing and in-memory encryption run with the interpreter lock released, so
other Python threads keep running while a password is hashed; their results,
errors and argument rules are those of the extension module ``morvex._morvex``,
which keeps the lock. The file functions also accept ``os.PathLike`` paths.
"""

import hmac
import os
import textwrap
from collections.abc import Callable

from morvex._exceptions import InvalidHashError, MorvexError, VerifyMismatchError
from morvex._morvex import __version__, extract_salt
from morvex._morvex import decrypt_file as _decrypt_file
from morvex._morvex import encrypt_file as _encrypt_file
from morvex._password_hasher import PasswordHasher
from morvex._unlocked import decrypt_bytes, encrypt_bytes, hash_password

__all__ = [
    "InvalidHashError",
    "MorvexError",
    "PasswordHasher",
    "VerifyMismatchError",
    "__version__",
    "decrypt_bytes",
    "decrypt_file",
    "encrypt_bytes",
    "encrypt_file",
    "extract_salt",
    "hash_password",
    "verify_password",
]

# Text parameters take str (encoded as UTF-8), bytes or bytearray; file paths
# also take path objects.
type _Text = str | bytes | bytearray
type _FilePath = str | bytes | bytearray | os.PathLike[str] | os.PathLike[bytes]


def verify_password(password: _Text, hash: _Text, cost: int = 10) -> bool:
    """Check a password against a hash string made by hash_password().

    Hashes the password again with the salt read from ``hash`` and the given
    cost, and compares the two hash strings in constant time. The hash string
    does not record its cost: pass the one it was made with. Runs without the
    interpreter lock.

    Args:
        password: The password to check.
        hash:     Hash string from hash_password().
        cost:     Work factor the hash string was made with (default 10).

    Returns:
        True when the password matches, False otherwise.

    Raises:
        ValueError:   If the hash string is malformed (see extract_salt()).
        RuntimeError: If hash_password() refuses the cost.
    """
    salt = extract_salt(hash)
    expected = hash.encode() if isinstance(hash, str) else bytes(hash)
    computed = hash_password(password, cost, salt).encode()
    return hmac.compare_digest(computed, expected)


def _file_path(path: _FilePath) -> str | bytes | bytearray:
    # Path objects reach the extension as file-system bytes, so a name that is
    # not UTF-8 still names its file; str, bytes and bytearray pass as given.
    # A NUL would silently cut the path short and name another file: refuse
    # it, as open() does.
    name = os.fsencode(path) if isinstance(path, os.PathLike) else path
    has_nul = b"\0" in name if isinstance(name, bytes | bytearray) else "\0" in name
    if has_nul:
        raise ValueError("embedded null byte")
    return name


def _documented_by[F: Callable[..., object]](
    extension_function: Callable[..., object], notes: str
) -> Callable[[F], F]:
    """Gives the decorated wrapper the docstring of the extension function it
    calls, without the extension's signature line (help() shows the
    wrapper's own), followed by notes on what the wrapper adds."""
    _, _, text = (extension_function.__doc__ or "").partition("\n\n")

    def document(wrapper: F) -> F:
        wrapper.__doc__ = f"{text.strip()}\n\n{textwrap.dedent(notes).strip()}\n"
        return wrapper

    return document


@_documented_by(
    _encrypt_file,
    """
    Paths may also be path objects. Runs without the interpreter lock. The
    output is written in place: after a failure, whatever was already written
    stays on disk.
    """,
)
def encrypt_file(
    input_file: _FilePath,
    output_file: _FilePath,
    password: _Text,
    cost: int = 10,
    threads: int = 1,
    io_buf_mb: int = 4,
) -> None:
    _encrypt_file(
        _file_path(input_file),
        _file_path(output_file),
        password,
        cost,
        threads,
        io_buf_mb,
    )


@_documented_by(
    _decrypt_file,
    """
    Paths may also be path objects. Runs without the interpreter lock. The
    password is checked before the output is opened, so a wrong password
    leaves the output path alone.
    """,
)
def decrypt_file(
    input_file: _FilePath,
    output_file: _FilePath,
    password: _Text,
    threads: int = 1,
    io_buf_mb: int = 4,
) -> None:
    _decrypt_file(
        _file_path(input_file),
        _file_path(output_file),
        password,
        threads,
        io_buf_mb,
    )
