"""Containers opened as binary file objects, read at any offset or written
piece by piece."""

import builtins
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
    checked_optional_int32,
)
from morvex._costs import CONTAINER_DEFAULT_COST, DEFAULT_MAX_COST
from morvex._native import unlocked
from morvex._streams import (
    BLOCK_SIZE,
    open_payload,
    read_container_header,
    reader_into,
    start_encryption,
    write_all,
)

type FileArgument = str | bytes | os.PathLike[str] | os.PathLike[bytes] | IO[bytes]

# A read through the buffer asks for one block, so a short read costs the
# transform of the blocks it covers and no more; longer reads bypass it.
_READ_BUFFER_SIZE = BLOCK_SIZE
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
        cipher: unlocked.BlockCipher,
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
            if self._owned:
                self._fileobj.close()

    def _finish(self) -> None:
        """What must reach the file before it closes."""


class _DecryptingRaw(_PayloadRaw):
    """The plaintext of a container's payload."""

    mode = "rb"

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
            end = self._fileobj.seek(0, os.SEEK_END)
            self._source_position = end - self._payload_start
            self._payload_end = self._source_position
            position = self._source_position + offset
        else:
            raise ValueError(f"invalid whence ({whence}, should be 0, 1 or 2)")
        if position < 0:
            raise ValueError(f"negative seek position {position}")
        self._position = position
        return position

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


class _EncryptingRaw(_PayloadRaw):
    """Writes a container's payload: whole blocks as they fill, the last,
    short block when closed."""

    mode = "wb"

    def __init__(self, *args: Any) -> None:
        super().__init__(*args)
        self._pending = bytearray()  # the blocks not yet complete
        self._block_number = 0  # of the first pending block

    def writable(self) -> bool:
        self._checkClosed()
        return True

    def write(self, data: Buffer) -> int:
        self._checkClosed()
        with memoryview(data) as view, view.cast("B") as incoming:
            self._pending += incoming
            size = len(incoming)
        self._write_blocks(len(self._pending) - len(self._pending) % BLOCK_SIZE)
        return size

    def _finish(self) -> None:
        self._write_blocks(len(self._pending))

    def _write_blocks(self, length: int) -> None:
        if not length:
            return
        with memoryview(self._pending) as view:
            self._cipher.transform(
                view[:length], self._block_number, False, self._threads
            )
            write_all(self._fileobj, view[:length])
        del self._pending[:length]
        self._block_number += (length + BLOCK_SIZE - 1) // BLOCK_SIZE


@overload
def open(
    file: FileArgument,
    mode: Literal["rb"],
    password: Text,
    *,
    cost: int | None = None,
    threads: int = 0,
    max_cost: int | None = DEFAULT_MAX_COST,
) -> io.BufferedReader: ...


@overload
def open(
    file: FileArgument,
    mode: Literal["wb"],
    password: Text,
    *,
    cost: int | None = None,
    threads: int = 0,
    max_cost: int | None = DEFAULT_MAX_COST,
) -> io.BufferedWriter: ...


@overload
def open(
    file: FileArgument,
    mode: str,
    password: Text,
    *,
    cost: int | None = None,
    threads: int = 0,
    max_cost: int | None = DEFAULT_MAX_COST,
) -> io.BufferedReader | io.BufferedWriter: ...


def open(
    file: FileArgument,
    mode: str,
    password: Text,
    *,
    cost: int | None = None,
    threads: int = 0,
    max_cost: int | None = DEFAULT_MAX_COST,
) -> io.BufferedReader | io.BufferedWriter:
    """Open a container as a binary file object, in the manner of gzip.open.

    Mode "rb" reads the header and proves the password at once; the object
    then reads the plaintext, decrypting only the blocks each read covers,
    and supports seek() and tell() (every whence) when ``file`` is seekable.
    Mode "wb" derives the key and writes the header at once; written data
    goes out in whole blocks as they fill, the last block on close(). The
    container is exactly what encrypt_bytes() makes of the same data.

    Args:
        file:     A path (str, bytes, os.PathLike) or a binary file object,
                  read or written from where it stands. A file object passed
                  in stays open when the returned object closes.
        mode:     "rb" or "wb".
        password: The password (str, bytes or bytearray).
        cost:     Work factor of the key derivation ("wb" only; default 10).
        threads:  Worker threads for the block transform; 0: one per
                  hardware thread.
        max_cost: Largest cost that opening the container may ask for ("rb"
                  only); None: no limit.

    Returns:
        An io.BufferedReader ("rb") or io.BufferedWriter ("wb").

    Raises:
        DecryptionError: "Wrong password" ("rb"; a ValueError).
        ValueError:      A mode other than "rb" or "wb"; a cost given for
                         "rb"; data that is not a container or whose header
                         is cut short; a stored cost above ``max_cost``; a
                         password longer than 65536 bytes (in UTF-8).
        TypeError:       If ``file`` is neither a path nor a binary file
                         object, or another argument has the wrong type (the
                         message names it); nothing is read or written then.
        RuntimeError:    If the key derivation refuses the cost ("wb").
        OSError:         As raised when opening, reading or writing ``file``.
    """
    # The mode is not shown: a password given in its place would be.
    if mode not in ("rb", "wb"):
        raise ValueError("invalid mode: morvex.open takes 'rb' or 'wb'")
    if not _is_path(file):
        _check_file_object(file, mode)
    password_bytes = checked_container_password(password)
    threads = checked_int32("threads", threads)
    if mode == "rb":
        if cost is not None:
            raise ValueError("cost is set when writing a container, not reading")
        return _open_reader(file, password_bytes, threads, checked_max_cost(max_cost))
    cost = checked_optional_int32("cost", cost)
    return _open_writer(file, password_bytes, cost, threads)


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


def _open_reader(
    file: FileArgument, password: bytes, threads: int, max_cost: int | None
) -> io.BufferedReader:
    def start(fileobj: Any, owned: bool, name: object) -> _PayloadRaw:
        header = read_container_header(fileobj, max_cost=max_cost)
        cipher = open_payload(header, password, max_cost)
        return _DecryptingRaw(fileobj, owned, name, cipher, threads)

    return io.BufferedReader(
        _start_raw(file, "rb", start), buffer_size=_READ_BUFFER_SIZE
    )


def _open_writer(
    file: FileArgument,
    password: Text,
    cost: int | None,
    threads: int,
    salt: Text | None = None,
) -> io.BufferedWriter:
    # The key first: a refused cost leaves no file behind.
    header, cipher = start_encryption(
        password, CONTAINER_DEFAULT_COST if cost is None else cost, salt
    )

    def start(fileobj: Any, owned: bool, name: object) -> _PayloadRaw:
        write_all(fileobj, header)
        return _EncryptingRaw(fileobj, owned, name, cipher, threads)

    return io.BufferedWriter(
        _start_raw(file, "wb", start), buffer_size=_WRITE_BUFFER_SIZE
    )
