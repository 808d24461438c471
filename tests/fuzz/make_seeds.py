"""Writes the seed corpus of the fuzz harnesses into tests/fuzz/corpus.

The containers are laid out here with fixed salts, from the key derivation
and the exported block transform of the installed extension, so running this
again gives the same files. The sealed seeds are the shared corpus of sealed
containers (tests/data/sealed), and a few made from it for the harnesses.
Run from the repository root, with the package built:
``.venv/bin/python tests/fuzz/make_seeds.py``.
"""

import ctypes
import json
import pathlib
import random

from morvex import _morvex

ROOT = pathlib.Path(__file__).resolve().parents[2]
CORPUS = ROOT / "tests" / "fuzz" / "corpus"
SEALED_CORPUS = ROOT / "tests" / "data" / "sealed"
MANIFEST = json.loads((SEALED_CORPUS / "manifest.json").read_text())
# kPassword in fuzz_support.h: that of the shared sealed corpus.
PASSWORD = MANIFEST["password"].encode()
SALT = b"j,%NagVp;s'\\BcM,"


def pattern(size: int) -> bytes:
    return random.Random(size).randbytes(size)


def derive(text: bytes, cost: int, salt: bytes) -> bytes:
    """The key derivation of a container: with no round to run (the low five
    bits of the cost all ones), the text itself."""
    if cost & 31 == 31:
        return text
    return _morvex.hash_password(text, cost, salt).encode()


def encrypted_payload(plaintext: bytes, key: bytes) -> bytes:
    core = ctypes.CDLL(_morvex.__file__)
    payload = b""
    for number, offset in enumerate(range(0, len(plaintext), 1024)):
        block = ctypes.create_string_buffer(plaintext[offset : offset + 1024])
        size = len(block.raw) - 1  # without the NUL ctypes adds
        core.byte_manipulations(
            block, ctypes.c_uint64(size), key, ctypes.c_uint64(len(key)), number
        )
        payload += block.raw[:size]
    return payload


def container(
    size: int, cost: int, salt: bytes = SALT, password: bytes = PASSWORD
) -> bytes:
    key = derive(password, cost, salt)
    verifier = derive(key, cost, salt)
    fields = [b"MORVEX01", len(salt).to_bytes(2, "little"), salt]
    fields += [cost.to_bytes(2, "little"), len(verifier).to_bytes(2, "little")]
    return b"".join([*fields, verifier, encrypted_payload(pattern(size), key)])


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


# Where the MAC of each version's header lies: it ends the header.
SEALED_MAC_OFFSET = {1: 30, 2: 63}
SEALED_MAC_SIZE = 32


def unmaced(container: bytes) -> bytes:
    """The container with a MAC of zeros, which the harnesses replace with
    the header's MAC (sealed_support.h), so that mutations of the header's
    fields reach the payload."""
    start = SEALED_MAC_OFFSET[container[8]]
    end = start + SEALED_MAC_SIZE
    return container[:start] + bytes(SEALED_MAC_SIZE) + container[end:]


def sealed_containers() -> dict[str, bytes]:
    """Every container of the shared corpus under the name of its file, and
    some of them with the MAC left for the harness to compute."""
    made = {
        pathlib.Path(entry["file"]).stem: (SEALED_CORPUS / entry["file"]).read_bytes()
        for entry in MANIFEST["cases"]
        if entry["password"] == MANIFEST["password"]
    }
    for name in [
        "good_empty",
        "good_short_last_chunk",
        "fail_cut_at_chunk_boundary",
        "good_v2_empty",
        "good_v2_lanes_3",
        "fail_v2_final_chunk_dropped",
    ]:
        made[f"unmaced-{name}"] = unmaced(made[name])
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
        "sealed": sealed_containers(),
        "extract_salt": salt_texts(),
        "hash": hash_inputs(),
    }
    for directory, seeds in made.items():
        folder = CORPUS / directory
        folder.mkdir(parents=True, exist_ok=True)
        for stale in folder.iterdir():
            if stale.name not in seeds:
                stale.unlink()
        for name, data in seeds.items():
            (folder / name).write_bytes(data)


if __name__ == "__main__":
    main()
