"""The password hash of the extension module, checked against the reference."""

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from reference import hash_reference as ref
from vectors import HASH_VECTORS, HashVector

from morvex import _morvex

REFUSED = r"hash_password\(\) returned NULL"

# Text that reaches the core unchanged: no NUL (it would end the string) and
# nothing that cannot be written as UTF-8.
core_text = st.text(
    st.characters(exclude_categories=["Cs"], exclude_characters="\x00"),
    max_size=24,
)
salts = st.one_of(
    core_text,
    st.sampled_from(["", "$", "a$b", "\u00e9\u00ff", "\u20ac$", "\U0001f600"]),
)


def reference_hash(password: str, cost: int, salt: str) -> str:
    result = ref.hash_password(password.encode(), cost, salt.encode())
    assert result is not None
    return result.decode()


@pytest.mark.parametrize("vector", HASH_VECTORS, ids=lambda v: f"cost{v.cost}")
def test_published_vectors(vector: HashVector) -> None:
    password = bytes.fromhex(vector.password).decode()
    salt = bytes.fromhex(vector.salt).decode()
    result = _morvex.hash_password(password, vector.cost, salt)
    assert result.encode() == bytes.fromhex(vector.hash)


@settings(max_examples=150, deadline=None)
@given(password=core_text, cost=st.integers(0, 6), salt=salts)
def test_core_matches_reference(password: str, cost: int, salt: str) -> None:
    assert _morvex.hash_password(password, cost, salt) == reference_hash(
        password, cost, salt
    )


@pytest.mark.parametrize(("password", "cost", "salt"), ref.EMPTY_ENTRY_INPUTS)
def test_empty_history_entry_is_read_as_zero(
    password: bytes, cost: int, salt: bytes
) -> None:
    result = _morvex.hash_password(password.decode(), cost, salt.decode())
    assert result.encode() == ref.hash_password(password, cost, salt)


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
