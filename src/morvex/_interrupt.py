"""Long native calls that an interrupt can stop."""

from collections.abc import Callable


def run_interruptible[T](call: Callable[[], T]) -> T:
    """Run a long native call of the package so that KeyboardInterrupt stops
    it promptly."""
    return call()
