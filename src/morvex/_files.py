"""The file system around encrypt_file and decrypt_file: the paths checked
before any work, so that what cannot be read or written raises what open()
would raise, and the input checked before it is read. The output is staged
by morvex._staging."""

import contextlib
import errno
import io
import os
import stat
from collections.abc import Callable, Iterator
from dataclasses import dataclass
from typing import BinaryIO

from morvex._arguments import FilePath
from morvex._costs import check_container_work
from morvex._exceptions import ContainerError
from morvex._header import Header, read_header
from morvex._staging import written_in_place

# A path as the caller gave it, for the filename of the errors raised.
type ShownPath = str | bytes


def shown_path(value: FilePath) -> ShownPath:
    """The filename that open() would put in its errors for this argument."""
    if isinstance(value, bytes | bytearray):
        return bytes(value)
    return os.fspath(value)


def _named(error: OSError, shown: ShownPath) -> OSError:
    """The error of a system call on a path, naming it as the caller did."""
    error.filename = shown
    return error


def _error(code: int, shown: ShownPath) -> OSError:
    """The OSError subclass that open() raises for this errno."""
    return OSError(code, os.strerror(code), shown)


def _regular_input(source: bytes, shown: ShownPath) -> bool:
    """Whether the input is a regular file; what is missing or a directory
    raises as open() would."""
    try:
        mode = os.stat(source).st_mode
    except OSError as error:
        raise _named(error, shown) from None
    if stat.S_ISDIR(mode):
        raise _error(errno.EISDIR, shown)
    return stat.S_ISREG(mode)


def _open_input(source: bytes, shown: ShownPath, *, blocking: bool = False) -> int:
    flags = os.O_RDONLY | os.O_CLOEXEC | (0 if blocking else os.O_NONBLOCK)
    try:
        return os.open(source, flags)
    except OSError as error:
        raise _named(error, shown) from None


def check_input(source: bytes, shown: ShownPath) -> None:
    """Raise what open() would raise for an input that cannot be read. Only
    a regular file is opened to find out: opening a FIFO or a device has
    effects of its own (a FIFO's writer would see its reader come and go),
    so those are left to the core, which reads them once."""
    if _regular_input(source, shown):
        os.close(_open_input(source, shown))


def check_output(target: bytes, shown: ShownPath) -> None:
    """Raise what open(target, "wb") would raise for an output that cannot be
    written, without creating or changing anything: a directory, a missing
    or unwritable folder, a file that may not be written. A regular file is
    replaced by one made in its folder, which must take it. Devices and
    FIFOs are left to the core, which writes into them as they are."""
    if not target:
        raise _error(errno.ENOENT, shown)
    try:
        status = os.stat(target)
    except FileNotFoundError:
        status = None
    except OSError as error:  # a path through a file, a loop of links
        raise _named(error, shown) from None
    if status is None:
        if target.endswith(b"/"):
            raise _error(errno.EISDIR, shown)
        folder = os.path.dirname(target) or b"."
    elif stat.S_ISDIR(status.st_mode):
        raise _error(errno.EISDIR, shown)
    elif written_in_place(target):
        return
    elif not stat.S_ISREG(status.st_mode):  # a socket: open() refuses it too
        raise _error(errno.ENXIO, shown)
    elif not os.access(target, os.W_OK, effective_ids=True):
        raise _error(_refusal(target), shown)
    else:
        folder = os.path.dirname(os.path.realpath(target))
    try:
        folder_mode = os.stat(folder).st_mode
    except OSError as error:
        raise _named(error, shown) from None
    if not stat.S_ISDIR(folder_mode):
        raise _error(errno.ENOTDIR, shown)
    if not os.access(folder, os.W_OK | os.X_OK, effective_ids=True):
        raise _error(_refusal(folder), shown)


def _refusal(path: bytes) -> int:
    """Why writing at ``path`` is refused: a read-only file system, or the
    permissions."""
    read_only = os.statvfs(path).f_flag & os.ST_RDONLY
    return errno.EROFS if read_only else errno.EACCES


def check_not_same_file(
    source: bytes, target: bytes, shown: tuple[ShownPath, ShownPath]
) -> None:
    """Refuse an output that is the input, as shutil.copyfile does: writing
    it would destroy what is being read."""
    try:
        same = os.path.samestat(os.stat(source), os.stat(target))
    except OSError:
        return  # no output yet
    if same:
        import shutil  # only here: it loads the compression modules

        raise shutil.SameFileError(f"{shown[0]!r} and {shown[1]!r} are the same file")


@contextlib.contextmanager
def failures_named(named: dict[bytes, ShownPath]) -> Iterator[None]:
    """The core's OSError names the file it failed on by the path it was
    given (for a staged output, its descriptor's): name it as the caller
    did. Any other OSError, such as one a signal's handler raises, goes on
    unchanged."""
    try:
        yield
    except OSError as error:
        if isinstance(error.filename, bytes) and error.filename in named:
            error.filename = named[error.filename]
        raise


@dataclass(frozen=True)
class CheckedInput:
    """What decrypt_file reads, its container's header read already: the
    ``path`` of a regular file for the core to open, or the ``stream`` of a
    pipe or device, which cannot be read twice, standing at its payload."""

    path: bytes
    header: Header
    stream: io.BufferedReader | None = None


def allowed_header(shown: ShownPath, max_cost: int | None, stream: BinaryIO) -> Header:
    """The container header at the start of stream, once the work it asks
    for is within max_cost; what is not a container, or whose header is cut
    short, raises ContainerError naming the path."""
    try:
        header = read_header(stream)
    except ContainerError as error:
        raise ContainerError(f"{error}: {shown!r}") from None
    check_container_work(header.cost, header.lanes, len(header.salt), max_cost)
    return header


@contextlib.contextmanager
def checked_input(
    source: bytes, shown: ShownPath, read: Callable[[BinaryIO], Header]
) -> Iterator[CheckedInput]:
    """Reads the header of the container at ``source`` with ``read`` (such
    as allowed_header), to tell its format by its magic and check the work
    it asks for. Of a regular file, yields the path the core is to read: the
    very file that was checked, through its descriptor, so that another file
    put in its place meanwhile is not read. Of a pipe or a device, yields
    the stream the header was read from, opened blocking (a FIFO's reader
    waits for its writer), for the rest to be read from there. What cannot
    be read raises as open() would."""
    regular = _regular_input(source, shown)
    descriptor = _open_input(source, shown, blocking=not regular)
    try:
        with os.fdopen(descriptor, "rb", closefd=False) as stream:
            header = read(stream)
            if not regular:
                yield CheckedInput(source, header, stream)
                return
        yield CheckedInput(os.fsencode(f"/proc/self/fd/{descriptor}"), header)
    finally:
        os.close(descriptor)
