"""The package's functions over the extension: the bare hash, containers of
either format in memory and files.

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
    DEFAULT_MAX_COST,
    check_container_work,
    default_container_cost,
)
from morvex._exceptions import decryption_errors
from morvex._files import checked_input, create_private, remove_created
from morvex._header import SEALED_MAGIC, ContainerError, read_header
from morvex._interrupt import run_interruptible
from morvex._morvex import extract_salt
from morvex._native import unlocked as _unlocked
from morvex._sealed import checked_format, open_bytes, seal_bytes, seal_file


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


def encrypt_bytes(
    data: bytes, password: Text, cost: int | None = None, *, format: str = "sealed"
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
        cost:     Work factor of the key derivation (default: 21 for a
                  sealed container, 10 for MORVEX01).
        format:   "sealed" or "morvex01".

    Returns:
        The container as bytes.

    Raises:
        TypeError:    If an argument has the wrong type (the message names it).
        ValueError:   If format is neither, a sealed container's cost is
                      outside 0 to 30, the password is longer than 65536
                      bytes (in UTF-8), or a MORVEX01 password is too long
                      for the container (its verifier would not fit the
                      65535-byte field: tens of kilobytes at a low cost).
        RuntimeError: If the MORVEX01 key derivation refuses the cost (its
                      low five bits all ones).

    Runs without the interpreter lock, a sealed payload on every processor;
    Ctrl-C stops it.
    """
    data = checked_data(data)
    password_bytes = checked_container_password(password)
    format = checked_format(format)
    cost = (
        default_container_cost(format) if cost is None else checked_int32("cost", cost)
    )
    if format == "sealed":
        return seal_bytes(data, password_bytes, cost)
    return run_interruptible(
        lambda: _unlocked.encrypt_bytes(data, password_bytes, cost)
    )


def decrypt_bytes(
    data: bytes, password: Text, *, max_cost: int | None = DEFAULT_MAX_COST
) -> bytes:
    """Decrypt a container made by encrypt_bytes(), sealed or MORVEX01, told
    by its magic.

    Args:
        data:     The container.
        password: The password (str, bytes or bytearray).
        max_cost: Bound on the work that the container may ask for, checked
                  before any hashing: the time of a key derivation at that
                  cost with a 16-byte salt, and memory in proportion
                  (default 24; None removes the limit).

    Returns:
        The plaintext.

    Raises:
        DecryptionError: A wrong password; or a sealed container that was
                         damaged, tampered with, cut short or extended (the
                         message says which, naming the chunk where it can;
                         a wrong password and a damaged header cannot be
                         told apart). A ValueError.
        ValueError:      If the container asks for more work than
                         ``max_cost``, through its cost or a long salt, or
                         the password is longer than 65536 bytes (in UTF-8).
        TypeError:       If an argument has the wrong type.
        RuntimeError:    If the data is not a container (MORVEX01's
                         "decrypt_bytes() failed (code -1)").

    Runs without the interpreter lock; Ctrl-C stops it.
    """
    data = checked_data(data)
    password_bytes = checked_container_password(password)
    max_cost = checked_max_cost(max_cost)
    if data.startswith(SEALED_MAGIC):
        return open_bytes(data, password_bytes, max_cost)
    if max_cost is not None:
        # A header that cannot be read is left to the extension to report.
        with contextlib.suppress(ContainerError):
            header = read_header(io.BytesIO(data))
            check_container_work(header.cost, len(header.salt), max_cost)
    with decryption_errors():
        return run_interruptible(lambda: _unlocked.decrypt_bytes(data, password_bytes))


def encrypt_file(
    input_file: FilePath,
    output_file: FilePath,
    password: Text,
    cost: int | None = None,
    threads: int = 1,
    io_buf_mb: int = 4,
    *,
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
        cost:        Work factor of the key derivation (default: 21 for a
                     sealed container, 10 for MORVEX01).
        threads:     Worker threads for the cipher (default 1; 0: every
                     processor).
        io_buf_mb:   MiB read at a time (default 4).
        format:      "sealed" or "morvex01".

    Raises:
        TypeError:    If an argument has the wrong type (the message names it).
        ValueError:   As for encrypt_bytes().
        RuntimeError: On an I/O error, or a cost the MORVEX01 key derivation
                      refuses.

    Runs without the interpreter lock. Ctrl-C stops it, and removes the
    output file if the call created it; a file that was there before stays.
    After another failure, a sealed output the call created is removed; a
    MORVEX01 one keeps what was written.
    """
    source = checked_file_path("input_file", input_file)
    target = checked_file_path("output_file", output_file)
    password_bytes = checked_container_password(password)
    format = checked_format(format)
    cost = (
        default_container_cost(format) if cost is None else checked_int32("cost", cost)
    )
    threads = checked_int32("threads", threads)
    io_buf_mb = checked_int32("io_buf_mb", io_buf_mb)
    if format == "sealed":
        seal_file(source, target, password_bytes, cost, threads, io_buf_mb)
        return
    run_interruptible(
        lambda: _unlocked.encrypt_file(
            source, target, password_bytes, cost, threads, io_buf_mb
        )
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
    """Decrypt a container file, sealed or MORVEX01, told by its magic, into
    ``output_file``, streamed in ``io_buf_mb``-MiB pieces.

    A new output is created readable and writable by its owner only (mode
    0600, whatever the umask); an existing output is written in place and
    keeps its mode. The password is checked before anything is written, so a
    wrong password leaves the output path as it was. A sealed container's
    plaintext is written only as its chunks authenticate, and when any chunk
    fails, nothing of the output is kept: a file the call created is
    removed, an existing regular file is left empty. A dangling symbolic
    link as the output is refused, never followed into creating a file.
    Ctrl-C stops the call and removes the output file it created; a file
    that was there before stays.

    Args:
        input_file:  Path of the container file (str, bytes or path object).
        output_file: Path of the plaintext file to write.
        password:    The password (str, bytes or bytearray).
        threads:     Worker threads for the cipher (default 1; 0: every
                     processor).
        io_buf_mb:   MiB read at a time (default 4).
        max_cost:    Bound on the work the container may ask for, as for
                     decrypt_bytes() (default 24; None removes the limit).
                     With a limit, input_file must be a regular file, so
                     that its header can be checked first.

    Raises:
        DecryptionError: As for decrypt_bytes() (a ValueError).
        ValueError:      If the container asks for more work than
                         ``max_cost``, or the password is longer than 65536
                         bytes (in UTF-8).
        TypeError:       If an argument has the wrong type.
        RuntimeError:    On an I/O error, or an input that is not a
                         container.

    Runs without the interpreter lock.
    """
    source = checked_file_path("input_file", input_file)
    target = checked_file_path("output_file", output_file)
    password_bytes = checked_container_password(password)
    threads = checked_int32("threads", threads)
    io_buf_mb = checked_int32("io_buf_mb", io_buf_mb)
    max_cost = checked_max_cost(max_cost)
    with checked_input(source, max_cost) as checked:
        created = create_private(target)
        try:
            with decryption_errors():
                if checked.sealed:
                    run_interruptible(
                        lambda: _unlocked.sealed_decrypt_file(
                            checked.path,
                            target,
                            password_bytes,
                            max_cost,
                            threads,
                            io_buf_mb,
                        )
                    )
                else:
                    run_interruptible(
                        lambda: _unlocked.decrypt_file(
                            checked.path, target, password_bytes, threads, io_buf_mb
                        )
                    )
        except BaseException:
            if created is not None:
                remove_created(target, created)
            raise
