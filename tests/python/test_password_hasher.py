"""PasswordHasher: the self-describing string, verification, rehashing, legacy
hash strings, the secret, and near misses."""

import importlib.util
import pathlib
import re
import string
import types
from collections.abc import Callable

import pytest
from support import WATCHED, cost_taking, ticks_during

import morvex
from morvex import _password_hasher
from morvex._costs import HASHER_DEFAULT_COST

COST = 2
SALT = "Kq%7}zR(a]wxY3pL"  # of the wider alphabet that strings may hold
LAYOUT = re.compile(
    r"\$morvex\$v=1\$c=(0|[1-9][0-9]?)\$[a-zA-Z][%-}]{15}\$[A-Za-z0-9+/]{43}"
)


@pytest.fixture
def hasher() -> morvex.PasswordHasher:
    return morvex.PasswordHasher(COST)


def test_hash_verify_and_layout(hasher: morvex.PasswordHasher) -> None:
    stored = hasher.hash("correct horse")
    assert LAYOUT.fullmatch(stored)
    assert stored.startswith(f"$morvex$v=1$c={COST}$")
    assert hasher.verify(stored, "correct horse") is True
    # A fresh salt each time.
    assert hasher.hash("correct horse") != stored


def test_new_salts_hold_no_character_a_shell_treats_specially() -> None:
    hasher = morvex.PasswordHasher(0)
    salts = [hasher.hash("pw").split("$")[4] for _ in range(300)]
    assert all(SHELL_SAFE_SALT.fullmatch(salt) for salt in salts), salts
    # Every character of the alphabet comes up.
    assert set("".join(salt[1:] for salt in salts)) == set(SHELL_SAFE_REST)


SHELL_SAFE_REST = string.ascii_letters + string.digits + "%+,-./:=@_"
SHELL_SAFE_SALT = re.compile(f"[a-zA-Z][{re.escape(SHELL_SAFE_REST)}]{{15}}")


# Strings of known passwords, salts and costs. Each was computed apart from
# PasswordHasher, from the layout of docs/format.md: the HMAC-SHA-256 of the
# password keyed with the salt (or with the HMAC of the salt keyed with the
# secret), in hexadecimal, hashed by the bare hash, then the SHA-256 of that
# string in unpadded base64.
KNOWN_ANSWERS = [
    (
        "correct horse battery staple",
        None,
        "$morvex$v=1$c=0$Kq%7}zR(a]wxY3pL$PM1nYwO2+xMZxE0JlETeLoxp6AMwMQEUon7sIrXEeg0",
    ),
    (
        "pw",
        None,
        "$morvex$v=1$c=5$abcdefghijklmnop$2LT3M+DFREculWYqojJ4VRRJ/TEy6EcaFXivMsHKRRc",
    ),
    (
        "p\u00e4ssw\u00f6rd",
        None,
        "$morvex$v=1$c=3$Z%%%%%%%%%%%%%%}$TQdDVMKr0rlfXShM6w19uAYOgqzntwFM14sVaf9zTkQ",
    ),
    (
        "",
        None,
        "$morvex$v=1$c=1$Q0-9./:=@_+,AbCd$f02YjOekZaHr5LgQYJKv7d+6SGXPaZumMM6YZ3kBSvc",
    ),
    (
        "a\0b",
        None,
        "$morvex$v=1$c=2$mNoPqRsTuVwXyZ{|$xLowiN5ud/eHBR0SJAoowUYw1lGckKhA0ZyRVlH6Kxw",
    ),
    (
        "hunter2",
        "pepper",
        "$morvex$v=1$c=4$Kq%7}zR(a]wxY3pL$zWzfBBydkdoef9SQbaQUvEMMxOuucSkTWONXA7yjB9A",
    ),
]


@pytest.mark.parametrize(("password", "secret", "stored"), KNOWN_ANSWERS)
def test_known_answers(password: str, secret: str | None, stored: str) -> None:
    cost, salt = stored.split("$")[3:5]
    hasher = morvex.PasswordHasher(int(cost.removeprefix("c=")), secret=secret)
    assert hasher.hash(password, salt=salt) == stored
    assert hasher.verify(stored, password)


@pytest.mark.parametrize(
    "salt", ["", "abcdefghijklmno", "1bcdefghijklmnop", "abcdefghijklmno$", 16]
)
def test_a_given_salt_must_be_of_the_alphabet(
    hasher: morvex.PasswordHasher, salt: object
) -> None:
    with pytest.raises(ValueError, match=r"^salt must be 16 characters"):
        hasher.hash("pw", salt=salt)  # type: ignore[arg-type]


def test_every_password_type_gives_the_same_hash(
    hasher: morvex.PasswordHasher,
) -> None:
    text = "p\u00e4ssw\u00f6rd"
    encoded = text.encode()
    forms: list[str | bytes | bytearray | memoryview] = [
        text,
        encoded,
        bytearray(encoded),
        memoryview(encoded),
    ]
    assert len({hasher.hash(form, salt=SALT) for form in forms}) == 1
    stored = hasher.hash(text)
    for form in forms:
        assert hasher.verify(stored, form)


@pytest.mark.parametrize(
    ("password", "other"),
    [
        ("hunter2", "hunter3"),
        ("hunter2", "hunteR2"),
        ("hunter2", "hunter2 "),
        ("hunter2", ""),
        ("a\0b", "a\0c"),  # a NUL does not end the password
        ("a\0b", "a"),
        ("x" * 100_000 + "a", "x" * 100_000 + "b"),  # any length, every byte counts
    ],
)
def test_near_misses_are_refused(
    hasher: morvex.PasswordHasher, password: str, other: str
) -> None:
    stored = hasher.hash(password)
    assert hasher.verify(stored, password)
    with pytest.raises(morvex.VerifyMismatchError):
        hasher.verify(stored, other)


def load_near_miss_bench() -> types.ModuleType:
    path = pathlib.Path(__file__).parents[2] / "bench" / "near_miss.py"
    spec = importlib.util.spec_from_file_location("near_miss", path)
    assert spec is not None and spec.loader is not None
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_no_near_miss_of_the_bench_is_accepted() -> None:
    bench = load_near_miss_bench()
    kinds: list[Callable[..., tuple[str, str]]] = [
        getattr(bench, name)
        for name in (
            "one_character",
            "case",
            "last_character",
            "transposition",
            "hex_one_character",
        )
    ]
    bare_accepted = 0
    for mutation in kinds:
        result = bench.measure(mutation, 200, COST, 7)
        assert result.hasher == 0, mutation.__name__
        bare_accepted += result.bare
    # The same near misses do pass the bare form, so they are near enough.
    assert bare_accepted > 50


def test_cost_is_read_from_the_string() -> None:
    stored = morvex.PasswordHasher(1).hash("pw")
    assert morvex.PasswordHasher(5).verify(stored, "pw")
    # The same password and salt at another cost is another digest.
    assert morvex.PasswordHasher(1).hash("pw", salt=SALT) != (
        morvex.PasswordHasher(0).hash("pw", salt=SALT).replace("c=0", "c=1")
    )


def test_check_needs_rehash(hasher: morvex.PasswordHasher) -> None:
    stored = hasher.hash("pw")
    assert not hasher.check_needs_rehash(stored)
    assert morvex.PasswordHasher(COST + 1).check_needs_rehash(stored)
    assert morvex.PasswordHasher(COST - 1).check_needs_rehash(stored)
    legacy = morvex.hash_password("pw", COST)
    assert hasher.check_needs_rehash(legacy)


def test_legacy_hash_strings() -> None:
    hasher = morvex.PasswordHasher(COST)
    # A fixed salt keeps the result the same on every run; the bare form
    # accepts some near misses, so the wrong password is not one.
    legacy = morvex.hash_password("old pw", 3, SALT)
    assert hasher.verify(legacy, "old pw", legacy_cost=3)
    assert hasher.verify(legacy.encode(), b"old pw", legacy_cost=3)
    assert hasher.verify(legacy, "old pw", legacy_cost=35)  # low five bits count
    for password, cost in [("old pw", 4), ("another one", 3)]:
        with pytest.raises(morvex.VerifyMismatchError):
            hasher.verify(legacy, password, legacy_cost=cost)
    with pytest.raises(morvex.InvalidHashError, match="legacy_cost"):
        hasher.verify(legacy, "old pw")
    with pytest.raises(ValueError, match="no rounds"):
        hasher.verify(legacy, "old pw", legacy_cost=31)
    # A self-describing string ignores legacy_cost.
    assert hasher.verify(hasher.hash("pw"), "pw", legacy_cost=9)


def test_migrating_a_legacy_hash_at_login() -> None:
    hasher = morvex.PasswordHasher(COST)
    stored = morvex.hash_password("pw", 3)
    hasher.verify(stored, "pw", legacy_cost=3)
    if hasher.check_needs_rehash(stored):
        stored = hasher.hash("pw")
    assert stored.startswith("$morvex$") and not hasher.check_needs_rehash(stored)


GOOD = morvex.PasswordHasher(COST).hash("pw", salt=SALT)
GOOD_DIGEST = GOOD.rsplit("$", 1)[1]


@pytest.mark.parametrize(
    "bad",
    [
        "",
        "pw",
        "$",
        "$morvex$",
        "$argon2id$v=19$m=65536,t=3,p=4$c2FsdA$aGFzaA",
        GOOD.replace("v=1", "v=2"),
        GOOD.replace("v=1", "v=01"),
        GOOD.replace("v=1", "v="),
        GOOD.replace(f"c={COST}", "c=31"),
        GOOD.replace(f"c={COST}", f"c=0{COST}"),
        GOOD.replace(f"c={COST}", "c=-1"),
        GOOD.replace(f"c={COST}", "c="),
        GOOD.replace(SALT, SALT[:-1]),
        GOOD.replace(SALT, SALT + "a"),
        GOOD.replace(SALT, "1" + SALT[1:]),  # first character not a letter
        GOOD.replace(SALT, SALT[:-1] + "~"),
        GOOD[:-1],
        GOOD + "A",
        GOOD + "=",
        GOOD + "$",
        GOOD[:-1] + "B",  # the last character carries two zero bits
        GOOD.replace(GOOD_DIGEST, GOOD_DIGEST[:-1] + "\u00e9"),
        GOOD.replace(SALT, SALT[:-1] + "\udc80"),
        GOOD.encode().replace(b"v=1", b"v=\xff"),
        GOOD.replace("v=1", "v=1" + "0" * 5000),  # more digits than int() takes
        GOOD.replace("v=1", "v=1000000000"),
    ],
)
def test_invalid_hash_strings(hasher: morvex.PasswordHasher, bad: str | bytes) -> None:
    calls: list[Callable[[], object]] = [
        lambda: hasher.verify(bad, "pw"),
        lambda: hasher.verify(bad, "pw", legacy_cost=COST),
        lambda: hasher.check_needs_rehash(bad),
    ]
    for call in calls:
        with pytest.raises(morvex.InvalidHashError) as raised:
            call()
        assert isinstance(raised.value, ValueError)
        assert isinstance(raised.value, morvex.MorvexError)


def with_digest_character(stored: str, index: int) -> str:
    """The string with one character of its digest changed, to another that
    the layout allows there (the last carries two zero bits)."""
    digest = stored.rsplit("$", 1)[1]
    allowed = "AEIMQUYcgkosw048" if index == len(digest) - 1 else "AB"
    other = allowed[1] if digest[index] == allowed[0] else allowed[0]
    return stored[: -len(digest)] + digest[:index] + other + digest[index + 1 :]


@pytest.mark.parametrize("index", [0, 1, 21, 41, 42])
def test_a_digest_that_differs_in_any_character_does_not_match(
    hasher: morvex.PasswordHasher, index: int
) -> None:
    changed = with_digest_character(GOOD, index)
    assert changed != GOOD
    with pytest.raises(morvex.VerifyMismatchError):
        hasher.verify(changed, "pw")


def costly(cost: int) -> str:
    """A string of this layout naming a cost; its digest matches nothing."""
    return GOOD.replace(f"c={COST}", f"c={cost}")


def test_max_cost_refuses_a_costly_string_before_any_hashing(
    hasher: morvex.PasswordHasher, monkeypatch: pytest.MonkeyPatch
) -> None:
    legacy = morvex.hash_password("pw", 5, SALT)
    refused: list[Callable[[], object]] = [
        lambda: hasher.verify(costly(30), "pw"),  # the default is 24
        lambda: hasher.verify(costly(25), "pw"),
        lambda: hasher.verify(costly(COST + 1), "pw", max_cost=COST),
        lambda: hasher.verify(legacy, "pw", legacy_cost=5, max_cost=4),
        lambda: hasher.verify(legacy, "pw", legacy_cost=32 + 5, max_cost=4),
        lambda: hasher.check_needs_rehash(costly(30)),
        lambda: hasher.check_needs_rehash(costly(COST + 1), max_cost=COST),
    ]

    def no_hashing(*args: object) -> str:
        raise AssertionError("hashed above max_cost")

    with monkeypatch.context() as patch:
        patch.setattr(_password_hasher, "_run_hash", no_hashing)
        for call in refused:
            with pytest.raises(morvex.InvalidHashError, match="max_cost"):
                call()
    # At the limit, or without one, the string is checked.
    assert hasher.verify(costly(COST), "pw", max_cost=COST)
    with pytest.raises(morvex.VerifyMismatchError):
        hasher.verify(costly(COST + 1), "pw", max_cost=None)
    assert hasher.verify(legacy, "pw", legacy_cost=5, max_cost=5)
    assert hasher.check_needs_rehash(costly(24))
    assert hasher.check_needs_rehash(legacy, max_cost=0)  # records no cost


def test_exception_hierarchy() -> None:
    assert morvex.VerifyMismatchError.__mro__[1:3] == (
        morvex.VerificationError,
        morvex.MorvexError,
    )
    assert not issubclass(morvex.VerifyMismatchError, ValueError)
    assert issubclass(morvex.InvalidHashError, morvex.MorvexError)


def test_secret(hasher: morvex.PasswordHasher) -> None:
    peppered = morvex.PasswordHasher(COST, secret=b"kept in a vault")
    stored = peppered.hash("pw")
    assert peppered.verify(stored, "pw")
    assert morvex.PasswordHasher(COST, secret="kept in a vault").verify(stored, "pw")
    for other in (hasher, morvex.PasswordHasher(COST, secret=b"kept in a vaulT")):
        with pytest.raises(morvex.VerifyMismatchError):
            other.verify(stored, "pw")
    with pytest.raises(morvex.VerifyMismatchError):
        peppered.verify(hasher.hash("pw"), "pw")


@pytest.mark.parametrize(
    ("arguments", "error"),
    [
        ({"cost": 31}, ValueError),
        ({"cost": -1}, ValueError),
        ({"cost": 42}, ValueError),
        ({"cost": "14"}, TypeError),
        ({"cost": 2.0}, TypeError),
        ({"cost": True}, TypeError),
        ({"secret": b""}, ValueError),
        ({"secret": 7}, TypeError),
    ],
)
def test_bad_settings(arguments: dict[str, object], error: type[Exception]) -> None:
    with pytest.raises(error):
        morvex.PasswordHasher(**arguments)  # type: ignore[arg-type]


@pytest.mark.parametrize("password", [None, 12, ["pw"], "lone \udc80 surrogate"])
def test_bad_passwords(hasher: morvex.PasswordHasher, password: object) -> None:
    stored = hasher.hash("pw")
    with pytest.raises(TypeError):
        hasher.hash(password)  # type: ignore[arg-type]
    with pytest.raises(TypeError):
        hasher.verify(stored, password)  # type: ignore[arg-type]


def test_default_cost() -> None:
    hasher = morvex.PasswordHasher()
    assert hasher.cost == HASHER_DEFAULT_COST == 16
    assert repr(hasher) == f"PasswordHasher(cost={hasher.cost})"


@pytest.mark.thread_timing
def test_other_threads_run_while_hashing() -> None:
    hasher = morvex.PasswordHasher(cost_taking(WATCHED))
    stored = hasher.hash("pw")
    assert ticks_during(lambda: hasher.hash("pw")) >= 5
    assert ticks_during(lambda: hasher.verify(stored, "pw")) >= 5
