"""Streams and random access beside the file functions, in one run.

Throughput: encrypt_stream and decrypt_stream between regular file objects,
1 GiB at cost 4, each as a ratio to encrypt_file and decrypt_file on the same
files with the same threads (target: at most 1.3x). Each pair runs back to
back, in alternating order over the repetitions; the medians are compared.
Random access: morvex.open + seek + read of 1 KiB at the end of the 1 GiB
container, as a ratio to decrypting the whole file (target: under 1/20).

    .venv/bin/python bench/bench_streams.py [--size-mib 1024] [--repeats 2]
"""

import argparse
import filecmp
import os
import pathlib
import statistics
import tempfile
from collections.abc import Callable

from bench_files import make_file, seconds

import morvex

COST = 4
THREADS = 2
PASSWORD = "bench password"


def encrypt_stream(source: pathlib.Path, target: pathlib.Path) -> None:
    with source.open("rb") as src, target.open("wb") as dst:
        morvex.encrypt_stream(src, dst, PASSWORD, cost=COST, threads=THREADS)


def decrypt_stream(source: pathlib.Path, target: pathlib.Path) -> None:
    with source.open("rb") as src, target.open("wb") as dst:
        morvex.decrypt_stream(src, dst, PASSWORD, threads=THREADS)


def read_last_kib(container: pathlib.Path) -> None:
    with morvex.open(container, "rb", PASSWORD) as source:
        source.seek(-1024, os.SEEK_END)
        assert len(source.read(1024)) == 1024


def paired(
    first: Callable[[], object], second: Callable[[], object], repeats: int
) -> tuple[float, float]:
    """Median seconds of each, run back to back in alternating order."""
    times: tuple[list[float], list[float]] = ([], [])
    for repeat in range(repeats):
        order = [(0, first), (1, second)]
        for index, action in order if repeat % 2 == 0 else reversed(order):
            times[index].append(seconds(action))
    return statistics.median(times[0]), statistics.median(times[1])


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--repeats", type=int, default=2)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(dir=os.getcwd()) as directory:
        work = pathlib.Path(directory)
        plain, by_file, by_stream = work / "plain", work / "file", work / "stream"
        out_file, out_stream = work / "out-file", work / "out-stream"
        make_file(plain, args.size_mib)

        file_s, stream_s = paired(
            lambda: morvex.encrypt_file(plain, by_file, PASSWORD, COST, THREADS),
            lambda: encrypt_stream(plain, by_stream),
            args.repeats,
        )
        print(f"encrypt {args.size_mib} MiB, cost {COST}, {THREADS} threads:")
        print(f"  encrypt_file   {file_s:7.3f} s")
        print(f"  encrypt_stream {stream_s:7.3f} s  ratio {stream_s / file_s:.2f}x")

        file_s, stream_s = paired(
            lambda: morvex.decrypt_file(by_file, out_file, PASSWORD, THREADS),
            lambda: decrypt_stream(by_file, out_stream),
            args.repeats,
        )
        print(f"  decrypt_file   {file_s:7.3f} s")
        print(f"  decrypt_stream {stream_s:7.3f} s  ratio {stream_s / file_s:.2f}x")
        assert filecmp.cmp(out_file, out_stream, shallow=False)

        whole_s = file_s
        last_kib = statistics.median(
            seconds(lambda: read_last_kib(by_file)) for _ in range(5)
        )
        print("random access, open + seek + read 1 KiB at the end:")
        print(f"  {last_kib * 1000:.2f} ms, {last_kib / whole_s:.4f} of decrypt_file")


if __name__ == "__main__":
    main()
