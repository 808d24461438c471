"""Many Python threads encrypting, decrypting and hashing at once, in memory and
in files, through the extension and the package. Every round trip and hash is
checked, and no two containers of the process share a salt. The run is bounded
both in operations and in time."""

import pathlib
import random
import threading
import time
import types
from collections.abc import Callable
from dataclasses import dataclass, field

from support import stored_salt

import morvex
from morvex import _morvex

CALLERS = 12
OPERATIONS_PER_CALLER = 24
TIME_LIMIT = 6.0  # seconds for all callers together
PASSWORD = "stress password"
MODULES = [_morvex, morvex]
# (password, cost, salt) whose hash strings are computed once beforehand.
KNOWN_HASHES = [("alpha", 0, "salt one"), ("beta", 2, "salt two"), ("", 3, "s")]


@dataclass
class Findings:
    lock: threading.Lock = field(default_factory=threading.Lock)
    failures: list[str] = field(default_factory=list)
    salts: list[bytes] = field(default_factory=list)
    operations: int = 0

    def record(self, salt: bytes | None = None, failure: str | None = None) -> None:
        with self.lock:
            self.operations += 1
            if salt is not None:
                self.salts.append(salt)
            if failure is not None:
                self.failures.append(failure)


class Caller:
    """One thread's share of the load: a random mix of operations."""

    def __init__(
        self,
        index: int,
        directory: pathlib.Path,
        expected_hashes: dict[tuple[str, int, str], str],
        findings: Findings,
    ) -> None:
        self.random = random.Random(index)
        self.prefix = directory / f"caller{index}"
        self.expected_hashes = expected_hashes
        self.findings = findings

    def data(self, largest: int) -> bytes:
        return self.random.randbytes(self.random.randrange(largest))

    def module(self) -> types.ModuleType:
        return self.random.choice(MODULES)

    def modules(self) -> tuple[types.ModuleType, types.ModuleType, dict[str, str]]:
        """An encrypting and a decrypting module, and the encryption's
        keywords: the package writes either format, and only it reads a
        sealed container."""
        if self.random.random() < 0.5:
            return morvex, morvex, {"format": "sealed"}
        encrypting = self.module()
        keywords = {"format": "morvex01"} if encrypting is morvex else {}
        return encrypting, self.module(), keywords

    def in_memory(self) -> None:
        data = self.data(200_000)
        encrypting, decrypting, keywords = self.modules()
        container = encrypting.encrypt_bytes(
            data, PASSWORD, self.random.randrange(3), **keywords
        )
        opened = decrypting.decrypt_bytes(container, PASSWORD)
        failure = None if opened == data else "bytes round trip"
        try:
            decrypting.decrypt_bytes(container, PASSWORD + "!")
            failure = "a wrong password was accepted"
        except ValueError:
            pass
        self.findings.record(stored_salt(container), failure)

    def in_files(self) -> None:
        data = self.data(3 * (1 << 20))
        plain, sealed, opened = (
            self.prefix.with_suffix(suffix) for suffix in (".plain", ".sealed", ".out")
        )
        plain.write_bytes(data)
        encrypting, decrypting, keywords = self.modules()
        encrypting.encrypt_file(
            str(plain),
            str(sealed),
            PASSWORD,
            self.random.randrange(3),
            threads=self.random.randrange(1, 5),
            io_buf_mb=1,
            **keywords,
        )
        decrypting.decrypt_file(
            str(sealed), str(opened), PASSWORD, threads=self.random.randrange(1, 5)
        )
        failure = None if opened.read_bytes() == data else "file round trip"
        self.findings.record(stored_salt(sealed.read_bytes()[:30]), failure)

    def hashing(self) -> None:
        module = self.module()
        password, cost, salt = self.random.choice(KNOWN_HASHES)
        known = module.hash_password(password, cost, salt)
        fresh = module.hash_password(password, 1)
        again = module.hash_password(password, 1, _morvex.extract_salt(fresh))
        failure = None
        if known != self.expected_hashes[(password, cost, salt)]:
            failure = f"hash of {password!r} at cost {cost}"
        elif again != fresh:
            failure = "hash with the extracted salt"
        self.findings.record(failure=failure)

    def run(self, deadline: float) -> None:
        operations: list[Callable[[], None]] = [
            self.in_memory,
            self.in_files,
            self.hashing,
        ]
        for _ in range(OPERATIONS_PER_CALLER):
            if time.monotonic() > deadline:
                return
            operation = self.random.choice(operations)
            try:
                operation()
            except Exception as error:
                self.findings.record(failure=f"{operation.__name__}: {error!r}")


def test_many_threads_at_once(tmp_path: pathlib.Path) -> None:
    expected_hashes = {
        (password, cost, salt): _morvex.hash_password(password, cost, salt)
        for password, cost, salt in KNOWN_HASHES
    }
    findings = Findings()
    deadline = time.monotonic() + TIME_LIMIT
    callers = [
        threading.Thread(
            target=Caller(index, tmp_path, expected_hashes, findings).run,
            args=(deadline,),
        )
        for index in range(CALLERS)
    ]
    for caller in callers:
        caller.start()
    for caller in callers:
        caller.join()

    assert findings.failures == []
    # However slow the machine, every caller got some work done.
    assert findings.operations >= CALLERS
    assert len(set(findings.salts)) == len(findings.salts)


def test_salts_drawn_on_many_threads_never_repeat() -> None:
    salts: list[bytes] = []
    lock = threading.Lock()

    def draw(module: types.ModuleType) -> None:
        mine = [stored_salt(module.encrypt_bytes(b"", "pw", 0)) for _ in range(150)]
        with lock:
            salts.extend(mine)

    threads = [
        threading.Thread(target=draw, args=(MODULES[index % 2],)) for index in range(8)
    ]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert len(set(salts)) == len(salts) == 8 * 150
