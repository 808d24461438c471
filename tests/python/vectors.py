"""Published test vectors of the morvex formats; every byte string is hex.

They are read from tests/data/vectors.json, the file the C++ tests read too.

HASH_VECTORS: ``hash_password(password, cost, salt) == hash``.
BLOCK_VECTORS: ``forward`` is the block after ``byte_manipulations(input, key,
block)``.
CONTAINER_VECTORS: ``decrypt_bytes(container, password) == plaintext``, and
``encrypt_bytes`` with that salt makes exactly this container.
"""

import json
import pathlib
from dataclasses import dataclass
from typing import Any

VECTORS_FILE = pathlib.Path(__file__).resolve().parents[1] / "data" / "vectors.json"


@dataclass(frozen=True)
class HashVector:
    password: str
    cost: int
    salt: str
    hash: str


@dataclass(frozen=True)
class BlockVector:
    key: str
    block: int
    input: str
    forward: str


@dataclass(frozen=True)
class ContainerVector:
    password: str
    cost: int
    salt: str
    plaintext: str
    container: str


# A field missing from the file, or one the file adds, fails here, not later.
_published: dict[str, Any] = json.loads(VECTORS_FILE.read_text(encoding="utf-8"))

HASH_VECTORS: list[HashVector] = [HashVector(**v) for v in _published["hash"]]
BLOCK_VECTORS: list[BlockVector] = [
    BlockVector(**v) for v in _published["byte_manipulations"]
]
CONTAINER_VECTORS: list[ContainerVector] = [
    ContainerVector(**v) for v in _published["containers"]
]
