// Internal to the core: the password hash without the refusal of a cost.
#ifndef MORVEX_HASH_DERIVE_H
#define MORVEX_HASH_DERIVE_H

#include <cstdint>
#include <string_view>

namespace morvex::detail {

// The computation behind hash_password, for every cost: a cost with which no
// round runs yields a copy of the password. Returns a malloc'd NUL-terminated
// text, or nullptr when the final allocation fails. Decryption uses it so that
// any cost stored in a container can be read back.
char *derive_hash(const char *password, int32_t cost, const char *salt);

// Rounds run for a cost: 2 to the power of its low five bits, or none when
// those bits are all ones (2^31 does not fit the signed 32-bit round count).
uint64_t round_count(int32_t cost);

// The total length of the history entries that the hash defines for these
// inputs, all of which its plain form keeps in memory until it returns. Works
// without holding them, so that it also serves costs whose plain history would
// not fit in memory; it yields the same as reference_derive_hash.
uint64_t history_length(const char *password, int32_t cost, const char *salt);

// A malloc'd NUL-terminated copy of text, or nullptr when malloc fails.
char *malloc_copy(std::string_view text);

} // namespace morvex::detail

#endif
