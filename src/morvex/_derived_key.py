"""A password's key, derived once for many sealed containers:
morvex.derive_key and morvex.DerivedKey."""

import io
from typing import NoReturn

from morvex._arguments import (
    FilePath,
    Text,
    checked_container_cost,
    checked_data,
    checked_lanes,
    checked_new_container_password,
    checked_sealed_salt,
)
from morvex._binary_io import BinarySink, BinarySource
from morvex._functions import (
    checked_file_paths,
    decrypt_bytes_with,
    decrypt_file_with,
    encrypt_bytes_with,
    encrypt_file_with,
)
from morvex._header import Header
from morvex._keys import KeyOpener, Opener, WriterKey
from morvex._open import FileArgument, open_with
from morvex._sealed import SealedKey, new_key
from morvex._streams import checked_streams, decrypt_stream_with, encrypt_stream_with


def derive_key(
    password: Text,
    *,
    cost: int | None = None,
    lanes: int | None = None,
    salt: str | bytes | None = None,
) -> "DerivedKey":
    """Derive the key of a password once, for many sealed containers.

    The work of the key derivation (``lanes`` hashes at ``cost``, run side
    by side) is paid here, once; the key then seals and opens containers at
    the speed of the cipher. Every container it seals has keys of its own,
    made from the key and 32 fresh random bytes in its header, so sealing
    the same data twice gives two different containers. What it seals opens
    with the password through every function of the module, and it opens
    the sealed containers of its salt, cost and lanes (of the version this
    morvex writes): to open containers sealed before, by another process,
    derive the key again with the salt, cost and lanes their header shows:

        header = morvex.read_container_header(file)
        key = morvex.derive_key(password, cost=header.cost,
                                lanes=header.lanes, salt=header.salt)

    Args:
        password: The password (str, bytes or bytearray); not empty.
        cost:     Work factor of each lane's hash, 0 to 30 (default 17).
        lanes:    Hashes run side by side, 1 to 64 (default 6). The work of
                  the derivation, and of every guess at the password, is
                  lanes x 2^cost rounds.
        salt:     The 16-character salt of containers sealed before (str or
                  bytes, as SealedHeader.salt shows it); None (the default)
                  draws a fresh one.

    Returns:
        A DerivedKey.

    Raises:
        TypeError:  If an argument has the wrong type (the message names it).
        ValueError: If the password is empty or longer than 65536 bytes (in
                    UTF-8), the cost is outside 0 to 30, the lanes outside 1
                    to 64, or the salt is not 16 characters as a sealed
                    header holds them.

    Runs without the interpreter lock, the lanes on the processors; Ctrl-C
    stops it.
    """
    password_bytes = checked_new_container_password(password)
    checked_cost = checked_container_cost(cost, "sealed")
    checked_lane_count = checked_lanes(lanes)
    salt_bytes = checked_sealed_salt(salt)
    return DerivedKey._of(
        new_key(password_bytes, checked_cost, checked_lane_count, salt_bytes)
    )


class DerivedKey:
    """The key of a password, derived by morvex.derive_key(): it seals and
    opens sealed containers as the module's functions do, without the
    password and without deriving a key again.

    Its methods are those of the module without the password (and without
    ``cost``, ``lanes``, ``format`` and ``max_cost``, which the key
    settles): encrypt_bytes, decrypt_bytes, encrypt_file, decrypt_file,
    encrypt_stream, decrypt_stream and open. They open only the sealed
    containers of this key's salt, cost and lanes, of the version this
    morvex writes, and raise DecryptionError for any other (one sealed
    under another salt, or a MORVEX01 container), as for a wrong password.

    ``cost``, ``lanes`` and ``salt`` say what the key was derived with. The
    key's bytes stay in the extension's memory, which is wiped when the key
    is freed: nothing shows them, and a DerivedKey cannot be pickled or
    copied (derive it again with the password where it is needed).
    """

    __slots__ = ("_key", "_opener")
    _key: SealedKey
    _opener: Opener

    def __init__(self) -> None:
        raise TypeError("a DerivedKey is made by morvex.derive_key()")

    @classmethod
    def _of(cls, key: SealedKey) -> "DerivedKey":
        derived = object.__new__(cls)
        object.__setattr__(derived, "_key", key)
        object.__setattr__(derived, "_opener", KeyOpener(key))
        return derived

    def __setattr__(self, name: str, value: object) -> NoReturn:
        raise AttributeError("a DerivedKey cannot be changed")

    @property
    def cost(self) -> int:
        """The work factor of each lane's hash."""
        return int(self._key.cost)

    @property
    def lanes(self) -> int:
        """The hashes that the derivation ran side by side."""
        return int(self._key.lanes)

    @property
    def salt(self) -> bytes:
        """The salt, 16 bytes, as every container of this key holds it."""
        return bytes(self._key.salt)

    def __repr__(self) -> str:
        return (
            f"<morvex.DerivedKey cost={self.cost} lanes={self.lanes} "
            f"salt={self.salt.decode('ascii')!r}>"
        )

    def _refuse_copy(self, *args: object) -> NoReturn:
        raise TypeError(
            "a DerivedKey cannot be pickled or copied: its key stays in this "
            "process; derive it again with the password"
        )

    __reduce_ex__ = __reduce__ = __copy__ = __deepcopy__ = __getstate__ = _refuse_copy

    def encrypt_bytes(self, data: bytes) -> bytes:
        """Seal bytes into a container, as morvex.encrypt_bytes() does, with
        this key: a new container, with keys of its own, at every call."""
        return encrypt_bytes_with(checked_data(data), self._key)

    def decrypt_bytes(self, data: bytes) -> bytes:
        """Open a sealed container of this key, as morvex.decrypt_bytes()
        does; DecryptionError for a container of another key, password or
        format."""
        return decrypt_bytes_with(checked_data(data), self._opener)

    def encrypt_file(
        self,
        input_file: FilePath,
        output_file: FilePath,
        threads: int = 0,
        io_buf_mb: int = 4,
    ) -> None:
        """Seal a file into a container file, as morvex.encrypt_file() does,
        with this key."""
        paths = checked_file_paths(input_file, output_file)
        encrypt_file_with(paths, self._writer, threads, io_buf_mb)

    def decrypt_file(
        self,
        input_file: FilePath,
        output_file: FilePath,
        threads: int = 0,
        io_buf_mb: int = 4,
    ) -> None:
        """Open a container file of this key, as morvex.decrypt_file() does:
        the output appears only once all of it has been authenticated."""
        paths = checked_file_paths(input_file, output_file)
        decrypt_file_with(paths, self._opener, threads, io_buf_mb, None)

    def encrypt_stream(
        self, src: BinarySource, dst: BinarySink, *, threads: int = 0
    ) -> None:
        """Seal everything src yields into a container written to dst, as
        morvex.encrypt_stream() does, with this key."""
        encrypt_stream_with(src, dst, self._key, checked_streams(src, dst, threads))

    def decrypt_stream(
        self,
        src: BinarySource,
        dst: BinarySink,
        *,
        threads: int = 0,
        header: Header | None = None,
    ) -> None:
        """Open a container of this key read from src onto dst, as
        morvex.decrypt_stream() does."""
        threads = checked_streams(src, dst, threads)
        decrypt_stream_with(src, dst, self._opener, threads, header)

    def open(
        self,
        file: FileArgument,
        mode: str,
        *,
        threads: int = 0,
        encoding: str | None = None,
        errors: str | None = None,
        newline: str | None = None,
    ) -> io.BufferedReader | io.BufferedWriter | io.TextIOWrapper:
        """Open a container as a file object, as morvex.open() does, with
        this key: "r", "rb" or "rt" a sealed container of this key, "w",
        "wb" or "wt" a new one."""
        return open_with(
            file,
            mode,
            lambda: self._opener,
            self._writer,
            threads,
            encoding,
            errors,
            newline,
        )

    def _writer(self) -> WriterKey:
        return self._key


# Shown, in reprs and help(), under the name users import it by.
DerivedKey.__module__ = "morvex"
