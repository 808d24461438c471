// Internal to the core: the block transform of one key, composed once so that
// a full block costs one rotation and one XOR instead of 5 to 15 rounds.
#ifndef MORVEX_CIPHER_BLOCK_SCHEDULE_H
#define MORVEX_CIPHER_BLOCK_SCHEDULE_H

#include <array>
#include <cstdint>

#include "cipher/block_transform.h"

namespace morvex::detail {

// A round maps x to rotl(x, r) ^ K, and a rotation distributes over XOR:
// rotl(a ^ b, r) = rotl(a, r) ^ rotl(b, r). So if k rounds map x to
// rotl(x, R) ^ C, one more round maps it to rotl(x, R + r) ^ (rotl(C, r) ^ K):
// by induction, n rounds are one rotation by the sum R of their amounts
// followed by one XOR with C, and C is what the n rounds make of an all-zero
// block. The inverse is x = rotr(y ^ C, R).
//
// A block's number enters the transform only through its round count, so one
// pair (R, C) per round count serves every full block of the key.
class BlockKeySchedule {
public:
  // The key is read again for blocks shorter than kBlockSize, so it must
  // outlive the schedule.
  BlockKeySchedule(const unsigned char *key, uint64_t key_length);

  // Transforms data in place as consecutive blocks of kBlockSize bytes, the
  // last one possibly shorter, numbered on from first_block_number: does to
  // each block exactly what byte_manipulations (to decrypt:
  // byte_manipulations_reverse) does with this key and its number.
  void transform(unsigned char *data, uint64_t length,
                 int32_t first_block_number, Direction direction) const;

private:
  static constexpr uint64_t kWords = kBlockSize / 8;

  void transform_block(unsigned char *block, uint64_t size,
                       int32_t block_number, Direction direction) const;

  struct Composed {
    unsigned rotation;                     // R, in bits
    std::array<uint64_t, kWords> constant; // C, as little-endian words
  };

  const unsigned char *key_;
  uint64_t key_length_;
  std::array<Composed, kMostRounds - kFewestRounds + 1> by_round_count_{};
};

} // namespace morvex::detail

#endif
