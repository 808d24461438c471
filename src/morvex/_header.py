"""The header of a MORVEX01 container, read without the password."""

from dataclasses import dataclass
from typing import BinaryIO

from morvex._costs import rounds
from morvex._exceptions import ContainerError

MAGIC = b"MORVEX01"
_FIELD_SIZE = 2  # salt length, cost and verifier length: 16-bit little-endian


@dataclass(frozen=True)
class ContainerHeader:
    salt: bytes
    cost: int
    verifier: bytes

    @property
    def verifier_length(self) -> int:
        return len(self.verifier)

    @property
    def size(self) -> int:
        """Bytes from the start of the container to its first payload byte."""
        return len(MAGIC) + 3 * _FIELD_SIZE + len(self.salt) + self.verifier_length

    def encode(self) -> bytes:
        """The header as stored: magic to verifier."""
        return b"".join(
            (
                MAGIC,
                _encode_field(len(self.salt)),
                self.salt,
                _encode_field(self.cost),
                _encode_field(len(self.verifier)),
                self.verifier,
            )
        )

    @property
    def rounds(self) -> int:
        """Rounds of each key derivation: 2 to the power of the cost's low five
        bits, none when those bits are all ones."""
        return rounds(self.cost)


def _encode_field(value: int) -> bytes:
    return value.to_bytes(_FIELD_SIZE, "little")


def read_up_to(stream: BinaryIO, size: int) -> bytes:
    # An unbuffered stream on a pipe may hand over less than it was asked
    # for before its end: ask again until the end.
    data = b""
    while len(data) < size:
        more = stream.read(size - len(data))
        if more is None:  # a non-blocking stream that has nothing yet
            raise BlockingIOError("the input stream would block")
        if not more:
            break
        data += more
    return data


def _read_exact(stream: BinaryIO, size: int) -> bytes:
    data = read_up_to(stream, size)
    if len(data) != size:
        raise ContainerError("truncated container header")
    return data


def _read_field(stream: BinaryIO) -> int:
    return int.from_bytes(_read_exact(stream, _FIELD_SIZE), "little")


def read_header(stream: BinaryIO) -> ContainerHeader:
    """Read a container header, leaving the stream at the first payload byte."""
    if read_up_to(stream, len(MAGIC)) != MAGIC:
        raise ContainerError("not a morvex container")
    salt = _read_exact(stream, _read_field(stream))
    cost = _read_field(stream)
    verifier = _read_exact(stream, _read_field(stream))
    return ContainerHeader(salt, cost, verifier)
