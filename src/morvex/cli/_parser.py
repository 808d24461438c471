"""The arguments of the morvex command line. A usage error is one line, and
never shows a value from the command line."""

from __future__ import annotations

import argparse
import importlib
import os
import re
import sys

from morvex._costs import (
    BARE_HASH_DEFAULT_COST,
    CONTAINER_DEFAULT_COST,
    DEFAULT_MAX_COST,
    HASHER_DEFAULT_COST,
    MAX_COST,
    MAX_LANES,
    SEALED_DEFAULT_COST,
    SEALED_DEFAULT_LANES,
)
from morvex.cli._command_error import EXIT_USAGE
from morvex.cli._file_names import ENCRYPTED_SUFFIX

# Annotations are not evaluated at run time: the typing modules stay unloaded.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Callable, Sequence
    from typing import Any, NoReturn

    Command = Callable[[argparse.Namespace], int]

MAX_THREADS = 1024
_MAX_DESCRIPTOR = 2**31 - 1
# The highest cost that bench tries unless told.
_BENCH_MAX_COST = 20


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


def _help_width() -> int:
    """The width that argparse lays help out in: the columns that
    shutil.get_terminal_size() gives (COLUMNS, else the terminal's, else 80),
    less a margin of 2. Found here because argparse makes a formatter for
    every argument added, and shutil, which it would import for the width,
    loads the compression modules: a large part of the start-up time."""
    try:
        columns = int(os.environ.get("COLUMNS", ""))
    except ValueError:
        columns = 0
    if columns <= 0:
        try:
            columns = os.get_terminal_size(sys.__stdout__.fileno()).columns  # type: ignore[union-attr]
        except (AttributeError, ValueError, OSError):
            columns = 0
    return (columns or 80) - 2


class _HelpFormatter(argparse.HelpFormatter):
    """Fills descriptions to the terminal's width, and keeps the lines of an
    indented paragraph (the examples) as they are written."""

    def __init__(self, prog: str) -> None:
        super().__init__(prog, width=_help_width())

    def _fill_text(self, text: str, width: int, indent: str) -> str:
        return "\n\n".join(
            paragraph
            if _is_laid_out(paragraph)
            else super(_HelpFormatter, self)._fill_text(paragraph, width, indent)
            for paragraph in text.split("\n\n")
        )


def _is_laid_out(paragraph: str) -> bool:
    """A heading over indented lines, kept line by line."""
    _, *lines = paragraph.splitlines()
    return bool(lines) and all(line.startswith(" ") for line in lines)


# Each command's examples, shown by its --help and in the manual page: a
# command line, and what it does.
EXAMPLES: dict[str, list[tuple[str, str]]] = {
    "hash": [
        ("morvex hash > stored.txt", "ask for a new password twice; store its hash"),
        (
            "morvex hash --password-file pw.txt --cost 18",
            "hash the first line of pw.txt at cost 18",
        ),
    ],
    "verify": [
        (
            'morvex verify "$(cat stored.txt)"',
            "ask for the password; exit status 0 when it matches",
        ),
        (
            "morvex verify - --password-fd 3 < stored.txt 3< pw.txt",
            "the hash string on stdin, the password on descriptor 3",
        ),
    ],
    "encrypt": [
        ("morvex encrypt notes.txt", "write notes.txt.mvx, asking for a password"),
        (
            "morvex encrypt a.pdf b.pdf c.pdf",
            "write a.pdf.mvx, b.pdf.mvx and c.pdf.mvx: one password, one key "
            "derivation",
        ),
        (
            "tar cf - photos | morvex encrypt - -o photos.tar.mvx --password-file pw",
            "encrypt a stream, the password from the first line of pw",
        ),
        (
            "morvex encrypt notes.txt --armor -o notes.txt.asc",
            "write the container as text, to paste into a mail",
        ),
    ],
    "decrypt": [
        ("morvex decrypt notes.txt.mvx", "write notes.txt, asking for the password"),
        (
            "morvex decrypt photos.tar.mvx -o - --password-file pw | tar xf -",
            "decrypt into a pipe: chunks go out as they authenticate",
        ),
        ("morvex decrypt big.iso.mvx --progress", "show progress on stderr"),
    ],
    "info": [
        ("morvex info notes.txt.mvx", "the format, salt, cost and sizes of a file"),
        ("morvex info - < notes.txt.asc", "the same of an armored file on stdin"),
    ],
    "bench": [
        ("morvex bench", "the hash cost that takes about 0.25 s on this machine"),
        (
            "morvex bench --format sealed --target 1",
            "the container cost whose key derivation takes about 1 s",
        ),
        (
            "morvex bench --max-cost 0 --against-scrypt",
            "the default key derivation against age's scrypt",
        ),
    ],
}


def _examples_epilog(command: str) -> str:
    lines = [f"  {line}\n      {does}" for line, does in EXAMPLES[command]]
    return "examples:\n" + "\n".join(lines)


class _Parser(argparse.ArgumentParser):
    """Takes no abbreviated options (``--password`` would be taken for
    ``--password-file``), reports a usage error as one line, and never shows
    a value from the command line in it, since a stray value may be a
    password."""

    def __init__(self, *args: Any, **kwargs: Any) -> None:
        kwargs.setdefault("allow_abbrev", False)
        kwargs.setdefault("formatter_class", _HelpFormatter)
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


def _command(module: str, name: str) -> Command:
    """The command ``name`` of ``morvex.cli.<module>``, imported when it runs,
    so that one command (or --version) loads none of the others' modules."""

    def run(args: argparse.Namespace) -> int:
        command: Command = getattr(
            importlib.import_module(f"morvex.cli.{module}"), name
        )
        return command(args)

    return run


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


def _add_cost(parser: argparse.ArgumentParser, purpose: str, default_help: str) -> None:
    """--cost, None when not given: the command's default depends on more
    than the parser sees."""
    parser.add_argument(
        "--cost",
        type=_bounded_int(0, MAX_COST),
        default=None,
        metavar="N",
        help=f"work factor {purpose}: 2^N rounds (default {default_help}; "
        "see 'morvex bench')",
    )


def _add_max_cost(parser: argparse.ArgumentParser, purpose: str) -> None:
    parser.add_argument(
        "--max-cost",
        type=_bounded_int(0, MAX_COST),
        default=DEFAULT_MAX_COST,
        metavar="N",
        help=f"{purpose} (default {DEFAULT_MAX_COST})",
    )


def _add_password_options(parser: argparse.ArgumentParser) -> None:
    """Where a script gives the password, instead of the terminal."""
    source = parser.add_mutually_exclusive_group()
    source.add_argument(
        "--password-file",
        metavar="FILE",
        help="read the password from the first line of FILE instead of the terminal",
    )
    source.add_argument(
        "--password-fd",
        type=_bounded_int(0, _MAX_DESCRIPTOR),
        metavar="N",
        help="read the password from the first line of open file descriptor N",
    )
    source.add_argument(
        "--password-env",
        metavar="NAME",
        help="take the password from environment variable NAME (which other "
        "processes of your user may read: prefer the options above)",
    )


def _add_file_options(
    parser: argparse.ArgumentParser, default_output: str, *, several: bool = False
) -> None:
    """The files of encrypt or decrypt: one input, or with ``several`` one
    or more (into ``inputs``), each to its own output."""
    if several:
        parser.add_argument(
            "inputs",
            metavar="IN",
            nargs="+",
            help="input files, each to its own output; or - for stdin, alone",
        )
        output_help = "output file, or - for stdout, of a single input"
    else:
        parser.add_argument("input", metavar="IN", help="input file, or - for stdin")
        output_help = "output file, or - for stdout"
    parser.add_argument(
        "-o",
        "--output",
        metavar="OUT",
        help=f"{output_help} (default: {default_output})",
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
        help="show progress on stderr, whatever the output (default: for a "
        "large file written to a file, on a terminal)",
    )
    _add_password_options(parser)


class _VersionAction(argparse.Action):
    """--version. The version comes from the extension, which is loaded only
    when the option is given: loading it takes the vector path that
    MORVEX_SIMD names, whose errors main() reports."""

    def __init__(self, option_strings: list[str], dest: str, **kwargs: object) -> None:
        super().__init__(
            option_strings,
            dest=argparse.SUPPRESS,
            default=argparse.SUPPRESS,
            nargs=0,
            help="show program's version number and exit",
        )

    def __call__(
        self,
        parser: argparse.ArgumentParser,
        namespace: argparse.Namespace,
        values: object,
        option_string: str | None = None,
    ) -> None:
        from morvex._morvex import __version__

        print(f"morvex {__version__}")
        parser.exit()


def build_parser() -> argparse.ArgumentParser:
    parser = _Parser(
        prog="morvex",
        description="Password hashing and password-based file encryption.",
        epilog="Exit status: 0 success, 1 wrong password or mismatch, "
        "2 usage or I/O error, 130 interrupted. Passwords are read from the "
        "terminal without echo, or with --password-file.",
    )
    parser.add_argument("--version", action=_VersionAction)
    # prog given: argparse would otherwise format the usage to find it.
    commands = parser.add_subparsers(metavar="COMMAND", required=True, prog=parser.prog)

    hash_parser = commands.add_parser(
        "hash",
        epilog=_examples_epilog("hash"),
        help="hash a password and print the hash string",
        description="Ask for a password twice and print its hash string, "
        "which records its cost.",
    )
    _add_cost(
        hash_parser,
        "of the hash",
        f"{HASHER_DEFAULT_COST}, {BARE_HASH_DEFAULT_COST} with --legacy",
    )
    hash_parser.add_argument(
        "--legacy",
        action="store_true",
        help="print the bare hash string of hash_password(), which accepts "
        "near misses and does not record its cost (for systems that still "
        "store it; a warning says so)",
    )
    _add_password_options(hash_parser)
    hash_parser.set_defaults(
        run=_command("_hash_commands", "hash_command"), prints=True
    )

    verify_parser = commands.add_parser(
        "verify",
        epilog=_examples_epilog("verify"),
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
        f"{BARE_HASH_DEFAULT_COST}; other hash strings record their own",
    )
    _add_max_cost(
        verify_parser,
        "refuse, before asking for the password, a hash string that needs a "
        "cost above N, since the string chooses that work",
    )
    _add_password_options(verify_parser)
    verify_parser.set_defaults(
        run=_command("_hash_commands", "verify_command"), prints=True
    )

    encrypt_parser = commands.add_parser(
        "encrypt",
        epilog=_examples_epilog("encrypt"),
        help="encrypt a file",
        description="Encrypt files into sealed containers, which are "
        "authenticated: decryption refuses a wrong password and any change "
        "to the file. Several files are encrypted with one password and one "
        "key derivation, each to its own IN.mvx; a file that fails is "
        "reported and the others go on (exit status 2 if any failed). "
        "--format morvex01 writes the older container, which is not "
        "authenticated.",
    )
    _add_file_options(encrypt_parser, f"IN{ENCRYPTED_SUFFIX}", several=True)
    _add_cost(
        encrypt_parser,
        "of the key derivation",
        f"{SEALED_DEFAULT_COST} for sealed, each lane's hash; "
        f"{CONTAINER_DEFAULT_COST} for morvex01",
    )
    encrypt_parser.add_argument(
        "--lanes",
        type=_bounded_int(1, MAX_LANES),
        default=None,
        metavar="N",
        help="hashes of a sealed container's key derivation, run side by "
        f"side: its work is N x 2^cost (default {SEALED_DEFAULT_LANES}; not "
        "for morvex01)",
    )
    encrypt_parser.add_argument(
        "--format",
        choices=("sealed", "morvex01"),
        default="sealed",
        help="container format (default sealed; morvex01 is not "
        "authenticated, and a warning says so)",
    )
    encrypt_parser.add_argument(
        "--armor",
        action="store_true",
        help="write the file as ASCII text: base64 between marker lines, "
        "which decrypt and info read as they are (standard output may then be "
        "a terminal)",
    )
    _add_max_cost(
        encrypt_parser,
        "refuse a key derivation whose work (lanes x 2^cost) is above 2^N, "
        "since 'morvex decrypt' refuses such a file unless given --max-cost "
        "too",
    )
    encrypt_parser.set_defaults(
        run=_command("_file_commands", "encrypt_command"), stages_output=True
    )

    decrypt_parser = commands.add_parser(
        "decrypt",
        epilog=_examples_epilog("decrypt"),
        help="decrypt a file",
        description="Decrypt a container, sealed or MORVEX01. Exit status 1 "
        "means a wrong password or a damaged, cut or extended container; no "
        "output file is written then. To standard output, plaintext goes out "
        "only as each chunk is authenticated, and a failure says that the "
        "output is incomplete.",
    )
    _add_file_options(decrypt_parser, f"IN without {ENCRYPTED_SUFFIX}")
    _add_max_cost(
        decrypt_parser,
        "refuse, before asking for the password, a file whose key derivation "
        "needs more work than one hash at cost N with a 16-byte salt (lanes "
        "x 2^cost above 2^N), since the file chooses that work",
    )
    decrypt_parser.set_defaults(
        run=_command("_file_commands", "decrypt_command"), stages_output=True
    )

    info_parser = commands.add_parser(
        "info",
        epilog=_examples_epilog("info"),
        help="show the header of an encrypted file",
        description="Show the header of a container: its format, salt and "
        "cost, a sealed container's version, lanes and chunk size, a "
        "MORVEX01 container's verifier length, and the payload size. No "
        "password is needed.",
    )
    info_parser.add_argument("file", metavar="FILE", help="container, or - for stdin")
    info_parser.set_defaults(run=_command("_info_command", "info_command"), prints=True)

    bench_parser = commands.add_parser(
        "bench",
        epilog=_examples_epilog("bench"),
        help="time the password hash at each cost",
        description="Time one password hash at each cost, from 0 up, and "
        "name the highest cost that fits the target time; with --format, "
        "the key derivation of a container of that format instead.",
    )
    bench_parser.add_argument(
        "--format",
        choices=("sealed", "morvex01"),
        help="time the key derivation of a container of this format "
        f"({SEALED_DEFAULT_LANES} hashes side by side, its default lanes, for "
        "sealed; two one after the other for morvex01)",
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
        default=_BENCH_MAX_COST,
        metavar="N",
        help=f"highest cost to try (default {_BENCH_MAX_COST})",
    )
    bench_parser.add_argument(
        "--against-scrypt",
        action="store_true",
        help="then time, taking turns, scrypt as age's passphrase mode runs it "
        "(N=2^18, r=8, p=1), one sealed key derivation at the default cost and "
        "lanes, and the decryption of a tiny sealed file; show their CPU and "
        "wall times and ratios (about half a minute)",
    )
    bench_parser.set_defaults(
        run=_command("_bench_command", "bench_command"), prints=True
    )
    return parser
