"""The package's extension module, ``morvex._unlocked``, as every module of
the package reaches it.

``MORVEX_SIMD`` is ``portable``, ``avx2`` or ``avx512``: the hash then takes
that path instead of the widest this CPU runs, for benchmarks and bug reports.
Every path gives the same results. Both extension modules, ``_unlocked`` and
``_morvex``, read it as they load, so every function of the package takes
that path. A name the hash does not know, or a path this CPU does not run, is
an error (ValueError, RuntimeError) that names the variable, raised when the
package first loads an extension. An empty or unset variable changes nothing.
"""

import os

import morvex._unlocked as unlocked

__all__ = ["SIMD_VARIABLE", "simd_path_chosen", "unlocked"]

SIMD_VARIABLE = "MORVEX_SIMD"


def simd_path_chosen() -> bool:
    """Whether ``MORVEX_SIMD`` chose the hash's vector path."""
    return bool(os.environ.get(SIMD_VARIABLE))
