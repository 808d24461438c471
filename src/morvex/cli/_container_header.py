"""A container's header read on the command line, either format."""

from typing import BinaryIO

from morvex._exceptions import ContainerError, DecryptionError
from morvex._header import Header, read_header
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
