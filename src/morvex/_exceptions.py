"""The exceptions of the package."""

import contextlib
from collections.abc import Iterator

# The message of the extension's ValueError for a wrong container password.
WRONG_PASSWORD = "Wrong password"


class MorvexError(Exception):
    """Base of the errors that the package defines."""


class VerifyMismatchError(MorvexError):
    """The password does not match the hash string."""


class InvalidHashError(MorvexError, ValueError):
    """The hash string is malformed, or of a scheme or version this hasher
    cannot read."""


class ContainerError(MorvexError, ValueError):
    """The data is not a morvex container, or its header is cut short."""


class DecryptionError(MorvexError, ValueError):
    """The container cannot be decrypted with this password. A ValueError,
    as the extension's own "Wrong password" is, so ``except ValueError``
    keeps working."""


# Shown, in tracebacks and reprs, under the name users import them by.
for _public in (
    MorvexError,
    VerifyMismatchError,
    InvalidHashError,
    ContainerError,
    DecryptionError,
):
    _public.__module__ = "morvex"


@contextlib.contextmanager
def wrong_password_as_decryption_error() -> Iterator[None]:
    """Raise DecryptionError where a native call raises the extension's
    ValueError("Wrong password"), with the same message; the extension
    itself keeps raising ValueError, as it always has."""
    try:
        yield
    except ValueError as error:
        if type(error) is not ValueError or str(error) != WRONG_PASSWORD:
            raise
        raise DecryptionError(WRONG_PASSWORD) from None
