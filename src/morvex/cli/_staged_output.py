"""Output that appears only when a command succeeds.

The output is written into an unnamed file in the destination's directory
(``O_TMPFILE``) and given its name only once it is complete, so a wrong
password, a full disk, an interrupt or any signal, SIGKILL included, leaves
nothing behind. Where the file system has no unnamed files, a private named
file stands in, removed on failure, interrupt, SIGTERM and SIGHUP.
"""

import contextlib
import errno
import os
import secrets
import signal
import stat
import tempfile
from collections.abc import Callable, Iterator
from types import FrameType, TracebackType
from typing import ClassVar, NoReturn, Self

from morvex.cli._command_error import CommandError

_PROC_FD = "/proc/self/fd"


class Terminated(BaseException):
    """SIGTERM or SIGHUP arrived: unwinds the command so that its output is
    removed, after which the process ends by the same signal."""

    def __init__(self, signal_number: int) -> None:
        super().__init__(signal_number)
        self.signal_number = signal_number


class _Signals:
    """While held, a signal that ends the command waits until the output is
    put in place or removed, so that neither step is left half done."""

    held = False
    pending: ClassVar[list[int]] = []

    @classmethod
    def arrive(cls, signal_number: int, frame: FrameType | None) -> None:
        if cls.held:
            cls.pending.append(signal_number)
        else:
            cls.end(signal_number)

    @staticmethod
    def end(signal_number: int) -> None:
        if signal_number == signal.SIGINT:
            raise KeyboardInterrupt
        raise Terminated(signal_number)


@contextlib.contextmanager
def termination_unwinds() -> Iterator[None]:
    """Turn SIGTERM and SIGHUP, like SIGINT, into an exception that unwinds
    the command while the block runs."""
    # A signal ignored from the start (nohup, a background job) stays so.
    previous = {
        number: signal.signal(number, _Signals.arrive)
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
        if signal.getsignal(number) is not signal.SIG_IGN
    }
    try:
        yield
    finally:
        for number, handler in previous.items():
            signal.signal(number, handler)


def run_unwinding_on_termination(command: Callable[[], int]) -> int:
    """Run a command that writes files, with SIGTERM and SIGHUP turned into
    an exception that unwinds it and removes its output; then end as the
    signal asked, for the parent to see."""
    try:
        with termination_unwinds():
            return command()
    except Terminated as terminated:
        signal.signal(terminated.signal_number, signal.SIG_DFL)
        os.kill(os.getpid(), terminated.signal_number)
        return 128 + terminated.signal_number


@contextlib.contextmanager
def _signals_held() -> Iterator[None]:
    # Signal handlers run on the main thread, which runs this.
    _Signals.held = True
    try:
        yield
    finally:
        _Signals.held = False
        if _Signals.pending:
            signal_number = _Signals.pending[0]
            _Signals.pending.clear()
            _Signals.end(signal_number)


def _current_umask() -> int:
    umask = os.umask(0o077)
    os.umask(umask)
    return umask


def _final_path(destination: str) -> str:
    """Where the output is put: the destination, or the file that a symbolic
    link there names, so that the file is replaced and the link stays (as
    /dev/stdout names whatever standard output is)."""
    if not os.path.islink(destination):
        return destination
    final = os.path.realpath(destination)
    # A name that no longer leads to the file (a deleted file's descriptor
    # under /proc) is not written to.
    with contextlib.suppress(OSError):
        if os.path.samestat(os.stat(destination), os.stat(final)):
            return final
    raise CommandError(f"output link cannot be followed: {destination}")


def _open_unnamed(directory: str) -> int | None:
    """An unnamed file in the directory, or None where that is not possible."""
    if not os.path.isdir(_PROC_FD):  # needed to give the file a name
        return None
    try:
        return os.open(directory, os.O_TMPFILE | os.O_RDWR | os.O_CLOEXEC, 0o600)
    except OSError as error:
        if error.errno in (errno.EOPNOTSUPP, errno.EISDIR, errno.EINVAL):
            return None
        raise


def check_destination(destination: str, *, force: bool) -> bool:
    """Refuse an output that cannot or may not be written, before any work.
    Returns True for a device or FIFO, which is written into as a stream:
    the node itself is never replaced, nor a symbolic link to one."""
    if destination.endswith("/") or os.path.isdir(destination):
        raise CommandError(f"output is a directory: {destination}")
    parent = os.path.dirname(destination) or "."
    if not os.path.isdir(parent):
        raise CommandError(f"output directory not found: {destination}")
    if not os.path.lexists(destination):
        return False
    if not force:
        raise CommandError(
            f"output file exists: {destination} (use --force to overwrite)"
        )
    try:
        mode = os.stat(destination).st_mode
    except FileNotFoundError:
        # A link is never replaced, nor followed into creating a file.
        raise CommandError(
            f"output is a symbolic link to nothing: {destination}"
        ) from None
    if stat.S_ISREG(mode):
        return False
    if stat.S_ISCHR(mode) or stat.S_ISFIFO(mode) or stat.S_ISBLK(mode):
        return True
    raise CommandError(f"output is not a regular file: {destination}")


class StagedOutput:
    """The output of one command into a file.

    ``path`` is where the package writes the output; ``commit()`` puts it in
    place. Leaving the context discards whatever was not committed. Output
    that is ``private`` (decrypted data) is readable by its owner only; an
    existing file replaced with ``force`` keeps no wider permissions than it
    had. A symbolic link as the destination stays: the file it names is
    replaced.
    """

    def __init__(self, destination: str, *, force: bool, private: bool) -> None:
        self.destination = destination
        self._force = force
        self._mode = (0o600 if private else 0o666) & ~_current_umask()
        self._descriptor: int | None = None
        self._named: str | None = None  # a staging file that has a name
        if check_destination(destination, force=force):
            self.path = destination
            return
        self._final = _final_path(destination)
        directory = os.path.dirname(self._final) or "."
        try:
            self._descriptor = _open_unnamed(directory)
            if self._descriptor is None:
                self._descriptor, self._named = tempfile.mkstemp(
                    prefix=".morvex-", dir=directory
                )
        except PermissionError:
            raise CommandError(
                f"permission denied: cannot write in {directory}"
            ) from None
        # The package opens the path of the descriptor, so the data lands in
        # this very file even after a staging name is gone.
        self.path = self._descriptor_path()

    def _descriptor_path(self) -> str:
        assert self._descriptor is not None
        if os.path.isdir(_PROC_FD):
            return f"{_PROC_FD}/{self._descriptor}"
        assert self._named is not None
        return self._named

    def written(self) -> int | None:
        """Bytes written so far; None when writing straight into a device."""
        if self._descriptor is None:
            return None
        return os.fstat(self._descriptor).st_size

    def commit(self) -> None:
        """Put the finished output in place."""
        if self._descriptor is None:  # already written into a device
            return
        with _signals_held():
            final_mode = self._mode
            if self._force:
                with contextlib.suppress(FileNotFoundError):
                    final_mode &= os.stat(self._final).st_mode
            os.fchmod(self._descriptor, final_mode & 0o777)
            if self._named is not None:
                self._commit_named(self._named)
            elif self._force:
                self._commit_replacing()
            else:
                try:
                    self._link_unnamed(self._final)
                except FileExistsError:
                    self._refuse_existing()

    def _link_unnamed(self, name: str) -> None:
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
        finally:
            os.close(descriptors)

    def _refuse_existing(self) -> NoReturn:
        raise CommandError(
            f"output file exists: {self.destination} (use --force to overwrite)"
        )

    def _commit_replacing(self) -> None:
        # An unnamed file cannot be renamed over another: it gets a private
        # name beside the destination for the moment of the rename.
        directory = os.path.dirname(self._final) or "."
        while True:
            temporary = os.path.join(directory, f".morvex-{secrets.token_hex(8)}")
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

    def _commit_named(self, named: str) -> None:
        if self._force:
            os.replace(named, self._final)
            return
        # A link fails if the destination appeared in the meantime, where a
        # rename would replace it.
        try:
            os.link(named, self._final)
        except FileExistsError:
            self._refuse_existing()
        except OSError as error:
            if error.errno not in (errno.EPERM, errno.ENOTSUP, errno.EOPNOTSUPP):
                raise
            # A file system without hard links: the check made at the start
            # has to do.
            os.replace(named, self._final)
            return
        os.unlink(named)

    def __enter__(self) -> Self:
        return self

    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        with _signals_held():
            if self._named is not None:
                with contextlib.suppress(FileNotFoundError):
                    os.unlink(self._named)
            if self._descriptor is not None:
                os.close(self._descriptor)
