// The password hash written as plainly as it is defined, with the whole
// history in memory: the oracle that the tests hold derive_hash to on random
// inputs, on every vector path. Built for the tests and benchmarks only,
// never into the module.
#ifndef MORVEX_TESTS_REFERENCE_HASH_H
#define MORVEX_TESTS_REFERENCE_HASH_H

#include <cstdint>

namespace morvex::detail {

// derive_hash computed the plain way.
char *reference_derive_hash(const char *password, int32_t cost,
                            const char *salt);

} // namespace morvex::detail

#endif
