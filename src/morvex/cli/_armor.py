"""The ASCII armor of the command line: an encrypted file as base64 between two
marker lines, which survives email, chat and configuration files.

    -----BEGIN MORVEX ENCRYPTED FILE-----
    TU9SVkVYMDEQAH...             (64 characters a line, the last shorter)
    -----END MORVEX ENCRYPTED FILE-----

It wraps the bytes of the container, whatever their format. Reading, lines
may end in CRLF and carry spaces around them; anything else outside the
base64 alphabet, text after the end marker or a missing end marker is
refused.
"""

import base64
import binascii
import io
from collections.abc import Buffer
from typing import BinaryIO

from morvex._header import read_up_to
from morvex.cli._command_error import CommandError
from morvex.cli._io import FinishedOnSuccess

BEGIN = b"-----BEGIN MORVEX ENCRYPTED FILE-----"
END = b"-----END MORVEX ENCRYPTED FILE-----"
_LINE_BYTES = 48  # 64 characters of base64
# Input encoded per write to the output: whole lines, 48 KiB.
_BYTES_PER_WRITE = _LINE_BYTES * 1024
# A line longer than this is not armor.
_LONGEST_LINE = 4096
_SPACE = b" \t\r\n"
# The armor's characters per byte of the data it carries, with line endings.
GROWTH = (_LINE_BYTES // 3 * 4 + 1) / _LINE_BYTES


class ArmoredWriter(FinishedOnSuccess):
    """A binary sink that writes what it is given to ``output`` as armor;
    finish() writes the last line and the end marker."""

    def __init__(self, output: BinaryIO) -> None:
        self._output = output
        self._pending = bytearray()
        output.write(BEGIN + b"\n")

    def write(self, data: Buffer) -> int:
        with memoryview(data) as view:
            self._pending += view
            size = view.nbytes
        if len(self._pending) >= _BYTES_PER_WRITE:
            whole = len(self._pending) - len(self._pending) % _LINE_BYTES
            self._write_lines(self._pending[:whole])
            del self._pending[:whole]
        return size

    def flush(self) -> None:
        self._output.flush()

    def finish(self) -> None:
        self._write_lines(self._pending)
        self._output.write(END + b"\n")
        self._output.flush()

    def _write_lines(self, data: bytearray) -> None:
        self._output.write(
            b"".join(
                base64.b64encode(data[start : start + _LINE_BYTES]) + b"\n"
                for start in range(0, len(data), _LINE_BYTES)
            )
        )


class _ArmoredSource(io.RawIOBase):
    """The bytes within the armor read from ``source``, which stands just
    after the begin line."""

    def __init__(self, source: BinaryIO, name: str) -> None:
        super().__init__()
        self._source = source
        self._name = name
        self._decoded = bytearray()
        self._ended = False

    def readable(self) -> bool:
        return True

    def readinto(self, buffer: Buffer) -> int:
        with memoryview(buffer) as view:
            while not self._decoded and not self._ended:
                self._decode_line()
            count = min(view.nbytes, len(self._decoded))
            view[:count] = self._decoded[:count]
        del self._decoded[:count]
        return count

    def _decode_line(self) -> None:
        line = self._source.readline(_LONGEST_LINE + 1)
        if not line:
            raise self._damaged("no end line")
        if len(line) > _LONGEST_LINE:
            raise self._damaged("a line is too long")
        line = line.strip(_SPACE)
        if line == END:
            if self._source.read(_LONGEST_LINE).strip(_SPACE):
                raise self._damaged("text after the end line")
            self._ended = True
            return
        try:
            self._decoded += base64.b64decode(line, validate=True)
        except binascii.Error:
            raise self._damaged("a line is not base64") from None

    def _damaged(self, reason: str) -> CommandError:
        return CommandError(f"damaged armor ({reason}): {self._name}")


class _PrefixedSource(io.RawIOBase):
    """``prefix``, then what ``source`` holds after it."""

    def __init__(self, prefix: bytes, source: BinaryIO) -> None:
        super().__init__()
        self._prefix = prefix
        self._source = source

    def readable(self) -> bool:
        return True

    def readinto(self, buffer: Buffer) -> int:
        with memoryview(buffer) as view:
            if self._prefix:
                count = min(view.nbytes, len(self._prefix))
                view[:count] = self._prefix[:count]
                self._prefix = self._prefix[count:]
                return count
            # One read at most, so that data flows as it arrives.
            read = getattr(self._source, "read1", self._source.read)
            data = read(view.nbytes)
            view[: len(data)] = data
            return len(data)


def starts_armored(source: BinaryIO) -> bool:
    """True when ``source``, at its start, begins with the armor's marker."""
    return read_up_to(source, len(BEGIN)) == BEGIN


def unarmored(source: BinaryIO, name: str) -> tuple[BinaryIO, bool]:
    """The container that ``source`` holds from where it stands: read through
    the armor when it is armored (and True), else as it is (and False)."""
    start = read_up_to(source, len(BEGIN))
    if start != BEGIN:
        if source.seekable():
            source.seek(-len(start), io.SEEK_CUR)
            return source, False
        return io.BufferedReader(_PrefixedSource(start, source)), False
    rest = source.readline(_LONGEST_LINE)
    if rest.strip(_SPACE) or not rest.endswith(b"\n"):
        raise CommandError(f"damaged armor (its begin line): {name}")
    return io.BufferedReader(_ArmoredSource(source, name)), True
