"""Inputs and standard streams of the command line, shared by its commands."""

import os
import stat
import sys
from dataclasses import dataclass
from typing import BinaryIO

from morvex.cli._command_error import CommandError
from morvex.cli._file_names import STDIO


def describe(name: str, *, output: bool = False) -> str:
    """The name of an input or output as the user should read it."""
    if name != STDIO:
        return name
    return "standard output" if output else "standard input"


def standard_input() -> BinaryIO:
    # Python sets sys.stdin to None when the process starts with it closed.
    if sys.stdin is None:
        raise CommandError("standard input is closed")
    return sys.stdin.buffer


def standard_output() -> BinaryIO:
    if sys.stdout is None:
        raise CommandError("standard output is closed")
    return sys.stdout.buffer


def binary_standard_output() -> BinaryIO:
    """Standard output for binary data, which a terminal would garble."""
    output = standard_output()
    if output.isatty():
        raise CommandError(
            "refusing to write binary output to a terminal; "
            "use -o FILE or redirect standard output"
        )
    return output


@dataclass(frozen=True)
class InputFile:
    path: str  # handed to the package
    name: str  # shown to the user
    size: int | None  # None when not a regular file (a pipe)


def open_input(name: str) -> InputFile:
    """Check that a named input can be read, so its failures get clear
    messages."""
    try:
        status = os.stat(name)
    except FileNotFoundError:
        raise CommandError(f"input file not found: {name}") from None
    if stat.S_ISDIR(status.st_mode):
        raise CommandError(f"input is a directory: {name}")
    if not os.access(name, os.R_OK):
        raise CommandError(f"permission denied: {name}")
    size = status.st_size if stat.S_ISREG(status.st_mode) else None
    return InputFile(name, name, size)


def refuse_output_is_input(input_name: str, output_name: str) -> None:
    """Refuse, as cat does, standard output that is the input file (as in
    ``morvex encrypt a -o - >> a``): reading a file while appending to it
    would go on as long as the disk lasts. A named output is safe, written
    aside and put in place once complete."""
    if output_name != STDIO:
        return
    try:
        output_status = os.fstat(standard_output().fileno())
        if input_name == STDIO:
            input_status = os.fstat(standard_input().fileno())
        else:
            input_status = os.stat(input_name)
    except (OSError, CommandError):
        return  # reported where it is opened
    if stat.S_ISREG(input_status.st_mode) and os.path.samestat(
        input_status, output_status
    ):
        raise CommandError(f"input file is output file: {describe(input_name)}")
