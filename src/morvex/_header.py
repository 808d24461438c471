"""The header of a MORVEX01 container, read without the password."""

from dataclasses import dataclass
from typing import BinaryIO

MAGIC = b"MORVEX01"
_FIELD_SIZE = 2  # salt length, cost and verifier length: 16-bit little-endian


class ContainerError(ValueError):
    """The data is not a container, or its header is cut short."""


@dataclass(frozen=True)
class ContainerHeader:
    salt: bytes
    cost: int
    verifier_length: int

    @property
    def size(self) -> int:
        """Bytes from the start of the container to its first payload byte."""
        return len(MAGIC) + 3 * _FIELD_SIZE + len(self.salt) + self.verifier_length

    @property
    def rounds(self) -> int:
        """Rounds of each key derivation: 2 to the power of the cost's low five
        bits, none when those bits are all ones."""
        exponent = self.cost & 31
        return 0 if exponent == 31 else 1 << exponent


def _read_exact(stream: BinaryIO, size: int) -> bytes:
    data = stream.read(size)
    if len(data) != size:
        raise ContainerError("truncated container header")
    return data


def _read_field(stream: BinaryIO) -> int:
    return int.from_bytes(_read_exact(stream, _FIELD_SIZE), "little")


def read_header(stream: BinaryIO) -> ContainerHeader:
    """Read a container header, leaving the stream at the first payload byte."""
    if stream.read(len(MAGIC)) != MAGIC:
        raise ContainerError("not a morvex container")
    salt = _read_exact(stream, _read_field(stream))
    cost = _read_field(stream)
    verifier_length = _read_field(stream)
    _read_exact(stream, verifier_length)
    return ContainerHeader(salt, cost, verifier_length)
