"""Long native calls that an interrupt, or any exception, can stop."""

import contextvars
import os
import queue
import threading
from collections.abc import Callable
from typing import NoReturn

from morvex._native import unlocked

# How long the calling thread waits at a time for the call to finish; an
# interrupt is seen at once whatever its length.
_WAIT_SECONDS = 0.05


def run_interruptible[T](call: Callable[[], T]) -> T:
    """Run a long native call of ``morvex._unlocked`` so that KeyboardInterrupt,
    or any other exception raised in this thread while it waits (SystemExit
    from a signal handler, an alarm's exception), stops it promptly.

    The call runs on a kept worker thread inside a ``Cancellation`` while this
    thread waits for it. On such an exception the call is cancelled: it stops
    at its next hash round or file chunk (the file functions discard their
    staged output), the call is waited for, so that nothing of it runs on
    or writes after this returns, and the exception goes on. The call's own
    result or exception is passed through otherwise. Off the main thread,
    where no signal handler runs, the call runs directly.
    """
    if threading.current_thread() is not threading.main_thread():
        return call()
    cancellation = unlocked.Cancellation()
    context = contextvars.copy_context()
    results: list[T] = []
    errors: list[BaseException] = []

    def work() -> None:
        try:
            with cancellation:
                results.append(context.run(call))
        except BaseException as error:  # handed to the waiting thread
            errors.append(error)

    job = _Job(work)
    try:
        _hand_over(job)
        while not job.finished.wait(_WAIT_SECONDS):
            pass
    except BaseException as error:
        cancellation.cancel()
        # A call that a worker took ends within a round or a chunk (cancelled
        # from its outset if the exception came as it was handed over); one
        # that no worker took never runs.
        if not job.withdraw():
            _wait_through_interrupts(job.finished)
        raise_signalled(error)
    if errors:
        raise errors.pop()
    return results[0]


class _Job:
    """A call handed to a worker, which runs it unless the caller withdrew it
    first: exactly one of the two takes it."""

    def __init__(self, work: Callable[[], None]) -> None:
        self._work = work
        self._taken = threading.Lock()
        self.finished = _Finished()

    def run(self, on_end: Callable[[], None]) -> None:
        """Runs the call unless it was withdrawn; then on_end, and only then
        the call is marked as finished."""
        taken = self._taken.acquire(blocking=False)
        try:
            if taken:
                self._work()
        finally:
            on_end()
            if taken:
                self.finished.set()

    def withdraw(self) -> bool:
        """True when no worker took the call, which then never runs."""
        return self._taken.acquire(blocking=False)


class _Worker:
    """A thread kept for the calls of the main thread, one at a time: a call
    starts no thread, and the worker's hash workspace stays warm. Idle
    workers wait in _idle; there are as many as calls ever ran at once (one,
    unless a signal handler makes a call while another waits)."""

    def __init__(self) -> None:
        self._jobs: queue.SimpleQueue[_Job] = queue.SimpleQueue()
        # A daemon: an idle worker must not hold the interpreter at exit, and
        # a busy one never outlives the wait of the thread that made its call.
        threading.Thread(target=self._serve, name="morvex-call", daemon=True).start()

    def give(self, job: _Job) -> None:
        self._jobs.put(job)

    def _serve(self) -> None:
        while True:
            # Back among the idle before its call is marked as finished, so
            # that the caller's next call finds it there.
            self._jobs.get().run(lambda: _idle.append(self))


_idle: list[_Worker] = []
# A forked child has none of its parent's threads.
os.register_at_fork(after_in_child=_idle.clear)


def _hand_over(job: _Job) -> None:
    try:
        worker = _idle.pop()
    except IndexError:
        worker = _Worker()
    worker.give(job)


def raise_signalled(error: BaseException) -> NoReturn:
    """Raise again ``error``, caught while waiting on a thread (call it in the
    except block). A signal handler's exception (KeyboardInterrupt,
    SystemExit, ...) that lands inside the lock handling of threading's
    Thread.start() can come out as RuntimeError("release unlocked lock"),
    with the handler's exception as its context: that one is raised instead,
    as if it had come out cleanly."""
    context = error.__context__
    if (
        isinstance(error, RuntimeError)
        and isinstance(context, BaseException)
        and not isinstance(context, Exception)
    ):
        raise context from None
    raise error


class _Finished:
    """Set by the worker once the call has ended, and waited for by the
    calling thread, where signal handlers run and may raise.

    Not a threading.Event: an exception raised inside Event.wait, between
    the steps of its Condition, can leave the Condition's lock released
    twice (RuntimeError "release unlocked lock") or its waiter never woken,
    so that a later wait never returns. A lock's acquire is one call that
    either takes the lock or raises and leaves it as it was, and the flag is
    set before the lock is released, so a wait that an exception cut short
    after taking it still sees the call as ended."""

    def __init__(self) -> None:
        self._held = threading.Lock()
        self._held.acquire()
        self._ended = False

    def set(self) -> None:
        self._ended = True
        self._held.release()

    def wait(self, timeout: float) -> bool:
        """True once the call has ended."""
        return self._ended or self._held.acquire(timeout=timeout)


def _wait_through_interrupts(finished: _Finished) -> None:
    """Waits for a cancelled call, which ends within a hash round or a chunk;
    a further interrupt or signal handler's exception meanwhile does not
    leave it running behind (the first exception is the one that goes on).

    The wait is on a flag of the call's own, not Thread.join(): a join
    that an interrupt breaks off can take the thread for finished while it
    still runs."""
    while True:
        try:
            if finished.wait(_WAIT_SECONDS):
                return
        except BaseException:  # the call must end first
            continue
