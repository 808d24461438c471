"""The bench command of the morvex command line: the time of one hash at each
cost, to choose one."""

import argparse
import resource
import time

from morvex._functions import hash_password
from morvex._native import SIMD_VARIABLE, simd_path_chosen, unlocked
from morvex.cli._command_error import EXIT_OK
from morvex.cli._progress import mebibytes

_BENCH_PASSWORD = b"correct horse battery staple"


def bench_command(args: argparse.Namespace) -> int:
    target: float = args.target
    chosen_by = (
        f"chosen by {SIMD_VARIABLE}"
        if simd_path_chosen()
        else "the widest this CPU runs"
    )
    print(f"vector path: {unlocked.simd_path()} ({chosen_by})")
    print("cost      rounds         time   peak memory")
    fitting: tuple[int, float] | None = None
    for cost in range(args.max_cost + 1):
        started = time.perf_counter()
        hash_password(_BENCH_PASSWORD, cost)
        elapsed = time.perf_counter() - started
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


def _milliseconds(seconds: float) -> str:
    return f"{seconds * 1000:.1f} ms"
