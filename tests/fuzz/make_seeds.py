"""Writes the seed corpus of the fuzz harnesses into tests/fuzz/corpus.

The containers are laid out here with fixed salts, from the key derivation
and the exported block transform of the installed extension, and the sealed
containers with a fixed salt by the installed package, so running this again
gives the same files. Run from the repository root, with the package
built: ``.venv/bin/python tests/fuzz/make_seeds.py``.
"""

import ctypes
import pathlib
import random

from morvex import _morvex, _unlocked

ROOT = pathlib.Path(__file__).resolve().parents[2]
CORPUS = ROOT / "tests" / "fuzz" / "corpus"
PASSWORD = b"fuzz password"  # kPassword in fuzz_support.h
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


SEALED_SALT = b"Fz%(seed}salt)&}"
SEALED_HEADER_SIZE = 62
SEALED_MAC_OFFSET = 30  # the MAC ends the header


def sealed(
    size: int,
    cost: int,
    chunk_size: int = 1024,
    salt: bytes = SEALED_SALT,
    password: bytes = PASSWORD,
) -> bytes:
    return _unlocked.sealed_encrypt_bytes(
        pattern(size), password, cost, chunk_size, 1, salt=salt
    )


def unmaced(container: bytes) -> bytes:
    """The container with a MAC of zeros, which the harnesses replace with
    the header's MAC (sealed_support.h), so that mutations of the header's
    fields reach the payload."""
    zeros = bytes(SEALED_HEADER_SIZE - SEALED_MAC_OFFSET)
    return container[:SEALED_MAC_OFFSET] + zeros + container[SEALED_HEADER_SIZE:]


def sealed_containers() -> dict[str, bytes]:
    made = {
        "cost0-empty": sealed(0, 0),
        "cost1-1-byte": sealed(1, 1),
        "cost2-1-chunk": sealed(1000, 2),
        # The last chunk full, and short; more chunks than worker threads.
        "cost0-2-full-chunks": sealed(2048, 0),
        "cost0-4-chunks": sealed(3500, 0),
        # The same keys at another chunk size, for chunks to be spliced.
        "cost0-2048-chunks": sealed(5000, 0, chunk_size=2048),
        "other-salt": sealed(100, 0, salt=b"q" + SEALED_SALT[1:]),
        "other-password": sealed(100, 0, password=b"another password"),
        "too-costly": sealed(10, 3),
    }
    made["unmaced-3-chunks"] = unmaced(sealed(2500, 0))
    made["unmaced-empty"] = unmaced(made["cost0-empty"])
    whole = made["cost0-4-chunks"]
    header, payload = whole[:SEALED_HEADER_SIZE], whole[SEALED_HEADER_SIZE:]
    step = 1024 + 16  # a chunk and its tag
    chunks = [payload[at : at + step] for at in range(0, len(payload), step)]
    # Each way a payload can fail, for the fuzzer to start from.
    made["cut-at-chunk-end"] = header + b"".join(chunks[:2])
    made["cut-in-tag"] = header + chunks[0] + chunks[1][:5]
    made["chunk-dropped"] = header + chunks[0] + b"".join(chunks[2:])
    made["chunks-swapped"] = header + b"".join([chunks[1], chunks[0], *chunks[2:]])
    made["data-after-final-chunk"] = made["cost0-2-full-chunks"] + b"\0"
    made["unmaced-cut-at-chunk-end"] = unmaced(made["cut-at-chunk-end"])
    made["cut-in-header"] = whole[: SEALED_HEADER_SIZE - 1]
    made["header-only"] = whole[:SEALED_HEADER_SIZE]
    made["magic-only"] = whole[:8]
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
        (CORPUS / directory).mkdir(parents=True, exist_ok=True)
        for name, data in seeds.items():
            (CORPUS / directory / name).write_bytes(data)


if __name__ == "__main__":
    main()
