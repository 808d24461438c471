"""Whether other Python threads run while a call runs: a ticker thread notes
the time every millisecond, which it cannot do while the call holds the
interpreter lock."""

import itertools
import threading
import time
from collections.abc import Callable
from dataclasses import dataclass


@dataclass(frozen=True)
class TickerRun:
    ticks: list[float]  # time.monotonic() at each tick
    started: float  # when the call started
    ended: float  # when it returned

    def ticks_between(self, start: float, end: float) -> int:
        return sum(start < tick < end for tick in self.ticks)

    def longest_pause(self) -> float:
        """The longest time without a tick while the call ran. Counting the
        ticks would not show a held lock on a busy machine: at the edges of
        the call, where the lock changes hands, the ticker may get in a few
        times before the call starts or after it ends."""
        inside = [tick for tick in self.ticks if self.started < tick < self.ended]
        marks = [self.started, *inside, self.ended]
        return max(later - earlier for earlier, later in itertools.pairwise(marks))


def run_with_ticker(call: Callable[[], object]) -> TickerRun:
    ticks: list[float] = []
    stop = threading.Event()

    def tick() -> None:
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.001)

    ticker = threading.Thread(target=tick)
    ticker.start()
    try:
        time.sleep(0.02)  # the ticker is running before the call starts
        started = time.monotonic()
        call()
        ended = time.monotonic()
    finally:
        stop.set()
        ticker.join()
    return TickerRun(ticks, started, ended)
