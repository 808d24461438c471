"""The header of a container, MORVEX01 or sealed, read without the password."""

from dataclasses import dataclass
from typing import BinaryIO, ClassVar

from morvex._costs import rounds
from morvex._exceptions import ContainerError, DecryptionError

MAGIC = b"MORVEX01"
SEALED_MAGIC = b"MORVEXSC"
_FIELD_SIZE = 2  # salt length, cost and verifier length: 16-bit little-endian


@dataclass(frozen=True)
class ContainerHeader:
    """The header of a MORVEX01 container."""

    format: ClassVar[str] = "morvex01"
    salt: bytes
    cost: int
    verifier: bytes

    @property
    def verifier_length(self) -> int:
        return len(self.verifier)

    @property
    def lanes(self) -> int:
        """Hashes of a key derivation run side by side: one."""
        return 1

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


@dataclass(frozen=True)
class SealedHeader:
    """The header of a sealed container: its fields, and its bytes as stored
    (``raw``), which the password proves through their MAC.

    ``version`` is 1 or 2; ``cost``, ``lanes`` and ``salt`` are what its
    key is derived with (``morvex.derive_key(password, cost=header.cost,
    lanes=header.lanes, salt=header.salt)`` gives the key of a version-2
    container); ``seed`` is the 32 bytes that make each version-2
    container's keys its own (None for version 1, which has one lane)."""

    format: ClassVar[str] = "sealed"
    version: int
    cost: int
    lanes: int
    chunk_size: int
    salt: bytes
    seed: bytes | None
    raw: bytes

    @property
    def size(self) -> int:
        """Bytes from the start of the container to its first chunk."""
        return len(self.raw)

    def encode(self) -> bytes:
        """The header as stored."""
        return self.raw

    @property
    def rounds(self) -> int:
        """Rounds of each lane's hash."""
        return rounds(self.cost)


type Header = ContainerHeader | SealedHeader

# Shown, in reprs and help(), under the name users import them by.
ContainerHeader.__module__ = SealedHeader.__module__ = "morvex"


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
        raise _truncated()
    return data


def _truncated() -> ContainerError:
    return ContainerError("truncated container header")


def _read_field(stream: BinaryIO) -> int:
    return int.from_bytes(_read_exact(stream, _FIELD_SIZE), "little")


def read_header(stream: BinaryIO) -> Header:
    """Read a container header of either format, told by its magic, leaving
    the stream at the first payload byte. ContainerError when the data does
    not start with a magic (shorter data included) or the header after it is
    cut short; DecryptionError when a sealed header holds what no writer
    makes."""
    magic = read_up_to(stream, len(MAGIC))
    if magic == SEALED_MAGIC:
        # The version byte tells how long the rest is.
        data = magic + read_up_to(stream, 1)
        rest = _sealed_header_size(data) - len(data)
        return parse_sealed_header(data + read_up_to(stream, max(rest, 0)))
    if magic != MAGIC:
        raise ContainerError("not a morvex container")
    salt = _read_exact(stream, _read_field(stream))
    cost = _read_field(stream)
    verifier = _read_exact(stream, _read_field(stream))
    return ContainerHeader(salt, cost, verifier)


def _sealed_header_size(start: bytes) -> int:
    """The size of the sealed header that starts with ``start`` (its magic
    and version byte): as much as that version's header takes, or no more
    than ``start`` when the version is missing or unknown, which
    parse_sealed_header then reports."""
    from morvex._native import unlocked

    if len(start) <= len(SEALED_MAGIC):
        return len(start)
    try:
        return int(unlocked.sealed_header_size(start[len(SEALED_MAGIC)]))
    except ValueError:
        return len(start)


def parse_sealed_header(data: bytes) -> SealedHeader:
    """The sealed header at the start of data: ContainerError when it is cut
    short, as a MORVEX01 header is; DecryptionError when it is of a version
    this morvex does not read, or holds a field no writer makes."""
    # The extension and its library load only once a sealed container is met.
    from morvex._native import unlocked

    # The extension tells a header cut short from one it does not read.
    try:
        fields = unlocked.sealed_parse_header(data)
    except unlocked.SealedError as error:
        if error.reason == "truncated_header":
            raise _truncated() from None
        raise DecryptionError(str(error)) from None
    version, cost, lanes, chunk_size, salt, seed = fields
    size = unlocked.sealed_header_size(version)
    return SealedHeader(version, cost, lanes, chunk_size, salt, seed, data[:size])
