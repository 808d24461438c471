"""The sealed containers' worked examples of docs/format.md, recomputed step
by step with HMAC and SHA-256 from the standard library and HKDF and
ChaCha20-Poly1305 from another implementation (pyca/cryptography); only the
bare morvex hash is ours. The package must then open each example and, given
the same salt and seed, write it byte for byte."""

import hashlib
import hmac

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from support import SEALED_CORPUS, example_values, hex_dump

import morvex
from morvex import _unlocked, low_level

# The nonce of chunk 0 when it is the only chunk, so the last: the index 0
# and the flag 1.
ONLY_CHUNK_NONCE = (0).to_bytes(11, "big") + b"\x01"


def hkdf(key_material: bytes, salt: bytes, info: bytes) -> bytes:
    return HKDF(hashes.SHA256(), 32, salt, info).derive(key_material)


def condensed(salt: bytes, message: bytes) -> str:
    """A password condensed as PasswordHasher condenses it."""
    return hmac.new(salt, message, hashlib.sha256).hexdigest()


def bare_hash(text: str, cost: int, salt: bytes) -> bytes:
    return low_level.hash_password(text, cost, salt).encode()


def sealed_whole(
    values: dict[str, str],
    fields: bytes,
    header_key: bytes,
    payload_key: bytes,
    plaintext: bytes,
) -> bytes:
    """The container of a one-chunk example from its header fields and keys,
    its header MAC, nonce and chunk checked against the example's values."""
    mac = hmac.new(header_key, fields, hashlib.sha256).digest()
    assert mac.hex() == values["header MAC"]
    assert ONLY_CHUNK_NONCE.hex() == values["nonce"]
    chunk = ChaCha20Poly1305(payload_key).encrypt(ONLY_CHUNK_NONCE, plaintext, None)
    assert chunk.hex() == values["chunk 0"]
    return fields + mac + chunk


def test_the_version_1_example_step_by_step() -> None:
    values = example_values("sealed-values")
    container = hex_dump("sealed-hex")
    password = values["password"].encode()
    salt = values["salt"].encode()
    cost = int(values["cost"])
    chunk_size = int(values["chunk size"])
    plaintext = values["plaintext"].encode()

    text = condensed(salt, password)
    assert text == values["condensed"]
    password_hash = bare_hash(text, cost, salt)
    payload_key = hkdf(password_hash, salt, b"morvex sealed v1 payload key")
    header_key = hkdf(password_hash, salt, b"morvex sealed v1 header key")
    assert payload_key.hex() == values["payload key"]
    assert header_key.hex() == values["header key"]

    fields = b"MORVEXSC" + bytes([1, cost]) + chunk_size.to_bytes(4, "little") + salt
    assert container == sealed_whole(values, fields, header_key, payload_key, plaintext)
    assert morvex.decrypt_bytes(container, password) == plaintext
    # Version 1 is read, no longer written: its key opens it.
    key = _unlocked.sealed_header_key(container, password, 1)
    assert (key.version, key.cost, key.lanes) == (1, cost, 1)
    assert _unlocked.sealed_decrypt_bytes(container, key, 1) == plaintext


def test_the_version_2_example_step_by_step() -> None:
    values = example_values("sealed-v2-values")
    container = hex_dump("sealed-v2-hex")
    password = values["password"].encode()
    salt = values["salt"].encode()
    seed = bytes.fromhex(values["seed"])
    cost = int(values["cost"])
    lanes = int(values["lanes"])
    chunk_size = int(values["chunk size"])
    plaintext = values["plaintext"].encode()

    lane_digests = []
    for lane in range(lanes):
        text = condensed(salt, bytes([lane]) + password)
        assert text == values[f"lane {lane} condensed"]
        lane_hash = bare_hash(text, cost, salt)
        assert len(lane_hash) == int(values[f"lane {lane} hash length"])
        lane_digests.append(hashlib.sha256(lane_hash).digest())
        assert lane_digests[-1].hex() == values[f"lane {lane} hash SHA256"]
    password_key = hkdf(b"".join(lane_digests), salt, b"morvex sealed v2 password key")
    assert password_key.hex() == values["password key"]
    payload_key = hkdf(password_key, seed, b"morvex sealed v2 payload key")
    header_key = hkdf(password_key, seed, b"morvex sealed v2 header key")
    assert payload_key.hex() == values["payload key"]
    assert header_key.hex() == values["header key"]

    fields = (
        b"MORVEXSC"
        + bytes([2, cost, lanes])
        + chunk_size.to_bytes(4, "little")
        + salt
        + seed
    )
    assert container == sealed_whole(values, fields, header_key, payload_key, plaintext)
    assert morvex.decrypt_bytes(container, password) == plaintext
    key = morvex.derive_key(password, cost=cost, lanes=lanes, salt=salt)
    assert key.decrypt_bytes(container) == plaintext
    # The package's own writer, given the example's salt and seed.
    native_key = _unlocked.sealed_derive_key(password, cost, lanes, salt, 1)
    written = _unlocked.sealed_encrypt_bytes(plaintext, native_key, chunk_size, 1, seed)
    assert written == container


def test_chunks_after_the_first_take_their_index() -> None:
    # A three-chunk version-1 container of 1 KiB chunks from the shared
    # corpus, opened here chunk by chunk.
    salt = b"Co%rpus(Salt)}01"
    container = (SEALED_CORPUS / "good_full_chunks.mvx").read_bytes()
    data = (SEALED_CORPUS / "plaintext.bin").read_bytes()[: 3 * 1024]
    password_hash = bare_hash(condensed(salt, b"corpus password"), 0, salt)
    aead = ChaCha20Poly1305(hkdf(password_hash, salt, b"morvex sealed v1 payload key"))
    assert open_chunks(aead, container[62:], 3) == data


def test_a_version_2_container_from_its_definition() -> None:
    # A three-chunk container of 1 KiB chunks under a key of three lanes,
    # opened here chunk by chunk.
    salt = b"Kq%7}zR(a]wxY3pL"
    seed = bytes(range(100, 132))
    data = bytes(range(256)) * 10
    key = _unlocked.sealed_derive_key(b"pw", 0, 3, salt, 1)
    container = _unlocked.sealed_encrypt_bytes(data, key, 1024, 1, seed)
    lane_digests = b"".join(
        hashlib.sha256(
            bare_hash(condensed(salt, bytes([lane]) + b"pw"), 0, salt)
        ).digest()
        for lane in range(3)
    )
    password_key = hkdf(lane_digests, salt, b"morvex sealed v2 password key")
    header = container[:95]
    fields = b"MORVEXSC" + bytes([2, 0, 3]) + (1024).to_bytes(4, "little")
    assert header[:63] == fields + salt + seed
    header_key = hkdf(password_key, seed, b"morvex sealed v2 header key")
    assert header[63:] == hmac.new(header_key, header[:63], hashlib.sha256).digest()
    aead = ChaCha20Poly1305(hkdf(password_key, seed, b"morvex sealed v2 payload key"))
    assert open_chunks(aead, container[95:], 3) == data


def open_chunks(aead: ChaCha20Poly1305, payload: bytes, count: int) -> bytes:
    """The plaintext of a payload of ``count`` chunks of 1 KiB, each opened
    with the nonce of its index and, for the last, the flag 1."""
    size = 1024 + 16
    return b"".join(
        aead.decrypt(
            index.to_bytes(11, "big") + bytes([index == count - 1]),
            payload[index * size : (index + 1) * size],
            None,
        )
        for index in range(count)
    )
