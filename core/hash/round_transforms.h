// Internal to the core: the transforms that make up one round of the password
// hash. Byte vectors and texts are counted by length and may hold 0x00; every
// byte value is taken as unsigned.
#ifndef MORVEX_HASH_ROUND_TRANSFORMS_H
#define MORVEX_HASH_ROUND_TRANSFORMS_H

#include <cstdint>
#include <string>
#include <vector>

namespace morvex::detail {

using ByteVector = std::vector<unsigned char>;

// Each byte taken as the code point of the same value (U+0000 to U+00FF),
// written in UTF-8. Bytes are never decoded first: UTF-8 input is encoded
// again.
ByteVector utf8_bytes(const std::string &text);

// The starting tweak for a byte: x - 70 from "a" (97) up, x - 64 below it;
// 124 for 0x80 to 0xBF and 125 for 0xC0 to 0xFF.
int32_t tweak_from_byte(unsigned char x);

struct MixResult {
  std::string mixed; // same length as the input, each byte 0x00 to 0x59
  int32_t tweak;     // the tweak after the last byte
};

// Mixes every byte with the running tweak, which then moves on.
MixResult mix_bytes(const ByteVector &bytes, int32_t tweak);

// The elements taken out in Josephus order with the given step (0 to 4).
ByteVector shuffle_bytes(const ByteVector &bytes, int32_t step);

// The printable text bytearray(b'...') with Python's escapes for each byte.
std::string bytearray_repr(const ByteVector &bytes);

// Appends base-90 digits (digit + 37) of source to target. The accumulator is
// carried in and out; closing appends its last digit without dividing it.
void digit_stream(uint64_t &accumulator, uint64_t multiplier,
                  const ByteVector &source, std::string &target, bool closing);

// The start tweak of every round after the first: one byte of an earlier
// history entry, chosen by two bytes near the end of round_bytes. history must
// not be empty.
int32_t tweak_from_history(const std::vector<std::string> &history,
                           const ByteVector &round_bytes);

} // namespace morvex::detail

#endif
