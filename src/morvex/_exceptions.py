"""The exceptions of the package."""

import contextlib
from collections.abc import Iterator

# The message of the extension's ValueError for a wrong container password.
WRONG_PASSWORD = "Wrong password"
# Of a derived key presented to a container it was not derived for.
KEY_MISMATCH = (
    "the container was sealed under another salt, cost, lanes or version "
    "than this key's: open it with the password, or with a key derived for "
    "its header (morvex.derive_key with the salt, cost and lanes that "
    "read_container_header shows)"
)


class MorvexError(Exception):
    """Base of the errors that the package defines."""


class VerificationError(MorvexError):
    """A password could not be verified against a hash string. Catch it to
    catch every failed verification; the one raised today is
    VerifyMismatchError."""


class VerifyMismatchError(VerificationError):
    """The password does not match the hash string."""


class InvalidHashError(MorvexError, ValueError):
    """The hash string is malformed, or of a scheme or version this hasher
    cannot read."""


class ContainerError(MorvexError, ValueError):
    """The data is not a morvex container, or its header is cut short."""


class DecryptionError(MorvexError, ValueError):
    """The container cannot be decrypted: a wrong password, or a container
    that was damaged or tampered with, or whose payload was cut short or
    extended (a header cut short is a ContainerError). A ValueError, as the
    extension's own "Wrong password" is, so ``except ValueError`` keeps
    working.

    ``chunk`` is the index of the sealed container's chunk that failed, when
    its payload is at fault (a damaged, missing or added chunk), else None."""

    def __init__(self, message: str, chunk: int | None = None) -> None:
        super().__init__(message)
        self.chunk = chunk


# Shown, in tracebacks and reprs, under the name users import them by.
for _public in (
    MorvexError,
    VerificationError,
    VerifyMismatchError,
    InvalidHashError,
    ContainerError,
    DecryptionError,
):
    _public.__module__ = "morvex"


@contextlib.contextmanager
def decryption_errors() -> Iterator[None]:
    """Raise DecryptionError where a native call finds that a container
    cannot be decrypted: for a MORVEX01 container, the extension's
    ValueError("Wrong password"), with that message; for a sealed one, its
    SealedError (a wrong password or a damaged header, a damaged, cut or
    extended payload), with its message, or KEY_MISMATCH for a key derived
    for another container. The extension itself keeps raising ValueError,
    as it always has."""
    try:
        yield
    except ValueError as error:
        # Loaded already, since a native call raised.
        from morvex._native import unlocked

        if isinstance(error, unlocked.SealedError):
            mismatch = error.reason == "key_mismatch"
            message = KEY_MISMATCH if mismatch else str(error)
            raise DecryptionError(message, error.chunk) from None
        if type(error) is not ValueError or str(error) != WRONG_PASSWORD:
            raise
        raise DecryptionError(WRONG_PASSWORD) from None
