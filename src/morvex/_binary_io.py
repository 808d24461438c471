"""Reading and writing the binary file objects that the streams and the
container files are given, however little each call of theirs moves."""

from collections.abc import Buffer, Callable
from typing import Protocol


class BinarySource(Protocol):
    def read(self, size: int = -1, /) -> bytes: ...


class BinarySink(Protocol):
    def write(self, data: Buffer, /) -> int | None: ...


def write_all(dst: BinarySink, data: Buffer) -> None:
    """Write every byte of data, however few an unbuffered stream takes at
    a time."""
    with memoryview(data) as view:
        remaining = view.cast("B")
        while remaining:
            written = dst.write(remaining)
            if written is None:
                raise BlockingIOError("the output stream would block")
            remaining = remaining[written:]


def drainer(dst: BinarySink) -> Callable[[memoryview], None]:
    """How to hand a buffer to dst: all of it, then a flush where dst has
    one, so that what went out is out."""
    flush = getattr(dst, "flush", None)

    def drain(view: memoryview) -> None:
        write_all(dst, view)
        if flush is not None:
            flush()

    return drain


def reader_into(src: BinarySource) -> Callable[[memoryview], int]:
    """How to fill a buffer from src: at most one read of the underlying
    stream per call where the stream offers one (readinto1), so that whatever
    has arrived is handed on; 0 at the end."""
    method = getattr(src, "readinto1", None) or getattr(src, "readinto", None)

    def read_into(view: memoryview) -> int:
        if method is not None:
            count = method(view)
        else:
            data = src.read(len(view))
            count = len(data)
            view[:count] = data
        if count is None:
            raise BlockingIOError("the input stream would block")
        return int(count)

    return read_into
