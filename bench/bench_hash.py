"""Time and peak memory of one password hash, for costs 8 to 14.

Every cost runs in a fresh interpreter, so the peak resident size (ru_maxrss)
belongs to that one hash; a run that only imports the module gives the
baseline. The total length of the history entries, which the hash keeps in
memory until it returns, comes from the reference implementation.

    python bench/bench_hash.py [--costs 8 14] [--history-max-cost 14]
"""

from __future__ import annotations

import argparse
import resource
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "python"))

from reference.hash_reference import trace_hash

PASSWORD = "correct horse battery staple"
SALT = "abcdefghijklmnop"
MIB = 1024 * 1024


def measure_in_this_process(cost: int | None) -> tuple[float, int]:
    """Seconds for one hash (0 without a cost) and peak RSS in bytes."""
    from morvex import _morvex

    seconds = 0.0
    if cost is not None:
        start = time.perf_counter()
        _morvex.hash_password(PASSWORD, cost, SALT)
        seconds = time.perf_counter() - start
    peak_kib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    return seconds, peak_kib * 1024


def measure_in_fresh_process(cost: int | None) -> tuple[float, int]:
    args = [sys.executable, __file__, "--child"]
    if cost is not None:
        args.append(str(cost))
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    seconds, peak = out.split()
    return float(seconds), int(peak)


def history_bytes(cost: int) -> int:
    trace = trace_hash(PASSWORD.encode(), cost, SALT.encode())
    return sum(len(entry) for entry in trace.history)


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--costs", nargs=2, type=int, default=[8, 14])
    parser.add_argument(
        "--history-max-cost",
        type=int,
        default=14,
        help="largest cost whose history is summed (slow in pure Python)",
    )
    parser.add_argument("--child", nargs="?", const="", help=argparse.SUPPRESS)
    args = parser.parse_args(argv)

    if args.child is not None:
        seconds, peak = measure_in_this_process(int(args.child) if args.child else None)
        print(seconds, peak)
        return 0

    _, baseline = measure_in_fresh_process(None)
    print(f"hash_password, salt of {len(SALT)} characters")
    print(f"baseline peak RSS (import only): {baseline / MIB:.1f} MiB")
    print(
        f"{'cost':>4} {'seconds':>9} {'x prev':>7} {'peak MiB':>9} "
        f"{'+MiB':>8} {'history MiB':>12} {'+RSS/history':>13}"
    )
    previous_seconds = None
    first, last = args.costs
    for cost in range(first, last + 1):
        seconds, peak = measure_in_fresh_process(cost)
        growth = peak - baseline
        step = f"{seconds / previous_seconds:7.2f}" if previous_seconds else " " * 7
        history_mib, ratio = f"{'-':>12}", f"{'-':>13}"
        if cost <= args.history_max_cost:
            history = history_bytes(cost)
            history_mib = f"{history / MIB:12.1f}"
            ratio = f"{growth / history:13.2f}"
        print(
            f"{cost:>4} {seconds:9.3f} {step} {peak / MIB:9.1f} "
            f"{growth / MIB:8.1f} {history_mib} {ratio}"
        )
        previous_seconds = seconds
    return 0


if __name__ == "__main__":
    sys.exit(main())
