"""What the Python benchmarks share."""

import platform


def cpu_name() -> str:
    """The CPU's model name, which every benchmark prints beside its figures."""
    with open("/proc/cpuinfo") as info:
        for line in info:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return platform.processor() or "unknown CPU"
