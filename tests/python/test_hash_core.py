"""The password hash through the binding: what the C++ tests cannot show.

The core's rules (cost bits, long form, salts) are tested in C++ against the
reference; here, that text reaches the core as UTF-8, that refusals become
exceptions and that an absent salt is generated.
"""

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from vectors import HASH_VECTORS, HashVector

from morvex import _morvex

REFUSED = r"hash_password\(\) returned NULL"

# Text that reaches the core unchanged: no NUL (it would end the string) and
# nothing that cannot be written as UTF-8.
core_text = st.text(
    st.characters(exclude_categories=["Cs"], exclude_characters="\x00"),
    max_size=24,
)


@pytest.mark.parametrize("vector", HASH_VECTORS, ids=lambda v: f"cost{v.cost}")
def test_published_vectors(vector: HashVector) -> None:
    password = bytes.fromhex(vector.password).decode()
    salt = bytes.fromhex(vector.salt).decode()
    result = _morvex.hash_password(password, vector.cost, salt)
    assert result.encode() == bytes.fromhex(vector.hash)


@settings(max_examples=50, deadline=None)
@given(password=core_text, salt=core_text)
def test_text_reaches_the_core_as_utf8(password: str, salt: str) -> None:
    expected = _morvex.hash_password(password.encode(), 1, bytearray(salt.encode()))
    assert _morvex.hash_password(password, 1, salt) == expected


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
