"""The manual page morvex(1), written from the command line's parser so that
it says what the parser takes and nothing else.

    python -m morvex.cli._man_page > docs/morvex.1

The tests check that the page in docs/ is what this writes.
"""

import argparse
import sys

from morvex._morvex import __version__
from morvex.cli._parser import EXAMPLES, build_parser


def _escaped(text: str) -> str:
    """Text as roff shows it: backslashes and hyphens escaped, and no line
    that starts with a control character."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\n".join(
        "\\&" + line if line.startswith((".", "'")) else line
        for line in text.splitlines()
    )


def _one_line_usage(parser: argparse.ArgumentParser) -> str:
    """The usage line, never wrapped: the width of the terminal that runs
    the generator must not change the page."""
    formatter = argparse.HelpFormatter(parser.prog, width=1 << 20)
    formatter.add_usage(
        parser.usage,
        parser._actions,
        parser._mutually_exclusive_groups,
        prefix="",
    )
    return formatter.format_help().strip()


def _commands(
    parser: argparse.ArgumentParser,
) -> list[tuple[str, str, argparse.ArgumentParser]]:
    """Each command's name, one-line help and parser, in the parser's order."""
    subparsers = next(
        action
        for action in parser._actions
        if isinstance(action, argparse._SubParsersAction)
    )
    helps = {action.dest: action.help or "" for action in subparsers._choices_actions}
    return [
        (name, helps[name], command) for name, command in subparsers.choices.items()
    ]


def invocation(action: argparse.Action) -> str:
    """How an argument is written: "IN", "-o OUT, --output OUT",
    "--progress, --no-progress". The same on every Python: argparse's own
    form changed in 3.13 ("-o, --output OUT")."""
    formatter = argparse.HelpFormatter("morvex")
    if not action.option_strings or action.nargs == 0:
        return formatter._format_action_invocation(action)
    value = formatter._format_args(
        action, formatter._get_default_metavar_for_optional(action)
    )
    return ", ".join(f"{option} {value}" for option in action.option_strings)


def _arguments(parser: argparse.ArgumentParser) -> list[str]:
    """The page's entries for the arguments of parser, positional first."""
    entries = []
    for action in sorted(
        parser._actions, key=lambda action: bool(action.option_strings)
    ):
        if action.help == argparse.SUPPRESS or isinstance(
            action, argparse._SubParsersAction
        ):
            continue
        entries += [
            ".TP",
            f"\\fB{_escaped(invocation(action))}\\fR",
            _escaped(action.help or ""),
        ]
    return entries


def _description(parser: argparse.ArgumentParser) -> list[str]:
    return [".PP", _escaped(parser.description or "")]


def man_page() -> str:
    """The text of morvex.1."""
    parser = build_parser()
    commands = _commands(parser)
    lines = [
        '.\\" Written by python -m morvex.cli._man_page; edit the parser, not this.',
        f'.TH MORVEX 1 "" "morvex {__version__}" "User Commands"',
        ".SH NAME",
        f"morvex \\- {_escaped(parser.description or '')}",
        ".SH SYNOPSIS",
    ]
    for _, _, command in commands:
        lines += [".PP", _escaped(_one_line_usage(command))]
    lines += [".PP", _escaped(_one_line_usage(parser))]
    lines += [".SH DESCRIPTION", *_description(parser)]
    lines += [".SH OPTIONS", *_arguments(parser)]
    lines += [".SH COMMANDS"]
    for name, summary, command in commands:
        lines += [f".SS morvex {name}", ".PP", _escaped(summary)]
        lines += _description(command)
        lines += _arguments(command)
        lines += [".PP", "Examples:", ".RS"]
        for example, does in EXAMPLES[name]:
            lines += [".PP", f"\\fB{_escaped(example)}\\fR", ".br", _escaped(does)]
        lines += [".RE"]
    lines += [".SH EXIT STATUS", _escaped(parser.epilog or "")]
    lines += [".SH SEE ALSO", "The command reference, docs/cli.md, in the source."]
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    sys.stdout.write(man_page())
