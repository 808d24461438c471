"""The bench command of the morvex command line: the time of one hash, or of
a container's key derivation, at each cost, to choose one."""

import argparse
import resource
import time
from collections.abc import Callable

from morvex._functions import encrypt_bytes, hash_password
from morvex._native import SIMD_VARIABLE, simd_path_chosen, unlocked
from morvex.cli._command_error import EXIT_OK
from morvex.cli._progress import mebibytes

_BENCH_PASSWORD = b"correct horse battery staple"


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
    print("cost      rounds         time   peak memory")
    fitting: tuple[int, float] | None = None
    for cost in range(args.max_cost + 1):
        started = time.perf_counter()
        work(cost)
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
        print(f"no cost {verb} within {_milliseconds(target)} on this machine")
    else:
        cost, elapsed = fitting
        print(
            f"cost {cost} is the highest that {verb} within "
            f"{_milliseconds(target)} ({_milliseconds(elapsed)} per {unit})"
        )
    print(
        "verify_password runs one hash; encrypting or decrypting a sealed "
        "container runs one, a morvex01 container two."
    )
    return EXIT_OK


def _milliseconds(seconds: float) -> str:
    return f"{seconds * 1000:.1f} ms"
