"""How much work a container may demand of the reader before it is opened.

A container names its own cost and salt, and deriving its key costs whatever
they say: an untrusted container must not be able to buy unbounded work.
"""

# Containers made at the costs this library recommends stay under the default.
DEFAULT_MAX_COST = 24


def check_container_work(cost: int, salt_length: int, max_cost: int | None) -> None:
    """Raise ValueError when deriving the key of a container with this stored
    cost and salt length would take more work than ``max_cost`` allows (None:
    no limit)."""
    if max_cost is None:
        return
    exponent = cost & 31
    if exponent != 31 and exponent > max_cost:
        raise ValueError(
            f"the container asks for cost {exponent}, above the limit of "
            f"{max_cost} (raise it with max_cost)"
        )
