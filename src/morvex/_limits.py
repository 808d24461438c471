"""How much work a container may demand of the reader before it is opened.

A container names its own cost and salt, and deriving its key costs whatever
they say: an untrusted container must not be able to buy unbounded work.

Both grow with the salt, not only with the cost. Every round of the hash
works on salt + "$" + the previous hash string, which holds the salt again,
so the time of a round grows in proportion to the salt length (measured per
round: 2.5 us with a 16-byte salt, 0.34 ms with 1 KiB, 7.2 ms with 16 KiB);
and the hash keeps texts of its first several hundred rounds, each as long as
that round's text, for later rounds to read (about 1.9 GB after 256 rounds
with a 65535-byte salt, a few MiB with 16 bytes). A container may declare a
salt of up to 65535 bytes, while this library always writes 16.

So the limit bounds two products, each with the salt length counted as at
least 16 bytes:
- time: rounds x salt length, at most that of cost ``max_cost`` with a
  16-byte salt;
- memory: held rounds (at most 1024) x salt length, at most 1024 rounds of a
  1 KiB salt for a ``max_cost`` up to 24, doubling with each step above.
Containers this library makes pass both whenever their cost does not exceed
``max_cost``.
"""

import math

DEFAULT_MAX_COST = 24

_MADE_SALT_LENGTH = 16
_HELD_ROUNDS = 1024
_HELD_BUDGET_COST = 24
_HELD_BUDGET = _HELD_ROUNDS * 1024
# Bytes of memory per held round and salt byte: an estimate for messages.
_HELD_BYTES_PER_UNIT = 128


def _raise_to(limit: int | None) -> str:
    return (
        f"it is above max_cost={limit}; pass a higher max_cost, or "
        "max_cost=None to remove the limit"
    )


def check_max_cost(max_cost: object) -> None:
    """Raise TypeError unless ``max_cost`` is an int or None, ValueError when
    it is negative."""
    if max_cost is None:
        return
    if not isinstance(max_cost, int) or isinstance(max_cost, bool):
        raise TypeError(
            f"max_cost must be an int or None, not {type(max_cost).__name__}"
        )
    if max_cost < 0:
        raise ValueError("max_cost must not be negative")


def check_container_work(cost: int, salt_length: int, max_cost: int | None) -> None:
    """Raise ValueError when deriving the key of a container with this stored
    cost and salt length would take more work than ``max_cost`` allows (None:
    no limit).

    ``max_cost`` allows the time of a key derivation at that cost with the
    16-byte salt that this library writes, and memory in proportion; the
    message says which bound is exceeded and how to raise it. Raises TypeError
    when ``max_cost`` is neither an int nor None, ValueError when it is
    negative.
    """
    check_max_cost(max_cost)
    if max_cost is None:
        return
    exponent = cost & 31
    rounds = 0 if exponent == 31 else 1 << exponent
    hashed = max(salt_length, _MADE_SALT_LENGTH)
    work = rounds * hashed
    if work > (1 << max_cost) * _MADE_SALT_LENGTH:
        equivalent = math.log2(work / _MADE_SALT_LENGTH)
        raise ValueError(
            f"the container asks for key-derivation work like that of cost "
            f"{equivalent:.1f} with a 16-byte salt (stored cost {cost}, salt of "
            f"{salt_length} bytes): " + _raise_to(max_cost)
        )
    held = min(rounds, _HELD_ROUNDS) * hashed
    held_budget = _HELD_BUDGET << max(0, max_cost - _HELD_BUDGET_COST)
    if held > held_budget:
        mib = held * _HELD_BYTES_PER_UNIT >> 20
        raise ValueError(
            f"the container's key derivation would hold about {mib} MiB "
            f"(stored cost {cost}, salt of {salt_length} bytes): " + _raise_to(max_cost)
        )
