"""PasswordHasher: self-describing hash strings built on the morvex hash.

A stored string reads ``$morvex$v=1$c=<cost>$<salt>$<digest>`` (docs/format.md
describes it byte by byte). Before the password reaches the morvex hash it is
condensed with HMAC-SHA-256, keyed with the salt (and the secret, when there is
one), and written as 64 hexadecimal digits. The morvex hash merges passwords
that differ in one character; after the condensing step a changed password
reaches it as an unrelated text, so near misses no longer match, and a NUL or a
password of any length is taken in full. The digest is the SHA-256 of the
resulting hash string, which keeps the stored string at a fixed length.
"""

import base64
import hashlib
import hmac
import re
import secrets
from collections.abc import Buffer
from dataclasses import dataclass
from typing import Literal

from morvex import _unlocked
from morvex._exceptions import InvalidHashError, VerifyMismatchError
from morvex._interrupt import run_interruptible
from morvex._morvex import extract_salt

# About 80 ms per hash on one core of our benchmark machine (see the README).
DEFAULT_COST = 16
MAX_COST = 30  # the highest cost whose low five bits are not all ones
VERSION = 1

_PREFIX = "$morvex$"
# The alphabet of the library's hash salts: a letter, then 15 characters from
# "%" to "}", none of them "$".
_SALT_FIRST = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
_SALT_REST = "".join(map(chr, range(0x25, 0x7E)))
_SALT_LENGTH = 16
_SALT = re.compile(r"[a-zA-Z][%-}]{15}")
_VERSION = re.compile(r"v=([1-9][0-9]*)")
_COST = re.compile(r"c=(0|[1-9][0-9]?)")
# 32 bytes in unpadded base64: 43 characters, the last carrying 4 bits of the
# digest and two zero bits, so each digest has exactly one spelling.
_DIGEST = re.compile(r"[A-Za-z0-9+/]{42}[AEIMQUYcgkosw048]")

type Password = str | Buffer


@dataclass(frozen=True)
class ModernHash:
    """A hash string of this scheme, taken apart."""

    version: int
    cost: int
    salt: str
    digest: str


@dataclass(frozen=True)
class LegacyHash:
    """A bare hash string of ``hash_password``, which does not record its
    cost."""

    text: str
    salt: str


def generate_salt() -> str:
    """A fresh 16-character salt, every character drawn uniformly."""
    return secrets.choice(_SALT_FIRST) + "".join(
        secrets.choice(_SALT_REST) for _ in range(_SALT_LENGTH - 1)
    )


def check_salt(salt: str) -> None:
    if not isinstance(salt, str) or not _SALT.fullmatch(salt):
        raise ValueError(
            "salt must be 16 characters: a letter, then characters from '%' to '}'"
        )


def check_cost(cost: int) -> int:
    if isinstance(cost, bool) or not isinstance(cost, int):
        raise TypeError(f"cost must be an int, not {type(cost).__name__}")
    if not 0 <= cost <= MAX_COST:
        raise ValueError(f"cost must be from 0 to {MAX_COST}, not {cost}")
    return cost


def _text_bytes(value: Password, name: str) -> bytes:
    if isinstance(value, str):
        try:
            return value.encode()
        except UnicodeEncodeError:
            raise TypeError(f"{name} is not valid text (lone surrogate)") from None
    try:
        return bytes(memoryview(value))
    except TypeError:
        raise TypeError(
            f"{name} must be str or bytes-like, not {type(value).__name__}"
        ) from None


def _run_hash(password: str | bytes, cost: int, salt: str) -> str:
    """The bare morvex hash string, computed without the interpreter lock."""
    return run_interruptible(lambda: _unlocked.hash_password(password, cost, salt))


def condense(password: bytes, salt: str, secret: bytes | None) -> str:
    """The text that the morvex hash receives in place of the password."""
    key = salt.encode("ascii")
    if secret is not None:
        key = hmac.digest(secret, key, "sha256")
    return hmac.digest(key, password, "sha256").hex()


def digest_of(hash_string: str) -> str:
    raw = hashlib.sha256(hash_string.encode("ascii")).digest()
    return base64.b64encode(raw).decode("ascii").rstrip("=")


def format_hash(cost: int, salt: str, digest: str) -> str:
    return f"{_PREFIX}v={VERSION}$c={cost}${salt}${digest}"


def _is_utf8_text(text: str) -> bool:
    try:
        text.encode()
    except UnicodeEncodeError:
        return False
    return True


def _is_legacy(text: str) -> bool:
    # "$" salt "$/$" digest: the salt runs to the second "$", and "/$"
    # follows it. A string of this scheme has "v=" there instead.
    salt_and_rest = text[1:].partition("$")
    return text.startswith("$") and salt_and_rest[2][:2] == "/$"


def parse_hash(hash: str | bytes) -> ModernHash | LegacyHash:
    """Take a stored hash string apart; InvalidHashError when it is neither a
    string of this scheme nor a bare hash string."""
    if isinstance(hash, bytes):
        try:
            hash = hash.decode()
        except UnicodeDecodeError:
            raise InvalidHashError("hash string is not valid UTF-8") from None
    if not isinstance(hash, str):
        raise TypeError(f"hash must be str or bytes, not {type(hash).__name__}")
    if not hash.isascii() and not _is_utf8_text(hash):
        raise InvalidHashError("hash string holds a lone surrogate")
    if _is_legacy(hash):
        try:
            return LegacyHash(hash, extract_salt(hash))
        except ValueError:  # a salt too long for the bare format
            raise InvalidHashError("malformed bare hash string") from None
    if not hash.startswith(_PREFIX):
        raise InvalidHashError("not a morvex hash string")
    fields = hash[len(_PREFIX) :].split("$")
    if len(fields) != 4:
        raise InvalidHashError("hash string must have 6 fields separated by '$'")
    version_field, cost_field, salt, digest = fields
    version = _VERSION.fullmatch(version_field)
    if version is None:
        raise InvalidHashError("malformed version field in hash string")
    if int(version[1]) != VERSION:
        raise InvalidHashError(f"unsupported hash string version {version[1]}")
    cost = _COST.fullmatch(cost_field)
    if cost is None or int(cost[1]) > MAX_COST:
        raise InvalidHashError("malformed cost field in hash string")
    if not _SALT.fullmatch(salt):
        raise InvalidHashError("malformed salt in hash string")
    if not _DIGEST.fullmatch(digest):
        raise InvalidHashError("malformed digest in hash string")
    return ModernHash(VERSION, int(cost[1]), salt, digest)


class PasswordHasher:
    """Hashes passwords into self-describing strings and checks them.

    ``hash`` returns a string that records the scheme, its version, the cost
    and the salt; ``verify`` reads them back, whatever cost this hasher has;
    ``check_needs_rehash`` says when a stored string should be replaced by a
    fresh ``hash`` of the password, which the caller has at a successful login.

    Args:
        cost:   Work factor of new hashes: 2^cost rounds, from 0 to 30.
        secret: Optional key kept outside the database (a "pepper"), mixed into
                every hash; a hash made with it verifies only with it.
    """

    def __init__(
        self, cost: int = DEFAULT_COST, *, secret: str | Buffer | None = None
    ) -> None:
        self._cost = check_cost(cost)
        self._secret = None if secret is None else _text_bytes(secret, "secret")
        if self._secret == b"":
            raise ValueError("secret must not be empty (use None for no secret)")

    @property
    def cost(self) -> int:
        """Work factor of the hashes this hasher makes."""
        return self._cost

    def __repr__(self) -> str:
        return f"PasswordHasher(cost={self._cost})"

    def hash(self, password: Password) -> str:
        """Hash a password with a fresh salt into a self-describing string."""
        return self._hash_with_salt(password, generate_salt())

    def _hash_with_salt(self, password: Password, salt: str) -> str:
        check_salt(salt)
        return format_hash(self._cost, salt, self._digest(password, self._cost, salt))

    def _digest(self, password: Password, cost: int, salt: str) -> str:
        condensed = condense(_text_bytes(password, "password"), salt, self._secret)
        return digest_of(_run_hash(condensed, cost, salt))

    def verify(
        self,
        hash: str | bytes,
        password: Password,
        *,
        legacy_cost: int | None = None,
    ) -> Literal[True]:
        """Check a password against a stored hash string.

        The cost is read from the string. A bare hash string of
        ``hash_password`` records none: it is checked only when
        ``legacy_cost``, the cost it was made with, is given.

        Returns:
            True when the password matches.

        Raises:
            VerifyMismatchError: The password does not match.
            InvalidHashError:    The string is malformed, of an unknown
                                 version, or bare without ``legacy_cost``.
        """
        parsed = parse_hash(hash)
        if isinstance(parsed, LegacyHash):
            matches = self._verify_legacy(parsed, password, legacy_cost)
        else:
            computed = self._digest(password, parsed.cost, parsed.salt)
            matches = hmac.compare_digest(computed, parsed.digest)
        if not matches:
            raise VerifyMismatchError("the password does not match the hash string")
        return True

    @staticmethod
    def _verify_legacy(
        parsed: LegacyHash, password: Password, legacy_cost: int | None
    ) -> bool:
        if legacy_cost is None:
            raise InvalidHashError(
                "a bare hash string does not record its cost: pass legacy_cost"
            )
        if isinstance(legacy_cost, bool) or not isinstance(legacy_cost, int):
            raise TypeError("legacy_cost must be an int")
        # Only the low five bits of a cost count, as in hash_password.
        rounds_exponent = legacy_cost & 31
        if rounds_exponent == 31:
            raise ValueError(f"legacy_cost {legacy_cost} runs no rounds")
        # The bare form takes the password as it stands, as it was hashed.
        plain = (
            password if isinstance(password, str) else _text_bytes(password, "password")
        )
        computed = _run_hash(plain, rounds_exponent, parsed.salt)
        return hmac.compare_digest(computed.encode(), parsed.text.encode())

    def check_needs_rehash(self, hash: str | bytes) -> bool:
        """True when the stored string was made with another cost or version
        than this hasher's, and always for a bare hash string.

        Raises:
            InvalidHashError: The string is malformed or of an unknown version.
        """
        parsed = parse_hash(hash)
        return isinstance(parsed, LegacyHash) or parsed.cost != self._cost
