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
        """The longest time during the call in which the ticker did not tick."""
        during = [tick for tick in self.ticks if self.started < tick < self.ended]
        times = [self.started, *during, self.ended]
        return max(later - earlier for earlier, later in itertools.pairwise(times))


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
