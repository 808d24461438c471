// Shared by the libFuzzer harnesses: how a broken property is reported, the
// buffers the core hands over, and how a container's stored cost is kept
// small.
#ifndef MORVEX_TESTS_FUZZ_SUPPORT_H
#define MORVEX_TESTS_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "morvex.h"

namespace morvex::fuzz {

// The password every decrypting harness uses; the seed containers were made
// with it, so that mutations of them reach the payload. It is the password of
// the shared sealed corpus (tests/data/sealed), whose containers are seeds.
inline constexpr const char *kPassword = "corpus password";

// A broken property is a crash for libFuzzer, which then keeps the input.
inline void require(bool holds, const char *property) {
  if (!holds) {
    std::fprintf(stderr, "property broken: %s\n", property);
    std::abort();
  }
}

using morvex::MallocPtr;

inline uint16_t read_u16(const std::vector<unsigned char> &bytes,
                         size_t offset) {
  return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

// The size of the container header that input begins with (magic to
// verifier), or 0 when input does not begin with the magic or ends inside the
// header.
inline size_t header_size(const std::vector<unsigned char> &input) {
  if (input.size() < 10 || std::memcmp(input.data(), "MORVEX01", 8) != 0) {
    return 0;
  }
  const size_t salt_length = read_u16(input, 8);
  if (input.size() < 14 + salt_length) {
    return 0;
  }
  const size_t size = 14 + salt_length + read_u16(input, 12 + salt_length);
  return input.size() < size ? 0 : size;
}

// Decryption runs 2^(cost & 31) hash rounds for whatever cost a container
// stores, with memory that grows with the rounds. That is the format working
// as intended, but a fuzzer that hits a cost of 20 or more spends minutes on
// one input and reports it as a timeout, hiding everything else. So the
// harnesses replace the stored cost by one of at most 4 rounds: the low five
// bits become 0, 1 or 2, except 31 (no round at all, a path of its own), and
// the bits above them are kept.
inline uint16_t bounded_cost(uint16_t cost) {
  const unsigned low = cost & 31U;
  return static_cast<uint16_t>((cost & ~31U) | (low == 31 ? 31 : low % 3));
}

// Applies bounded_cost to the cost field, when the input reaches it: the
// field follows the 8-byte magic, the 16-bit salt length and the salt.
inline void bound_stored_cost(std::vector<unsigned char> &container) {
  if (container.size() < 10) {
    return;
  }
  const size_t at = 10 + size_t{read_u16(container, 8)};
  if (container.size() < at + 2) {
    return;
  }
  const uint16_t cost = bounded_cost(read_u16(container, at));
  container[at] = static_cast<unsigned char>(cost & 0xFF);
  container[at + 1] = static_cast<unsigned char>(cost >> 8);
}

} // namespace morvex::fuzz

#endif
