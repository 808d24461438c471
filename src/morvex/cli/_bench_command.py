"""The bench command of the morvex command line: the time of one hash, or of
a container's key derivation, at each cost, to choose one."""

import argparse
import resource
import statistics
import time
from collections.abc import Callable

from morvex._costs import SEALED_DEFAULT_LANES
from morvex._functions import encrypt_bytes, hash_password
from morvex._native import SIMD_VARIABLE, simd_path_chosen, unlocked
from morvex.cli._command_error import EXIT_OK
from morvex.cli._progress import mebibytes

_BENCH_PASSWORD = b"correct horse battery staple"
# Runs timed at each cost; their median is shown, so that one run slowed by
# the rest of a busy machine does not decide.
RUNS_PER_COST = 5


def _timed_work(format: str | None) -> Callable[[int], object]:
    """What is timed at a cost: one hash, or the encryption of nothing into a
    container of the format, which is its key derivation."""
    if format is None:
        return lambda cost: hash_password(_BENCH_PASSWORD, cost)
    return lambda cost: encrypt_bytes(b"", _BENCH_PASSWORD, cost, format=format)


def bench_command(args: argparse.Namespace) -> int:
    target: float = args.target
    chosen_by = (
        f"chosen by {SIMD_VARIABLE}"
        if simd_path_chosen()
        else "the widest this CPU runs"
    )
    print(f"vector path: {unlocked.simd_path()} ({chosen_by})")
    work = _timed_work(args.format)
    verb, unit = "hashes", "hash"
    if args.format is not None:
        verb, unit = "derives a key", "key derivation"
        print(f"key derivation of a {args.format} container")
    print(f"time: the median of {RUNS_PER_COST} runs at each cost")
    print("cost      rounds         time   peak memory")
    fitting: tuple[int, float] | None = None
    for cost in range(args.max_cost + 1):
        elapsed = median_time(work, cost, target)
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
        print(f"no cost {verb} within {_milliseconds(target)} on this machine")
    else:
        cost, elapsed = fitting
        print(
            f"cost {cost} is the highest that {verb} within "
            f"{_milliseconds(target)} ({_milliseconds(elapsed)} per {unit})"
        )
    print(
        "verify_password runs one hash; encrypting or decrypting a sealed "
        f"container runs {SEALED_DEFAULT_LANES} side by side (its lanes), a "
        "morvex01 container two one after the other."
    )
    return EXIT_OK


def median_time(work: Callable[[int], object], cost: int, target: float) -> float:
    """The median time of RUNS_PER_COST runs of ``work`` at ``cost``; fewer
    are timed once more than half of them took longer than ``target``, since
    the median is then above it whatever the others take."""
    times: list[float] = []
    over = 0
    while len(times) < RUNS_PER_COST and over <= RUNS_PER_COST // 2:
        started = time.perf_counter()
        work(cost)
        times.append(time.perf_counter() - started)
        over += times[-1] > target
    return statistics.median(times)


def _milliseconds(seconds: float) -> str:
    return f"{seconds * 1000:.1f} ms"
