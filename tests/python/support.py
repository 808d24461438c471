"""What the Python tests share: sizes, the container header, test data, the
dynamic symbol table of an extension module and signals for child processes.

The header is read here from its published layout, on purpose apart from the
package's own reader: "MORVEX01", then 16-bit little-endian fields (salt
length, salt, cost, verifier length, verifier) and the payload.
"""

import random
import signal
import subprocess
from collections.abc import Callable

MIB = 1 << 20
MAGIC = b"MORVEX01"
_FIELD = 2
_SALT_LENGTH_AT = len(MAGIC)
_SALT_AT = _SALT_LENGTH_AT + _FIELD


def pattern(size: int) -> bytes:
    """size bytes that look random, the same for the same size."""
    return random.Random(size).randbytes(size)


def _field(container: bytes, offset: int) -> int:
    return int.from_bytes(container[offset : offset + _FIELD], "little")


def _cost_at(container: bytes) -> int:
    return _SALT_AT + _field(container, _SALT_LENGTH_AT)


def stored_salt(container: bytes) -> bytes:
    return container[_SALT_AT : _cost_at(container)]


def stored_cost(container: bytes) -> int:
    return _field(container, _cost_at(container))


def verifier_length(container: bytes) -> int:
    return _field(container, _cost_at(container) + _FIELD)


def header_size(container: bytes) -> int:
    """Bytes before the first payload byte."""
    return _cost_at(container) + 2 * _FIELD + verifier_length(container)


def with_cost(container: bytes, cost: int) -> bytes:
    """The container with another cost written into its header."""
    at = _cost_at(container)
    return container[:at] + cost.to_bytes(_FIELD, "little") + container[at + _FIELD :]


def dynamic_symbols(shared_object: str, *, demangle: bool = False) -> list[str]:
    """The symbols a shared object defines in its dynamic symbol table."""
    command = ["nm", "-D", "--defined-only", "--format=just-symbols"]
    if demangle:
        command.append("--demangle")
    return subprocess.run(
        [*command, shared_object], check=True, capture_output=True, text=True
    ).stdout.splitlines()


def default_signal_actions(*signals: int) -> Callable[[], None]:
    """A preexec_fn that gives a child process the default action of each
    signal, which it does not inherit when the tests run with the signal
    ignored (under nohup, or started in the background by a shell)."""

    def restore() -> None:
        for number in signals:
            signal.signal(number, signal.SIG_DFL)

    return restore
