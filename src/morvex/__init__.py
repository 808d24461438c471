"""morvex: password hashing and password-based encryption.

Every long call runs with the interpreter lock released, so other Python
threads keep running while a password is hashed, and stops within a fraction
of a second on KeyboardInterrupt (Ctrl-C); results and errors are those of the
extension module ``morvex._morvex`` except where a function's notes say
otherwise. Arguments are checked before the extension sees them: a wrong one
raises TypeError naming the parameter, never showing its value, so no message
carries a password. File paths may be str (file-system encoded, so names that
are not UTF-8 work), bytes, bytearray or path objects.

To store and check passwords, use PasswordHasher. To seal many containers
under one password, derive its key once with derive_key. The bare hash
(hash_password, verify_password, extract_salt) accepts near misses and is
kept for hash strings already stored; morvex.low_level holds it too.
"""

# Each public name is imported from its module when it is first used
# (morvex._lazy), so that importing the package stays fast; type checkers
# read the imports below instead.
from morvex._lazy import lazy_attributes

TYPE_CHECKING = False
if TYPE_CHECKING:
    from morvex import low_level as low_level
    from morvex._derived_key import DerivedKey, derive_key
    from morvex._exceptions import (
        ContainerError,
        DecryptionError,
        InvalidHashError,
        MorvexError,
        VerificationError,
        VerifyMismatchError,
    )
    from morvex._functions import (
        decrypt_bytes,
        decrypt_file,
        encrypt_bytes,
        encrypt_file,
        hash_password,
        verify_password,
    )
    from morvex._header import ContainerHeader, SealedHeader
    from morvex._morvex import __version__, extract_salt
    from morvex._open import open
    from morvex._password_hasher import PasswordHasher
    from morvex._streams import decrypt_stream, encrypt_stream, read_container_header

__all__ = [
    "ContainerError",
    "ContainerHeader",
    "DecryptionError",
    "DerivedKey",
    "InvalidHashError",
    "MorvexError",
    "PasswordHasher",
    "SealedHeader",
    "VerificationError",
    "VerifyMismatchError",
    "__version__",
    "decrypt_bytes",
    "decrypt_file",
    "decrypt_stream",
    "derive_key",
    "encrypt_bytes",
    "encrypt_file",
    "encrypt_stream",
    "extract_salt",
    "hash_password",
    "open",
    "read_container_header",
    "verify_password",
]

if not TYPE_CHECKING:
    __getattr__, __dir__ = lazy_attributes(
        __name__,
        {
            "morvex._derived_key": ("DerivedKey", "derive_key"),
            "morvex._exceptions": (
                "ContainerError",
                "DecryptionError",
                "InvalidHashError",
                "MorvexError",
                "VerificationError",
                "VerifyMismatchError",
            ),
            "morvex._functions": (
                "decrypt_bytes",
                "decrypt_file",
                "encrypt_bytes",
                "encrypt_file",
                "hash_password",
                "verify_password",
            ),
            "morvex._header": ("ContainerHeader", "SealedHeader"),
            "morvex._morvex": ("__version__", "extract_salt"),
            "morvex._open": ("open",),
            "morvex._password_hasher": ("PasswordHasher",),
            "morvex._streams": (
                "decrypt_stream",
                "encrypt_stream",
                "read_container_header",
            ),
        },
        submodules=("low_level",),
    )
