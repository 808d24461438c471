"""The reference password hash against published vectors and known values."""

import pytest
from reference import hash_reference as ref
from vectors import HASH_VECTORS, HashVector

pytestmark = pytest.mark.python_reference


@pytest.mark.parametrize("vector", HASH_VECTORS, ids=lambda v: f"cost{v.cost}")
def test_published_vectors(vector: HashVector) -> None:
    result = ref.hash_password(
        bytes.fromhex(vector.password), vector.cost, bytes.fromhex(vector.salt)
    )
    assert result == bytes.fromhex(vector.hash)


@pytest.mark.parametrize(
    ("text", "expected"),
    [
        (b"", b""),
        (b"a\x00\x7f", b"a\x00\x7f"),
        (b"\x80\xbf\xc0\xff", b"\xc2\x80\xc2\xbf\xc3\x80\xc3\xbf"),
        ("ä".encode(), b"\xc3\x83\xc2\xa4"),  # UTF-8 input is encoded again
    ],
)
def test_utf8_bytes(text: bytes, expected: bytes) -> None:
    assert ref.utf8_bytes(text) == expected


@pytest.mark.parametrize(
    ("byte", "tweak"),
    [
        (0x00, -64),
        (0x60, 32),
        (0x61, 27),
        (0x7F, 57),
        (0x80, 124),
        (0xBF, 124),
        (0xC0, 125),
        (0xFF, 125),
    ],
)
def test_tweak_from_byte(byte: int, tweak: int) -> None:
    assert ref.tweak_from_byte(byte) == tweak


def test_mix_bytes() -> None:
    # -64 * 113 = -7232 = -81 * 90 + 58 and -81 mod 90 = 9: (9 + 37) & 58 = 42.
    mixed, tweak = ref.mix_bytes(bytes(range(0, 256, 17)), -64)
    assert mixed == b"*\x11\x04\x02(\x0c\x0c\x01\x04D\x08\x0c\x04A\x00\x05"
    assert tweak == -32
    assert ref.mix_bytes(b"A", 48)[1] == 27
    assert ref.mix_bytes(b"A", 46)[1] == 48
    assert ref.mix_bytes(b"", 7) == (b"", 7)


@pytest.mark.parametrize(
    ("step", "expected"),
    [(0, b"gfedcba"), (1, b"abcdefg"), (2, b"bdfaecg"), (3, b"cfbgead")],
)
def test_shuffle_bytes(step: int, expected: bytes) -> None:
    assert ref.shuffle_bytes(b"abcdefg", step) == expected
    assert ref.shuffle_bytes(b"", step) == b""
    assert ref.shuffle_bytes(b"x", step) == b"x"


def test_bytearray_repr() -> None:
    assert ref.bytearray_repr(b"") == b"bytearray(b'')"
    data = b"\\'\n\r\t\x00\x1f \"~\x7f\x80\xffA"
    assert ref.bytearray_repr(data) == repr(bytearray(data)).encode()


@pytest.mark.parametrize(
    ("accumulator", "multiplier", "source", "closing", "digits", "after"),
    [
        (0, 71, b"\x00\x59\x10", True, b"Hk", 70),
        (5, 23, b"", True, b"*", 5),
        (5, 23, b"", False, b"", 5),
        (0, 1, b"\x80", False, b"", 128),
        (0, 1, b"\x81", False, b"L", 1),
    ],
)
def test_digit_stream(
    accumulator: int,
    multiplier: int,
    source: bytes,
    closing: bool,
    digits: bytes,
    after: int,
) -> None:
    target = bytearray(b"prefix")
    assert ref.digit_stream(accumulator, multiplier, source, target, closing) == after
    assert target == b"prefix" + digits


@pytest.mark.parametrize(
    ("round_bytes", "tweak"),
    [
        (b"\x10\x05\0\0\0\0\x02$", ord("Y") - 64),
        (b"\x10\x05\0\0\0\0\x01$", -64),  # empty entry: its byte counts as 0
        (b"\x02$", ord("X") - 64),  # no seventh byte from the end: position 0
        (b"$", ord("a") - 70),  # no second byte from the end: entry 0
    ],
)
def test_tweak_from_history_missing_bytes_count_as_zero(
    round_bytes: bytes, tweak: int
) -> None:
    assert ref.tweak_from_history([b"abc", b"", b"XYZW"], round_bytes) == tweak


@pytest.mark.parametrize(("password", "cost", "salt"), ref.EMPTY_ENTRY_INPUTS)
def test_empty_entry_inputs_reach_an_empty_entry(
    monkeypatch: pytest.MonkeyPatch, password: bytes, cost: int, salt: bytes
) -> None:
    selected: list[bytes] = []
    original = ref.tweak_from_history

    def spy(history: list[bytes], round_bytes: bytes) -> int:
        index = ref.byte_or_zero(round_bytes, len(round_bytes) - 2) * 97
        selected.append(history[index % len(history)])
        return original(history, round_bytes)

    monkeypatch.setattr(ref, "tweak_from_history", spy)
    ref.derive_hash(password, cost, salt)
    assert b"" in selected


@pytest.mark.parametrize("cost", [31, 63, -1, 2**31 - 1])
def test_costs_with_all_low_bits_set_run_no_round(cost: int) -> None:
    assert ref.hash_password(b"password", cost, b"salt") is None
    assert ref.derive_hash(b"password", cost, b"salt") == b"password"


def test_only_the_low_five_bits_of_the_cost_count() -> None:
    base = ref.hash_password(b"password", 2, b"salt")
    assert ref.hash_password(b"password", 34, b"salt") == base
    assert ref.hash_password(b"password", -30, b"salt") == base
