"""The AEAD choice of the sealed container: bench_aead (C++) run as this CPU
is, then with its AES instructions hidden from libcrypto, then with AVX2 and
AVX-512 hidden too, as on older CPUs. OPENSSL_ia32cap masks what libcrypto
sees: bits 57 (AES-NI) and 33 (PCLMULQDQ) of the first word, and the second
word, which holds the AVX2 and AVX-512 bits, cleared whole.

    .venv/bin/python bench/bench_aead.py
"""

import os
import pathlib
import subprocess
import sys

BENCH = pathlib.Path(__file__).resolve().parents[1] / "build" / "bench" / "bench"
MASKS = {
    "this CPU": None,
    "AES-NI hidden": "~0x200000200000000:~0x0",
    "AES-NI, AVX2 and AVX-512 hidden": "~0x200000200000000:0x0",
}


def main() -> int:
    for name, mask in MASKS.items():
        environment = dict(os.environ)
        environment.pop("OPENSSL_ia32cap", None)
        if mask is not None:
            environment["OPENSSL_ia32cap"] = mask
        print(f"-- {name}", flush=True)
        subprocess.run([str(BENCH / "bench_aead")], check=True, env=environment)
    return 0


if __name__ == "__main__":
    sys.exit(main())
