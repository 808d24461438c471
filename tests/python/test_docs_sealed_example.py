"""The sealed container's worked example of docs/format.md, recomputed step by
step with HMAC from the standard library and HKDF and ChaCha20-Poly1305 from
another implementation (pyca/cryptography); only the morvex hash is ours."""

import hashlib
import hmac

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from support import example_values, hex_dump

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
    assert (
        _unlocked.sealed_encrypt_bytes(plaintext, password, cost, chunk_size, 1, salt)
        == container
    )


def test_chunks_after_the_first_take_their_index() -> None:
    # A three-chunk container of 1 KiB chunks, opened here chunk by chunk.
    salt = b"Kq%7}zR(a]wxY3pL"
    data = bytes(range(256)) * 10
    container = _unlocked.sealed_encrypt_bytes(data, b"pw", 0, 1024, 1, salt)
    condensed = hmac.new(salt, b"pw", hashlib.sha256).hexdigest()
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
