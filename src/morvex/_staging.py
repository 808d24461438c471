"""Output files that appear under their name only once they are complete.

The one owner of "no partial output" for the file functions and the command
line: the output is written into an unnamed file in the destination's folder
(``O_TMPFILE``) and given its name only once it is complete, so a wrong
password, a damaged container, a full disk, an interrupt or any signal,
SIGKILL included, leaves the destination as it was and nothing beside it.
Where the file system has no unnamed files, a private named file stands in,
removed on every failure that lets the process run on (SIGKILL leaves it,
under a hidden name, never the destination's).

A FIFO or a device is written into in place: it is a stream, never replaced.
"""

import contextlib
import errno
import os
import secrets
import stat
import tempfile
from types import TracebackType
from typing import Self

# Where a descriptor has a path that the core can open.
_PROC_FD = b"/proc/self/fd"
_STAGING_PREFIX = ".morvex-"

# Modes of a new output: plaintext is its owner's alone, whatever the umask;
# a container is made as open() makes a file.
PRIVATE_MODE = 0o600
SHARED_MODE = 0o666


def _current_umask() -> int:
    umask = os.umask(0o077)
    os.umask(umask)
    return umask


def _error(code: int, message: str, shown: str | bytes) -> OSError:
    """The OSError subclass of this errno, naming the path as the caller
    gave it."""
    return OSError(code, message, shown)


def written_in_place(target: bytes) -> bool:
    """Whether the output at ``target`` is a FIFO or a device, written into
    as a stream rather than replaced (a link to one included)."""
    try:
        mode = os.stat(target).st_mode
    except OSError:
        return False
    return stat.S_ISFIFO(mode) or stat.S_ISCHR(mode) or stat.S_ISBLK(mode)


def final_path(target: bytes, shown: str | bytes) -> bytes:
    """The file that the output replaces: ``target``, or the file that a
    symbolic link there names, so that the link stays and its file is
    replaced. A link to nothing is refused (FileNotFoundError), never
    followed into creating a file, as is a link that no longer leads to its
    file (a deleted file's descriptor under /proc)."""
    if not os.path.islink(target):
        return target
    final = os.path.realpath(target)
    with contextlib.suppress(OSError):
        if os.path.samestat(os.stat(target), os.stat(final)):
            return final
    raise _error(errno.ENOENT, "output is a symbolic link to nothing", shown)


def _open_unnamed(directory: bytes) -> int | None:
    """An unnamed file in the directory, or None where that is not possible."""
    if not os.path.isdir(_PROC_FD):  # needed to give the file a name
        return None
    try:
        return os.open(directory, os.O_TMPFILE | os.O_RDWR | os.O_CLOEXEC, 0o600)
    except OSError as error:
        if error.errno in (errno.EOPNOTSUPP, errno.EISDIR, errno.EINVAL):
            return None
        raise


class StagedOutput:
    """The output of one file function or command.

    ``path`` is where the core writes the output; ``commit()`` puts it in
    place, and leaving the context discards whatever was not committed. A new
    output gets ``PRIVATE_MODE`` when ``private``, else ``SHARED_MODE`` less
    the umask; a file that is replaced keeps its mode, or with
    ``narrow_mode`` no wider a mode than it had and than a new one. With
    ``replace`` an existing file is replaced; without, the output is put in
    place only where nothing has appeared meanwhile (FileExistsError).

    A FIFO or a device is written into directly (``path`` is the target, and
    there is nothing to put in place).
    """

    def __init__(
        self,
        target: bytes,
        shown: str | bytes,
        *,
        private: bool,
        replace: bool = True,
        narrow_mode: bool = False,
    ) -> None:
        self.shown = shown
        self.committed = False
        self._replace = replace
        self._narrow_mode = narrow_mode
        self._fresh_mode = PRIVATE_MODE if private else SHARED_MODE & ~_current_umask()
        self._descriptor: int | None = None
        self._named: bytes | None = None  # a staging file that has a name
        if written_in_place(target):
            self.path = target
            self._final = target
            return
        self._final = final_path(target, shown)
        directory = os.path.dirname(self._final) or b"."
        try:
            self._descriptor = _open_unnamed(directory)
            if self._descriptor is None:
                self._descriptor, self._named = tempfile.mkstemp(
                    prefix=_STAGING_PREFIX.encode(), dir=directory
                )
        except OSError as error:
            # Naming the output, as open() would: its folder is what refused.
            error.filename = shown
            raise
        # The core opens the path of the descriptor, so the data lands in
        # this very file even after a staging name is gone.
        self.path = self._descriptor_path()

    def _descriptor_path(self) -> bytes:
        assert self._descriptor is not None
        if os.path.isdir(_PROC_FD):
            return b"%s/%d" % (_PROC_FD, self._descriptor)
        assert self._named is not None
        return self._named

    @property
    def staged(self) -> bool:
        """False for a FIFO or a device, written into in place."""
        return self._descriptor is not None

    def written(self) -> int | None:
        """Bytes written so far; None when writing straight into a device."""
        if self._descriptor is None:
            return None
        return os.fstat(self._descriptor).st_size

    def commit(self) -> None:
        """Put the finished output in place."""
        if self._descriptor is None:  # written into a FIFO or device already
            self.committed = True
            return
        mode = self._fresh_mode
        existing = None
        if self._replace:
            with contextlib.suppress(FileNotFoundError):
                existing = stat.S_IMODE(os.stat(self._final).st_mode)
        if existing is not None:
            mode = mode & existing if self._narrow_mode else existing
        os.fchmod(self._descriptor, mode)
        if self._named is not None:
            self._commit_named(self._named)
        elif self._replace:
            self._commit_replacing()
        else:
            self._link_unnamed(self._final)
        self.committed = True

    def _link_unnamed(self, name: bytes) -> None:
        """Give the unnamed file a name: linkat() through the descriptor's
        /proc entry, which os.link follows only relative to a directory."""
        assert self._descriptor is not None
        descriptors = os.open(_PROC_FD, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        try:
            os.link(
                str(self._descriptor),
                name,
                src_dir_fd=descriptors,
                follow_symlinks=True,
            )
        except FileExistsError as error:
            error.filename = self.shown
            raise
        finally:
            os.close(descriptors)

    def _commit_replacing(self) -> None:
        # An unnamed file cannot be renamed over another: it gets a private
        # name beside the destination for the moment of the rename.
        directory = os.path.dirname(self._final) or b"."
        while True:
            temporary = os.path.join(
                directory, (_STAGING_PREFIX + secrets.token_hex(8)).encode()
            )
            try:
                self._link_unnamed(temporary)
                break
            except FileExistsError:
                continue
        try:
            os.replace(temporary, self._final)
        except BaseException:
            os.unlink(temporary)
            raise

    def _commit_named(self, named: bytes) -> None:
        if self._replace:
            os.replace(named, self._final)
            self._named = None
            return
        # A link fails if the destination appeared in the meantime, where a
        # rename would replace it.
        try:
            os.link(named, self._final)
        except FileExistsError as error:
            error.filename = self.shown
            raise
        except OSError as error:
            if error.errno not in (errno.EPERM, errno.ENOTSUP, errno.EOPNOTSUPP):
                raise
            # A file system without hard links: the check made at the start
            # has to do.
            os.replace(named, self._final)
            self._named = None
            return
        os.unlink(named)
        self._named = None

    def discard(self) -> None:
        """Remove what was staged and not committed; close the staging file."""
        if self._named is not None:
            with contextlib.suppress(FileNotFoundError):
                os.unlink(self._named)
            self._named = None
        if self._descriptor is not None:
            os.close(self._descriptor)
            self._descriptor = None

    def __enter__(self) -> Self:
        return self

    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        self.discard()
