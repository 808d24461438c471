"""The password hash and byte_manipulations against a baseline, in one run.

Runs the hash_bench program built on today's core and the same program built
on the core of the baseline commit (bench/CMakeLists.txt takes it from git),
in turn, on the same inputs: each process times its hashes in CPU time after
a warm-up, and the ratio baseline / today is taken pair by pair, so that the
machine's drift between pairs cancels. Prints the vector path the hash took,
the median times and ratios, the peak resident size of the processes, and
the targets, and the chain walk's time per byte beside a plain dependent
chain on each path. `make bench` builds both programs first.
"""

from __future__ import annotations

import statistics
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
PROGRAMS = ROOT / "build" / "bench" / "bench"
TODAY = PROGRAMS / "hash_bench"
BASELINE = PROGRAMS / "hash_bench_baseline"

# (cost, pairs of processes, hashes timed in each after the warm-up)
HASH_RUNS = [(8, 5, 5), (10, 5, 5), (12, 5, 3), (14, 3, 2), (16, 3, 1)]
LARGE_COST = 20
# The vector paths other than the detected one, forced in today's program,
# with their targets against the baseline (at every cost of OTHER_PATH_RUNS).
OTHER_PATHS = {"avx2": 2.0, "portable": 1.4}
OTHER_PATH_RUNS = [(10, 9, 3), (16, 7, 1)]
BLOCK_PAIRS = 9
MIB = 1024.0


@dataclass
class HashRun:
    seconds: float
    checksum: str
    peak_kib: int


def run(program: Path, *args: str) -> list[str]:
    done = subprocess.run(
        [str(program), *args], check=True, capture_output=True, text=True
    )
    return done.stdout.split()


def hash_run(program: Path, cost: int, repeat: int, *path: str) -> HashRun:
    seconds, checksum, peak = run(program, "hash", str(cost), str(repeat), *path)
    return HashRun(float(seconds), checksum, int(peak))


def path_supported(path: str) -> bool:
    done = subprocess.run([str(TODAY), "hash", "0", "0", path], capture_output=True)
    return done.returncode == 0


def compare_hash(
    cost: int, pairs: int, repeat: int, *path: str
) -> tuple[HashRun, HashRun, float]:
    """Median runs of the baseline and of today, and the median ratio."""
    baseline: list[HashRun] = []
    today: list[HashRun] = []
    for _ in range(pairs):
        baseline.append(hash_run(BASELINE, cost, repeat))
        today.append(hash_run(TODAY, cost, repeat, *path))
        if baseline[-1].checksum != today[-1].checksum:
            sys.exit(f"hash_bench: the results differ at cost {cost}")
    ratios = [b.seconds / t.seconds for b, t in zip(baseline, today, strict=True)]

    def median_run(runs: list[HashRun]) -> HashRun:
        return sorted(runs, key=lambda r: r.seconds)[len(runs) // 2]

    return median_run(baseline), median_run(today), statistics.median(ratios)


def compare_block() -> tuple[float, float, float]:
    baseline: list[float] = []
    today: list[float] = []
    for _ in range(BLOCK_PAIRS):
        baseline.append(float(run(BASELINE, "block", "10")[0]))
        today.append(float(run(TODAY, "block", "10")[0]))
    ratios = [b / t for b, t in zip(baseline, today, strict=True)]
    return (
        statistics.median(baseline),
        statistics.median(today),
        statistics.median(ratios),
    )


def main() -> int:
    if not (TODAY.exists() and BASELINE.exists()):
        sys.exit("hash_bench: build the programs first (make bench)")
    path = run(TODAY, "path")[0]
    print(f"password hash, 16-character salt; vector path: {path}")
    print("times: CPU time of one hash, median of the pairs; speedup: median")
    print("of baseline / today pair by pair; peak: resident size of the process")
    print()
    print("| cost | rounds | today | baseline | speedup | peak today | peak baseline |")
    print("|---:|---:|---:|---:|---:|---:|---:|")
    speedups: dict[int, float] = {}
    peaks: dict[int, float] = {}
    for cost, pairs, repeat in HASH_RUNS:
        base, today, ratio = compare_hash(cost, pairs, repeat)
        speedups[cost] = ratio
        peaks[cost] = today.peak_kib / MIB
        print(
            f"| {cost} | {1 << cost} | {today.seconds * 1e3:.1f} ms"
            f" | {base.seconds * 1e3:.1f} ms | {ratio:.2f}x"
            f" | {today.peak_kib / MIB:.1f} MiB | {base.peak_kib / MIB:.1f} MiB |",
            flush=True,
        )
    base, today, ratio = compare_hash(LARGE_COST, 1, 0)
    speedups[LARGE_COST] = ratio
    peaks[LARGE_COST] = today.peak_kib / MIB
    print(
        f"| {LARGE_COST} | {1 << LARGE_COST} | {today.seconds:.2f} s"
        f" | {base.seconds:.2f} s | {ratio:.2f}x"
        f" | {today.peak_kib / MIB:.1f} MiB | {base.peak_kib / MIB:.1f} MiB |"
    )
    path_targets: list[str] = []
    for other, target in OTHER_PATHS.items():
        if other == path or not path_supported(other):
            continue
        print(f"\nforced path {other}:")
        for cost, pairs, repeat in OTHER_PATH_RUNS:
            base, today, ratio = compare_hash(cost, pairs, repeat, other)
            print(
                f"  cost {cost}: today {today.seconds * 1e3:.1f} ms, baseline"
                f" {base.seconds * 1e3:.1f} ms, speedup {ratio:.2f}x",
                flush=True,
            )
            path_targets.append(
                f"  {other} at cost {cost}: {ratio:.2f}x the baseline"
                f" (at least {target}x)"
            )
    print("\nchain walk of digest1 (run_gathered) against a plain dependent chain")
    print("over the same bytes, whose every step waits for the load before it:")
    for walked in ("avx512", "avx2", "portable"):
        if not path_supported(walked):
            print(f"  {walked}: this CPU does not run it")
            continue
        walk, chain, _ = run(TODAY, "walk", walked)
        print(
            f"  {walked}: walk {float(walk):.2f} ns/byte, plain chain"
            f" {float(chain):.2f} ns/byte, walk / chain"
            f" {float(walk) / float(chain):.2f}",
            flush=True,
        )
    block_base, block_today, block_ratio = compare_block()
    print()
    print(
        f"byte_manipulations, one 1024-byte block: today {block_today * 1e9:.0f} ns,"
        f" baseline {block_base * 1e9:.0f} ns, speedup {block_ratio:.2f}x"
    )
    print()
    print("targets")
    print(f"  cost 16: {speedups[16]:.2f}x the baseline (at least 1.6x, aim 2.5x)")
    print(f"  cost 10: {speedups[10]:.2f}x the baseline (at least 2x)")
    print(
        f"  peak at cost 16 and {LARGE_COST}: {peaks[16]:.1f} and"
        f" {peaks[LARGE_COST]:.1f} MiB (flat, a few MiB)"
    )
    print(f"  byte_manipulations: {block_ratio:.2f}x the baseline (not slower)")
    for line in path_targets:
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
