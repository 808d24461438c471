"""Inputs and standard streams of the command line, shared by its commands."""

import codecs
import contextlib
import fcntl
import os
import stat
import sys
import unicodedata
from collections.abc import Buffer
from dataclasses import dataclass
from types import TracebackType
from typing import BinaryIO, Self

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


# A pipe holds 64 KiB unless asked for more: less than one sealed chunk, so
# the commands at its two ends would take turns for every piece (a pipeline
# of encrypt and decrypt took about twice as long). 1 MiB is what Linux lets
# any process ask for by default.
_PIPE_SIZE = 1 << 20


def widen_pipe(stream: BinaryIO) -> None:
    """Grows the pipe that stream reads or writes, if it is one, to hold
    _PIPE_SIZE bytes. Never shrinks it; where the system refuses, the pipe
    stays as it was, only slower."""
    with contextlib.suppress(OSError, ValueError):
        descriptor = stream.fileno()
        if stat.S_ISFIFO(os.fstat(descriptor).st_mode) and (
            fcntl.fcntl(descriptor, fcntl.F_GETPIPE_SZ) < _PIPE_SIZE
        ):
            fcntl.fcntl(descriptor, fcntl.F_SETPIPE_SZ, _PIPE_SIZE)


_TO_A_TERMINAL = "use -o FILE or redirect standard output"


def binary_standard_output() -> BinaryIO:
    """Standard output for binary data, which a terminal would garble."""
    output = standard_output()
    if output.isatty():
        raise CommandError(
            f"refusing to write binary output to a terminal; {_TO_A_TERMINAL}"
        )
    return output


def is_printable(text: str) -> bool:
    """Text that a terminal shows as it is: letters, marks, numbers,
    punctuation, symbols and spaces, with line breaks and tabs; no control
    or format characters, which could rewrite the screen or reorder what it
    shows."""
    return text.isprintable() or all(
        character.isprintable()
        or character in "\n\r\t"
        or unicodedata.category(character).startswith("Z")
        for character in text
    )


class FinishedOnSuccess:
    """A sink that holds data back and writes the rest, finish(), when the
    block it serves as a context manager ends without an exception; after a
    failure what it holds is dropped."""

    def finish(self) -> None:
        raise NotImplementedError

    def __enter__(self) -> Self:
        return self

    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        if exc_type is None:
            self.finish()


class PrintableTerminal(FinishedOnSuccess):
    """A sink for plaintext bound for a terminal: printable UTF-8 text goes
    through, anything else is refused. Up to HELD bytes are held back and
    checked before any is shown, so a short text appears whole or not at
    all; past that, text is shown as it passes the check, and the first
    piece that fails it ends the command."""

    HELD = 1 << 20

    def __init__(self, output: BinaryIO) -> None:
        self._output = output
        self._decoder = codecs.getincrementaldecoder("utf-8")()
        self._held = bytearray()

    def write(self, data: Buffer) -> int:
        with memoryview(data) as view:
            self._held += view
            size = view.nbytes
        if len(self._held) > self.HELD:
            self._release(final=False)
        return size

    def flush(self) -> None:
        self._output.flush()

    def _release(self, *, final: bool) -> None:
        try:
            text = self._decoder.decode(self._held, final=final)
        except UnicodeDecodeError:
            text = "\0"
        if not is_printable(text):
            raise CommandError(
                "refusing to write the plaintext to a terminal: it is not "
                f"printable text; {_TO_A_TERMINAL}"
            )
        self._output.write(self._held)
        self._output.flush()
        self._held.clear()

    def finish(self) -> None:
        self._release(final=True)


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
