"""Every example in README.md and docs/*.md runs here, one test per example,
named after its file and the line of its opening fence.

How to write an example so that it runs:

- ```python (or ```pycon) block with ``>>>`` prompts: a doctest. The shown
  output is compared; ``...`` stands for any text (a random salt, a
  traceback's middle lines). Each block starts afresh, in an empty temporary
  directory: import what it uses, create the files it reads.
- ```python block without prompts: a script; it must run without an exception.
  If every line is a signature, ``name(params) -> result``, the parameters
  and defaults are compared with those of ``morvex.name`` instead.
- ```console block: a shell session run by bash in an empty temporary
  directory, with the installed ``morvex`` first on PATH and no terminal.
  Lines starting with ``$ `` are commands (a trailing ``\\`` continues one);
  the lines after a command are its output, standard error included, and
  ``...`` stands for any text. Every command must exit 0, unless the next
  command reads ``$?`` to show the status (``$ echo $?``).
- ```sh, ```text and other blocks are not run: use them for commands shown
  without output, signatures of commands, formats. A ``$ `` prompt in a ```sh
  or unlabelled block fails: a session was meant, so make it ```console.
- An example that cannot run here as written (it needs a terminal, say) is
  preceded by ``<!-- skip-test: the reason -->``; it shows as skipped.
"""

import ast
import doctest
import inspect
import os
import pathlib
import re
import subprocess
import sys
from collections.abc import Iterator
from dataclasses import dataclass

import pytest

import morvex

pytestmark = pytest.mark.child_processes

ROOT = pathlib.Path(__file__).parents[2]
DOCUMENTS = [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]

FENCE = re.compile(r"^(?P<indent> *)(?P<fence>```+|~~~+)\s*(?P<language>[\w-]*)")
SKIP_MARKER = re.compile(r"^<!-- skip-test: (?P<reason>\S.*?) -->$")
PYTHON = {"python", "py", "pycon"}
CONSOLE = {"console", "shell-session"}
NOT_RUN_SHELL = {"sh", "bash", "shell", ""}


@dataclass(frozen=True)
class Example:
    path: pathlib.Path
    line: int  # of the opening fence, counted from 1
    language: str
    text: str
    skip_reason: str | None

    @property
    def name(self) -> str:
        return f"{self.path.relative_to(ROOT)}:{self.line}"


def fenced_blocks(path: pathlib.Path) -> Iterator[Example]:
    lines = path.read_text().splitlines()
    index = 0
    while index < len(lines):
        opening = FENCE.match(lines[index])
        if not opening:
            index += 1
            continue
        indent, fence = len(opening["indent"]), opening["fence"]
        body = []
        end = index + 1
        while end < len(lines) and not lines[end].strip().startswith(fence):
            body.append(lines[end][indent:])
            end += 1
        previous = next(
            (line.strip() for line in reversed(lines[:index]) if line.strip()), ""
        )
        skip = SKIP_MARKER.match(previous)
        yield Example(
            path,
            index + 1,
            opening["language"].lower(),
            "\n".join(body) + "\n",
            skip["reason"] if skip else None,
        )
        index = end + 1


def examples(languages: set[str]) -> list[pytest.ParameterSet]:
    return [
        pytest.param(example, id=example.name)
        for path in DOCUMENTS
        for example in fenced_blocks(path)
        if example.language in languages
    ]


def skip_if_marked(example: Example) -> None:
    if example.skip_reason is not None:
        pytest.skip(f"{example.name}: {example.skip_reason}")


# Python


def signature_lines(text: str) -> list[ast.FunctionDef] | None:
    """The signatures of a block made only of ``name(params) -> result``
    lines, as function definitions; None when it is anything else."""
    signatures = []
    for line in filter(None, map(str.strip, text.splitlines())):
        match = re.fullmatch(r"(?P<name>[A-Za-z_][\w.]*)(?P<rest>\(.*)", line)
        if not match:
            return None
        name = match["name"].removeprefix("morvex.")
        try:
            module = ast.parse(f"def {name.replace('.', '__')}{match['rest']}: ...")
        except SyntaxError:
            return None
        definition = module.body[0]
        assert isinstance(definition, ast.FunctionDef)
        definition.name = name
        signatures.append(definition)
    return signatures or None


type Parameters = list[tuple[str, str, str]]


def described(signature: inspect.Signature) -> Parameters:
    """Name, kind and default of each parameter; annotations do not count."""
    return [
        (name, parameter.kind.name, repr(parameter.default))
        for name, parameter in signature.parameters.items()
    ]


def parameters_of(definition: ast.FunctionDef) -> Parameters:
    """The parameters of a signature, with its defaults evaluated in the
    package's namespace (a default may name one of its constants)."""
    for argument in ast.walk(definition.args):
        if isinstance(argument, ast.arg):
            argument.annotation = None
    namespace = dict(vars(morvex))
    exec(f"def documented({ast.unparse(definition.args)}): pass", namespace)
    return described(inspect.signature(namespace["documented"]))


def actual_parameters(target: object) -> Parameters:
    try:
        return described(inspect.signature(target))  # type: ignore[arg-type]
    except ValueError:
        # An extension function: its first docstring line is its signature.
        first_line = (getattr(target, "__doc__", None) or "").partition("\n")[0]
        found = ast.parse(f"def {first_line}: ...").body[0]
        assert isinstance(found, ast.FunctionDef)
        return parameters_of(found)


def check_signatures(example: Example, signatures: list[ast.FunctionDef]) -> None:
    for definition in signatures:
        target: object = morvex
        for part in definition.name.split("."):
            assert hasattr(target, part), (
                f"{example.name}: morvex has no {definition.name}"
            )
            target = getattr(target, part)
        documented = parameters_of(definition)
        actual = actual_parameters(target)
        # A method named through its class has ``self`` first.
        if actual[:1] and actual[0][0] == "self" and documented[:1] != actual[:1]:
            actual = actual[1:]
        assert documented == actual, f"{example.name}: {definition.name}"


@pytest.mark.parametrize("example", examples(PYTHON))
def test_python_example(
    example: Example, tmp_path: pathlib.Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    skip_if_marked(example)
    monkeypatch.chdir(tmp_path)
    if re.search(r"^>>> ", example.text, re.MULTILINE):
        test = doctest.DocTestParser().get_doctest(
            example.text,
            {"__name__": "__example__"},
            example.name,
            str(example.path),
            example.line,
        )
        report: list[str] = []
        runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
        runner.run(test, out=report.append)
        if runner.failures:
            pytest.fail("".join(report), pytrace=False)
        return
    signatures = signature_lines(example.text)
    if signatures:
        check_signatures(example, signatures)
        return
    exec(compile(example.text, example.name, "exec"), {"__name__": "__example__"})


# Shell sessions


@dataclass
class Command:
    line: int
    text: str
    expected: list[str]


def session_commands(example: Example) -> list[Command]:
    commands: list[Command] = []
    continued = False
    for offset, line in enumerate(example.text.splitlines(), start=1):
        if continued:
            commands[-1].text += "\n" + line
        elif line.startswith("$ "):
            commands.append(Command(example.line + offset, line[2:], []))
        else:
            assert commands, f"{example.name}: output before the first command"
            commands[-1].expected.append(line.rstrip())
        continued = line.endswith("\\")
    return commands


# Printed after each command, with its status; the marker function returns
# that status again, so that the next command can read it as $?.
STATUS_MARKER = "\x1emorvex-docs-status "
MARKER_FUNCTION = (
    "mark() { local status=$?; printf '%s%d\\n' "
    f"'{STATUS_MARKER}' $status; return $status; }}\n"
)


def run_session(commands: list[Command], directory: pathlib.Path) -> list[str]:
    script = MARKER_FUNCTION + "".join(f"{c.text}\nmark\n" for c in commands)
    environment = dict(os.environ)
    environment.update(
        PATH=os.pathsep.join([os.path.dirname(sys.executable), environment["PATH"]]),
        PYTHONUNBUFFERED="1",  # standard output and error in the order written
        LC_ALL="C.UTF-8",
        COLUMNS="80",
        HOME=str(directory),
    )
    environment.pop("PYTHONPATH", None)
    completed = subprocess.run(
        ["bash", "--noprofile", "--norc", "-c", script],
        cwd=directory,
        env=environment,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        start_new_session=True,  # no controlling terminal: nothing can prompt
        timeout=300,
        check=False,
    )
    return completed.stdout.decode("utf-8", "replace").split(STATUS_MARKER)


@pytest.mark.parametrize("example", examples(CONSOLE))
def test_console_example(example: Example, tmp_path: pathlib.Path) -> None:
    skip_if_marked(example)
    commands = session_commands(example)
    assert commands, f"{example.name}: a console block without a $ command"
    pieces = run_session(commands, tmp_path)
    outputs, statuses = [pieces[0]], []
    for piece in pieces[1:]:
        status, _, output = piece.partition("\n")
        statuses.append(int(status))
        outputs.append(output)
    assert len(statuses) == len(commands), f"{example.name}: the session stopped"
    checker = doctest.OutputChecker()
    for index, command in enumerate(commands):
        shown = "\n".join(command.expected).rstrip("\n")
        got = "\n".join(line.rstrip() for line in outputs[index].splitlines())
        where = f"{example.path.relative_to(ROOT)}:{command.line}: $ {command.text}"
        if not checker.check_output(shown + "\n", got + "\n", doctest.ELLIPSIS):
            pytest.fail(f"{where}\n--- shown:\n{shown}\n--- got:\n{got}", False)
        status_is_shown = index + 1 < len(commands) and "$?" in commands[index + 1].text
        if statuses[index] != 0 and not status_is_shown:
            pytest.fail(
                f"{where}\n{got}\nexit status {statuses[index]}: show it, $ echo $?",
                False,
            )


@pytest.mark.parametrize("example", examples(NOT_RUN_SHELL))
def test_unrun_shell_blocks_show_no_session(example: Example) -> None:
    """A ``$`` prompt in a block that is not run means a session was meant."""
    assert not re.search(r"^\$ ", example.text, re.MULTILINE), (
        f"{example.name}: a shell session belongs in a ```console block"
    )


# The README's synopsis of the command line against `morvex --help`

SYNOPSIS_MARKER = "<!-- synopsis: morvex COMMAND --help -->"


def help_text(*arguments: str) -> str:
    completed = subprocess.run(
        [sys.executable, "-m", "morvex", *arguments, "--help"],
        env={**os.environ, "COLUMNS": "1000"},
        capture_output=True,
        text=True,
        check=True,
    )
    return completed.stdout


def usage_words(usage: str) -> set[str]:
    """The options and argument names a usage line mentions, without -h."""
    return set(re.findall(r"(?<![\w-])--?[A-Za-z][\w-]*|\b[A-Z][A-Z_]*\b", usage)) - {
        "-h"
    }


def test_readme_synopsis_matches_help() -> None:
    readme = (ROOT / "README.md").read_text()
    assert SYNOPSIS_MARKER in readme
    block = readme.split(SYNOPSIS_MARKER, 1)[1].split("```", 2)[1]
    # One entry per command: "morvex COMMAND arguments", continued on indented
    # lines, with "# what it does" comments.
    documented: dict[str, set[str]] = {}
    for line in block.splitlines()[1:]:
        words = line.partition("#")[0]
        if words.startswith("morvex "):
            command = words.split()[1]
            documented[command] = set()
        documented[command] |= usage_words(words.removeprefix(f"morvex {command}"))
    listed = re.findall(r"^ {4}(\w+)\s", help_text(), re.MULTILINE)
    assert sorted(documented) == sorted(listed)
    for command, shown in documented.items():
        usage = help_text(command).split("\n\n")[0]
        assert shown == usage_words(usage.removeprefix(f"usage: morvex {command}")), (
            command
        )
