"""The bare hash, for hash strings made before PasswordHasher: the same
functions as ``morvex.hash_password``, ``morvex.verify_password`` and
``morvex.extract_salt``, kept apart here as the functions a new program
should not reach for first.

The bare hash accepts near misses: a password one character off the hashed
one may verify against its string. Its strings do not record their cost
either. To store and check passwords, use ``morvex.PasswordHasher``, which
verifies bare strings too and tells when to replace them.
"""

from morvex._lazy import lazy_attributes

TYPE_CHECKING = False
if TYPE_CHECKING:
    from morvex._functions import hash_password, verify_password
    from morvex._morvex import extract_salt

__all__ = ["extract_salt", "hash_password", "verify_password"]

if not TYPE_CHECKING:
    __getattr__, __dir__ = lazy_attributes(
        __name__,
        {
            "morvex._functions": ("hash_password", "verify_password"),
            "morvex._morvex": ("extract_salt",),
        },
    )
