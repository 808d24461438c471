"""The command line streaming through a pipe beside its file-to-file commands,
in one run.

Time: `morvex encrypt - < IN | morvex decrypt - > OUT` as one pipeline, as a
ratio to `morvex encrypt IN -o C` followed by `morvex decrypt C -o OUT`
(target: at most 1.5x). Memory: the peak resident size of the largest
process of each (target: under 64 MiB for the pipeline, whatever the size).
Both run at cost 4 with the default threads; the output is compared with the
input.

    .venv/bin/python bench/bench_cli_streams.py [--size-mib 1024]
"""

import argparse
import filecmp
import os
import pathlib
import shlex
import subprocess
import sys
import tempfile
import time

from bench_files import MIB, make_file

COST = "4"
MORVEX = shlex.join([sys.executable, "-m", "morvex"])


def run_shell(command: str, directory: pathlib.Path) -> tuple[float, int]:
    """Seconds and the peak resident bytes of the largest process of a
    shell command (the shell waits for each, so wait4 sees them all)."""
    os.sync()
    started = time.perf_counter()
    process = subprocess.Popen(["sh", "-ec", command], cwd=directory)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - started
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        raise SystemExit(f"failed ({process.returncode}): {command}")
    return elapsed, usage.ru_maxrss * 1024  # ru_maxrss is in KiB


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size-mib", type=int, default=1024)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(dir=".") as scratch:
        directory = pathlib.Path(scratch)
        (directory / "pw").write_text("bench password\n")
        make_file(directory / "in", args.size_mib)
        options = "--password-file pw"
        files = (
            f"{MORVEX} encrypt in -o c.mvx --cost {COST} {options}; "
            f"{MORVEX} decrypt c.mvx -o out {options}"
        )
        pipeline = (
            f"{MORVEX} encrypt - --cost {COST} {options} < in"
            f" | {MORVEX} decrypt - {options} > out"
        )
        file_time, file_peak = run_shell(files, directory)
        assert filecmp.cmp(directory / "in", directory / "out", shallow=False)
        for name in ("c.mvx", "out"):
            (directory / name).unlink()
        pipe_time, pipe_peak = run_shell(pipeline, directory)
        assert filecmp.cmp(directory / "in", directory / "out", shallow=False)
    print(f"{args.size_mib} MiB at cost {COST}, default threads")
    print(
        f"  file to file (encrypt then decrypt): {file_time:7.2f} s, "
        f"peak {file_peak / MIB:6.1f} MiB"
    )
    print(
        f"  pipeline encrypt - | decrypt -:      {pipe_time:7.2f} s, "
        f"peak {pipe_peak / MIB:6.1f} MiB"
    )
    print(f"  ratio pipeline / files: {pipe_time / file_time:.2f}x (target <= 1.5x)")
    print(f"  pipeline peak memory under 64 MiB: {pipe_peak < 64 * MIB}")


if __name__ == "__main__":
    main()
