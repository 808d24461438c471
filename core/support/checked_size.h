// Internal to the core: 64-bit sizes as std::size_t. The core's interfaces
// count bytes in 64 bits; in a 32-bit build std::size_t is narrower, and a
// size that does not fit must never be cut short silently.
#ifndef MORVEX_SUPPORT_CHECKED_SIZE_H
#define MORVEX_SUPPORT_CHECKED_SIZE_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

namespace morvex::detail {

// Whether size fits a std::size_t: always in a 64-bit build.
constexpr bool fits_size_t(uint64_t size) {
  return size <= std::numeric_limits<std::size_t>::max();
}

// size as a std::size_t. One that does not fit throws
// std::bad_array_new_length (a std::bad_alloc), as a new-expression for an
// array of that size should: such a buffer cannot be had. Sizes and positions
// of what is in memory always fit.
inline std::size_t checked_size(uint64_t size) {
  if (!fits_size_t(size)) {
    throw std::bad_array_new_length();
  }
  return static_cast<std::size_t>(size);
}

} // namespace morvex::detail

#endif
