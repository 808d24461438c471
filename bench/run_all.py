"""Run every benchmark in one go (`make bench`).

Builds the C++ benchmarks with CMake into build/bench, then runs each C++ and
each Python benchmark in turn; each prints its own figures and ratios. To add
a benchmark, append its CMake target to CPP_BENCHES or its file in bench/ to
PYTHON_BENCHES.
"""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
BUILD = ROOT / "build" / "bench"

# CMake targets defined in bench/CMakeLists.txt, run without arguments.
CPP_BENCHES: list[str] = ["bench_cipher"]
# Targets that a Python benchmark runs.
HELPER_TARGETS: list[str] = [
    "hash_bench",
    "hash_bench_baseline",
    "hash_core_today",
    "hash_core_baseline",
    "bench_aead",
]
# Scripts in bench/, run with this interpreter.
PYTHON_BENCHES: list[str] = [
    "hash_bench.py",
    "hash_api_bench.py",
    "bench_files.py",
    "bench_streams.py",
    "bench_threads.py",
    "near_miss.py",
    "bench_startup.py",
    "bench_derived_key.py",
    "bench_key_derivation.py",
]


def build_cpp_benches() -> None:
    configure = ["cmake", "-S", str(ROOT), "-B", str(BUILD)]
    configure += ["-DCMAKE_BUILD_TYPE=Release", "-DMORVEX_BUILD_BENCH=ON"]
    configure += ["-DMORVEX_WERROR=ON"]
    subprocess.run(configure, check=True, stdout=subprocess.DEVNULL)
    build = ["cmake", "--build", str(BUILD), "--parallel", "2", "--target"]
    subprocess.run(build + CPP_BENCHES + HELPER_TARGETS, check=True)


def main() -> int:
    build_cpp_benches()
    for target in CPP_BENCHES:
        print(f"\n== {target}", flush=True)
        subprocess.run([str(BUILD / "bench" / target)], check=True)
    for script in PYTHON_BENCHES:
        print(f"\n== {script}", flush=True)
        subprocess.run([sys.executable, str(ROOT / "bench" / script)], check=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
