"""The sealed container against the MORVEX01 container and against age, in one
run, with the ratios that its targets are about.

1. Round trip of a 1 GiB file, encrypt_file then decrypt_file, sealed against
   MORVEX01, the same threads and buffer, cost 4 (the key derivation is not
   what is measured), the two taking turns; target: the sealed round trip at
   most 1.25x the other.
2. The same file through age with a passphrase (its own scrypt, N = 2^18),
   against the sealed container at its default cost; target: faster.
3. One guess: the CPU time of age opening a passphrase file, against one
   morvex hash at costs 19 to 22: the sealed default must cost at least as
   much (the README's choice of cost).
4. Random access: a 1 KiB read at the end of a 1 GiB sealed container,
   beyond opening it (the key derivation); target: under 1 ms.

age reads a passphrase from a terminal only, so it runs on a pseudo-terminal
here. The files live in a temporary directory in /tmp, removed at the end.

    .venv/bin/python bench/bench_sealed.py [--size-mib 1024] [--repeats 3]
"""

import argparse
import os
import pathlib
import pty
import select
import shutil
import statistics
import sys
import tempfile
import time
from collections.abc import Callable

import morvex
from morvex._costs import SEALED_DEFAULT_COST

MIB = 1 << 20
PASSWORD = "bench passphrase"
THREADS = 2
COST = 4


def make_file(path: pathlib.Path, size_mib: int) -> None:
    piece = os.urandom(4 * MIB)
    with path.open("wb") as file:
        for _ in range(size_mib // 4):
            file.write(piece)
        file.write(piece[: size_mib % 4 * MIB])


def seconds(action: Callable[[], object]) -> float:
    os.sync()  # no step pays for the writeback of an earlier one
    start = time.perf_counter()
    action()
    return time.perf_counter() - start


def round_trip(
    work: pathlib.Path, plain: pathlib.Path, format: str, cost: int
) -> float:
    sealed, opened = work / f"{format}.mvx", work / f"{format}.out"
    elapsed = seconds(
        lambda: morvex.encrypt_file(
            plain, sealed, PASSWORD, cost, THREADS, format=format
        )
    ) + seconds(lambda: morvex.decrypt_file(sealed, opened, PASSWORD, THREADS))
    if opened.stat().st_size != plain.stat().st_size:
        raise RuntimeError(f"{format}: the round trip changed the size")
    sealed.unlink()
    opened.unlink()
    return elapsed


def run_age(args: list[str], confirm: bool) -> float:
    """Runs age on a pseudo-terminal, typing the passphrase at its prompts;
    returns the CPU time of the process."""
    pid, terminal = pty.fork()
    if pid == 0:
        os.execvp("age", ["age", *args])
    typed, shown = 0, b""
    while True:
        try:
            ready, _, _ = select.select([terminal], [], [], 600)
            data = os.read(terminal, 1024) if ready else b""
        except OSError:  # the terminal closes when age ends
            data = b""
        if not data:
            break
        shown += data
        if b"passphrase" in shown.lower() and typed < (2 if confirm else 1):
            shown = b""
            os.write(terminal, PASSWORD.encode() + b"\n")
            typed += 1
    os.close(terminal)
    _, status, usage = os.wait4(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError(f"age {' '.join(args)} failed")
    return usage.ru_utime + usage.ru_stime


def age_round_trip(work: pathlib.Path, plain: pathlib.Path) -> float:
    sealed, opened = work / "age.age", work / "age.out"
    start = time.perf_counter()
    run_age(["-p", "-o", str(sealed), str(plain)], confirm=True)
    run_age(["-d", "-o", str(opened), str(sealed)], confirm=False)
    elapsed = time.perf_counter() - start
    sealed.unlink()
    opened.unlink()
    return elapsed


def compare_containers(work: pathlib.Path, plain: pathlib.Path, repeats: int) -> None:
    ratios = []
    for repeat in range(repeats):
        # Each runs first in turn: on a shared machine the first large write
        # after a pause can be the slow one.
        order = ["sealed", "morvex01"][:: 1 if repeat % 2 == 0 else -1]
        times = {format: round_trip(work, plain, format, COST) for format in order}
        ratios.append(times["sealed"] / times["morvex01"])
        print(
            f"  round trip {repeat + 1}: sealed {times['sealed']:.2f} s, "
            f"MORVEX01 {times['morvex01']:.2f} s: {ratios[-1]:.2f}x",
            flush=True,
        )
    print(
        f"  median sealed / MORVEX01: {statistics.median(ratios):.2f}x (target 1.25x)"
    )


def compare_age(work: pathlib.Path, plain: pathlib.Path, repeats: int) -> None:
    ratios = []
    for repeat in range(repeats):
        if repeat % 2 == 0:
            age = age_round_trip(work, plain)
            ours = round_trip(work, plain, "sealed", SEALED_DEFAULT_COST)
        else:
            ours = round_trip(work, plain, "sealed", SEALED_DEFAULT_COST)
            age = age_round_trip(work, plain)
        ratios.append(ours / age)
        print(
            f"  round trip {repeat + 1}: age -p {age:.2f} s, sealed at cost "
            f"{SEALED_DEFAULT_COST} {ours:.2f} s: {ratios[-1]:.2f}x",
            flush=True,
        )
    print(f"  median sealed / age: {statistics.median(ratios):.2f}x (target below 1)")


def one_guess(work: pathlib.Path, repeats: int) -> None:
    tiny = work / "tiny"
    tiny.write_bytes(b"x")
    run_age(["-p", "-o", str(work / "tiny.age"), str(tiny)], confirm=True)
    age = [
        run_age(["-d", "-o", os.devnull, str(work / "tiny.age")], confirm=False)
        for _ in range(repeats)
    ]
    print(f"  age opening a passphrase file: {min(age):.2f} to {max(age):.2f} s CPU")
    for cost in range(19, 23):
        times = []
        for _ in range(repeats):
            start = time.process_time()
            morvex.encrypt_bytes(b"", PASSWORD, cost)  # one hash, and little else
            times.append(time.process_time() - start)
        verdict = "at least age's" if min(times) >= statistics.median(age) else "less"
        print(
            f"  sealed key derivation at cost {cost}: {min(times):.2f} to "
            f"{max(times):.2f} s CPU ({verdict})"
        )
    print(f"  the sealed default is cost {SEALED_DEFAULT_COST}")


def read_at_the_end(work: pathlib.Path, plain: pathlib.Path, repeats: int) -> None:
    sealed = work / "random.mvx"
    morvex.encrypt_file(plain, sealed, PASSWORD, COST, THREADS)
    times = []
    for _ in range(max(repeats, 5)):
        with morvex.open(sealed, "rb", PASSWORD) as source:
            start = time.perf_counter()
            source.seek(-1024, os.SEEK_END)
            piece = source.read(1024)
            times.append(time.perf_counter() - start)
        if len(piece) != 1024:
            raise RuntimeError("the read at the end came out short")
    sealed.unlink()
    print(
        f"  1 KiB read at the end: median {statistics.median(times) * 1000:.3f} ms, "
        f"fastest {min(times) * 1000:.3f} ms (target under 1 ms)"
    )


def main() -> int:
    parser = argparse.ArgumentParser(description="Sealed container benchmark")
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    if shutil.which("age") is None:
        print("bench_sealed: age is not installed (make setup installs it)")
        return 1
    with tempfile.TemporaryDirectory(prefix="morvex-bench-", dir="/tmp") as name:
        work = pathlib.Path(name)
        plain = work / "plain"
        make_file(plain, args.size_mib)
        print(f"{args.size_mib} MiB file, {THREADS} threads", flush=True)
        compare_containers(work, plain, args.repeats)
        compare_age(work, plain, args.repeats)
        one_guess(work, args.repeats)
        read_at_the_end(work, plain, args.repeats)
    return 0


if __name__ == "__main__":
    sys.exit(main())
