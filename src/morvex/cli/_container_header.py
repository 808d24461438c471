"""A container's header read on the command line, either format."""

from typing import BinaryIO, NamedTuple

from morvex._exceptions import ContainerError, DecryptionError
from morvex._header import Header, SealedHeader, read_header
from morvex.cli._command_error import EXIT_MISMATCH, CommandError


def container_header(stream: BinaryIO, name: str) -> Header:
    """The header at the start of stream, which leaves it at the payload.
    Data that is not a container, or a header cut short, is bad input (exit
    status 2); a sealed header that no writer makes is a damaged container
    (exit status 1, as for a damaged chunk or a wrong password)."""
    try:
        return read_header(stream)
    except ContainerError as error:
        raise CommandError(f"{error}: {name}") from None
    except DecryptionError as error:
        raise CommandError(f"{error}: {name}", EXIT_MISMATCH) from None


class PayloadShape(NamedTuple):
    """What a payload's size tells of a container, before any of it is
    decrypted, and so not verified: a sealed payload cut at a chunk's end
    looks whole."""

    chunks: int | None  # of a sealed container; None for MORVEX01
    plaintext_size: int
    cut: int | None  # the chunk where a sealed payload is seen cut short


def payload_shape(header: Header, payload_size: int) -> PayloadShape:
    if not isinstance(header, SealedHeader):
        return PayloadShape(None, payload_size, None)  # as long as its plaintext
    # The extension is loaded for a sealed container only.
    from morvex._native import unlocked

    return PayloadShape(*unlocked.sealed_payload_shape(payload_size, header.chunk_size))
