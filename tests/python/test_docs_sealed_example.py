"""The sealed container's worked example of docs/format.md, recomputed step by
step with HMAC from the standard library and HKDF and ChaCha20-Poly1305 from
another implementation (pyca/cryptography); only the morvex hash is ours."""

import hashlib
import hmac

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from support import SEALED_CORPUS, example_values, hex_dump

import morvex
from morvex import _unlocked


def hkdf(bare_hash: bytes, salt: bytes, info: bytes) -> bytes:
    return HKDF(hashes.SHA256(), 32, salt, info).derive(bare_hash)


def test_the_sealed_example_step_by_step() -> None:
    values = example_values("sealed-values")
    container = hex_dump("sealed-hex")
    password = values["password"].encode()
    salt = values["salt"].encode()
    cost = int(values["cost"])
    chunk_size = int(values["chunk size"])
    plaintext = values["plaintext"].encode()

    # The password condensed as PasswordHasher condenses it, then hashed once.
    condensed = hmac.new(salt, password, hashlib.sha256).hexdigest()
    assert condensed == values["condensed"]
    bare_hash = morvex.hash_password(condensed, cost, salt).encode()
    payload_key = hkdf(bare_hash, salt, b"morvex sealed v1 payload key")
    header_key = hkdf(bare_hash, salt, b"morvex sealed v1 header key")
    assert payload_key.hex() == values["payload key"]
    assert header_key.hex() == values["header key"]

    fields = b"MORVEXSC" + bytes([1, cost]) + chunk_size.to_bytes(4, "little") + salt
    mac = hmac.new(header_key, fields, hashlib.sha256).digest()
    assert mac.hex() == values["header MAC"]
    # One chunk, so the last: the index 0 and the flag 1.
    nonce = (0).to_bytes(11, "big") + b"\x01"
    assert nonce.hex() == values["nonce"]
    chunk = ChaCha20Poly1305(payload_key).encrypt(nonce, plaintext, None)
    assert chunk.hex() == values["chunk 0"]

    assert container == fields + mac + chunk
    assert morvex.decrypt_bytes(container, password) == plaintext
    # Version 1 is read, no longer written: its key opens it.
    key = _unlocked.sealed_header_key(container, password, 1)
    assert (key.version, key.cost, key.lanes) == (1, cost, 1)
    assert _unlocked.sealed_decrypt_bytes(container, key, 1) == plaintext


def test_chunks_after_the_first_take_their_index() -> None:
    # A three-chunk version-1 container of 1 KiB chunks from the shared
    # corpus, opened here chunk by chunk.
    salt = b"Co%rpus(Salt)}01"
    container = (SEALED_CORPUS / "good_full_chunks.mvx").read_bytes()
    data = (SEALED_CORPUS / "plaintext.bin").read_bytes()[: 3 * 1024]
    condensed = hmac.new(salt, b"corpus password", hashlib.sha256).hexdigest()
    bare_hash = morvex.hash_password(condensed, 0, salt).encode()
    aead = ChaCha20Poly1305(hkdf(bare_hash, salt, b"morvex sealed v1 payload key"))
    pieces = [
        container[62 + index * 1040 : 62 + (index + 1) * 1040] for index in range(3)
    ]
    opened = [
        aead.decrypt((index).to_bytes(11, "big") + bytes([index == 2]), piece, None)
        for index, piece in enumerate(pieces)
    ]
    assert b"".join(opened) == data


def password_key_v2(password: bytes, cost: int, lanes: int, salt: bytes) -> bytes:
    """The version-2 password key, transcribed from its definition: each
    lane's bare hash of HMAC(salt, lane byte + password) in hex, condensed by
    SHA-256 and joined, through HKDF."""
    condensed = b"".join(
        hashlib.sha256(
            morvex.hash_password(
                hmac.new(salt, bytes([lane]) + password, hashlib.sha256).hexdigest(),
                cost,
                salt,
            ).encode()
        ).digest()
        for lane in range(lanes)
    )
    return hkdf(condensed, salt, b"morvex sealed v2 password key")


def test_a_version_2_container_from_its_definition() -> None:
    # A three-chunk container of 1 KiB chunks under a key of three lanes,
    # opened here chunk by chunk.
    salt = b"Kq%7}zR(a]wxY3pL"
    seed = bytes(range(100, 132))
    data = bytes(range(256)) * 10
    key = _unlocked.sealed_derive_key(b"pw", 0, 3, salt, 1)
    container = _unlocked.sealed_encrypt_bytes(data, key, 1024, 1, seed)
    password_key = password_key_v2(b"pw", 0, 3, salt)
    header = container[:95]
    fields = b"MORVEXSC" + bytes([2, 0, 3]) + (1024).to_bytes(4, "little")
    assert header[:63] == fields + salt + seed
    header_key = hkdf(password_key, seed, b"morvex sealed v2 header key")
    assert header[63:] == hmac.new(header_key, header[:63], hashlib.sha256).digest()
    aead = ChaCha20Poly1305(hkdf(password_key, seed, b"morvex sealed v2 payload key"))
    pieces = [
        container[95 + index * 1040 : 95 + (index + 1) * 1040] for index in range(3)
    ]
    opened = [
        aead.decrypt((index).to_bytes(11, "big") + bytes([index == 2]), piece, None)
        for index, piece in enumerate(pieces)
    ]
    assert b"".join(opened) == data
