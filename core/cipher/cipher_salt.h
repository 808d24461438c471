// Internal to the core: the construction of a container salt from its three
// ingredients, apart from where they come from.
#ifndef MORVEX_CIPHER_CIPHER_SALT_H
#define MORVEX_CIPHER_CIPHER_SALT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace morvex::detail {

inline constexpr std::size_t kCipherSaltLength = 16;

// The 16-character salt made from 16 random bytes, the call counter value n
// and the clock t (nanoseconds since 1970). Character 0 is a letter; the
// others lie in "%" to "}".
std::string mix_cipher_salt(const unsigned char (&random)[kCipherSaltLength],
                            uint64_t n, int64_t t);

} // namespace morvex::detail

#endif
