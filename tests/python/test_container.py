"""In-memory containers through the module, checked against the reference."""

import random

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from reference import cipher_reference as ref
from reference import core_hash
from vectors import CONTAINER_VECTORS, ContainerVector

from morvex import _morvex

PASSWORD = "container password"
NOT_A_CONTAINER = r"^decrypt_bytes\(\) failed \(code -1\)$"
ENCRYPT_FAILED = r"^encrypt_bytes\(\) failed \(code -1\)$"
WRONG_PASSWORD = r"^Wrong password$"
HEADER_BEFORE_VERIFIER = 30


def pattern(size: int) -> bytes:
    return random.Random(size).randbytes(size)


def stored_salt(container: bytes) -> bytes:
    return container[10:26]


def stored_cost(container: bytes) -> int:
    return int.from_bytes(container[26:28], "little")


def header_size(container: bytes) -> int:
    return HEADER_BEFORE_VERIFIER + int.from_bytes(container[28:30], "little")


def reference_container(data: bytes, password: bytes, cost: int, salt: bytes) -> bytes:
    return ref.encrypt(data, password, cost, salt, core_hash.hash_password)


@pytest.mark.parametrize(
    "vector", CONTAINER_VECTORS, ids=lambda v: f"plaintext{len(v.plaintext) // 2}"
)
def test_published_containers_decrypt(vector: ContainerVector) -> None:
    container = bytes.fromhex(vector.container)
    password = bytes.fromhex(vector.password).decode()
    assert _morvex.decrypt_bytes(container, password) == bytes.fromhex(vector.plaintext)


# Payloads ending on each size class of the rotation and around block edges.
@pytest.mark.parametrize("size", [0, 1, 8, 9, 1023, 1024, 1025, 2048 + 8, 2048 + 9])
def test_container_matches_reference(size: int) -> None:
    data = pattern(size)
    container = _morvex.encrypt_bytes(data, PASSWORD, 1)
    assert container[:8] == b"MORVEX01"
    assert int.from_bytes(container[8:10], "little") == 16
    assert stored_cost(container) == 1
    expected = reference_container(data, PASSWORD.encode(), 1, stored_salt(container))
    assert container == expected
    assert _morvex.decrypt_bytes(container, PASSWORD) == data


@settings(max_examples=25, deadline=None)
@given(data=st.binary(max_size=3000), password=st.text(max_size=20))
def test_round_trip(data: bytes, password: str) -> None:
    password = password.replace("\0", "")
    container = _morvex.encrypt_bytes(data, password, 0)
    assert _morvex.decrypt_bytes(container, password) == data


def test_default_cost_is_10() -> None:
    container = _morvex.encrypt_bytes(b"data", PASSWORD)
    assert stored_cost(container) == 10
    assert _morvex.decrypt_bytes(container, PASSWORD) == b"data"


def test_each_encryption_draws_a_fresh_salt() -> None:
    first = _morvex.encrypt_bytes(b"same data", PASSWORD, 0)
    second = _morvex.encrypt_bytes(b"same data", PASSWORD, 0)
    assert stored_salt(first) != stored_salt(second)
    assert _morvex.decrypt_bytes(first, PASSWORD) == b"same data"
    assert _morvex.decrypt_bytes(second, PASSWORD) == b"same data"


@pytest.mark.parametrize(("cost", "stored"), [(32, 32), (0x10001, 1), (-32, 0xFFE0)])
def test_cost_is_stored_as_its_low_16_bits(cost: int, stored: int) -> None:
    container = _morvex.encrypt_bytes(b"data", PASSWORD, cost)
    assert stored_cost(container) == stored
    assert _morvex.decrypt_bytes(container, PASSWORD) == b"data"


@pytest.mark.parametrize("cost", [31, 63, -1])
def test_refused_cost(cost: int) -> None:
    with pytest.raises(RuntimeError, match=ENCRYPT_FAILED):
        _morvex.encrypt_bytes(b"data", PASSWORD, cost)


def test_verifier_too_long_for_its_field() -> None:
    # At cost 0 the verifier grows by about 2.7 bytes per password byte; past
    # 65,535 bytes it would not fit its 16-bit length field.
    with pytest.raises(RuntimeError, match=ENCRYPT_FAILED):
        _morvex.encrypt_bytes(b"data", "p" * 30000, 0)


# The password hash can give two passwords that differ in one character the
# same key, so the wrong passwords here differ in length.
@pytest.mark.parametrize("wrong", ["container passwor", "", "another password"])
def test_wrong_password(wrong: str) -> None:
    container = _morvex.encrypt_bytes(b"data", PASSWORD, 0)
    with pytest.raises(ValueError, match=WRONG_PASSWORD):
        _morvex.decrypt_bytes(container, wrong)


def test_password_as_bytes_and_up_to_a_nul() -> None:
    container = _morvex.encrypt_bytes(b"data", PASSWORD + "\0ignored", 0)
    assert _morvex.decrypt_bytes(container, PASSWORD) == b"data"
    assert _morvex.decrypt_bytes(container, PASSWORD.encode()) == b"data"


def test_payload_damage_is_not_detected() -> None:
    data = pattern(3000)
    container = bytearray(_morvex.encrypt_bytes(data, PASSWORD, 0))
    payload = header_size(bytes(container))
    container[payload + 1024 + 5] ^= 0x01
    damaged = _morvex.decrypt_bytes(bytes(container), PASSWORD)
    assert len(damaged) == len(data)
    assert damaged != data
    # Blocks are independent: only the damaged one changes.
    assert damaged[:1024] == data[:1024]
    assert damaged[2048:] == data[2048:]


@pytest.mark.parametrize(
    "data",
    [b"", b"MORVEX0", b"morvex01" + bytes(40), b"XMORVEX01" + bytes(40), bytes(64)],
)
def test_not_a_container(data: bytes) -> None:
    with pytest.raises(RuntimeError, match=NOT_A_CONTAINER):
        _morvex.decrypt_bytes(data, PASSWORD)


def test_header_cut_at_every_offset() -> None:
    container = _morvex.encrypt_bytes(b"data", PASSWORD, 0)
    for size in range(header_size(container)):
        with pytest.raises(RuntimeError, match=NOT_A_CONTAINER):
            _morvex.decrypt_bytes(container[:size], PASSWORD)


def test_zeros_after_the_magic_are_a_wrong_password() -> None:
    with pytest.raises(ValueError, match=WRONG_PASSWORD):
        _morvex.decrypt_bytes(b"MORVEX01" + bytes(6), PASSWORD)


@pytest.mark.parametrize("data", [bytearray(b"data"), memoryview(b"data"), "data"])
def test_data_must_be_bytes(data: object) -> None:
    with pytest.raises(TypeError):
        _morvex.encrypt_bytes(data, PASSWORD, 0)  # type: ignore[arg-type]
    with pytest.raises(TypeError):
        _morvex.decrypt_bytes(data, PASSWORD)  # type: ignore[arg-type]


def test_bytes_subclass_is_accepted() -> None:
    class Payload(bytes):
        pass

    container = _morvex.encrypt_bytes(Payload(b"data"), PASSWORD, 0)
    assert _morvex.decrypt_bytes(Payload(container), PASSWORD) == b"data"


def test_decrypt_takes_no_cost() -> None:
    container = _morvex.encrypt_bytes(b"data", PASSWORD, 0)
    with pytest.raises(TypeError):
        _morvex.decrypt_bytes(container, PASSWORD, 0)  # type: ignore[call-arg]
