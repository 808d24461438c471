"""What the command line tells its user besides results: errors without
exception names, warnings for the weak formats, progress on standard error,
and what info cannot vouch for."""

import os
import pathlib
import re
import subprocess
import sys
import threading
import time
import types
from collections.abc import Callable

import pytest
from support import SECRET, cli_command, run, run_in_terminal

import morvex
from morvex.cli import _file_commands, _hash_commands, _password_input, _progress

pytestmark = pytest.mark.child_processes

# 200000 bytes make three whole 64 KiB chunks and a short one: the sealed
# payload is 64 bytes longer than the plaintext.
PLAINTEXT = os.urandom(200_000)
SEALED_CHUNK = 65536 + 16
HEADER = 95


@pytest.fixture
def files(tmp_path: pathlib.Path, monkeypatch: pytest.MonkeyPatch) -> pathlib.Path:
    monkeypatch.chdir(tmp_path)
    (tmp_path / "pw").write_text(SECRET + "\n")
    (tmp_path / "plain").write_bytes(PLAINTEXT)
    (tmp_path / "sealed.mvx").write_bytes(morvex.encrypt_bytes(PLAINTEXT, SECRET, 0))
    return tmp_path


# Errors and warnings


def answering(
    monkeypatch: pytest.MonkeyPatch, *answers: str | None
) -> Callable[..., str]:
    """A terminal whose prompts get the answers in turn; None is Ctrl-D."""
    replies = iter(answers)

    def getpass(prompt: str = "Password: ") -> str:
        answer = next(replies)
        if answer is None:
            raise EOFError
        return answer

    monkeypatch.setattr(_password_input, "terminal_available", lambda: True)
    monkeypatch.setattr("getpass.getpass", getpass)
    return getpass


@pytest.mark.parametrize(
    ("args", "answers"),
    [
        (["hash"], [None]),
        (["hash"], [SECRET, None]),  # at the repeated prompt
        (["decrypt", "sealed.mvx", "-o", "out"], [None]),
    ],
)
def test_ctrl_d_at_a_prompt_gives_no_password(
    files: pathlib.Path,
    monkeypatch: pytest.MonkeyPatch,
    capsys: pytest.CaptureFixture[str],
    args: list[str],
    answers: list[str | None],
) -> None:
    answering(monkeypatch, *answers)
    assert run(*args) == 2
    assert capsys.readouterr() == ("", "morvex: error: no password given\n")
    assert not (files / "out").exists()


def test_ctrl_d_on_a_real_terminal(tmp_path: pathlib.Path) -> None:
    status, shown = run_in_terminal(tmp_path, ["hash"], [(b"Password: ", b"\x04")])
    assert status == 2
    assert shown.endswith(b"morvex: error: no password given\r\n")


@pytest.mark.parametrize(
    ("error", "message"),
    [
        (RuntimeError("what failed\n  and why"), "what failed and why"),
        (LookupError(), "unexpected failure"),
    ],
)
def test_unforeseen_errors_are_one_plain_line(
    monkeypatch: pytest.MonkeyPatch,
    capsys: pytest.CaptureFixture[str],
    error: Exception,
    message: str,
) -> None:
    def fail(args: object) -> int:
        raise error

    monkeypatch.setattr(_hash_commands, "hash_command", fail)
    assert run("hash") == 2
    assert capsys.readouterr().err == f"morvex: error: {message}\n"


@pytest.mark.parametrize(
    ("args", "warning"),
    [
        (
            ["hash", "--legacy", "--cost", "0"],
            "the bare hash accepts near misses (a password one character off "
            "may match) and does not record its cost; leave out --legacy",
        ),
        (
            ["encrypt", "plain", "--format", "morvex01", "--cost", "0"],
            "a morvex01 container is not authenticated: changes to it go "
            "unnoticed; leave out --format for a sealed one",
        ),
        (["hash", "--cost", "0"], None),
        (["encrypt", "plain", "--format", "sealed", "--cost", "0"], None),
    ],
)
def test_the_weak_formats_are_named_when_used(
    files: pathlib.Path,
    capsys: pytest.CaptureFixture[str],
    args: list[str],
    warning: str | None,
) -> None:
    assert run(*args, "--password-file", "pw") == 0
    expected = "" if warning is None else f"morvex: warning: {warning}\n"
    assert capsys.readouterr().err == expected


# Progress


class RecordedProgress(_progress.Progress):
    """Progress that keeps what it was told and what it counted."""

    last: "RecordedProgress"

    def __init__(self, *args: object, **kwargs: object) -> None:
        super().__init__(*args, **kwargs)  # type: ignore[arg-type]
        RecordedProgress.last = self

    def finish(self, processed: int | None) -> None:
        self.processed = processed
        self.counted = self._written()
        super().finish(processed)


@pytest.mark.parametrize(
    ("args", "stdin", "total", "counted"),
    [
        # Decryption counts the plaintext, whatever the output.
        (["decrypt", "sealed.mvx", "-o", "out"], None, 200_000, 200_000),
        (["decrypt", "sealed.mvx", "-o", "-"], None, 200_000, 200_000),
        (["decrypt", "-", "-o", "out"], "sealed.mvx", None, 200_000),
        (["decrypt", "-", "-o", "-"], "sealed.mvx", None, 200_000),
        # Encryption counts the container it writes (a 95-byte header and a
        # 16-byte tag per chunk), against the input.
        (["encrypt", "plain", "-o", "out"], None, 200_000, 200_159),
        (["encrypt", "plain", "-o", "-"], None, 200_000, 200_159),
        (["encrypt", "plain", "-o", "-", "--armor"], None, 200_000, 200_159),
    ],
)
def test_progress_counts_whatever_the_output(
    files: pathlib.Path,
    monkeypatch: pytest.MonkeyPatch,
    capsysbinary: pytest.CaptureFixture[bytes],
    args: list[str],
    stdin: str | None,
    total: int | None,
    counted: int,
) -> None:
    monkeypatch.setattr(_file_commands, "Progress", RecordedProgress)
    command = [*args, "--progress", "--password-file", "pw"]
    if args[0] == "encrypt":
        command += ["--cost", "0"]
    with open(files / (stdin or "pw"), "rb") as data:
        monkeypatch.setattr(sys, "stdin", types.SimpleNamespace(buffer=data))
        assert run(*command) == 0
    recorded = RecordedProgress.last
    assert (recorded._total, recorded.counted) == (total, counted)
    summary = capsysbinary.readouterr().err.decode().splitlines()[-1]
    size = total if total is not None else counted
    assert summary.startswith(f"{args[0]}ed {size / (1 << 20):.1f} MiB in ")


def test_progress_counts_into_a_fifo(
    files: pathlib.Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    # A FIFO does not grow as a file does: the stream is counted instead.
    monkeypatch.setattr(_file_commands, "Progress", RecordedProgress)
    os.mkfifo(files / "fifo")
    received: list[bytes] = []
    reader = threading.Thread(
        target=lambda: received.append((files / "fifo").read_bytes())
    )
    reader.start()
    args = ["-o", "fifo", "--force", "--progress", "--password-file", "pw"]
    assert run("decrypt", "sealed.mvx", *args) == 0
    reader.join()
    assert received == [PLAINTEXT]
    assert RecordedProgress.last.counted == len(PLAINTEXT)


def test_progress_shows_beside_standard_output(files: pathlib.Path) -> None:
    decrypt = ["decrypt", "sealed.mvx", "-o", "-", "--progress"]
    result = subprocess.run(
        [*cli_command(), *decrypt, "--password-file", "pw"],
        cwd=files,
        capture_output=True,
    )
    assert result.returncode == 0
    assert result.stdout == PLAINTEXT
    lines = result.stderr.decode().splitlines()
    assert lines[0] == "decrypting: deriving the key"
    assert lines[-2] == "decrypting: 100% (0.2 MiB of 0.2 MiB)"
    assert lines[-1].startswith("decrypted 0.2 MiB in ")


def test_progress_times_the_key_derivation_alone(
    files: pathlib.Path,
    monkeypatch: pytest.MonkeyPatch,
    capsys: pytest.CaptureFixture[str],
) -> None:
    # A clock that jumps an hour while the password is typed.
    offset = [0.0]
    clock = types.SimpleNamespace(monotonic=lambda: time.monotonic() + offset[0])
    monkeypatch.setattr(_progress, "time", clock)
    typed = answering(monkeypatch, SECRET, SECRET)

    def slow_typist(prompt: str = "Password: ") -> str:
        offset[0] += 3600
        return typed(prompt)

    monkeypatch.setattr("getpass.getpass", slow_typist)
    assert run("encrypt", "plain", "--cost", "0", "--progress") == 0
    summary = capsys.readouterr().err.splitlines()[-1]
    times = re.fullmatch(
        r"encrypted 0\.2 MiB in (\S+) s \(key derivation (\S+) s, .* MiB/s\)",
        summary,
    )
    assert times is not None, summary
    assert float(times[1]) < 3600 and float(times[2]) < 3600


# info


@pytest.mark.parametrize(
    ("length", "chunks"),
    [
        (None, "4 (200000 plaintext bytes), unverified: from the file's size"),
        # Cut at a chunk's end, the file looks whole but for the count.
        (
            HEADER + 3 * SEALED_CHUNK,
            "3 (196608 plaintext bytes), unverified: from the file's size",
        ),
        (HEADER + 3 * SEALED_CHUNK + 5, "cut short at chunk 3 (the file is truncated)"),
    ],
)
def test_info_marks_what_it_has_not_verified(
    files: pathlib.Path,
    capsys: pytest.CaptureFixture[str],
    length: int | None,
    chunks: str,
) -> None:
    container = (files / "sealed.mvx").read_bytes()[:length]
    (files / "cut.mvx").write_bytes(container)
    assert run("info", "cut.mvx") == 0
    assert f"chunks:           {chunks}" in capsys.readouterr().out.splitlines()
