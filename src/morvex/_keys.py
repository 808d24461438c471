"""What writes a container and what opens one, whether a password or a key
derived before (morvex.derive_key), so that every entry point runs one path
for both.

A writer gets a WriterKey: a sealed key (derived from the password at once,
or by derive_key), or the password of a MORVEX01 container, whose key every
container derives afresh. A reader gets an Opener, which gives the key of a
header read before: a password derives it (once the header's work is within
max_cost), a derived key is that key, and the extension refuses it for a
container it was not derived for.
"""

from collections.abc import Callable
from dataclasses import dataclass
from typing import Protocol

from morvex._arguments import (
    checked_container_cost,
    checked_container_lanes,
    checked_new_container_password,
)
from morvex._costs import check_container_work
from morvex._exceptions import DecryptionError
from morvex._header import ContainerHeader, SealedHeader
from morvex._sealed import SealedKey, checked_format, header_key, new_key


@dataclass(frozen=True, repr=False)
class Morvex01Password:
    """What writes a MORVEX01 container: its password and cost."""

    password: bytes
    cost: int


type WriterKey = SealedKey | Morvex01Password


def new_container(
    password: object, cost: object, lanes: object, format: object
) -> Callable[[], WriterKey]:
    """What derives the key of a new container under a password, the
    arguments of every writer (password, cost, lanes, format) checked here
    at once, so that a wrong one is refused before any work: call it, once
    the rest is checked, for the WriterKey."""
    password_bytes = checked_new_container_password(password)
    format = checked_format(format)
    checked_cost = checked_container_cost(cost, format)
    checked_lanes = checked_container_lanes(lanes, format)
    if checked_lanes is None:
        return lambda: Morvex01Password(password_bytes, checked_cost)
    return lambda: new_key(password_bytes, checked_cost, checked_lanes)


class Opener(Protocol):
    """What opens a container whose header has been read."""

    def sealed_key(self, header: SealedHeader) -> SealedKey:
        """The key that opens the sealed container of this header, if any."""
        ...

    def morvex01_password(self, header: ContainerHeader) -> bytes:
        """The password of the MORVEX01 container of this header."""
        ...


@dataclass(frozen=True, repr=False)
class PasswordOpener:
    """Opens a container with a password, once the work its header asks for
    is within max_cost (None: checked already, or no limit)."""

    password: bytes
    max_cost: int | None

    def sealed_key(self, header: SealedHeader) -> SealedKey:
        return header_key(header, self.password, self.max_cost)

    def morvex01_password(self, header: ContainerHeader) -> bytes:
        check_container_work(header.cost, header.lanes, len(header.salt), self.max_cost)
        return self.password


@dataclass(frozen=True, repr=False)
class KeyOpener:
    """Opens the sealed containers of one derived key."""

    key: SealedKey

    def sealed_key(self, header: SealedHeader) -> SealedKey:
        return self.key

    def morvex01_password(self, header: ContainerHeader) -> bytes:
        raise DecryptionError(
            "a derived key opens sealed containers only: open this MORVEX01 "
            "container with its password"
        )
