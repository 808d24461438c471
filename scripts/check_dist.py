"""Checks what `make dist` built in dist/ as a user would meet it.

The wheel must hold the package as src/morvex has it, the two extension
modules, the copy of libcrypto that auditwheel bundles for _unlocked, and
nothing else (no tests); then it is installed into a fresh venv
with the compilers hidden from PATH, and the package tests run against it
there. The wheel was built from the sdist, so this also proves the sdist.

    .venv/bin/python scripts/check_dist.py [pytest arguments]
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import zipfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
DIST = ROOT / "dist"
VENV = ROOT / "build" / "dist-venv"
# A PATH directory holding every program of the real PATH but the compilers.
NO_COMPILERS = ROOT / "build" / "no-compilers"
COMPILER = re.compile(r"(.*-)?(cc|c\+\+|cpp|gcc|g\+\+|clang|clang\+\+)(-[0-9.]+)?")
EXTENSIONS = ("_morvex", "_unlocked")
# libcrypto, under the name auditwheel gives it: the sealed container's AEAD,
# HMAC and HKDF.
BUNDLED = re.compile(r"morvex\.libs/libcrypto-[0-9a-f]+\.so\.3")


def only(pattern: str) -> pathlib.Path:
    found = sorted(DIST.glob(pattern))
    if len(found) != 1:
        sys.exit(f"check_dist: expected one {pattern} in {DIST}, found {found}")
    return found[0]


def wheel_problems(wheel: pathlib.Path) -> list[str]:
    """What the wheel holds beyond, or lacks of, the package, its two
    extension modules and the bundled libcrypto."""
    files = [name for name in zipfile.ZipFile(wheel).namelist() if name[-1] != "/"]
    package = {name for name in files if not name.split("/")[0].endswith(".dist-info")}
    bundled = {name for name in package if BUNDLED.fullmatch(name)}
    if len(bundled) != 1:
        return [f"expected one bundled libcrypto, found {sorted(bundled)}"]
    package -= bundled
    source = ROOT / "src"
    expected = {
        path.relative_to(source).as_posix()
        for path in (source / "morvex").rglob("*")
        if path.is_file() and path.suffix in {".py", ".pyi", ".typed"}
    }
    tag = "cpython-312-x86_64-linux-gnu"
    expected |= {f"morvex/{name}.{tag}.so" for name in EXTENSIONS}
    problems = [f"missing: {name}" for name in sorted(expected - package)]
    problems += [f"unexpected: {name}" for name in sorted(package - expected)]
    return problems


def path_without_compilers() -> str:
    """A PATH on which no C or C++ compiler can be found."""
    shutil.rmtree(NO_COMPILERS, ignore_errors=True)
    NO_COMPILERS.mkdir(parents=True)
    for directory in os.environ["PATH"].split(os.pathsep):
        if not os.path.isdir(directory):
            continue
        for entry in os.scandir(directory):
            link = NO_COMPILERS / entry.name
            if COMPILER.fullmatch(entry.name) or link.exists() or link.is_symlink():
                continue
            if os.access(entry.path, os.X_OK) and not entry.is_dir():
                link.symlink_to(entry.path)
    path = os.pathsep.join([str(VENV / "bin"), str(NO_COMPILERS)])
    for compiler in ("cc", "c++", "gcc", "g++", "clang", "clang++"):
        if shutil.which(compiler, path=path) is not None:
            sys.exit(f"check_dist: {compiler} is still on the PATH")
    return path


def main() -> int:
    wheel = only("morvex-*-manylinux_*.whl")
    only("morvex-*.tar.gz")
    problems = wheel_problems(wheel)
    for problem in problems:
        print(f"check_dist: {wheel.name}: {problem}", file=sys.stderr)
    if problems:
        return 1

    environment = {**os.environ, "PATH": path_without_compilers()}
    for variable in ("CC", "CXX", "VIRTUAL_ENV", "PYTHONPATH"):
        environment.pop(variable, None)
    shutil.rmtree(VENV, ignore_errors=True)
    # This venv's pip installs into the new one, which so needs none of its
    # own; byte-compiling what is installed is left to the imports.
    subprocess.run([sys.executable, "-m", "venv", "--without-pip", VENV], check=True)
    python = str(VENV / "bin" / "python")
    # The wheel with the test tools at the versions pinned for development;
    # nothing may be built from source.
    install = [sys.executable, "-m", "pip", "--python", python, "install", "-q"]
    install += ["--disable-pip-version-check", "--no-compile", "--only-binary"]
    install += [":all:", "-c", str(ROOT / "requirements-dev.txt")]
    subprocess.run([*install, f"{wheel}[test]"], check=True, env=environment)
    tests = [python, "-P", "-m", "pytest", "-p", "no:cacheprovider"]
    result = subprocess.run(
        [*tests, *sys.argv[1:]], cwd=ROOT, env=environment, check=False
    )
    return result.returncode


if __name__ == "__main__":
    sys.exit(main())
