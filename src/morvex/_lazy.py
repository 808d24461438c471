"""Names of a package that are imported from their modules on first use.

``import morvex`` then costs next to nothing: a program that only checks a
password never loads the stream, file-object or PasswordHasher modules, and
``morvex --version`` loads none of them either. The module that defines a
name is imported the first time the name is looked up; the value is then
stored in the package, so later lookups are plain attribute reads.
"""

import importlib
import sys

# The annotations below are never evaluated at run time, so the typing
# modules stay unloaded.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Callable


def lazy_attributes(
    package: str,
    names_by_module: dict[str, tuple[str, ...]],
    submodules: tuple[str, ...] = (),
) -> tuple["Callable[[str], object]", "Callable[[], list[str]]"]:
    """The ``__getattr__`` and ``__dir__`` of ``package``, whose attributes
    are the names that ``names_by_module`` lists under their modules, and
    its ``submodules``."""
    origins = {
        name: module for module, names in names_by_module.items() for name in names
    }

    def __getattr__(name: str) -> object:
        if name in submodules:
            # Importing a submodule makes it an attribute of its package.
            return importlib.import_module(f"{package}.{name}")
        origin = origins.get(name)
        if origin is None:
            raise AttributeError(f"module {package!r} has no attribute {name!r}")
        value = getattr(importlib.import_module(origin), name)
        setattr(sys.modules[package], name, value)
        return value

    def __dir__() -> list[str]:
        return sorted({*vars(sys.modules[package]), *origins, *submodules})

    return __getattr__, __dir__
