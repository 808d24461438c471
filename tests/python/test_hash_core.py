"""The password hash of the extension module (the core is held to the literal
oracle by the C++ tests, on every vector path)."""

import pytest
from vectors import HASH_VECTORS, HashVector

from morvex import _morvex

REFUSED = r"hash_password\(\) returned NULL"


@pytest.mark.parametrize("vector", HASH_VECTORS, ids=lambda v: f"cost{v.cost}")
def test_published_vectors(vector: HashVector) -> None:
    password = bytes.fromhex(vector.password).decode()
    salt = bytes.fromhex(vector.salt).decode()
    result = _morvex.hash_password(password, vector.cost, salt)
    assert result.encode() == bytes.fromhex(vector.hash)


@pytest.mark.parametrize(("cost", "same_as"), [(32, 0), (33, 1), (34, 2), (-30, 2)])
def test_only_the_low_five_bits_of_the_cost_count(cost: int, same_as: int) -> None:
    assert _morvex.hash_password("pw", cost, "salt") == _morvex.hash_password(
        "pw", same_as, "salt"
    )


@pytest.mark.parametrize(("cost", "marks"), [(0, 4), (1, 4), (2, 3)])
def test_few_rounds_give_the_long_form(cost: int, marks: int) -> None:
    result = _morvex.hash_password("password", cost, "salt")
    assert result.startswith("$salt$/$")
    assert result.count("$") == marks


@pytest.mark.parametrize("cost", [31, 63, -1])
def test_costs_with_all_low_bits_set_are_refused(cost: int) -> None:
    with pytest.raises(RuntimeError, match=REFUSED):
        _morvex.hash_password("password", cost, "salt")
    with pytest.raises(RuntimeError, match=REFUSED):
        _morvex.hash_password("password", cost)


def test_empty_salt_is_used_as_given() -> None:
    assert _morvex.hash_password("password", 2, "").startswith("$$/$")


def test_generated_salt_round_trips_through_extract_salt() -> None:
    first = _morvex.hash_password("password", 2)
    second = _morvex.hash_password("password", 2, None)
    assert first != second
    salt = _morvex.extract_salt(first)
    assert len(salt) == 16
    assert _morvex.hash_password("password", 2, salt) == first


def test_password_of_another_length_gives_another_hash() -> None:
    # Mixing loses information: short related passwords of one length can
    # hash alike, so the wrong password differs in length.
    stored = _morvex.hash_password("correct horse", 2, "salt")
    assert _morvex.hash_password("correct horses", 2, "salt") != stored
    assert _morvex.hash_password("", 2, "salt") != stored
