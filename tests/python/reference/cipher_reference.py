"""Reference block transform, container salt and container: a plain transcription.

Buffers are ``bytes``. A rotation turns the whole buffer into one Python
integer, so the two byte orders and the shifts read exactly as they are
defined; nothing here is meant to be fast. The container functions take the
password hash as an argument, so this module does not depend on how the hash
is computed.
"""

from __future__ import annotations

from collections.abc import Callable
from typing import Literal

SHORT_BUFFER_MAX = 8
MIN_KEY_LENGTH = 6
BLOCK_SIZE = 1024
MAGIC = b"MORVEX01"
SALT_ALPHABET = b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
GOLDEN_RATIO = 0x9E3779B97F4A7C15
MASK64 = (1 << 64) - 1

# hash_password(password, cost, salt): the hash string, or None when refused.
HashFunction = Callable[[bytes, int, bytes], bytes | None]


# --- Block transform ---------------------------------------------------------


def byte_order(size: int) -> Literal["big", "little"]:
    """Up to 8 bytes read big-endian, 9 bytes or more little-endian."""
    return "big" if size <= SHORT_BUFFER_MAX else "little"


def truncating_remainder(dividend: int, divisor: int) -> int:
    """The remainder with the sign of the dividend (C's ``%``)."""
    remainder = abs(dividend) % abs(divisor)
    return -remainder if dividend < 0 else remainder


def to_signed32(value: int) -> int:
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value >= 1 << 31 else value


def reduce_count(count: int, size: int) -> int:
    width = to_signed32(8 * size)
    r = truncating_remainder(count, width)
    if r < 0:
        r += width
    return r


def rotate(buffer: bytes, count: int, *, left: bool) -> bytes:
    """The buffer as one integer of W bits, rotated by count reduced modulo W:
    toward the high bits when left, toward the low bits otherwise."""
    size = len(buffer)
    if size == 0 or count == 0:
        return buffer
    width = 8 * size
    r = reduce_count(count, size)
    x = int.from_bytes(buffer, byte_order(size))
    y = (x << r) | (x >> (width - r)) if left else (x >> r) | (x << (width - r))
    return (y % (1 << width)).to_bytes(size, byte_order(size))


def rotate_left(buffer: bytes, count: int) -> bytes:
    return rotate(buffer, count, left=True)


def rotate_right(buffer: bytes, count: int) -> bytes:
    return rotate(buffer, count, left=False)


def xor_bytes(buffer: bytes, key: bytes) -> bytes:
    return bytes(b ^ key[i % len(key)] for i, b in enumerate(buffer))


def round_plan(key: bytes, block: int) -> tuple[int, int]:
    """The first round index b and the round count n of a block."""
    j = (key[1] + key[2]) % (len(key) - 5)
    b = key[j] % 7
    n = 10 + truncating_remainder(block, 6)
    return b, n


def byte_manipulations(buffer: bytes, key: bytes, block: int) -> bytes:
    if len(key) < MIN_KEY_LENGTH:
        return buffer
    b, n = round_plan(key, block)
    for i in range(b, b + n):
        buffer = rotate_left(buffer, (i % 7) + 1)
        buffer = xor_bytes(buffer, key)
    return buffer


def byte_manipulations_reverse(buffer: bytes, key: bytes, block: int) -> bytes:
    if len(key) < MIN_KEY_LENGTH:
        return buffer
    b, n = round_plan(key, block)
    for i in reversed(range(b, b + n)):
        buffer = xor_bytes(buffer, key)
        buffer = rotate_right(buffer, (i % 7) + 1)
    return buffer


def transform_payload(payload: bytes, key: bytes, decrypt: bool) -> bytes:
    """Each 1024-byte block with its number, the low 32 bits as signed."""
    transform = byte_manipulations_reverse if decrypt else byte_manipulations
    out = b""
    for offset in range(0, len(payload), BLOCK_SIZE):
        block = payload[offset : offset + BLOCK_SIZE]
        out += transform(block, key, to_signed32(offset // BLOCK_SIZE))
    return out


# --- Container salt ----------------------------------------------------------


def byte_of(value: int, index: int) -> int:
    return (value >> (8 * index)) & 0xFF


def cipher_salt(random: bytes, n: int, t: int) -> bytes:
    """The salt from 16 random bytes, the counter value n and the clock t."""
    m = list(random)
    for i in [0, *range(3, 16)]:
        top = byte_of(((i + 1) * GOLDEN_RATIO * n) & MASK64, 7)
        m[i] = random[i] ^ byte_of(n, i % 8) ^ top
    for j in range(8):
        m[8 + j] ^= byte_of(t & MASK64, j)
    characters = [SALT_ALPHABET[m[0] % 52], 37 + n % 89, 37 + (n >> 8) % 89]
    characters += [37 + m[i] % 89 for i in range(3, 16)]
    return bytes(characters)


# --- Container ---------------------------------------------------------------


class NotAContainer(ValueError):
    """Too short, wrong magic, or a header field that runs past the end."""


class WrongPassword(ValueError):
    """The verifier derived from the password differs from the stored one."""


class KeyDerivationFailed(ValueError):
    """The password hash refused the cost, or a field does not fit."""


def u16(value: int) -> bytes:
    return (value & 0xFFFF).to_bytes(2, "little")


def derive(
    hash_function: HashFunction, password: bytes, cost: int, salt: bytes
) -> tuple[bytes, bytes]:
    """(key, verifier): the password hashed, then the key hashed again."""
    key = hash_function(password, cost, salt)
    if key is None:
        raise KeyDerivationFailed(cost)
    verifier = hash_function(key, cost, salt)
    if verifier is None:
        raise KeyDerivationFailed(cost)
    return key, verifier


def encrypt(
    plaintext: bytes,
    password: bytes,
    cost: int,
    salt: bytes,
    hash_password: HashFunction,
) -> bytes:
    key, verifier = derive(hash_password, password, cost, salt)
    if len(salt) > 0xFFFF or len(verifier) > 0xFFFF:
        raise KeyDerivationFailed("field too long for its 16-bit length")
    header = MAGIC + u16(len(salt)) + salt + u16(cost) + u16(len(verifier))
    return header + verifier + transform_payload(plaintext, key, decrypt=False)


def read_u16(data: bytes, offset: int) -> int:
    return int.from_bytes(data[offset : offset + 2], "little")


def decrypt(container: bytes, password: bytes, derive_hash: HashFunction) -> bytes:
    size = len(container)
    if size < 8 or container[:8] != MAGIC:
        raise NotAContainer("magic")
    if size < 10:
        raise NotAContainer("salt length")
    s = read_u16(container, 8)
    if size < 10 + s:
        raise NotAContainer("salt")
    salt = container[10 : 10 + s]
    if size < 14 + s:
        raise NotAContainer("cost and verifier length")
    cost = read_u16(container, 10 + s)
    v = read_u16(container, 12 + s)
    h = 14 + s + v
    if size < h:
        raise NotAContainer("verifier")
    stored_verifier = container[14 + s : h]
    # The salt reaches the hash as a NUL-terminated text.
    key, verifier = derive(derive_hash, password, cost, salt.split(b"\0")[0])
    if verifier != stored_verifier:
        raise WrongPassword
    return transform_payload(container[h:], key, decrypt=True)
