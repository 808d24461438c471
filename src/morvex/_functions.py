"""The package's functions over the extension: the bare hash, containers of
either format in memory and files.

Each checks its arguments (morvex._arguments) and runs the extension's call
without the interpreter lock, where Ctrl-C stops it (morvex._interrupt).
"""

import functools
import hmac
import inspect
import io
import textwrap
from collections.abc import Callable
from dataclasses import dataclass

import morvex._morvex as _morvex
from morvex._arguments import (
    FilePath,
    Text,
    checked_container_password,
    checked_cost,
    checked_data,
    checked_file_path,
    checked_hash_password,
    checked_int32,
    checked_max_cost,
    checked_optional_text,
    checked_text,
)
from morvex._costs import BARE_HASH_DEFAULT_COST, DEFAULT_MAX_COST
from morvex._exceptions import decryption_errors
from morvex._files import (
    CheckedInput,
    ShownPath,
    allowed_header,
    check_input,
    check_not_same_file,
    check_output,
    checked_input,
    failures_named,
    shown_path,
)
from morvex._header import SealedHeader, read_header
from morvex._interrupt import run_interruptible
from morvex._keys import (
    Morvex01Password,
    Opener,
    PasswordOpener,
    WriterKey,
    new_container,
)
from morvex._morvex import extract_salt
from morvex._native import unlocked as _unlocked
from morvex._piped_file import decrypt_piped
from morvex._sealed import open_bytes, open_file, seal_bytes, seal_file
from morvex._staging import StagedOutput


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


# What the docstrings of the bare hash open with: help() and editors show it
# where the function is called.
BARE_HASH_WARNING = """\
The bare hash: it accepts near misses. A password one character off the
hashed one may verify (with some salts, "hunter3" and "hunteR2" verify
against a hash of "hunter2"), and the string does not record its cost. To
store and check passwords, use morvex.PasswordHasher, which also verifies
the strings made here and tells when to replace them; keep this function
for those.
"""


def _bare_hash[F: Callable[..., object]](function: F) -> F:
    """Opens the docstring of a bare hash function with BARE_HASH_WARNING."""
    text = inspect.cleandoc(function.__doc__ or "")
    function.__doc__ = f"{BARE_HASH_WARNING}\n{text}\n"
    return function


@_bare_hash
@_documented_by(
    _morvex.hash_password,
    """
    A cost whose low five bits are all ones (31, 63, -1: no rounds) raises
    ValueError naming the cost, where the extension raises RuntimeError.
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
    cost = checked_cost(cost)
    salt_bytes = checked_optional_text("salt", salt)
    return run_interruptible(
        lambda: _unlocked.hash_password(password_bytes, cost, salt_bytes)
    )


@_bare_hash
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
        ValueError:   If the hash string is malformed (see extract_salt()),
                      the password is longer than 4096 bytes (in UTF-8), or
                      the cost's low five bits are all ones (no rounds).
    """
    password_bytes = checked_hash_password(password)
    expected = checked_text("hash", hash)
    cost = checked_cost(cost)
    salt = extract_salt(expected)
    computed = run_interruptible(
        lambda: _unlocked.hash_password(password_bytes, cost, salt)
    )
    return hmac.compare_digest(computed.encode(), expected)


def encrypt_bytes(
    data: bytes,
    password: Text,
    cost: int | None = None,
    *,
    lanes: int | None = None,
    format: str = "sealed",
) -> bytes:
    """Encrypt bytes into a container.

    The sealed container (the default) is authenticated: decryption refuses
    a wrong password, and any change to the container, with
    DecryptionError. ``format="morvex01"`` makes the older container, which
    the extension morvex._morvex reads and which has no integrity protection
    (see the README).

    Args:
        data:     Plaintext bytes.
        password: The password (str, bytes or bytearray).
        cost:     Work factor of the key derivation (default: 17 for a
                  sealed container, each lane's hash; 10 for MORVEX01).
        lanes:    Hashes of a sealed container's key derivation, run side
                  by side on the processors: 1 to 64 (default 6); not for
                  MORVEX01. Its work is lanes x 2^cost.
        format:   "sealed" or "morvex01".

    Returns:
        The container as bytes.

    Raises:
        TypeError:    If an argument has the wrong type (the message names it).
        ValueError:   If format is neither, the cost's low five bits are all
                      ones (31, 63, -1: no rounds; the message names the
                      cost), a sealed container's cost is outside 0 to 30
                      or its lanes outside 1 to 64, lanes are given for
                      MORVEX01, the password is empty or longer than 65536 bytes (in
                      UTF-8), or a MORVEX01 password is too long for the
                      container (its verifier would not fit the 65535-byte
                      field: tens of kilobytes at a low cost).

    Runs without the interpreter lock, a sealed payload on every processor;
    Ctrl-C stops it.
    """
    data = checked_data(data)
    derive = new_container(password, cost, lanes, format)
    return encrypt_bytes_with(data, derive())


def encrypt_bytes_with(data: bytes, key: WriterKey) -> bytes:
    """The work of encrypt_bytes, its arguments checked, with a key."""
    if isinstance(key, Morvex01Password):
        return run_interruptible(
            lambda: _unlocked.encrypt_bytes(data, key.password, key.cost)
        )
    return seal_bytes(data, key)


def decrypt_bytes(
    data: bytes, password: Text, *, max_cost: int | None = DEFAULT_MAX_COST
) -> bytes:
    """Decrypt a container made by encrypt_bytes(), sealed or MORVEX01, told
    by its magic.

    Args:
        data:     The container.
        password: The password (str, bytes or bytearray).
        max_cost: Bound on the work that the container may ask for, checked
                  before any hashing: the time of one hash at that cost
                  with a 16-byte salt (a sealed container's lanes x 2^cost
                  at most 2^max_cost), and memory in proportion; a cost
                  from 0 to 30 (default 24), or None for no limit.

    Returns:
        The plaintext.

    Raises:
        ContainerError:  If the data is not a container ("not a morvex
                         container": it does not start with a magic), or its
                         header is cut short ("truncated container header").
                         A ValueError.
        DecryptionError: A wrong password; or a sealed container that was
                         damaged, tampered with, cut short or extended (the
                         message says which, naming the chunk where it can;
                         a wrong password and a damaged header cannot be
                         told apart). A ValueError.
        ValueError:      If the container asks for more work than
                         ``max_cost``, through its cost or a long salt,
                         ``max_cost`` is outside 0 to 30, or the password is
                         longer than 65536 bytes (in UTF-8).
        TypeError:       If an argument has the wrong type.
        RuntimeError:    If the extension fails otherwise (a failed
                         allocation).

    Runs without the interpreter lock; Ctrl-C stops it.
    """
    data = checked_data(data)
    password_bytes = checked_container_password(password)
    max_cost = checked_max_cost(max_cost)
    return decrypt_bytes_with(data, PasswordOpener(password_bytes, max_cost))


def decrypt_bytes_with(data: bytes, opener: Opener) -> bytes:
    """The work of decrypt_bytes, its arguments checked, with what opens the
    container."""
    # Read here, so that what is not a container is reported as by every
    # other entry point, not as the extension's bare failure code.
    header = read_header(io.BytesIO(data))
    if isinstance(header, SealedHeader):
        return open_bytes(data, opener.sealed_key(header))
    password = opener.morvex01_password(header)
    with decryption_errors():
        return run_interruptible(lambda: _unlocked.decrypt_bytes(data, password))


def encrypt_file(
    input_file: FilePath,
    output_file: FilePath,
    password: Text,
    cost: int | None = None,
    threads: int = 0,
    io_buf_mb: int = 4,
    *,
    lanes: int | None = None,
    format: str = "sealed",
) -> None:
    """Encrypt a file into a container file, streamed in ``io_buf_mb``-MiB
    pieces: memory stays bounded whatever the size of the file.

    The sealed container (the default) is authenticated; ``format="morvex01"``
    writes the older container that the extension reads (see
    encrypt_bytes()).

    Args:
        input_file:  Path of the plaintext file (str, bytes or path object).
        output_file: Path of the container file to write.
        password:    The password (str, bytes or bytearray).
        cost:        Work factor of the key derivation (default: 17 for a
                     sealed container, each lane's hash; 10 for MORVEX01).
        threads:     Worker threads for the cipher (default 0: one per
                     processor, as everywhere in the package; the
                     extension's default is 1).
        io_buf_mb:   MiB read at a time (default 4).
        lanes:       Hashes of a sealed container's key derivation (1 to
                     64, default 6), as for encrypt_bytes().
        format:      "sealed" or "morvex01".

    Raises:
        OSError:      Before any work, what open() raises for a path that
                      cannot be used, with its errno and filename:
                      FileNotFoundError (also for a missing output folder),
                      IsADirectoryError, NotADirectoryError, PermissionError;
                      shutil.SameFileError for an output that is the input.
        OSError:      On a failure while the files are read or written, with
                      its errno and the path as given; FileNotFoundError for
                      a dangling symbolic link as the output.
        TypeError:    If an argument has the wrong type (the message names it).
        ValueError:   As for encrypt_bytes().

    The output is written into an unnamed file in its folder and put in
    place only once complete, so a failure, Ctrl-C or SIGKILL leaves the
    output path as it was; a file it replaces keeps its mode. A FIFO or a
    device is written into in place. Runs without the interpreter lock;
    Ctrl-C stops it.
    """
    paths = checked_file_paths(input_file, output_file)
    derive = new_container(password, cost, lanes, format)
    encrypt_file_with(paths, derive, threads, io_buf_mb)


@dataclass(frozen=True)
class FilePaths:
    """The input and output of a file function: as file-system bytes, and as
    the caller gave them, for the errors raised."""

    source: bytes
    target: bytes
    shown: tuple[ShownPath, ShownPath]


def checked_file_paths(input_file: object, output_file: object) -> FilePaths:
    """The input and output paths of a file function, checked."""
    source = checked_file_path("input_file", input_file)
    target = checked_file_path("output_file", output_file)
    shown = shown_path(input_file), shown_path(output_file)  # type: ignore[arg-type]
    return FilePaths(source, target, shown)


def checked_buffers(threads: object, io_buf_mb: object) -> tuple[int, int]:
    """The threads and io_buf_mb of a file function."""
    return checked_int32("threads", threads), checked_int32("io_buf_mb", io_buf_mb)


def encrypt_file_with(
    paths: FilePaths,
    derive: Callable[[], WriterKey],
    threads: object,
    io_buf_mb: object,
) -> None:
    """The work of encrypt_file, its paths checked: the files checked, then
    the key that ``derive`` gives, then the container staged."""
    threads, io_buf_mb = checked_buffers(threads, io_buf_mb)
    check_input(paths.source, paths.shown[0])
    check_output(paths.target, paths.shown[1])
    check_not_same_file(paths.source, paths.target, paths.shown)
    key = derive()
    with StagedOutput(paths.target, paths.shown[1], private=False) as staged:
        encrypt_file_into(
            paths.source, staged.path, paths.shown, key, threads, io_buf_mb
        )
        staged.commit()


def encrypt_file_into(
    source: bytes,
    output: bytes,
    shown: tuple[ShownPath, ShownPath],
    key: WriterKey,
    threads: int,
    io_buf_mb: int,
) -> None:
    """The work of encrypt_file, its arguments checked, into ``output``: the
    path of a staged output (morvex._staging), or a FIFO or device. A file
    that fails raises its OSError, naming it as ``shown``."""
    with failures_named({source: shown[0], output: shown[1]}):
        if not isinstance(key, Morvex01Password):
            seal_file(source, output, key, threads, io_buf_mb)
            return
        run_interruptible(
            lambda: _unlocked.encrypt_file(
                source, output, key.password, key.cost, threads, io_buf_mb
            )
        )


def decrypt_file(
    input_file: FilePath,
    output_file: FilePath,
    password: Text,
    threads: int = 0,
    io_buf_mb: int = 4,
    *,
    max_cost: int | None = DEFAULT_MAX_COST,
) -> None:
    """Decrypt a container file, sealed or MORVEX01, told by its magic, into
    ``output_file``, streamed in ``io_buf_mb``-MiB pieces.

    The output is written into an unnamed file in its folder, readable and
    writable by its owner only, and put in place only once all of it has
    decrypted: a wrong password, a damaged, cut or extended container, any
    other failure, Ctrl-C or SIGKILL leave the output path as it was. A new
    output gets mode 0600, whatever the umask; a file it replaces keeps its
    mode. A FIFO or a device is written into in place. A dangling symbolic
    link as the output is refused, never followed into creating a file.

    Args:
        input_file:  Path of the container file (str, bytes or path object).
        output_file: Path of the plaintext file to write.
        password:    The password (str, bytes or bytearray).
        threads:     Worker threads for the cipher (default 0: one per
                     processor, as everywhere in the package; the
                     extension's default is 1).
        io_buf_mb:   MiB read at a time (default 4) from a regular file.
        max_cost:    Bound on the work the container may ask for, as for
                     decrypt_bytes() (default 24; None removes the limit),
                     checked on the header before any hashing.

    A pipe or a device as input_file is read once: its header, then the
    payload, decrypted as decrypt_stream() decrypts it, with the same output
    and errors as a regular file (a FIFO is opened when its writer comes).

    Raises:
        OSError:         Before any work, as for encrypt_file(): what open()
                         raises for a path that cannot be used, with its
                         errno and filename, and shutil.SameFileError.
        ContainerError:  If the input is not a container, or its header is
                         cut short (a ValueError; the message names the
                         path).
        DecryptionError: As for decrypt_bytes() (a ValueError).
        ValueError:      If the container asks for more work than
                         ``max_cost``, or the password is longer than 65536
                         bytes (in UTF-8).
        TypeError:       If an argument has the wrong type.
        OSError:         On a failure while the files are read or written,
                         with its errno and the path as given;
                         FileNotFoundError for a dangling symbolic link as
                         the output.

    Runs without the interpreter lock.
    """
    paths = checked_file_paths(input_file, output_file)
    password_bytes = checked_container_password(password)
    max_cost = checked_max_cost(max_cost)
    # The work is checked on the header, before any hashing.
    opener = PasswordOpener(password_bytes, None)
    decrypt_file_with(paths, opener, threads, io_buf_mb, max_cost)


def decrypt_file_with(
    paths: FilePaths,
    opener: Opener,
    threads: object,
    io_buf_mb: object,
    max_cost: int | None,
) -> None:
    """The work of decrypt_file, its paths checked, with what opens the
    container, once the work its header asks for is within max_cost."""
    threads, io_buf_mb = checked_buffers(threads, io_buf_mb)
    source, target, shown = paths.source, paths.target, paths.shown
    read = functools.partial(allowed_header, shown[0], max_cost)
    with checked_input(source, shown[0], read) as checked:
        check_output(target, shown[1])
        check_not_same_file(source, target, shown)
        with StagedOutput(target, shown[1], private=True) as staged:
            decrypt_file_into(checked, staged.path, shown, opener, threads, io_buf_mb)
            staged.commit()


def decrypt_file_into(
    checked: CheckedInput,
    output: bytes,
    shown: tuple[ShownPath, ShownPath],
    opener: Opener,
    threads: int,
    io_buf_mb: int,
) -> None:
    """The work of decrypt_file, its arguments checked and the work its
    container asks for allowed (checked_input), into ``output``: the path of
    a staged output (morvex._staging), or a FIFO or device. A file that
    fails raises its OSError, naming it as ``shown``."""
    header = checked.header
    with failures_named({checked.path: shown[0], output: shown[1]}):
        if checked.stream is not None:
            decrypt_piped(checked.stream, header, output, shown[1], opener, threads)
        elif isinstance(header, SealedHeader):
            key = opener.sealed_key(header)
            open_file(checked.path, output, key, threads, io_buf_mb)
        else:
            password = opener.morvex01_password(header)
            with decryption_errors():
                run_interruptible(
                    lambda: _unlocked.decrypt_file(
                        checked.path, output, password, threads, io_buf_mb
                    )
                )
