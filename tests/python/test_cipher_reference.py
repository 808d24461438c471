"""The reference block transform and container against the published vectors."""

import pytest
from hypothesis import given
from hypothesis import strategies as st
from reference import cipher_reference as ref
from reference import core_hash
from vectors import BLOCK_VECTORS, CONTAINER_VECTORS, BlockVector, ContainerVector


@pytest.mark.parametrize(
    ("buffer", "count", "rotated"),
    [
        (b"\x81", 1, b"\x03"),
        (b"\x81", 9, b"\x03"),
        (b"\x81", -1, b"\xc0"),
        # Up to 8 bytes big-endian: the top bit of byte 0 wraps to the last byte.
        (b"\x80\x00\x00", 1, b"\x00\x00\x01"),
        (b"\x80" + bytes(7), 1, bytes(7) + b"\x01"),
        # From 9 bytes little-endian: it moves on to byte 1.
        (b"\x80" + bytes(8), 1, b"\x00\x01" + bytes(7)),
        (bytes(8) + b"\x80", 1, b"\x01" + bytes(8)),
        (bytes(range(10)), 16, bytes([8, 9, *range(8)])),
        (b"\x01\x02\x03", 48, b"\x01\x02\x03"),
        (b"", 5, b""),
    ],
)
def test_rotation_examples(buffer: bytes, count: int, rotated: bytes) -> None:
    assert ref.rotate_left(buffer, count) == rotated
    assert ref.rotate_right(rotated, count) == buffer


@given(st.binary(min_size=1, max_size=40), st.integers(-(2**31), 2**31 - 1))
def test_negative_count_rotates_the_other_way(buffer: bytes, count: int) -> None:
    assert ref.rotate_left(buffer, -count) == ref.rotate_right(buffer, count)


@pytest.mark.parametrize("vector", BLOCK_VECTORS, ids=lambda v: f"block{v.block}")
def test_published_block_vectors(vector: BlockVector) -> None:
    key = bytes.fromhex(vector.key)
    block = bytes.fromhex(vector.input)
    forward = bytes.fromhex(vector.forward)
    assert ref.byte_manipulations(block, key, vector.block) == forward
    assert ref.byte_manipulations_reverse(forward, key, vector.block) == block


@given(
    st.binary(min_size=1, max_size=40),
    st.binary(min_size=6, max_size=30),
    st.integers(-(2**31), 2**31 - 1),
)
def test_reverse_undoes_forward(block: bytes, key: bytes, number: int) -> None:
    forward = ref.byte_manipulations(block, key, number)
    assert ref.byte_manipulations_reverse(forward, key, number) == block


def test_short_key_leaves_block_alone() -> None:
    assert ref.byte_manipulations(b"block data", b"12345", 0) == b"block data"


@given(
    st.binary(min_size=16, max_size=16),
    st.integers(0, 2**64 - 1),
    st.integers(-(2**63), 2**63 - 1),
)
def test_cipher_salt_alphabet(random: bytes, n: int, t: int) -> None:
    salt = ref.cipher_salt(random, n, t)
    assert len(salt) == 16
    assert salt[:1].isalpha()
    assert all(ord("%") <= c <= ord("}") for c in salt[1:])
    assert salt[1] == 37 + n % 89


@pytest.mark.parametrize(
    "vector", CONTAINER_VECTORS, ids=lambda v: f"plaintext{len(v.plaintext) // 2}"
)
def test_published_containers(vector: ContainerVector) -> None:
    password = bytes.fromhex(vector.password)
    plaintext = bytes.fromhex(vector.plaintext)
    container = bytes.fromhex(vector.container)
    made = ref.encrypt(
        plaintext,
        password,
        vector.cost,
        bytes.fromhex(vector.salt),
        core_hash.hash_password,
    )
    assert made == container
    assert ref.decrypt(container, password, core_hash.derive_hash) == plaintext
    with pytest.raises(ref.WrongPassword):
        ref.decrypt(container, b"wrong", core_hash.derive_hash)


def test_header_cut_anywhere_is_not_a_container() -> None:
    container = bytes.fromhex(CONTAINER_VECTORS[0].container)
    header_size = 30 + int.from_bytes(container[28:30], "little")
    for size in range(header_size):
        with pytest.raises(ref.NotAContainer):
            ref.decrypt(container[:size], b"", core_hash.derive_hash)
