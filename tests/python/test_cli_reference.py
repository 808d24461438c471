"""The command line's documentation against its parser: docs/cli.md, the
manual page docs/morvex.1, and the examples of each command's --help."""

import argparse
import pathlib
import re

import pytest
from support import run

from morvex.cli._man_page import invocation, man_page
from morvex.cli._parser import EXAMPLES, build_parser

DOCS = pathlib.Path(__file__).parents[2] / "docs"
PARSER = build_parser()
COMMANDS: dict[str, argparse.ArgumentParser] = next(
    action.choices
    for action in PARSER._actions
    if isinstance(action, argparse._SubParsersAction)
)


def invocations(command: argparse.ArgumentParser) -> set[str]:
    """Each way of writing each argument: "IN", "-o OUT", "--output OUT",
    "--progress"; help aside."""
    return {
        form
        for action in command._actions
        if not isinstance(action, argparse._HelpAction)
        for form in invocation(action).split(", ")
    }


def documented_arguments(reference: str) -> dict[str, set[str]]:
    """Of each "## morvex COMMAND" section, the arguments that its tables'
    rows begin with, each in backticks: "| `-o OUT`, `--output OUT` | ..."."""
    sections = re.split(r"^## morvex (\w+)\n", reference, flags=re.MULTILINE)
    return {
        name: {
            form
            for row in re.findall(r"^\| (`.*?) \|", body, re.MULTILINE)
            for form in re.findall(r"`([^`]+)`", row)
        }
        for name, body in zip(sections[1::2], sections[2::2], strict=True)
    }


def test_the_reference_documents_every_argument_and_no_other() -> None:
    documented = documented_arguments((DOCS / "cli.md").read_text())
    assert list(documented) == list(COMMANDS)
    for name, command in COMMANDS.items():
        assert documented[name] == invocations(command), name


def test_the_shipped_manual_page_is_written_from_the_parser() -> None:
    assert (DOCS / "morvex.1").read_text() == man_page(), (
        "docs/morvex.1 is stale: python -m morvex.cli._man_page > docs/morvex.1"
    )


def test_the_manual_page_names_every_argument() -> None:
    page = man_page().replace("\\-", "-")
    for name, command in COMMANDS.items():
        section = page.split(f".SS morvex {name}\n")[1].split(".SS ")[0]
        for form in invocations(command):
            assert form in section, (name, form)
        for example, _ in EXAMPLES[name]:
            assert f"\\fB{example}\\fR" in section


@pytest.mark.parametrize("name", list(COMMANDS))
def test_each_command_shows_examples_in_its_help(
    name: str, capsys: pytest.CaptureFixture[str], monkeypatch: pytest.MonkeyPatch
) -> None:
    monkeypatch.setenv("COLUMNS", "40")  # examples keep their lines however narrow
    assert run(name, "--help") == 0
    examples = capsys.readouterr().out.split("\nexamples:\n")[1]
    assert examples.splitlines() == [
        line
        for example, does in EXAMPLES[name]
        for line in (f"  {example}", f"      {does}")
    ]
