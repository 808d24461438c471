"""The morvex command line: commands, passwords, outputs, errors, terminals."""

import base64
import io
import os
import pathlib
import resource
import signal
import subprocess
import sys
import types
from collections.abc import Callable, Iterator
from typing import cast

import pytest
from support import (
    SECRET,
    cli_command,
    header_size,
    run,
    run_in_terminal,
    stored_salt,
    verifier_length,
    with_cost,
)

import morvex
from morvex import _arguments, _costs, _morvex
from morvex._header import SealedHeader
from morvex._native import unlocked as _unlocked
from morvex.cli import _bench_command, _file_commands, _io, _password_input
from morvex.cli._command_error import CommandError

pytestmark = pytest.mark.child_processes

COST = "2"


@pytest.fixture
def password_file(tmp_path: pathlib.Path) -> str:
    path = tmp_path / "password.txt"
    path.write_text(SECRET + "\n")
    return str(path)


@pytest.fixture
def plain(tmp_path: pathlib.Path) -> pathlib.Path:
    path = tmp_path / "notes.txt"
    path.write_bytes(b"line of notes\n" * 700)
    return path


def staging_left(directory: pathlib.Path) -> list[pathlib.Path]:
    return list(directory.glob(".morvex-*"))


# Hashing and verifying


def test_hash_then_verify(
    password_file: str, tmp_path: pathlib.Path, capsys: pytest.CaptureFixture[str]
) -> None:
    assert run("hash", "--cost", COST, "--password-file", password_file) == 0
    printed = capsys.readouterr().out
    stored = printed.removesuffix("\n")
    assert printed.count("\n") == 1
    assert morvex.PasswordHasher().verify(stored, SECRET)

    assert run("verify", stored, "--cost", COST, "--password-file", password_file) == 0
    assert capsys.readouterr().out == "the password matches\n"

    other = tmp_path / "other.txt"
    other.write_text("a different password\n")
    assert run("verify", stored, "--cost", COST, "--password-file", str(other)) == 1
    captured = capsys.readouterr()
    assert captured.err == "morvex: error: the password does not match\n"
    assert SECRET not in captured.out + captured.err


def test_verify_malformed_hash(
    password_file: str, capsys: pytest.CaptureFixture[str]
) -> None:
    assert run("verify", "no-dollar-signs", "--password-file", password_file) == 2
    assert capsys.readouterr().err == "morvex: error: malformed hash string\n"


# Passwords


@pytest.mark.parametrize(
    ("contents", "hashed_as"),
    [
        (b"first line\nsecond line\n", b"first line"),
        (b"windows line\r\n", b"windows line"),
        (b"no newline", b"no newline"),
        (b"ends in a carriage return\r", b"ends in a carriage return\r"),
        (b"two\r\r\n", b"two\r"),
        (b"x" * 65536 + b"\r\n", b"x" * 65536),  # the longest line, either ending
        (b"x" * 65536 + b"\n", b"x" * 65536),
        (b"  spaces kept  \n", b"  spaces kept  "),
        ("gr\u00fc\u00dfe\n".encode(), "gr\u00fc\u00dfe".encode()),
    ],
)
def test_password_file_first_line(
    tmp_path: pathlib.Path,
    capsys: pytest.CaptureFixture[str],
    contents: bytes,
    hashed_as: bytes,
) -> None:
    path = tmp_path / "pw"
    path.write_bytes(contents)
    assert run("hash", "--cost", "0", "--password-file", str(path)) == 0
    stored = capsys.readouterr().out.strip()
    assert morvex.PasswordHasher().verify(stored, hashed_as)


TOO_LONG = "password file has a first line longer than 64 KiB: {pw}"


@pytest.mark.parametrize(
    ("contents", "hashed_as"),
    [
        (b"first line\nsecond line\n", b"first line"),
        (b"windows line\r\n", b"windows line"),
        (b"no newline", b"no newline"),
    ],
)
def test_password_descriptor_first_line_and_nothing_past_it(
    capsys: pytest.CaptureFixture[str], contents: bytes, hashed_as: bytes
) -> None:
    read_end, write_end = os.pipe()
    with open(read_end, "rb") as rest, open(write_end, "wb") as writer:
        writer.write(contents)
        writer.close()
        assert run("hash", "--cost", "0", "--password-fd", str(read_end)) == 0
        assert rest.read() == contents[contents.find(b"\n") + 1 :] * (b"\n" in contents)
    stored = capsys.readouterr().out.strip()
    assert morvex.PasswordHasher().verify(stored, hashed_as)


def test_password_from_the_environment(
    monkeypatch: pytest.MonkeyPatch, capsys: pytest.CaptureFixture[str]
) -> None:
    monkeypatch.setenv("MORVEX_TEST_PASSWORD", "gr\u00fc\u00dfe aus der Umwelt")
    assert run("hash", "--cost", "0", "--password-env", "MORVEX_TEST_PASSWORD") == 0
    stored = capsys.readouterr().out.strip()
    assert morvex.PasswordHasher().verify(stored, "gr\u00fc\u00dfe aus der Umwelt")
    monkeypatch.delenv("MORVEX_TEST_PASSWORD")
    assert run("verify", stored, "--password-env", "MORVEX_TEST_PASSWORD") == 2
    assert capsys.readouterr().err == (
        "morvex: error: environment variable MORVEX_TEST_PASSWORD is not set "
        "(--password-env)\n"
    )


@pytest.mark.parametrize(
    ("options", "message"),
    [
        (
            ["--password-fd", "987654"],
            "morvex: error: --password-fd 987654: bad file descriptor\n",
        ),
        (
            ["--password-file", "pw", "--password-env", "PW"],
            "morvex: error: argument --password-env: not allowed with argument "
            "--password-file (see 'morvex hash --help')\n",
        ),
    ],
)
def test_password_options_that_cannot_work(
    capsys: pytest.CaptureFixture[str], options: list[str], message: str
) -> None:
    assert run("hash", *options) == 2
    assert capsys.readouterr().err == message


@pytest.mark.parametrize(
    ("command", "contents", "message"),
    [
        ("hash", b"\n", "the password is empty"),
        ("encrypt", b"", "the password is empty"),
        ("hash", b"before\0after\n", "the password holds a NUL character"),
        ("encrypt", b"x" * 65537 + b"\n", TOO_LONG),
        ("encrypt", b"x" * 65536 + b"\r", TOO_LONG),  # a final CR is the password's
        ("encrypt", b"x" * 65537 + b"\r\n", TOO_LONG),
        ("decrypt", b"before\0after\n", "the password holds a NUL character"),
    ],
)
def test_unusable_passwords_are_refused(
    tmp_path: pathlib.Path,
    capsys: pytest.CaptureFixture[str],
    command: str,
    contents: bytes,
    message: str,
) -> None:
    pw = tmp_path / "pw"
    pw.write_bytes(contents)
    data = tmp_path / "data.mvx"
    data.write_bytes(_morvex.encrypt_bytes(b"data", "", 0))
    args = [command, "--password-file", str(pw)]
    if command != "hash":
        args += [str(data), "-o", str(tmp_path / "out")]
    assert run(*args) == 2
    assert capsys.readouterr().err == f"morvex: error: {message.format(pw=pw)}\n"
    assert not (tmp_path / "out").exists()


def test_an_empty_password_still_opens_old_data(
    tmp_path: pathlib.Path, capsys: pytest.CaptureFixture[str]
) -> None:
    pw = tmp_path / "pw"
    pw.write_bytes(b"\n")
    data = tmp_path / "data.mvx"
    data.write_bytes(_morvex.encrypt_bytes(b"data", "", 0))
    assert run("decrypt", str(data), "--password-file", str(pw)) == 0
    assert (tmp_path / "data").read_bytes() == b"data"


class FakeTerminal:
    """Answers getpass prompts in order and records them."""

    def __init__(self, monkeypatch: pytest.MonkeyPatch, *answers: str) -> None:
        self.prompts: list[str] = []
        self._answers: Iterator[str] = iter(answers)
        monkeypatch.setattr(
            "morvex.cli._password_input.terminal_available", lambda: True
        )
        monkeypatch.setattr("getpass.getpass", self._ask)

    def _ask(self, prompt: str = "Password: ") -> str:
        self.prompts.append(prompt)
        return next(self._answers)


def test_new_passwords_are_asked_twice(
    monkeypatch: pytest.MonkeyPatch,
    plain: pathlib.Path,
    capsys: pytest.CaptureFixture[str],
) -> None:
    terminal = FakeTerminal(monkeypatch, SECRET, SECRET, SECRET)
    assert run("encrypt", str(plain), "--cost", "0") == 0
    plain.unlink()
    assert run("decrypt", f"{plain}.mvx") == 0
    assert terminal.prompts == ["Password: ", "Repeat password: ", "Password: "]
    assert plain.read_bytes() == b"line of notes\n" * 700


def test_repeated_password_must_match(
    monkeypatch: pytest.MonkeyPatch, capsys: pytest.CaptureFixture[str]
) -> None:
    FakeTerminal(monkeypatch, SECRET, SECRET + "x")
    assert run("hash", "--cost", "0") == 2
    captured = capsys.readouterr()
    assert captured.err == "morvex: error: the passwords do not match\n"
    assert captured.out == ""


def test_without_a_terminal_a_password_file_is_required(
    monkeypatch: pytest.MonkeyPatch, capsys: pytest.CaptureFixture[str]
) -> None:
    monkeypatch.setattr(_password_input, "terminal_available", lambda: False)
    assert run("hash") == 2
    assert capsys.readouterr().err == (
        "morvex: error: no terminal to ask for the password; use --password-file FILE\n"
    )


# Encrypting and decrypting files


def test_encrypt_decrypt_default_names(
    plain: pathlib.Path, password_file: str, capsys: pytest.CaptureFixture[str]
) -> None:
    original = plain.read_bytes()
    assert (
        run("encrypt", str(plain), "--cost", COST, "--password-file", password_file)
        == 0
    )
    sealed = plain.with_name("notes.txt.mvx")
    assert morvex.decrypt_bytes(sealed.read_bytes(), SECRET) == original
    plain.unlink()
    assert run("decrypt", str(sealed), "--password-file", password_file) == 0
    assert plain.read_bytes() == original
    captured = capsys.readouterr()
    assert captured.out == captured.err == ""
    assert not staging_left(plain.parent)


@pytest.mark.parametrize("threads", ["0", "1", "3"])
def test_encrypt_decrypt_named_outputs(
    plain: pathlib.Path, password_file: str, tmp_path: pathlib.Path, threads: str
) -> None:
    sealed, opened = tmp_path / "sealed.bin", tmp_path / "opened.bin"
    common = ["--threads", threads, "--password-file", password_file]
    assert run("encrypt", str(plain), "-o", str(sealed), "--cost", "0", *common) == 0
    assert run("decrypt", str(sealed), "--output", str(opened), *common) == 0
    assert opened.read_bytes() == plain.read_bytes()


def test_outputs_are_not_overwritten_without_force(
    plain: pathlib.Path,
    password_file: str,
    tmp_path: pathlib.Path,
    capsys: pytest.CaptureFixture[str],
) -> None:
    target = tmp_path / "target"
    target.write_bytes(b"keep me")
    encrypt = ["encrypt", str(plain), "-o", str(target), "--cost", "0"]
    assert run(*encrypt, "--password-file", password_file) == 2
    assert capsys.readouterr().err == (
        f"morvex: error: output file exists: {target} (use --force to overwrite)\n"
    )
    assert target.read_bytes() == b"keep me"
    assert run(*encrypt, "--force", "--password-file", password_file) == 0
    assert morvex.decrypt_bytes(target.read_bytes(), SECRET) == plain.read_bytes()


def test_an_input_may_be_replaced_by_its_own_output(
    plain: pathlib.Path, password_file: str
) -> None:
    original = plain.read_bytes()
    args = ["-o", str(plain), "--force", "--password-file", password_file]
    assert run("encrypt", str(plain), "--cost", "0", *args) == 0
    assert plain.read_bytes() != original
    assert run("decrypt", str(plain), *args) == 0
    assert plain.read_bytes() == original


def test_several_files_take_one_password_and_one_key_derivation(
    tmp_path: pathlib.Path,
    password_file: str,
    monkeypatch: pytest.MonkeyPatch,
    capsys: pytest.CaptureFixture[str],
) -> None:
    monkeypatch.chdir(tmp_path)
    contents = {name: name.encode() * 70000 for name in ("a", "b", "c")}
    for name, data in contents.items():
        (tmp_path / name).write_bytes(data)
    asked: list[str] = []

    def counted[F: Callable[..., object]](step: str, function: F) -> F:
        def call(*args: object, **kwargs: object) -> object:
            asked.append(step)
            return function(*args, **kwargs)

        return cast(F, call)

    monkeypatch.setattr(
        _unlocked,
        "sealed_derive_key",
        counted("derive", _unlocked.sealed_derive_key),
    )
    monkeypatch.setattr(
        _file_commands,
        "obtain_password",
        counted("prompt", _password_input.obtain_password),
    )
    args = ["--cost", "0", "--lanes", "2", "--password-file", password_file]
    assert run("encrypt", "a", "b", "c", *args) == 0
    assert asked == ["prompt", "derive"]
    seeds = set()
    for name, data in contents.items():
        container = (tmp_path / f"{name}.mvx").read_bytes()
        header = morvex.read_container_header(io.BytesIO(container))
        assert isinstance(header, SealedHeader)
        assert (header.version, header.cost, header.lanes) == (2, 0, 2)
        seeds.add(header.seed)
        assert morvex.decrypt_bytes(container, SECRET) == data
    assert len(seeds) == 3
    assert capsys.readouterr().err == ""
    assert not staging_left(tmp_path)


def test_a_file_that_fails_among_several_leaves_the_others_done(
    tmp_path: pathlib.Path,
    password_file: str,
    monkeypatch: pytest.MonkeyPatch,
    capsys: pytest.CaptureFixture[str],
) -> None:
    monkeypatch.chdir(tmp_path)
    for name in ("a", "b", "c"):
        (tmp_path / name).write_bytes(name.encode())
    (tmp_path / "b.mvx").write_bytes(b"keep me")
    (tmp_path / "d").mkdir()
    args = ["--cost", "0", "--password-file", password_file]
    assert run("encrypt", "a", "d", "b", "c", *args) == 2
    assert capsys.readouterr().err == (
        "morvex: error: input is a directory: d\n"
        "morvex: error: output file exists: b.mvx (use --force to overwrite)\n"
    )
    assert (tmp_path / "b.mvx").read_bytes() == b"keep me"
    for name in ("a", "c"):
        container = (tmp_path / f"{name}.mvx").read_bytes()
        assert morvex.decrypt_bytes(container, SECRET) == name.encode()
    # Nothing to do: no password is asked for.
    assert run("encrypt", "d", "b", "--password-file", "nowhere") == 2
    assert "nowhere" not in capsys.readouterr().err
    assert not staging_left(tmp_path)


@pytest.mark.parametrize(
    ("args", "message"),
    [
        (["a", "b", "-o", "out"], "-o names the output of one input"),
        (["a", "-"], "standard input (-) is encrypted alone"),
        (["a", "--format", "morvex01", "--lanes", "2"], "--lanes is for sealed"),
        # Not named: a password typed after the file would be shown.
        (["a", "hunter2", "b"], "input 2 of 3 does not exist (not shown"),
    ],
)
def test_several_files_refused_as_usage_errors(
    tmp_path: pathlib.Path,
    password_file: str,
    monkeypatch: pytest.MonkeyPatch,
    capsys: pytest.CaptureFixture[str],
    args: list[str],
    message: str,
) -> None:
    monkeypatch.chdir(tmp_path)
    for name in ("a", "b"):
        (tmp_path / name).write_bytes(b"data")
    assert run("encrypt", *args, "--cost", "0", "--password-file", password_file) == 2
    assert message in capsys.readouterr().err
    assert sorted(path.name for path in tmp_path.iterdir()) == [
        "a",
        "b",
        "password.txt",
    ]


def test_wrong_password_writes_nothing(
    plain: pathlib.Path,
    tmp_path: pathlib.Path,
    password_file: str,
    capsys: pytest.CaptureFixture[str],
) -> None:
    sealed = tmp_path / "sealed"
    old = tmp_path / "old"
    sealed.write_bytes(morvex.encrypt_bytes(plain.read_bytes(), "the right one", 0))
    old.write_bytes(
        morvex.encrypt_bytes(plain.read_bytes(), "the right one", 0, format="morvex01")
    )
    existing = tmp_path / "existing"
    existing.write_bytes(b"untouched")
    for container in (sealed, old):
        for output in (tmp_path / "fresh", existing):
            args = ["decrypt", str(container), "-o", str(output), "--force"]
            assert run(*args, "--password-file", password_file) == 1
    assert capsys.readouterr().err == (
        "morvex: error: wrong password, or the container's header is damaged "
        "(the two cannot be told apart)\n" * 2 + "morvex: error: wrong password\n" * 2
    )
    assert not (tmp_path / "fresh").exists()
    assert existing.read_bytes() == b"untouched"
    assert not staging_left(tmp_path)


def input_errors(tmp_path: pathlib.Path) -> list[tuple[list[str], str]]:
    not_container = tmp_path / "text.mvx"
    not_container.write_bytes(b"just some text, no container")
    truncated = tmp_path / "truncated.mvx"
    truncated.write_bytes(morvex.encrypt_bytes(b"", "pw", 0, format="morvex01")[:20])
    cut = tmp_path / "cut.mvx"
    cut.write_bytes(morvex.encrypt_bytes(b"", "pw", 0)[:20])
    (tmp_path / "folder").mkdir()
    return [
        (["encrypt", "x.txt"], "input file not found: x.txt"),
        (["decrypt", "missing.mvx"], "input file not found: missing.mvx"),
        (["encrypt", "folder"], "input is a directory: folder"),
        (["decrypt", "text.mvx"], "not a morvex container: text.mvx"),
        (["decrypt", "truncated.mvx"], "truncated container header: truncated.mvx"),
        (["decrypt", "cut.mvx"], "truncated container header: cut.mvx"),
        # The output is checked before the input is read or a key derived.
        (
            ["decrypt", "text.mvx", "-o", "no/such/dir/out"],
            "output directory not found: no/such/dir/out",
        ),
        (["encrypt", "pw", "-o", "folder", "--force"], "output is a directory: folder"),
        (["encrypt", "pw", "-o", "folder/"], "output is a directory: folder/"),
        (["decrypt", "text.mvx", "-o", "new/"], "output is a directory: new/"),
        (
            ["hash", "--password-file", "/dev/zero"],
            "password file has a first line longer than 64 KiB: /dev/zero",
        ),
        (
            ["decrypt", "pw"],
            "cannot name the output of pw (no .mvx suffix); use -o FILE",
        ),
        (["info", "text.mvx"], "not a morvex container: text.mvx"),
        (["info", "truncated.mvx"], "truncated container header: truncated.mvx"),
        (["info", "cut.mvx"], "truncated container header: cut.mvx"),
        (["hash", "--password-file", "nope"], "password file not found: nope"),
    ]


def test_errors_are_one_line(
    tmp_path: pathlib.Path,
    monkeypatch: pytest.MonkeyPatch,
    capsys: pytest.CaptureFixture[str],
) -> None:
    monkeypatch.chdir(tmp_path)
    (tmp_path / "pw").write_text(SECRET)
    for args, message in input_errors(tmp_path):
        if "--password-file" not in args:
            args = [*args, "--password-file", "pw"] if args[0] != "info" else args
        assert run(*args) == 2, args
        captured = capsys.readouterr()
        assert captured.err == f"morvex: error: {message}\n", args
        assert captured.out == ""
    assert sorted(path.name for path in tmp_path.iterdir()) == [
        "cut.mvx",
        "folder",
        "pw",
        "text.mvx",
        "truncated.mvx",
    ]


@pytest.mark.parametrize(
    "args",
    [
        ["hash", "--cost", "31"],
        ["hash", "--cost", "-1"],
        ["hash", "--cost", "ten"],
        ["encrypt", "x", "--threads", "-1"],
        ["bench", "--target", "0"],
        ["frobnicate"],
        ["encrypt"],
        [],
        # A password typed where it does not belong is not shown back.
        ["hash", "--password", SECRET],
        ["hash", f"--password={SECRET}"],
        ["encrypt", "in", f"-p{SECRET}"],
        ["encrypt", "in", f"-f{SECRET}"],
        ["encrypt", "in", f"--progress={SECRET}"],
        ["encrypt", "in", SECRET],
        [SECRET, "encrypt"],
    ],
)
def test_usage_errors(args: list[str], capsys: pytest.CaptureFixture[str]) -> None:
    assert run(*args) == 2
    error = capsys.readouterr().err
    assert error.startswith("morvex: error: ")
    assert error.endswith(" --help')\n")
    assert error.count("\n") == 1
    assert SECRET not in error


# info and bench


def test_info_shows_the_header(
    tmp_path: pathlib.Path, capsys: pytest.CaptureFixture[str]
) -> None:
    container = morvex.encrypt_bytes(b"x" * 5000, "pw", 3, format="morvex01")
    salt = stored_salt(container).decode()
    path = tmp_path / "c.mvx"
    path.write_bytes(container)
    assert run("info", str(path)) == 0
    assert capsys.readouterr().out.splitlines() == [
        f"file:             {path}",
        "format:           MORVEX01 (not authenticated)",
        f"salt:             {salt} (16 characters)",
        "cost:             3 (8 rounds per key derivation)",
        f"verifier length:  {verifier_length(container)} bytes",
        f"header size:      {header_size(container)} bytes",
        "payload size:     5000 bytes (0.0 MiB)",
    ]


def test_bench_names_the_cost_that_fits(capsys: pytest.CaptureFixture[str]) -> None:
    assert run("bench", "--max-cost", "3", "--target", "60") == 0
    lines = capsys.readouterr().out.splitlines()
    assert lines[0].startswith(f"vector path: {_unlocked.simd_path()} (")
    assert lines[1] == "time: the median of 5 runs at each cost"
    assert lines[2].split() == ["cost", "rounds", "time", "peak", "memory"]
    assert [line.split()[:2] for line in lines[3:7]] == [
        ["0", "1"],
        ["1", "2"],
        ["2", "4"],
        ["3", "8"],
    ]
    assert lines[7].startswith("cost 3 is the highest that hashes within 60000.0 ms")

    assert run("bench", "--target", "1e-9") == 0
    lines = capsys.readouterr().out.splitlines()
    assert len(lines) == 6
    assert lines[4] == "no cost hashes within 0.0 ms on this machine"


def test_bench_compares_the_default_key_derivation_with_scrypt(
    monkeypatch: pytest.MonkeyPatch, capsys: pytest.CaptureFixture[str]
) -> None:
    # Cheap stand-ins for the defaults and for scrypt, so that the test only
    # runs what the comparison wires together.
    monkeypatch.setattr(_costs, "SEALED_DEFAULT_COST", 2)
    monkeypatch.setattr(_arguments, "SEALED_DEFAULT_LANES", 3)
    monkeypatch.setattr(_bench_command, "SCRYPT_LOG_N", 8)
    assert run("bench", "--max-cost", "0", "--against-scrypt") == 0
    lines = capsys.readouterr().out.splitlines()
    start = lines.index(
        "against scrypt N=2^8, r=8, p=1 (age's passphrase mode), the median "
        "of 3 runs of each taken in turn:"
    )
    rows = [line.rsplit(None, 4) for line in lines[start + 2 : start + 5]]
    assert [row[0] for row in rows] == [
        "scrypt",
        "one guess: derive_key, cost 2, 3 lanes",
        "decrypt_file of a 1-byte sealed file",
    ]
    assert all(row[2] == row[4] == "s" for row in rows)
    assert lines[start + 5].startswith("one guess costs ")
    assert lines[start + 5].endswith("x its wall time")


@pytest.mark.parametrize(
    ("seconds", "timed", "median"),
    [
        ([0.1, 0.9, 0.1, 0.1, 0.1], 5, 0.1),  # one slow hash does not decide
        ([0.9, 0.1, 0.9, 0.1, 0.9], 5, 0.9),
        ([0.9, 0.9, 0.9], 3, 0.9),  # the median cannot fit any more
        ([0.1, 0.9, 0.9, 0.9], 4, 0.9),
    ],
)
def test_bench_takes_the_median_of_its_runs(
    monkeypatch: pytest.MonkeyPatch, seconds: list[float], timed: int, median: float
) -> None:
    # Each run reads the clock as it starts and as it ends.
    readings = iter([reading for s in seconds for reading in (0.0, s)])
    runs: list[int] = []
    clock = types.SimpleNamespace(perf_counter=lambda: next(readings))
    monkeypatch.setattr(_bench_command, "time", clock)
    assert _bench_command.median_time(runs.append, 7, 0.5) == median
    assert runs == [7] * timed


# Processes: entry points, pipes, terminals, interrupts, full disks


def test_entry_points(tmp_path: pathlib.Path) -> None:
    script = pathlib.Path(sys.executable).with_name("morvex")
    for command in ([str(script)], cli_command()):
        result = subprocess.run(
            [*command, "--version"], cwd=tmp_path, capture_output=True, text=True
        )
        assert (result.returncode, result.stdout) == (0, "morvex 0.1.0\n")


def test_standard_input_and_output(tmp_path: pathlib.Path, password_file: str) -> None:
    data = os.urandom(300_000)

    def cli(*args: str, stdin: bytes) -> bytes:
        return subprocess.run(
            [*cli_command(), *args, "--password-file", password_file],
            cwd=tmp_path,
            input=stdin,
            capture_output=True,
            check=True,
        ).stdout

    sealed = cli("encrypt", "-", "--cost", "0", stdin=data)
    assert morvex.decrypt_bytes(sealed, SECRET) == data
    assert cli("decrypt", "-", "-o", "-", stdin=sealed) == data
    info = subprocess.run(
        [*cli_command(), "info", "-"], cwd=tmp_path, input=sealed, capture_output=True
    )
    # Five chunks of 64 KiB, the last short, each with its 16-byte tag.
    assert b"payload size:     300080 bytes" in info.stdout
    assert b"chunks:           5 (300000 plaintext bytes)" in info.stdout
    stored = morvex.hash_password(SECRET, 0)
    assert cli("verify", "-", "--cost", "0", stdin=stored.encode() + b"\n") == (
        b"the password matches\n"
    )
    assert not staging_left(tmp_path)


def test_decrypting_garbage_from_standard_input(
    tmp_path: pathlib.Path, password_file: str
) -> None:
    result = subprocess.run(
        [*cli_command(), "decrypt", "-", "--password-file", password_file],
        cwd=tmp_path,
        input=b"not a container",
        capture_output=True,
    )
    assert result.returncode == 2
    assert result.stderr == b"morvex: error: not a morvex container: standard input\n"
    assert result.stdout == b""


def test_no_terminal_no_prompt(tmp_path: pathlib.Path) -> None:
    # A new session has no controlling terminal: the password would otherwise
    # be read, with echo, from standard input.
    result = subprocess.run(
        [*cli_command(), "hash"],
        cwd=tmp_path,
        input=b"typed\ntyped\n",
        capture_output=True,
        start_new_session=True,
    )
    assert result.returncode == 2
    assert b"--password-file" in result.stderr


def test_terminal_prompts_without_echo(tmp_path: pathlib.Path) -> None:
    typed = SECRET.encode()
    status, shown = run_in_terminal(
        tmp_path,
        ["hash", "--cost", "0"],
        [(b"Password: ", typed + b"\n"), (b"Repeat password: ", typed + b"\n")],
    )
    assert status == 0, shown
    assert typed not in shown
    stored = shown.rsplit(b"Repeat password: ", 1)[1].strip().decode()
    assert morvex.PasswordHasher().verify(stored, SECRET)


def test_binary_output_to_a_terminal_is_refused(
    tmp_path: pathlib.Path, plain: pathlib.Path
) -> None:
    status, shown = run_in_terminal(tmp_path, ["encrypt", plain.name, "-o", "-"], [])
    assert status == 2
    assert b"morvex: error: refusing to write binary output to a terminal" in shown
    assert b"Password" not in shown


@pytest.mark.parametrize(
    ("plaintext", "shown_as"),
    [
        (
            "line one\ncaf\u00e9\tok \u00a0\u2603\n".encode(),
            "line one\r\ncaf\u00e9\tok",
        ),
        (b"", None),
        (b"clear \x1b[2J screen", None),  # an escape sequence
        ("left \u202e thgir".encode(), None),  # a bidi override
        (b"\xff\xfe not UTF-8", None),
        (bytes(range(256)), None),
    ],
)
def test_decrypt_to_a_terminal_shows_only_printable_text(
    tmp_path: pathlib.Path, password_file: str, plaintext: bytes, shown_as: str | None
) -> None:
    (tmp_path / "sealed.mvx").write_bytes(morvex.encrypt_bytes(plaintext, SECRET, 0))
    args = ["decrypt", "sealed.mvx", "-o", "-", "--password-file", password_file]
    status, shown = run_in_terminal(tmp_path, args, [])
    if shown_as is None and plaintext:
        assert status == 2, shown
        assert shown == (
            b"morvex: error: refusing to write the plaintext to a terminal: it is "
            b"not printable text; use -o FILE or redirect standard output\r\n"
        )
    else:
        assert status == 0, shown
        assert shown.startswith((shown_as or "").encode())


def test_printable_text_is_held_back_up_to_a_limit(
    monkeypatch: pytest.MonkeyPatch,
) -> None:
    monkeypatch.setattr(_io.PrintableTerminal, "HELD", 8)
    shown = io.BytesIO()
    with _io.PrintableTerminal(shown) as terminal:
        terminal.write(b"caf")
        terminal.write("\u00e9".encode()[:1])  # a character cut in two
        assert shown.getvalue() == b""  # nothing yet: within the limit
        terminal.write("\u00e9".encode()[1:] + b" au lait")
        assert shown.getvalue() == "caf\u00e9 au lait".encode()
    with pytest.raises(CommandError, match="not printable text"):  # noqa: SIM117
        with _io.PrintableTerminal(shown) as terminal:
            terminal.write(b"ends in\x00")
    with pytest.raises(CommandError, match="not printable text"):  # noqa: SIM117
        with _io.PrintableTerminal(shown) as terminal:
            terminal.write("cut \u00e9".encode()[:-1])
    # A failure ends the command: what is held is not shown.
    with pytest.raises(ValueError):  # noqa: SIM117
        with _io.PrintableTerminal(shown) as terminal:
            terminal.write(b"short")
            raise ValueError
    assert shown.getvalue() == "caf\u00e9 au lait".encode()


def test_armor_may_go_to_a_terminal(tmp_path: pathlib.Path, password_file: str) -> None:
    (tmp_path / "note").write_bytes(b"\x00binary\xff")
    args = ["encrypt", "note", "-o", "-", "--armor", "--cost", "0"]
    status, shown = run_in_terminal(
        tmp_path, [*args, "--password-file", password_file], []
    )
    assert status == 0, shown
    armored = shown.replace(b"\r\n", b"\n")
    assert armored.startswith(b"-----BEGIN MORVEX ENCRYPTED FILE-----\n")
    assert armored.endswith(b"\n-----END MORVEX ENCRYPTED FILE-----\n")
    (tmp_path / "note.asc").write_bytes(armored)
    assert (
        run(
            "decrypt",
            str(tmp_path / "note.asc"),
            "-o",
            str(tmp_path / "out"),
            "--password-file",
            password_file,
        )
        == 0
    )
    assert (tmp_path / "out").read_bytes() == b"\x00binary\xff"


BEGIN_LINE = b"-----BEGIN MORVEX ENCRYPTED FILE-----\n"
END_LINE = b"-----END MORVEX ENCRYPTED FILE-----\n"


def armored(tmp_path: pathlib.Path, password_file: str, data: bytes) -> bytes:
    (tmp_path / "data").write_bytes(data)
    args = ["--armor", "--cost", "0", "--password-file", password_file]
    assert run("encrypt", str(tmp_path / "data"), "-o", str(tmp_path / "a"), *args) == 0
    return (tmp_path / "a").read_bytes()


def test_armor_round_trips_through_files_and_pipes(
    tmp_path: pathlib.Path, password_file: str, capsys: pytest.CaptureFixture[str]
) -> None:
    data = os.urandom(100_000)
    text = armored(tmp_path, password_file, data)
    lines = text.splitlines(keepends=True)
    assert lines[0] == BEGIN_LINE and lines[-1] == END_LINE
    assert {len(line) for line in lines[1:-2]} == {65}  # 64 characters a line
    body = b"".join(line.strip() for line in lines[1:-1])
    assert morvex.decrypt_bytes(base64.b64decode(body), SECRET) == data
    # Read from a file, and from a pipe, with CRLF line endings and spaces.
    (tmp_path / "crlf").write_bytes(text.replace(b"\n", b" \r\n"))
    opened = tmp_path / "opened"
    for source in ("a", "crlf"):
        args = ["-o", str(opened), "-f", "--password-file", password_file]
        assert run("decrypt", str(tmp_path / source), *args) == 0
        assert opened.read_bytes() == data
    piped = subprocess.run(
        [*cli_command(), "decrypt", "-", "--password-file", password_file],
        input=text,
        capture_output=True,
        check=True,
    )
    assert piped.stdout == data
    assert run("info", str(tmp_path / "crlf")) == 0
    shown = capsys.readouterr().out.splitlines()
    assert shown[1] == (
        "format:           sealed, version 2 (authenticated), armored (base64 text)"
    )
    assert shown[-1].startswith("payload size:     ")


@pytest.mark.parametrize(
    ("damage", "reason"),
    [
        (lambda text: text.removesuffix(END_LINE), "no end line"),
        (lambda text: text + b"more\n", "text after the end line"),
        (lambda text: text.replace(b"\n", b"\n*\n", 2), "a line is not base64"),
        (
            lambda text: BEGIN_LINE[:-1] + b" x" + text[len(BEGIN_LINE) - 1 :],
            "its begin line",
        ),
    ],
)
def test_damaged_armor_is_refused(
    tmp_path: pathlib.Path,
    password_file: str,
    capsys: pytest.CaptureFixture[str],
    damage: Callable[[bytes], bytes],
    reason: str,
) -> None:
    damaged = tmp_path / "damaged"
    damaged.write_bytes(damage(armored(tmp_path, password_file, b"data" * 1000)))
    args = ["-o", str(tmp_path / "out"), "--password-file", password_file]
    assert run("decrypt", str(damaged), *args) == 2
    assert capsys.readouterr().err == (
        f"morvex: error: damaged armor ({reason}): {damaged}\n"
    )
    assert not (tmp_path / "out").exists()


def test_progress_on_a_terminal(tmp_path: pathlib.Path, password_file: str) -> None:
    large = tmp_path / "large.bin"
    large.write_bytes(os.urandom(1 << 20) * 12)
    status, shown = run_in_terminal(
        tmp_path,
        ["encrypt", large.name, "--cost", "0", "--password-file", password_file],
        [],
    )
    assert status == 0, shown
    assert b"\rencrypting" in shown
    assert b"encrypted 12.0 MiB in " in shown
    assert large.with_name("large.bin.mvx").is_file()


def test_progress_in_a_log(
    plain: pathlib.Path, password_file: str, capsys: pytest.CaptureFixture[str]
) -> None:
    args = ["--progress", "--password-file", password_file]
    assert run("encrypt", str(plain), "--cost", "0", *args) == 0
    error = capsys.readouterr().err
    assert "\r" not in error
    assert error.splitlines()[-2] == "encrypting: 100% (0.0 MiB of 0.0 MiB)"
    assert error.splitlines()[-1].startswith("encrypted 0.0 MiB in ")


def test_full_disk_leaves_no_output(tmp_path: pathlib.Path, password_file: str) -> None:
    large = tmp_path / "large.bin"
    large.write_bytes(bytes(3 << 20))

    def limit_file_size() -> None:
        # Writes beyond 1 MiB fail as on a full disk, instead of a signal.
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))

    result = subprocess.run(
        [
            *cli_command(),
            "encrypt",
            large.name,
            "--cost",
            "0",
            "--password-file",
            password_file,
        ],
        cwd=tmp_path,
        capture_output=True,
        preexec_fn=limit_file_size,
    )
    assert result.returncode == 2
    assert result.stderr == (
        b"morvex: error: encryption failed: file too large: large.bin.mvx\n"
    )
    assert not staging_left(tmp_path)
    assert not large.with_name("large.bin.mvx").exists()


def test_decrypt_refuses_a_crafted_cost(
    tmp_path: pathlib.Path, password_file: str, capsys: pytest.CaptureFixture[str]
) -> None:
    container = with_cost(
        morvex.encrypt_bytes(b"data", SECRET, 3, format="morvex01"), 25
    )
    # 2^25 rounds: days, terabytes
    sealed = tmp_path / "crafted.mvx"
    sealed.write_bytes(container)
    assert run("decrypt", str(sealed), "--password-file", password_file) == 2
    assert capsys.readouterr().err == (
        f"morvex: error: {sealed} asks for more work (cost 25, 16-byte salt) "
        "than --max-cost 24 allows; raise --max-cost to decrypt it\n"
    )
    assert (
        run(
            "decrypt", str(sealed), "--max-cost", "24", "--password-file", password_file
        )
        == 2
    )
    sealed.write_bytes(with_cost(container, 3))
    args = ["--max-cost", "3", "--password-file", password_file]
    assert run("decrypt", str(sealed), *args) == 0
    assert (tmp_path / "crafted").read_bytes() == b"data"


def test_encrypt_refuses_a_cost_that_decrypt_refuses_by_default(
    plain: pathlib.Path, password_file: str, capsys: pytest.CaptureFixture[str]
) -> None:
    sealed = plain.with_name("notes.txt.mvx")
    assert run("encrypt", str(plain), "--cost", "25", "--password-file", "-") == 2
    assert capsys.readouterr().err == (
        "morvex: error: --cost 25 with 6 lanes (work 6 x 2^25) is above --max-cost "
        "24, and 'morvex decrypt' refuses such a file unless given --max-cost "
        "28; add --max-cost 28 to encrypt it anyway\n"
    )
    args = ["--password-file", password_file]
    # The lanes count: 3 lanes of 2^3 need --max-cost 5.
    lanes = ["--cost", "3", "--lanes", "3"]
    assert run("encrypt", str(plain), *lanes, "--max-cost", "4", *args) == 2
    assert "(work 3 x 2^3)" in capsys.readouterr().err
    assert not sealed.exists()
    assert run("encrypt", str(plain), *lanes, "--max-cost", "5", *args) == 0
    assert run("decrypt", str(sealed), "-o", "-", "--max-cost", "4", *args) == 2
    assert run("decrypt", str(sealed), "-o", "-", "--max-cost", "5", *args) == 0
    capsys.readouterr()
    legacy = ["--cost", "3", "--format", "morvex01", "--max-cost", "2", "-f", *args]
    assert run("encrypt", str(plain), *legacy) == 2
    assert capsys.readouterr().err.startswith(
        "morvex: error: --cost 3 is above --max-cost 2, and 'morvex decrypt' "
        "refuses such a file unless given --max-cost 3;"
    )
