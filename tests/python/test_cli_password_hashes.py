"""`morvex hash` and `morvex verify` with self-describing and bare hash
strings."""

import pathlib

import pytest
from support import SECRET, run

import morvex
from morvex._costs import HASHER_DEFAULT_COST


@pytest.fixture
def password_file(tmp_path: pathlib.Path) -> str:
    path = tmp_path / "password.txt"
    path.write_text(SECRET + "\n")
    return str(path)


LEGACY_WARNING = (
    "morvex: warning: the bare hash accepts near misses (a password one "
    "character off may match) and does not record its cost; leave out --legacy\n"
)


def hash_with(capsys: pytest.CaptureFixture[str], *args: str) -> str:
    assert run("hash", *args) == 0
    captured = capsys.readouterr()
    assert captured.err == (LEGACY_WARNING if "--legacy" in args else "")
    return captured.out.removesuffix("\n")


def test_hash_prints_the_self_describing_form(
    password_file: str, capsys: pytest.CaptureFixture[str]
) -> None:
    stored = hash_with(capsys, "--password-file", password_file)
    assert stored.startswith(f"$morvex$v=1$c={HASHER_DEFAULT_COST}$")
    assert morvex.PasswordHasher().verify(stored, SECRET)
    stored = hash_with(capsys, "--cost", "3", "--password-file", password_file)
    assert stored.startswith("$morvex$v=1$c=3$")


@pytest.mark.parametrize(("cost_args", "cost"), [(["--cost", "2"], 2), ([], 10)])
def test_hash_legacy_prints_the_bare_form(
    password_file: str,
    capsys: pytest.CaptureFixture[str],
    cost_args: list[str],
    cost: int,
) -> None:
    stored = hash_with(capsys, "--legacy", *cost_args, "--password-file", password_file)
    assert morvex.verify_password(SECRET, stored, cost)


HASHER = morvex.PasswordHasher(2)
# A fixed salt, so that every run checks the same strings.
BARE_COST_3 = morvex.hash_password(SECRET, 3, "Kq%7}zR(a]wxY3pL")


@pytest.mark.parametrize(
    ("stored", "args", "status", "message"),
    [
        (HASHER.hash(SECRET), [], 0, ""),
        (HASHER.hash(SECRET), ["--cost", "2"], 0, ""),
        (HASHER.hash(SECRET + "!"), [], 1, "the password does not match"),
        (
            HASHER.hash(SECRET),
            ["--cost", "3"],
            2,
            "the hash string records cost 2, not 3",
        ),
        (BARE_COST_3, ["--cost", "3"], 0, ""),
        (morvex.hash_password(SECRET, 10), [], 0, ""),  # the bare default, 10
        (BARE_COST_3, [], 1, "the password does not match"),
        (
            BARE_COST_3,
            ["--cost", "4"],
            1,
            "the password does not match",
        ),
        (HASHER.hash(SECRET).replace("v=1", "v=2"), [], 2, "malformed hash string"),
        ("$no-separator$", [], 2, "malformed hash string"),
    ],
)
def test_verify_reads_both_forms(
    password_file: str,
    capsys: pytest.CaptureFixture[str],
    stored: str,
    args: list[str],
    status: int,
    message: str,
) -> None:
    assert run("verify", stored, *args, "--password-file", password_file) == status
    captured = capsys.readouterr()
    if status == 0:
        assert captured.out == "the password matches\n"
    else:
        assert captured.err == f"morvex: error: {message}\n"


def test_a_bad_hash_is_reported_before_the_password_is_asked(
    capsys: pytest.CaptureFixture[str], monkeypatch: pytest.MonkeyPatch
) -> None:
    monkeypatch.setattr("morvex.cli._password_input.terminal_available", lambda: False)
    assert run("verify", "$morvex$v=1$c=2$short$digest") == 2
    assert capsys.readouterr().err == "morvex: error: malformed hash string\n"
