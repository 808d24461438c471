#include "hash/shuffle_order.h"

#include <algorithm>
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
  // In passes over the remaining elements, in order. Without a wrap, taking
  // the element at p and moving on by step - 1 among the rest takes the
  // element `step` places further in the pass's list: one pass takes
  // `first`, first + step, ... up to the end. The last taken leaves `tail`
  // elements (fewer than step) after it; the position then designates the
  // first of them, so the next take is (step - 1 - tail) modulo the count
  // left, counted in the list of the remaining elements from its start.
  const auto k = static_cast<std::size_t>(step);
  ShuffleOrder remaining(length);
  for (std::size_t i = 0; i < length; ++i) {
    remaining[i] = static_cast<uint32_t>(i);
  }
  ShuffleOrder kept;
  kept.reserve(length);
  std::size_t first = length == 0 ? 0 : (k - 1) % length;
  while (!remaining.empty()) {
    const std::size_t count = remaining.size();
    const uint32_t *from = remaining.data();
    kept.assign(from, from + first);
    std::size_t taken = first;
    for (; taken < count; taken += k) {
      order.push_back(from[taken]);
      kept.insert(kept.end(), from + taken + 1,
                  from + std::min(taken + k, count));
    }
    const std::size_t tail = count - 1 - (taken - k);
    remaining.swap(kept);
    if (!remaining.empty()) {
      first = (k - 1 - tail) % remaining.size();
    }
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
