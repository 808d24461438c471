"""Streams on one worker thread against two, both formats, in one run.

A stream hands the cipher one piece per call: as much as a read brings,
64 KiB from a pipe, up to 4 MiB from a file object in memory. Each case runs
threads=1 and threads=2 back to back, in alternating order over the
repetitions, and prints the medians and their ratio (target: threads=2 at
most 1.1x threads=1, i.e. more threads never cost a thread start per piece).

Cases, 128 MiB at cost 4: decrypt_stream from io.BytesIO and from a pipe
(`cat` of the container), decrypt_file from a named pipe, encrypt_stream
from io.BytesIO, and morvex.open read and written in 1 MiB pieces.

    .venv/bin/python bench/bench_stream_threads.py [--size-mib 128] [--repeats 5]
"""

import argparse
import functools
import hashlib
import io
import os
import pathlib
import subprocess
import tempfile
from collections.abc import Buffer, Callable
from typing import IO, cast

from bench_files import MIB
from bench_streams import paired

import morvex

COST = 4
PASSWORD = "bench password"
PIECE = MIB


class Sink:
    """Takes whatever is written and keeps a digest of it."""

    def __init__(self) -> None:
        self.digest = hashlib.sha256()

    def write(self, data: Buffer) -> int:
        with memoryview(data) as view:
            self.digest.update(view)
            return view.nbytes


def decrypt_bytesio(container: bytes, threads: int) -> Sink:
    sink = Sink()
    morvex.decrypt_stream(io.BytesIO(container), sink, PASSWORD, threads=threads)
    return sink


def decrypt_pipe(path: pathlib.Path, threads: int) -> Sink:
    sink = Sink()
    with subprocess.Popen(["cat", path], stdout=subprocess.PIPE) as cat:
        assert cat.stdout is not None
        morvex.decrypt_stream(cat.stdout, sink, PASSWORD, threads=threads)
    return sink


def decrypt_fifo(path: pathlib.Path, threads: int) -> None:
    """decrypt_file reading a named pipe that `cat` fills."""
    fifo, out = path.with_suffix(".fifo"), path.with_suffix(".out")
    if not fifo.exists():
        os.mkfifo(fifo)
    out.unlink(missing_ok=True)
    with subprocess.Popen(["sh", "-c", 'exec cat "$0" > "$1"', path, fifo]):
        morvex.decrypt_file(fifo, out, PASSWORD, threads=threads)


def encrypt_bytesio(plain: bytes, format: str, threads: int) -> Sink:
    sink = Sink()
    morvex.encrypt_stream(
        io.BytesIO(plain), sink, PASSWORD, cost=COST, threads=threads, format=format
    )
    return sink


def open_read(container: bytes, threads: int) -> Sink:
    sink = Sink()
    with morvex.open(io.BytesIO(container), "rb", PASSWORD, threads=threads) as src:
        while piece := src.read(PIECE):
            sink.write(piece)
    return sink


def open_write(plain: bytes, format: str, threads: int) -> Sink:
    sink = Sink()
    with (
        memoryview(plain) as view,
        morvex.open(
            cast(IO[bytes], sink),
            "wb",
            PASSWORD,
            cost=COST,
            threads=threads,
            format=format,
        ) as dst,
    ):
        for start in range(0, len(view), PIECE):
            dst.write(view[start : start + PIECE])
    return sink


def cases(
    plain: bytes, container: bytes, path: pathlib.Path, format: str
) -> dict[str, Callable[[int], object]]:
    """The cases of one format, each run with a number of threads."""
    return {
        "decrypt_stream, io.BytesIO": lambda t: decrypt_bytesio(container, t),
        "decrypt_stream, pipe": lambda t: decrypt_pipe(path, t),
        "decrypt_file, named pipe": lambda t: decrypt_fifo(path, t),
        "encrypt_stream, io.BytesIO": lambda t: encrypt_bytesio(plain, format, t),
        "morvex.open rb, 1 MiB reads": lambda t: open_read(container, t),
        "morvex.open wb, 1 MiB writes": lambda t: open_write(plain, format, t),
    }


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size-mib", type=int, default=128)
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    plain = os.urandom(MIB) * args.size_mib
    expected = hashlib.sha256(plain).hexdigest()
    print(f"{args.size_mib} MiB at cost {COST}; median seconds; ratio 2/1")
    with tempfile.TemporaryDirectory(dir=os.getcwd()) as directory:
        for format in ("sealed", "morvex01"):
            container = morvex.encrypt_bytes(plain, PASSWORD, COST, format=format)
            path = pathlib.Path(directory) / format
            path.write_bytes(container)
            print(format)
            for name, case in cases(plain, container, path, format).items():
                result = case(2)
                if isinstance(result, Sink) and name.startswith(
                    ("decrypt", "morvex.open rb")
                ):
                    assert result.digest.hexdigest() == expected, name
                one, two = paired(
                    functools.partial(case, 1), functools.partial(case, 2), args.repeats
                )
                print(
                    f"  {name:30} threads=1 {one:6.3f}  threads=2 {two:6.3f}"
                    f"  ratio {two / one:5.2f}x"
                )


if __name__ == "__main__":
    main()
