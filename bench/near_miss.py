"""How often a near miss of a password is accepted: the bare hash string
(hash_password + verify_password) beside PasswordHasher's form, in one run.

Each sample is a random password, hashed once in each form, and a changed
copy of it checked against both hashes. The kinds of change:

- one character: a random position replaced by another character of the same
  alphabet (10-character passwords of letters, digits and punctuation);
- case: one letter's case flipped;
- last character: the last character replaced;
- transposition: two neighbouring, different characters swapped;
- hex, one character: a 64-digit hexadecimal password with one digit replaced.

A low cost keeps the run short; the figures of the bare form barely move with
the cost.

    .venv/bin/python bench/near_miss.py [--samples 10000] [--table-samples 2000]
                                        [--cost 4] [--seed 1]
"""

import argparse
import contextlib
import random
import string
import sys
from collections.abc import Callable
from dataclasses import dataclass

import morvex

ALPHABET = string.ascii_letters + string.digits + string.punctuation
HEX = "0123456789abcdef"
LENGTH = 10

type Mutation = Callable[[random.Random], tuple[str, str]]


def _replace(rng: random.Random, text: str, position: int, alphabet: str) -> str:
    other = rng.choice(alphabet.replace(text[position], ""))
    return text[:position] + other + text[position + 1 :]


def one_character(rng: random.Random) -> tuple[str, str]:
    password = "".join(rng.choices(ALPHABET, k=LENGTH))
    return password, _replace(rng, password, rng.randrange(LENGTH), ALPHABET)


def case(rng: random.Random) -> tuple[str, str]:
    password = "".join(rng.choices(ALPHABET, k=LENGTH))
    password = rng.choice(string.ascii_letters) + password[1:]  # one letter at least
    position = rng.choice([i for i, c in enumerate(password) if c.isalpha()])
    flipped = password[position].swapcase()
    return password, password[:position] + flipped + password[position + 1 :]


def last_character(rng: random.Random) -> tuple[str, str]:
    password = "".join(rng.choices(ALPHABET, k=LENGTH))
    return password, _replace(rng, password, LENGTH - 1, ALPHABET)


def transposition(rng: random.Random) -> tuple[str, str]:
    while True:
        password = "".join(rng.choices(ALPHABET, k=LENGTH))
        i = rng.randrange(LENGTH - 1)
        if password[i] != password[i + 1]:
            swapped = password[:i] + password[i + 1] + password[i] + password[i + 2 :]
            return password, swapped


def hex_one_character(rng: random.Random) -> tuple[str, str]:
    password = "".join(rng.choices(HEX, k=64))
    return password, _replace(rng, password, rng.randrange(64), HEX)


@dataclass
class Acceptance:
    samples: int = 0
    bare: int = 0
    hasher: int = 0


def measure(mutation: Mutation, samples: int, cost: int, seed: int) -> Acceptance:
    """Check ``samples`` near misses against both forms of the original."""
    rng = random.Random(seed)
    hasher = morvex.PasswordHasher(cost)
    result = Acceptance()
    for _ in range(samples):
        password, near_miss = mutation(rng)
        result.samples += 1
        bare = morvex.hash_password(password, cost)
        result.bare += morvex.verify_password(near_miss, bare, cost)
        with contextlib.suppress(morvex.VerifyMismatchError):
            result.hasher += hasher.verify(hasher.hash(password), near_miss)
    return result


def _rate(accepted: int, samples: int) -> str:
    return f"{accepted:>6} ({100 * accepted / samples:5.1f}%)"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--samples", type=int, default=10_000)
    parser.add_argument("--table-samples", type=int, default=2_000)
    parser.add_argument("--cost", type=int, default=4)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

    kinds: list[tuple[str, Mutation, int]] = [
        ("one character", one_character, args.samples),
        ("case", case, args.table_samples),
        ("last character", last_character, args.table_samples),
        ("transposition", transposition, args.table_samples),
        ("hex, one character", hex_one_character, args.table_samples),
    ]
    print(f"near misses accepted, cost {args.cost}, seed {args.seed}")
    forms = f"{'bare hash string':>16}  {'PasswordHasher':>16}"
    print(f"{'change':<20} {'samples':>8}  {forms}")
    for name, mutation, samples in kinds:
        result = measure(mutation, samples, args.cost, args.seed)
        print(
            f"{name:<20} {result.samples:>8}  {_rate(result.bare, samples):>16}"
            f"  {_rate(result.hasher, samples):>16}",
            flush=True,
        )
    return 0


if __name__ == "__main__":
    sys.exit(main())
