"""The error that a command reports to its user as one line, and the
warnings it gives on the way."""

import sys

# Exit statuses of the command line.
EXIT_OK = 0
EXIT_MISMATCH = 1  # wrong password, or a password that does not match a hash
EXIT_USAGE = 2  # bad arguments, unreadable input, unwritable output
EXIT_INTERRUPTED = 130  # the shell's status for an interrupt (128 + SIGINT)


class CommandError(Exception):
    """A failure that the command line reports as ``morvex: error: <message>``."""

    def __init__(self, message: str, exit_status: int = EXIT_USAGE) -> None:
        super().__init__(message)
        self.message = message
        self.exit_status = exit_status


def report(error: CommandError) -> int:
    """Report a failure that the command goes on after, as one line; its
    exit status."""
    print(f"morvex: error: {error.message}", file=sys.stderr)
    return error.exit_status


def warn(message: str) -> None:
    """A one-line warning on standard error; the command goes on."""
    print(f"morvex: warning: {message}", file=sys.stderr)
