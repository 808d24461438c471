"""The file system around decrypt_file: the input checked before it is read,
and an output created private and removed again on failure."""

import contextlib
import os
import stat
from collections.abc import Iterator
from dataclasses import dataclass

from morvex._costs import check_container_work
from morvex._header import ContainerError, Header, SealedHeader, read_header


@dataclass(frozen=True)
class CheckedInput:
    """What decrypt_file reads: ``path`` for the core to open, and the
    container's header when it could be read (None: not a container, or an
    input that cannot be opened, for the core to report)."""

    path: bytes
    header: Header | None

    @property
    def sealed(self) -> bool:
        return isinstance(self.header, SealedHeader)


@contextlib.contextmanager
def checked_input(source: bytes, max_cost: int | None) -> Iterator[CheckedInput]:
    """Reads the header of the container at ``source``, to tell its format
    by its magic and check the work it asks for, and yields the path the
    core is to read: the very file that was checked, through its descriptor,
    so that another file put in its place meanwhile is not read. An input
    that cannot be opened or is not a container is yielded as given, for the
    core to report. An input that is not a regular file cannot be read
    twice: without a limit it is taken for a MORVEX01 container, as before
    there were two formats."""
    try:
        descriptor = os.open(source, os.O_RDONLY | os.O_CLOEXEC | os.O_NONBLOCK)
    except OSError:
        yield CheckedInput(source, None)
        return
    try:
        mode = os.fstat(descriptor).st_mode
        if stat.S_ISDIR(mode):
            yield CheckedInput(source, None)
            return
        if not stat.S_ISREG(mode):
            if max_cost is not None:
                raise ValueError(
                    "input_file is not a regular file, so the work its container "
                    "asks for cannot be checked before it is read: pass "
                    "max_cost=None to read it without a limit"
                )
            yield CheckedInput(source, None)
            return
        header = None
        with (
            os.fdopen(descriptor, "rb", closefd=False) as stream,
            contextlib.suppress(ContainerError),
        ):
            header = read_header(stream)
            check_container_work(header.cost, len(header.salt), max_cost)
        yield CheckedInput(os.fsencode(f"/proc/self/fd/{descriptor}"), header)
    finally:
        os.close(descriptor)


def create_private(target: bytes) -> tuple[int, int] | None:
    """Creates ``target`` readable and writable by its owner only, so that the
    plaintext written into it never is readable by others. Returns the
    (device, inode) of the new file; None when the path exists already (the
    core then writes into that file, keeping its mode) or cannot be created
    (the core reports that)."""
    try:
        descriptor = os.open(
            target, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o600
        )
    except OSError:
        return None
    status = os.fstat(descriptor)
    os.close(descriptor)
    return status.st_dev, status.st_ino


def remove_created(target: bytes, created: tuple[int, int]) -> None:
    """Removes the file that create_private made, unless the path now names
    another file."""
    with contextlib.suppress(OSError):
        status = os.lstat(target)
        if (status.st_dev, status.st_ino) == created:
            os.unlink(target)
