#include "hash/shuffle_order.h"

#include <limits>
#include <stdexcept>

namespace morvex::detail {

namespace {

// Bounds the cache for long salts, whose round lengths spread more widely;
// a 16-character salt needs a small fraction of it.
constexpr std::size_t kCachedElementsLimit = std::size_t{1} << 18;

} // namespace

ShuffleOrder josephus_order(std::size_t length, int32_t step) {
  if (length > std::numeric_limits<uint32_t>::max()) {
    throw std::length_error("shuffle order longer than 2^32 - 1");
  }
  ShuffleOrder order;
  order.reserve(length);
  if (step == 0) {
    // Each time the position falls back to the last element left.
    for (std::size_t left = length; left != 0; --left) {
      order.push_back(static_cast<uint32_t>(left - 1));
    }
    return order;
  }
  // The remaining elements as a ring, walked step - 1 places forward before
  // each removal: the same as advancing the position modulo the count left.
  // `before` is the element ahead of the current position.
  ShuffleOrder next(length);
  for (std::size_t i = 0; i < length; ++i) {
    next[i] = static_cast<uint32_t>(i + 1 == length ? 0 : i + 1);
  }
  uint32_t before = static_cast<uint32_t>(length - 1);
  for (std::size_t left = length; left != 0; --left) {
    for (int32_t walked = 1; walked < step; ++walked) {
      before = next[before];
    }
    const uint32_t taken = next[before];
    order.push_back(taken);
    next[before] = next[taken];
  }
  return order;
}

const ShuffleOrder &ShuffleOrders::get(std::size_t length, int32_t step) {
  const std::size_t key = length * 5 + static_cast<std::size_t>(step);
  const auto found = orders_.find(key);
  if (found != orders_.end()) {
    return found->second;
  }
  if (cached_elements_ + length > kCachedElementsLimit) {
    orders_.clear();
    cached_elements_ = 0;
  }
  cached_elements_ += length;
  return orders_.emplace(key, josephus_order(length, step)).first->second;
}

} // namespace morvex::detail
