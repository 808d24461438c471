"""Start-up time: `import morvex` and `morvex --version` against a bare
interpreter, in one run.

Every program that imports the package, and every call of the command line
(a script that runs `morvex verify` per user, say), pays it. Each command
runs as a new process; the three run in turn, round after round, each round
starting with the next of them, so that the drift of a shared machine touches
all alike. Printed: the median wall time of each, and its ratio to
`python -c pass` of the same interpreter (targets: `import morvex` at most
2x, `morvex --version` at most 3x).

    .venv/bin/python bench/bench_startup.py [--rounds 41]
"""

import argparse
import pathlib
import statistics
import subprocess
import sys
import time

TARGETS = {"import morvex": 2.0, "morvex --version": 3.0}


def commands() -> dict[str, list[str]]:
    # The console script that pip installed beside this interpreter.
    script = pathlib.Path(sys.executable).with_name("morvex")
    if not script.is_file():
        raise SystemExit(f"bench_startup: no {script}; install the package first")
    return {
        "python -c pass": [sys.executable, "-c", "pass"],
        "import morvex": [sys.executable, "-c", "import morvex"],
        "morvex --version": [str(script), "--version"],
    }


def wall_seconds(command: list[str]) -> float:
    started = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - started


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=41)
    rounds = parser.parse_args().rounds
    runs = commands()
    names = list(runs)
    for name in names:  # warm the page cache and the bytecode caches
        wall_seconds(runs[name])
    times: dict[str, list[float]] = {name: [] for name in names}
    for round_number in range(rounds):
        start = round_number % len(names)
        for name in names[start:] + names[:start]:
            times[name].append(wall_seconds(runs[name]))
    medians = {name: statistics.median(times[name]) for name in names}
    bare = medians["python -c pass"]
    print(f"{sys.executable}, {rounds} rounds, medians of wall time")
    print(f"{'command':<18} {'median':>9} {'ratio':>7} {'target':>7}")
    for name in names:
        target = TARGETS.get(name)
        shown = "" if target is None else f"<= {target:.0f}x"
        print(
            f"{name:<18} {medians[name] * 1000:7.1f} ms {medians[name] / bare:6.2f}x"
            f" {shown:>7}"
        )
    return 0


if __name__ == "__main__":
    sys.exit(main())
