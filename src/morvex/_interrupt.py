"""Long native calls that an interrupt can stop."""

import contextvars
import threading
from collections.abc import Callable

from morvex._native import unlocked

# How long the calling thread waits at a time for the call to finish; an
# interrupt is seen at once whatever its length.
_WAIT_SECONDS = 0.05


def run_interruptible[T](call: Callable[[], T]) -> T:
    """Run a long native call of ``morvex._unlocked`` so that KeyboardInterrupt
    stops it promptly.

    The call runs on a worker thread inside a ``Cancellation`` while this
    thread waits for it. On KeyboardInterrupt the call is cancelled: it stops
    at its next hash round or file chunk (a file call then removes the output
    it was writing), the call is waited for and the KeyboardInterrupt goes on.
    The call's own result or exception is passed through otherwise. Off the
    main thread, where no KeyboardInterrupt arrives, the call runs directly.
    """
    if threading.current_thread() is not threading.main_thread():
        return call()
    cancellation = unlocked.Cancellation()
    context = contextvars.copy_context()
    finished = threading.Event()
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
    worker.start()
    try:
        while not finished.wait(_WAIT_SECONDS):
            pass
    except KeyboardInterrupt:
        cancellation.cancel()
        _wait_through_interrupts(finished)
        raise
    worker.join()
    if errors:
        raise errors.pop()
    return results[0]


def _wait_through_interrupts(finished: threading.Event) -> None:
    """Waits for a cancelled call, which ends within a hash round or a chunk;
    a further interrupt meanwhile does not leave it running behind.

    The wait is on an event of the call's own, not Thread.join(): a join
    that an interrupt breaks off can take the thread for finished while it
    still runs."""
    while True:
        try:
            finished.wait()
            return
        except KeyboardInterrupt:
            continue
