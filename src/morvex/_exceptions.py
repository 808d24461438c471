"""The exceptions of the password API."""


class MorvexError(Exception):
    """Base of the errors that the password API raises."""


class VerifyMismatchError(MorvexError):
    """The password does not match the hash string."""


class InvalidHashError(MorvexError, ValueError):
    """The hash string is malformed, or of a scheme or version this hasher
    cannot read."""


# Shown, in tracebacks and reprs, under the name users import them by.
for _public in (MorvexError, VerifyMismatchError, InvalidHashError):
    _public.__module__ = "morvex"
