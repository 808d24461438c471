"""The info command of the morvex command line: a container's header, of
either format, read without the password."""

import argparse
import os
from typing import BinaryIO

from morvex._header import ContainerHeader, Header, SealedHeader
from morvex.cli._armor import unarmored
from morvex.cli._command_error import EXIT_OK
from morvex.cli._container_header import container_header, payload_shape
from morvex.cli._file_names import STDIO
from morvex.cli._io import describe, open_input, standard_input
from morvex.cli._progress import MIB, mebibytes


def info_command(args: argparse.Namespace) -> int:
    if args.file == STDIO:
        header, payload_size, armored = _read_info(standard_input(), describe(STDIO))
    else:
        source = open_input(args.file)
        with open(source.path, "rb") as stream:
            header, payload_size, armored = _read_info(stream, source.name)
    print(f"file:             {describe(args.file)}")
    if isinstance(header, ContainerHeader):
        _print_morvex01(header, armored)
    else:
        _print_sealed(header, payload_size, armored)
    print(f"header size:      {header.size} bytes")
    print(f"payload size:     {payload_size} bytes ({mebibytes(payload_size)})")
    return EXIT_OK


def _armor_note(armored: bool) -> str:
    return ", armored (base64 text)" if armored else ""


def _print_morvex01(header: ContainerHeader, armored: bool) -> None:
    print(f"format:           MORVEX01 (not authenticated){_armor_note(armored)}")
    print(f"salt:             {_show_salt(header.salt)}")
    rounds = f"{header.rounds} rounds" if header.rounds else "no rounds"
    print(f"cost:             {header.cost} ({rounds} per key derivation)")
    print(f"verifier length:  {header.verifier_length} bytes")


def _print_sealed(header: SealedHeader, payload_size: int, armored: bool) -> None:
    print(
        f"format:           sealed, version {header.version} (authenticated)"
        + _armor_note(armored)
    )
    print(f"salt:             {_show_salt(header.salt)}")
    hashes = "one hash" if header.lanes == 1 else "per hash"
    print(f"cost:             {header.cost} ({header.rounds} rounds, {hashes})")
    work = header.lanes * header.rounds
    print(f"lanes:            {header.lanes} ({work} rounds in all)")
    print(f"chunk size:       {header.chunk_size} bytes")
    shape = payload_shape(header, payload_size)
    if shape.cut is None:
        # Only decryption proves them: a file cut at a chunk's end, or
        # extended by whole chunks, shows other counts here.
        print(
            f"chunks:           {shape.chunks} ({shape.plaintext_size} plaintext "
            "bytes), unverified: from the file's size"
        )
    else:
        # No whole container has this size.
        print(
            f"chunks:           cut short at chunk {shape.cut} (the file is truncated)"
        )


def _read_info(stream: BinaryIO, name: str) -> tuple[Header, int, bool]:
    """The header, the payload's size and whether the file is armored."""
    stream, armored = unarmored(stream, name)
    header = container_header(stream, name)
    return header, _remaining(stream), armored


def _remaining(stream: BinaryIO) -> int:
    if stream.seekable():
        here = stream.tell()
        return stream.seek(0, os.SEEK_END) - here
    return sum(len(chunk) for chunk in iter(lambda: stream.read(MIB), b""))


def _show_salt(salt: bytes) -> str:
    if all(0x21 <= byte <= 0x7E for byte in salt):
        return f"{salt.decode('ascii')} ({len(salt)} characters)"
    return f"{salt.hex()} (hex, {len(salt)} bytes)"
