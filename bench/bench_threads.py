"""What a large thread count costs, in one run.

encrypt_file and decrypt_file of a 64 MiB file, and reading a 64 MiB
container through morvex.open in reads of 4 MiB, each with a small and a
huge ``threads``, as ratios to threads=1 (target: a huge count costs no more
than threads=1, within the noise). The runs take turns, in a fresh order each
repetition, so that all of them see the same load; medians are compared.

    .venv/bin/python bench/bench_threads.py [--size-mib 64] [--repeats 7]
"""

import argparse
import pathlib
import random
import statistics
import tempfile
from collections import defaultdict
from collections.abc import Callable
from functools import partial

from bench_files import make_file, seconds

import morvex
from morvex import _morvex

COST = 0
PASSWORD = "bench password"
MIB = 1 << 20
FILE_THREADS = (1, 2, 1024)
READ_THREADS = (1, 2, 4095)


def read_through(container: pathlib.Path, threads: int) -> None:
    with morvex.open(container, "rb", PASSWORD, threads=threads) as source:
        while source.read(4 * MIB):
            pass


def main() -> None:
    parser = argparse.ArgumentParser(description="Thread count benchmark")
    parser.add_argument("--size-mib", type=int, default=64)
    parser.add_argument("--repeats", type=int, default=7)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="morvex-bench-", dir="/tmp") as name:
        work = pathlib.Path(name)
        plain = work / "plain"
        container = work / "container"
        make_file(plain, args.size_mib)
        _morvex.encrypt_file(str(plain), str(container), PASSWORD, COST)
        runs: dict[str, Callable[[], object]] = {}
        for threads in FILE_THREADS:
            runs[f"encrypt_file threads={threads}"] = partial(
                _morvex.encrypt_file,
                str(plain),
                str(work / "encrypted"),
                PASSWORD,
                COST,
                threads,
            )
            runs[f"decrypt_file threads={threads}"] = partial(
                _morvex.decrypt_file,
                str(container),
                str(work / "decrypted"),
                PASSWORD,
                threads,
            )
        for threads in READ_THREADS:
            runs[f"open(rb).read(4 MiB) threads={threads}"] = partial(
                read_through, container, threads
            )
        times: dict[str, list[float]] = defaultdict(list)
        order = list(runs)
        shuffle = random.Random(1)
        for _ in range(args.repeats):
            shuffle.shuffle(order)
            for name in order:
                times[name].append(seconds(runs[name]))
    print(f"{args.size_mib} MiB, cost {COST}, {args.repeats} runs each, medians")
    for name in runs:
        base = statistics.median(times[name.rsplit("=", 1)[0] + "=1"])
        median = statistics.median(times[name])
        print(f"  {name:36s} {median:7.3f} s  {median / base:5.2f}x threads=1")


if __name__ == "__main__":
    main()
