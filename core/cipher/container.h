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

// The key encrypts the payload; the verifier (the key hashed again with the
// same cost and salt) is stored so decryption can prove the password.
struct ContainerSecrets {
  std::string key;
  std::string verifier;
};

// Fields of a container header as stored.
struct ContainerHeader {
  std::string salt;
  uint16_t cost = 0;
  std::string verifier;
};

// Derivation for a new container (hash_password: refuses the costs it
// refuses). Returns false when a derivation fails.
bool derive_new_secrets(const char *password, int32_t cost,
                        const std::string &salt, ContainerSecrets &out);

// Derivation for a stored container (derive_hash: any stored cost). Returns
// false when a derivation fails.
bool derive_stored_secrets(const char *password, uint16_t cost,
                           const std::string &salt, ContainerSecrets &out);

// Serialises the header (magic to verifier). Returns false, writing nothing,
// when the salt or verifier is too long for its 16-bit length field.
bool encode_header(const std::string &salt, int32_t cost,
                   const std::string &verifier, std::string &out);

// Reads a header field by field through read_exact(buffer, n), which returns
// false when fewer than n bytes are available. Returns false on a short read or
// a wrong magic.
using ReadExact = std::function<bool(void *buffer, size_t count)>;
bool read_header(const ReadExact &read_exact, ContainerHeader &out);

// True when the verifier derived from the password equals the stored one.
bool verifier_matches(const ContainerSecrets &derived,
                      const ContainerHeader &stored);

// encrypt_bytes with the salt supplied by the caller: encrypt_bytes passes a
// fresh generate_cipher_salt(); tests pass a fixed salt to compare with known
// containers.
int32_t encrypt_bytes_with_salt(const unsigned char *data, uint64_t size,
                                const char *password, int32_t cost,
                                const std::string &salt, unsigned char **out,
                                uint64_t *out_size);

} // namespace morvex::detail

#endif
