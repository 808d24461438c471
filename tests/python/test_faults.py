"""Faults around the file functions: permissions, a chunk buffer that cannot
be had, many worker threads, and worker threads that cannot start. Each gives
its documented error, and no file that existed loses its contents.

(Missing paths, directories, a full disk, a wrong password and input and output
naming one file are in test_files.py.)
"""

import ctypes
import os
import pathlib
import resource
import shutil
import subprocess
import sys
import tempfile
import textwrap
from collections.abc import Callable, Iterator

import pytest
from support import MIB, pattern

import morvex
from morvex import _morvex

PASSWORD = "fault password"
KEPT = b"an existing file"


def failure_of(call: Callable[[], object]) -> str:
    """The exception a call raised, as "Type: message", or "no error"."""
    try:
        call()
    except Exception as error:
        return f"{type(error).__name__}: {error}"
    return "no error"


# --- Permissions ------------------------------------------------------------

UNPRIVILEGED = 65534  # nobody


@pytest.fixture
def shared_dir() -> Iterator[pathlib.Path]:
    """A directory that the unprivileged user owns (pytest's own temporary
    directories are private to the user running the tests)."""
    path = pathlib.Path(tempfile.mkdtemp(prefix="morvex-faults-"))
    if os.geteuid() == 0:
        os.chown(path, UNPRIVILEGED, UNPRIVILEGED)
    yield path
    shutil.rmtree(path)


def as_unprivileged_user(work: Callable[[], list[str]]) -> list[str]:
    """Runs work where file permissions apply. Root reads and writes any file
    whatever its mode, so as root the work runs in a forked child that has
    given up root for an unprivileged user."""
    if os.geteuid() != 0:
        return work()
    read_end, write_end = os.pipe()
    child = os.fork()
    if child == 0:  # pragma: no cover - the child reports through the pipe
        os.close(read_end)
        try:
            os.setgroups([])
            os.setgid(UNPRIVILEGED)
            os.setuid(UNPRIVILEGED)
            report = work()
        except BaseException as error:
            report = [f"the child failed: {error!r}"]
        os.write(write_end, "\n".join(report).encode())
        os._exit(0)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as pipe:
        report = pipe.read().decode().splitlines()
    _, status = os.waitpid(child, 0)
    assert os.waitstatus_to_exitcode(status) == 0
    return report


def test_permissions_refused_are_failures_that_change_nothing(
    shared_dir: pathlib.Path,
) -> None:
    plain = shared_dir / "plain"
    plain.write_bytes(pattern(3000))
    sealed = shared_dir / "sealed"
    _morvex.encrypt_file(str(plain), str(sealed), PASSWORD, 0)
    read_only = shared_dir / "read-only"
    read_only.write_bytes(KEPT)
    closed_dir = shared_dir / "closed"
    closed_dir.mkdir()
    unreadable_plain = shared_dir / "unreadable-plain"
    shutil.copy(plain, unreadable_plain)
    unreadable_sealed = shared_dir / "unreadable-sealed"
    shutil.copy(sealed, unreadable_sealed)
    for path in shared_dir.iterdir():
        if os.geteuid() == 0:
            os.chown(path, UNPRIVILEGED, UNPRIVILEGED)
    unreadable_plain.chmod(0)
    unreadable_sealed.chmod(0)
    read_only.chmod(0o444)
    closed_dir.chmod(0o555)
    fresh = shared_dir / "fresh"

    encrypt_failed = "RuntimeError: encrypt_file() failed (code -1)"
    decrypt_failed = "RuntimeError: decrypt_file() failed (code -1)"
    cases: list[tuple[str, Callable[[], object], str]] = [
        (
            "unreadable input",
            lambda: _morvex.encrypt_file(
                str(unreadable_plain), str(fresh), PASSWORD, 0
            ),
            encrypt_failed,
        ),
        (
            "unreadable container",
            lambda: _morvex.decrypt_file(str(unreadable_sealed), str(fresh), PASSWORD),
            decrypt_failed,
        ),
        (
            "read-only output, encrypting",
            lambda: _morvex.encrypt_file(str(plain), str(read_only), PASSWORD, 0),
            encrypt_failed,
        ),
        (
            "read-only output, decrypting",
            lambda: _morvex.decrypt_file(str(sealed), str(read_only), PASSWORD),
            decrypt_failed,
        ),
        (
            "output in a directory without write permission, encrypting",
            lambda: _morvex.encrypt_file(
                str(plain), str(closed_dir / "out"), PASSWORD, 0
            ),
            encrypt_failed,
        ),
        (
            "output in a directory without write permission, decrypting",
            lambda: _morvex.decrypt_file(
                str(sealed), str(closed_dir / "out"), PASSWORD
            ),
            decrypt_failed,
        ),
    ]

    # The package raises what open() raises, before any work. Its functions
    # are imported here: the unprivileged child may not read the modules.
    encrypt_file, decrypt_file = morvex.encrypt_file, morvex.decrypt_file

    def refused(path: pathlib.Path) -> str:
        return f"PermissionError: [Errno 13] Permission denied: {str(path)!r}"

    cases += [
        (
            "unreadable input, package",
            lambda: encrypt_file(unreadable_plain, fresh, PASSWORD, 0),
            refused(unreadable_plain),
        ),
        (
            "unreadable container, package",
            lambda: decrypt_file(unreadable_sealed, fresh, PASSWORD),
            refused(unreadable_sealed),
        ),
        (
            "read-only output, package",
            lambda: encrypt_file(plain, read_only, PASSWORD, 0),
            refused(read_only),
        ),
        (
            "output in a closed directory, package",
            lambda: decrypt_file(sealed, closed_dir / "out", PASSWORD),
            refused(closed_dir / "out"),
        ),
    ]

    def work() -> list[str]:
        return [
            f"{name}: {outcome}"
            for name, call, expected in cases
            if (outcome := failure_of(call)) != expected
        ]

    assert as_unprivileged_user(work) == []
    assert not fresh.exists()
    assert list(closed_dir.iterdir()) == []
    read_only.chmod(0o644)
    assert read_only.read_bytes() == KEPT
    unreadable_plain.chmod(0o644)
    assert unreadable_plain.read_bytes() == plain.read_bytes()


# --- A chunk buffer that cannot be had --------------------------------------


class MallInfo2(ctypes.Structure):
    _fields_ = [
        (name, ctypes.c_size_t)
        for name in (
            "arena",
            "ordblks",
            "smblks",
            "hblks",
            "hblkhd",
            "usmblks",
            "fsmblks",
            "uordblks",
            "fordblks",
            "keepcost",
        )
    ]


def heap_in_use() -> int:
    """Bytes that malloc has handed out and not had back (glibc)."""
    libc = ctypes.CDLL(None)
    if not hasattr(libc, "mallinfo2"):
        pytest.skip("needs glibc's mallinfo2")
    libc.mallinfo2.restype = MallInfo2
    info = libc.mallinfo2()
    return int(info.uordblks + info.hblkhd)


def open_descriptors() -> int:
    return len(os.listdir("/proc/self/fd"))


@pytest.mark.huge_memory
def test_chunk_buffer_that_cannot_be_had_leaks_nothing(
    tmp_path: pathlib.Path,
) -> None:
    """The chunk buffer is asked for once the key is derived and the files are
    open; a MemoryError must leave neither memory nor descriptors behind. A
    call that leaked its key and verifier (a few hundred bytes), a stream or
    a descriptor would show here after a few hundred calls."""
    plain = tmp_path / "plain"
    plain.write_bytes(b"data")
    sealed = tmp_path / "sealed"
    _morvex.encrypt_file(str(plain), str(sealed), PASSWORD, 0)
    huge = 2**31 - 1  # MiB

    def fail_both() -> None:
        with pytest.raises(MemoryError):
            _morvex.encrypt_file(
                str(plain), str(tmp_path / "e"), PASSWORD, 0, io_buf_mb=huge
            )
        with pytest.raises(MemoryError):
            _morvex.decrypt_file(str(sealed), str(tmp_path / "d"), PASSWORD, 1, huge)

    for _ in range(20):  # let the interpreter's caches settle
        fail_both()
    heap = heap_in_use()
    descriptors = open_descriptors()
    for _ in range(300):
        fail_both()
    assert open_descriptors() == descriptors
    assert heap_in_use() - heap < 32 * 1024
    assert plain.read_bytes() == b"data"


# --- Worker threads ---------------------------------------------------------


def test_threads_far_above_the_core_count(tmp_path: pathlib.Path) -> None:
    # A 4 MiB chunk holds 4096 blocks: 300 threads get 14 blocks each, so 293
    # workers start for it; the short second chunk is shared out too.
    data = pattern(4 * MIB + 50 * 1024 + 7)
    plain = tmp_path / "plain"
    plain.write_bytes(data)
    sealed = tmp_path / "sealed"
    _morvex.encrypt_file(str(plain), str(sealed), PASSWORD, 0, threads=300)
    for threads in (300, 1):
        opened = tmp_path / f"opened-{threads}"
        _morvex.decrypt_file(str(sealed), str(opened), PASSWORD, threads=threads)
        assert opened.read_bytes() == data


# Every new thread asks for a stack of the size that the stack limit sets when
# the process starts; one larger than the address space cannot be had. The
# child sets the limit and starts itself again under it.
IMPOSSIBLE_STACK = 1 << 50

THREAD_START_CHILD = textwrap.dedent(
    f"""\
    import os, resource, sys

    if "MORVEX_TEST_STACK_LIMITED" not in os.environ:
        _, hard = resource.getrlimit(resource.RLIMIT_STACK)
        resource.setrlimit(resource.RLIMIT_STACK, ({IMPOSSIBLE_STACK}, hard))
        os.environ["MORVEX_TEST_STACK_LIMITED"] = "1"
        os.execv(sys.executable, [sys.executable, *sys.argv])

    from morvex import _morvex

    plain, sealed, opened, password = sys.argv[1:]
    def outcome(call):
        try:
            call()
        except Exception as error:
            return f"{{type(error).__name__}}: {{bool(str(error))}}"
        return "no error"
    # More blocks than threads, so each call starts workers (or would).
    print(outcome(lambda: _morvex.encrypt_file(plain, sealed, password, 0, 4)))
    print(outcome(lambda: _morvex.encrypt_file(plain, sealed, password, 0, 1)))
    print(outcome(lambda: _morvex.decrypt_file(sealed, opened, password, 4)))
    print(outcome(lambda: _morvex.decrypt_file(sealed, opened, password, 1)))
    """
)


def test_worker_thread_that_cannot_start(tmp_path: pathlib.Path) -> None:
    _, hard = resource.getrlimit(resource.RLIMIT_STACK)
    if hard != resource.RLIM_INFINITY and hard < IMPOSSIBLE_STACK:
        pytest.skip("the hard stack limit is below the size needed")
    data = pattern(20 * 1024)
    plain, sealed, opened = (tmp_path / name for name in ("plain", "sealed", "opened"))
    plain.write_bytes(data)
    script = tmp_path / "child.py"
    script.write_text(THREAD_START_CHILD)
    arguments = [str(plain), str(sealed), str(opened), PASSWORD]
    result = subprocess.run(
        [sys.executable, str(script), *arguments],
        cwd=tmp_path,
        capture_output=True,
        text=True,
        check=True,
    )
    # The failure to start a worker is a RuntimeError with the system's
    # message; without workers the same calls succeed.
    assert result.stdout.splitlines() == [
        "RuntimeError: True",
        "no error",
        "RuntimeError: True",
        "no error",
    ]
    assert plain.read_bytes() == data
    assert opened.read_bytes() == data
