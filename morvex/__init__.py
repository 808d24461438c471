"""morvex: password hashing and password-based encryption."""

from morvex._morvex import __version__, extract_salt

__all__ = ["__version__", "extract_salt"]
