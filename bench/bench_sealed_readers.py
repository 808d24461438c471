"""Every sealed reader against decrypt_file, per byte, in one run, and the
memory of a stream by chunk size.

1. The same sealed file read whole by decrypt_file (to a file), by
   morvex.open (read() of it all, and 1 MiB read() and readinto() into one
   buffer), and by decrypt_bytes of the container in memory; target: each
   within 1.1x of decrypt_file, in wall time and in the process's CPU time
   (all its threads), which the other processes of a shared machine disturb
   less. The readers take turns, and each figure is a median; the load
   average before and after is printed.
2. The peak memory (maximum resident set) of `morvex decrypt - -o -` and of
   `morvex encrypt - -o -` on a pipe, with 64 KiB chunks and with 16 MiB
   chunks; target: flat, about 1 MiB plus one chunk beyond the process.

    .venv/bin/python bench/bench_sealed_readers.py [--size-mib 256] [--repeats 5]
"""

import argparse
import os
import pathlib
import resource
import statistics
import subprocess
import sys
import tempfile
import time
from collections.abc import Callable

from bench_support import cpu_name

import morvex
from morvex import _unlocked

MIB = 1 << 20
PASSWORD = "bench passphrase"
THREADS = 2
COST = 4


def seconds(action: Callable[[], object]) -> tuple[float, float]:
    """The wall time and the process's CPU time of action(), its result
    freed included."""
    wall = time.perf_counter()
    cpu = time.process_time()
    action()
    return time.perf_counter() - wall, time.process_time() - cpu


def load() -> str:
    return ", ".join(f"{figure:.2f}" for figure in os.getloadavg())


def read_all_open(path: pathlib.Path) -> None:
    with morvex.open(path, "rb", PASSWORD, threads=THREADS) as source:
        source.read()


def read_open(path: pathlib.Path) -> None:
    with morvex.open(path, "rb", PASSWORD, threads=THREADS) as source:
        while source.read(MIB):
            pass


def readinto_open(path: pathlib.Path) -> None:
    buffer = bytearray(MIB)
    with morvex.open(path, "rb", PASSWORD, threads=THREADS) as source:
        while source.readinto(buffer):
            pass


def compare_readers(work: pathlib.Path, size_mib: int, repeats: int) -> None:
    plain = work / "plain"
    plain.write_bytes(os.urandom(size_mib * MIB))
    sealed = work / "plain.mvx"
    morvex.encrypt_file(plain, sealed, PASSWORD, COST, THREADS)
    plain.unlink()
    container = sealed.read_bytes()
    output = work / "opened"
    readers: dict[str, Callable[[], object]] = {
        "decrypt_file": lambda: morvex.decrypt_file(sealed, output, PASSWORD, THREADS),
        "open().read()": lambda: read_all_open(sealed),
        "open().read(1 MiB)": lambda: read_open(sealed),
        "open().readinto(1 MiB)": lambda: readinto_open(sealed),
        # On every processor, as decrypt_bytes always runs.
        "decrypt_bytes": lambda: morvex.decrypt_bytes(container, PASSWORD),
    }
    walls: dict[str, list[float]] = {name: [] for name in readers}
    cpus: dict[str, list[float]] = {name: [] for name in readers}
    before = load()
    for repeat in range(repeats):
        names = list(readers)
        if repeat % 2:
            names.reverse()
        for name in names:
            wall, cpu = seconds(readers[name])
            walls[name].append(wall)
            cpus[name].append(cpu)
            output.unlink(missing_ok=True)
    base_wall = statistics.median(walls["decrypt_file"])
    base_cpu = statistics.median(cpus["decrypt_file"])
    print(
        f"{size_mib} MiB sealed file (64 KiB chunks), {THREADS} threads, "
        f"median of {repeats}; load average {before} before, {load()} after"
    )
    print(f"  {'':24} {'wall':>8} {'MiB/s':>6} {'ratio':>6} {'CPU':>8} {'ratio':>6}")
    for name in readers:
        wall = statistics.median(walls[name])
        cpu = statistics.median(cpus[name])
        print(
            f"  {name:24} {wall:6.3f} s {size_mib / wall:6.0f} "
            f"{wall / base_wall:5.2f}x {cpu:6.3f} s {cpu / base_cpu:5.2f}x"
        )
    print("  ratios: to decrypt_file, target 1.1x")


def peak_of(args: list[str], stdin: pathlib.Path, work: pathlib.Path) -> int:
    """The maximum resident set of the command, in MiB."""
    (work / "pw").write_text(PASSWORD)
    code = (
        "import resource, subprocess, sys;"
        "subprocess.run(sys.argv[1:], check=True,"
        " stdin=sys.stdin, stdout=subprocess.DEVNULL);"
        "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)"
    )
    with stdin.open("rb") as source:
        result = subprocess.run(
            [
                sys.executable,
                "-c",
                code,
                sys.executable,
                "-m",
                "morvex",
                *args,
                "--password-file",
                str(work / "pw"),
            ],
            stdin=source,
            capture_output=True,
            check=True,
        )
    return int(result.stdout) // 1024


def compare_memory(work: pathlib.Path, size_mib: int) -> None:
    data = os.urandom(size_mib * MIB)
    plain = work / "plain"
    plain.write_bytes(data)
    print(f"peak memory of a {size_mib} MiB pipe through the command line")
    for chunk_size in (64 << 10, 16 << 20):
        sealed = work / f"chunks-{chunk_size}.mvx"
        sealed.write_bytes(
            _unlocked.sealed_encrypt_bytes(
                data,
                _unlocked.sealed_derive_key(PASSWORD.encode(), COST, 1, None, 0),
                chunk_size,
                0,
            )
        )
        decrypt = peak_of(["decrypt", "-", "-o", "-"], sealed, work)
        print(f"  decrypt, {chunk_size >> 10:5} KiB chunks: {decrypt} MiB")
    encrypt = peak_of(["encrypt", "-", "-o", "-", "--cost", str(COST)], plain, work)
    print(f"  encrypt, {64:5} KiB chunks: {encrypt} MiB")
    baseline = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss // 1024
    print(f"  (this benchmark's own process: {baseline} MiB)")


def main() -> int:
    parser = argparse.ArgumentParser(description="Sealed readers benchmark")
    parser.add_argument("--size-mib", type=int, default=256)
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    print(f"CPU: {cpu_name()}, {len(os.sched_getaffinity(0))} processors", flush=True)
    with tempfile.TemporaryDirectory(prefix="morvex-bench-", dir="/tmp") as name:
        work = pathlib.Path(name)
        compare_readers(work, args.size_mib, args.repeats)
        compare_memory(work, min(args.size_mib, 128))
    return 0


if __name__ == "__main__":
    sys.exit(main())
