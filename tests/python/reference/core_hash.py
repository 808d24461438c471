"""The password hash on bytes, for the cipher reference and the seed corpus.

This is the core's own hash, called through the plain ``hash_password`` that
the extension module exports, so that passwords and salts pass as raw bytes.
The C++ tests hold it to the literal oracle in tests/reference.
"""

import ctypes

from morvex import _morvex

_core = ctypes.CDLL(_morvex.__file__)
_core.hash_password.argtypes = [ctypes.c_char_p, ctypes.c_int32, ctypes.c_char_p]
_core.hash_password.restype = ctypes.c_void_p
_libc = ctypes.CDLL(None)
_libc.free.argtypes = [ctypes.c_void_p]
_libc.free.restype = None


def runs_no_round(cost: int) -> bool:
    """Whether the low five bits of the cost are all ones."""
    return cost & 31 == 31


def hash_password(password: bytes, cost: int, salt: bytes) -> bytes | None:
    """The hash string, or None for a cost with which no round runs."""
    pointer = _core.hash_password(password, cost, salt)
    if pointer is None:
        return None
    try:
        return ctypes.string_at(pointer)
    finally:
        _libc.free(pointer)


def derive_hash(password: bytes, cost: int, salt: bytes) -> bytes:
    """As hash_password, but a copy of the password when no round runs."""
    if runs_no_round(cost):
        return password
    result = hash_password(password, cost, salt)
    assert result is not None
    return result
