"""The sealed container's default key derivation against the scrypt of age's
passphrase mode (N = 2^18, r = 8, p = 1, through hashlib), in one process,
the runs taken in turn, through the public API:

1. One guess: the CPU time (every thread's) of ``morvex.derive_key`` at the
   default cost and lanes, against scrypt's; target: at least 1.5x, so that
   guessing a password costs an attacker's CPU more than against age.
2. A tiny file: the wall time of ``morvex.decrypt_file`` on a one-byte sealed
   file, against scrypt's; target: at most 1x, so that its owner waits no
   longer than with age, the lanes sharing the work over the cores.

Sealing many records with one derived key: bench/bench_derived_key.py.

The measuring is the one that ``morvex bench --against-scrypt`` shows.

    .venv/bin/python bench/bench_key_derivation.py [--rounds 3]
"""

import argparse
import os

from bench_support import cpu_name

from morvex._native import unlocked
from morvex.cli._bench_command import (
    SCRYPT_ROUNDS,
    compare_with_scrypt,
    print_scrypt_comparison,
)

GUESS_CPU_TARGET = 1.5
TINY_FILE_WALL_TARGET = 1.0


def verdict(met: bool) -> str:
    return "met" if met else "NOT MET"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=SCRYPT_ROUNDS)
    args = parser.parse_args()
    print(f"CPU: {cpu_name()}, {os.cpu_count()} threads")
    print(f"vector path: {unlocked.simd_path()}")
    print("load average at the start: {:.2f} {:.2f} {:.2f}".format(*os.getloadavg()))

    comparison = compare_with_scrypt(args.rounds)
    print_scrypt_comparison(comparison)
    guess, tiny = comparison.guess_cpu_ratio, comparison.tiny_file_wall_ratio
    print(
        f"guess CPU / scrypt CPU:       {guess:.2f} (target >= "
        f"{GUESS_CPU_TARGET}: {verdict(guess >= GUESS_CPU_TARGET)})"
    )
    print(
        f"tiny-file wall / scrypt wall: {tiny:.2f} (target <= "
        f"{TINY_FILE_WALL_TARGET}: {verdict(tiny <= TINY_FILE_WALL_TARGET)})"
    )

    print("load average at the end: {:.2f} {:.2f} {:.2f}".format(*os.getloadavg()))


if __name__ == "__main__":
    main()
