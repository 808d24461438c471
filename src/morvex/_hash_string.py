"""The self-describing hash string of PasswordHasher.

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
from dataclasses import dataclass

from morvex._arguments import HASHER_SALT
from morvex._costs import MAX_COST
from morvex._exceptions import InvalidHashError
from morvex._morvex import extract_salt

VERSION = 1

_PREFIX = "$morvex$"
# The alphabet of the salts drawn here, which HASHER_SALT reads: a letter,
# then 15 characters from "%" to "}", none of them "$".
_SALT_FIRST = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
_SALT_REST = "".join(map(chr, range(0x25, 0x7E)))
_SALT_LENGTH = 16
# At most nine digits: int() refuses a number of thousands of digits with a
# ValueError of its own, and no version will need more.
_VERSION = re.compile(r"v=([1-9][0-9]{0,8})")
_COST = re.compile(r"c=(0|[1-9][0-9]?)")
# 32 bytes in unpadded base64: 43 characters, the last carrying 4 bits of the
# digest and two zero bits, so each digest has exactly one spelling.
_DIGEST = re.compile(r"[A-Za-z0-9+/]{42}[AEIMQUYcgkosw048]")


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
    if not HASHER_SALT.fullmatch(salt):
        raise InvalidHashError("malformed salt in hash string")
    if not _DIGEST.fullmatch(digest):
        raise InvalidHashError("malformed digest in hash string")
    return ModernHash(VERSION, int(cost[1]), salt, digest)
