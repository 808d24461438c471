"""Reference password hash: a plain transcription, kept slow and obvious.

Texts are ``bytes``; every byte value is unsigned (0 to 255). Python integers
never overflow, so the unsigned 64-bit accumulator and the signed tweak are
plain ints here, and ``%`` and ``//`` already round toward minus infinity.
"""

from __future__ import annotations

from dataclasses import dataclass, field

ENTRIES_PER_ROUND = 16


def utf8_bytes(text: bytes) -> bytes:
    """Encode every byte as the code point of the same value, in UTF-8."""
    return text.decode("latin-1").encode("utf-8")


def tweak_from_byte(x: int) -> int:
    if x < 0x80:
        return x - 70 if x >= 97 else x - 64
    return 124 if x < 0xC0 else 125


def mix_bytes(data: bytes, tweak: int) -> tuple[bytes, int]:
    out = bytearray()
    for b in data:
        v = tweak * 113 + b
        m = v % 90
        q = v // 90
        m2 = q % 90
        out.append((m2 + 37) & m)
        tweak = tweak - 21 if tweak + 2 > 48 else tweak + 2
    return bytes(out), tweak


def shuffle_bytes(data: bytes, step: int) -> bytes:
    """Take the elements out in Josephus order."""
    working = list(data)
    position = 0
    out = bytearray()
    while working:
        position = (position + step - 1) % len(working)
        out.append(working.pop(position))
    return bytes(out)


_ESCAPES = {0x5C: b"\\\\", 0x27: b"\\'", 0x0A: b"\\n", 0x0D: b"\\r", 0x09: b"\\t"}


def bytearray_repr(data: bytes) -> bytes:
    out = bytearray(b"bytearray(b'")
    for c in data:
        if c in _ESCAPES:
            out += _ESCAPES[c]
        elif c < 0x20 or c > 0x7E:
            out += b"\\x%02x" % c
        else:
            out.append(c)
    out += b"')"
    return bytes(out)


def digit_stream(
    accumulator: int, multiplier: int, source: bytes, target: bytearray, closing: bool
) -> int:
    """Append base-90 digits of ``source`` to ``target``; return the accumulator."""
    a = accumulator
    for c in source:
        a = a * multiplier + c
        while a > 128:
            target.append(a % 90 + 37)
            a //= 90
    if closing:
        target.append(a % 90 + 37)
    return a


def byte_or_zero(data: bytes, index: int) -> int:
    """A byte that does not exist (empty text, index before the start) is 0."""
    return data[index] if 0 <= index < len(data) else 0


def tweak_from_history(history: list[bytes], round_bytes: bytes) -> int:
    """Start tweak of a round after the first, picked from an earlier entry.

    Very short inputs can select an empty entry or leave fewer than seven round
    bytes; the missing byte then counts as 0x00 instead of failing.
    """
    length = len(round_bytes)
    entry = history[(byte_or_zero(round_bytes, length - 2) * 97) % len(history)]
    selector = byte_or_zero(round_bytes, length - 7) * 113
    position = selector % len(entry) if entry else 0
    return tweak_from_byte(byte_or_zero(entry, position))


def round_count(cost: int) -> int:
    """Rounds for a cost; 0 when the low five bits are all ones."""
    shift = cost & 31
    return 0 if shift == 31 else 1 << shift


@dataclass
class HashTrace:
    """The result and the history of one derivation."""

    result: bytes
    history: list[bytes] = field(default_factory=list)


def run_round(current: bytes, salt: bytes, history: list[bytes]) -> bytes:
    """One round: append its 16 entries to ``history``, return its hash."""
    c = len(history)
    round_bytes = utf8_bytes(salt + b"$" + current)

    if c == 0:
        tweak = tweak_from_byte(round_bytes[0] % 90 + 37)
        digest3 = bytearray()
    else:
        digest3 = bytearray(history[c - 1])
        tweak = tweak_from_history(history, round_bytes)
    digest3_start = bytes(digest3)

    mixed, tweak = mix_bytes(round_bytes, tweak)
    mixed_bytes = utf8_bytes(mixed)
    step = tweak % 5
    shuffled = shuffle_bytes(mixed_bytes, step)
    shuffled_repr = bytearray_repr(shuffled)

    digest1 = bytearray()
    digest2 = bytearray()
    accumulator = digit_stream(0, 71, shuffled, digest1, closing=True)
    accumulator = digit_stream(accumulator, 997, shuffled, digest2, closing=True)
    third_source = digest3_start if digest3_start else shuffled
    digit_stream(accumulator, 1997 if c > 73 else 23, third_source, digest3, False)

    d1, d2, d3 = bytes(digest1), bytes(digest2), bytes(digest3)
    if c > 47:
        round_hash = b"$" + salt + b"$/$" + d1
        pivot, partner = d2, d3
    else:
        round_hash = b"$" + salt + b"$/$" + d1 + b"$" + d3
        pivot, partner = d3, d2

    history += [
        round_hash,
        shuffled_repr,
        mixed,
        d1,
        partner,
        round_hash + d1,
        pivot + mixed,
        pivot + d1,
        pivot + partner,
        pivot + shuffled_repr,
        pivot + round_hash,
        pivot + mixed,
        mixed + d1,
        mixed + partner,
        round_hash + shuffled_repr,
        pivot,
    ]
    return round_hash


def trace_hash(password: bytes, cost: int, salt: bytes) -> HashTrace:
    history: list[bytes] = []
    current = password
    for _ in range(round_count(cost)):
        current = run_round(current, salt, history)
    return HashTrace(current, history)


def derive_hash(password: bytes, cost: int, salt: bytes) -> bytes:
    """Every cost accepted; without rounds the password comes back unchanged."""
    return trace_hash(password, cost, salt).result


def hash_password(password: bytes, cost: int, salt: bytes) -> bytes | None:
    """None for a cost whose low five bits are all ones."""
    if round_count(cost) == 0:
        return None
    return derive_hash(password, cost, salt)


# Inputs (password, cost, salt) whose first round leaves the tail digest empty
# and whose later rounds then select that empty history entry.
EMPTY_ENTRY_INPUTS: list[tuple[bytes, int, bytes]] = [
    (b"", 2, b"Ct"),
    (b"", 3, b"C\x13"),
    (b"j", 5, b"CH"),
]
