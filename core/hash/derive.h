// Internal to the core: the password hash without the refusal of a cost.
#ifndef MORVEX_HASH_DERIVE_H
#define MORVEX_HASH_DERIVE_H

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace morvex::detail {

// The computation behind hash_password, for every cost: a cost with which no
// round runs yields a copy of the password. Returns a malloc'd NUL-terminated
// text, or nullptr when the final allocation fails. Decryption uses it so that
// any cost stored in a container can be read back.
char *derive_hash(const char *password, int32_t cost, const char *salt);

// The most that a thread keeps of its hashes' workspace between hashes: a
// workspace that a hash left larger (a salt or password of many kilobytes)
// is released when that hash ends. A 16-character salt's hashes keep some
// 2 MiB at any cost.
constexpr std::size_t kKeptWorkspaceBytes = std::size_t{8} << 20;

// The bytes the calling thread keeps for its next hash (0 before its first).
std::size_t kept_workspace_bytes();

// Rounds run for a cost: 2 to the power of its low five bits, or none when
// those bits are all ones (2^31 does not fit the signed 32-bit round count).
uint64_t round_count(int32_t cost);

// A malloc'd NUL-terminated copy of text, or nullptr when malloc fails.
char *malloc_copy(std::string_view text);

} // namespace morvex::detail

#endif
