"""morvex.derive_key and DerivedKey: a key derived once seals and opens
through every method, interchangeably with the password, refuses the
containers of any other key, and shows nothing of itself."""

import copy
import io
import pathlib
import pickle
from collections.abc import Callable

import pytest
from support import CorpusCase, corpus_cases, pattern

import morvex
from morvex import _unlocked
from morvex._costs import SEALED_DEFAULT_COST, SEALED_DEFAULT_LANES
from morvex._exceptions import KEY_MISMATCH
from morvex._header import SealedHeader

PASSWORD = "derived password"
COST = 0
LANES = 3
# Three full chunks and a short one.
DATA = pattern(3 * 65536 + 5000)


@pytest.fixture(scope="module")
def key() -> morvex.DerivedKey:
    return morvex.derive_key(PASSWORD, cost=COST, lanes=LANES)


# Each way of sealing: with the key, or with the password at the key's cost
# and lanes (whose container a key opens only once derived for its salt).

type Writer = Callable[[morvex.DerivedKey, bytes, pathlib.Path], None]
type Reader = Callable[[morvex.DerivedKey, pathlib.Path], bytes]


def key_bytes(key: morvex.DerivedKey, data: bytes, path: pathlib.Path) -> None:
    path.write_bytes(key.encrypt_bytes(data))


def key_file(key: morvex.DerivedKey, data: bytes, path: pathlib.Path) -> None:
    plain = path.with_suffix(".plain")
    plain.write_bytes(data)
    key.encrypt_file(plain, path, threads=2, io_buf_mb=1)


def key_stream(key: morvex.DerivedKey, data: bytes, path: pathlib.Path) -> None:
    with path.open("wb") as target:
        key.encrypt_stream(io.BytesIO(data), target)


def key_open(key: morvex.DerivedKey, data: bytes, path: pathlib.Path) -> None:
    with key.open(path, "wb") as target:
        assert isinstance(target, io.BufferedWriter)
        target.write(data[:1000])
        target.write(data[1000:])


def key_read_bytes(key: morvex.DerivedKey, path: pathlib.Path) -> bytes:
    return key.decrypt_bytes(path.read_bytes())


def key_read_file(key: morvex.DerivedKey, path: pathlib.Path) -> bytes:
    opened = path.with_suffix(".opened")
    key.decrypt_file(path, opened, threads=3, io_buf_mb=1)
    return opened.read_bytes()


def key_read_stream(key: morvex.DerivedKey, path: pathlib.Path) -> bytes:
    plaintext = io.BytesIO()
    with path.open("rb") as source:
        header = morvex.read_container_header(source)
        key.decrypt_stream(source, plaintext, header=header)
    return plaintext.getvalue()


def key_read_open(key: morvex.DerivedKey, path: pathlib.Path) -> bytes:
    with key.open(path, "rb") as source:
        assert isinstance(source, io.BufferedReader)
        source.seek(70000)  # a read that restarts at a chunk, as well
        tail = source.read()
        source.seek(0)
        assert source.read(70000) + tail == DATA
    return DATA


def password_read_bytes(key: morvex.DerivedKey, path: pathlib.Path) -> bytes:
    return morvex.decrypt_bytes(path.read_bytes(), PASSWORD)


def password_read_file(key: morvex.DerivedKey, path: pathlib.Path) -> bytes:
    opened = path.with_suffix(".opened")
    morvex.decrypt_file(path, opened, PASSWORD)
    return opened.read_bytes()


def password_read_stream(key: morvex.DerivedKey, path: pathlib.Path) -> bytes:
    plaintext = io.BytesIO()
    with path.open("rb") as source:
        morvex.decrypt_stream(source, plaintext, PASSWORD)
    return plaintext.getvalue()


def password_read_open(key: morvex.DerivedKey, path: pathlib.Path) -> bytes:
    with morvex.open(path, "rb", PASSWORD) as source:
        return source.read()


KEY_WRITERS = [key_bytes, key_file, key_stream, key_open]
KEY_READERS = [key_read_bytes, key_read_file, key_read_stream, key_read_open]
PASSWORD_READERS = [
    password_read_bytes,
    password_read_file,
    password_read_stream,
    password_read_open,
]


def named(function: Callable[..., object]) -> str:
    return function.__name__


def sealed_header(container: bytes) -> SealedHeader:
    header = morvex.read_container_header(io.BytesIO(container), max_cost=None)
    assert isinstance(header, SealedHeader)
    return header


@pytest.mark.parametrize("read", KEY_READERS + PASSWORD_READERS, ids=named)
@pytest.mark.parametrize("write", KEY_WRITERS, ids=named)
def test_what_a_key_seals_opens_with_the_key_and_the_password(
    tmp_path: pathlib.Path, key: morvex.DerivedKey, write: Writer, read: Reader
) -> None:
    path = tmp_path / "container.mvx"
    write(key, DATA, path)
    header = sealed_header(path.read_bytes())
    assert (header.version, header.cost, header.lanes) == (2, COST, LANES)
    assert header.salt == key.salt
    assert read(key, path) == DATA


@pytest.mark.parametrize("read", KEY_READERS, ids=named)
def test_a_key_derived_for_a_header_opens_what_the_password_sealed(
    tmp_path: pathlib.Path, read: Reader
) -> None:
    path = tmp_path / "container.mvx"
    path.write_bytes(morvex.encrypt_bytes(DATA, PASSWORD, COST, lanes=LANES))
    with path.open("rb") as source:
        header = morvex.read_container_header(source)
    # As a later process does: the salt, cost and lanes from the header.
    key = morvex.derive_key(
        PASSWORD, cost=header.cost, lanes=header.lanes, salt=header.salt
    )
    assert read(key, path) == DATA
    # The salt as text, as the header shows it, derives the same key.
    salt = header.salt.decode()
    same = morvex.derive_key(PASSWORD, cost=COST, lanes=LANES, salt=salt)
    assert same.decrypt_bytes(key.encrypt_bytes(b"x")) == b"x"


def other_containers(key: morvex.DerivedKey) -> dict[str, tuple[bytes, str]]:
    """Containers that this key must refuse, and what the refusal says."""
    salt = key.salt
    return {
        "another salt": (
            morvex.derive_key(PASSWORD, cost=COST, lanes=LANES).encrypt_bytes(DATA),
            KEY_MISMATCH,
        ),
        "another cost": (
            morvex.derive_key(PASSWORD, cost=1, lanes=LANES, salt=salt).encrypt_bytes(
                DATA
            ),
            KEY_MISMATCH,
        ),
        "other lanes": (
            morvex.derive_key(PASSWORD, cost=COST, lanes=2, salt=salt).encrypt_bytes(
                DATA
            ),
            KEY_MISMATCH,
        ),
        "another password": (
            morvex.derive_key(
                "other password", cost=COST, lanes=LANES, salt=salt
            ).encrypt_bytes(DATA),
            "wrong password",
        ),
        "morvex01": (
            morvex.encrypt_bytes(DATA, PASSWORD, COST, format="morvex01"),
            "sealed containers only",
        ),
    }


@pytest.mark.parametrize("read", KEY_READERS, ids=named)
def test_a_key_refuses_every_other_container(
    tmp_path: pathlib.Path, key: morvex.DerivedKey, read: Reader
) -> None:
    path = tmp_path / "container.mvx"
    for name, (container, message) in other_containers(key).items():
        path.write_bytes(container)
        with pytest.raises(morvex.DecryptionError) as caught:
            read(key, path)
        assert message in str(caught.value), name
        assert caught.value.chunk is None, name
        assert not path.with_suffix(".opened").exists(), name


@pytest.mark.parametrize("case", corpus_cases(lambda case: case.ok))
def test_a_key_derived_for_a_corpus_header_opens_only_version_2(
    case: CorpusCase,
) -> None:
    # A version-1 header asks for a key of version 1, which derive_key never
    # makes: the password opens it, as ever, and a derived key is refused.
    header = sealed_header(case.data)
    key = morvex.derive_key(
        case.password, cost=header.cost, lanes=header.lanes, salt=header.salt
    )
    if header.version == 2:
        assert key.decrypt_bytes(case.data) == case.plaintext
        return
    with pytest.raises(morvex.DecryptionError, match="another salt, cost, lanes"):
        key.decrypt_bytes(case.data)


def test_containers_of_one_key_and_one_plaintext_all_differ(
    key: morvex.DerivedKey,
) -> None:
    containers = [key.encrypt_bytes(b"the same record") for _ in range(1000)]
    assert len(set(containers)) == 1000
    seeds = {sealed_header(container).seed for container in containers}
    assert len(seeds) == 1000
    assert all(key.decrypt_bytes(c) == b"the same record" for c in containers[:3])


def test_the_key_shows_its_parameters_and_nothing_else(
    key: morvex.DerivedKey,
) -> None:
    salt = key.salt.decode()
    assert repr(key) == f"<morvex.DerivedKey cost={COST} lanes={LANES} salt={salt!r}>"
    assert (key.cost, key.lanes, len(key.salt)) == (COST, LANES, 16)
    assert not hasattr(key, "__dict__")
    with pytest.raises(AttributeError):
        key.cost = 5  # type: ignore[misc]
    with pytest.raises(AttributeError):
        key.anything = 5
    with pytest.raises(TypeError, match="derive_key"):
        morvex.DerivedKey()


@pytest.mark.parametrize(
    "duplicate",
    [
        pickle.dumps,
        lambda key: pickle.dumps(key, protocol=0),
        copy.copy,
        copy.deepcopy,
        lambda key: pickle.dumps(key._key),
        lambda key: copy.copy(key._key),
    ],
    ids=["pickle", "pickle-0", "copy", "deepcopy", "pickle-native", "copy-native"],
)
def test_the_key_cannot_be_pickled_or_copied(
    key: morvex.DerivedKey, duplicate: Callable[[object], object]
) -> None:
    with pytest.raises(TypeError):
        duplicate(key)


@pytest.mark.parametrize(
    ("arguments", "error", "message"),
    [
        ({"password": ""}, ValueError, "password is empty"),
        ({"password": 5}, TypeError, "password"),
        ({"cost": 31}, ValueError, "cost 31"),
        ({"cost": 1.5}, TypeError, "cost"),
        ({"lanes": 0}, ValueError, "lanes must be from 1 to 64"),
        ({"lanes": 65}, ValueError, "lanes must be from 1 to 64"),
        ({"lanes": True}, TypeError, "lanes"),
        ({"salt": "short"}, ValueError, "salt must be 16 characters"),
        ({"salt": "1bcdefghijklmnop"}, ValueError, "salt must be 16"),  # a digit
        ({"salt": "abcdefghijklmno$"}, ValueError, "salt must be 16"),
        ({"salt": b"abcdefghijklmn\xe9p"}, ValueError, "salt must be 16"),
        ({"salt": 16}, TypeError, "salt"),
    ],
)
def test_derive_key_refuses_bad_arguments(
    arguments: dict[str, object], error: type[Exception], message: str
) -> None:
    given: dict[str, object] = {"password": PASSWORD, "cost": COST, **arguments}
    password = given.pop("password")
    with pytest.raises(error, match=message) as caught:
        morvex.derive_key(password, **given)  # type: ignore[arg-type]
    assert PASSWORD not in str(caught.value)


def test_derive_key_takes_the_defaults(monkeypatch: pytest.MonkeyPatch) -> None:
    taken: list[tuple[object, ...]] = []
    cheap = _unlocked.sealed_derive_key

    def derive(password: bytes, *args: object) -> _unlocked.SealedKey:
        taken.append(args)
        return cheap(password, 0, 1, None, 1)

    monkeypatch.setattr(_unlocked, "sealed_derive_key", derive)
    morvex.derive_key(PASSWORD)
    assert taken == [(SEALED_DEFAULT_COST, SEALED_DEFAULT_LANES, None, 0)]
