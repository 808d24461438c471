"""What the package guarantees beyond the extension: no password in any
message, owner-only decrypted files, a bound on the work a container can ask
for, calls that Ctrl-C stops, and a clear error for a password too long for
its container."""

import errno
import functools
import io
import os
import pathlib
import signal
import socket
import stat
import subprocess
import sys
import textwrap
import threading
import time
import traceback
import types
from collections.abc import Callable

import pytest
from support import default_signal_actions, status_of_forked_child

import morvex
from morvex import _functions, _interrupt, _morvex, _native, _sealed, _staging
from morvex._costs import (
    DEFAULT_MAX_COST,
    SEALED_DEFAULT_COST,
    SEALED_DEFAULT_LANES,
    check_container_work,
)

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


def _written_through_open(dst: io.BytesIO, password: object, **options: object) -> None:
    morvex.open(dst, "wb", password, **options).close()  # type: ignore[call-overload]


def _read_through_open(src: io.BytesIO, password: object, **options: object) -> None:
    morvex.open(src, "rb", password, **options).read()  # type: ignore[call-overload]


def stream_calls(dst: io.BytesIO) -> list[tuple[Callable[[], object], str]]:
    """Calls of the streams, open and PasswordHasher with one argument of the
    wrong kind; each would write into dst if it got that far."""
    sealed = _morvex.encrypt_bytes(b"data", SECRET, 0)
    bare = _morvex.hash_password(SECRET, 1, SALT)
    encrypt: Callable[..., object] = functools.partial(
        morvex.encrypt_stream, io.BytesIO(b"x"), dst
    )
    decrypt: Callable[..., object] = functools.partial(
        morvex.decrypt_stream, io.BytesIO(sealed), dst
    )
    write = functools.partial(_written_through_open, dst)
    read = functools.partial(_read_through_open, io.BytesIO(sealed))
    verify = functools.partial(morvex.PasswordHasher().verify, bare)
    calls: list[tuple[Callable[[], object], str]] = []
    for cost in ("10", 1.0, 2**31, [10]):
        calls.append((functools.partial(encrypt, SECRET, cost=cost), "cost"))
        calls.append((functools.partial(write, SECRET, cost=cost), "cost"))
    # cost=None is the format's default.
    for password in ([SECRET], (SECRET,), SECRET + "\udcff", None):
        calls += [
            (functools.partial(encrypt, password, cost=0), "password"),
            (functools.partial(decrypt, password), "password"),
            (functools.partial(write, password, cost=0), "password"),
            (functools.partial(read, password), "password"),
            (functools.partial(verify, password, legacy_cost=1), "password"),
        ]
    for threads in ("2", 1.5, None, 2**40):
        calls += [
            (functools.partial(encrypt, SECRET, cost=0, threads=threads), "threads"),
            (functools.partial(decrypt, SECRET, threads=threads), "threads"),
            (functools.partial(write, SECRET, cost=0, threads=threads), "threads"),
            (functools.partial(read, SECRET, threads=threads), "threads"),
        ]
    calls += [
        (functools.partial(morvex.encrypt_stream, SECRET, dst, SECRET), "src"),  # type: ignore[arg-type]
        (functools.partial(morvex.encrypt_stream, io.BytesIO(), SECRET, SECRET), "dst"),  # type: ignore[arg-type]
        (functools.partial(decrypt, SECRET, header=SECRET), "header"),
        (functools.partial(morvex.read_container_header, SECRET), "src"),  # type: ignore[arg-type]
        (functools.partial(verify, SECRET, legacy_cost=1, max_cost="24"), "max_cost"),
    ]
    return calls


def test_streams_open_and_the_hasher_check_every_argument_before_any_work() -> None:
    dst = io.BytesIO()
    for call, parameter in stream_calls(dst):
        with pytest.raises(TypeError) as caught:
            call()
        assert parameter in str(caught.value)
        assert SECRET not in every_message(caught.value)
        assert dst.getvalue() == b""  # not even a header


def test_a_mode_given_the_password_is_not_shown() -> None:
    with pytest.raises(ValueError, match="invalid mode") as caught:
        morvex.open(io.BytesIO(), SECRET, "rb")
    assert SECRET not in every_message(caught.value)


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


@pytest.mark.usefixtures("open_umask")
def test_a_dangling_link_is_not_followed_into_creating_the_output(
    sealed_file: pathlib.Path,
) -> None:
    target = sealed_file.with_name("target")
    link = sealed_file.with_name("link")
    link.symlink_to(target)
    with pytest.raises(FileNotFoundError) as caught:
        morvex.decrypt_file(sealed_file, link, SECRET)
    assert caught.value.filename == str(link)
    assert not target.exists()
    assert link.is_symlink()
    # A link to an existing file is written through, and stays a link.
    target.write_bytes(b"old")
    target.chmod(0o600)
    morvex.decrypt_file(sealed_file, link, SECRET)
    assert link.is_symlink()
    assert target.read_bytes() == b"secret plans " * 1000


def test_a_socket_as_the_output_is_refused_not_replaced(
    sealed_file: pathlib.Path,
) -> None:
    path = sealed_file.with_name("socket")
    with socket.socket(socket.AF_UNIX) as listening:
        listening.bind(str(path))
        with pytest.raises(OSError) as caught:
            morvex.decrypt_file(sealed_file, path, SECRET)
        assert (caught.value.errno, caught.value.filename) == (errno.ENXIO, str(path))
        assert stat.S_ISSOCK(os.lstat(path).st_mode)


@pytest.mark.parametrize("format", ["sealed", "morvex01"])
def test_a_file_that_fails_while_written_is_an_os_error_naming_it(
    tmp_path: pathlib.Path, format: str
) -> None:
    """Past the checks made before any work: the core's errno, and the path
    as the caller gave it (a device is written into in place)."""
    plain = tmp_path / "plain"
    plain.write_bytes(b"data" * 100_000)
    sealed = tmp_path / "sealed"
    sealed.write_bytes(
        morvex.encrypt_bytes(b"data" * 100_000, SECRET, 0, format=format)
    )
    calls: list[Callable[[], None]] = [
        lambda: morvex.encrypt_file(plain, "/dev/full", SECRET, 0, format=format),
        lambda: morvex.decrypt_file(sealed, "/dev/full", SECRET),
    ]
    for call in calls:
        with pytest.raises(OSError) as caught:
            call()
        assert (caught.value.errno, caught.value.filename) == (
            errno.ENOSPC,
            "/dev/full",
        )


def test_a_failed_decryption_leaves_a_file_that_appeared_meanwhile(
    sealed_file: pathlib.Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    """While the call runs, another file appears under the output's name:
    that file stays."""
    output = sealed_file.with_name("opened")
    real_run = _interrupt.run_interruptible

    def replace_then_run(call: Callable[[], object]) -> object:
        output.write_bytes(b"someone else's")
        return real_run(call)

    monkeypatch.setattr(_functions, "run_interruptible", replace_then_run)
    monkeypatch.setattr(_sealed, "run_interruptible", replace_then_run)
    with pytest.raises(morvex.DecryptionError, match=r"^wrong password"):
        morvex.decrypt_file(sealed_file, output, "wrong")
    assert output.read_bytes() == b"someone else's"


# Outputs replaced whole


def sealed_variant(container: bytes, fault: str) -> bytes:
    """A sealed container of several pieces, spoilt after its first ones."""
    if fault == "damaged":
        spoilt = bytearray(container)
        spoilt[-100_000] ^= 1
        return bytes(spoilt)
    if fault == "cut":
        return container[:-100_000]
    return container + b"appended"


@pytest.mark.parametrize("fault", ["damaged", "cut", "extended"])
@pytest.mark.parametrize("existing", [True, False], ids=["existing", "new"])
def test_a_container_that_fails_late_changes_no_output(
    tmp_path: pathlib.Path, fault: str, existing: bool
) -> None:
    """The first pieces decrypt and are written before the fault shows:
    none of them reaches the output's name, and nothing is left beside it."""
    data = os.urandom(3 << 20)
    source = tmp_path / "sealed"
    source.write_bytes(sealed_variant(morvex.encrypt_bytes(data, SECRET, 0), fault))
    output = tmp_path / "output"
    if existing:
        output.write_bytes(b"kept")
    before = sorted(tmp_path.iterdir())
    with pytest.raises(morvex.DecryptionError):
        morvex.decrypt_file(source, output, SECRET, io_buf_mb=1)
    assert sorted(tmp_path.iterdir()) == before
    if existing:
        assert output.read_bytes() == b"kept"


@pytest.mark.parametrize("direction", ["encrypt", "decrypt"])
@pytest.mark.parametrize("format", ["sealed", "morvex01"])
def test_an_interrupt_once_the_output_is_written_changes_no_output(
    tmp_path: pathlib.Path,
    monkeypatch: pytest.MonkeyPatch,
    direction: str,
    format: str,
) -> None:
    """Ctrl-C landing as the core returns: the output it wrote is not put in
    place, and the file that was there keeps its contents."""
    data = b"new contents" * 1000
    source = tmp_path / "source"
    if direction == "encrypt":
        source.write_bytes(data)
    else:
        source.write_bytes(morvex.encrypt_bytes(data, SECRET, 0, format=format))
    output = tmp_path / "output"
    output.write_bytes(b"kept")
    real_run = _interrupt.run_interruptible

    def run_then_interrupt(call: Callable[[], object]) -> object:
        real_run(call)
        raise KeyboardInterrupt

    monkeypatch.setattr(_functions, "run_interruptible", run_then_interrupt)
    if format == "sealed":
        monkeypatch.setattr(_sealed, "run_interruptible", run_then_interrupt)
    with pytest.raises(KeyboardInterrupt):
        if direction == "encrypt":
            morvex.encrypt_file(source, output, SECRET, 0, format=format)
        else:
            morvex.decrypt_file(source, output, SECRET)
    assert output.read_bytes() == b"kept"
    assert sorted(path.name for path in tmp_path.iterdir()) == ["output", "source"]


def test_the_input_whose_header_was_checked_is_the_one_decrypted(
    tmp_path: pathlib.Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    """A file put in the input's place once its header is checked is not
    read: it could ask for any work."""
    source = tmp_path / "sealed"
    source.write_bytes(_morvex.encrypt_bytes(b"checked", SECRET, 0))
    swapped = _morvex.encrypt_bytes(b"swapped", SECRET, 0)
    real_staged_output = _staging.StagedOutput

    def swap_then_stage(*args: object, **options: object) -> object:
        source.unlink()
        source.write_bytes(swapped)
        return real_staged_output(*args, **options)  # type: ignore[arg-type]

    monkeypatch.setattr(_functions, "StagedOutput", swap_then_stage)
    output = tmp_path / "opened"
    morvex.decrypt_file(source, output, SECRET)
    assert output.read_bytes() == b"checked"


# The work a container may ask for


@pytest.mark.parametrize(
    ("cost", "lanes", "salt_length", "max_cost", "refused"),
    [
        (24, 1, 16, 24, None),
        (25, 1, 16, 24, "cost 25.0 with a 16-byte salt"),
        (25, 1, 16, 25, None),
        (24, 1, 8, 24, None),  # short salts count as 16 bytes
        (12, 1, 0, 12, None),
        (13, 1, 0, 12, "cost 13.0"),
        (31, 1, 65535, 0, None),  # no round runs
        (32 + 10, 1, 16, 10, None),  # only the low five bits count
        (20, 1, 4096, 24, "cost 28.0 with a 16-byte salt"),
        (10, 1, 65535, 24, "hold about"),  # the crafted file of 66 KB
        (10, 1, 1024, 24, None),
        (10, 1, 2048, 24, "hold about"),
        (10, 1, 2048, 25, None),
        (10, 1, 65535, None, None),
        # Lanes multiply the work: p x 2^cost against 2^max_cost.
        (18, 4, 16, 20, None),
        (18, 4, 16, 19, "cost 20.0 with a 16-byte salt (lanes x 2^cost"),
        (18, 64, 16, 24, None),
        (19, 64, 16, 24, "cost 25.0"),
        (0, 64, 16, 5, "64 lanes"),
        (3, 3, 16, 4, "cost 4.6"),  # lanes need not be a power of two
    ],
)
def test_container_work_bound(
    cost: int, lanes: int, salt_length: int, max_cost: int | None, refused: str | None
) -> None:
    if refused is None:
        check_container_work(cost, lanes, salt_length, max_cost)
        return
    with pytest.raises(ValueError, match="max_cost") as caught:
        check_container_work(cost, lanes, salt_length, max_cost)
    assert refused in str(caught.value)
    assert "max_cost=None" in str(caught.value)


def test_containers_made_at_recommended_costs_pass_the_default() -> None:
    for cost in range(25):
        check_container_work(cost, 1, 16, DEFAULT_MAX_COST)
    check_container_work(
        SEALED_DEFAULT_COST, SEALED_DEFAULT_LANES, 16, DEFAULT_MAX_COST
    )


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


def every_opener(
    tmp_path: pathlib.Path,
) -> dict[str, Callable[[bytes, int | None], object]]:
    """Each way to open a container, given the container and max_cost."""
    source = tmp_path / "container"

    def from_file(data: bytes, max_cost: int | None) -> object:
        source.write_bytes(data)
        morvex.decrypt_file(source, tmp_path / "opened", SECRET, max_cost=max_cost)
        return None

    def from_stream_with_header(data: bytes, max_cost: int | None) -> object:
        src = io.BytesIO(data)
        header = morvex.read_container_header(src, max_cost=None)
        morvex.decrypt_stream(
            src, io.BytesIO(), SECRET, header=header, max_cost=max_cost
        )
        return None

    def through_open(data: bytes, max_cost: int | None) -> object:
        with morvex.open(io.BytesIO(data), "rb", SECRET, max_cost=max_cost) as f:
            return f.read()

    return {
        "decrypt_bytes": lambda data, max_cost: morvex.decrypt_bytes(
            data, SECRET, max_cost=max_cost
        ),
        "decrypt_file": from_file,
        "decrypt_stream": lambda data, max_cost: morvex.decrypt_stream(
            io.BytesIO(data), io.BytesIO(), SECRET, max_cost=max_cost
        ),
        "decrypt_stream-header": from_stream_with_header,
        "read_container_header": lambda data, max_cost: morvex.read_container_header(
            io.BytesIO(data), max_cost=max_cost
        ),
        "open": through_open,
    }


@pytest.mark.parametrize(
    ("format", "cost", "lanes"),
    [
        ("sealed", 6, 1),  # one lane above the bound
        ("sealed", 3, 8),  # 8 lanes of 2^3: 2^6, each lane within it
        ("sealed", 0, 64),  # the most lanes, of one round each
        ("morvex01", 6, None),
    ],
)
def test_every_opener_refuses_too_much_work_before_any_hashing(
    tmp_path: pathlib.Path,
    monkeypatch: pytest.MonkeyPatch,
    format: str,
    cost: int,
    lanes: int | None,
) -> None:
    data = morvex.encrypt_bytes(b"data", SECRET, cost, lanes=lanes, format=format)

    def hashing(*args: object) -> object:
        raise AssertionError("hashed before the work was checked")

    for name in ("sealed_header_key", "sealed_open", "sealed_decrypt_bytes"):
        monkeypatch.setattr(_native.unlocked, name, hashing)
    monkeypatch.setattr(_native.unlocked, "sealed_decrypt_file", hashing)
    for name in ("open_container", "decrypt_bytes", "decrypt_file"):
        monkeypatch.setattr(_native.unlocked, name, hashing)
    for name, opener in every_opener(tmp_path).items():
        with pytest.raises(ValueError, match="above max_cost=5"):
            opener(data, 5)
        assert not (tmp_path / "opened").exists(), name


@pytest.mark.parametrize("max_cost", [31, 2**31, 2**40, -1])
def test_max_cost_beyond_the_cost_scale_is_refused_at_once(
    tmp_path: pathlib.Path, max_cost: int
) -> None:
    data = morvex.encrypt_bytes(b"data", SECRET, 0)
    hasher = morvex.PasswordHasher(0)
    stored = hasher.hash(SECRET)
    calls: dict[str, Callable[[bytes, int | None], object]] = {
        **every_opener(tmp_path),
        "PasswordHasher.verify": lambda data, max_cost: hasher.verify(
            stored, SECRET, max_cost=max_cost
        ),
        "PasswordHasher.check_needs_rehash": lambda data, max_cost: (
            hasher.check_needs_rehash(stored, max_cost=max_cost)
        ),
    }
    for name, call in calls.items():
        with pytest.raises(
            ValueError, match="max_cost must be a cost from 0 to 30"
        ) as caught:
            call(data, max_cost)
        assert SECRET not in every_message(caught.value), name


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


# Passwords of a bounded length


def over_long_password_calls(
    tmp: pathlib.Path, unit: str
) -> list[tuple[Callable[[], object], str]]:
    """Every call that bounds its password, with a password one unit over
    the bound, and the bound's name."""

    def over(limit: int) -> str:
        return unit * (limit // len(unit.encode()) + 1)

    plain = tmp / "plain"
    plain.write_bytes(b"data")
    sealed = _morvex.encrypt_bytes(b"data", SECRET, 0)
    (tmp / "sealed").write_bytes(sealed)
    stored = _morvex.hash_password(SECRET, 0, SALT)
    container, bare = over(65536), over(4096)
    container_calls: list[Callable[[], object]] = [
        lambda: morvex.encrypt_bytes(b"data", container, 0),
        lambda: morvex.decrypt_bytes(sealed, container),
        lambda: morvex.encrypt_file(plain, tmp / "out", container, 0),
        lambda: morvex.decrypt_file(tmp / "sealed", tmp / "out", container),
        lambda: morvex.encrypt_stream(io.BytesIO(b"data"), io.BytesIO(), container),
        lambda: morvex.decrypt_stream(io.BytesIO(sealed), io.BytesIO(), container),
        lambda: morvex.open(io.BytesIO(), "wb", container, cost=0),
        lambda: morvex.open(io.BytesIO(sealed), "rb", container),
    ]
    bare_calls: list[Callable[[], object]] = [
        lambda: morvex.hash_password(bare, 0, SALT),
        lambda: morvex.verify_password(bare, stored, 0),
        lambda: morvex.PasswordHasher().verify(stored, bare, legacy_cost=0),
    ]
    return [(call, "65536 bytes a container") for call in container_calls] + [
        (call, "4096 bytes the bare hash") for call in bare_calls
    ]


@pytest.mark.parametrize("unit", ["p", "\u00e9"], ids=["ascii", "two-byte"])
def test_a_password_longer_than_its_bound_is_refused_before_any_work(
    tmp_path: pathlib.Path, unit: str
) -> None:
    # Bounds count bytes: UTF-8 for a str.
    for call, bound in over_long_password_calls(tmp_path, unit):
        with pytest.raises(ValueError, match=r"^password is longer than the") as caught:
            call()
        assert bound in str(caught.value)
    assert not (tmp_path / "out").exists()


def test_passwords_up_to_the_bounds_are_taken() -> None:
    longest_container_password = "p" * 65536
    # From cost 6 up its verifier fits the container.
    sealed = morvex.encrypt_bytes(b"data", longest_container_password, 6)
    assert morvex.decrypt_bytes(sealed, longest_container_password) == b"data"
    longest_hash_password = "\u00e9" * 2048
    stored = morvex.hash_password(longest_hash_password, 0, SALT)
    assert morvex.verify_password(longest_hash_password, stored, 0)
    assert morvex.PasswordHasher().verify(stored, longest_hash_password, legacy_cost=0)
    # PasswordHasher's own strings take the password condensed: any length.
    hasher = morvex.PasswordHasher(0)
    assert hasher.verify(hasher.hash("p" * (1 << 20)), "p" * (1 << 20))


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


# Interrupts, and any exception that a signal handler raises


def interrupted_in_lock_handling() -> None:
    """What CPython's threading raises when a signal handler's exception
    lands inside a lock's release and reacquisition."""
    try:
        raise KeyboardInterrupt
    except KeyboardInterrupt:
        raise RuntimeError("release unlocked lock")  # noqa: B904


def test_an_interrupt_that_breaks_a_wait_is_raised_as_itself(
    monkeypatch: pytest.MonkeyPatch,
) -> None:
    class InterruptedOnce:
        """A lock whose first wait with a timeout (the calling thread's wait
        for the call) is broken as CPython's threading may break one."""

        def __init__(self) -> None:
            self._lock = threading.Lock()
            self._interrupted = False

        def acquire(self, blocking: bool = True, timeout: float = -1) -> bool:
            if timeout != -1 and not self._interrupted:
                self._interrupted = True
                interrupted_in_lock_handling()
            return self._lock.acquire(blocking, timeout)

        def release(self) -> None:
            self._lock.release()

    patched = types.SimpleNamespace(**vars(threading))
    patched.Lock = InterruptedOnce
    monkeypatch.setattr(_interrupt, "threading", patched)
    started = time.monotonic()
    with pytest.raises(KeyboardInterrupt) as caught:
        morvex.hash_password("pw", 30)  # hours, unless cancelled
    assert time.monotonic() - started < 30
    assert caught.value.__suppress_context__


def test_the_main_thread_s_calls_run_on_a_kept_worker() -> None:
    # No thread is started per call; the worker keeps its hash workspace.
    worker = _interrupt.run_interruptible(threading.get_ident)
    assert worker != threading.get_ident()
    for call in (
        lambda: morvex.hash_password("pw", 0),
        lambda: morvex.PasswordHasher(0).hash("pw"),
        lambda: morvex.decrypt_bytes(morvex.encrypt_bytes(b"x", "pw", 0), "pw"),
    ):
        call()
        assert _interrupt.run_interruptible(threading.get_ident) == worker


def test_a_signal_handler_s_call_runs_while_another_waits() -> None:
    # The handler's call takes a second worker; the first is busy.
    inner: list[str] = []

    def hash_in_handler(signal_number: int, frame: object) -> None:
        inner.append(morvex.hash_password("pw", 0, "salt"))

    previous = signal.signal(signal.SIGALRM, hash_in_handler)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.02)
        outer = morvex.hash_password("pw", 15, "salt")  # a tenth of a second
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert inner == [_morvex.hash_password("pw", 0, "salt")]
    assert outer == _morvex.hash_password("pw", 15, "salt")


@pytest.mark.child_processes
def test_a_forked_child_calls_on_workers_of_its_own() -> None:
    expected = morvex.hash_password("pw", 0, "salt")  # the parent's worker runs
    assert (
        status_of_forked_child(
            lambda: morvex.hash_password("pw", 0, "salt") == expected
        )
        == 0
    )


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
    "decrypt_file-streaming": (
        "morvex.decrypt_file(ENDLESS_SEALED, OUTPUT, 'pw', io_buf_mb=1, max_cost=None)"
    ),
    "encrypt_stream": (
        "morvex.encrypt_stream(io.BytesIO(b'data'), io.BytesIO(), 'pw', cost=30)"
    ),
    "decrypt_stream": (
        "morvex.decrypt_stream(io.BytesIO(CRAFTED), io.BytesIO(), 'pw', max_cost=None)"
    ),
}

# SIGTERM ends the program through SystemExit(3), as a service's handler
# may; SIGALRM raises TimeoutError, as a time limit does.
PROGRAM = textwrap.dedent(
    """\
    import io, os, pathlib, signal, sys, threading
    import morvex
    from morvex import _morvex

    directory = pathlib.Path(sys.argv[1])
    PLAIN, OUTPUT, SEALED, ENDLESS, ENDLESS_SEALED = (
        directory / name
        for name in ("plain", "output", "sealed", "endless", "endless-sealed")
    )
    CRAFTED = SEALED.read_bytes()

    def feed(fifo, start):
        with open(fifo, "wb") as pipe:
            pipe.write(start)
            while True:
                pipe.write(bytes(1 << 20))

    HEADER = _morvex.encrypt_bytes(b"", "pw", 0)  # a container of no payload
    for fifo, start in ((ENDLESS, b""), (ENDLESS_SEALED, HEADER)):
        os.mkfifo(fifo)
        threading.Thread(target=feed, args=(fifo, start), daemon=True).start()

    def drain(fifo):
        with open(fifo, "rb") as pipe:
            while pipe.read(1 << 20):
                pass

    if OUTPUT.is_fifo():
        threading.Thread(target=drain, args=(OUTPUT,), daemon=True).start()

    def time_is_up(signal_number, frame):
        raise TimeoutError

    signal.signal(signal.SIGTERM, lambda signal_number, frame: sys.exit(3))
    signal.signal(signal.SIGALRM, time_is_up)
    print("started", flush=True)
    try:
        {call}
    except KeyboardInterrupt:
        print("interrupted", flush=True)
    except TimeoutError:
        print("timed out", flush=True)
    """
)

# The signal, what the program prints then, and its exit status.
ENDINGS = {
    "SIGINT": (signal.SIGINT, "interrupted\n", 0),
    "SIGTERM": (signal.SIGTERM, "", 3),
    "SIGALRM": (signal.SIGALRM, "timed out\n", 0),
}
INTERRUPTIONS = [
    pytest.param(call, ending, id=f"{name}-{ending}")
    for name, call in INTERRUPTED_CALLS.items()
    for ending in ENDINGS
    if ending != "SIGALRM" or name in ("hash_password", "decrypt_file-streaming")
]


@pytest.mark.child_processes
@pytest.mark.parametrize(("call", "ending"), INTERRUPTIONS)
def test_a_signal_stops_a_long_call_and_leaves_no_output(
    tmp_path: pathlib.Path, call: str, ending: str
) -> None:
    """Whatever exception the signal's handler raises, the native work stops
    with it: the program ends at once, as it asks, and no output is left
    (nor written after it was removed)."""
    signal_number, expected_print, expected_status = ENDINGS[ending]
    (tmp_path / "plain").write_bytes(b"data" * 1000)
    (tmp_path / "sealed").write_bytes(crafted(SALT.encode(), 30, b"v" * 600))
    with subprocess.Popen(
        [sys.executable, "-c", PROGRAM.format(call=call), str(tmp_path)],
        stdout=subprocess.PIPE,
        text=True,
        preexec_fn=default_signal_actions(signal.SIGINT),
    ) as process:
        assert process.stdout is not None
        try:
            assert process.stdout.readline() == "started\n"
            time.sleep(0.5)  # well into the hashing or the streaming
            process.send_signal(signal_number)
            signalled = time.monotonic()
            # Generous: the machine is shared. Unstopped, each call runs for
            # hours.
            process.wait(timeout=30)
            took = time.monotonic() - signalled
            printed = process.stdout.read()
        finally:
            process.kill()
    assert printed == expected_print
    assert process.returncode == expected_status
    assert took < 30
    assert not (tmp_path / "output").exists()


@pytest.mark.child_processes
@pytest.mark.parametrize("name", ["encrypt_file-streaming", "decrypt_file-streaming"])
def test_sigkill_while_writing_leaves_the_output_as_it_was(
    tmp_path: pathlib.Path, name: str
) -> None:
    """Killed outright in the middle of a large output: the file that was
    there keeps its contents, and nothing is left beside it."""
    output = tmp_path / "output"
    output.write_bytes(b"kept")
    (tmp_path / "sealed").write_bytes(b"")
    with subprocess.Popen(
        [
            sys.executable,
            "-c",
            PROGRAM.format(call=INTERRUPTED_CALLS[name]),
            str(tmp_path),
        ],
        stdout=subprocess.PIPE,
        text=True,
    ) as process:
        assert process.stdout is not None
        try:
            assert process.stdout.readline() == "started\n"
            time.sleep(0.5)  # well into the streaming
        finally:
            process.kill()
    assert process.wait() == -signal.SIGKILL
    assert output.read_bytes() == b"kept"
    # The FIFOs the program made, and no staging file.
    assert sorted(path.name for path in tmp_path.iterdir()) == [
        "endless",
        "endless-sealed",
        "output",
        "sealed",
    ]


@pytest.mark.child_processes
@pytest.mark.parametrize("node", ["fifo", "device"])
@pytest.mark.parametrize("name", ["encrypt_file-streaming", "decrypt_file-streaming"])
def test_an_interrupted_call_leaves_a_fifo_or_device_it_wrote_into(
    tmp_path: pathlib.Path, node: str, name: str
) -> None:
    output = tmp_path / "output"
    if node == "fifo":
        os.mkfifo(output)
    elif os.geteuid() == 0:
        # A null device of the test's own, never the system's.
        os.mknod(output, stat.S_IFCHR | 0o666, os.makedev(1, 3))
    else:
        pytest.skip("making a device node needs root")
    (tmp_path / "sealed").write_bytes(b"")
    with subprocess.Popen(
        [
            sys.executable,
            "-c",
            PROGRAM.format(call=INTERRUPTED_CALLS[name]),
            str(tmp_path),
        ],
        stdout=subprocess.PIPE,
        text=True,
        preexec_fn=default_signal_actions(signal.SIGINT),
    ) as process:
        assert process.stdout is not None
        try:
            assert process.stdout.readline() == "started\n"
            time.sleep(0.5)  # well into the streaming
            process.send_signal(signal.SIGINT)
            process.wait(timeout=30)
            printed = process.stdout.read()
        finally:
            process.kill()
    assert printed == "interrupted\n"
    kind = os.lstat(output).st_mode
    assert stat.S_ISFIFO(kind) if node == "fifo" else stat.S_ISCHR(kind)
