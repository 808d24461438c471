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

// Starts a new container: key is the password hashed with the cost and salt
// (hash_password, so the costs it refuses are refused), and header stores
// the salt, the low 16 bits of the cost and the verifier, the key hashed again
// the same way. Returns false, setting nothing, when a derivation fails or
// the verifier is too long for its length field: such a container could never
// be opened.
[[nodiscard]] bool start_container(const char *password, int32_t cost,
                                   const std::string &salt, std::string &header,
                                   std::string &key);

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

// encrypt_bytes with the salt supplied by the caller: encrypt_bytes passes a
// fresh generate_cipher_salt(); tests pass a fixed salt to compare with known
// containers.
[[nodiscard]] int32_t
encrypt_bytes_with_salt(const unsigned char *data, uint64_t size,
                        const char *password, int32_t cost,
                        const std::string &salt, unsigned char **out,
                        uint64_t *out_size);

} // namespace morvex::detail

#endif
