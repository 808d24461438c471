"""Output that appears only when a command succeeds.

The core writes into a private directory beside the destination; on success
the finished file is moved into place in one step, so a wrong password, a full
disk or an interrupt never leaves a half-written output behind.
"""

import contextlib
import errno
import os
import shutil
import sys
import tempfile
from types import TracebackType
from typing import Self

from morvex._errors import CommandError

STDIO = "-"
_REMOVAL_ATTEMPTS = 100


class StagedOutput:
    """The output of one command: a file path, or standard output for "-".

    ``path`` is where the output is written; ``commit()`` moves it to the
    destination. Leaving the context removes whatever is left of the staging
    directory, committed or not; while it exists only its owner can enter it.
    """

    def __init__(self, destination: str, *, force: bool) -> None:
        self.destination = destination
        self._force = force
        if destination == STDIO:
            if sys.stdout.isatty():
                raise CommandError(
                    "refusing to write binary output to a terminal; "
                    "use -o FILE or redirect standard output"
                )
            parent = None  # the system's temporary directory
        else:
            if os.path.lexists(destination) and not force:
                raise CommandError(
                    f"output file exists: {destination} (use --force to overwrite)"
                )
            parent = os.path.dirname(os.path.abspath(destination))
            if not os.path.isdir(parent):
                raise CommandError(f"output directory not found: {parent}")
        try:
            self._directory = tempfile.mkdtemp(prefix=".morvex-", dir=parent)
        except PermissionError:
            where = parent or tempfile.gettempdir()
            raise CommandError(f"permission denied: cannot write in {where}") from None
        self.path = self.scratch_path("output")

    def scratch_path(self, name: str) -> str:
        """A path in the staging directory, removed with it."""
        return os.path.join(self._directory, name)

    def commit(self) -> None:
        """Move the finished output to its destination."""
        if self.destination == STDIO:
            with open(self.path, "rb") as staged:
                shutil.copyfileobj(staged, sys.stdout.buffer)
            sys.stdout.buffer.flush()
        elif self._force:
            os.replace(self.path, self.destination)
        else:
            self._link_without_overwriting()

    def _link_without_overwriting(self) -> None:
        # A hard link fails if the destination appeared in the meantime, where
        # a rename would replace it.
        try:
            os.link(self.path, self.destination)
        except FileExistsError:
            raise CommandError(
                f"output file exists: {self.destination} (use --force to overwrite)"
            ) from None
        except OSError as error:
            if error.errno not in (errno.EPERM, errno.ENOTSUP, errno.EOPNOTSUPP):
                raise
            # A file system without hard links: the check made at the start
            # has to do.
            os.replace(self.path, self.destination)

    def __enter__(self) -> Self:
        return self

    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        self._remove_directory()

    def _remove_directory(self) -> None:
        # After an interrupt a core call may still be running in another
        # thread and create its output file at any moment: remove the files
        # until the directory itself is gone, after which it cannot.
        for _ in range(_REMOVAL_ATTEMPTS):
            for name in os.listdir(self._directory):
                with contextlib.suppress(FileNotFoundError):
                    os.unlink(os.path.join(self._directory, name))
            try:
                os.rmdir(self._directory)
            except OSError as error:
                if error.errno != errno.ENOTEMPTY:
                    raise
            else:
                return
