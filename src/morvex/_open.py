"""Containers opened as file objects, binary or text, read at any offset or
written piece by piece."""

import builtins
import codecs
import contextlib
import io
import os
from collections.abc import Buffer, Callable
from typing import IO, Any, Literal, cast, overload

from morvex._arguments import (
    Text,
    checked_container_password,
    checked_file_object,
    checked_int32,
    checked_max_cost,
)
from morvex._binary_io import drainer, reader_into, write_all
from morvex._costs import DEFAULT_MAX_COST
from morvex._exceptions import decryption_errors
from morvex._files import check_output
from morvex._header import SealedHeader, read_header
from morvex._keys import Opener, PasswordOpener, WriterKey, new_container
from morvex._native import unlocked
from morvex._sealed import TAG_SIZE, open_sealed
from morvex._staging import StagedOutput
from morvex._streams import BLOCK_SIZE, open_payload, start_writing

type FileArgument = str | bytes | os.PathLike[str] | os.PathLike[bytes] | IO[bytes]

# A read through the buffer asks for one block, so a short read costs the
# transform of the blocks it covers and no more; longer reads bypass it.
_READ_BUFFER_SIZE = BLOCK_SIZE
# What read() of a sealed container asks for where the file's size cannot
# tell how much is left: a piece of the reader's.
_READ_ALL_PIECE = 1 << 20
_WRITE_BUFFER_SIZE = 1 << 20


class _PayloadRaw(io.RawIOBase):
    """An unbuffered stream over the payload of a container in fileobj, which
    it closes when it owns it."""

    mode: str

    def __init__(
        self,
        fileobj: Any,
        owned: bool,
        name: object,
        cipher: Any,
        threads: int,
    ) -> None:
        super().__init__()
        self._fileobj = fileobj
        self._owned = owned
        self.name = name
        self._cipher = cipher
        self._threads = threads

    def close(self) -> None:
        if self.closed:
            return
        try:
            try:
                self._finish()
            finally:
                super().close()
        finally:
            # The cipher's worker threads end with it, not with this object.
            self._cipher = None
            if self._owned:
                self._fileobj.close()

    def _finish(self) -> None:
        """What must reach the file before it closes."""


class _ReadingRaw(_PayloadRaw):
    """What both formats' readers share: a position in the plaintext, moved
    by seek() when the file is seekable. Subclasses set _seekable and
    _position, and say where the plaintext ends."""

    mode = "rb"
    _seekable: bool
    _position: int

    def readable(self) -> bool:
        self._checkClosed()
        return True

    def seekable(self) -> bool:
        self._checkClosed()
        return self._seekable

    def tell(self) -> int:
        self._checkClosed()
        return self._position

    def seek(self, offset: int, whence: int = os.SEEK_SET) -> int:
        self._checkClosed()
        if not self._seekable:
            raise io.UnsupportedOperation("the underlying file is not seekable")
        if whence == os.SEEK_SET:
            position = offset
        elif whence == os.SEEK_CUR:
            position = self._position + offset
        elif whence == os.SEEK_END:
            position = self._end() + offset
        else:
            raise ValueError(f"invalid whence ({whence}, should be 0, 1 or 2)")
        if position < 0:
            raise ValueError(f"negative seek position {position}")
        self._position = position
        return position

    def _end(self) -> int:
        """The size of the plaintext, for seeks from its end."""
        raise NotImplementedError


class _DecryptingRaw(_ReadingRaw):
    """The plaintext of a MORVEX01 container's payload."""

    def __init__(self, *args: Any) -> None:
        super().__init__(*args)
        self._fill = reader_into(self._fileobj)
        self._seekable: bool = self._fileobj.seekable()
        # Where the payload starts in the file, for seeks from its end.
        self._payload_start = self._fileobj.tell() if self._seekable else 0
        self._position = 0  # of the reader, in the plaintext
        self._source_position = 0  # of the file, in the payload
        self._payload_end: int | None = None  # once a read has met it
        # The last block decrypted, kept for reads smaller than a block.
        self._block = bytearray(BLOCK_SIZE)
        self._block_number = -1
        self._block_length = 0

    def _end(self) -> int:
        # The payload is as long as the plaintext.
        end = self._fileobj.seek(0, os.SEEK_END)
        self._source_position = end - self._payload_start
        self._payload_end = self._source_position
        return self._source_position

    def readinto(self, buffer: Buffer) -> int:
        self._checkClosed()
        with memoryview(buffer) as target_view, target_view.cast("B") as target:
            first_block, offset = divmod(self._position, BLOCK_SIZE)
            if self._payload_end is not None and self._position >= self._payload_end:
                # Nothing to read: an unseekable file cannot go back for the
                # last block.
                count = 0
            elif offset == 0 and len(target) >= BLOCK_SIZE:
                # Whole blocks straight into the caller's buffer.
                whole = target[: len(target) - len(target) % BLOCK_SIZE]
                count = self._read_payload(first_block, whole)
                self._cipher.transform(whole[:count], first_block, True, self._threads)
            else:
                length = self._decrypt_block(first_block)
                count = max(0, min(len(target), length - offset))
                target[:count] = self._block[offset : offset + count]
        self._position += count
        return count

    def _decrypt_block(self, number: int) -> int:
        if number != self._block_number:
            self._block_number = -1  # stays unset if the read fails
            with memoryview(self._block) as view:
                self._block_length = self._read_payload(number, view)
                self._cipher.transform(
                    view[: self._block_length], number, True, self._threads
                )
            self._block_number = number
        return self._block_length

    def _read_payload(self, first_block: int, target: memoryview) -> int:
        """Read the stored payload from the start of first_block into target,
        up to its end: only the payload's last block may come out short."""
        start = first_block * BLOCK_SIZE
        if start != self._source_position:
            self._fileobj.seek(self._payload_start + start)
            self._source_position = start
        filled = 0
        while filled < len(target):
            count = self._fill(target[filled:])
            if count == 0:
                break
            filled += count
        self._source_position += filled
        if filled < len(target):
            self._payload_end = self._source_position
        return filled


class _WritingRaw(_PayloadRaw):
    """What both formats' writers share."""

    mode = "wb"

    def writable(self) -> bool:
        self._checkClosed()
        return True


class _EncryptingRaw(_WritingRaw):
    """Writes a MORVEX01 container's payload: whole blocks as they fill, the
    last, short block when closed. Written data waits in _pending until a
    block is whole."""

    def __init__(self, *args: Any) -> None:
        super().__init__(*args)
        self._pending = bytearray()
        self._block_number = 0  # of the first pending block

    def write(self, data: Buffer) -> int:
        self._checkClosed()
        with memoryview(data) as view, view.cast("B") as incoming:
            self._pending += incoming
            size = len(incoming)
        ready = len(self._pending) - len(self._pending) % BLOCK_SIZE
        if ready > 0:
            self._write_out(ready)
        return size

    def _finish(self) -> None:
        self._write_out(len(self._pending))

    def _write_out(self, length: int) -> None:
        """Encrypt and write the first length pending bytes."""
        if not length:
            return
        with memoryview(self._pending) as view:
            self._cipher.transform(
                view[:length], self._block_number, False, self._threads
            )
            write_all(self._fileobj, view[:length])
        del self._pending[:length]
        self._block_number += (length + BLOCK_SIZE - 1) // BLOCK_SIZE


class _SealedDecryptingRaw(_ReadingRaw):
    """The plaintext of a sealed container's payload, read through the
    extension's SealedReader: a read returns only authenticated plaintext,
    and the payload's end only once its final chunk has authenticated. A
    seek restarts the reader at the chunk it lands in."""

    def __init__(self, *args: Any) -> None:
        super().__init__(*args)
        payload: unlocked.SealedPayload = self._cipher
        self._chunk_size = payload.chunk_size
        # In the cipher's place, so that its workers end when this closes.
        self._cipher = unlocked.SealedReader(
            payload, reader_into(self._fileobj), self._threads
        )
        self._seekable: bool = self._fileobj.seekable()
        self._payload_start = self._fileobj.tell() if self._seekable else 0
        self._position = 0  # of the reader, in the plaintext
        self._next = 0  # what the SealedReader hands out next

    def _shape(self) -> tuple[int, int, int | None]:
        """(chunks, plaintext size, cut) of the payload as the file is now."""
        end = self._fileobj.seek(0, os.SEEK_END)
        return unlocked.sealed_payload_shape(
            end - self._payload_start, self._chunk_size
        )

    def _end(self) -> int:
        # Finding the size moves the file to its end: the next read stands
        # the reader again, even at the position it had.
        self._next = -1
        return self._shape()[1]

    def readinto(self, buffer: Buffer) -> int:
        self._checkClosed()
        if self._position != self._next:
            self._restart()
        with decryption_errors():
            count = int(self._cipher.readinto(buffer))
        self._position += count
        self._next = self._position
        return count

    def readall(self) -> bytes:
        """The rest of the plaintext, opened straight into one bytes object
        where the file's size tells how much is left, then proved to end
        there. io's own reads small pieces and joins them."""
        self._checkClosed()
        if self._position != self._next:
            self._restart()
        pieces: list[bytes] = []
        size = self._left()
        try:
            with decryption_errors():
                while piece := self._cipher.read(size):
                    pieces.append(piece)
                    self._position += len(piece)
                    size = _READ_ALL_PIECE
        finally:
            self._next = self._position
        return b"".join(pieces)

    def _left(self) -> int:
        """The plaintext from the position to the end as the file's size
        tells, at least one byte; a piece where it cannot tell."""
        if not self._seekable:
            return _READ_ALL_PIECE
        here = self._fileobj.tell()
        size = self._shape()[1]
        self._fileobj.seek(here)
        return max(size - self._position, 1)

    def _restart(self) -> None:
        """Stand the reader at the position: at its chunk, or at the last
        chunk for a position at or past the end, which then reads nothing
        once that chunk has authenticated as the final one. A payload cut
        since it was opened is read up to its cut, where it fails."""
        chunks, _, cut = self._shape()
        last = max(chunks - 1, 0) if cut is None else cut
        chunk = min(self._position // self._chunk_size, last)
        sealed_chunk = self._chunk_size + TAG_SIZE
        self._fileobj.seek(self._payload_start + chunk * sealed_chunk)
        self._cipher.restart(chunk, self._position - chunk * self._chunk_size)
        self._next = self._position


class _SealedEncryptingRaw(_WritingRaw):
    """Writes a sealed container's payload through the extension's
    SealedWriter: whole chunks once more data follows them, the final chunk
    only when the file object is closed explicitly (_SealedBufferedWriter).
    A writer abandoned (an exception leaving its with block, or dropped
    without close()), or whose write failed, never writes its final chunk,
    and what it wrote is refused as cut short."""

    def __init__(self, *args: Any) -> None:
        super().__init__(*args)
        # In the cipher's place, so that its workers end when this closes.
        self._cipher = unlocked.SealedWriter(
            self._cipher, drainer(self._fileobj), self._threads
        )
        self._complete = False
        self._staged: StagedOutput | None = None

    def write(self, data: Buffer) -> int:
        self._checkClosed()
        return int(self._cipher.write(data))

    def complete_on_close(self) -> None:
        self._complete = True

    def stage(self, staged: StagedOutput) -> None:
        """Put the container in place at close, as staged, once complete."""
        self._staged = staged

    def _finish(self) -> None:
        if self._complete:
            self._cipher.close()
            if self._staged is not None:
                self._staged.commit()

    def close(self) -> None:
        try:
            super().close()
        finally:
            # An abandoned container leaves nothing under the path's name.
            if self._staged is not None:
                self._staged.discard()


class _SealedBufferedWriter(io.BufferedWriter):
    """The sealed writer that morvex.open returns: close() completes the
    container; leaving a with block by an exception, or being dropped
    unclosed, does not."""

    raw: _SealedEncryptingRaw

    def close(self) -> None:
        if not self.closed:
            self.raw.complete_on_close()
        super().close()

    def __exit__(self, *exc_info: object) -> None:
        if exc_info[0] is None:
            self.close()
        else:
            self.abandon()

    def __del__(self) -> None:
        self.abandon()

    def abandon(self) -> None:
        """Close without the final chunk. The container is lost either way:
        a failure while closing it is not reported over the exception that
        abandoned it."""
        with contextlib.suppress(Exception):
            super().close()


class _SealedTextWriter(io.TextIOWrapper):
    """Text written into a sealed container: as its binary writer, it
    completes the container only in close() or a with block left without an
    exception (io.TextIOWrapper would close, and so complete, it either
    way)."""

    buffer: _SealedBufferedWriter

    def __exit__(self, *exc_info: object) -> None:
        if exc_info[0] is None:
            self.close()
        else:
            self.buffer.abandon()

    def __del__(self) -> None:
        # Once the buffer is closed, io's own finalizer leaves this alone.
        self.buffer.abandon()


# The modes of open() and the binary mode each stands on: as in gzip.open,
# "r" and "w" are binary, and a text mode wraps the binary object in an
# io.TextIOWrapper.
_MODES = {"r": "rb", "rb": "rb", "rt": "rb", "w": "wb", "wb": "wb", "wt": "wb"}
_NEWLINES = (None, "", "\n", "\r", "\r\n")


@overload
def open(
    file: FileArgument,
    mode: Literal["r", "rb"],
    password: Text,
    *,
    cost: int | None = None,
    lanes: int | None = None,
    threads: int = 0,
    max_cost: int | None = DEFAULT_MAX_COST,
    format: str | None = None,
    encoding: None = None,
    errors: None = None,
    newline: None = None,
) -> io.BufferedReader: ...


@overload
def open(
    file: FileArgument,
    mode: Literal["w", "wb"],
    password: Text,
    *,
    cost: int | None = None,
    lanes: int | None = None,
    threads: int = 0,
    max_cost: int | None = DEFAULT_MAX_COST,
    format: str | None = None,
    encoding: None = None,
    errors: None = None,
    newline: None = None,
) -> io.BufferedWriter: ...


@overload
def open(
    file: FileArgument,
    mode: Literal["rt", "wt"],
    password: Text,
    *,
    cost: int | None = None,
    lanes: int | None = None,
    threads: int = 0,
    max_cost: int | None = DEFAULT_MAX_COST,
    format: str | None = None,
    encoding: str | None = None,
    errors: str | None = None,
    newline: str | None = None,
) -> io.TextIOWrapper: ...


@overload
def open(
    file: FileArgument,
    mode: str,
    password: Text,
    *,
    cost: int | None = None,
    lanes: int | None = None,
    threads: int = 0,
    max_cost: int | None = DEFAULT_MAX_COST,
    format: str | None = None,
    encoding: str | None = None,
    errors: str | None = None,
    newline: str | None = None,
) -> io.BufferedReader | io.BufferedWriter | io.TextIOWrapper: ...


def open(
    file: FileArgument,
    mode: str,
    password: Text,
    *,
    cost: int | None = None,
    lanes: int | None = None,
    threads: int = 0,
    max_cost: int | None = DEFAULT_MAX_COST,
    format: str | None = None,
    encoding: str | None = None,
    errors: str | None = None,
    newline: str | None = None,
) -> io.BufferedReader | io.BufferedWriter | io.TextIOWrapper:
    """Open a container as a file object, binary or text, in the manner of
    gzip.open.

    Mode "rb" reads the header, tells the format by its magic and proves the
    password at once; the object then reads the plaintext, decrypting only
    what each read covers, and supports seek() and tell() (every whence)
    when ``file`` is seekable. Of a sealed container, a read authenticates
    every chunk it covers and raises DecryptionError for one that fails, so
    it never returns a byte that was not authenticated; reading at the end
    authenticates the last chunk too. Mode "wb" derives the key and writes
    the header at once; written data goes out as chunks (sealed) or blocks
    (MORVEX01) fill, the rest on close(): a sealed container not closed lacks
    its final chunk and will be refused as cut short. The container is one
    that encrypt_bytes() makes of the same data. "r" and "w" are "rb" and
    "wb"; "rt" and "wt" wrap the binary object in an io.TextIOWrapper with
    ``encoding``, ``errors`` and ``newline``.

    Args:
        file:     A path (str, bytes, os.PathLike) or a binary file object,
                  read or written from where it stands. A file object passed
                  in stays open when the returned object closes.
        mode:     "r", "rb" or "rt" to read; "w", "wb" or "wt" to write.
        password: The password (str, bytes or bytearray); not empty to write.
        cost:     Work factor of the key derivation (writing only; default:
                  17 for a sealed container, each lane's hash; 10 for
                  MORVEX01).
        lanes:    Hashes of a sealed container's key derivation, run side
                  by side (writing a sealed container only; 1 to 64,
                  default 6).
        threads:  Worker threads for the cipher; 0: one per hardware thread.
        max_cost: Bound on the work that opening the container may ask
                  for, as for decrypt_bytes(): lanes x 2^cost at most
                  2^max_cost (reading only); None: no limit.
        format:   "sealed" (the default) or "morvex01" (writing only: reading
                  tells the format by the container's magic).
        encoding, errors, newline: As for io.TextIOWrapper, text modes only
                  (the encoding defaults to the locale's, as open() does).

    Returns:
        An io.BufferedReader ("r", "rb"), an io.BufferedWriter ("w", "wb")
        or an io.TextIOWrapper ("rt", "wt").

    Raises:
        DecryptionError: A wrong password (reading), or, from a read, a
                         sealed chunk that was damaged, tampered with, cut
                         short or extended (a ValueError).
        ValueError:      An unknown mode; a cost, lanes or format given to read;
                         encoding, errors or newline given in a binary mode,
                         or a newline io.TextIOWrapper refuses; data that is
                         not a container or whose header is cut short
                         (ContainerError); a stored cost above ``max_cost``;
                         a password longer than 65536 bytes (in UTF-8);
                         writing: an empty password, a cost whose low five
                         bits are all ones (no rounds), or lanes outside 1
                         to 64 or given for MORVEX01.
        LookupError:     An encoding that Python does not know.
        TypeError:       If ``file`` is neither a path nor a binary file
                         object, or another argument has the wrong type (the
                         message names it); nothing is read or written then.
        OSError:         As raised when opening, reading or writing ``file``.
    """

    def reading() -> Opener:
        password_bytes = checked_container_password(password)
        for name, value in (("cost", cost), ("lanes", lanes)):
            if value is not None:
                raise ValueError(f"{name} is set when writing a container, not reading")
        if format is not None:
            raise ValueError(
                "format is set when writing a container; reading "
                "tells it by the container's magic"
            )
        return PasswordOpener(password_bytes, checked_max_cost(max_cost))

    def writing() -> WriterKey:
        return new_container(password, cost, lanes, format or "sealed")()

    return open_with(file, mode, reading, writing, threads, encoding, errors, newline)


def open_with(
    file: FileArgument,
    mode: str,
    reading: Callable[[], Opener],
    writing: Callable[[], WriterKey],
    threads: int,
    encoding: str | None,
    errors: str | None,
    newline: str | None,
) -> io.BufferedReader | io.BufferedWriter | io.TextIOWrapper:
    """The work of open: ``reading`` gives what opens the container, checking
    the arguments of reading, ``writing`` the key of a new one, once the
    other arguments are checked."""
    # The mode is not shown: a password given in its place would be.
    binary_mode = _MODES.get(mode) if isinstance(mode, str) else None
    if binary_mode is None:
        raise ValueError(
            "invalid mode: morvex.open takes 'r', 'rb', 'rt', 'w', 'wb' or 'wt'"
        )
    text = mode.endswith("t")
    _check_text_arguments(text, encoding, errors, newline)
    if not _is_path(file):
        _check_file_object(file, binary_mode)
    threads = checked_int32("threads", threads)
    binary: io.BufferedReader | io.BufferedWriter
    if binary_mode == "rb":
        binary = _open_reader(file, reading(), threads)
    else:
        binary = _open_writer(file, writing(), threads)
    if not text:
        return binary
    sealed = isinstance(binary, _SealedBufferedWriter)
    wrapper = _SealedTextWriter if sealed else io.TextIOWrapper
    return wrapper(binary, io.text_encoding(encoding), errors, newline)


def _check_text_arguments(
    text: bool, encoding: object, errors: object, newline: object
) -> None:
    """What io.TextIOWrapper would refuse, refused before anything is read
    or written; in a binary mode, any of them, as gzip.open refuses them."""
    given = {"encoding": encoding, "errors": errors, "newline": newline}
    for name, value in given.items():
        if value is None:
            continue
        if not text:
            raise ValueError(f"argument {name!r} not supported in binary mode")
        if not isinstance(value, str):
            raise TypeError(f"{name} must be str or None, not {type(value).__name__}")
    if newline not in _NEWLINES:
        raise ValueError(
            "illegal newline value: use None, '', '\\n', '\\r' or '\\r\\n'"
        )
    if encoding is not None:
        codecs.lookup(cast(str, encoding))


def _is_path(file: object) -> bool:
    return isinstance(file, str | bytes | os.PathLike)


def _check_file_object(file: object, mode: str) -> None:
    checked_file_object(
        "file",
        file,
        "read" if mode == "rb" else "write",
        kind="a path or a binary file object",
    )


def _file_object(file: FileArgument, mode: str) -> tuple[Any, bool, object]:
    """The file object to read or write, whether the morvex file owns it
    (and so closes it), and its name."""
    if _is_path(file):
        path = cast(str | bytes | os.PathLike[str] | os.PathLike[bytes], file)
        # Unbuffered: the morvex file does its own buffering, and closes it.
        fileobj = builtins.open(path, mode, buffering=0)  # noqa: SIM115
        return fileobj, True, os.fspath(path)
    _check_file_object(file, mode)
    return file, False, getattr(file, "name", "")


def _start_raw(
    file: FileArgument, mode: str, start: Callable[[Any, bool, object], _PayloadRaw]
) -> _PayloadRaw:
    """start(fileobj, owned, name) on the file object of file; a file opened
    here is closed again if start fails."""
    fileobj, owned, name = _file_object(file, mode)
    try:
        return start(fileobj, owned, name)
    except BaseException:
        if owned:
            fileobj.close()
        raise


def _open_reader(file: FileArgument, opener: Opener, threads: int) -> io.BufferedReader:
    def start(fileobj: Any, owned: bool, name: object) -> _PayloadRaw:
        header = read_header(fileobj)
        if isinstance(header, SealedHeader):
            payload = open_sealed(header, opener.sealed_key(header))
            return _SealedDecryptingRaw(fileobj, owned, name, payload, threads)
        cipher = open_payload(header, opener.morvex01_password(header))
        return _DecryptingRaw(fileobj, owned, name, cipher, threads)

    return io.BufferedReader(
        _start_raw(file, "rb", start), buffer_size=_READ_BUFFER_SIZE
    )


def _open_writer(
    file: FileArgument, key: WriterKey, threads: int, salt: bytes | None = None
) -> io.BufferedWriter:
    # The key first: a refused cost leaves no file behind.
    header, cipher = start_writing(key, salt)
    sealed = isinstance(cipher, unlocked.SealedPayload)
    raw: type[_PayloadRaw] = _SealedEncryptingRaw if sealed else _EncryptingRaw

    def start(fileobj: Any, owned: bool, name: object) -> _PayloadRaw:
        write_all(fileobj, header)
        return raw(fileobj, owned, name, cipher, threads)

    if not sealed:
        return io.BufferedWriter(
            _start_raw(file, "wb", start), buffer_size=_WRITE_BUFFER_SIZE
        )
    if not _is_path(file):
        sealed_raw = _start_raw(file, "wb", start)
    else:
        # A path gets the container only once it is complete.
        shown = cast(str | bytes, os.fspath(cast(Any, file)))
        target = os.fsencode(shown)
        check_output(target, shown)
        staged = StagedOutput(target, shown, private=False)
        try:
            sealed_raw = _start_raw(staged.path, "wb", start)
        except BaseException:
            staged.discard()
            raise
        sealed_raw.name = shown
        cast(_SealedEncryptingRaw, sealed_raw).stage(staged)
    return _SealedBufferedWriter(sealed_raw, buffer_size=_WRITE_BUFFER_SIZE)
