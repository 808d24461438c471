"""A Django password hasher built on PasswordHasher.

Add it to the front of ``PASSWORD_HASHERS`` in the project's settings::

    PASSWORD_HASHERS = [
        "morvex.django.MorvexPasswordHasher",
        "django.contrib.auth.hashers.PBKDF2PasswordHasher",
    ]

Django stores ``morvex$v=1$c=<cost>$<salt>$<digest>``: the PasswordHasher
string without its leading "$", 75 or 76 characters, within the 128 of
Django's password column. To change the cost, subclass and name the subclass
in the setting; stored hashes are upgraded at their users' next login. A
stored hash whose cost is above ``max_cost`` (24 unless a subclass says
otherwise) raises InvalidHashError before any hashing, since each step of
the cost doubles the work of a login.
"""

from typing import Any

from django.contrib.auth.hashers import BasePasswordHasher, mask_hash
from django.utils.translation import gettext_noop as _

from morvex._arguments import Password
from morvex._costs import DEFAULT_MAX_COST, HASHER_DEFAULT_COST
from morvex._exceptions import InvalidHashError, VerifyMismatchError
from morvex._hash_string import ModernHash, generate_salt, parse_hash
from morvex._password_hasher import PasswordHasher


class MorvexPasswordHasher(BasePasswordHasher):  # type: ignore[misc]
    """Django's hooks mapped onto PasswordHasher."""

    algorithm = "morvex"
    cost = HASHER_DEFAULT_COST
    max_cost: int | None = DEFAULT_MAX_COST

    def _hasher(self, cost: int | None = None) -> PasswordHasher:
        return PasswordHasher(self.cost if cost is None else cost)

    def _parse(self, encoded: str) -> ModernHash:
        ours = encoded.startswith(self.algorithm + "$")
        parsed = parse_hash("$" + encoded) if ours else None
        if not isinstance(parsed, ModernHash):
            raise InvalidHashError(f"not a {self.algorithm} password hash")
        return parsed

    def salt(self) -> str:
        return generate_salt()

    def encode(self, password: Password, salt: str) -> str:
        self._check_encode_args(password, salt)
        # The PasswordHasher string begins with "$" + the algorithm's name.
        return self._hasher().hash(password, salt=salt)[1:]

    def decode(self, encoded: str) -> dict[str, Any]:
        parsed = self._parse(encoded)
        return {
            "algorithm": self.algorithm,
            "version": parsed.version,
            "work_factor": parsed.cost,
            "salt": parsed.salt,
            "hash": parsed.digest,
        }

    def verify(self, password: Password, encoded: str) -> bool:
        self._parse(encoded)
        try:
            return self._hasher().verify(
                "$" + encoded, password, max_cost=self.max_cost
            )
        except VerifyMismatchError:
            return False

    def safe_summary(self, encoded: str) -> dict[str, Any]:
        decoded = self.decode(encoded)
        return {
            _("algorithm"): decoded["algorithm"],
            _("version"): decoded["version"],
            _("work factor"): decoded["work_factor"],
            _("salt"): mask_hash(decoded["salt"]),
            _("hash"): mask_hash(decoded["hash"]),
        }

    def must_update(self, encoded: str) -> bool:
        self._parse(encoded)
        return self._hasher().check_needs_rehash("$" + encoded, max_cost=self.max_cost)

    def harden_runtime(self, password: Password, encoded: str) -> None:
        # A failed check against an older, cheaper cost would finish early
        # and tell an observer that the account has an old hash. The work of
        # a hash doubles with each step of the cost, so hashing once at each
        # cost from the stored one up to ours makes up the difference.
        stored = self._parse(encoded)
        for cost in range(stored.cost, self.cost):
            self._hasher(cost).hash(password, salt=stored.salt)
