"""Reading passwords for the command line: from the terminal without echo, or
for scripts from a file, an open file descriptor or an environment variable.
A password is never printed or put in a message."""

import argparse
import getpass
import os
from dataclasses import dataclass

from morvex._arguments import refuse_empty_password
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
    try:
        password = getpass.getpass("Password: ")
        repeated = getpass.getpass("Repeat password: ") if confirm else password
    except EOFError:  # Ctrl-D at a prompt
        raise CommandError("no password given") from None
    if repeated != password:
        raise CommandError("the passwords do not match")
    return password


@dataclass(frozen=True)
class PasswordSource:
    """Where a script gives the password: --password-file, --password-fd or
    --password-env (at most one); none of them means the terminal."""

    file: str | None = None
    descriptor: int | None = None
    variable: str | None = None

    @classmethod
    def of(cls, args: argparse.Namespace) -> "PasswordSource":
        return cls(args.password_file, args.password_fd, args.password_env)

    def read(self) -> bytes | None:
        """The password as given, or None when it is to be asked for."""
        if self.file is not None:
            return read_password_file(self.file)
        if self.descriptor is not None:
            return read_password_descriptor(self.descriptor)
        if self.variable is not None:
            password = os.environb.get(os.fsencode(self.variable))
            if password is None:
                raise CommandError(
                    f"environment variable {self.variable} is not set (--password-env)"
                )
            return password
        return None

    def refuse_standard_input(self, carried: str) -> None:
        """The password may not come from standard input when it carries
        something else (the data, a hash string): the password would be taken
        from it."""
        if self.file is not None:
            try:
                given = os.stat(self.file)
            except OSError:
                return  # reported when the password is read
            option = "--password-file"
        elif self.descriptor is not None:
            try:
                given = os.fstat(self.descriptor)
            except OSError:
                return  # reported when the password is read
            option = f"--password-fd {self.descriptor}"
        else:
            return
        standard = os.fstat(standard_input().fileno())
        if os.path.samestat(given, standard):
            raise CommandError(
                f"{option} is standard input, which carries the {carried}; "
                "give the password in another file or on the terminal"
            )


def _first_line(line: bytes, too_long: str) -> bytes:
    """A first line as read (at most MAX_PASSWORD_LINE + 2 bytes), without
    its line ending, taken byte for byte."""
    # A line ends in "\n" or "\r\n"; a "\r" that ends the input is the
    # password's.
    password = line[:-1].removesuffix(b"\r") if line.endswith(b"\n") else line
    if len(password) > MAX_PASSWORD_LINE:
        raise CommandError(too_long)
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
    return _first_line(
        line, f"password file has a first line longer than 64 KiB: {path}"
    )


def read_password_descriptor(descriptor: int) -> bytes:
    """The first line read from an open file descriptor, a byte at a time so
    that nothing past it is taken from a pipe that carries more."""
    line = bytearray()
    try:
        while len(line) < MAX_PASSWORD_LINE + 2 and not line.endswith(b"\n"):
            byte = os.read(descriptor, 1)
            if not byte:
                break
            line += byte
    except OSError as error:
        reason = (error.strerror or str(error)).lower()
        raise CommandError(f"--password-fd {descriptor}: {reason}") from None
    return _first_line(
        bytes(line), f"--password-fd {descriptor} has a first line longer than 64 KiB"
    )


def obtain_password(source: PasswordSource, *, new: bool) -> bytes:
    """The password from where ``source`` says, else from the terminal, as
    bytes (a typed password in UTF-8, as the library encodes a str).

    A new password (hashing, encryption) is asked twice and may not be empty;
    checking one against existing data accepts whatever was used then.
    """
    password = source.read()
    if password is None:
        try:
            password = prompt_password(confirm=new).encode()
        except UnicodeEncodeError:
            raise CommandError("the password is not valid text") from None
    if new:
        try:
            refuse_empty_password(password)
        except ValueError:
            raise CommandError("the password is empty") from None
    # The core reads a password up to its first NUL: refuse one that would be
    # cut short without notice.
    if b"\0" in password:
        raise CommandError("the password holds a NUL character")
    return password
