"""Checks what `make dist` built in dist/ as a user would meet it.

Each wheel (one per CPython version) must hold the package as src/morvex has
it, the two extension modules built for its interpreter, the copy of
libcrypto that auditwheel bundles for _unlocked, the license and nothing else
(no tests), and run on the glibc the README promises: its platform tag, in
its name and as `auditwheel show` reports it, is the README's glibc floor.
The sdist must hold the license too. Then each wheel is installed
into a fresh venv of its interpreter with the compilers hidden from PATH, and
the package tests run against it there. The wheels were built from the
sdist, so this also proves the sdist.

    .venv/bin/python scripts/check_dist.py [pytest arguments]
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import tarfile
import zipfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
DIST = ROOT / "dist"
BUILD = ROOT / "build"
LICENSE = (ROOT / "LICENSE").read_bytes()
THIS_VERSION = f"{sys.version_info.major}.{sys.version_info.minor}"
# A PATH directory holding every program of the real PATH but the compilers.
NO_COMPILERS = BUILD / "no-compilers"
COMPILER = re.compile(r"(.*-)?(cc|c\+\+|cpp|gcc|g\+\+|clang|clang\+\+)(-[0-9.]+)?")
EXTENSIONS = ("_morvex", "_unlocked")
# libcrypto, under the name auditwheel gives it: the sealed container's AEAD,
# HMAC and HKDF.
BUNDLED = re.compile(r"morvex\.libs/libcrypto-[0-9a-f]+\.so\.3")
# The wheels' floor as the README states it: "glibc 2.34 or later", and the
# tag that `auditwheel show` reports, `manylinux_2_34_x86_64`.
README = ROOT / "README.md"
STATED_GLIBC = re.compile(r"glibc (\d+)\.(\d+) or later")
MANYLINUX_TAG = re.compile(r"manylinux_(\d+)_(\d+)_x86_64")
type Glibc = tuple[int, int]


def only(pattern: str) -> pathlib.Path:
    found = sorted(DIST.glob(pattern))
    if len(found) != 1:
        sys.exit(f"check_dist: expected one {pattern} in {DIST}, found {found}")
    return found[0]


def python_version(wheel: pathlib.Path) -> str:
    """The CPython version a wheel is for: "3.13" for a cp313 wheel."""
    tag = wheel.name.split("-")[2]
    return f"{tag[2]}.{tag[3:]}"


def interpreter(version: str) -> str:
    """The Python that builds and tests the wheel for `version`: this venv's
    for its own version, otherwise the venv `make dist` built that wheel in."""
    if version == THIS_VERSION:
        return sys.executable
    return str(BUILD / f"python-{version}" / "bin" / "python")


def wheel_problems(wheel: pathlib.Path, version: str) -> list[str]:
    """What the wheel holds beyond, or lacks of, the package, its two
    extension modules built for `version`, the bundled libcrypto and the
    license."""
    archive = zipfile.ZipFile(wheel)
    files = [name for name in archive.namelist() if name[-1] != "/"]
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
    tag = f"cpython-{version.replace('.', '')}-x86_64-linux-gnu"
    expected |= {f"morvex/{name}.{tag}.so" for name in EXTENSIONS}
    problems = [f"missing: {name}" for name in sorted(expected - package)]
    problems += [f"unexpected: {name}" for name in sorted(package - expected)]
    licenses = [name for name in files if name.endswith(".dist-info/licenses/LICENSE")]
    if [archive.read(name) for name in licenses] != [LICENSE]:
        problems.append(f"the license is not LICENSE: {licenses}")
    return problems


def stated_floor() -> Glibc:
    """The one glibc floor that README.md states for the wheels."""
    text = README.read_text()
    found = STATED_GLIBC.findall(text) + MANYLINUX_TAG.findall(text)
    floors = {(int(major), int(minor)) for major, minor in found}
    if len(floors) != 1:
        sys.exit(f"check_dist: README.md should state one glibc floor, found {floors}")
    return floors.pop()


def floor_problems(wheel: pathlib.Path, stated: Glibc) -> list[str]:
    """Whether the wheel's platform tag, in its name and as `auditwheel show`
    reports it, is the stated floor."""
    shown = subprocess.run(
        [sys.executable, "-m", "auditwheel", "show", str(wheel)],
        capture_output=True,
        text=True,
        check=True,
    ).stdout
    consistent = " ".join(shown.split()).partition("following platform tag:")[2]
    reported = MANYLINUX_TAG.search(consistent)
    named = [(int(a), int(b)) for a, b in MANYLINUX_TAG.findall(wheel.name)]
    floor = "glibc {}.{}".format
    problems = []
    if reported is None:
        problems.append(f"auditwheel show reports no manylinux tag: {shown!r}")
    elif (int(reported[1]), int(reported[2])) != stated:
        problems.append(
            f"auditwheel show reports {reported[0]}, the README states {floor(*stated)}"
        )
    if not named or min(named) != stated:
        problems.append(f"its name's tag is not the README's {floor(*stated)}")
    return problems


def sdist_problems(sdist: pathlib.Path) -> list[str]:
    top = sdist.name.removesuffix(".tar.gz")
    with tarfile.open(sdist) as archive:
        try:
            member = archive.extractfile(f"{top}/LICENSE")
        except KeyError:
            member = None
        if member is None or member.read() != LICENSE:
            return ["LICENSE missing or changed"]
    return []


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
    path = str(NO_COMPILERS)
    for compiler in ("cc", "c++", "gcc", "g++", "clang", "clang++"):
        if shutil.which(compiler, path=path) is not None:
            sys.exit(f"check_dist: {compiler} is still on the PATH")
    return path


def test_wheel(wheel: pathlib.Path, version: str, environment: dict[str, str]) -> int:
    """Installs the wheel into build/dist-venv-VERSION, made afresh, and runs
    the package tests there; returns pytest's exit code."""
    print(f"check_dist: the tests against {wheel.name}", flush=True)
    venv = BUILD / f"dist-venv-{version}"
    shutil.rmtree(venv, ignore_errors=True)
    # This venv's pip installs into the new one, which so needs none of its
    # own; byte-compiling what is installed is left to the imports.
    subprocess.run(
        [interpreter(version), "-m", "venv", "--without-pip", venv], check=True
    )
    python = str(venv / "bin" / "python")
    # The wheel with the test tools at the versions pinned for development;
    # nothing may be built from source.
    install = [sys.executable, "-m", "pip", "--python", python, "install", "-q"]
    install += ["--disable-pip-version-check", "--no-compile", "--only-binary"]
    install += [":all:", "-c", str(ROOT / "requirements-dev.txt")]
    subprocess.run([*install, f"{wheel}[test]"], check=True, env=environment)
    # The wheel's command, `morvex`, comes first on the PATH.
    path = os.pathsep.join([str(venv / "bin"), environment["PATH"]])
    tests = [python, "-P", "-m", "pytest", "-p", "no:cacheprovider"]
    result = subprocess.run(
        [*tests, *sys.argv[1:]],
        cwd=ROOT,
        env={**environment, "PATH": path},
        check=False,
    )
    return result.returncode


def main() -> int:
    wheels = sorted(DIST.glob("morvex-*-manylinux_*.whl"))
    versions = [python_version(wheel) for wheel in wheels]
    if THIS_VERSION not in versions or len(set(versions)) < len(versions):
        sys.exit(f"check_dist: expected one wheel per interpreter, found {wheels}")
    sdist = only("morvex-*.tar.gz")
    problems = [f"{sdist.name}: {problem}" for problem in sdist_problems(sdist)]
    stated = stated_floor()
    for wheel, version in zip(wheels, versions, strict=True):
        problems += [f"{wheel.name}: {p}" for p in wheel_problems(wheel, version)]
        problems += [f"{wheel.name}: {p}" for p in floor_problems(wheel, stated)]
    for problem in problems:
        print(f"check_dist: {problem}", file=sys.stderr)
    if problems:
        return 1

    environment = {**os.environ, "PATH": path_without_compilers()}
    for variable in ("CC", "CXX", "VIRTUAL_ENV", "PYTHONPATH"):
        environment.pop(variable, None)
    failed = [
        wheel.name
        for wheel, version in zip(wheels, versions, strict=True)
        if test_wheel(wheel, version, environment) != 0
    ]
    if failed:
        print(f"check_dist: the tests failed against {', '.join(failed)}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
