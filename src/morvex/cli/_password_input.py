"""Reading passwords for the command line: from the terminal without echo, or
from a file for scripts. A password is never printed or put in a message."""

import getpass
import os

from morvex.cli._command_error import CommandError
from morvex.cli._io import standard_input

# Far above any password, yet a bound on what a wrong file (/dev/zero, a
# disk image) can make the command read into memory.
MAX_PASSWORD_LINE = 64 * 1024


def terminal_available() -> bool:
    """True when the process has a controlling terminal to prompt on."""
    try:
        descriptor = os.open("/dev/tty", os.O_RDWR | os.O_NOCTTY)
    except OSError:
        return False
    os.close(descriptor)
    return True


def prompt_password(*, confirm: bool) -> str:
    """Ask on the terminal, twice when a new secret is being made."""
    # getpass would fall back to reading standard input with echo; refuse
    # instead, since standard input may be the data.
    if not terminal_available():
        raise CommandError(
            "no terminal to ask for the password; use --password-file FILE"
        )
    password = getpass.getpass("Password: ")
    if confirm and getpass.getpass("Repeat password: ") != password:
        raise CommandError("the passwords do not match")
    return password


def read_password_file(path: str) -> bytes:
    """The first line of the file, without its line ending, taken byte for
    byte."""
    try:
        with open(path, "rb") as stream:
            # The longest line taken, and its ending: "\r\n" at most.
            line = stream.readline(MAX_PASSWORD_LINE + 2)
    except FileNotFoundError:
        raise CommandError(f"password file not found: {path}") from None
    except IsADirectoryError:
        raise CommandError(f"password file is a directory: {path}") from None
    # A line ends in "\n" or "\r\n"; a "\r" that ends the file is the
    # password's.
    password = line[:-1].removesuffix(b"\r") if line.endswith(b"\n") else line
    if len(password) > MAX_PASSWORD_LINE:
        raise CommandError(f"password file has a first line longer than 64 KiB: {path}")
    return password


def refuse_password_file_on_standard_input(
    password_file: str | None, carried: str
) -> None:
    """The password file must not be standard input when standard input
    carries something else (the data, a hash string): the password would be
    taken from it."""
    if password_file is None:
        return
    try:
        password_status = os.stat(password_file)
    except OSError:
        return  # reported when the password is read
    if os.path.samestat(password_status, os.fstat(standard_input().fileno())):
        raise CommandError(
            f"--password-file is standard input, which carries the {carried}; "
            "give the password in another file or on the terminal"
        )


def obtain_password(password_file: str | None, *, new: bool) -> bytes:
    """The password from --password-file when given, else from the terminal,
    as bytes (a typed password in UTF-8, as the library encodes a str).

    A new password (hashing, encryption) is asked twice and may not be empty;
    checking one against existing data accepts whatever was used then.
    """
    if password_file is not None:
        password = read_password_file(password_file)
    else:
        try:
            password = prompt_password(confirm=new).encode()
        except UnicodeEncodeError:
            raise CommandError("the password is not valid text") from None
    if new and not password:
        raise CommandError("the password is empty")
    # The core reads a password up to its first NUL: refuse one that would be
    # cut short without notice.
    if b"\0" in password:
        raise CommandError("the password holds a NUL character")
    return password
