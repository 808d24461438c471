"""Progress of a file operation, shown on standard error.

The file and stream functions run without the interpreter lock, so another
thread of the command follows what they have written: the growth of the
output file, or the count of a CountingSink in the stream's way.
"""

import time
from collections.abc import Buffer, Callable
from typing import TextIO

# Annotations only: the file-object helpers stay unloaded for the commands that
# only format sizes.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from morvex._binary_io import BinarySink

MIB = 1 << 20
# Below this size an operation is over too soon for a progress bar to help.
LARGE_FILE = 8 * MIB
_BAR_WIDTH = 30
_LOG_STEP_PERCENT = 10
_RATE_AFTER = 0.25  # seconds of streaming before a rate means anything


def mebibytes(size: int) -> str:
    return f"{size / MIB:.1f} MiB"


class CountingSink:
    """Passes writes on to ``sink`` and counts the bytes it took."""

    def __init__(self, sink: "BinarySink") -> None:
        self._sink = sink
        self.count = 0

    def write(self, data: Buffer) -> int | None:
        written = self._sink.write(data)
        if written is None:
            with memoryview(data) as view:
                written_now = view.nbytes
        else:
            written_now = written
        self.count += written_now
        return written

    def flush(self) -> None:
        flush = getattr(self._sink, "flush", None)
        if flush is not None:
            flush()


class Progress:
    """Redraws one status line on a terminal; elsewhere (a log) writes a line
    at every tenth of the way. ``action`` is "encrypt" or "decrypt";
    ``written`` gives the size of the output so far, which stays 0 until the
    key is derived; ``total`` is the expected payload size, None when unknown
    (data from a pipe)."""

    def __init__(
        self,
        stream: TextIO,
        action: str,
        written: Callable[[], int | None],
        total: int | None,
        *,
        interactive: bool,
    ) -> None:
        self._stream = stream
        self._verb = f"{action}ing"  # "encrypting"
        self._done = f"{action}ed"  # "encrypted"
        self._written = written
        self._total = total
        self._interactive = interactive
        self._logged_percent = -1
        self._logged_key_derivation = False
        self.start()

    def start(self) -> None:
        """Start the clock: the work begins with the key derivation."""
        self._started = time.monotonic()
        # The output grows once the key is derived: streaming began between
        # the last poll that found it empty and the first that did not, and is
        # taken to have begun halfway.
        self._last_absent = self._started
        self._streaming_since: float | None = None

    def update(self) -> None:
        size = self._written()
        if not size:
            self._last_absent = time.monotonic()
            self._show_key_derivation()
            return
        now = time.monotonic()
        if self._streaming_since is None:
            self._streaming_since = (self._last_absent + now) / 2
        if self._interactive:
            self._redraw(size, now)
        else:
            self._log(size)

    def finish(self, processed: int | None) -> None:
        """Replace the status line with a summary of the whole operation,
        which processed the given bytes (None: as many as were written)."""
        if processed is None:
            processed = self._written() or 0
        if not self._interactive:
            # The work may have ended before any update saw the end of it.
            self._log(processed)
        now = time.monotonic()
        # Output no update saw began after the last one that found none.
        streaming_since = self._streaming_since or (self._last_absent + now) / 2
        streamed = max(now - streaming_since, 1e-9)
        if self._interactive:
            self._stream.write("\r\x1b[K")
        self._stream.write(
            f"{self._done} {mebibytes(processed)} in {now - self._started:.2f} s"
            f" (key derivation {streaming_since - self._started:.2f} s,"
            f" {processed / MIB / streamed:.1f} MiB/s)\n"
        )
        self._stream.flush()

    def abandon(self) -> None:
        """End the status line after a failure, so the error starts afresh."""
        if self._interactive:
            self._stream.write("\r\x1b[K")
            self._stream.flush()

    def _show_key_derivation(self) -> None:
        message = f"{self._verb}: deriving the key"
        if self._interactive:
            elapsed = time.monotonic() - self._started
            self._stream.write(f"\r{message} ({elapsed:.1f} s)\x1b[K")
        elif not self._logged_key_derivation:
            self._logged_key_derivation = True
            self._stream.write(message + "\n")
        self._stream.flush()

    def _redraw(self, size: int, now: float) -> None:
        assert self._streaming_since is not None
        elapsed = now - self._streaming_since
        rate = f"  {size / MIB / elapsed:.1f} MiB/s" if elapsed >= _RATE_AFTER else ""
        if self._total:
            fraction = min(size / self._total, 1.0)
            filled = int(fraction * _BAR_WIDTH)
            bar = "#" * filled + "." * (_BAR_WIDTH - filled)
            line = (
                f"{self._verb} [{bar}] {fraction:4.0%} "
                f"{mebibytes(min(size, self._total))} of {mebibytes(self._total)}"
                f"{rate}"
            )
        else:
            line = f"{self._verb}: {mebibytes(size)}{rate}"
        self._stream.write(f"\r{line}\x1b[K")
        self._stream.flush()

    def _log(self, size: int) -> None:
        if not self._total:
            return
        percent = min(size * 100 // self._total, 100)
        step = percent - percent % _LOG_STEP_PERCENT
        if step > self._logged_percent:
            self._logged_percent = step
            self._stream.write(
                f"{self._verb}: {step}% ({mebibytes(min(size, self._total))}"
                f" of {mebibytes(self._total)})\n"
            )
            self._stream.flush()
