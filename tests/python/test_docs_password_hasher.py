"""The worked example of the self-describing hash string in docs/format.md,
checked against the code."""

import base64
import hashlib
import hmac

from support import example_block, example_values

import morvex


def test_worked_example_step_by_step() -> None:
    example = example_values("password-hasher")
    password, salt, cost = example["password"], example["salt"], int(example["cost"])
    condensed = hmac.digest(salt.encode(), password.encode(), "sha256").hex()
    assert condensed == example["condensed"]
    bare = morvex.hash_password(condensed, cost, salt)
    assert bare == example["bare hash"]
    digest = base64.b64encode(hashlib.sha256(bare.encode()).digest()).rstrip(b"=")
    assert digest.decode() == example["digest"]
    stored = example["hash"]
    assert stored == f"$morvex$v=1$c={cost}${salt}${example['digest']}"
    hasher = morvex.PasswordHasher(cost)
    assert hasher.hash(password, salt=salt) == stored
    assert hasher.verify(stored, password)


def test_pieces_make_the_string_byte_by_byte() -> None:
    stored = example_values("password-hasher")["hash"]
    pieces = [
        line.split()[:2]
        for line in example_block("password-hasher-pieces").splitlines()
    ]
    rebuilt = ""
    for offset, piece in pieces:
        assert int(offset) == len(rebuilt)
        rebuilt += piece
    assert rebuilt == stored


def test_secret_example() -> None:
    example = example_values("password-hasher")
    secret = example_values("password-hasher-secret")
    key = hmac.digest(secret["secret"].encode(), example["salt"].encode(), "sha256")
    assert key.hex() == secret["key"]
    hasher = morvex.PasswordHasher(int(example["cost"]), secret=secret["secret"])
    assert hasher.hash(example["password"], salt=example["salt"]) == secret["hash"]
