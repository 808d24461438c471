"""Reading passwords for the command line: from the terminal without echo, or
from a file for scripts. A password is never printed or put in a message."""

import getpass
import os

from morvex.cli._command_error import CommandError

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
            line = stream.readline(MAX_PASSWORD_LINE + 1)
    except FileNotFoundError:
        raise CommandError(f"password file not found: {path}") from None
    except IsADirectoryError:
        raise CommandError(f"password file is a directory: {path}") from None
    password = line.removesuffix(b"\n")
    if len(password) > MAX_PASSWORD_LINE:
        raise CommandError(f"password file has a first line longer than 64 KiB: {path}")
    return password.removesuffix(b"\r")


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
