"""Long native calls that an interrupt, or any exception, can stop."""

import contextvars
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

    The call runs on a worker thread inside a ``Cancellation`` while this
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
    finished = _Finished()
    results: list[T] = []
    errors: list[BaseException] = []

    def work() -> None:
        try:
            with cancellation:
                results.append(context.run(call))
        except BaseException as error:  # handed to the waiting thread
            errors.append(error)
        finally:
            finished.set()

    # Not a daemon: the interpreter never exits under a native call.
    worker = threading.Thread(target=work, name="morvex-call")
    try:
        worker.start()
    except BaseException as error:
        # The thread may have started before a signal handler's exception
        # reached start(): cancelled from the outset, its call stops at its
        # first hash round, before it writes anything.
        cancellation.cancel()
        raise_signalled(error)
    try:
        while not finished.wait(_WAIT_SECONDS):
            pass
    except BaseException as error:
        cancellation.cancel()
        _wait_through_interrupts(finished)
        raise_signalled(error)
    # The call has ended; the worker only returns now. Not joined: a join's
    # own waiting is as open to a handler's exception as an Event's.
    if errors:
        raise errors.pop()
    return results[0]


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
