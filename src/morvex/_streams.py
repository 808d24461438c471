"""Encryption and decryption between binary file objects, in either format.

The payload of a MORVEX01 container is independent 1024-byte blocks numbered
from 0, so it can be transformed piece by piece as data arrives: whole blocks
go out as soon as they are complete, and only a short last block waits for
the end of the input. A sealed payload streams in chunks (morvex._sealed).
Memory stays at one piece whatever the length of the stream.
"""

from collections.abc import Callable

from morvex._arguments import (
    Text,
    checked_container_password,
    checked_file_object,
    checked_int32,
    checked_max_cost,
)
from morvex._binary_io import BinarySink, BinarySource, reader_into, write_all
from morvex._costs import DEFAULT_MAX_COST, check_container_work
from morvex._exceptions import decryption_errors
from morvex._header import ContainerHeader, Header, SealedHeader, read_header
from morvex._interrupt import run_interruptible
from morvex._keys import (
    Morvex01Password,
    Opener,
    PasswordOpener,
    WriterKey,
    new_container,
)
from morvex._native import unlocked as _unlocked
from morvex._sealed import open_sealed, open_stream, seal_stream, start_sealed

BLOCK_SIZE = 1024
# Bytes asked of the source per read: whole blocks, so a full read leaves no
# block waiting for the next one.
CHUNK_SIZE = 4 << 20


def start_encryption(
    password: Text, cost: int, salt: Text | None = None
) -> tuple[bytes, _unlocked.BlockCipher]:
    """Derive the key of a new container: its header, and the cipher of its
    payload. salt None draws a fresh one (tests give their own). The
    arguments have been checked (morvex._arguments)."""
    header, key = run_interruptible(
        lambda: _unlocked.start_container(password, cost, salt)
    )
    return header, _unlocked.BlockCipher(key)


def open_payload(header: ContainerHeader, password: Text) -> _unlocked.BlockCipher:
    """Prove the password against a header read before and return the cipher
    of the payload that follows it; DecryptionError for a wrong password. The
    password has been checked (morvex._arguments), and the work of the
    header allowed (morvex._keys)."""
    encoded = header.encode()
    with decryption_errors():
        key = run_interruptible(lambda: _unlocked.open_container(encoded, password))
    return _unlocked.BlockCipher(key)


# The cipher of a new container's payload: a sealed one's, or MORVEX01's.
type PayloadCipher = _unlocked.SealedPayload | _unlocked.BlockCipher


def start_writing(
    key: WriterKey, salt: Text | None = None
) -> tuple[bytes, PayloadCipher]:
    """The header of a new container written with key, and the cipher of
    its payload. salt: of a MORVEX01 container, for tests (a sealed key has
    its salt already)."""
    if isinstance(key, Morvex01Password):
        return start_encryption(key.password, key.cost, salt)
    return start_sealed(key)


def checked_streams(src: object, dst: object, threads: object) -> int:
    """The streams of encrypt_stream and decrypt_stream, and their threads."""
    checked_file_object("src", src, "read")
    checked_file_object("dst", dst, "write")
    return checked_int32("threads", threads)


def read_container_header(
    src: BinarySource, *, max_cost: int | None = DEFAULT_MAX_COST
) -> Header:
    """Read the header of a container, sealed or MORVEX01, from a binary file
    object.

    Needs no password, so a program can tell a container from other data, and
    refuse one that would cost too much to open, before it asks for the
    password. Leaves ``src`` at the first payload byte; hand both to
    decrypt_stream(src, dst, password, header=header).

    Args:
        src:      Binary file object standing at the start of a container.
        max_cost: Bound on the work that opening the container may ask for,
                  as for decrypt_bytes(): lanes x 2^cost at most
                  2^max_cost; None: no limit.

    Returns:
        The header. Both formats give ``format`` ("sealed" or "morvex01"),
        ``salt`` (bytes), ``cost``, ``lanes`` and ``size`` (bytes up to the
        payload); a sealed header also ``version``, ``chunk_size`` and
        ``seed`` (None for version 1), a MORVEX01 header ``verifier``
        (bytes). The salt, cost and lanes of a sealed header of version 2
        are what morvex.derive_key() takes to derive its key.

    Raises:
        ContainerError:  If the data does not start with a container's
                         magic, or the header is cut short (a ValueError).
        DecryptionError: If a sealed header is of another version, or holds
                         a field no writer makes (a ValueError).
        ValueError:      If the container asks for more work than
                         ``max_cost`` allows.
        BlockingIOError: If ``src`` is non-blocking and has no data yet.
    """
    checked_file_object("src", src, "read")
    max_cost = checked_max_cost(max_cost)
    header = read_header(src)  # type: ignore[arg-type]
    check_container_work(header.cost, header.lanes, len(header.salt), max_cost)
    return header


def encrypt_stream(
    src: BinarySource,
    dst: BinarySink,
    password: Text,
    *,
    cost: int | None = None,
    lanes: int | None = None,
    threads: int = 0,
    format: str = "sealed",
) -> None:
    """Encrypt everything ``src`` yields into a container written to ``dst``.

    The key is derived first (without the interpreter lock; Ctrl-C stops it),
    then the header is written, and the input goes out encrypted as it
    arrives: a sealed container's chunks as soon as a byte follows them, a
    MORVEX01 container's blocks as soon as they are whole. The container is
    one that encrypt_bytes() makes of the same data. Neither stream is
    closed; ``dst`` is flushed after each write.

    Args:
        src:      Binary file object to read up to its end.
        dst:      Binary file object to write the container to.
        password: The password (str, bytes or bytearray).
        cost:     Work factor of the key derivation (default: 17 for a
                  sealed container, each lane's hash; 10 for MORVEX01).
        lanes:    Hashes of a sealed container's key derivation, run side
                  by side: 1 to 64 (default 6); not for MORVEX01.
        threads:  Worker threads for the cipher; 0: one per hardware thread.
        format:   "sealed" (the default: authenticated) or "morvex01".

    Raises:
        TypeError:    If an argument has the wrong type (the message names
                      it); nothing is written then.
        ValueError:   If format is neither, the cost's low five bits are all
                      ones (31, 63, -1: no rounds; the message names the
                      cost), a sealed container's cost is outside 0 to 30 or
                      its lanes outside 1 to 64, lanes are given for
                      MORVEX01, the password is empty or longer than 65536
                      bytes (in UTF-8), or too long for a MORVEX01
                      verifier's field.
        OSError:      As raised by ``src`` or ``dst``.
    """
    threads = checked_streams(src, dst, threads)
    derive = new_container(password, cost, lanes, format)
    encrypt_stream_with(src, dst, derive(), threads)


def encrypt_stream_with(
    src: BinarySource, dst: BinarySink, key: WriterKey, threads: int
) -> None:
    """The work of encrypt_stream, its arguments checked, with a key."""
    header, cipher = start_writing(key)
    write_all(dst, header)
    if isinstance(cipher, _unlocked.BlockCipher):
        _pump(src, dst, cipher, decrypt=False, threads=threads)
    else:
        seal_stream(src, dst, cipher, threads)


def decrypt_stream(
    src: BinarySource,
    dst: BinarySink,
    password: Text,
    *,
    threads: int = 0,
    max_cost: int | None = DEFAULT_MAX_COST,
    header: Header | None = None,
) -> None:
    """Decrypt a container, sealed or MORVEX01, read from ``src`` and write
    the plaintext to ``dst``.

    The header is read and the password proved before anything is written:
    a wrong password leaves ``dst`` untouched. Then the plaintext flows out
    as the payload arrives; of a sealed container, each chunk only once it
    has been authenticated, so when a chunk fails, ``dst`` holds the
    plaintext of the chunks before it and no more. To read the header before
    the password is known (from a pipe, say), call read_container_header(src)
    first and pass its result as ``header``; ``src`` must then stand where
    that call left it. Neither stream is closed; ``dst`` is flushed after
    each write.

    Args:
        src:      Binary file object standing at the start of a container,
                  or at its payload when ``header`` is given.
        dst:      Binary file object to write the plaintext to.
        password: The password (str, bytes or bytearray).
        threads:  Worker threads for the block transform; 0: one per
                  hardware thread.
        max_cost: Bound on the work that opening the container may ask
                  for, as for decrypt_bytes(): lanes x 2^cost at most
                  2^max_cost; None: no limit. Checked for a given
                  ``header`` too.
        header:   The header of this container, already read from ``src``
                  by read_container_header().

    Raises:
        DecryptionError: A wrong password, or a sealed container that was
                         damaged, tampered with, cut short or extended (a
                         ValueError); its message says which, and names the
                         chunk where it can.
        ContainerError:  The data is not a container, or its header is cut
                         short (a ValueError).
        ValueError:      Its cost is above ``max_cost``, or the password is
                         longer than 65536 bytes (in UTF-8).
        TypeError:       An argument has the wrong type (the message names
                         it).
        BlockingIOError: ``src`` is non-blocking and has no data yet.
        OSError:         As raised by ``src`` or ``dst``.
    """
    threads = checked_streams(src, dst, threads)
    password_bytes = checked_container_password(password)
    max_cost = checked_max_cost(max_cost)
    opener = PasswordOpener(password_bytes, max_cost)
    decrypt_stream_with(src, dst, opener, threads, header)


def decrypt_stream_with(
    src: BinarySource,
    dst: BinarySink,
    opener: Opener,
    threads: int,
    header: object,
) -> None:
    """The work of decrypt_stream, its other arguments checked, with what
    opens the container; ``header`` as decrypt_stream takes it."""
    if header is not None and not isinstance(header, ContainerHeader | SealedHeader):
        raise TypeError(
            "header must be what read_container_header() returns, not "
            f"{type(header).__name__}"
        )
    if header is None:
        header = read_header(src)  # type: ignore[arg-type]
    payload_decryption(header, opener)(src, dst, threads)


# Decrypts a payload from a source onto a sink, on a number of threads.
type PayloadDecryption = Callable[[BinarySource, BinarySink, int], None]


def payload_decryption(header: Header, opener: Opener) -> PayloadDecryption:
    """Prove what opens the container against a header of either format read
    before, and return what decrypts the payload that follows it;
    DecryptionError for a wrong password or key."""
    if isinstance(header, SealedHeader):
        payload = open_sealed(header, opener.sealed_key(header))
        return lambda src, dst, threads: open_stream(src, dst, payload, threads)
    cipher = open_payload(header, opener.morvex01_password(header))
    return lambda src, dst, threads: _pump(
        src, dst, cipher, decrypt=True, threads=threads
    )


def _pump(
    src: BinarySource,
    dst: BinarySink,
    cipher: _unlocked.BlockCipher,
    *,
    decrypt: bool,
    threads: int,
) -> None:
    read_into = reader_into(src)
    flush = getattr(dst, "flush", None)
    buffer = bytearray(CHUNK_SIZE)
    block = 0
    filled = 0
    with memoryview(buffer) as view:
        while True:
            count = read_into(view[filled:])
            filled += count
            # Whole blocks go out now; a short block waits for more input or
            # the end, where it is the payload's last.
            ready = filled if count == 0 else filled - filled % BLOCK_SIZE
            if ready:
                cipher.transform(view[:ready], block, decrypt, threads)
                write_all(dst, view[:ready])
                if flush is not None:
                    flush()
                block += ready // BLOCK_SIZE
                view[: filled - ready] = view[ready:filled]
                filled -= ready
            if count == 0:
                return
