// Internal to the core: the "MORVEX01" container header and the key/verifier
// derivation, shared by the in-memory and the file functions.
#ifndef MORVEX_CIPHER_CONTAINER_H
#define MORVEX_CIPHER_CONTAINER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace morvex::detail {

inline constexpr char kContainerMagic[8] = {'M', 'O', 'R', 'V',
                                            'E', 'X', '0', '1'};

// The result of the internal encryption functions when the verifier is too
// long for its 16-bit length field (a very long password at a low cost), so
// that the package can say so; the exported functions report it as -1.
inline constexpr int32_t kVerifierTooLong = -3;
inline int32_t exported_code(int32_t code) {
  return code == kVerifierTooLong ? -1 : code;
}

// Starts a new container: key is the password hashed with the cost and salt
// (hash_password, so the costs it refuses are refused), and header stores
// the salt, the low 16 bits of the cost and the verifier, the key hashed again
// the same way. Returns 0; or, setting nothing, -1 when a derivation fails
// and kVerifierTooLong when the verifier does not fit its length field: such
// a container could never be opened.
[[nodiscard]] int32_t start_container(const char *password, int32_t cost,
                                      const std::string &salt,
                                      std::string &header, std::string &key);

// Serialises the header (magic to verifier). Returns false, writing nothing,
// when the salt or verifier is too long for its 16-bit length field.
[[nodiscard]] bool encode_header(const std::string &salt, int32_t cost,
                                 const std::string &verifier, std::string &out);

// Reads a container header field by field through read_exact(buffer, n),
// which returns false when fewer than n bytes are available, and proves the
// password against the stored verifier, deriving at the stored cost
// (derive_hash: any stored cost). Returns 0 with key set; -1 on a short read,
// a wrong magic or a failed derivation; -2 when the password is wrong.
using ReadExact = std::function<bool(void *buffer, size_t count)>;
[[nodiscard]] int32_t open_container(const ReadExact &read_exact,
                                     const char *password, std::string &key);

// encrypt_bytes with the salt supplied by the caller, returning
// kVerifierTooLong where encrypt_bytes returns -1 for that cause:
// encrypt_bytes passes a fresh generate_cipher_salt(); tests pass a fixed salt
// to compare with known containers.
[[nodiscard]] int32_t
encrypt_bytes_with_salt(const unsigned char *data, uint64_t size,
                        const char *password, int32_t cost,
                        const std::string &salt, unsigned char **out,
                        uint64_t *out_size);

} // namespace morvex::detail

#endif
