"""The extension exports the module entry and the core's public functions only."""

from support import dynamic_symbols

from morvex import _morvex

PLAIN = {
    "PyInit__morvex",
    "hash_password",
    "extract_salt",
    "encrypt_bytes",
    "decrypt_bytes",
    "rotate_left",
    "rotate_right",
    "xor_bytes",
    "byte_manipulations",
    "byte_manipulations_reverse",
}
MANGLED = {
    "get_random_bytes(unsigned char*, unsigned long)",
    "generate_salt[abi:cxx11]()",
    "generate_cipher_salt[abi:cxx11]()",
    "encrypt_file(char const*, char const*, char const*, int, int, int)",
    "decrypt_file(char const*, char const*, char const*, int, int)",
}


def defined_dynamic_symbols(demangle: bool) -> set[str]:
    return set(dynamic_symbols(_morvex.__file__, demangle=demangle))


def test_dynamic_symbol_table() -> None:
    raw = defined_dynamic_symbols(demangle=False)
    assert raw >= PLAIN, "plain names are exported with C linkage"
    assert defined_dynamic_symbols(demangle=True) == PLAIN | MANGLED
    assert len(raw) == len(PLAIN) + len(MANGLED)
