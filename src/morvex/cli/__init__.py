"""The morvex command line (the ``morvex`` program and ``python -m morvex``).

It uses the library; the library never imports it.
"""

from morvex.cli._main import main

__all__ = ["main"]
