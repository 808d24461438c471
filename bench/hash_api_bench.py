"""The password hash through the package's public functions, against the C++
core they run and against the baseline core, on each vector path.

For each path this CPU runs, a child process with MORVEX_SIMD naming it loads
two libraries built by bench/CMakeLists.txt beside the package: today's core
(the C++ bench: derive_hash called straight, warm) and the core of the
baseline commit, taken from git. In turn, on the same strings, it times one
hash of each core and one call of each public function (morvex.hash_password,
PasswordHasher.hash and .verify, the Django hasher's encode), in the CPU time
of the process, which counts the worker thread that a public call hashes on.
Each ratio is the median of the ratios within a turn, so that the machine's
drift between turns cancels. It also counts the page faults of the warm
public calls. `make bench` builds the libraries first.
"""

from __future__ import annotations

import ctypes
import os
import resource
import statistics
import subprocess
import sys
import time
from collections.abc import Callable
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
LIBRARIES = ROOT / "build" / "bench" / "bench"
TODAY = LIBRARIES / "libhash_core_today.so"
BASELINE = LIBRARIES / "libhash_core_baseline.so"

PATHS = ["avx512", "avx2", "portable"]
# The least speedup of the public API over the baseline core, by path.
TARGETS = {"avx512": 2.0, "avx2": 2.0, "portable": 1.5}
# Most that a public call may cost over the C++ core.
MOST_OVER_CORE = 1.05
# (cost, turns) after two warm-up turns.
RUNS = [(10, 15), (16, 5)]
PASSWORD = "correct horse battery staple"
SALT = "abcdefghijklmnop"  # a generated salt's length


class Core:
    """derive_hash of one build of the core, loaded with ctypes."""

    def __init__(self, library: Path) -> None:
        self._library = ctypes.CDLL(str(library))
        self._library.bench_hash.restype = ctypes.c_void_p
        self._library.bench_hash.argtypes = [
            ctypes.c_char_p,
            ctypes.c_int32,
            ctypes.c_char_p,
        ]
        self._library.bench_free.argtypes = [ctypes.c_void_p]
        self._library.bench_force_path.argtypes = [ctypes.c_char_p]

    def force_path(self, path: str) -> bool:
        return bool(self._library.bench_force_path(path.encode()) == 0)

    def hash(self, password: str | bytes, cost: int, salt: str) -> str:
        text = password.encode() if isinstance(password, str) else password
        result = self._library.bench_hash(text, cost, salt.encode())
        try:
            return ctypes.string_at(result).decode()
        finally:
            self._library.bench_free(result)


def django_hasher(cost: int) -> Callable[[], str]:
    from django.conf import settings

    if not settings.configured:
        settings.configure()
    from morvex.django import MorvexPasswordHasher

    class Hasher(MorvexPasswordHasher):
        pass

    Hasher.cost = cost
    hasher = Hasher()
    return lambda: hasher.encode(PASSWORD, SALT)


def timed_turns(
    calls: dict[str, Callable[[], object]], turns: int
) -> tuple[dict[str, list[float]], int]:
    """The CPU time of each call in each turn after two of warm-up, and the
    page faults of the timed hash_password calls."""
    times: dict[str, list[float]] = {name: [] for name in calls}
    faults = 0
    for turn in range(turns + 2):
        for name, call in calls.items():
            before = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
            start = time.process_time()
            call()
            elapsed = time.process_time() - start
            if turn >= 2:
                times[name].append(elapsed)
                if name == "hash_password":
                    after = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
                    faults += after - before
    return times, faults


def measure(path: str, cost: int, turns: int, today: Core, baseline: Core) -> None:
    import morvex
    from morvex._hash_string import condense

    hasher = morvex.PasswordHasher(cost)
    stored = hasher.hash(PASSWORD, salt=SALT)
    # What PasswordHasher hashes: the password condensed with the salt.
    condensed = condense(PASSWORD.encode(), SALT, None)
    if not (
        today.hash(PASSWORD, cost, SALT)
        == morvex.hash_password(PASSWORD, cost, SALT)
        == baseline.hash(PASSWORD, cost, SALT)
    ):
        sys.exit(f"hash_api_bench: the results differ at cost {cost}")
    calls: dict[str, Callable[[], object]] = {
        "baseline core": lambda: baseline.hash(PASSWORD, cost, SALT),
        "C++ core": lambda: today.hash(PASSWORD, cost, SALT),
        "hash_password": lambda: morvex.hash_password(PASSWORD, cost, SALT),
        "C++ core, condensed": lambda: today.hash(condensed, cost, SALT),
        "PasswordHasher.hash": lambda: hasher.hash(PASSWORD, salt=SALT),
        "PasswordHasher.verify": lambda: hasher.verify(stored, PASSWORD),
        "Django encode": django_hasher(cost),
    }
    times, faults = timed_turns(calls, turns)

    def ratio(numerator: str, denominator: str) -> float:
        pairs = zip(times[numerator], times[denominator], strict=True)
        return statistics.median(n / d for n, d in pairs)

    print(f"  cost {cost} ({turns} turns):")
    for name in calls:
        # PasswordHasher and Django hash the condensed password.
        core = "C++ core, condensed" if name[0] in "PD" else "C++ core"
        line = f"    {name:22} {statistics.median(times[name]) * 1e3:8.2f} ms"
        line += f"  {ratio('baseline core', name):5.2f}x the baseline"
        if name not in ("baseline core", core):
            line += f", {ratio(name, core):5.3f} of the C++ core's time"
        print(line, flush=True)
    print(f"    page faults of a warm hash_password: {faults / turns:.1f}")
    print(
        f"  target: hash_password {ratio('baseline core', 'hash_password'):.2f}x"
        f" the baseline (at least {TARGETS[path]}x); public calls at most"
        f" {MOST_OVER_CORE} of the C++ core's time"
    )


def child(path: str) -> int:
    """Measures on the path that MORVEX_SIMD chose for this process."""
    from morvex._native import unlocked

    today, baseline = Core(TODAY), Core(BASELINE)
    if not today.force_path(path) or unlocked.simd_path() != path:
        sys.exit(f"hash_api_bench: the {path} path was not taken")
    for cost, turns in RUNS:
        measure(path, cost, turns, today, baseline)
    return 0


def main() -> int:
    if len(sys.argv) == 3 and sys.argv[1] == "--path":
        return child(sys.argv[2])
    if not (TODAY.exists() and BASELINE.exists()):
        sys.exit("hash_api_bench: build the libraries first (make bench)")
    print("password hash through the public API, 16-character salt; CPU time")
    print("of the process for one hash, medians of turns taken in turn")
    print("(ratios: medians of the ratios within each turn)")
    probe = Core(TODAY)
    for path in PATHS:
        if not probe.force_path(path):
            print(f"\npath {path}: this CPU does not run it")
            continue
        print(f"\npath {path} (MORVEX_SIMD={path}):", flush=True)
        env = {**os.environ, "MORVEX_SIMD": path}
        subprocess.run([sys.executable, __file__, "--path", path], env=env, check=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
