"""The package's functions over the extension: the bare hash, containers in
memory and files.

Each checks its arguments (morvex._arguments) and runs the extension's call
without the interpreter lock, where Ctrl-C stops it (morvex._interrupt).
"""

import contextlib
import hmac
import io
import textwrap
from collections.abc import Callable

import morvex._morvex as _morvex
from morvex._arguments import (
    FilePath,
    Text,
    checked_container_password,
    checked_data,
    checked_file_path,
    checked_hash_password,
    checked_int32,
    checked_max_cost,
    checked_optional_text,
    checked_text,
)
from morvex._costs import (
    BARE_HASH_DEFAULT_COST,
    CONTAINER_DEFAULT_COST,
    DEFAULT_MAX_COST,
    check_container_work,
)
from morvex._exceptions import wrong_password_as_decryption_error
from morvex._files import checked_input, create_private, remove_created
from morvex._header import ContainerError, read_header
from morvex._interrupt import run_interruptible
from morvex._morvex import extract_salt
from morvex._native import unlocked as _unlocked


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
    A password longer than 4096 bytes (in UTF-8) raises ValueError: the
    hash's time and memory grow with the password's length. Runs without the
    interpreter lock; Ctrl-C stops it.
    """,
)
def hash_password(
    password: Text, cost: int = BARE_HASH_DEFAULT_COST, salt: object = None
) -> str:
    password_bytes = checked_hash_password(password)
    cost = checked_int32("cost", cost)
    salt_bytes = checked_optional_text("salt", salt)
    return run_interruptible(
        lambda: _unlocked.hash_password(password_bytes, cost, salt_bytes)
    )


def verify_password(
    password: Text, hash: Text, cost: int = BARE_HASH_DEFAULT_COST
) -> bool:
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
        ValueError:   If the hash string is malformed (see extract_salt()), or
                      the password is longer than 4096 bytes (in UTF-8).
        RuntimeError: If hash_password() refuses the cost.
    """
    password_bytes = checked_hash_password(password)
    expected = checked_text("hash", hash)
    cost = checked_int32("cost", cost)
    salt = extract_salt(expected)
    computed = run_interruptible(
        lambda: _unlocked.hash_password(password_bytes, cost, salt)
    )
    return hmac.compare_digest(computed.encode(), expected)


@_documented_by(
    _morvex.encrypt_bytes,
    """
    Raises ValueError when the password is longer than 65536 bytes (in
    UTF-8), or too long for the container: its verifier would not fit the
    65535-byte field (tens of kilobytes at a low cost). Wrong argument types
    raise TypeError naming the parameter. Runs without the interpreter lock;
    Ctrl-C stops it.
    """,
)
def encrypt_bytes(
    data: bytes, password: Text, cost: int = CONTAINER_DEFAULT_COST
) -> bytes:
    data = checked_data(data)
    password_bytes = checked_container_password(password)
    cost = checked_int32("cost", cost)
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
    ValueError saying so, as does a password longer than 65536 bytes (in
    UTF-8). A wrong password raises morvex.DecryptionError, a ValueError.
    Wrong argument types raise TypeError naming the parameter. Runs without
    the interpreter lock; Ctrl-C stops it.
    """,
)
def decrypt_bytes(
    data: bytes, password: Text, *, max_cost: int | None = DEFAULT_MAX_COST
) -> bytes:
    data = checked_data(data)
    password_bytes = checked_container_password(password)
    max_cost = checked_max_cost(max_cost)
    if max_cost is not None:
        # A header that cannot be read is left to the extension to report.
        with contextlib.suppress(ContainerError):
            header = read_header(io.BytesIO(data))
            check_container_work(header.cost, len(header.salt), max_cost)
    with wrong_password_as_decryption_error():
        return run_interruptible(lambda: _unlocked.decrypt_bytes(data, password_bytes))


@_documented_by(
    _morvex.encrypt_file,
    """
    Paths may also be path objects. Raises ValueError when the password is
    too long (see encrypt_bytes()). Wrong argument types raise TypeError
    naming the parameter. Runs without the interpreter lock. Ctrl-C stops
    it, and removes the output file if the call created it; a file that was
    there before stays. After another failure, whatever was already written
    stays on disk.
    """,
)
def encrypt_file(
    input_file: FilePath,
    output_file: FilePath,
    password: Text,
    cost: int = CONTAINER_DEFAULT_COST,
    threads: int = 1,
    io_buf_mb: int = 4,
) -> None:
    source = checked_file_path("input_file", input_file)
    target = checked_file_path("output_file", output_file)
    password_bytes = checked_container_password(password)
    cost = checked_int32("cost", cost)
    threads = checked_int32("threads", threads)
    io_buf_mb = checked_int32("io_buf_mb", io_buf_mb)
    run_interruptible(
        lambda: _unlocked.encrypt_file(
            source, target, password_bytes, cost, threads, io_buf_mb
        )
    )


@_documented_by(
    _morvex.decrypt_file,
    """
    Paths may also be path objects. A new output is created readable and
    writable by its owner only (mode 0600, whatever the umask); an existing
    output is written in place and keeps its mode. The password is checked
    before anything is written, and an output that the call created is
    removed again when the call fails, so a wrong password leaves the output
    path as it was; it raises morvex.DecryptionError, a ValueError. A
    dangling symbolic link as the output is refused, never followed into
    creating a file. Ctrl-C stops the call and removes the output file it
    created; a file that was there before stays.

    max_cost bounds the work that the container may ask for before any
    hashing, as for decrypt_bytes() (default 24; None removes the limit).
    With a limit, input_file must be a regular file, so that its header can
    be checked first. A password longer than 65536 bytes (in UTF-8) raises
    ValueError. Wrong argument types raise TypeError naming the parameter.
    Runs without the interpreter lock.
    """,
)
def decrypt_file(
    input_file: FilePath,
    output_file: FilePath,
    password: Text,
    threads: int = 1,
    io_buf_mb: int = 4,
    *,
    max_cost: int | None = DEFAULT_MAX_COST,
) -> None:
    source = checked_file_path("input_file", input_file)
    target = checked_file_path("output_file", output_file)
    password_bytes = checked_container_password(password)
    threads = checked_int32("threads", threads)
    io_buf_mb = checked_int32("io_buf_mb", io_buf_mb)
    max_cost = checked_max_cost(max_cost)
    with checked_input(source, max_cost) as checked:
        created = create_private(target)
        try:
            with wrong_password_as_decryption_error():
                run_interruptible(
                    lambda: _unlocked.decrypt_file(
                        checked, target, password_bytes, threads, io_buf_mb
                    )
                )
        except BaseException:
            if created is not None:
                remove_created(target, created)
            raise
