"""The bench command of the morvex command line: the time of a hash at each
cost, to choose one."""

import argparse
import resource
import statistics
import time

from morvex._functions import hash_password
from morvex._native import SIMD_VARIABLE, simd_path_chosen, unlocked
from morvex.cli._command_error import EXIT_OK
from morvex.cli._progress import mebibytes

_BENCH_PASSWORD = b"correct horse battery staple"
# Hashes timed at each cost; their median is shown, so that one hash slowed
# by the rest of a busy machine does not decide.
HASHES_PER_COST = 5


def bench_command(args: argparse.Namespace) -> int:
    target: float = args.target
    chosen_by = (
        f"chosen by {SIMD_VARIABLE}"
        if simd_path_chosen()
        else "the widest this CPU runs"
    )
    print(f"vector path: {unlocked.simd_path()} ({chosen_by})")
    print(f"time: the median of {HASHES_PER_COST} hashes at each cost")
    print("cost      rounds         time   peak memory")
    fitting: tuple[int, float] | None = None
    for cost in range(args.max_cost + 1):
        elapsed = median_hash_time(cost, target)
        # ru_maxrss is the process's peak resident size so far, in KiB.
        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
        print(
            f"{cost:4d} {1 << cost:11d} {_milliseconds(elapsed):>12}"
            f" {mebibytes(peak):>13}",
            flush=True,
        )
        if elapsed > target:
            break
        fitting = (cost, elapsed)
    if fitting is None:
        print(f"no cost hashes within {_milliseconds(target)} on this machine")
    else:
        cost, elapsed = fitting
        print(
            f"cost {cost} is the highest that hashes within {_milliseconds(target)}"
            f" ({_milliseconds(elapsed)} per hash)"
        )
    print("verify_password runs one hash; encrypting or decrypting runs two.")
    return EXIT_OK


def median_hash_time(cost: int, target: float) -> float:
    """The median time of HASHES_PER_COST hashes at ``cost``; fewer are timed
    once more than half of them took longer than ``target``, since the
    median is then above it whatever the others take."""
    times: list[float] = []
    over = 0
    while len(times) < HASHES_PER_COST and over <= HASHES_PER_COST // 2:
        started = time.perf_counter()
        hash_password(_BENCH_PASSWORD, cost)
        times.append(time.perf_counter() - started)
        over += times[-1] > target
    return statistics.median(times)


def _milliseconds(seconds: float) -> str:
    return f"{seconds * 1000:.1f} ms"
