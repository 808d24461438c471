// Internal to the core: the digits of a digest stream, from its bytes and the
// states its chain went through (digit_chain.h), with vector forms
// (simd_path.h).
//
// Why the digits need no chain: digit_stream reads byte c in state a (at most
// 128), forms x = a M + c and, while that is above 128, appends it modulo 90
// and divides it by 90. For the hash's multipliers (2000 at most) x is at most
// 128 * 2000 + 255 = 256255, so y = x / 90 is at most 2847 and y / 90 at most
// 31: a byte appends x mod 90 when x > 128, then y mod 90 when also y > 128,
// and nothing more. Each byte's digits depend on its own a and c only.
//
// The vector forms compute in 16-bit lanes. With M = 90 h + l (l below 90,
// h at most 22):
// - x = 90 h a + w with w = l a + c, so x mod 90 = w mod 90 and
//   y = x / 90 = h a + w / 90; w is at most 89 * 128 + 255 = 11647 and y at
//   most 22 * 128 + 129 = 2945, both below 2^16;
// - v / 90 = (v * 46604) >> 22 (46604 is 2^22 / 90 rounded up) for every v up
//   to 11647, a multiply-high and a shift, as digit_emit.cpp checks at
//   compile time;
// - x > 128 holds when y is 2 or more, or y is 1 and x mod 90 is above 38, so
//   it is tested as 90 min(y, 2) + x mod 90 > 128, which stays small;
// - the two digits of a byte sit side by side in its lane and are kept or
//   dropped by a mask of the due ones, then packed together (AVX-512 VBMI2
//   compresses bytes directly; AVX2 packs 8 bytes at a time by a shuffle
//   chosen by their mask). Below 90 (h = 0) y is at most 127: the second
//   digit is never due, and the AVX-512 form skips it.
#ifndef MORVEX_HASH_DIGIT_EMIT_H
#define MORVEX_HASH_DIGIT_EMIT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace morvex::detail {

// The room emit_digits needs for `size` bytes: two digits a byte at most,
// and the vector forms' last stores, which may reach a little past the end.
constexpr std::size_t digit_room(std::size_t size) { return 2 * size + 8; }

// Writes to out, which has digit_room(size) bytes, the digits that
// digit_stream appends for each byte bytes[i] read in state states[i] (at
// most 128), on the active path, and returns their end. The multiplier must
// be at most 2000.
char *emit_digits(uint32_t multiplier, const unsigned char *bytes,
                  const unsigned char *states, std::size_t size, char *out);

// As above, appended to target.
void emit_digits(uint32_t multiplier, const unsigned char *bytes,
                 const unsigned char *states, std::size_t size,
                 std::string &target);

// digit_stream for the hash's multipliers (23, 71, 997, 1997) from an
// accumulator of at most 128: the chain, then the digits. states is a buffer
// to reuse. Returns the accumulator after the stream.
uint32_t append_digits(uint32_t multiplier, uint32_t accumulator,
                       const unsigned char *bytes, std::size_t size,
                       std::string &target, bool closing,
                       std::vector<unsigned char> &states);

// The closing digit of a stream that ends in this accumulator.
inline char closing_digit(uint32_t accumulator) {
  return static_cast<char>(accumulator % 90 + 37);
}

} // namespace morvex::detail

#endif
