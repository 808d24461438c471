"""The commands that need no password: info (a container's header) and bench
(the time of one hash at each cost)."""

import argparse
import os
import resource
import time
from typing import BinaryIO

import morvex
from morvex._cli_io import STDIO, describe, open_input, standard_input
from morvex._errors import EXIT_OK, CommandError
from morvex._header import ContainerError, ContainerHeader, read_header
from morvex._progress import MIB, mebibytes

_BENCH_PASSWORD = b"correct horse battery staple"


def info_command(args: argparse.Namespace) -> int:
    if args.file == STDIO:
        header, payload_size = _read_info(standard_input(), describe(STDIO))
    else:
        source = open_input(args.file)
        with open(source.path, "rb") as stream:
            header, payload_size = _read_info(stream, source.name)
    print(f"file:             {describe(args.file)}")
    print("format:           MORVEX01")
    print(f"salt:             {_show_salt(header.salt)}")
    rounds = f"{header.rounds} rounds" if header.rounds else "no rounds"
    print(f"cost:             {header.cost} ({rounds} per key derivation)")
    print(f"verifier length:  {header.verifier_length} bytes")
    print(f"header size:      {header.size} bytes")
    print(f"payload size:     {payload_size} bytes ({mebibytes(payload_size)})")
    return EXIT_OK


def _read_info(stream: BinaryIO, name: str) -> tuple[ContainerHeader, int]:
    try:
        header = read_header(stream)
    except ContainerError as error:
        raise CommandError(f"{error}: {name}") from None
    return header, _remaining(stream)


def _remaining(stream: BinaryIO) -> int:
    if stream.seekable():
        here = stream.tell()
        return stream.seek(0, os.SEEK_END) - here
    return sum(len(chunk) for chunk in iter(lambda: stream.read(MIB), b""))


def _show_salt(salt: bytes) -> str:
    if all(0x21 <= byte <= 0x7E for byte in salt):
        return f"{salt.decode('ascii')} ({len(salt)} characters)"
    return f"{salt.hex()} (hex, {len(salt)} bytes)"


def bench_command(args: argparse.Namespace) -> int:
    target: float = args.target
    print("cost      rounds         time   peak memory")
    fitting: tuple[int, float] | None = None
    for cost in range(args.max_cost + 1):
        started = time.perf_counter()
        morvex.hash_password(_BENCH_PASSWORD, cost)
        elapsed = time.perf_counter() - started
        # ru_maxrss is the process's peak resident size so far, in KiB.
        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
        print(
            f"{cost:4d} {1 << cost:11d} {_milliseconds(elapsed):>12}"
            f" {mebibytes(peak):>13}",
            flush=True,
        )
        if elapsed > target:
            break
        fitting = (cost, elapsed)
    if fitting is None:
        print(f"no cost hashes within {_milliseconds(target)} on this machine")
    else:
        cost, elapsed = fitting
        print(
            f"cost {cost} is the highest that hashes within {_milliseconds(target)}"
            f" ({_milliseconds(elapsed)} per hash)"
        )
    print("verify_password runs one hash; encrypting or decrypting runs two.")
    return EXIT_OK


def _milliseconds(seconds: float) -> str:
    return f"{seconds * 1000:.1f} ms"
