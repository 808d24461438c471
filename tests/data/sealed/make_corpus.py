"""Writes the shared corpus of sealed containers in this folder: good ones
(good_*), written by the library's own writer, and bad ones (fail_*), forged
from them by editing bytes or by sealing chunks one by one from the format's
definition (docs/format.md) with HMAC from the standard library and HKDF and
ChaCha20-Poly1305 from pyca/cryptography; only the morvex hash is ours.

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
import dataclasses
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
from cryptography.hazmat.primitives.kdf.hkdf import HKDF, HKDFExpand

import morvex
from morvex import _unlocked

HERE = pathlib.Path(__file__).resolve().parent
MANIFEST = "manifest.json"
PLAINTEXT = "plaintext.bin"

PASSWORD = "corpus password"
SALT = b"Co%rpus(Salt)}01"
OTHER_SALT = b"Other%salt{}[]02"
SEED = bytes(range(0x40, 0x60))
OTHER_SEED = bytes(range(0x80, 0xA0))
CHUNK = 1024
HEADER = 62
HEADER_V2 = 95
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


def condensed_hash(message: bytes, cost: int, salt: bytes) -> bytes:
    """The bare morvex hash of message condensed with HMAC-SHA-256."""
    condensed = hmac.new(salt, message, hashlib.sha256).hexdigest()
    return morvex.hash_password(condensed, cost, salt).encode()


def hkdf(ikm: bytes, salt: bytes, info: bytes) -> bytes:
    return HKDF(hashes.SHA256(), 32, salt, info).derive(ikm)


@dataclass(frozen=True)
class Sealing:
    """What a container is sealed under: its version, password, cost, lanes,
    salt and (version 2) seed."""

    version: int = 1
    cost: int = 0
    lanes: int = 1
    salt: bytes = SALT
    seed: bytes = SEED
    password: str = PASSWORD

    @property
    def header_size(self) -> int:
        return HEADER if self.version == 1 else HEADER_V2

    @functools.cached_property
    def keys(self) -> tuple[bytes, bytes]:
        """(payload key, header key)."""
        kinds = (b"payload key", b"header key")
        password = self.password.encode()
        if self.version == 1:
            # The HKDF of the one hash: its extract step is the v1 password
            # key, its expand step the keys.
            bare_hash = condensed_hash(password, self.cost, self.salt)
            return tuple(  # type: ignore[return-value]
                hkdf(bare_hash, self.salt, b"morvex sealed v1 " + kind)
                for kind in kinds
            )
        digests = b"".join(
            hashlib.sha256(
                condensed_hash(bytes([lane]) + password, self.cost, self.salt)
            ).digest()
            for lane in range(self.lanes)
        )
        key = hkdf(digests, self.salt, b"morvex sealed v2 password key")
        return tuple(  # type: ignore[return-value]
            hkdf(key, self.seed, b"morvex sealed v2 " + kind) for kind in kinds
        )

    def header(self, chunk_size: int = CHUNK) -> bytes:
        size = chunk_size.to_bytes(4, "little")
        if self.version == 1:
            fields = b"MORVEXSC" + bytes([1, self.cost]) + size + self.salt
        else:
            fields = (
                b"MORVEXSC"
                + bytes([2, self.cost, self.lanes])
                + size
                + self.salt
                + self.seed
            )
        return fields + hmac.new(self.keys[1], fields, hashlib.sha256).digest()


V1 = Sealing()
V2 = Sealing(version=2)

# The expand step alone gives version 1's keys from its extract step: the
# split the library makes of it.
assert (
    HKDFExpand(hashes.SHA256(), 32, b"morvex sealed v1 payload key").derive(
        hmac.new(SALT, condensed_hash(PASSWORD.encode(), 0, SALT), "sha256").digest()
    )
    == V1.keys[0]
)


def seal_chunk(piece: bytes, index: int, final: bool, sealing: Sealing = V1) -> bytes:
    nonce = index.to_bytes(11, "big") + bytes([final])
    return ChaCha20Poly1305(sealing.keys[0]).encrypt(nonce, piece, None)


def forged(
    pieces: list[tuple[bytes, int, bool]],
    sealing: Sealing = V1,
    chunk_size: int = CHUNK,
) -> bytes:
    """A header of chunk_size chunks, then each (plaintext, index, final)
    sealed."""
    chunks = [
        seal_chunk(piece, index, final, sealing) for piece, index, final in pieces
    ]
    return sealing.header(chunk_size) + b"".join(chunks)


def pieces_of(data: bytes, chunk_size: int = CHUNK) -> list[bytes]:
    return [data[at : at + chunk_size] for at in range(0, len(data), chunk_size)] or [
        b""
    ]


def written(data: bytes, chunk_size: int = CHUNK, sealing: Sealing = V1) -> bytes:
    """data sealed as a writer seals it: by the format's definition for
    version 1, which the library reads but no longer writes; by the library's
    writer for version 2, checked to be what the definition makes of it."""
    pieces = pieces_of(data, chunk_size)
    last = len(pieces) - 1
    made = forged(
        [(p, i, i == last) for i, p in enumerate(pieces)], sealing, chunk_size
    )
    if sealing.version == 1:
        return made
    key = _unlocked.sealed_derive_key(
        sealing.password, sealing.cost, sealing.lanes, sealing.salt, 1
    )
    container = _unlocked.sealed_encrypt_bytes(
        data, key, chunk_size, 1, seed=sealing.seed
    )
    assert made == container, "the writer and the format's definition differ"
    return container


def replaced(data: bytes, offset: int, field: bytes) -> bytes:
    return data[:offset] + field + data[offset + len(field) :]


def flipped(data: bytes, offset: int) -> bytes:
    return replaced(data, offset, bytes([data[offset] ^ 0x04]))


def cases() -> list[Case]:
    plain = PLAINTEXT_BYTES
    base = written(plain)
    full = written(plain[: 2 * CHUNK])
    costly = written(plain[:100], sealing=dataclasses.replace(V1, cost=3))

    def chunk(container: bytes, index: int) -> bytes:
        start = HEADER + index * SEALED_CHUNK
        return container[start : start + SEALED_CHUNK]

    def with_chunks(*chunks: bytes) -> bytes:
        return base[:HEADER] + b"".join(chunks)

    parts = [chunk(base, index) for index in range(4)]
    other_salt = written(plain, sealing=dataclasses.replace(V1, salt=OTHER_SALT))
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
            replaced(base, 8, b"\x02"),
            damaged,
            "version 1 changed to 2: read as a version-2 header, whose lanes "
            "byte, the chunk size's first byte here, is 0",
        ),
        header_fault(
            "fail_header_version_3",
            replaced(base, 8, b"\x03"),
            "unsupported_version",
            "version 3",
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
    return good + payload + headers + v2_cases()


def v2_cases() -> list[Case]:
    """Version 2, which every writer writes: good containers of one lane and
    of three, the work bound counting lanes, and the damage its new fields
    (lanes, seed, the version byte) and per-container keys must catch."""
    plain = PLAINTEXT_BYTES
    lanes_3 = dataclasses.replace(V2, lanes=3)
    base = written(plain, sealing=V2)
    three = written(plain, sealing=lanes_3)
    costly = written(plain[:100], sealing=dataclasses.replace(lanes_3, cost=2))
    other_seed = written(plain, sealing=dataclasses.replace(V2, seed=OTHER_SEED))
    damaged = "damaged_header"
    mac_fails = "wrong_password_or_damaged_header"

    def chunk_start(index: int) -> int:
        return HEADER_V2 + index * SEALED_CHUNK

    def header_fault(name: str, container: bytes, status: str, why: str) -> Case:
        return Case(name, container, status, why)

    return [
        Case("good_v2_empty", written(b"", sealing=V2), "ok", "empty plaintext"),
        Case(
            "good_v2_one_short_chunk",
            written(plain[:100], sealing=V2),
            "ok",
            "one short chunk, the final one",
            plaintext_size=100,
        ),
        Case(
            "good_v2_short_last_chunk",
            base,
            "ok",
            "three full chunks and a short final one",
            plaintext_size=BASE_SIZE,
        ),
        Case(
            "good_v2_lanes_3",
            three,
            "ok",
            "three lanes; three full chunks and a short final one",
            plaintext_size=BASE_SIZE,
        ),
        Case(
            "good_v2_lanes_3_cost_2",
            costly,
            "ok",
            "three lanes at cost 2, 12 rounds, under a work limit of 2^4",
            plaintext_size=100,
            max_cost=4,
        ),
        Case(
            "fail_v2_lanes_above_max_cost",
            costly,
            "too_costly",
            "three lanes at cost 2, 12 rounds, above a work limit of 2^3 "
            "though the cost is not: refused before any hashing",
            max_cost=3,
            file="good_v2_lanes_3_cost_2.mvx",
        ),
        Case(
            "fail_v2_wrong_password",
            base,
            mac_fails,
            "another password",
            password="not the corpus password",
            file="good_v2_short_last_chunk.mvx",
        ),
        header_fault(
            "fail_v2_header_lanes",
            replaced(three, 10, b"\x02"),
            mac_fails,
            "lanes changed from 3 to 2: another key, the header MAC differs",
        ),
        header_fault(
            "fail_v2_header_lanes_zero",
            replaced(base, 10, b"\x00"),
            damaged,
            "lanes 0",
        ),
        header_fault(
            "fail_v2_header_lanes_above_64",
            replaced(base, 10, b"\x41"),
            damaged,
            "lanes 65, above what any writer stores",
        ),
        header_fault(
            "fail_v2_header_seed",
            flipped(base, 40),
            mac_fails,
            "a bit of the seed changed: other container keys, the header MAC differs",
        ),
        header_fault(
            "fail_v2_header_mac",
            flipped(base, 70),
            mac_fails,
            "a bit of the header MAC changed",
        ),
        header_fault(
            "fail_v2_header_version_1",
            replaced(base, 8, b"\x01"),
            damaged,
            "version 2 changed to 1: read as a version-1 header, whose chunk "
            "size (the lanes byte and three of the chunk size's) is 262145 "
            "and whose salt starts with the chunk size's last byte, 0",
        ),
        header_fault(
            "fail_v2_header_version_3",
            replaced(base, 8, b"\x03"),
            "unsupported_version",
            "version 3",
        ),
        header_fault(
            "fail_v2_header_cut_inside_seed",
            base[:50],
            "truncated_header",
            "cut inside the seed",
        ),
        header_fault(
            "fail_v2_header_cut_at_version_1_size",
            base[:HEADER],
            "truncated_header",
            "cut where a version-1 header would end",
        ),
        header_fault(
            "fail_v2_header_cut_inside_mac",
            base[: HEADER_V2 - 1],
            "truncated_header",
            "the header less its last byte",
        ),
        Case(
            "fail_v2_cut_after_header",
            base[:HEADER_V2],
            "truncated",
            "no payload at all",
            chunk=0,
        ),
        Case(
            "fail_v2_header_of_another_seed",
            other_seed[:HEADER_V2] + base[HEADER_V2:],
            "damaged_chunk",
            "the whole header of a container of the same password, salt, cost "
            "and lanes but another seed: its MAC holds, its keys do not open "
            "the chunks",
            chunk=0,
        ),
        Case(
            "fail_v2_chunk_spliced_other_seed",
            base[: chunk_start(1)]
            + other_seed[chunk_start(1) : chunk_start(2)]
            + base[chunk_start(2) :],
            "damaged_chunk",
            "chunk 1 replaced by chunk 1 of a container of the same password, "
            "salt and plaintext but another seed",
            chunk=1,
            plaintext_size=CHUNK,
        ),
        Case(
            "fail_v2_chunk_changed",
            flipped(three, chunk_start(2) + 10),
            "damaged_chunk",
            "three lanes; a bit of chunk 2's ciphertext changed",
            chunk=2,
            plaintext_size=2 * CHUNK,
        ),
        Case(
            "fail_v2_final_chunk_dropped",
            base[: chunk_start(3)],
            "truncated",
            "the short final chunk dropped",
            chunk=2,
            plaintext_size=2 * CHUNK,
        ),
        Case(
            "fail_v2_byte_after_short_final_chunk",
            base + b"\0",
            "damaged_chunk",
            "a byte appended after a short final chunk",
            chunk=3,
            plaintext_size=3 * CHUNK,
        ),
    ]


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
