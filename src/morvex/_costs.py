"""The costs of the password hash and of containers, and their rules.

A cost is a work factor: the hash runs 2^(cost & 31) rounds, since only the
low five bits of a cost count, and none at all when those bits are all ones
(31). So 30 is the highest cost that hashes, and a stored cost of 31, 63 or
65535 asks for no rounds.

The defaults differ by purpose. A PasswordHasher string records its cost and
is hashed afresh at a login once the default moves, so that default follows
the machines. The bare functions and containers keep the extension's default:
a bare hash string does not record its cost, so a verifier that is not told
must assume the cost it was made with by default.

How much work a container may demand of the reader before it is opened: a
container names its own cost, lanes and salt, and deriving its key costs
whatever they say: an untrusted container must not be able to buy unbounded
work.

A sealed container of version 2 derives its key from p lanes, each one hash
at its cost, run side by side: p x 2^cost rounds in all, and p lanes' memory
at once. Every other container has one lane.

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
- time: lanes x rounds x salt length, at most that of one hash at cost
  ``max_cost`` with a 16-byte salt (p x 2^cost against 2^max_cost);
- memory: lanes x held rounds (at most 1024) x salt length, at most 1024
  rounds of a 1 KiB salt for a ``max_cost`` up to 24, doubling with each
  step above.
Containers this library makes pass both whenever their work, lanes x
2^cost, does not exceed 2^max_cost.
"""

import math

# PasswordHasher: about 70 ms of processor time per hash on one core of a
# recent Xeon (docs/performance.md says on which, and how measured).
HASHER_DEFAULT_COST = 16
# hash_password and verify_password, and the cost taken for a bare hash string.
BARE_HASH_DEFAULT_COST = 10
# The key derivation of a new MORVEX01 container: two hashes at this cost.
CONTAINER_DEFAULT_COST = 10
# The key derivation of a new sealed container: SEALED_DEFAULT_LANES hashes at
# SEALED_DEFAULT_COST side by side (work 6 x 2^17, about 2^19.6), chosen so
# that one guess costs at least 1.5 times the processor time of scrypt at
# N = 2^18, r = 8, while opening a small file on a 2-core machine takes no
# longer in wall time (bench/bench_key_derivation.py measures both; see
# docs/performance.md).
SEALED_DEFAULT_COST = 17
SEALED_DEFAULT_LANES = 6
MAX_LANES = 64  # the most lanes a sealed header may name
MAX_COST = 30  # the highest cost whose low five bits are not all ones
# The work a container may ask for before it is opened, unless told otherwise.
DEFAULT_MAX_COST = 24

_EXPONENT_BITS = 31

MADE_SALT_LENGTH = 16  # the salt of every container this library makes
_HELD_ROUNDS = 1024
_HELD_BUDGET_COST = 24
_HELD_BUDGET = _HELD_ROUNDS * 1024
# Bytes of memory per held round and salt byte: an estimate for messages.
_HELD_BYTES_PER_UNIT = 128


def default_container_cost(format: str) -> int:
    """The cost of a new container of this format ("sealed" or "morvex01")
    when the caller names none."""
    return SEALED_DEFAULT_COST if format == "sealed" else CONTAINER_DEFAULT_COST


def rounds_exponent(cost: int) -> int:
    """The exponent of a cost's rounds: its low five bits."""
    return cost & _EXPONENT_BITS


def rounds(cost: int) -> int:
    """Rounds of a hash at this cost: none when its low five bits are all
    ones."""
    exponent = rounds_exponent(cost)
    return 0 if exponent == _EXPONENT_BITS else 1 << exponent


def _raise_to(limit: int | None) -> str:
    return (
        f"it is above max_cost={limit}; pass a higher max_cost, or "
        "max_cost=None to remove the limit"
    )


def check_container_work(
    cost: int, lanes: int, salt_length: int, max_cost: int | None
) -> None:
    """Raise ValueError when deriving the key of a container with this stored
    cost, lanes and salt length would take more work than ``max_cost``
    allows (None: no limit).

    ``max_cost`` allows the time of one hash at that cost with the 16-byte
    salt that this library writes: a sealed container's lanes x 2^cost
    rounds at most 2^max_cost; and memory in proportion. The message says
    which bound is exceeded and how to raise it. ``max_cost`` has been
    checked by the caller (see morvex._arguments). The one owner of the
    rule: every opener calls it with the header's fields before any hashing,
    and the command line with those of the container it is asked to make.
    """
    if max_cost is None:
        return
    stored = f"stored cost {cost}" + (f", {lanes} lanes" if lanes > 1 else "")
    hashed = max(salt_length, MADE_SALT_LENGTH)
    work = lanes * rounds(cost) * hashed
    if work > (1 << max_cost) * MADE_SALT_LENGTH:
        equivalent = math.log2(work / MADE_SALT_LENGTH)
        raise ValueError(
            f"the container asks for key-derivation work like that of cost "
            f"{equivalent:.1f} with a 16-byte salt (lanes x 2^cost rounds; "
            f"{stored}, salt of {salt_length} bytes): " + _raise_to(max_cost)
        )
    held = lanes * min(rounds(cost), _HELD_ROUNDS) * hashed
    held_budget = _HELD_BUDGET << max(0, max_cost - _HELD_BUDGET_COST)
    if held > held_budget:
        mib = held * _HELD_BYTES_PER_UNIT >> 20
        raise ValueError(
            f"the container's key derivation would hold about {mib} MiB "
            f"({stored}, salt of {salt_length} bytes): " + _raise_to(max_cost)
        )
