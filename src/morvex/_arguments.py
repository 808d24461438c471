"""The checks of the arguments of the package's public functions.

Every entry point checks its arguments here before the extension sees them,
so one rule holds everywhere: a wrong one raises TypeError (ValueError for a
value out of its range) naming the parameter, never showing its value, so no
message carries a password.

The checks raise outside any except block, so that no exception they raise
carries a context that might hold the value.
"""

import contextlib
import io
import os
import re
from collections.abc import Buffer

from morvex._costs import (
    MAX_COST,
    MAX_LANES,
    SEALED_DEFAULT_LANES,
    default_container_cost,
    rounds,
)

# Text parameters of the bare functions take str (encoded as UTF-8), bytes or
# bytearray; file paths also take path objects.
type Text = str | bytes | bytearray
type FilePath = str | bytes | bytearray | os.PathLike[str] | os.PathLike[bytes]
# PasswordHasher takes any bytes-like object as well.
type Password = str | Buffer

_INT32_MIN = -(2**31)
_INT32_MAX = 2**31 - 1

# The longest password, in bytes (UTF-8 for a str), that the bare hash takes:
# hash_password, verify_password and a bare hash string in
# PasswordHasher.verify. The work and memory of the hash grow with the
# password's length (at cost 10, 0.2 s for 64 KiB against 12 ms for a short
# one), and at a login form anyone chooses that length; 4096 bytes is far
# above any password. PasswordHasher's own strings condense the password first
# and need no limit.
MAX_HASH_PASSWORD_LENGTH = 4096
# The longest password of a container, in bytes: a passphrase, or the line of
# a key file, which the command line reads up to 64 KiB. Every container the
# command line could make stays readable.
MAX_CONTAINER_PASSWORD_LENGTH = 64 * 1024

# The salt of a PasswordHasher string: a letter, then 15 characters from "%"
# to "}", none of them "$".
HASHER_SALT = re.compile(r"[a-zA-Z][%-}]{15}")


def _utf8(value: str) -> bytes | None:
    with contextlib.suppress(UnicodeEncodeError):
        return value.encode()
    return None


def checked_text(name: str, value: object) -> bytes:
    """A text argument as the bytes the core reads."""
    if isinstance(value, bytes | bytearray):
        return bytes(value)
    if isinstance(value, str):
        encoded = _utf8(value)
        if encoded is None:
            raise TypeError(f"{name} must be text that UTF-8 can encode")
        return encoded
    raise TypeError(
        f"{name} must be str, bytes or bytearray, not {type(value).__name__}"
    )


def _bounded(name: str, encoded: bytes, limit: int, taker: str) -> bytes:
    if len(encoded) > limit:
        raise ValueError(f"{name} is longer than the {limit} bytes {taker} takes")
    return encoded


def checked_hash_password(value: object) -> bytes:
    """The password of the bare hash: text, at most MAX_HASH_PASSWORD_LENGTH
    bytes."""
    return _bounded(
        "password",
        checked_text("password", value),
        MAX_HASH_PASSWORD_LENGTH,
        "the bare hash",
    )


def checked_container_password(value: object) -> bytes:
    """The password of a container: text, at most
    MAX_CONTAINER_PASSWORD_LENGTH bytes."""
    return _bounded(
        "password",
        checked_text("password", value),
        MAX_CONTAINER_PASSWORD_LENGTH,
        "a container",
    )


def refuse_empty_password(password: bytes) -> None:
    """A new container, or a new password on the command line, needs a
    password: under an empty one, anyone can open the container."""
    if not password:
        raise ValueError("password is empty: a new container needs one")


def checked_new_container_password(value: object) -> bytes:
    """The password of a container being made: as
    checked_container_password, and not empty. Decrypting takes the empty
    password, so a container made with it before still opens."""
    password = checked_container_password(value)
    refuse_empty_password(password)
    return password


def checked_optional_text(name: str, value: object) -> bytes | None:
    return None if value is None else checked_text(name, value)


def checked_password(name: str, value: object) -> bytes:
    """A password or secret of PasswordHasher: str or any bytes-like object."""
    encoded = None
    if isinstance(value, str):
        encoded = _utf8(value)
        if encoded is None:
            raise TypeError(f"{name} is not valid text (lone surrogate)")
        return encoded
    with contextlib.suppress(TypeError):
        encoded = bytes(memoryview(value))  # type: ignore[arg-type]
    if encoded is None:
        raise TypeError(f"{name} must be str or bytes-like, not {type(value).__name__}")
    return encoded


def checked_legacy_password(value: object) -> bytes:
    """A password checked against a bare hash string by PasswordHasher: as
    checked_password, at most MAX_HASH_PASSWORD_LENGTH bytes."""
    return _bounded(
        "password",
        checked_password("password", value),
        MAX_HASH_PASSWORD_LENGTH,
        "the bare hash",
    )


def checked_int32(name: str, value: object) -> int:
    """An integer argument: an int, or an object that converts to one the way
    the extension converts it (__index__, or __int__ but not a float), in the
    signed 32-bit range."""
    kind = type(value)
    convert = getattr(kind, "__index__", None)
    if convert is None and not isinstance(value, float):
        convert = getattr(kind, "__int__", None)
    converted: object = None
    if convert is not None:
        with contextlib.suppress(Exception):
            converted = convert(value)
    if not isinstance(converted, int) or not _INT32_MIN <= converted <= _INT32_MAX:
        raise TypeError(
            f"{name} must be an int in the signed 32-bit range, not "
            f"{kind.__name__}" + (" out of range" if isinstance(value, int) else "")
        )
    return int(converted)


def checked_cost(value: object) -> int:
    """The cost of a new hash or container: an int as checked_int32 takes it,
    of which only the low five bits count; all ones there (31, 63, -1) would
    mean no rounds, which the extension refuses without saying why."""
    cost = checked_int32("cost", value)
    if rounds(cost) == 0:
        raise ValueError(
            f"cost {cost} is refused: only its low five bits count, and all "
            f"ones there would mean no rounds; use a cost from 0 to {MAX_COST}"
        )
    return cost


def checked_container_cost(value: object, format: str) -> int:
    """The cost of a new container of ``format`` ("sealed" or "morvex01",
    checked already): its default for None, else as checked_cost takes it,
    and from 0 to MAX_COST for a sealed container, whose header stores the
    cost as it is."""
    if value is None:
        return default_container_cost(format)
    cost = checked_cost(value)
    if format == "sealed" and not 0 <= cost <= MAX_COST:
        raise ValueError(f"a sealed container takes a cost from 0 to {MAX_COST}")
    return cost


def checked_lanes(value: object) -> int:
    """The lanes of a sealed key: None for the default, else an int from 1 to
    MAX_LANES."""
    if value is None:
        return SEALED_DEFAULT_LANES
    lanes = _plain_int("lanes", value)
    if not 1 <= lanes <= MAX_LANES:
        raise ValueError(f"lanes must be from 1 to {MAX_LANES}, not {lanes}")
    return lanes


def checked_container_lanes(value: object, format: str) -> int | None:
    """The lanes of a new container of ``format`` (checked already), as
    checked_lanes takes them; a MORVEX01 container has none (None), and
    refuses them."""
    if format != "sealed":
        if value is not None:
            raise ValueError("lanes is set for a sealed container, not morvex01")
        return None
    return checked_lanes(value)


def checked_data(value: object) -> bytes:
    if not isinstance(value, bytes):
        raise TypeError(f"data must be bytes, not {type(value).__name__}")
    return value


def checked_file_path(name: str, value: object) -> bytes:
    """A path as file-system bytes: a str holding surrogate escapes (a name
    that is not UTF-8, as os.listdir gives it) names its file. A NUL would
    silently cut the path short and name another file: refuse it, as open()
    does."""
    path: bytes | None = None
    if isinstance(value, bytes | bytearray):
        path = bytes(value)
    elif isinstance(value, str | os.PathLike):
        with contextlib.suppress(UnicodeEncodeError, TypeError):
            path = os.fsencode(value)
    if path is None:
        raise TypeError(
            f"{name} must be a str, bytes, bytearray or path object naming a "
            f"file, not {type(value).__name__}"
        )
    if b"\0" in path:
        raise ValueError(f"embedded null byte in {name}")
    return path


def checked_optional_int32(name: str, value: object) -> int | None:
    return None if value is None else checked_int32(name, value)


def checked_file_object(
    name: str, value: object, method: str, *, kind: str = "a binary file object"
) -> None:
    """A binary file object that has ``method`` (read or write); ``kind``
    names what the parameter takes."""
    if isinstance(value, io.TextIOBase) or not callable(getattr(value, method, None)):
        raise TypeError(
            f"{name} must be {kind} with {method}(), not {type(value).__name__}"
        )


def checked_max_cost(value: object) -> int | None:
    """The bound on the work of a container or hash string: a cost, from 0
    to MAX_COST, or None for none. Checked before any work: every opener
    takes it from here."""
    if value is None:
        return None
    if not isinstance(value, int) or isinstance(value, bool):
        raise TypeError(f"max_cost must be an int or None, not {type(value).__name__}")
    if not 0 <= value <= MAX_COST:
        raise ValueError(
            f"max_cost must be a cost from 0 to {MAX_COST}, or None for no limit"
        )
    return value


def _plain_int(name: str, value: object) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    return value


def checked_hasher_cost(value: object) -> int:
    """The cost of a PasswordHasher: from 0 to MAX_COST."""
    cost = _plain_int("cost", value)
    if not 0 <= cost <= MAX_COST:
        raise ValueError(f"cost must be from 0 to {MAX_COST}, not {cost}")
    return cost


def checked_legacy_cost(value: object) -> int:
    """The cost a bare hash string was made with, as hash_password takes it."""
    return _plain_int("legacy_cost", value)


def checked_sealed_salt(value: object) -> bytes | None:
    """The salt of a derived key: None for a fresh one, else 16 characters
    as every sealed header holds them (str or bytes), such as the ``salt``
    of a SealedHeader."""
    if value is None:
        return None
    if isinstance(value, bytes | bytearray):
        text = bytes(value).decode("latin-1")
    elif isinstance(value, str):
        text = value
    else:
        raise TypeError(f"salt must be str, bytes or None, not {type(value).__name__}")
    if not HASHER_SALT.fullmatch(text):
        raise ValueError(
            "salt must be 16 characters: a letter, then characters from '%' to '}'"
        )
    return text.encode("ascii")


def checked_hasher_salt(value: object) -> str:
    """A salt of a PasswordHasher string, as hash(salt=...) takes it."""
    if not isinstance(value, str) or not HASHER_SALT.fullmatch(value):
        raise ValueError(
            "salt must be 16 characters: a letter, then characters from '%' to '}'"
        )
    return value
