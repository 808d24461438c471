"""The morvex command line: hash and verify passwords, encrypt and decrypt
files, show a container's header, and time the password hash.

Errors are reported as one line, ``morvex: error: <message>``. Exit status:
0 success, 1 wrong password or mismatch, 2 usage or I/O error, 130 interrupt.
"""

import argparse
import os
import re
import signal
import sys
from collections.abc import Callable, Sequence
from typing import Any, NoReturn

import morvex
from morvex._commands import (
    ENCRYPTED_SUFFIX,
    decrypt_command,
    encrypt_command,
    hash_command,
    verify_command,
)
from morvex._errors import EXIT_INTERRUPTED, EXIT_USAGE, CommandError
from morvex._inspect import bench_command, info_command
from morvex._limits import DEFAULT_MAX_COST
from morvex._password_hasher import DEFAULT_COST
from morvex._staging import Terminated, termination_unwinds

MAX_COST = 30  # the highest cost whose low five bits are not all ones
MAX_THREADS = 1024


# argparse messages that quote a raw argument, which may be a password typed
# in the wrong place.
_QUOTED_ARGUMENT = re.compile(r"(invalid choice|ignored explicit argument):? '[^']*'")


def _masked(argument: str) -> str:
    """An unrecognized argument as a usage error may show it: option names
    only, never a value, even one attached (--password=VALUE, -pVALUE)."""
    if argument.startswith("--"):
        name, attached, _ = argument.partition("=")
        return name + ("=..." if attached else "")
    if argument.startswith("-") and len(argument) > 1:
        return argument[:2] + ("..." if len(argument) > 2 else "")
    return "..."


class _Parser(argparse.ArgumentParser):
    """Takes no abbreviated options (``--password`` would be taken for
    ``--password-file``), reports a usage error as one line, and never shows
    a value from the command line in it, since a stray value may be a
    password."""

    def __init__(self, *args: Any, **kwargs: Any) -> None:
        kwargs.setdefault("allow_abbrev", False)
        super().__init__(*args, **kwargs)

    def parse_args(  # type: ignore[override]
        self, args: Sequence[str] | None = None, namespace: None = None
    ) -> argparse.Namespace:
        parsed, extras = self.parse_known_args(args, namespace)
        if extras:
            shown = " ".join(_masked(extra) for extra in extras)
            self.error(f"unrecognized arguments: {shown}")
        return parsed

    def error(self, message: str) -> NoReturn:
        message = _QUOTED_ARGUMENT.sub(r"\1", message)
        self.exit(EXIT_USAGE, f"morvex: error: {message} (see '{self.prog} --help')\n")


def _bounded_int(low: int, high: int) -> Callable[[str], int]:
    def parse(text: str) -> int:
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError("not an integer") from None
        if not low <= value <= high:
            raise argparse.ArgumentTypeError(
                f"must be from {low} to {high}, not {value}"
            )
        return value

    return parse


def _positive_seconds(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError("not a number") from None
    if not value > 0:
        raise argparse.ArgumentTypeError(f"must be above 0, not {value}")
    return value


def _add_cost(
    parser: argparse.ArgumentParser,
    purpose: str,
    default: int | None = 10,
    default_help: str = "10",
) -> None:
    parser.add_argument(
        "--cost",
        type=_bounded_int(0, MAX_COST),
        default=default,
        metavar="N",
        help=f"work factor {purpose}: 2^N rounds (default {default_help}; "
        "see 'morvex bench')",
    )


def _add_password_file(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "--password-file",
        metavar="FILE",
        help="read the password from the first line of FILE instead of the terminal",
    )


def _add_file_options(parser: argparse.ArgumentParser, default_output: str) -> None:
    parser.add_argument("input", metavar="IN", help="input file, or - for stdin")
    parser.add_argument(
        "-o",
        "--output",
        metavar="OUT",
        help=f"output file, or - for stdout (default: {default_output})",
    )
    parser.add_argument(
        "-f", "--force", action="store_true", help="overwrite an existing output"
    )
    parser.add_argument(
        "--threads",
        type=_bounded_int(0, MAX_THREADS),
        default=0,
        metavar="N",
        help="worker threads for the cipher (default 0: one per CPU core)",
    )
    parser.add_argument(
        "--progress",
        action=argparse.BooleanOptionalAction,
        help="show progress on stderr (default: for large files on a terminal)",
    )
    _add_password_file(parser)


def build_parser() -> argparse.ArgumentParser:
    parser = _Parser(
        prog="morvex",
        description="Password hashing and password-based file encryption.",
        epilog="Exit status: 0 success, 1 wrong password or mismatch, "
        "2 usage or I/O error, 130 interrupted. Passwords are read from the "
        "terminal without echo, or with --password-file.",
    )
    parser.add_argument(
        "--version", action="version", version=f"morvex {morvex.__version__}"
    )
    commands = parser.add_subparsers(metavar="COMMAND", required=True)

    hash_parser = commands.add_parser(
        "hash",
        help="hash a password and print the hash string",
        description="Ask for a password twice and print its hash string, "
        "which records its cost.",
    )
    _add_cost(hash_parser, "of the hash", None, f"{DEFAULT_COST}, 10 with --legacy")
    hash_parser.add_argument(
        "--legacy",
        action="store_true",
        help="print the bare hash string of hash_password(), which does not "
        "record its cost: keep the cost apart",
    )
    _add_password_file(hash_parser)
    hash_parser.set_defaults(run=hash_command, prints=True)

    verify_parser = commands.add_parser(
        "verify",
        help="check a password against a hash string",
        description="Check a password against a hash string: exit status 0 "
        "when it matches, 1 when it does not.",
    )
    verify_parser.add_argument(
        "hash", metavar="HASH", help="the hash string, or - to read it from stdin"
    )
    _add_cost(
        verify_parser,
        "a bare hash string was made with",
        None,
        "10; other hash strings record their own",
    )
    _add_password_file(verify_parser)
    verify_parser.set_defaults(run=verify_command, prints=True)

    encrypt_parser = commands.add_parser(
        "encrypt",
        help="encrypt a file",
        description="Encrypt a file into a MORVEX01 container.",
    )
    _add_file_options(encrypt_parser, f"IN{ENCRYPTED_SUFFIX}")
    _add_cost(encrypt_parser, "of the key derivation")
    encrypt_parser.set_defaults(run=encrypt_command, stages_output=True)

    decrypt_parser = commands.add_parser(
        "decrypt",
        help="decrypt a file",
        description="Decrypt a MORVEX01 container. Exit status 1 means a "
        "wrong password; nothing is written then.",
    )
    _add_file_options(decrypt_parser, f"IN without {ENCRYPTED_SUFFIX}")
    decrypt_parser.add_argument(
        "--max-cost",
        type=_bounded_int(0, MAX_COST),
        default=DEFAULT_MAX_COST,
        metavar="N",
        help="refuse, before asking for the password, a file whose key "
        "derivation needs more work than cost N with a 16-byte salt, since "
        f"the file chooses that work (default {DEFAULT_MAX_COST})",
    )
    decrypt_parser.set_defaults(run=decrypt_command, stages_output=True)

    info_parser = commands.add_parser(
        "info",
        help="show the header of an encrypted file",
        description="Show the header of a MORVEX01 container: salt, cost, "
        "verifier length and payload size. No password is needed.",
    )
    info_parser.add_argument("file", metavar="FILE", help="container, or - for stdin")
    info_parser.set_defaults(run=info_command, prints=True)

    bench_parser = commands.add_parser(
        "bench",
        help="time the password hash at each cost",
        description="Time one password hash at each cost, from 0 up, and "
        "name the highest cost that fits the target time.",
    )
    bench_parser.add_argument(
        "--target",
        type=_positive_seconds,
        default=0.25,
        metavar="SECONDS",
        help="time one hash may take (default 0.25)",
    )
    bench_parser.add_argument(
        "--max-cost",
        type=_bounded_int(0, MAX_COST),
        default=20,
        metavar="N",
        help="highest cost to try (default 20)",
    )
    bench_parser.set_defaults(run=bench_command, prints=True)
    return parser


def _report(message: str) -> None:
    print(f"morvex: error: {message}", file=sys.stderr)


def _describe_os_error(error: OSError) -> str:
    reason = (error.strerror or str(error)).lower()
    return f"{reason}: {error.filename}" if error.filename else reason


def main(argv: Sequence[str] | None = None) -> int:
    """Run one command; returns the exit status."""
    args = build_parser().parse_args(argv)
    run: Callable[[argparse.Namespace], int] = args.run
    try:
        # A command that prints its result must not lose it without a word.
        if getattr(args, "prints", False) and sys.stdout is None:
            raise CommandError("standard output is closed")
        if not getattr(args, "stages_output", False):
            return run(args)
        # Only the commands that write files need to unwind on SIGTERM and
        # SIGHUP; the others may end at once, as by default.
        with termination_unwinds():
            return run(args)
    except Terminated as terminated:
        # The output is gone: end as the signal asked, for the parent to see.
        signal.signal(terminated.signal_number, signal.SIG_DFL)
        os.kill(os.getpid(), terminated.signal_number)
        return 128 + terminated.signal_number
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
        _report(f"{type(error).__name__}: {error}")
        return EXIT_USAGE
