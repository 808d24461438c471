"""File encryption throughput beside a plain copy, and peak memory by file size.

Throughput: encrypt_file and decrypt_file of a 1 GiB file at cost 4 with 1 and
2 threads, each as a ratio to copying the file it reads with `dd bs=4M` in the
same run (targets: at most 2x with 1 thread, 1.5x with 2). Each copy runs next
to the call it is compared with, with the same files on disk and in the page
cache, before it in one repetition and after it in the next, since on a
shared machine the first large write after a pause can be the slow one. Every
timed step starts after a sync, so that none pays for the writeback of an
earlier one. The medians of the repetitions are compared, and the fastest
runs beside them: the least disturbed measure of the work itself.
Memory: the peak resident size of a child process that encrypts a 1 GiB file
against one that encrypts a 64 MiB file; streaming keeps them alike.

    .venv/bin/python bench/bench_files.py [--size-mib 1024] [--repeats 5]
"""

import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time
from collections import defaultdict
from collections.abc import Callable
from functools import partial

from morvex import _morvex

MIB = 1 << 20
COST = 4
PASSWORD = "bench password"

# Run in a child process so that its peak resident size is its own.
CHILD = """
import sys
from morvex import _morvex
_morvex.encrypt_file(sys.argv[1], sys.argv[2], "bench password", cost=4, threads=2)
"""


def make_file(path: pathlib.Path, size_mib: int) -> None:
    piece = os.urandom(4 * MIB)
    with path.open("wb") as file:
        for offset in range(0, size_mib * MIB, len(piece)):
            file.write(piece[: size_mib * MIB - offset])


def seconds(action: Callable[[], object]) -> float:
    os.sync()
    start = time.perf_counter()
    action()
    return time.perf_counter() - start


def dd_copy(source: pathlib.Path, target: pathlib.Path) -> None:
    subprocess.run(
        ["dd", f"if={source}", f"of={target}", "bs=4M", "status=none"], check=True
    )


def peak_rss_mib(source: pathlib.Path, target: pathlib.Path) -> float:
    """Peak resident size of one child that encrypts source, in MiB."""
    # -P keeps the source tree, which has no built extension, off sys.path.
    child = subprocess.Popen(
        [sys.executable, "-P", "-c", CHILD, str(source), str(target)]
    )
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        raise RuntimeError(f"child failed with {child.returncode}")
    return usage.ru_maxrss / 1024  # ru_maxrss is in KiB on Linux


def throughput(work: pathlib.Path, size_mib: int, repeats: int) -> None:
    plain = work / "plain"
    encrypted = work / "encrypted"
    decrypted = work / "decrypted"
    make_file(plain, size_mib)

    def copy_time(source: pathlib.Path) -> float:
        elapsed = seconds(lambda: dd_copy(source, work / "copy"))
        (work / "copy").unlink()
        return elapsed

    # name: (times of the call, times of the copy just before each)
    timings: dict[str, tuple[list[float], list[float]]] = defaultdict(lambda: ([], []))

    def measure(name: str, source: pathlib.Path, call: Callable[[], object]) -> None:
        calls, copies = timings[name]
        if len(calls) % 2 == 0:
            copies.append(copy_time(source))
            calls.append(seconds(call))
        else:
            calls.append(seconds(call))
            copies.append(copy_time(source))

    for _ in range(repeats):
        for threads in (1, 2):
            measure(
                f"encrypt_file threads={threads}",
                plain,
                partial(
                    _morvex.encrypt_file,
                    str(plain),
                    str(encrypted),
                    PASSWORD,
                    cost=COST,
                    threads=threads,
                ),
            )
            measure(
                f"decrypt_file threads={threads}",
                encrypted,
                partial(
                    _morvex.decrypt_file,
                    str(encrypted),
                    str(decrypted),
                    PASSWORD,
                    threads=threads,
                ),
            )
            if decrypted.stat().st_size != plain.stat().st_size:
                raise RuntimeError("decrypted file differs in size")
            decrypted.unlink()
            encrypted.unlink()
    plain.unlink()
    print(f"{size_mib} MiB file, cost {COST}, {repeats} runs each")
    for name, (calls, copies) in timings.items():
        call = statistics.median(calls)
        copy = statistics.median(copies)
        print(
            f"  {name}: median {call:6.3f} s ({size_mib / call:6.1f} MiB/s), "
            f"dd bs=4M copy {copy:6.3f} s: {call / copy:5.2f}x the copy time; "
            f"fastest {min(calls):6.3f} s vs {min(copies):6.3f} s: "
            f"{min(calls) / min(copies):5.2f}x"
        )


def memory(work: pathlib.Path, size_mib: int) -> None:
    peaks: dict[int, float] = {}
    for size in (64, size_mib):
        plain = work / f"plain{size}"
        make_file(plain, size)
        peaks[size] = peak_rss_mib(plain, work / "encrypted")
        plain.unlink()
        (work / "encrypted").unlink()
    print("peak resident size of a child running encrypt_file (threads=2)")
    for size, peak in peaks.items():
        print(f"  {size:5d} MiB file: {peak:7.1f} MiB")
    print(f"  ratio {size_mib} MiB / 64 MiB: {peaks[size_mib] / peaks[64]:.2f}")


def main() -> None:
    parser = argparse.ArgumentParser(description="File encryption benchmark")
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="morvex-bench-", dir="/tmp") as name:
        work = pathlib.Path(name)
        throughput(work, args.size_mib, args.repeats)
        memory(work, args.size_mib)


if __name__ == "__main__":
    main()
