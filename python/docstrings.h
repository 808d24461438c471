// Docstrings of the _morvex functions, exactly as help() shows them below
// each signature line.
#ifndef MORVEX_PYTHON_DOCSTRINGS_H
#define MORVEX_PYTHON_DOCSTRINGS_H

namespace morvex::binding::docs {

// Supplies the help texts as string constants fixed at compile time, so the binding code can hand
// plain pointers to pybind11. module.cpp sets kModule as the module's doc and passes kExtractSalt
// to its def call for extract_salt. The function texts are raw literals that open with a line
// break, which puts their first sentence on a line of its own.
inline constexpr const char *kModule =
    "morvex -- custom password hashing and file encryption library";

// A raw literal ends at the first closing parenthesis directly followed by a double quote, so an
// example added here must not contain that pair. The salt argument in the last line matters:
// without it a fresh random salt would be drawn and the comparison would not hold.
inline constexpr const char *kHashPassword = R"(
Hash a password using the morvex custom algorithm.

Args:
    password: The password string to hash.
    cost:     Work factor; iterations = 2^cost (default 10 = 1024 rounds).
              Recommended range: 8-14.
    salt:     Optional 16-char salt string.  When None a cryptographically
              secure random salt is generated automatically.

Returns:
    Hash string in the format ``$<salt>$/$<hash>``.

Example::

    import morvex
    h = morvex.hash_password("plumtree", cost=10)
    # Verify later:
    salt = morvex.extract_salt(h)
    assert morvex.hash_password("plumtree", cost=10, salt=salt) == h
)";

// The argument is called hash because module.cpp binds it under that keyword; rename both
// together.
inline constexpr const char *kExtractSalt = R"(
Extract the salt embedded in a hash string produced by hash_password().

Args:
    hash: Hash string from hash_password().

Returns:
    Salt string (str).

Raises:
    ValueError: If the hash string is malformed.
)";

inline constexpr const char *kEncryptBytes = R"(
Encrypt raw bytes.

Args:
    data:     Plaintext bytes.
    password: Encryption password.
    cost:     Work factor (default 10).

Returns:
    Ciphertext bytes in MORVEX01 format.
)";

inline constexpr const char *kDecryptBytes = R"(
Decrypt bytes produced by encrypt_bytes().

Args:
    data:     Ciphertext bytes.
    password: Decryption password.

Returns:
    Plaintext bytes.

Raises:
    ValueError:   Wrong password.
    RuntimeError: Other decryption errors.
)";

// The long dash in this text is not ASCII, and Python decodes docstrings as UTF-8, so the file
// must be saved and compiled as UTF-8.
inline constexpr const char *kEncryptFile = R"(
Encrypt a file.  Output is written in MORVEX01 format.

Streams the file in `io_buf_mb`-MiB chunks — memory usage is bounded
regardless of file size, so files larger than RAM are supported.

Args:
    input_file:  Path to the plaintext file.
    output_file: Path for the encrypted output file.
    password:    Encryption password.
    cost:        Key-derivation work factor (default 10, iterations = 2^cost).
    threads:     Worker threads for block cipher passes (default 1).
                 Set to 0 to use all available CPU cores.
    io_buf_mb:   I/O buffer size in MiB (default 4).

Raises:
    RuntimeError: On I/O or encryption error.
)";

inline constexpr const char *kDecryptFile = R"(
Decrypt a file produced by encrypt_file().

Args:
    input_file:  Path to the encrypted file.
    output_file: Path for the decrypted output file.
    password:    Decryption password.
    threads:     Worker threads for block cipher passes (default 1).
                 Set to 0 to use all available CPU cores.
    io_buf_mb:   I/O buffer size in MiB (default 4).

Raises:
    ValueError:   Wrong password.
    RuntimeError: On I/O or decryption error.
)";

} // namespace morvex::binding::docs

#endif
