// The block transform written as literally as it is defined: the buffer as
// one integer of W = 8 * size bits, held as a vector of bits (index 0 the least
// significant), shifted and ORed, and the rounds one by one on fresh copies.
// Nothing here is meant to be fast: it is the one oracle of the block
// transform, which the C++ tests check the core against (the exported
// functions and the composed schedule, on random inputs), and which bench/
// times as a yardstick. It shares no code with core/.
#ifndef MORVEX_TESTS_REFERENCE_BLOCK_TRANSFORM_H
#define MORVEX_TESTS_REFERENCE_BLOCK_TRANSFORM_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace reference {

using Bytes = std::vector<unsigned char>;
using Bits = std::vector<bool>;

// Byte 0 is the most significant byte for 1 to 8 bytes, the least
// significant from 9 bytes on.
inline size_t significance_of_byte(size_t byte, size_t size) {
  return size <= 8 ? size - 1 - byte : byte;
}

inline Bits to_integer(const Bytes &buffer) {
  Bits x(8 * buffer.size());
  for (size_t byte = 0; byte < buffer.size(); ++byte) {
    const size_t base = 8 * significance_of_byte(byte, buffer.size());
    for (size_t bit = 0; bit < 8; ++bit) {
      x[base + bit] = ((buffer[byte] >> bit) & 1) != 0;
    }
  }
  return x;
}

inline Bytes from_integer(const Bits &x) {
  Bytes buffer(x.size() / 8);
  for (size_t byte = 0; byte < buffer.size(); ++byte) {
    const size_t base = 8 * significance_of_byte(byte, buffer.size());
    for (size_t bit = 0; bit < 8; ++bit) {
      if (x[base + bit]) {
        buffer[byte] = static_cast<unsigned char>(buffer[byte] | (1u << bit));
      }
    }
  }
  return buffer;
}

// Mathematical shifts modulo 2^W: bits shifted past either end are lost.
inline Bits shift_left(const Bits &x, int64_t amount) {
  Bits out(x.size());
  for (int64_t t = 0; t + amount < static_cast<int64_t>(x.size()); ++t) {
    out[static_cast<size_t>(t + amount)] = x[static_cast<size_t>(t)];
  }
  return out;
}

inline Bits shift_right(const Bits &x, int64_t amount) {
  Bits out(x.size());
  for (int64_t t = amount; t < static_cast<int64_t>(x.size()); ++t) {
    out[static_cast<size_t>(t - amount)] = x[static_cast<size_t>(t)];
  }
  return out;
}

inline Bits bit_or(const Bits &a, const Bits &b) {
  Bits out(a.size());
  for (size_t t = 0; t < a.size(); ++t) {
    out[t] = a[t] || b[t];
  }
  return out;
}

// W as a signed 32-bit value; remainder with the sign of the dividend, made
// non-negative.
inline int32_t reduce(int32_t count, size_t size) {
  const auto width = static_cast<int32_t>(8 * size);
  int32_t r = count % width;
  if (r < 0) {
    r += width;
  }
  return r;
}

// The buffer as one integer of W bits, rotated by count reduced modulo W:
// toward the high bits when left, toward the low bits otherwise.
inline Bytes rotate(Bytes buffer, int32_t count, bool left) {
  if (buffer.empty() || count == 0) {
    return buffer;
  }
  const int32_t r = reduce(count, buffer.size());
  const int32_t width = static_cast<int32_t>(8 * buffer.size());
  const Bits x = to_integer(buffer);
  return from_integer(
      left ? bit_or(shift_left(x, r), shift_right(x, width - r))
           : bit_or(shift_right(x, r), shift_left(x, width - r)));
}

inline Bytes rotate_left(Bytes buffer, int32_t count) {
  return rotate(std::move(buffer), count, true);
}

inline Bytes rotate_right(Bytes buffer, int32_t count) {
  return rotate(std::move(buffer), count, false);
}

inline Bytes xor_with_key(Bytes buffer, const Bytes &key) {
  for (size_t i = 0; i < buffer.size(); ++i) {
    buffer[i] = static_cast<unsigned char>(buffer[i] ^ key[i % key.size()]);
  }
  return buffer;
}

struct Rounds {
  int32_t b;
  int32_t n;
};

inline Rounds rounds_of(const Bytes &key, int32_t block) {
  const size_t j = (size_t{key[1]} + size_t{key[2]}) % (key.size() - 5);
  return {key[j] % 7, 10 + block % 6};
}

inline Bytes byte_manipulations(Bytes buffer, const Bytes &key, int32_t block) {
  if (key.size() < 6) {
    return buffer;
  }
  const Rounds rounds = rounds_of(key, block);
  for (int32_t i = rounds.b; i <= rounds.b + rounds.n - 1; ++i) {
    buffer = rotate_left(buffer, (i % 7) + 1);
    buffer = xor_with_key(buffer, key);
  }
  return buffer;
}

inline Bytes byte_manipulations_reverse(Bytes buffer, const Bytes &key,
                                        int32_t block) {
  if (key.size() < 6) {
    return buffer;
  }
  const Rounds rounds = rounds_of(key, block);
  for (int32_t i = rounds.b + rounds.n - 1; i >= rounds.b; --i) {
    buffer = xor_with_key(buffer, key);
    buffer = rotate_right(buffer, (i % 7) + 1);
  }
  return buffer;
}

} // namespace reference

#endif
