"""The morvex demonstration run by `make demo`.

A short tour of the Python API (PasswordHasher for stored passwords, the
bare hash, bytes in memory, a container read at any offset), then the command
line for real: hash and verify a password, encrypt and decrypt a generated
64 MiB file with a progress display and timings, stream through a pipe, and
show the encrypted file's header. It runs without questions: the password
comes from a temporary file (--password-file).
"""

import contextlib
import hashlib
import os
import platform
import re
import shlex
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import zipfile
from pathlib import Path

import morvex

SAMPLE_MIB = 64
HASH_COST = 10
WEB_SERVER_COST = 16
BENCH_TARGET = "0.25"
PASSWORD = "plum tree at dawn"


def heading(title: str) -> None:
    print(f"\n== {title} ==", flush=True)


def shorten(text: str, keep: int = 48) -> str:
    return text if len(text) <= keep else f"{text[:keep]}... ({len(text)} characters)"


def processor() -> str:
    """This machine's processor, as the timings below depend on it."""
    with contextlib.suppress(OSError):
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            name, _, value = line.partition(":")
            if name.strip() == "model name":
                return f"{value.strip()}, {os.cpu_count()} logical CPUs"
    return f"{platform.machine()}, {os.cpu_count()} logical CPUs"


def password_hasher_tour() -> None:
    heading("Storing passwords: PasswordHasher")
    hasher = morvex.PasswordHasher()
    times = []
    for _ in range(3):
        started = time.perf_counter()
        stored = hasher.hash(PASSWORD)
        times.append(time.perf_counter() - started)
    print(f"PasswordHasher().hash(...) -> {stored}")
    print(
        f"  cost {hasher.cost}, one hash took {statistics.median(times) * 1000:.0f} ms"
        " (the median of three, on this machine, as it is loaded now)"
    )
    print(f"verify(right) -> {hasher.verify(stored, PASSWORD)}")
    for near_miss in ("plum tree at dawN", "plum tree at dawn\0"):
        try:
            hasher.verify(stored, near_miss)
        except morvex.VerifyMismatchError:
            print(f"verify({near_miss!r}) -> VerifyMismatchError")
    upgraded = morvex.PasswordHasher(hasher.cost + 1)
    print(f"check_needs_rehash at cost {upgraded.cost} -> ", end="")
    print(upgraded.check_needs_rehash(stored))


def random_access_tour(workdir: Path) -> None:
    heading("A container read at any offset: morvex.open")
    archive = workdir / "photos.zip.mvx"
    with (
        morvex.open(archive, "wb", PASSWORD, cost=4) as sealed,
        zipfile.ZipFile(sealed, "w") as photos,
    ):
        for number in range(50):
            photos.writestr(f"photo{number:02}.jpg", os.urandom(200_000))
    print(
        f"wrote an encrypted zip archive of 50 members: {archive.stat().st_size} bytes"
    )
    started = time.perf_counter()
    with (
        morvex.open(archive, "rb", password=PASSWORD) as sealed,
        zipfile.ZipFile(sealed) as photos,
    ):
        member = photos.read("photo42.jpg")
    elapsed = time.perf_counter() - started
    print(
        f"read photo42.jpg ({len(member)} bytes) in {elapsed * 1000:.0f} ms: only its"
        " blocks and the archive's directory were decrypted"
    )


def api_tour() -> None:
    heading("The bare functions")
    started = time.perf_counter()
    stored = morvex.hash_password(PASSWORD, cost=HASH_COST)
    elapsed = time.perf_counter() - started
    print(f"hash_password(..., cost={HASH_COST}) -> {shorten(stored)}")
    print(f"  one hash took {elapsed * 1000:.0f} ms")
    print(f"extract_salt(hash) -> {morvex.extract_salt(stored)!r}")
    print(f"verify_password(right) -> {morvex.verify_password(PASSWORD, stored)}")
    print(f"verify_password(wrong) -> {morvex.verify_password('plum tree', stored)}")

    # Hashing releases the interpreter lock: a Python thread keeps counting.
    counted = 0
    done = threading.Event()

    def count() -> None:
        nonlocal counted
        while not done.is_set():
            counted += 1
            time.sleep(0.001)

    counter = threading.Thread(target=count)
    counter.start()
    started = time.perf_counter()
    morvex.hash_password(PASSWORD, cost=WEB_SERVER_COST)
    elapsed = time.perf_counter() - started
    done.set()
    counter.join()
    print(
        f"another thread counted to {counted} during a cost-{WEB_SERVER_COST} hash"
        f" ({elapsed * 1000:.0f} ms): the hash released the interpreter lock"
    )

    sealed = morvex.encrypt_bytes(b"meet me by the plum tree", PASSWORD, cost=4)
    print(f"encrypt_bytes(24 bytes, cost=4) -> {len(sealed)} bytes, {sealed[:8]!r}...")
    print(f"decrypt_bytes(container) -> {morvex.decrypt_bytes(sealed, PASSWORD)!r}")

    # Many small records under one password: pay the key derivation once.
    key = morvex.derive_key(PASSWORD, cost=4)
    started = time.perf_counter()
    records = [key.encrypt_bytes(f"row {row}".encode()) for row in range(1000)]
    elapsed = time.perf_counter() - started
    print(f"derive_key(cost=4) -> {key!r}")
    print(f"  key.encrypt_bytes sealed 1000 records in {elapsed * 1000:.0f} ms")
    print(
        f"  the password opens them too: {morvex.decrypt_bytes(records[7], PASSWORD)!r}"
    )


class CommandLine:
    """Runs `morvex` commands in a working directory and shows them."""

    def __init__(self, workdir: Path) -> None:
        self.workdir = workdir
        self.timings: list[tuple[str, float]] = []

    def __call__(
        self, *args: str, expect: int = 0, capture: bool = False, label: str = ""
    ) -> str:
        shown = " ".join(shlex.quote(shorten(arg, 24)) for arg in args)
        print(f"$ morvex {shown}", flush=True)
        started = time.perf_counter()
        result = subprocess.run(
            [sys.executable, "-m", "morvex", *args],
            cwd=self.workdir,
            stdout=subprocess.PIPE if capture else None,
            text=True,
        )
        elapsed = time.perf_counter() - started
        print(f"  exit status {result.returncode}, {elapsed:.2f} s", flush=True)
        if result.returncode != expect:
            raise SystemExit(f"demo: expected exit status {expect}: {shown}")
        if label:
            self.timings.append((label, elapsed))
        return result.stdout if capture else ""


def make_sample(path: Path) -> None:
    with path.open("wb") as sample:
        for _ in range(SAMPLE_MIB):
            sample.write(os.urandom(1 << 20))


def digest(path: Path) -> str:
    sha256 = hashlib.sha256()
    with path.open("rb") as stream:
        while chunk := stream.read(1 << 20):
            sha256.update(chunk)
    return sha256.hexdigest()


def command_line_tour(workdir: Path) -> None:
    morvex_cli = CommandLine(workdir)
    password_file = workdir / "password.txt"
    password_file.write_text(PASSWORD + "\n")
    wrong_file = workdir / "wrong.txt"
    wrong_file.write_text("an unrelated guess\n")
    password = ["--password-file", password_file.name]
    wrong = ["--password-file", wrong_file.name]

    heading("Hash and verify a password")
    stored = morvex_cli("hash", *password, capture=True, label="hash").strip()
    print(f"  {shorten(stored, 72)}")
    morvex_cli("verify", stored, *password, label="verify")
    morvex_cli("verify", stored, *wrong, expect=1)

    heading("Choose a cost for file encryption")
    report = morvex_cli("bench", "--target", BENCH_TARGET, capture=True)
    print(report, end="")
    fitting = re.search(r"^cost (\d+) is the highest", report, re.MULTILINE)
    file_cost = fitting.group(1) if fitting else str(HASH_COST)
    print(f"encrypting at cost {file_cost}")

    heading(f"Encrypt and decrypt a {SAMPLE_MIB} MiB file")
    sample = workdir / "sample.bin"
    make_sample(sample)
    print(f"generated {sample.name}: {SAMPLE_MIB} MiB of random bytes")
    morvex_cli(
        "encrypt",
        sample.name,
        "--cost",
        file_cost,
        "--progress",
        *password,
        label=f"encrypt {SAMPLE_MIB} MiB",
    )
    morvex_cli("info", "sample.bin.mvx")
    morvex_cli(
        "decrypt",
        "sample.bin.mvx",
        "-o",
        "roundtrip.bin",
        "--progress",
        *password,
        label=f"decrypt {SAMPLE_MIB} MiB",
    )
    same = digest(sample) == digest(workdir / "roundtrip.bin")
    print(f"roundtrip.bin is identical to sample.bin: {same}")
    if not same:
        raise SystemExit("demo: the decrypted file differs from the original")
    morvex_cli("decrypt", "sample.bin.mvx", "-o", "attempt.bin", *wrong, expect=1)
    attempt_exists = (workdir / "attempt.bin").exists()
    print(f"attempt.bin written after a wrong password: {attempt_exists}")

    heading("Stream through a pipe: nothing of the plaintext on disk")
    pipeline = (
        f"morvex encrypt - --cost {file_cost} --password-file {password_file.name}"
        f" < {sample.name} | morvex decrypt - --password-file {password_file.name}"
        " | sha256sum"
    )
    print(f"$ {pipeline}")
    # The shell runs this interpreter's morvex, wherever it is installed.
    pipeline = pipeline.replace("morvex ", f"{shlex.quote(sys.executable)} -m morvex ")
    started = time.perf_counter()
    streamed = subprocess.run(
        pipeline, shell=True, cwd=workdir, capture_output=True, text=True, check=True
    ).stdout.split()[0]
    morvex_cli.timings.append((f"pipe {SAMPLE_MIB} MiB", time.perf_counter() - started))
    print(f"  the same bytes came out: {streamed == digest(sample)}")
    if streamed != digest(sample):
        raise SystemExit("demo: the streamed round trip differs from the original")

    heading("Timings")
    for label, seconds in morvex_cli.timings:
        print(f"  {label:<16} {seconds:6.2f} s")
    with open(workdir / "sample.bin.mvx", "rb") as container:
        lanes = morvex.read_container_header(container).lanes
    print("  (each command includes starting Python; encrypting and decrypting")
    print(
        f"   each derive the sealed container's keys: {lanes} hashes at cost "
        f"{file_cost}, side by side on the cores)"
    )


def main() -> None:
    print(f"morvex {morvex.__version__}: password hashing and file encryption")
    print(f"Every time shown is measured here and now: {processor()}.")
    password_hasher_tour()
    api_tour()
    with tempfile.TemporaryDirectory(prefix="morvex-demo-") as workdir:
        random_access_tour(Path(workdir))
        command_line_tour(Path(workdir))
    print("\nSee README.md for the API, the command line and how to choose a cost.")


if __name__ == "__main__":
    main()
