"""decrypt_file of an input that is not a regular file: a pipe or a device,
which cannot be read twice. Its header has been read from the open input; the
payload that follows is decrypted from there as decrypt_stream decrypts it,
into the output file as the core writes one."""

import contextlib
import io
import os
import stat
from collections.abc import Iterator
from typing import BinaryIO

from morvex._header import Header
from morvex._streams import payload_decryption


def decrypt_piped(
    src: io.BufferedReader,
    header: Header,
    target: bytes,
    shown_target: str | bytes,
    password: bytes,
    threads: int,
    max_cost: int | None,
) -> None:
    """Decrypt the payload that src stands at into the file at target, once
    the password is proved against header, so that a wrong password leaves
    target as it was. The output is written in place, as decrypt_file writes
    a regular file's plaintext (a new one has been created private); when
    the call fails, a regular output is left empty: nothing of a payload that
    did not decrypt to its end is kept. An output that cannot be opened, or
    a read or write that fails, raises its OSError (the output named
    shown_target, as the caller gave it): told by its type alone, it could
    not be told from an exception that a signal's handler raises meanwhile
    (TimeoutError is one), which must go through unchanged."""
    decrypt = payload_decryption(header, password, max_cost)
    with _output(target, shown_target) as output:
        decrypt(src, output, threads)


@contextlib.contextmanager
def _output(target: bytes, shown: str | bytes) -> Iterator[BinaryIO]:
    # Never created here: decrypt_file has created a new output private, and
    # a dangling link is not followed into making its target.
    try:
        descriptor = os.open(target, os.O_WRONLY | os.O_TRUNC | os.O_CLOEXEC)
    except OSError as error:
        error.filename = shown
        raise
    with open(descriptor, "wb", buffering=0) as output:
        try:
            yield output
        except BaseException:
            # A device or a FIFO has taken what it was given.
            if stat.S_ISREG(os.fstat(descriptor).st_mode):
                os.ftruncate(descriptor, 0)
            raise
