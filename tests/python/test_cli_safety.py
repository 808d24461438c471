"""The command line under signals, odd destinations, closed streams and
crafted input: nothing is lost, exposed or left behind."""

import io
import os
import pathlib
import resource
import signal
import stat
import subprocess
import sys
import threading
import time
import types

import pytest
from support import (
    SECRET,
    cli_command,
    cost_taking,
    default_signal_actions,
    run,
    run_in_terminal,
)

import morvex
from morvex.cli import _file_commands, _hash_commands, _password_input
from morvex.cli._progress import Progress

pytestmark = pytest.mark.child_processes


@pytest.fixture
def secret_file(tmp_path: pathlib.Path) -> pathlib.Path:
    path = tmp_path / "pw"
    path.write_text(SECRET + "\n")
    return path


# Signals

WITHOUT_UNNAMED_FILES = (
    "import sys, morvex._staging as staging; "
    "staging._open_unnamed = lambda directory: None; "
    "from morvex.cli import main; sys.exit(main())"
)


@pytest.mark.parametrize(
    ("signal_number", "unnamed_files"),
    [
        (signal.SIGINT, True),
        (signal.SIGTERM, True),
        (signal.SIGHUP, True),
        (signal.SIGKILL, True),
        (signal.SIGINT, False),
        (signal.SIGTERM, False),
        (signal.SIGHUP, False),
    ],
)
@pytest.mark.parametrize("command", ["encrypt", "decrypt"])
def test_a_signal_leaves_nothing_behind(
    tmp_path: pathlib.Path, command: str, signal_number: int, unnamed_files: bool
) -> None:
    # Two hashes of this cost give the signal time to land mid-derivation.
    cost = cost_taking(0.3)
    data = os.urandom(100_000)
    source = tmp_path / "in"
    if command == "decrypt":
        source.write_bytes(morvex.encrypt_bytes(data, SECRET, cost, lanes=2))
    else:
        source.write_bytes(data)
    (tmp_path / "pw").write_text(SECRET)
    before = sorted(tmp_path.iterdir())
    program = [sys.executable, "-c", WITHOUT_UNNAMED_FILES]
    process = subprocess.Popen(
        [
            *(cli_command() if unnamed_files else program),
            command,
            "in",
            "-o",
            "out",
            *(["--cost", str(cost)] if command == "encrypt" else []),
            *(["--max-cost", str(cost + 1)] if command == "decrypt" else []),
            "--password-file",
            "pw",
            "--progress",
        ],
        cwd=tmp_path,
        stderr=subprocess.PIPE,
        preexec_fn=default_signal_actions(signal.SIGINT, signal.SIGTERM, signal.SIGHUP),
    )
    assert process.stderr is not None
    # Signal once the output is being staged and the key derivation runs.
    assert process.stderr.readline() == f"{command}ing: deriving the key\n".encode()
    process.send_signal(signal_number)
    _, error = process.communicate(timeout=60)
    if signal_number == signal.SIGINT:
        assert process.returncode == 130
        assert error.endswith(b"morvex: interrupted\n")
    else:
        assert process.returncode == -signal_number
    assert sorted(tmp_path.iterdir()) == before


@pytest.mark.parametrize("node", ["fifo", "device"])
@pytest.mark.parametrize("command", ["encrypt", "decrypt"])
def test_ctrl_c_leaves_a_fifo_or_device_it_wrote_into(
    tmp_path: pathlib.Path, secret_file: pathlib.Path, node: str, command: str
) -> None:
    output = tmp_path / "node"
    streaming = threading.Event()
    drainer = None
    if node == "fifo":
        os.mkfifo(output)

        def drain() -> None:
            with output.open("rb") as fifo:
                while fifo.read(1 << 20):
                    streaming.set()

        drainer = threading.Thread(target=drain)
        drainer.start()
    elif os.geteuid() == 0:
        # A null device of the test's own, never the system's.
        os.mknod(output, stat.S_IFCHR | 0o666, os.makedev(1, 3))
    else:
        pytest.skip("making a device node needs root")
    # Gigabytes of zeros that take no room: seconds of work.
    source = tmp_path / "big"
    with source.open("wb") as big:
        if command == "decrypt":
            big.write(morvex.encrypt_bytes(b"", SECRET, 0, format="morvex01"))
        big.truncate(4 << 30)
    args = [command, "big", "-o", "node", "--force", "--password-file", "pw"]
    if command == "encrypt":
        args += ["--cost", "0"]  # the stream, not the key derivation, is timed
    process = subprocess.Popen(
        [*cli_command(), *args, "--no-progress"],
        cwd=tmp_path,
        stderr=subprocess.PIPE,
        preexec_fn=default_signal_actions(signal.SIGINT),
    )
    try:
        if drainer is None:
            time.sleep(1.5)  # well into the streaming
        else:
            assert streaming.wait(30)
        process.send_signal(signal.SIGINT)
        _, error = process.communicate(timeout=30)
    finally:
        process.kill()
        if drainer is not None:
            # A drainer still waiting in open() for a writer that never came
            # is let go: a writer of our own opens and closes the FIFO.
            os.close(os.open(output, os.O_RDWR))
            drainer.join()
    assert process.returncode == 130
    assert error.endswith(b"morvex: interrupted\n")
    kind = os.lstat(output).st_mode
    assert stat.S_ISFIFO(kind) if node == "fifo" else stat.S_ISCHR(kind)


def test_an_interrupt_that_breaks_the_progress_start_is_an_interrupt(
    tmp_path: pathlib.Path,
    secret_file: pathlib.Path,
    monkeypatch: pytest.MonkeyPatch,
    capsys: pytest.CaptureFixture[str],
) -> None:
    """Ctrl-C landing inside Thread.start() of the progress follower, where
    CPython's threading turns it into RuntimeError("release unlocked lock"),
    is reported as an interrupt, not as an I/O error."""

    class InterruptedStart(threading.Thread):
        def start(self) -> None:
            try:
                raise KeyboardInterrupt
            except KeyboardInterrupt:
                raise RuntimeError("release unlocked lock")  # noqa: B904

    patched = types.SimpleNamespace(**vars(threading))
    patched.Thread = InterruptedStart
    monkeypatch.setattr(_file_commands, "threading", patched)
    (tmp_path / "in").write_bytes(b"data")
    args = ["in", "-o", "out", "--cost", "0", "--progress"]
    monkeypatch.chdir(tmp_path)
    assert run("encrypt", *args, "--password-file", str(secret_file)) == 130
    assert capsys.readouterr().err.endswith("morvex: interrupted\n")
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("force", [True, False], ids=["replacing", "new"])
def test_ctrl_c_during_the_final_rename_is_too_late_to_interrupt(
    tmp_path: pathlib.Path,
    secret_file: pathlib.Path,
    monkeypatch: pytest.MonkeyPatch,
    capsys: pytest.CaptureFixture[str],
    force: bool,
) -> None:
    """The output was put in place: the command has succeeded, and says so."""
    monkeypatch.chdir(tmp_path)
    (tmp_path / "in").write_bytes(b"data")
    if force:
        (tmp_path / "out").write_bytes(b"old")
    # Replacing renames the output into place; a new one is linked there.
    step = "replace" if force else "link"
    real_step = getattr(os, step)

    def step_then_interrupt(*args: object, **options: object) -> None:
        real_step(*args, **options)
        os.kill(os.getpid(), signal.SIGINT)

    monkeypatch.setattr(os, step, step_then_interrupt)
    args = ["in", "-o", "out", "--cost", "0", *(["--force"] if force else [])]
    status = run("encrypt", *args, "--password-file", str(secret_file))
    monkeypatch.undo()
    assert (status, capsys.readouterr().err) == (0, "")
    assert morvex.decrypt_bytes((tmp_path / "out").read_bytes(), SECRET) == b"data"


# Modes of the output


@pytest.mark.parametrize(
    ("command", "existing_mode", "expected_mode"),
    [
        ("decrypt", None, 0o600),  # plaintext: the owner's alone
        ("decrypt", 0o644, 0o600),
        ("decrypt", 0o400, 0o400),  # never wider than what it replaces
        ("encrypt", None, 0o644),
        ("encrypt", 0o600, 0o600),
    ],
)
def test_output_modes(
    tmp_path: pathlib.Path,
    secret_file: pathlib.Path,
    monkeypatch: pytest.MonkeyPatch,
    command: str,
    existing_mode: int | None,
    expected_mode: int,
) -> None:
    monkeypatch.chdir(tmp_path)
    source = tmp_path / "in"
    source.write_bytes(
        b"data" if command == "encrypt" else morvex.encrypt_bytes(b"data", SECRET, 0)
    )
    source.chmod(0o600)
    output = tmp_path / "out"
    force = []
    if existing_mode is not None:
        output.write_bytes(b"old")
        output.chmod(existing_mode)
        force = ["--force"]
    previous_umask = os.umask(0o022)
    try:
        status = run(command, "in", "-o", "out", *force, "--password-file", "pw")
    finally:
        os.umask(previous_umask)
    assert status == 0
    assert stat.S_IMODE(output.stat().st_mode) == expected_mode
    assert sorted(path.name for path in tmp_path.iterdir()) == ["in", "out", "pw"]


# Destinations


def test_a_device_is_written_into_never_replaced(
    tmp_path: pathlib.Path, secret_file: pathlib.Path
) -> None:
    sealed = tmp_path / "sealed"
    sealed.write_bytes(morvex.encrypt_bytes(b"data", SECRET, 0))
    args = ["--password-file", str(secret_file)]
    if os.geteuid() == 0:
        # A null device of the test's own, so that a fault cannot replace the
        # system's.
        null = tmp_path / "null"
        os.mknod(null, stat.S_IFCHR | 0o666, os.makedev(1, 3))
        assert run("decrypt", str(sealed), "-o", str(null), "--force", *args) == 0
        assert stat.S_ISCHR(null.stat().st_mode)
        assert run("decrypt", str(sealed), "-o", str(null), *args) == 2

    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    received: list[bytes] = []
    reader = threading.Thread(target=lambda: received.append(fifo.read_bytes()))
    reader.start()
    assert run("decrypt", str(sealed), "-o", str(fifo), "--force", *args) == 0
    reader.join()
    assert received == [b"data"]
    assert stat.S_ISFIFO(fifo.stat().st_mode)


def test_a_destination_that_appears_meanwhile_is_kept(
    tmp_path: pathlib.Path,
    secret_file: pathlib.Path,
    monkeypatch: pytest.MonkeyPatch,
    capsys: pytest.CaptureFixture[str],
) -> None:
    output = tmp_path / "out"
    real_obtain_password = _password_input.obtain_password

    def obtain_then_create(
        source: _password_input.PasswordSource, *, new: bool
    ) -> bytes:
        output.write_bytes(b"someone else's")
        return real_obtain_password(source, new=new)

    monkeypatch.setattr(_file_commands, "obtain_password", obtain_then_create)
    args = ["-o", str(output), "--cost", "0", "--password-file", str(secret_file)]
    assert run("encrypt", str(secret_file), *args) == 2
    assert capsys.readouterr().err == (
        f"morvex: error: output file exists: {output} (use --force to overwrite)\n"
    )
    assert output.read_bytes() == b"someone else's"
    assert sorted(path.name for path in tmp_path.iterdir()) == ["out", "pw"]


def test_a_link_as_the_destination_stays_a_link(
    tmp_path: pathlib.Path, secret_file: pathlib.Path
) -> None:
    sealed = tmp_path / "sealed"
    sealed.write_bytes(morvex.encrypt_bytes(b"data", SECRET, 0))
    args = ["--force", "--password-file", str(secret_file)]
    target = tmp_path / "target"
    target.write_bytes(b"old")
    link = tmp_path / "link"
    link.symlink_to(target)
    assert run("decrypt", str(sealed), "-o", str(link), *args) == 0
    assert link.is_symlink()
    assert target.read_bytes() == b"data"
    # A link to nothing is not followed into creating a file, nor replaced.
    dangling = tmp_path / "dangling"
    dangling.symlink_to(tmp_path / "missing")
    assert run("decrypt", str(sealed), "-o", str(dangling), *args) == 2
    assert dangling.is_symlink()
    assert not (tmp_path / "missing").exists()


@pytest.mark.parametrize("redirected", ["file", "pipe"])
def test_a_link_to_standard_output_writes_where_it_goes(
    tmp_path: pathlib.Path, secret_file: pathlib.Path, redirected: str
) -> None:
    """-o /dev/stdout, with a link of the test's own: the system's is never
    at risk."""
    (tmp_path / "sealed").write_bytes(morvex.encrypt_bytes(b"data", SECRET, 0))
    stdout_link = tmp_path / "stdout"
    stdout_link.symlink_to("/proc/self/fd/1")
    args = [*cli_command(), "decrypt", "sealed", "-o", "stdout", "--force"]
    args += ["--password-file", "pw"]
    if redirected == "file":
        with (tmp_path / "out.bin").open("wb") as out:
            result = subprocess.run(args, cwd=tmp_path, stdout=out, timeout=60)
        received = (tmp_path / "out.bin").read_bytes()
    else:
        result = subprocess.run(args, cwd=tmp_path, stdout=subprocess.PIPE, timeout=60)
        received = result.stdout
    assert result.returncode == 0
    assert received == b"data"
    assert os.readlink(stdout_link) == "/proc/self/fd/1"


def limit_file_size() -> None:
    """In the child: a file written past 1 MiB ends it (SIGXFSZ), so that a
    command that loops cannot fill the disk."""
    resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))


@pytest.mark.parametrize("source", ["named", "standard input"])
@pytest.mark.parametrize("command", ["encrypt", "decrypt"])
def test_standard_output_appending_to_the_input_is_refused(
    tmp_path: pathlib.Path, secret_file: pathlib.Path, command: str, source: str
) -> None:
    data = tmp_path / "a"
    original = b"data " * 1000
    if command == "decrypt":
        original = morvex.encrypt_bytes(original, SECRET, 0)
    data.write_bytes(original)
    named = source == "named"
    args = [*cli_command(), command, "a" if named else "-", "-o", "-"]
    with data.open("ab") as appended, data.open("rb") as standard_input:
        result = subprocess.run(
            [*args, "--password-file", "pw"],
            cwd=tmp_path,
            stdin=subprocess.DEVNULL if named else standard_input,
            stdout=appended,
            stderr=subprocess.PIPE,
            preexec_fn=limit_file_size,
            timeout=60,
        )
    assert result.returncode == 2
    assert (
        result.stderr
        == (
            f"morvex: error: input file is output file: {'a' if named else source}\n"
        ).encode()
    )
    assert data.read_bytes() == original


# Passwords, standard streams and crafted containers


def test_verify_takes_no_password_from_the_standard_input_of_its_hash() -> None:
    stored = morvex.PasswordHasher(0).hash(SECRET)
    result = subprocess.run(
        [*cli_command(), "verify", "-", "--password-file", "/dev/stdin"],
        input=f"{stored}\n{SECRET}\n".encode(),
        capture_output=True,
        timeout=60,
    )
    assert result.returncode == 2
    assert result.stderr == (
        b"morvex: error: --password-file is standard input, which carries the"
        b" hash string; give the password in another file or on the terminal\n"
    )


@pytest.mark.parametrize(
    ("stored", "args", "needed"),
    [
        (
            morvex.PasswordHasher(2).hash(SECRET).replace("c=2", "c=25"),
            [],
            "25, above --max-cost 24",
        ),
        (
            morvex.PasswordHasher(2).hash(SECRET),
            ["--max-cost", "1"],
            "2, above --max-cost 1",
        ),
        (
            morvex.hash_password(SECRET, 3),
            ["--cost", "3", "--max-cost", "2"],
            "3, above --max-cost 2",
        ),
    ],
    ids=["default", "given", "bare"],
)
def test_verify_refuses_a_costly_hash_string_before_the_password(
    capsys: pytest.CaptureFixture[str],
    monkeypatch: pytest.MonkeyPatch,
    stored: str,
    args: list[str],
    needed: str,
) -> None:
    def refuse(password_file: str | None, *, new: bool) -> bytes:
        raise AssertionError("the password was asked for")

    monkeypatch.setattr(_hash_commands, "obtain_password", refuse)
    assert run("verify", stored, *args) == 2
    assert capsys.readouterr().err == (
        f"morvex: error: the hash string needs cost {needed}; raise --max-cost"
        " to check it\n"
    )


def test_a_password_too_long_for_a_container(
    tmp_path: pathlib.Path, capsys: pytest.CaptureFixture[str]
) -> None:
    long_password = tmp_path / "pw"
    long_password.write_bytes(b"\xff" * 20_000)
    args = ["-o", str(tmp_path / "out"), "--cost", "0", "--format", "morvex01"]
    assert (
        run("encrypt", str(long_password), *args, "--password-file", str(long_password))
        == 2
    )
    warning, error = capsys.readouterr().err.splitlines()
    assert warning.startswith("morvex: warning: a morvex01 container")
    assert error.startswith(
        "morvex: error: encryption failed: the password is too long"
    )
    assert not (tmp_path / "out").exists()
    # A sealed container condenses the password: any length will do.
    assert (
        run(
            "encrypt",
            str(long_password),
            *args[:4],
            "--password-file",
            str(long_password),
        )
        == 0
    )


@pytest.mark.parametrize(
    ("closed", "args", "message"),
    [
        (0, ["encrypt", "-", "-o", "out"], "standard input is closed"),
        (0, ["info", "-"], "standard input is closed"),
        (0, ["verify", "-"], "standard input is closed"),
        (1, ["decrypt", "sealed", "-o", "-"], "standard output is closed"),
        (1, ["hash"], "standard output is closed"),
        (1, ["bench", "--max-cost", "0"], "standard output is closed"),
    ],
)
def test_a_closed_standard_stream(
    tmp_path: pathlib.Path,
    secret_file: pathlib.Path,
    closed: int,
    args: list[str],
    message: str,
) -> None:
    (tmp_path / "sealed").write_bytes(morvex.encrypt_bytes(b"data", SECRET, 0))
    extra = [] if args[0] in ("info", "bench") else ["--password-file", "pw"]
    result = subprocess.run(
        [*cli_command(), *args, *extra],
        cwd=tmp_path,
        stderr=subprocess.PIPE,
        preexec_fn=lambda: os.close(closed),
    )
    assert (result.returncode, result.stderr) == (
        2,
        f"morvex: error: {message}\n".encode(),
    )
    assert not (tmp_path / "out").exists()


@pytest.fixture
def no_password(monkeypatch: pytest.MonkeyPatch) -> None:
    """Fails the command if it asks for a password (and so would go on to
    derive a key)."""

    def refuse(source: _password_input.PasswordSource, *, new: bool) -> bytes:
        raise AssertionError("the password was asked for")

    monkeypatch.setattr(_file_commands, "obtain_password", refuse)


@pytest.mark.usefixtures("no_password")
def test_decrypt_refuses_costly_work_before_the_password(
    tmp_path: pathlib.Path, capsys: pytest.CaptureFixture[str]
) -> None:
    old = bytearray(morvex.encrypt_bytes(b"data", SECRET, 3, format="morvex01"))
    old[26:28] = (25).to_bytes(2, "little")
    sealed = bytearray(morvex.encrypt_bytes(b"data", SECRET, 3))
    sealed[9] = 25
    for container in (old, sealed):
        crafted = tmp_path / "crafted.mvx"
        crafted.write_bytes(container)
        assert run("decrypt", str(crafted)) == 2
        assert "raise --max-cost" in capsys.readouterr().err


# Progress


def test_progress_in_a_log_always_reaches_the_end() -> None:
    # The work may end before any update sees it.
    log = io.StringIO()
    progress = Progress(log, "encrypt", lambda: 0, 4096, interactive=False)
    progress.update()
    progress.finish(4096)
    lines = log.getvalue().splitlines()
    assert lines[:2] == [
        "encrypting: deriving the key",
        "encrypting: 100% (0.0 MiB of 0.0 MiB)",
    ]
    assert lines[2].startswith("encrypted 0.0 MiB in ")


def test_a_failed_run_clears_its_progress_line(
    tmp_path: pathlib.Path, secret_file: pathlib.Path
) -> None:
    sealed = tmp_path / "sealed"
    sealed.write_bytes(morvex.encrypt_bytes(b"data", "another", cost_taking(0.3)))
    status, shown = run_in_terminal(
        tmp_path,
        [
            "decrypt",
            "sealed",
            "-o",
            "out",
            "--progress",
            "--max-cost",
            "30",
            "--password-file",
            "pw",
        ],
        [],
    )
    assert status == 1, shown
    assert b"\rdecrypting: deriving the key" in shown
    assert shown.endswith(
        b"\r\x1b[Kmorvex: error: wrong password, or the container's header is "
        b"damaged (the two cannot be told apart)\r\n"
    )


@pytest.mark.usefixtures("no_password")
def test_decrypt_refuses_a_crafted_salt(
    tmp_path: pathlib.Path, capsys: pytest.CaptureFixture[str]
) -> None:
    # Each round hashes the salt: a long one at a modest cost buys hours.
    salt = b"s" * 65535
    crafted = tmp_path / "crafted.mvx"
    crafted.write_bytes(
        b"MORVEX01"
        + len(salt).to_bytes(2, "little")
        + salt
        + (20).to_bytes(2, "little")
        + (4).to_bytes(2, "little")
        + b"abcd"
        + b"payload"
    )
    assert run("decrypt", str(crafted)) == 2
    assert "raise --max-cost" in capsys.readouterr().err


def test_help_lists_every_exit_status(capsys: pytest.CaptureFixture[str]) -> None:
    assert run("--help") == 0
    help_text = " ".join(capsys.readouterr().out.split())
    assert (
        "0 success, 1 wrong password or mismatch, 2 usage or I/O error, " in help_text
    )
    assert "130 interrupted" in help_text
