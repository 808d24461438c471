"""Writes the seed corpus of the fuzz harnesses into tests/fuzz/corpus.

The containers are made with the Python cipher reference over the installed
package's hash, with fixed salts, so running this again gives the same files.
Run from the repository root after ``make build``:
``.venv/bin/python tests/fuzz/make_seeds.py``.
"""

import pathlib
import random
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "python"))

from reference import cipher_reference, core_hash  # noqa: E402

CORPUS = ROOT / "tests" / "fuzz" / "corpus"
PASSWORD = b"fuzz password"  # kPassword in fuzz_support.h
SALT = b"j,%NagVp;s'\\BcM,"


def pattern(size: int) -> bytes:
    return random.Random(size).randbytes(size)


def container(
    size: int, cost: int, salt: bytes = SALT, password: bytes = PASSWORD
) -> bytes:
    return cipher_reference.encrypt(
        pattern(size), password, cost, salt, core_hash.derive_hash
    )


def containers() -> dict[str, bytes]:
    made = {
        "cost0-empty": container(0, 0),
        "cost1-1-byte": container(1, 1),
        "cost2-2-blocks": container(1025, 2),
        # More blocks than the harness has worker threads.
        "cost0-3-blocks": container(3000, 0),
        # No round runs: key and verifier are the password itself.
        "cost31": container(100, 31),
        "long-salt": container(10, 0, salt=b"s" * 300),
        "empty-salt": container(10, 0, salt=b""),
        "other-password": container(10, 0, password=b"another password"),
    }
    whole = made["cost1-1-byte"]
    made["cut-in-verifier"] = whole[:40]
    made["magic-only"] = whole[:8]
    made["zeros-after-magic"] = whole[:8] + bytes(6)
    return made


def salt_texts() -> dict[str, bytes]:
    # The first byte is the output buffer size.
    return {
        "fits": b"\xff$abcdefghijklmnop$/$digest",
        "one-too-long": b"\x10$abcdefghijklmnop$/$digest",
        "just-fits": b"\x11$abcdefghijklmnop$/$digest",
        "empty-salt": b"\x01$$/$digest",
        "no-room": b"\x00$$",
        "no-dollar": b"\x20no dollar at all",
        "one-dollar": b"\x20$salt without end",
        "nul-before-dollar": b"\x20$salt\x00$/$digest",
    }


def hash_inputs() -> dict[str, bytes]:
    # A cost byte (taken modulo 3), the password, a NUL, the salt.
    return {
        "cost0": b"\x00password\x00salt",
        "cost1-empty": b"\x01\x00",
        "cost2-utf8": b"\x02p\xc3\xa4ssw\xc3\xb6rd\x00s\xe2\x82\xac$lt",
        "cost2-generated-salt": b"\x02plumtree\x00" + SALT,
        "cost0-long": b"\x00" + b"long password " * 20 + b"\x00" + b"x" * 100,
        "high-bytes": b"\x01"
        + bytes(range(1, 256))
        + b"\x00"
        + bytes(range(255, 0, -1)),
    }


def main() -> None:
    made = {
        "containers": containers(),
        "extract_salt": salt_texts(),
        "hash": hash_inputs(),
    }
    for directory, seeds in made.items():
        (CORPUS / directory).mkdir(parents=True, exist_ok=True)
        for name, data in seeds.items():
            (CORPUS / directory / name).write_bytes(data)


if __name__ == "__main__":
    main()
