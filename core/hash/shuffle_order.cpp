#include "hash/shuffle_order.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

namespace morvex::detail {

namespace {

// Bounds the cache for long salts, whose round lengths spread more widely;
// a 16-character salt needs a small fraction of it.
constexpr std::size_t kCachedElementsLimit = std::size_t{1} << 18;
// An order this many lengths from a cached one of its step is derived from
// it, one length at a time, instead of built afresh.
constexpr std::size_t kMostDerivedLengths = 16;

// The order of one more element, in place. Its first element is taken at
// (step - 1) mod n; the rest is the order of the n - 1 elements that remain,
// begun afresh at the element after it, so an element j of the shorter order
// is element (first + 1 + j) mod n here.
void lengthen(ShuffleOrder &order, int32_t step) {
  const auto n = static_cast<uint32_t>(order.size() + 1);
  const int64_t signed_first = (int64_t{step} - 1) % int64_t{n};
  const auto first = static_cast<uint32_t>(
      signed_first < 0 ? signed_first + int64_t{n} : signed_first);
  order.push_back(0);
  uint32_t *data = order.data();
  for (std::size_t i = n - 1; i > 0; --i) {
    const uint32_t index = data[i - 1] + first + 1;
    data[i] = index >= n ? index - n : index;
  }
  data[0] = first;
}

// The order of one element fewer, in place: lengthen backwards.
void shorten(ShuffleOrder &order) {
  const auto n = static_cast<uint32_t>(order.size());
  const uint32_t first = order[0];
  uint32_t *data = order.data();
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const uint32_t index = data[i + 1] + n - first - 1;
    data[i] = index >= n ? index - n : index;
  }
  order.pop_back();
}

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
  const auto key = [](std::size_t n, int32_t k) {
    return n * 5 + static_cast<std::size_t>(k);
  };
  const auto found = orders_.find(key(length, step));
  if (found != orders_.end()) {
    return found->second;
  }
  ShuffleOrder order;
  std::size_t &last = last_length_.at(static_cast<std::size_t>(step));
  const auto near = orders_.find(key(last, step));
  const std::size_t distance = last > length ? last - length : length - last;
  if (near != orders_.end() && distance <= kMostDerivedLengths) {
    order = near->second;
    order.reserve(std::max(length, order.size()));
    while (order.size() < length) {
      lengthen(order, step);
    }
    while (order.size() > length) {
      shorten(order);
    }
  } else {
    order = josephus_order(length, step);
  }
  if (cached_elements_ + length > kCachedElementsLimit) {
    orders_.clear();
    cached_elements_ = 0;
  }
  cached_elements_ += length;
  last = length;
  return orders_.emplace(key(length, step), std::move(order)).first->second;
}

} // namespace morvex::detail
