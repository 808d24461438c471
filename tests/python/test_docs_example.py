"""The worked example of docs/format.md, checked against the code."""

import pathlib

import pytest
from support import example_block, example_values, hex_dump

import morvex

FORMAT_DOC = pathlib.Path(__file__).parents[2] / "docs" / "format.md"


@pytest.mark.parametrize("name", ["hash-long", "hash-short"])
def test_hash_examples(name: str) -> None:
    example = example_values(name)
    cost = int(example["cost"])
    stored = example["hash"]
    assert morvex.hash_password(example["password"], cost, example["salt"]) == stored
    assert morvex.extract_salt(stored) == example["salt"]
    assert morvex.verify_password(example["password"], stored, cost)
    # One round gives the long form (a tail after a third "$"), four the short.
    assert stored.count("$") == (4 if cost == 0 else 3)


def test_hash_pieces_make_the_long_example() -> None:
    pieces = [
        line.split()[0] for line in example_block("hash-long-pieces").splitlines()
    ]
    assert pieces[0] == pieces[4] == "$"
    assert pieces[2] == "$/$"
    assert "".join(pieces) == example_values("hash-long")["hash"]


def test_container_example() -> None:
    values = example_values("container-values")
    container = hex_dump("container-hex")
    password, salt, cost = values["password"], values["salt"], int(values["cost"])

    assert morvex.decrypt_bytes(container, password) == values["plaintext"].encode()
    key = morvex.hash_password(password, cost, salt)
    verifier = morvex.hash_password(key, cost, salt)
    assert (key, verifier) == (values["key"], values["verifier"])

    header = (
        b"MORVEX01"
        + len(salt).to_bytes(2, "little")
        + salt.encode()
        + cost.to_bytes(2, "little")
        + len(verifier).to_bytes(2, "little")
        + verifier.encode()
    )
    assert container.startswith(header)
    assert len(container) == len(header) + len(values["plaintext"])


def test_container_field_table() -> None:
    container = hex_dump("container-hex")
    table = FORMAT_DOC.read_text().split("<!-- example: container-fields -->\n")[1]
    rows = [line.strip("|").split("|") for line in table.splitlines()[2:9]]
    offsets = [int(row[0]) for row in rows]
    # Each row shows the first and last bytes of its field, which ends where
    # the next one starts.
    for row, start, end in zip(
        rows, offsets, [*offsets[1:], len(container)], strict=True
    ):
        first, *_, last = row[1].strip().strip("`").split()
        assert (container[start], container[end - 1]) == (
            int(first, 16),
            int(last, 16),
        ), row
