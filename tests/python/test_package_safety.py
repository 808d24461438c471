"""What the package guarantees beyond the extension: no password in any
message, owner-only decrypted files, a bound on the work a container can ask
for, calls that Ctrl-C stops, and a clear error for a password too long for
its container."""

import os
import pathlib
import signal
import subprocess
import sys
import textwrap
import time
import traceback
from collections.abc import Callable

import pytest

import morvex
from morvex import _morvex
from morvex._costs import DEFAULT_MAX_COST, check_container_work

SECRET = "hunter2"
SALT = "abcdefghijklmnop"


def container(salt: str, cost: int, password: str = SECRET) -> bytes:
    """A header-only container (empty payload) with any salt and cost; the
    verifier is computed only when the cost is cheap enough to compute."""
    key = _morvex.hash_password(password, cost, salt)
    verifier = _morvex.hash_password(key, cost, salt).encode()
    return crafted(salt.encode(), cost, verifier)


def crafted(salt: bytes, cost: int, verifier: bytes) -> bytes:
    def field(value: int) -> bytes:
        return value.to_bytes(2, "little")

    return (
        b"MORVEX01"
        + field(len(salt))
        + salt
        + field(cost)
        + field(len(verifier))
        + verifier
    )


# Passwords never appear in output


def every_message(error: BaseException) -> str:
    """The whole printed traceback, chained exceptions included."""
    return "".join(traceback.format_exception(error))


def wrong_type_calls(tmp: pathlib.Path) -> list[tuple[Callable[[], object], str]]:
    sealed = tmp / "sealed"
    stored = _morvex.hash_password(SECRET, 0, SALT)
    return [
        (lambda: morvex.decrypt_file("a", "b", SECRET, threads=1.5), "threads"),  # type: ignore[arg-type]
        (lambda: morvex.verify_password(SECRET, stored, cost=10.0), "cost"),  # type: ignore[arg-type]
        (lambda: morvex.encrypt_file(0, sealed, SECRET), "input_file"),  # type: ignore[arg-type]
        (lambda: morvex.encrypt_file("a", None, SECRET), "output_file"),  # type: ignore[arg-type]
        (lambda: morvex.encrypt_file("a", "\ud800", SECRET), "output_file"),
        (
            lambda: morvex.encrypt_file("a", sealed, SECRET, io_buf_mb=2**31),
            "io_buf_mb",
        ),
        (lambda: morvex.hash_password(SECRET, 0, salt="\ud800"), "salt"),
        (lambda: morvex.hash_password(SECRET, 0, salt=0), "salt"),
        (lambda: morvex.hash_password(SECRET + "\ud800"), "password"),
        (lambda: morvex.hash_password(SECRET, "10"), "cost"),  # type: ignore[arg-type]
        (lambda: morvex.encrypt_bytes(bytearray(b"x"), SECRET), "data"),  # type: ignore[arg-type]
        (lambda: morvex.decrypt_bytes(b"x", SECRET, max_cost="24"), "max_cost"),  # type: ignore[arg-type]
        (lambda: morvex.verify_password(SECRET, 5), "hash"),  # type: ignore[arg-type]
    ]


def test_wrong_types_name_the_argument_and_never_show_the_password(
    tmp_path: pathlib.Path,
) -> None:
    for call, parameter in wrong_type_calls(tmp_path):
        with pytest.raises(TypeError) as caught:
            call()
        assert parameter in str(caught.value)
        assert SECRET not in every_message(caught.value)
    assert list(tmp_path.iterdir()) == []


def test_failures_after_the_checks_never_show_the_password(
    tmp_path: pathlib.Path,
) -> None:
    sealed = morvex.encrypt_bytes(b"data", "another", 0)
    calls: list[Callable[[], object]] = [
        lambda: morvex.decrypt_bytes(sealed, SECRET),
        lambda: morvex.decrypt_bytes(b"not a container", SECRET),
        lambda: morvex.encrypt_file(tmp_path / "missing", tmp_path / "x", SECRET),
        lambda: morvex.encrypt_bytes(b"data", SECRET * 5000, 0, format="morvex01"),
        lambda: morvex.verify_password(SECRET, "malformed"),
    ]
    for call in calls:
        with pytest.raises(Exception) as caught:
            call()
        assert SECRET not in every_message(caught.value)


def test_str_paths_that_are_not_utf8_name_their_files(tmp_path: pathlib.Path) -> None:
    # What os.listdir() and sys.argv give for names that are not UTF-8.
    plain = os.fsdecode(os.fsencode(tmp_path) + b"/plain\xff")
    sealed = os.fsdecode(os.fsencode(tmp_path) + b"/sealed\xfe")
    opened = tmp_path / "opened"
    pathlib.Path(plain).write_bytes(b"abc")
    morvex.encrypt_file(plain, sealed, SECRET, cost=0)
    morvex.decrypt_file(sealed, opened, SECRET)
    assert opened.read_bytes() == b"abc"
    assert sorted(os.listdir(os.fsencode(tmp_path))) == [
        b"opened",
        b"plain\xff",
        b"sealed\xfe",
    ]


# Owner-only plaintext


@pytest.fixture
def sealed_file(tmp_path: pathlib.Path) -> pathlib.Path:
    plain = tmp_path / "plain"
    plain.write_bytes(b"secret plans " * 1000)
    sealed = tmp_path / "sealed"
    morvex.encrypt_file(plain, sealed, SECRET, cost=0)
    return sealed


@pytest.fixture
def open_umask() -> object:
    previous = os.umask(0o002)
    yield
    os.umask(previous)


def mode(path: pathlib.Path) -> int:
    return path.stat().st_mode & 0o777


@pytest.mark.usefixtures("open_umask")
@pytest.mark.parametrize(
    ("existing_mode", "expected_mode"),
    [(None, 0o600), (0o600, 0o600), (0o640, 0o640)],
    ids=["new", "existing-private", "existing-shared"],
)
def test_decrypted_output_is_never_more_open_than_owner_only_or_its_old_mode(
    sealed_file: pathlib.Path, existing_mode: int | None, expected_mode: int
) -> None:
    output = sealed_file.with_name("opened")
    if existing_mode is not None:
        output.write_bytes(b"old contents")
        output.chmod(existing_mode)
    morvex.decrypt_file(sealed_file, output, SECRET)
    assert output.read_bytes() == b"secret plans " * 1000
    assert mode(output) == expected_mode


@pytest.mark.usefixtures("open_umask")
def test_a_failed_decryption_leaves_the_output_path_as_it_was(
    sealed_file: pathlib.Path,
) -> None:
    output = sealed_file.with_name("opened")
    with pytest.raises(morvex.DecryptionError, match=r"^wrong password"):
        morvex.decrypt_file(sealed_file, output, "wrong")
    assert not output.exists()
    output.write_bytes(b"kept")
    with pytest.raises(morvex.DecryptionError, match=r"^wrong password"):
        morvex.decrypt_file(sealed_file, output, "wrong")
    assert output.read_bytes() == b"kept"
    assert mode(output) == 0o664


# The work a container may ask for


@pytest.mark.parametrize(
    ("cost", "salt_length", "max_cost", "refused"),
    [
        (24, 16, 24, None),
        (25, 16, 24, "cost 25.0 with a 16-byte salt"),
        (25, 16, 25, None),
        (24, 8, 24, None),  # short salts count as 16 bytes
        (12, 0, 12, None),
        (13, 0, 12, "cost 13.0"),
        (31, 65535, 0, None),  # no round runs
        (32 + 10, 16, 10, None),  # only the low five bits count
        (20, 4096, 24, "cost 28.0 with a 16-byte salt"),
        (10, 65535, 24, "hold about"),  # the crafted file of 66 KB
        (10, 1024, 24, None),
        (10, 2048, 24, "hold about"),
        (10, 2048, 25, None),
        (10, 65535, None, None),
    ],
)
def test_container_work_bound(
    cost: int, salt_length: int, max_cost: int | None, refused: str | None
) -> None:
    if refused is None:
        check_container_work(cost, salt_length, max_cost)
        return
    with pytest.raises(ValueError, match="max_cost") as caught:
        check_container_work(cost, salt_length, max_cost)
    assert refused in str(caught.value)
    assert "max_cost=None" in str(caught.value)


def test_containers_made_at_recommended_costs_pass_the_default() -> None:
    for cost in range(25):
        check_container_work(cost, 16, DEFAULT_MAX_COST)


def decryptors(
    tmp_path: pathlib.Path,
) -> list[Callable[[bytes, int | None], object]]:
    def from_file(data: bytes, max_cost: int | None) -> object:
        source = tmp_path / "container"
        source.write_bytes(data)
        morvex.decrypt_file(source, tmp_path / "opened", SECRET, max_cost=max_cost)
        return None

    def from_bytes(data: bytes, max_cost: int | None) -> object:
        return morvex.decrypt_bytes(data, SECRET, max_cost=max_cost)

    return [from_bytes, from_file]


def test_decryption_refuses_a_crafted_container_before_hashing(
    tmp_path: pathlib.Path,
) -> None:
    # A 65535-byte salt at cost 10 would take minutes and gigabytes; cost 30
    # hours. Refused at once, with nothing written.
    for data in (
        crafted(b"s" * 65535, 10, b"v"),
        crafted(SALT.encode(), 30, b"v"),
    ):
        for decrypt in decryptors(tmp_path):
            with pytest.raises(ValueError, match="pass a higher max_cost"):
                decrypt(data, DEFAULT_MAX_COST)
            assert not (tmp_path / "opened").exists()


def test_max_cost_raises_or_removes_the_limit(tmp_path: pathlib.Path) -> None:
    small = container(SALT, 6)
    # Its verifier is not the password's: decrypting it shows that the key
    # was derived.
    long_salt = crafted(b"s" * 2048, 0, b"v")
    for decrypt in decryptors(tmp_path):
        with pytest.raises(ValueError, match="above max_cost=5"):
            decrypt(small, 5)
        assert decrypt(small, 6) in (b"", None)
        with pytest.raises(ValueError, match=r"like that of cost 7\.0"):
            decrypt(long_salt, 6)
        for max_cost in (7, None):
            with pytest.raises(ValueError, match=r"^Wrong password$"):
                decrypt(long_salt, max_cost)
    # The extension reads every container.
    with pytest.raises(ValueError, match=r"^Wrong password$"):
        _morvex.decrypt_bytes(long_salt, SECRET)


def test_decrypting_a_fifo_needs_the_limit_removed(tmp_path: pathlib.Path) -> None:
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    with pytest.raises(ValueError, match=r"not a regular file.*max_cost=None"):
        morvex.decrypt_file(fifo, tmp_path / "opened", SECRET)
    assert not (tmp_path / "opened").exists()


# A password too long for the container


def test_a_password_too_long_for_the_verifier_field_is_named(
    tmp_path: pathlib.Path,
) -> None:
    too_long = "p" * 30000  # at cost 0 the verifier grows with the password
    with pytest.raises(ValueError, match=r"^the password is too long"):
        morvex.encrypt_bytes(b"data", too_long, 0, format="morvex01")
    plain = tmp_path / "plain"
    plain.write_bytes(b"data")
    with pytest.raises(ValueError, match=r"^the password is too long"):
        morvex.encrypt_file(plain, tmp_path / "sealed", too_long, 0, format="morvex01")
    assert not (tmp_path / "sealed").exists()
    # A sealed container condenses the password first: any length will do.
    morvex.encrypt_file(plain, tmp_path / "sealed", too_long, 0)
    assert morvex.decrypt_bytes((tmp_path / "sealed").read_bytes(), too_long) == b"data"


# Interrupts

# Each program prints "started" just before its long call, which would take
# hours: the stored or given cost is 30, or the input never ends.
INTERRUPTED_CALLS = {
    "hash_password": "morvex.hash_password('pw', 30)",
    "PasswordHasher.hash": "morvex.PasswordHasher(30).hash('pw')",
    "verify_password": "morvex.verify_password('pw', '$abc$/$d', 30)",
    "encrypt_bytes": "morvex.encrypt_bytes(b'data', 'pw', 30)",
    "decrypt_bytes": "morvex.decrypt_bytes(CRAFTED, 'pw', max_cost=None)",
    "encrypt_file-hashing": "morvex.encrypt_file(PLAIN, OUTPUT, 'pw', 30)",
    "encrypt_file-streaming": (
        "morvex.encrypt_file(ENDLESS, OUTPUT, 'pw', 0, io_buf_mb=1)"
    ),
    "decrypt_file-hashing": (
        "morvex.decrypt_file(SEALED, OUTPUT, 'pw', max_cost=None)"
    ),
    "encrypt_stream": (
        "morvex.encrypt_stream(io.BytesIO(b'data'), io.BytesIO(), 'pw', cost=30)"
    ),
    "decrypt_stream": (
        "morvex.decrypt_stream(io.BytesIO(CRAFTED), io.BytesIO(), 'pw', max_cost=None)"
    ),
}

PROGRAM = textwrap.dedent(
    """\
    import io, os, pathlib, sys, threading
    import morvex

    directory = pathlib.Path(sys.argv[1])
    PLAIN, OUTPUT, SEALED, ENDLESS = (
        directory / name for name in ("plain", "output", "sealed", "endless")
    )
    CRAFTED = SEALED.read_bytes()
    os.mkfifo(ENDLESS)

    def feed():
        with open(ENDLESS, "wb") as pipe:
            while True:
                pipe.write(bytes(1 << 20))

    threading.Thread(target=feed, daemon=True).start()
    print("started", flush=True)
    try:
        {call}
    except KeyboardInterrupt:
        print("interrupted", flush=True)
    """
)


@pytest.mark.child_processes
@pytest.mark.parametrize(
    "call", list(INTERRUPTED_CALLS.values()), ids=list(INTERRUPTED_CALLS)
)
def test_ctrl_c_stops_a_long_call_and_leaves_no_output(
    tmp_path: pathlib.Path, call: str
) -> None:
    (tmp_path / "plain").write_bytes(b"data" * 1000)
    (tmp_path / "sealed").write_bytes(crafted(SALT.encode(), 30, b"v" * 600))
    with subprocess.Popen(
        [sys.executable, "-c", PROGRAM.format(call=call), str(tmp_path)],
        stdout=subprocess.PIPE,
        text=True,
    ) as process:
        assert process.stdout is not None
        try:
            assert process.stdout.readline() == "started\n"
            time.sleep(0.5)  # well into the hashing or the streaming
            process.send_signal(signal.SIGINT)
            interrupted = time.monotonic()
            # Generous: the machine is shared. Uninterrupted, each call runs
            # for hours.
            process.wait(timeout=30)
            took = time.monotonic() - interrupted
            printed = process.stdout.read()
        finally:
            process.kill()
    assert printed == "interrupted\n"
    assert process.returncode == 0
    assert took < 30
    assert not (tmp_path / "output").exists()
