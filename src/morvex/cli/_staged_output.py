"""The command line's side of its staged outputs (morvex._staging): its
messages, --force, and signals that wait while the output is put in place.

SIGTERM and SIGHUP, like SIGINT, unwind a command that writes files, so that
its staged output is discarded; SIGKILL leaves nothing either, the output
being an unnamed file until it is complete.
"""

import contextlib
import os
import signal
import stat
from collections.abc import Callable, Iterator
from types import FrameType, TracebackType
from typing import ClassVar

from morvex._staging import StagedOutput, written_in_place
from morvex.cli._command_error import CommandError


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
def _signals_held(*, completing: bool = False) -> Iterator[None]:
    """Signals that arrive meanwhile wait for the block to end. With
    ``completing``, a block that ends without an exception has put the output
    in place and so completed the command: a Ctrl-C that came meanwhile is
    too late to interrupt it, and is dropped."""
    # Signal handlers run on the main thread, which runs this.
    _Signals.held = True
    completed = False
    try:
        yield
        completed = completing
    finally:
        _Signals.held = False
        pending = [
            number
            for number in _Signals.pending
            if not (completed and number == signal.SIGINT)
        ]
        _Signals.pending.clear()
        if pending:
            _Signals.end(pending[0])


def check_destination(destination: str, *, force: bool) -> None:
    """Refuse an output that cannot or may not be written, before any work.
    A device or FIFO is taken, to be written into as a stream: the node
    itself is never replaced, nor a symbolic link to one."""
    if destination.endswith("/") or os.path.isdir(destination):
        raise CommandError(f"output is a directory: {destination}")
    parent = os.path.dirname(destination) or "."
    if not os.path.isdir(parent):
        raise CommandError(f"output directory not found: {destination}")
    if not os.path.lexists(destination):
        return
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
    if not (stat.S_ISREG(mode) or written_in_place(os.fsencode(destination))):
        raise CommandError(f"output is not a regular file: {destination}")


class CommandOutput(StagedOutput):
    """The output of one command into a file, staged, or written into a
    device or FIFO in place. Without ``force`` an existing file is refused,
    also one that appears while the command runs. Output that is ``private``
    (decrypted data) is readable by its owner only; an existing file
    replaced with ``force`` keeps no wider permissions than it had. A
    symbolic link as the destination stays: the file it names is replaced.
    """

    def __init__(self, destination: str, *, force: bool, private: bool) -> None:
        self.destination = destination
        check_destination(destination, force=force)
        try:
            super().__init__(
                os.fsencode(destination),
                destination,
                private=private,
                replace=force,
                narrow_mode=True,
            )
        except FileNotFoundError:
            raise CommandError(
                f"output link cannot be followed: {destination}"
            ) from None
        except PermissionError:
            directory = os.path.dirname(destination) or "."
            raise CommandError(
                f"permission denied: cannot write in {directory}"
            ) from None

    def commit(self) -> None:
        """Put the finished output in place; once that has begun, the
        command completes."""
        with _signals_held(completing=True):
            try:
                super().commit()
            except FileExistsError:
                raise CommandError(
                    f"output file exists: {self.destination} (use --force to overwrite)"
                ) from None

    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        with _signals_held():
            super().__exit__(exc_type, exc, traceback)
