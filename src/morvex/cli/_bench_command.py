"""The bench command of the morvex command line: the time of one hash, or of
a container's key derivation, at each cost, to choose one; and the sealed
container's default key derivation against scrypt as age's passphrase mode
runs it."""

import argparse
import hashlib
import os
import pathlib
import resource
import statistics
import tempfile
import time
from collections.abc import Callable
from dataclasses import dataclass

from morvex._costs import SEALED_DEFAULT_LANES
from morvex._derived_key import derive_key
from morvex._functions import decrypt_file, encrypt_bytes, encrypt_file, hash_password
from morvex._native import SIMD_VARIABLE, simd_path_chosen, unlocked
from morvex.cli._command_error import EXIT_OK
from morvex.cli._progress import mebibytes

_BENCH_PASSWORD = b"correct horse battery staple"
# Runs timed at each cost; their median is shown, so that one run slowed by
# the rest of a busy machine does not decide.
RUNS_PER_COST = 5
# The scrypt of age's passphrase mode, the yardstick of the sealed defaults.
SCRYPT_LOG_N, SCRYPT_R, SCRYPT_P = 18, 8, 1
# Runs of each, taken in turn, whose medians are compared.
SCRYPT_ROUNDS = 3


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
    if args.against_scrypt:
        print_scrypt_comparison(compare_with_scrypt(SCRYPT_ROUNDS))
    return EXIT_OK


@dataclass(frozen=True)
class Timing:
    """The process's CPU time (every thread's) and the wall time of a run."""

    cpu: float
    wall: float


def timed(action: Callable[[], object]) -> Timing:
    cpu, wall = time.process_time(), time.perf_counter()
    action()
    return Timing(time.process_time() - cpu, time.perf_counter() - wall)


def median_timing(timings: list[Timing]) -> Timing:
    return Timing(
        statistics.median(timing.cpu for timing in timings),
        statistics.median(timing.wall for timing in timings),
    )


@dataclass(frozen=True)
class ScryptComparison:
    """Medians of runs taken in turn: scrypt; one sealed key derivation at
    the default cost and lanes, what one guess at a password costs; and the
    decryption of a tiny sealed file, what its owner waits for."""

    rounds: int
    cost: int
    lanes: int
    scrypt: Timing
    guess: Timing
    tiny_file: Timing

    @property
    def guess_cpu_ratio(self) -> float:
        return self.guess.cpu / self.scrypt.cpu

    @property
    def tiny_file_wall_ratio(self) -> float:
        return self.tiny_file.wall / self.scrypt.wall


def scrypt_guess() -> None:
    # maxmem: scrypt holds 128 * r * N bytes, 256 MiB; OpenSSL's default
    # limit is lower.
    hashlib.scrypt(
        _BENCH_PASSWORD,
        salt=os.urandom(16),
        n=1 << SCRYPT_LOG_N,
        r=SCRYPT_R,
        p=SCRYPT_P,
        maxmem=2 * 128 * SCRYPT_R << SCRYPT_LOG_N,
        dklen=32,
    )


def compare_with_scrypt(rounds: int) -> ScryptComparison:
    """``rounds`` runs of scrypt, of a default key derivation through
    ``morvex.derive_key`` and of ``morvex.decrypt_file`` on a one-byte sealed
    file, taken in turn in this process."""
    timings: dict[str, list[Timing]] = {"scrypt": [], "guess": [], "tiny": []}
    with tempfile.TemporaryDirectory(prefix="morvex-bench-") as directory:
        plain = pathlib.Path(directory, "tiny")
        sealed, opened = plain.with_suffix(".mvx"), plain.with_suffix(".out")
        plain.write_bytes(b"x")
        encrypt_file(plain, sealed, _BENCH_PASSWORD)
        key = derive_key(_BENCH_PASSWORD)
        for _ in range(rounds):
            timings["scrypt"].append(timed(scrypt_guess))
            timings["guess"].append(timed(lambda: derive_key(_BENCH_PASSWORD)))
            timings["tiny"].append(
                timed(lambda: decrypt_file(sealed, opened, _BENCH_PASSWORD))
            )
            opened.unlink()
    return ScryptComparison(
        rounds,
        key.cost,
        key.lanes,
        median_timing(timings["scrypt"]),
        median_timing(timings["guess"]),
        median_timing(timings["tiny"]),
    )


def print_scrypt_comparison(comparison: ScryptComparison) -> None:
    print(
        f"\nagainst scrypt N=2^{SCRYPT_LOG_N}, r={SCRYPT_R}, p={SCRYPT_P} "
        f"(age's passphrase mode), the median of {comparison.rounds} runs of each "
        "taken in turn:"
    )
    rows = [
        ("scrypt", comparison.scrypt),
        (
            f"one guess: derive_key, cost {comparison.cost}, {comparison.lanes} lanes",
            comparison.guess,
        ),
        ("decrypt_file of a 1-byte sealed file", comparison.tiny_file),
    ]
    width = max(len(name) for name, _ in rows)
    print(f"{'':{width}}  {'CPU':>9}  {'wall':>9}")
    for name, timing in rows:
        print(f"{name:{width}}  {timing.cpu:7.3f} s  {timing.wall:7.3f} s")
    print(
        f"one guess costs {comparison.guess_cpu_ratio:.2f}x the CPU of scrypt; "
        f"decrypting a tiny file takes {comparison.tiny_file_wall_ratio:.2f}x "
        "its wall time"
    )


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
