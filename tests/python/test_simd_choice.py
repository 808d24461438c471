"""MORVEX_SIMD: the hash's vector path chosen by hand, read when the package
loads its extension, and shown by ``morvex bench``."""

import ast
import os
import pathlib
import subprocess
import sys

import pytest
from support import cli_command

import morvex
from morvex._native import unlocked

PATHS = ["portable", "avx2", "avx512"]


def runs_here(path: str) -> bool:
    """Whether this CPU runs the path; the path in use is left as it was."""
    in_use = unlocked.simd_path()
    try:
        unlocked.force_simd_path(path)
    except RuntimeError:
        return False
    finally:
        unlocked.force_simd_path(in_use)
    return True


def python_with_simd(value: str | None, code: str) -> subprocess.CompletedProcess[str]:
    env = {k: v for k, v in os.environ.items() if k != "MORVEX_SIMD"}
    if value is not None:
        env["MORVEX_SIMD"] = value
    return subprocess.run(
        [sys.executable, "-c", code], env=env, capture_output=True, text=True
    )


HASH_ON_PATH = (
    "import morvex, morvex._native as n\n"
    "print(morvex.hash_password('pw', 5, 'salt'))\n"
    "print(n.unlocked.simd_path())\n"
)
UNKNOWN_PATH_ERROR = (
    "ValueError: MORVEX_SIMD={0}: unknown vector path '{0}'"
    " (the paths are portable, avx2, avx512)"
)


@pytest.mark.child_processes
@pytest.mark.parametrize("path", PATHS)
def test_the_variable_forces_a_path_this_cpu_runs(path: str) -> None:
    if not runs_here(path):
        pytest.skip(f"this CPU does not run the {path} path")
    result = python_with_simd(path, HASH_ON_PATH)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [morvex.hash_password("pw", 5, "salt"), path]


@pytest.mark.child_processes
def test_unset_or_empty_it_leaves_the_widest_path() -> None:
    widest = [path for path in PATHS if runs_here(path)][-1]
    for value in (None, ""):
        result = python_with_simd(value, HASH_ON_PATH)
        assert result.returncode == 0, result.stderr
        assert result.stdout.splitlines()[1] == widest


@pytest.mark.child_processes
def test_an_unknown_path_is_an_error_naming_the_variable() -> None:
    for value in ("avx1024", "AVX2", " avx2"):
        result = python_with_simd(value, HASH_ON_PATH)
        assert result.returncode != 0
        assert result.stderr.splitlines()[-1] == UNKNOWN_PATH_ERROR.format(value)


@pytest.mark.child_processes
@pytest.mark.parametrize("module", ["morvex._morvex", "morvex._unlocked"])
def test_each_extension_module_takes_the_variable_as_it_loads(module: str) -> None:
    # _morvex links a copy of the core of its own: it must take the path that
    # _unlocked takes, so it reads the variable too, whichever loads first.
    result = python_with_simd("avx1024", f"import {module}")
    assert result.returncode != 0
    assert result.stderr.splitlines()[-1] == UNKNOWN_PATH_ERROR.format("avx1024")
    for path in filter(runs_here, PATHS):
        code = f"import {module} as m; print(m.hash_password('pw', 5, 'salt'))"
        result = python_with_simd(path, code)
        assert result.returncode == 0, result.stderr
        assert result.stdout == morvex.hash_password("pw", 5, "salt") + "\n"


@pytest.mark.child_processes
def test_a_path_this_cpu_does_not_run_is_an_error() -> None:
    missing = [path for path in PATHS if not runs_here(path)]
    if not missing:
        pytest.skip("this CPU runs every path")
    runs = ", ".join(path for path in PATHS if runs_here(path))
    result = python_with_simd(missing[0], HASH_ON_PATH)
    assert result.returncode != 0
    assert result.stderr.splitlines()[-1] == (
        f"RuntimeError: MORVEX_SIMD={missing[0]}: this CPU does not run the"
        f" {missing[0]} path (it runs {runs})"
    )


@pytest.mark.child_processes
def test_importing_the_package_reads_nothing_yet() -> None:
    # The variable is read when the extension is first loaded, not by
    # `import morvex` or `morvex --version`, which load no extension.
    assert python_with_simd("avx1024", "import morvex").returncode == 0


@pytest.mark.child_processes
def test_bench_names_the_path_in_use() -> None:
    env = {k: v for k, v in os.environ.items() if k != "MORVEX_SIMD"}
    bench = [*cli_command(), "bench", "--max-cost", "0"]
    chosen = subprocess.run(
        bench, env={**env, "MORVEX_SIMD": "portable"}, capture_output=True, text=True
    )
    assert chosen.stdout.splitlines()[0] == (
        "vector path: portable (chosen by MORVEX_SIMD)"
    )
    widest = subprocess.run(bench, env=env, capture_output=True, text=True)
    assert widest.stdout.splitlines()[0] == (
        f"vector path: {unlocked.simd_path()} (the widest this CPU runs)"
    )
    wrong = subprocess.run(
        bench, env={**env, "MORVEX_SIMD": "fast"}, capture_output=True, text=True
    )
    assert (wrong.returncode, wrong.stdout) == (2, "")
    assert wrong.stderr == (
        "morvex: error: MORVEX_SIMD=fast: unknown vector path 'fast'"
        " (the paths are portable, avx2, avx512)\n"
    )


def test_only_one_module_loads_the_extension() -> None:
    # So that no part of the package can run before MORVEX_SIMD is taken.
    package = pathlib.Path(morvex.__file__).parent
    importers = set()
    for source in package.rglob("*.py"):
        for node in ast.walk(ast.parse(source.read_text())):
            names = []
            if isinstance(node, ast.Import):
                names = [alias.name for alias in node.names]
            elif isinstance(node, ast.ImportFrom) and node.module:
                names = [node.module, *(f"{node.module}.{a.name}" for a in node.names)]
            if "morvex._unlocked" in names:
                importers.add(source.relative_to(package).as_posix())
    assert importers == {"_native.py"}
