"""Writes the shared corpus of sealed containers of version 1 in this folder,
which every morvex opens for ever: good ones (good_*), sealed from the
format's definition (docs/format.md) as the library's writer made them before
it wrote version 2, and checked to open in the library, and bad ones
(fail_*), forged from them by editing bytes or by sealing chunks one by one;
with HMAC from the standard library and HKDF and ChaCha20-Poly1305 from
pyca/cryptography; only the morvex hash is ours.

manifest.json says what reading each one must give. Its fields, per case:

- name: the case; file: the container, in this folder; password; max_cost:
  the reader's work limit (null: none).
- status: what the core's reader reports (ok, or the refusal: not_sealed,
  truncated_header, unsupported_version, damaged_header, too_costly,
  wrong_password_or_damaged_header, damaged_chunk, truncated, extended), and
  chunk: the chunk a payload refusal names (else null).
- plaintext_size and plaintext_sha256: the plaintext a reader gives, the
  first plaintext_size bytes of plaintext.bin: the whole of it for ok; for a
  payload refusal, the chunks before the one named, which a streaming reader
  writes before it refuses (none for a refusal of the header).
- chunk_size: the chunk size the container was written with; reason: why.

Every salt is fixed, so running this again writes the same bytes. Run it from
the repository root with the package built:
``.venv/bin/python tests/data/sealed/make_corpus.py``; with ``--check`` it
writes nothing and fails if the files differ from a fresh generation.
"""

import argparse
import functools
import hashlib
import hmac
import json
import pathlib
import random
import sys
from dataclasses import dataclass

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

import morvex
from morvex import _unlocked

HERE = pathlib.Path(__file__).resolve().parent
MANIFEST = "manifest.json"
PLAINTEXT = "plaintext.bin"

PASSWORD = "corpus password"
SALT = b"Co%rpus(Salt)}01"
OTHER_SALT = b"Other%salt{}[]02"
CHUNK = 1024
HEADER = 62
TAG = 16
SEALED_CHUNK = CHUNK + TAG
# Three full chunks and a short final one, the plaintext of most cases.
BASE_SIZE = 3 * CHUNK + 300
PLAINTEXT_BYTES = random.Random("morvex sealed corpus").randbytes(BASE_SIZE)
OTHER_BYTES = random.Random("another plaintext").randbytes(BASE_SIZE)


@dataclass
class Case:
    name: str
    container: bytes
    status: str
    reason: str
    chunk: int | None = None
    plaintext_size: int = 0
    chunk_size: int = CHUNK
    password: str = PASSWORD
    max_cost: int | None = None
    # The file of another case holding the same bytes.
    file: str | None = None


# The format from its definition, apart from the library's code.


@functools.cache
def keys(password: str, cost: int, salt: bytes) -> tuple[bytes, bytes]:
    """(payload key, header key)."""
    condensed = hmac.new(salt, password.encode(), hashlib.sha256).hexdigest()
    bare_hash = morvex.hash_password(condensed, cost, salt).encode()
    return tuple(  # type: ignore[return-value]
        HKDF(hashes.SHA256(), 32, salt, b"morvex sealed v1 " + kind).derive(bare_hash)
        for kind in (b"payload key", b"header key")
    )


def header(cost: int, chunk_size: int, salt: bytes, password: str = PASSWORD) -> bytes:
    fields = b"MORVEXSC" + bytes([1, cost]) + chunk_size.to_bytes(4, "little") + salt
    mac = hmac.new(keys(password, cost, salt)[1], fields, hashlib.sha256).digest()
    return fields + mac


def seal_chunk(
    piece: bytes, index: int, final: bool, cost: int = 0, salt: bytes = SALT
) -> bytes:
    nonce = index.to_bytes(11, "big") + bytes([final])
    return ChaCha20Poly1305(keys(PASSWORD, cost, salt)[0]).encrypt(nonce, piece, None)


def forged(
    pieces: list[tuple[bytes, int, bool]],
    cost: int = 0,
    salt: bytes = SALT,
    chunk_size: int = CHUNK,
) -> bytes:
    """A header, then each (plaintext, index, final) sealed."""
    chunks = [
        seal_chunk(piece, index, final, cost, salt) for piece, index, final in pieces
    ]
    return header(cost, chunk_size, salt) + b"".join(chunks)


def pieces_of(data: bytes, chunk_size: int = CHUNK) -> list[bytes]:
    size = chunk_size
    return [data[at : at + size] for at in range(0, len(data), size)] or [b""]


def written(
    data: bytes, chunk_size: int = CHUNK, cost: int = 0, salt: bytes = SALT
) -> bytes:
    """data sealed in a version-1 container from the format's definition, as
    the library's writer made them before it wrote version 2; checked to
    open in the library, with the key that its header asks for."""
    pieces = pieces_of(data, chunk_size)
    last = len(pieces) - 1
    container = forged(
        [(p, i, i == last) for i, p in enumerate(pieces)], cost, salt, chunk_size
    )
    key = _unlocked.sealed_header_key(container[:HEADER], PASSWORD.encode(), 1)
    opened = _unlocked.sealed_decrypt_bytes(container, key, 1)
    assert opened == data, "the library and the format's definition differ"
    return container


def replaced(data: bytes, offset: int, field: bytes) -> bytes:
    return data[:offset] + field + data[offset + len(field) :]


def flipped(data: bytes, offset: int) -> bytes:
    return replaced(data, offset, bytes([data[offset] ^ 0x04]))


def cases() -> list[Case]:
    plain = PLAINTEXT_BYTES
    base = written(plain)
    full = written(plain[: 2 * CHUNK])
    costly = written(plain[:100], cost=3)

    def chunk(container: bytes, index: int) -> bytes:
        start = HEADER + index * SEALED_CHUNK
        return container[start : start + SEALED_CHUNK]

    def with_chunks(*chunks: bytes) -> bytes:
        return base[:HEADER] + b"".join(chunks)

    parts = [chunk(base, index) for index in range(4)]
    other_salt = written(plain, salt=OTHER_SALT)
    same_keys = written(OTHER_BYTES)  # same password and salt, other data

    def chunk_fault(name: str, container: bytes, status: str, index: int, why: str):
        return Case(name, container, status, why, index, index * CHUNK)

    def header_fault(name: str, container: bytes, status: str, why: str) -> Case:
        return Case(name, container, status, why)

    good = [
        Case(
            "good_empty", written(b""), "ok", "empty plaintext: one empty final chunk"
        ),
        Case(
            "good_one_short_chunk",
            written(plain[:100]),
            "ok",
            "one short chunk, the final one",
            plaintext_size=100,
        ),
        Case(
            "good_one_full_chunk",
            written(plain[:CHUNK]),
            "ok",
            "exactly one full chunk, the final one",
            plaintext_size=CHUNK,
        ),
        Case(
            "good_short_last_chunk",
            base,
            "ok",
            "three full chunks and a short final one",
            plaintext_size=BASE_SIZE,
        ),
        Case(
            "good_full_chunks",
            written(plain[: 3 * CHUNK]),
            "ok",
            "three full chunks, the last of them final",
            plaintext_size=3 * CHUNK,
        ),
        Case(
            "good_chunk_size_64kib",
            written(plain[:1000], 1 << 16),
            "ok",
            "the chunk size every writer uses by default; one short chunk",
            plaintext_size=1000,
            chunk_size=1 << 16,
        ),
        Case(
            "good_chunk_size_16mib",
            written(plain[:1000], 1 << 24),
            "ok",
            "the largest chunk size; one short chunk",
            plaintext_size=1000,
            chunk_size=1 << 24,
        ),
        Case(
            "good_cost_3",
            costly,
            "ok",
            "cost 3 under a work limit of 3",
            plaintext_size=100,
            max_cost=3,
        ),
    ]
    empty_final = forged(
        [
            (plain[:CHUNK], 0, False),
            (plain[CHUNK : 2 * CHUNK], 1, False),
            (b"", 2, True),
        ]
    )
    moved_final = forged(
        [
            (plain[:CHUNK], 0, False),
            (plain[CHUNK : 2 * CHUNK], 1, True),
            (plain[2 * CHUNK : 3 * CHUNK], 2, False),
            (plain[3 * CHUNK :], 3, True),
        ]
    )
    last_not_final = forged([(p, i, False) for i, p in enumerate(pieces_of(plain))])
    payload = [
        chunk_fault(
            "fail_empty_final_chunk",
            empty_final,
            "damaged_chunk",
            2,
            "an empty final chunk after full ones, which no writer makes: "
            "the same plaintext as good_full_chunks' first two, "
            "sealed another way",
        ),
        chunk_fault(
            "fail_cut_after_header", base[:HEADER], "truncated", 0, "no payload at all"
        ),
        chunk_fault(
            "fail_cut_at_chunk_boundary",
            base[: HEADER + 2 * SEALED_CHUNK],
            "truncated",
            1,
            "cut after chunk 1, which authenticates as one that more follow",
        ),
        chunk_fault(
            "fail_final_chunk_dropped",
            base[: HEADER + 3 * SEALED_CHUNK],
            "truncated",
            2,
            "the short final chunk dropped",
        ),
        chunk_fault(
            "fail_cut_inside_chunk",
            base[: HEADER + SEALED_CHUNK + 100],
            "damaged_chunk",
            1,
            "cut 100 bytes into chunk 1",
        ),
        chunk_fault(
            "fail_cut_inside_tag",
            base[: HEADER + 2 * SEALED_CHUNK - 5],
            "damaged_chunk",
            1,
            "cut 5 bytes before the end of chunk 1's tag",
        ),
        chunk_fault(
            "fail_cut_inside_final_tag",
            base[:-3],
            "damaged_chunk",
            3,
            "cut 3 bytes before the end of the final chunk's tag",
        ),
        chunk_fault(
            "fail_cut_shorter_than_tag",
            base[: HEADER + 2 * SEALED_CHUNK + 15],
            "truncated",
            2,
            "the last piece, at chunk 2, holds 15 bytes: less than a tag",
        ),
        chunk_fault(
            "fail_chunk_changed",
            flipped(base, HEADER + 2 * SEALED_CHUNK + 10),
            "damaged_chunk",
            2,
            "a bit of chunk 2's ciphertext changed",
        ),
        chunk_fault(
            "fail_tag_changed",
            flipped(base, HEADER + SEALED_CHUNK - 1),
            "damaged_chunk",
            0,
            "a bit of chunk 0's tag changed",
        ),
        chunk_fault(
            "fail_chunks_swapped",
            with_chunks(parts[0], parts[2], parts[1], parts[3]),
            "damaged_chunk",
            1,
            "chunks 1 and 2 swapped",
        ),
        chunk_fault(
            "fail_chunk_dropped",
            with_chunks(parts[0], parts[2], parts[3]),
            "damaged_chunk",
            1,
            "chunk 1 dropped",
        ),
        chunk_fault(
            "fail_chunk_duplicated",
            with_chunks(*parts[:2], *parts[1:]),
            "damaged_chunk",
            2,
            "chunk 1 stored twice",
        ),
        chunk_fault(
            "fail_chunk_spliced_same_keys",
            with_chunks(parts[0], chunk(same_keys, 2), *parts[2:]),
            "damaged_chunk",
            1,
            "chunk 1 replaced by chunk 2 of another "
            "container of the same password and salt: the same keys, "
            "another index",
        ),
        chunk_fault(
            "fail_chunk_spliced_other_salt",
            with_chunks(parts[0], chunk(other_salt, 1), *parts[2:]),
            "damaged_chunk",
            1,
            "chunk 1 replaced by chunk 1 of a container "
            "of the same password and plaintext under another salt",
        ),
        chunk_fault(
            "fail_final_flag_moved",
            moved_final,
            "extended",
            1,
            "chunk 1, a full chunk, sealed as the final one, and the rest "
            "of the plaintext sealed after it",
        ),
        chunk_fault(
            "fail_last_chunk_not_final",
            last_not_final,
            "truncated",
            3,
            "the short last chunk sealed as one that more follow",
        ),
        chunk_fault(
            "fail_data_after_final_chunk",
            full + b"more",
            "extended",
            1,
            "4 bytes appended after a full final chunk",
        ),
        chunk_fault(
            "fail_final_chunk_duplicated",
            full + chunk(full, 1),
            "extended",
            1,
            "the full final chunk stored twice",
        ),
        chunk_fault(
            "fail_chunk_appended_after_final",
            full + chunk(full, 0),
            "extended",
            1,
            "chunk 0 stored again after a full final chunk",
        ),
        chunk_fault(
            "fail_byte_after_short_final_chunk",
            base + b"\0",
            "damaged_chunk",
            3,
            "a byte appended after a short final chunk, which makes it "
            "one that does not authenticate",
        ),
    ]
    damaged = "damaged_header"
    mac_fails = "wrong_password_or_damaged_header"
    headers = [
        header_fault(
            "fail_header_magic",
            replaced(base, 7, b"D"),
            "not_sealed",
            "the magic's last letter changed",
        ),
        header_fault(
            "fail_header_version",
            replaced(base, 8, b"\x03"),
            "unsupported_version",
            "version 3",
        ),
        header_fault(
            "fail_header_version_2_of_version_1",
            replaced(base, 8, b"\x02"),
            "damaged_header",
            "a version-1 header whose version byte says 2: read as version 2, "
            "its lanes byte (the first of the chunk size) is 0",
        ),
        header_fault(
            "fail_header_cost",
            replaced(base, 9, b"\x01"),
            mac_fails,
            "the cost changed from 0 to 1: the header MAC differs",
        ),
        header_fault(
            "fail_header_cost_out_of_range",
            replaced(base, 9, b"\x1f"),
            damaged,
            "cost 31, above what any writer stores",
        ),
        header_fault(
            "fail_header_chunk_size",
            replaced(base, 10, (2 * CHUNK).to_bytes(4, "little")),
            mac_fails,
            "the chunk size changed to 2048: the header MAC differs",
        ),
        header_fault(
            "fail_header_chunk_size_invalid",
            replaced(base, 10, (1000).to_bytes(4, "little")),
            damaged,
            "chunk size 1000, not a power of two",
        ),
        header_fault(
            "fail_header_salt",
            replaced(base, 20, b"Z"),
            mac_fails,
            "a salt character changed to another one of the alphabet: "
            "the header MAC differs",
        ),
        header_fault(
            "fail_header_salt_invalid",
            replaced(base, 20, b"\xff"),
            damaged,
            "a salt byte outside the salt's alphabet",
        ),
        header_fault(
            "fail_header_mac",
            flipped(base, 40),
            mac_fails,
            "a bit of the header MAC changed",
        ),
        header_fault(
            "fail_header_cut_after_magic",
            base[:8],
            "truncated_header",
            "only the magic",
        ),
        header_fault(
            "fail_header_cut_before_mac",
            base[:30],
            "truncated_header",
            "the header's fields without their MAC",
        ),
        header_fault(
            "fail_header_cut_inside_mac",
            base[: HEADER - 1],
            "truncated_header",
            "the header less its last byte",
        ),
        Case(
            "fail_wrong_password",
            base,
            mac_fails,
            "another password",
            password="not the corpus password",
            file="good_short_last_chunk.mvx",
        ),
        Case(
            "fail_cost_above_max_cost",
            costly,
            "too_costly",
            "cost 3 above a work limit of 2: refused before any hashing",
            max_cost=2,
            file="good_cost_3.mvx",
        ),
    ]
    return good + payload + headers


def entry(case: Case) -> dict[str, object]:
    return {
        "name": case.name,
        "file": case.file or f"{case.name}.mvx",
        "password": case.password,
        "max_cost": case.max_cost,
        "status": case.status,
        "chunk": case.chunk,
        "plaintext_size": case.plaintext_size,
        "plaintext_sha256": hashlib.sha256(
            PLAINTEXT_BYTES[: case.plaintext_size]
        ).hexdigest(),
        "chunk_size": case.chunk_size,
        "reason": case.reason,
    }


def generate() -> dict[str, bytes]:
    """Each file's name and bytes."""
    made = cases()
    files = {PLAINTEXT: PLAINTEXT_BYTES}
    for case in made:
        if case.file is None:
            files[f"{case.name}.mvx"] = case.container
        else:
            assert files[case.file] == case.container, case.name
    manifest = {
        "password": PASSWORD,
        "plaintext": PLAINTEXT,
        "cases": [entry(case) for case in made],
    }
    files[MANIFEST] = (json.dumps(manifest, indent=2) + "\n").encode()
    return files


def differences(folder: pathlib.Path = HERE) -> list[str]:
    """The files of folder that are missing, differ from a fresh generation or
    that it does not make, this script aside."""
    files = generate()
    kept = {
        path.name
        for path in folder.iterdir()
        if path.name != pathlib.Path(__file__).name
    }
    found = [f"{name}: missing" for name in sorted(files.keys() - kept)]
    found += [
        f"{name}: not made by this script" for name in sorted(kept - files.keys())
    ]
    found += [
        f"{name}: differs"
        for name in sorted(files.keys() & kept)
        if (folder / name).read_bytes() != files[name]
    ]
    return found


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument(
        "--check",
        action="store_true",
        help="compare the files with a fresh generation; write nothing",
    )
    if parser.parse_args().check:
        found = differences()
        for line in found:
            print(line, file=sys.stderr)
        return 1 if found else 0
    for name, data in generate().items():
        (HERE / name).write_bytes(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
