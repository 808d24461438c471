// Internal to the core: the order in which shuffle_bytes takes out elements.
// It depends only on the length and the step, so the hash computes it once
// per pair and gathers every round's bytes through it.
#ifndef MORVEX_HASH_SHUFFLE_ORDER_H
#define MORVEX_HASH_SHUFFLE_ORDER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace morvex::detail {

// Positions fit 32 bits, which halves the memory the hash's orders take; a
// round text of 4 GiB or more is refused with std::length_error.
using ShuffleOrder = std::vector<uint32_t>;

// Josephus order with the given step (0 to 4): shuffle_bytes(in, step)[i] is
// in[order[i]]. Takes O(length * step) steps, not the quadratic ones of
// removing elements from the middle of an array, in sequential passes.
ShuffleOrder josephus_order(std::size_t length, int32_t step);

// Orders by length and step, computed on first use. The lengths of a hash's
// rounds settle within a narrow band, so few orders serve all its rounds, and
// a new one is mostly a few lengths from one already made, from which it is
// derived in as many linear steps.
class ShuffleOrders {
public:
  // The reference stays valid until the next call.
  const ShuffleOrder &get(std::size_t length, int32_t step);

  // The bytes the cached orders hold.
  std::size_t reserved_bytes() const {
    return cached_elements_ * sizeof(uint32_t);
  }

private:
  std::unordered_map<std::size_t, ShuffleOrder> orders_;
  std::size_t cached_elements_ = 0;
  std::array<std::size_t, 5> last_length_{}; // made last, by step
};

} // namespace morvex::detail

#endif
