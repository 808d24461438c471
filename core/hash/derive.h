// Internal to the core: the password hash without the refusal of a cost.
#ifndef MORVEX_HASH_DERIVE_H
#define MORVEX_HASH_DERIVE_H

#include <stdint.h>

namespace morvex::detail {

// The computation behind hash_password, for every cost: a cost with which no
// round runs yields a copy of the password. Returns a malloc'd NUL-terminated
// text, or nullptr when the final allocation fails. Decryption uses it so that
// any cost stored in a container can be read back.
char *derive_hash(const char *password, int32_t cost, const char *salt);

} // namespace morvex::detail

#endif
