"""PasswordHasher: self-describing hash strings built on the morvex hash (the
string and its steps are in morvex._hash_string)."""

import hmac
from collections.abc import Buffer
from typing import Literal

from morvex._arguments import (
    Password,
    checked_hasher_cost,
    checked_hasher_salt,
    checked_legacy_cost,
    checked_legacy_password,
    checked_max_cost,
    checked_password,
)
from morvex._costs import (
    DEFAULT_MAX_COST,
    HASHER_DEFAULT_COST,
    rounds,
    rounds_exponent,
)
from morvex._exceptions import InvalidHashError, VerifyMismatchError
from morvex._hash_string import (
    LegacyHash,
    condense,
    digest_of,
    format_hash,
    generate_salt,
    parse_hash,
)
from morvex._interrupt import run_interruptible
from morvex._native import unlocked as _unlocked


def _run_hash(password: str | bytes, cost: int, salt: str) -> str:
    """The bare morvex hash string, computed without the interpreter lock."""
    return run_interruptible(lambda: _unlocked.hash_password(password, cost, salt))


def _check_cost(cost: int, max_cost: int | None, what: str) -> None:
    """InvalidHashError when checking a string would hash at a cost above
    max_cost (None: no limit)."""
    if max_cost is not None and cost > max_cost:
        raise InvalidHashError(
            f"{what} {cost} is above max_cost={max_cost}; pass a higher "
            "max_cost, or max_cost=None to remove the limit"
        )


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
        self, cost: int = HASHER_DEFAULT_COST, *, secret: str | Buffer | None = None
    ) -> None:
        self._cost = checked_hasher_cost(cost)
        self._secret = None if secret is None else checked_password("secret", secret)
        if self._secret == b"":
            raise ValueError("secret must not be empty (use None for no secret)")

    @property
    def cost(self) -> int:
        """Work factor of the hashes this hasher makes."""
        return self._cost

    def __repr__(self) -> str:
        return f"PasswordHasher(cost={self._cost})"

    def hash(self, password: Password, *, salt: str | None = None) -> str:
        """Hash a password into a self-describing string.

        Args:
            password: The password: str (encoded as UTF-8) or bytes-like.
            salt:     The salt to use, 16 characters: a letter, then
                      characters from "%" to "}". Leave it out: a fresh one
                      is drawn from the operating system's random source, as
                      it must be for every stored password. Give one only to
                      reproduce a known string.

        Raises:
            TypeError:  The password is neither text nor bytes-like.
            ValueError: The salt is not of the form above.
        """
        salt = generate_salt() if salt is None else checked_hasher_salt(salt)
        return format_hash(self._cost, salt, self._digest(password, self._cost, salt))

    def _digest(self, password: Password, cost: int, salt: str) -> str:
        condensed = condense(checked_password("password", password), salt, self._secret)
        return digest_of(_run_hash(condensed, cost, salt))

    def verify(
        self,
        hash: str | bytes,
        password: Password,
        *,
        legacy_cost: int | None = None,
        max_cost: int | None = DEFAULT_MAX_COST,
    ) -> Literal[True]:
        """Check a password against a stored hash string.

        The cost is read from the string. A bare hash string of
        ``hash_password`` records none: it is checked only when
        ``legacy_cost``, the cost it was made with, is given.

        ``max_cost`` bounds the work: each step of the cost doubles it, so a
        string that names a cost above ``max_cost`` (default 24; None: no
        limit) is refused before any hashing. The password of a bare string
        may be at most 4096 bytes (in UTF-8), as for hash_password().

        Returns:
            True when the password matches.

        Raises:
            VerifyMismatchError: The password does not match.
            InvalidHashError:    The string is malformed, of an unknown
                                 version, bare without ``legacy_cost``, or
                                 its cost is above ``max_cost``.
            TypeError:           An argument has the wrong type.
            ValueError:          A bare string's password is longer than
                                 4096 bytes.
        """
        max_cost = checked_max_cost(max_cost)
        parsed = parse_hash(hash)
        if isinstance(parsed, LegacyHash):
            matches = self._verify_legacy(parsed, password, legacy_cost, max_cost)
        else:
            _check_cost(parsed.cost, max_cost, "the hash string's cost")
            computed = self._digest(password, parsed.cost, parsed.salt)
            matches = hmac.compare_digest(computed, parsed.digest)
        if not matches:
            raise VerifyMismatchError("the password does not match the hash string")
        return True

    @staticmethod
    def _verify_legacy(
        parsed: LegacyHash,
        password: Password,
        cost: int | None,
        max_cost: int | None,
    ) -> bool:
        if cost is None:
            raise InvalidHashError(
                "a bare hash string does not record its cost: pass legacy_cost"
            )
        cost = checked_legacy_cost(cost)
        if not rounds(cost):
            raise ValueError(f"legacy_cost {cost} runs no rounds")
        _check_cost(rounds_exponent(cost), max_cost, "legacy_cost")
        # The bare form takes the password as it stands (a str in UTF-8), as
        # hash_password hashed it.
        plain = checked_legacy_password(password)
        computed = _run_hash(plain, rounds_exponent(cost), parsed.salt)
        return hmac.compare_digest(computed.encode(), parsed.text.encode())

    def check_needs_rehash(
        self, hash: str | bytes, *, max_cost: int | None = DEFAULT_MAX_COST
    ) -> bool:
        """True when the stored string was made with another cost or version
        than this hasher's, and always for a bare hash string.

        Raises:
            InvalidHashError: The string is malformed, of an unknown version,
                              or its cost is above ``max_cost``, so that
                              verify() with the same ``max_cost`` refuses it.
        """
        max_cost = checked_max_cost(max_cost)
        parsed = parse_hash(hash)
        if isinstance(parsed, LegacyHash):
            return True
        _check_cost(parsed.cost, max_cost, "the hash string's cost")
        return parsed.cost != self._cost
