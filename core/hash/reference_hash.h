// Internal to the core: the password hash written as plainly as it is defined,
// with the whole history in memory. It is the yardstick of derive_hash: tests
// compare the two on random inputs and bench/ times them side by side.
#ifndef MORVEX_HASH_REFERENCE_HASH_H
#define MORVEX_HASH_REFERENCE_HASH_H

#include <cstdint>

namespace morvex::detail {

// derive_hash computed the plain way. When history_length is not null it
// receives the total length of the history entries that the rounds kept.
char *reference_derive_hash(const char *password, int32_t cost,
                            const char *salt,
                            uint64_t *history_length = nullptr);

} // namespace morvex::detail

#endif
