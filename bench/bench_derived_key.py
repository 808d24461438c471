"""Sealing many small records under one password: morvex.derive_key paid
once, against the password's key derivation for every record, in one run.

1. derive_key at the defaults (6 lanes at cost 17), timed once per round.
2. 1000 records of 100 bytes sealed with the key, then opened with it;
   target: the 1000 seals well under a second (the median of the rounds).
3. encrypt_bytes with the password at the defaults, a few records, each
   paying the key derivation: the time per record, and the ratio of that to
   a record sealed with the key.

The records and the machine's CPU are printed with the figures.

    .venv/bin/python bench/bench_derived_key.py [--rounds 5] [--records 1000]
"""

import argparse
import functools
import os
import statistics
import time
from collections.abc import Callable

from bench_support import cpu_name

import morvex
from morvex._costs import SEALED_DEFAULT_COST, SEALED_DEFAULT_LANES

PASSWORD = "bench passphrase"
RECORD_SIZE = 100
TARGET_SECONDS = 1.0
PASSWORD_RECORDS = 3


def timed[T](action: Callable[[], T]) -> tuple[T, float]:
    """What action returns, and the seconds it took."""
    started = time.perf_counter()
    result = action()
    return result, time.perf_counter() - started


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--records", type=int, default=1000)
    args = parser.parse_args()
    records = [os.urandom(RECORD_SIZE) for _ in range(args.records)]
    print(f"CPU: {cpu_name()}, {os.cpu_count()} hardware threads")
    print(
        f"defaults: {SEALED_DEFAULT_LANES} lanes at cost {SEALED_DEFAULT_COST}; "
        f"{args.records} records of {RECORD_SIZE} bytes; {args.rounds} rounds"
    )
    derive, seal, opening = [], [], []
    sealed: list[bytes]
    opened: list[bytes]
    for _ in range(args.rounds):
        key, took = timed(lambda: morvex.derive_key(PASSWORD))
        derive.append(took)
        sealed, took = timed(functools.partial(list, map(key.encrypt_bytes, records)))
        seal.append(took)
        opened, took = timed(functools.partial(list, map(key.decrypt_bytes, sealed)))
        opening.append(took)
        assert opened == records
    by_password = [
        timed(lambda: morvex.encrypt_bytes(records[0], PASSWORD))[1]
        for _ in range(PASSWORD_RECORDS)
    ]
    seal_median = statistics.median(seal)
    per_record = seal_median / args.records
    per_password_record = statistics.median(by_password)
    print(f"  derive_key:                 {statistics.median(derive):.3f} s (median)")
    print(
        f"  {args.records} seals with the key: {seal_median:.3f} s (median; "
        f"{per_record * 1e6:.0f} us a record); target under {TARGET_SECONDS:.0f} s: "
        + ("met" if seal_median < TARGET_SECONDS else "MISSED")
    )
    print(f"  {args.records} opens with the key: {statistics.median(opening):.3f} s")
    print(
        f"  encrypt_bytes with the password: {per_password_record:.3f} s a record "
        f"(median of {PASSWORD_RECORDS}): {per_password_record / per_record:.0f}x "
        "a record sealed with the key"
    )
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
