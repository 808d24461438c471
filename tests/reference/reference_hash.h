// The password hash written as plainly as it is defined, with the whole
// history in memory: the oracle that the tests hold derive_hash to on random
// inputs, on every vector path. Built for the tests, fuzzers and benchmarks
// only, never into the module; it uses nothing of core/.
#ifndef MORVEX_TESTS_REFERENCE_HASH_H
#define MORVEX_TESTS_REFERENCE_HASH_H

#include <cstdint>
#include <string>
#include <string_view>

namespace reference {

// The hash string of password with this cost and salt, for every cost: a cost
// whose low five bits are all ones runs no round and gives the password back.
// Texts may hold any byte; the salt is used as given (the reference draws no
// salt of its own).
std::string derive_hash(std::string_view password, int32_t cost,
                        std::string_view salt);

} // namespace reference

#endif
