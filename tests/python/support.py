"""What the Python tests share: sizes, the container header, test data, the
dynamic symbol table of an extension module, a cost that takes a given time,
how to run the command line and child processes, a FIFO fed by a thread, the
worked examples of docs/format.md and the shared corpus of sealed containers.

The header is read here from its published layout, on purpose apart from the
package's own reader: "MORVEX01", then 16-bit little-endian fields (salt
length, salt, cost, verifier length, verifier) and the payload.
"""

import contextlib
import functools
import hashlib
import json
import os
import pathlib
import pty
import random
import re
import select
import signal
import subprocess
import sys
import threading
import time
import warnings
from collections.abc import Callable, Iterator
from dataclasses import dataclass

import pytest
from ticker import run_with_ticker

import morvex
from morvex import _morvex
from morvex.cli import main

MIB = 1 << 20
# Stream lengths around the 1024-byte block, and megabytes ending in a short one.
SIZES = [0, 1, 1023, 1024, 1025, 3 * MIB + 7]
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


SEALED_MAGIC = b"MORVEXSC"
# Where a sealed container's salt lies.
SEALED_SALT = slice(14, 30)


def stored_salt(container: bytes) -> bytes:
    """The salt of a container of either format."""
    if container.startswith(SEALED_MAGIC):
        return container[SEALED_SALT]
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


# Time


@functools.cache
def cost_taking(seconds: float) -> int:
    """The lowest cost from 10 up at which one hash takes `seconds` or more
    on this machine, so that tests which watch a hash run do not depend on
    the speed of the core."""
    cost = 10
    while True:
        started = time.perf_counter()
        _morvex.hash_password("pw", cost)
        if time.perf_counter() - started >= seconds or cost == 30:
            return cost
        cost += 1


def ticks_during(call: Callable[[], object]) -> int:
    """How often another Python thread ran while `call` ran."""
    run = run_with_ticker(call)
    return run.ticks_between(run.started, run.ended)


# A cost at which another thread has time to be seen running.
WATCHED = 0.1


# The command line

SECRET = "tangerine-Kite-42"


def run(*args: str) -> int:
    """Run the command line in this process; returns the exit status."""
    try:
        return main(list(args))
    except SystemExit as exit:  # argparse: usage errors, --help, --version
        assert isinstance(exit.code, int)
        return exit.code


def cli_command() -> list[str]:
    return [sys.executable, "-m", "morvex"]


def status_of_forked_child(check: Callable[[], bool]) -> int:
    """Forks this process (its threads stay behind) and returns the exit
    status of the child, which runs check: 0 when it returns True, 1 when
    False, 2 when it raises. A child still running after a minute is killed
    (-9): it waits for threads that it does not have."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)  # fork with threads
        child = os.fork()
    if child == 0:  # pragma: no cover - the child reports by its exit status
        code = 2
        try:
            code = 0 if check() else 1
        finally:
            os._exit(code)
    deadline = time.monotonic() + 60
    while (status := os.waitpid(child, os.WNOHANG))[0] == 0:
        if time.monotonic() > deadline:
            os.kill(child, signal.SIGKILL)
            return os.waitstatus_to_exitcode(os.waitpid(child, 0)[1])
        time.sleep(0.01)
    return os.waitstatus_to_exitcode(status[1])


def default_signal_actions(*signals: int) -> Callable[[], None]:
    """A preexec_fn that gives a child process the default action of each
    signal, which it does not inherit when the tests run with the signal
    ignored (under nohup, or started in the background by a shell)."""

    def restore() -> None:
        for number in signals:
            signal.signal(number, signal.SIG_DFL)

    return restore


def run_in_terminal(
    cwd: pathlib.Path, args: list[str], replies: list[tuple[bytes, bytes]]
) -> tuple[int, bytes]:
    """Run the command line on a new pseudo-terminal, answering each prompt
    once it appears; returns the exit status and everything it showed."""
    pid, terminal = pty.fork()
    if pid == 0:  # the child: becomes the command line
        try:
            os.chdir(cwd)
            os.execv(sys.executable, [*cli_command(), *args])
        finally:
            os._exit(127)
    shown = bytearray()
    answered = 0
    deadline = time.monotonic() + 60
    while True:
        ready, _, _ = select.select([terminal], [], [], deadline - time.monotonic())
        if not ready:
            os.kill(pid, signal.SIGKILL)
            raise TimeoutError(bytes(shown))
        try:
            chunk = os.read(terminal, 4096)
        except OSError:  # the child closed the terminal
            break
        if not chunk:
            break
        shown += chunk
        while replies and replies[0][0] in shown[answered:]:
            prompt, reply = replies.pop(0)
            answered = shown.index(prompt, answered) + len(prompt)
            os.write(terminal, reply)
    os.close(terminal)
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status), bytes(shown)


# The worked examples of docs/format.md

FORMAT_DOC = pathlib.Path(__file__).parents[2] / "docs" / "format.md"


def example_block(name: str) -> str:
    """The fenced block that follows the marker ``<!-- example: name -->``."""
    match = re.search(
        rf"<!-- example: {re.escape(name)} -->\n```text\n(.*?)\n```",
        FORMAT_DOC.read_text(),
        re.DOTALL,
    )
    assert match, f"no example {name!r} in {FORMAT_DOC}"
    return match.group(1)


def hex_dump(name: str) -> bytes:
    """Bytes of an example dump in the layout of ``hexdump -C``."""
    data = bytearray()
    for line in example_block(name).splitlines():
        assert int(line[:8], 16) == len(data)
        data += bytes.fromhex(line[10:59])
    return bytes(data)


def example_values(name: str) -> dict[str, str]:
    """``key: value`` lines; values run to the end of the line."""
    values = {}
    for line in example_block(name).splitlines():
        key, _, value = line.partition(":")
        values[key] = value.lstrip(" ")
    return values


# Pipes


@contextlib.contextmanager
def fed_fifo(path: pathlib.Path, data: bytes) -> Iterator[pathlib.Path]:
    """A FIFO at path that a thread writes data into once a reader opens it."""
    os.mkfifo(path)

    def feed() -> None:
        # A reader that stops early closes the pipe on the writer.
        with contextlib.suppress(BrokenPipeError), open(path, "wb") as pipe:
            pipe.write(data)

    writer = threading.Thread(target=feed, daemon=True)
    writer.start()
    try:
        yield path
    finally:
        # Stand in for a reader that never came or stopped early, and take
        # what the writer still has, so that it finishes.
        reader = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        deadline = time.monotonic() + 30
        while writer.is_alive() and time.monotonic() < deadline:
            with contextlib.suppress(BlockingIOError):
                os.read(reader, 1 << 16)
            writer.join(timeout=0.01)
        os.close(reader)
        assert not writer.is_alive()


# The shared corpus of sealed containers: tests/data/sealed, whose
# manifest.json (described in its make_corpus.py) says what each gives.

SEALED_CORPUS = pathlib.Path(__file__).parents[2] / "tests" / "data" / "sealed"

# The refusals of the header, which come before any chunk is read.
HEADER_STATUSES = {
    "not_sealed",
    "truncated_header",
    "unsupported_version",
    "damaged_header",
    "too_costly",
    "wrong_password_or_damaged_header",
}
# Those found without the password: read_container_header and morvex info
# report them.
UNPROTECTED_STATUSES = HEADER_STATUSES - {"wrong_password_or_damaged_header"}


@dataclass(frozen=True)
class CorpusCase:
    name: str
    path: pathlib.Path
    password: str
    max_cost: int | None
    status: str
    chunk: int | None
    # What a reader gives: all of the plaintext, or for a payload refusal
    # that of the chunks before the one it names.
    plaintext: bytes
    chunk_size: int
    reason: str

    @property
    def ok(self) -> bool:
        return self.status == "ok"

    @property
    def data(self) -> bytes:
        return self.path.read_bytes()

    def refusal(self) -> tuple[type[Exception], str]:
        """The exception the package raises for it, and its message (a
        pattern for a cost above max_cost)."""
        if self.status in _PACKAGE_REFUSALS:
            return _PACKAGE_REFUSALS[self.status]
        message = _DECRYPTION_MESSAGES[self.status].format(chunk=self.chunk)
        return morvex.DecryptionError, message


_PACKAGE_REFUSALS: dict[str, tuple[type[Exception], str]] = {
    "not_sealed": (morvex.ContainerError, "not a morvex container"),
    "truncated_header": (morvex.ContainerError, "truncated container header"),
    "too_costly": (ValueError, "max_cost"),
}
_DECRYPTION_MESSAGES = {
    "unsupported_version": "the container's format version is not one this "
    "morvex reads (a newer morvex wrote it, or its header is damaged)",
    "damaged_header": "the container's header is damaged: a field holds a "
    "value no writer makes",
    "wrong_password_or_damaged_header": "wrong password, or the container's "
    "header is damaged (the two cannot be told apart)",
    "damaged_chunk": "chunk {chunk} of the container does not authenticate: it "
    "is damaged, was tampered with, or the container was cut inside it",
    "truncated": "the container is truncated: it ends at chunk {chunk}, before "
    "its final chunk",
    "extended": "data follows the container's final chunk (chunk {chunk}): "
    "something was appended to it",
}


@functools.cache
def sealed_corpus() -> dict[str, CorpusCase]:
    manifest = json.loads((SEALED_CORPUS / "manifest.json").read_text())
    plaintext = (SEALED_CORPUS / manifest["plaintext"]).read_bytes()
    cases = {}
    for entry in manifest["cases"]:
        given = plaintext[: entry["plaintext_size"]]
        assert hashlib.sha256(given).hexdigest() == entry["plaintext_sha256"]
        cases[entry["name"]] = CorpusCase(
            name=entry["name"],
            path=SEALED_CORPUS / entry["file"],
            password=entry["password"],
            max_cost=entry["max_cost"],
            status=entry["status"],
            chunk=entry["chunk"],
            plaintext=given,
            chunk_size=entry["chunk_size"],
            reason=entry["reason"],
        )
    return cases


def corpus_cases(
    where: Callable[[CorpusCase], bool] = lambda case: True,
) -> list[object]:
    """pytest parameters of the corpus's cases for which where holds."""
    return [
        pytest.param(case, id=name)
        for name, case in sealed_corpus().items()
        if where(case)
    ]
