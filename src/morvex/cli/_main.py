"""The morvex command line: hash and verify passwords, encrypt and decrypt
files, show a container's header, and time the password hash.

Errors are reported as one line, ``morvex: error: <message>``. Exit status:
0 success, 1 wrong password or mismatch, 2 usage or I/O error, 130 interrupt.
"""

from __future__ import annotations

import os
import sys

from morvex.cli._command_error import EXIT_INTERRUPTED, EXIT_USAGE, CommandError
from morvex.cli._parser import build_parser

# Annotations are not evaluated at run time: the typing modules stay unloaded.
TYPE_CHECKING = False
if TYPE_CHECKING:
    import argparse
    from collections.abc import Callable, Sequence


def _report(message: str) -> None:
    print(f"morvex: error: {message}", file=sys.stderr)


def _describe_os_error(error: OSError) -> str:
    reason = (error.strerror or str(error)).lower()
    return f"{reason}: {error.filename}" if error.filename else reason


def main(argv: Sequence[str] | None = None) -> int:
    """Run one command; returns the exit status."""
    try:
        args = build_parser().parse_args(argv)
        run: Callable[[argparse.Namespace], int] = args.run
        # A command that prints its result must not lose it without a word.
        if getattr(args, "prints", False) and sys.stdout is None:
            raise CommandError("standard output is closed")
        if not getattr(args, "stages_output", False):
            return run(args)
        # Only the commands that write files need to unwind on SIGTERM and
        # SIGHUP; the others may end at once, as by default. Imported here,
        # where such a command runs, to keep the other commands' start quick.
        from morvex.cli._staged_output import run_unwinding_on_termination

        return run_unwinding_on_termination(lambda: run(args))
    except CommandError as error:
        _report(error.message)
        return error.exit_status
    except KeyboardInterrupt:
        print("\nmorvex: interrupted", file=sys.stderr)
        return EXIT_INTERRUPTED
    except BrokenPipeError:
        # The reader went away: say nothing, and keep the interpreter's final
        # flush of stdout from failing again.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return EXIT_USAGE
    except OSError as error:
        _report(_describe_os_error(error))
        return EXIT_USAGE
    except MemoryError:
        _report("out of memory")
        return EXIT_USAGE
    except Exception as error:  # a one-line report, never a traceback
        # The message alone, as for every other error (a bad MORVEX_SIMD
        # names itself in it); a class name means nothing to the user.
        message = " ".join(str(error).split())
        _report(message or "unexpected failure")
        return EXIT_USAGE
