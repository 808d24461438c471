"""decrypt_file of an input that is not a regular file: a pipe or a device,
which cannot be read twice. Its header has been read from the open input; the
payload that follows is decrypted from there as decrypt_stream decrypts it,
into the output file as the core writes one."""

import contextlib
import io
import os
from collections.abc import Iterator
from typing import BinaryIO

from morvex._header import Header
from morvex._keys import Opener
from morvex._streams import payload_decryption


def decrypt_piped(
    src: io.BufferedReader,
    header: Header,
    target: bytes,
    shown_target: str | bytes,
    opener: Opener,
    threads: int,
) -> None:
    """Decrypt the payload that src stands at into the output at target (a
    staged output, or a FIFO or device), once the opener's password or key
    is proved against header, whose work decrypt_file has allowed. An
    output that cannot be opened, or a read or write that fails, raises its
    OSError (the output named shown_target, as the caller gave it): told by
    its type alone, it could not be told from an exception that a signal's
    handler raises meanwhile (TimeoutError is one), which must go through
    unchanged."""
    decrypt = payload_decryption(header, opener)
    with _output(target, shown_target) as output:
        decrypt(src, output, threads)


@contextlib.contextmanager
def _output(target: bytes, shown: str | bytes) -> Iterator[BinaryIO]:
    # Never created here: the output is staged already, or a FIFO or device.
    try:
        descriptor = os.open(target, os.O_WRONLY | os.O_CLOEXEC)
    except OSError as error:
        error.filename = shown
        raise
    with open(descriptor, "wb", buffering=0) as output:
        yield output
