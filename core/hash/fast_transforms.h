// Internal to the core: the round transforms that the fast hash runs in every
// round, writing into buffers of the caller's. Each gives the same bytes as
// its plain form in round_transforms.h, which the tests hold it to.
#ifndef MORVEX_HASH_FAST_TRANSFORMS_H
#define MORVEX_HASH_FAST_TRANSFORMS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvex::detail {

// mix_bytes appending to `mixed`, by table lookup; returns the tweak after the
// last byte. The tweak must lie in -64 to 125, as every tweak of the hash
// does.
int32_t mix_into(const unsigned char *bytes, std::size_t size, int32_t tweak,
                 std::string &mixed);

// digit_stream appending to `target`, for the hash's multipliers (23, 71, 997
// and 1997) and an accumulator of at most 128, which every stream of the hash
// starts from. It carries the accumulator by table lookup and writes every
// candidate digit, keeping the due ones, instead of branching on the data.
template <uint32_t Multiplier>
void append_digits(uint64_t &accumulator, std::string_view source,
                   std::string &target, bool closing);

} // namespace morvex::detail

#endif
