// Internal to the core: the mixing stage of a round, mix_bytes written into a
// buffer of the caller's, with vector forms (simd_path.h).
//
// Why the vector forms may compute instead of looking up: the tweak climbs by
// 2 while it is at most 46 and falls by 21 above, so from any start it enters
// the cycle 27, 29, ..., 47, 26, 28, ..., 48 within 45 bytes and then repeats
// those 23 values. Inside the cycle, for a byte b:
//   v = 113 t + b lies in 113 * 26 = 2938 to 113 * 48 + 255 = 5679, so v is
//   positive and floor division is plain division;
//   q = v / 90 lies in 32 to 63, below 90, so the m2 = q mod 90 of mix_bytes
//   is q itself; and m = v - 90 q;
//   q = (v * 46604) >> 22 for every such v (46604 is 2^22 / 90 rounded up;
//   the error v * (46604 / 2^22 - 1 / 90) < 0.0016 never reaches the next
//   integer, as kQuotientByMultiplyIsExact checks at compile time).
// So a byte in the cycle is (q + 37) & (v - 90 q), which 16-bit lanes compute
// with one multiply-high, one multiply-low, a shift, an add, a subtract and an
// AND, and the portable form the same way a byte at a time, with no table and
// no tweak carried from byte to byte. The bytes before the cycle are mixed
// one at a time by table.
#ifndef MORVEX_HASH_MIX_STAGE_H
#define MORVEX_HASH_MIX_STAGE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace morvex::detail {

// Writes mix_bytes of `bytes` to `out` (size bytes) on the active path and
// returns the tweak after the last byte. The tweak must lie in -64 to 125, as
// every tweak of the hash does. out must not overlap bytes, not even in place:
// the vector forms mix a last part again from bytes they would have
// overwritten. Overlapping buffers throw std::logic_error.
int32_t mix_into(const unsigned char *bytes, std::size_t size, int32_t tweak,
                 unsigned char *out);

// The tweaks of the hash lie in this range.
constexpr int32_t kLowestTweak = -64;
constexpr int32_t kHighestTweak = 125;

// mix_into for texts that all begin with the same prefix. mix_bytes carries
// nothing from byte to byte but the tweak, so the prefix mixed from a given
// start tweak, and the tweak after it, are the same in every such text: each
// start tweak's are made on first use and copied after. A prefix longer than
// kMostCachedPrefix is mixed every time, so that the cache stays small.
class PrefixedMix {
public:
  static constexpr std::size_t kMostCachedPrefix = 256;

  // Mixes texts that begin with these bytes from now on, forgetting the last
  // prefix's; the buffers are kept.
  void start(const unsigned char *prefix, std::size_t size);

  // Writes to out mix_into of the prefix followed by the `size` bytes of
  // rest, from this start tweak, and returns the tweak after. out has room
  // for both and overlaps neither.
  int32_t mix_into(const unsigned char *rest, std::size_t size, int32_t tweak,
                   unsigned char *out);

  // The bytes its buffers hold.
  std::size_t reserved_bytes() const {
    return prefix_.capacity() + mixed_.capacity();
  }

private:
  static constexpr std::size_t kTweaks = kHighestTweak - kLowestTweak + 1;
  static constexpr int16_t kUnmade = kLowestTweak - 1;

  std::vector<unsigned char> prefix_;
  bool cached_ = false;
  std::vector<unsigned char> mixed_;     // by start tweak, a prefix's each
  std::array<int16_t, kTweaks> after_{}; // the tweak after it, or kUnmade
};

} // namespace morvex::detail

#endif
