// Internal to the core: the transforms that make up one round of the password
// hash. Byte vectors and texts are counted by length and may hold 0x00; every
// byte value is taken as unsigned. These are the plain forms; the fast hash
// has its own forms of the ones it runs in every round (fast_transforms.h).
#ifndef MORVEX_HASH_ROUND_TRANSFORMS_H
#define MORVEX_HASH_ROUND_TRANSFORMS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvex::detail {

using ByteVector = std::vector<unsigned char>;

// The bytes of a text, taken as unsigned.
inline const unsigned char *bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char *>(text.data());
}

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

// One step of mix_bytes: the mixed byte, and the tweak for the next byte.
unsigned char mix_byte(int32_t tweak, unsigned char byte);
inline int32_t next_tweak(int32_t tweak) {
  return tweak + 2 > 48 ? tweak - 21 : tweak + 2;
}

// The shuffle step of a round: its tweak after mixing, modulo 5 with floor
// semantics (0 to 4, also for a negative tweak).
int32_t shuffle_step(int32_t tweak);

// The elements taken out in Josephus order with the given step (0 to 4).
ByteVector shuffle_bytes(const ByteVector &bytes, int32_t step);

// The printable text bytearray(b'...') with Python's escapes for each byte.
std::string bytearray_repr(const ByteVector &bytes);

// Appends base-90 digits (digit + 37) of source to target. The accumulator is
// carried in and out; closing appends its last digit without dividing it.
void digit_stream(uint64_t &accumulator, uint64_t multiplier,
                  const ByteVector &source, std::string &target, bool closing);

// Where a round after the first takes its start tweak from: the history entry
// `index` (already reduced modulo the number of entries) and, within it, the
// position `selector` modulo the entry's length. Both come from bytes near the
// end of round_bytes.
struct HistoryPick {
  uint64_t index;
  uint64_t selector;
};

// entries must not be 0. Tiny salts and passwords can leave fewer than seven
// round bytes; a byte that does not exist counts as 0x00.
HistoryPick history_pick(const ByteVector &round_bytes, uint64_t entries);

// The byte at `selector` modulo the entry's length; an empty entry has no
// position to take, and its byte counts as 0x00 so that such inputs still
// hash.
unsigned char picked_byte(std::string_view entry, uint64_t selector);

// The start tweak of every round after the first, picked from the history.
// history must not be empty.
int32_t tweak_from_history(const std::vector<std::string> &history,
                           const ByteVector &round_bytes);

} // namespace morvex::detail

#endif
