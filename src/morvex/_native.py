"""The package's extension module, ``morvex._unlocked``, as every module of
the package reaches it: loaded with the hash's vector path that the
environment variable ``MORVEX_SIMD`` names, if it names one.

``MORVEX_SIMD`` is ``portable``, ``avx2`` or ``avx512``: the hash then takes
that path instead of the widest this CPU runs, for benchmarks and bug reports.
Every path gives the same results. A name the hash does not know, or a path
this CPU does not run, is an error (ValueError, RuntimeError) that names the
variable, raised when the package first loads the extension. An empty or
unset variable changes nothing.
"""

import os

import morvex._unlocked as unlocked

__all__ = ["SIMD_VARIABLE", "simd_path_chosen", "unlocked"]

SIMD_VARIABLE = "MORVEX_SIMD"


def simd_path_chosen() -> bool:
    """Whether ``MORVEX_SIMD`` chose the hash's vector path."""
    return bool(os.environ.get(SIMD_VARIABLE))


def _take_chosen_simd_path() -> None:
    name = os.environ.get(SIMD_VARIABLE, "")
    if not name:
        return
    try:
        unlocked.force_simd_path(name)
    except (ValueError, RuntimeError) as error:
        raise type(error)(f"{SIMD_VARIABLE}={name}: {error}") from None


_take_chosen_simd_path()
