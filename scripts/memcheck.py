"""Runs the Python tests under valgrind's memcheck and fails on any memory error
or definite leak that passes through our extension modules.

The interpreter runs with PYTHONMALLOC=malloc, so that valgrind sees every
allocation. CPython 3.12 itself reports definite leaks at exit (interned
strings it never frees) and glibc's vectorised string functions read a little
past their buffers; those stacks never pass through our modules, so reports
are kept exactly when one of their frames lies in the extension's shared
objects (the core is linked into them). Of those, definite leaks made while
an extension module is imported are left out too: names the module body
interns, which CPython 3.12 never frees, allocated once per process whatever
the tests do (they show as definite leaks when no test kept a reference to
the same name, as in a run of a few tests). Nothing else is suppressed.

    .venv/bin/python scripts/memcheck.py [pytest arguments]

Tests that cannot run under valgrind carry a marker (declared in
pyproject.toml) and are left out: those that start child processes (valgrind
does not follow them), those of a pure Python reference (they never reach our
code), those that ask for huge amounts of memory or for more than can be had
(valgrind aborts where operator new would throw) and those that time how
other threads run meanwhile (valgrind runs one thread at a time).
"""

import argparse
import os
import pathlib
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

ROOT = pathlib.Path(__file__).resolve().parent.parent
REPORT = ROOT / "build" / "memcheck" / "valgrind.xml"

NOT_UNDER_VALGRIND = [
    "child_processes",
    "huge_memory",
    "thread_timing",
    "framework_only",
]


def extension_modules() -> list[str]:
    """The shared objects of the installed package's extension modules."""
    code = (
        "import morvex._morvex as m, morvex._unlocked as u;"
        "print(m.__file__, u.__file__)"
    )
    paths = subprocess.run(
        [sys.executable, "-P", "-c", code],
        check=True,
        capture_output=True,
        text=True,
        cwd=ROOT,
    ).stdout.split()
    return [os.path.realpath(path) for path in paths]


def describe(error: ElementTree.Element) -> str:
    what = error.findtext("what") or error.findtext("xwhat/text") or ""
    lines = [f"{error.findtext('kind')}: {what}"]
    for frame in error.iterfind("stack/frame"):
        function = frame.findtext("fn") or "???"
        where = frame.findtext("file")
        place = f"{where}:{frame.findtext('line')}" if where else frame.findtext("obj")
        lines.append(f"    {function} ({place})")
    return "\n".join(lines)


# The interpreter's function that imports an extension module.
IMPORT_FRAME = "_imp_create_dynamic"


def leaked_at_import(error: ElementTree.Element) -> bool:
    kind = error.findtext("kind") or ""
    functions = {frame.findtext("fn") for frame in error.iterfind("stack/frame")}
    return kind.startswith("Leak_") and IMPORT_FRAME in functions


def our_errors(report: pathlib.Path, modules: list[str]) -> tuple[list[str], int]:
    """Descriptions of the errors through our modules, and how many others."""
    ours: list[str] = []
    others = 0
    for error in ElementTree.parse(report).getroot().iter("error"):
        objects = {
            os.path.realpath(frame.findtext("obj") or "")
            for frame in error.iterfind("stack/frame")
        }
        if objects.intersection(modules) and not leaked_at_import(error):
            ours.append(describe(error))
        else:
            others += 1
    return ours, others


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("pytest_args", nargs="*", help="passed on to pytest")
    arguments = parser.parse_args()

    modules = extension_modules()
    REPORT.parent.mkdir(parents=True, exist_ok=True)
    selection = " and ".join(f"not {marker}" for marker in NOT_UNDER_VALGRIND)
    command = [
        "valgrind",
        "--tool=memcheck",
        "--leak-check=full",
        "--show-leak-kinds=definite",
        "--errors-for-leak-kinds=definite",
        "--num-callers=40",
        # A forked child (the permission tests) would write into the same
        # report; what it runs, the parent runs too.
        "--child-silent-after-fork=yes",
        "--xml=yes",
        f"--xml-file={REPORT}",
        sys.executable,
        "-P",  # the installed package, not the source tree
        "-m",
        "pytest",
        "-q",
        "-p",
        "no:cacheprovider",
        "-m",
        selection,
        *arguments.pytest_args,
    ]
    environment = {**os.environ, "PYTHONMALLOC": "malloc"}
    tests = subprocess.run(command, cwd=ROOT, env=environment, check=False)
    ours, others = our_errors(REPORT, modules)
    for description in ours:
        print(description, file=sys.stderr)
    print(
        f"memcheck: {len(ours)} error(s) through our modules, {others} elsewhere "
        f"(the interpreter's, or names interned at import); full report in {REPORT}"
    )
    if tests.returncode != 0:
        print(f"memcheck: the tests failed (exit code {tests.returncode})")
        return 1
    return 1 if ours else 0


if __name__ == "__main__":
    sys.exit(main())
