"""morvex: password hashing and password-based encryption.

Every long call runs with the interpreter lock released, so other Python
threads keep running while a password is hashed, and stops within a fraction
of a second on KeyboardInterrupt (Ctrl-C); results and errors are those of the
extension module ``morvex._morvex`` except where a function's notes say
otherwise. Arguments are checked here before the extension sees them: a
wrong one raises TypeError naming the parameter, never showing its value, so
no message carries a password. File paths may be str (file-system encoded,
so names that are not UTF-8 work), bytes, bytearray or path objects.
"""

import contextlib
import hmac
import io
import os
import stat
import textwrap
from collections.abc import Callable, Iterator

from morvex import _morvex, _unlocked
from morvex._exceptions import InvalidHashError, MorvexError, VerifyMismatchError
from morvex._header import ContainerError, read_header
from morvex._interrupt import run_interruptible
from morvex._limits import DEFAULT_MAX_COST, check_container_work, check_max_cost
from morvex._morvex import __version__, extract_salt
from morvex._open import open
from morvex._password_hasher import PasswordHasher
from morvex._streams import decrypt_stream, encrypt_stream, read_container_header

__all__ = [
    "InvalidHashError",
    "MorvexError",
    "PasswordHasher",
    "VerifyMismatchError",
    "__version__",
    "decrypt_bytes",
    "decrypt_file",
    "decrypt_stream",
    "encrypt_bytes",
    "encrypt_file",
    "encrypt_stream",
    "extract_salt",
    "hash_password",
    "open",
    "read_container_header",
    "verify_password",
]

# Text parameters take str (encoded as UTF-8), bytes or bytearray; file paths
# also take path objects.
type _Text = str | bytes | bytearray
type _FilePath = str | bytes | bytearray | os.PathLike[str] | os.PathLike[bytes]

_INT32_MIN = -(2**31)
_INT32_MAX = 2**31 - 1

# The checks below raise outside any except block, so that no exception they
# raise carries a context that might hold the value.


def _text(name: str, value: object) -> bytes:
    """A text argument as the bytes the core reads."""
    if isinstance(value, bytes | bytearray):
        return bytes(value)
    encoded = None
    if isinstance(value, str):
        with contextlib.suppress(UnicodeEncodeError):
            encoded = value.encode()
        if encoded is None:
            raise TypeError(f"{name} must be text that UTF-8 can encode")
        return encoded
    raise TypeError(
        f"{name} must be str, bytes or bytearray, not {type(value).__name__}"
    )


def _int32(name: str, value: object) -> int:
    """An integer argument: an int, or an object that converts to one the way
    the extension converts it (__index__, or __int__ but not a float), in the
    signed 32-bit range."""
    kind = type(value)
    convert = getattr(kind, "__index__", None)
    if convert is None and not isinstance(value, float):
        convert = getattr(kind, "__int__", None)
    converted: object = None
    if convert is not None:
        with contextlib.suppress(Exception):
            converted = convert(value)
    if not isinstance(converted, int) or not _INT32_MIN <= converted <= _INT32_MAX:
        raise TypeError(
            f"{name} must be an int in the signed 32-bit range, not "
            f"{kind.__name__}" + (" out of range" if isinstance(value, int) else "")
        )
    return int(converted)


def _data(value: object) -> bytes:
    if not isinstance(value, bytes):
        raise TypeError(f"data must be bytes, not {type(value).__name__}")
    return value


def _salt(value: object) -> bytes | None:
    return None if value is None else _text("salt", value)


def _file_path(name: str, value: object) -> bytes:
    """A path as file-system bytes: a str holding surrogate escapes (a name
    that is not UTF-8, as os.listdir gives it) names its file. A NUL would
    silently cut the path short and name another file: refuse it, as open()
    does."""
    path: bytes | None = None
    if isinstance(value, bytes | bytearray):
        path = bytes(value)
    elif isinstance(value, str | os.PathLike):
        with contextlib.suppress(UnicodeEncodeError, TypeError):
            path = os.fsencode(value)
    if path is None:
        raise TypeError(
            f"{name} must be a str, bytes, bytearray or path object naming a "
            f"file, not {type(value).__name__}"
        )
    if b"\0" in path:
        raise ValueError(f"embedded null byte in {name}")
    return path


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
    _morvex.hash_password,
    """
    Arguments of the wrong type, a salt that is neither None nor text, or a
    str salt that UTF-8 cannot encode, raise TypeError naming the parameter.
    Runs without the interpreter lock; Ctrl-C stops it.
    """,
)
def hash_password(password: _Text, cost: int = 10, salt: object = None) -> str:
    password_bytes = _text("password", password)
    cost = _int32("cost", cost)
    salt_bytes = _salt(salt)
    return run_interruptible(
        lambda: _unlocked.hash_password(password_bytes, cost, salt_bytes)
    )


def verify_password(password: _Text, hash: _Text, cost: int = 10) -> bool:
    """Check a password against a hash string made by hash_password().

    Hashes the password again with the salt read from ``hash`` and the given
    cost, and compares the two hash strings in constant time. The hash string
    does not record its cost: pass the one it was made with. Runs without the
    interpreter lock; Ctrl-C stops it.

    Args:
        password: The password to check.
        hash:     Hash string from hash_password().
        cost:     Work factor the hash string was made with (default 10).

    Returns:
        True when the password matches, False otherwise.

    Raises:
        TypeError:    If an argument has the wrong type (the message names it).
        ValueError:   If the hash string is malformed (see extract_salt()).
        RuntimeError: If hash_password() refuses the cost.
    """
    password_bytes = _text("password", password)
    expected = _text("hash", hash)
    cost = _int32("cost", cost)
    salt = extract_salt(expected)
    computed = run_interruptible(
        lambda: _unlocked.hash_password(password_bytes, cost, salt)
    )
    return hmac.compare_digest(computed.encode(), expected)


@_documented_by(
    _morvex.encrypt_bytes,
    """
    Raises ValueError when the password is too long for the container: its
    verifier would not fit the 65535-byte field (tens of kilobytes at a low
    cost). Wrong argument types raise TypeError naming the parameter. Runs
    without the interpreter lock; Ctrl-C stops it.
    """,
)
def encrypt_bytes(data: bytes, password: _Text, cost: int = 10) -> bytes:
    data = _data(data)
    password_bytes = _text("password", password)
    cost = _int32("cost", cost)
    return run_interruptible(
        lambda: _unlocked.encrypt_bytes(data, password_bytes, cost)
    )


@_documented_by(
    _morvex.decrypt_bytes,
    """
    max_cost bounds the work that the container may ask for before any
    hashing: the time of a key derivation at that cost with a 16-byte salt,
    and memory in proportion (default 24; None removes the limit). A
    container that asks for more, through its cost or a long salt, raises
    ValueError saying so. Wrong argument types raise TypeError naming the
    parameter. Runs without the interpreter lock; Ctrl-C stops it.
    """,
)
def decrypt_bytes(
    data: bytes, password: _Text, *, max_cost: int | None = DEFAULT_MAX_COST
) -> bytes:
    data = _data(data)
    password_bytes = _text("password", password)
    check_max_cost(max_cost)
    if max_cost is not None:
        # A header that cannot be read is left to the extension to report.
        with contextlib.suppress(ContainerError):
            header = read_header(io.BytesIO(data))
            check_container_work(header.cost, len(header.salt), max_cost)
    return run_interruptible(lambda: _unlocked.decrypt_bytes(data, password_bytes))


@_documented_by(
    _morvex.encrypt_file,
    """
    Paths may also be path objects. Raises ValueError when the password is
    too long for the container (see encrypt_bytes()). Wrong argument types
    raise TypeError naming the parameter. Runs without the interpreter lock.
    Ctrl-C stops it, and removes the output if it had been started. After
    another failure, whatever was already written stays on disk.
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
    source = _file_path("input_file", input_file)
    target = _file_path("output_file", output_file)
    password_bytes = _text("password", password)
    cost = _int32("cost", cost)
    threads = _int32("threads", threads)
    io_buf_mb = _int32("io_buf_mb", io_buf_mb)
    run_interruptible(
        lambda: _unlocked.encrypt_file(
            source, target, password_bytes, cost, threads, io_buf_mb
        )
    )


@contextlib.contextmanager
def _checked_input(source: bytes, max_cost: int | None) -> Iterator[bytes]:
    """Checks the work that the container at ``source`` asks for and yields
    the path the core is to read: the very file that was checked, through its
    descriptor, so that another file put in its place meanwhile is not read.
    An input that cannot be opened or is not a container is yielded as given,
    for the core to report."""
    if max_cost is None:
        yield source
        return
    try:
        descriptor = os.open(source, os.O_RDONLY | os.O_CLOEXEC | os.O_NONBLOCK)
    except OSError:
        yield source
        return
    try:
        mode = os.fstat(descriptor).st_mode
        if stat.S_ISDIR(mode):
            yield source
            return
        if not stat.S_ISREG(mode):
            raise ValueError(
                "input_file is not a regular file, so the work its container "
                "asks for cannot be checked before it is read: pass "
                "max_cost=None to read it without a limit"
            )
        with (
            os.fdopen(descriptor, "rb", closefd=False) as stream,
            contextlib.suppress(ContainerError),
        ):
            header = read_header(stream)
            check_container_work(header.cost, len(header.salt), max_cost)
        yield os.fsencode(f"/proc/self/fd/{descriptor}")
    finally:
        os.close(descriptor)


def _create_private(target: bytes) -> tuple[int, int] | None:
    """Creates ``target`` readable and writable by its owner only, so that the
    plaintext written into it never is readable by others. Returns the
    (device, inode) of the new file; None when the path exists already (the
    core then writes into that file, keeping its mode) or cannot be created
    (the core reports that)."""
    try:
        descriptor = os.open(
            target, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o600
        )
    except OSError:
        return None
    status = os.fstat(descriptor)
    os.close(descriptor)
    return status.st_dev, status.st_ino


def _remove_created(target: bytes, created: tuple[int, int]) -> None:
    """Removes the file that _create_private made, unless the path now names
    another file."""
    with contextlib.suppress(OSError):
        status = os.lstat(target)
        if (status.st_dev, status.st_ino) == created:
            os.unlink(target)


@_documented_by(
    _morvex.decrypt_file,
    """
    Paths may also be path objects. A new output is created readable and
    writable by its owner only (mode 0600, whatever the umask); an existing
    output is written in place and keeps its mode. The password is checked
    before anything is written, and an output that the call created is
    removed again when the call fails, so a wrong password leaves the output
    path as it was. Ctrl-C stops the call and removes the output it was
    writing.

    max_cost bounds the work that the container may ask for before any
    hashing, as for decrypt_bytes() (default 24; None removes the limit).
    With a limit, input_file must be a regular file, so that its header can
    be checked first. Wrong argument types raise TypeError naming the
    parameter. Runs without the interpreter lock.
    """,
)
def decrypt_file(
    input_file: _FilePath,
    output_file: _FilePath,
    password: _Text,
    threads: int = 1,
    io_buf_mb: int = 4,
    *,
    max_cost: int | None = DEFAULT_MAX_COST,
) -> None:
    source = _file_path("input_file", input_file)
    target = _file_path("output_file", output_file)
    password_bytes = _text("password", password)
    threads = _int32("threads", threads)
    io_buf_mb = _int32("io_buf_mb", io_buf_mb)
    check_max_cost(max_cost)
    with _checked_input(source, max_cost) as checked:
        created = _create_private(target)
        try:
            run_interruptible(
                lambda: _unlocked.decrypt_file(
                    checked, target, password_bytes, threads, io_buf_mb
                )
            )
        except BaseException:
            if created is not None:
                _remove_created(target, created)
            raise
