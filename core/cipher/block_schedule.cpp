#include "cipher/block_schedule.h"

#include <algorithm>
#include <cstddef>

#include "morvex.h"

namespace morvex::detail {
namespace {

constexpr uint64_t kWords = kBlockSize / 8;
constexpr unsigned kBlockBits = 8 * kBlockSize;

// One composed block is too little work for the hardware prefetcher to stay
// ahead of memory, so blocks this far ahead are requested explicitly: on
// buffers beyond the caches this makes the transform about 1.6 times faster.
constexpr uint64_t kPrefetchBlocks = 4;
constexpr uint64_t kCacheLine = 64;

void prefetch_for_writing(const unsigned char *block) {
  for (uint64_t offset = 0; offset < kBlockSize; offset += kCacheLine) {
    __builtin_prefetch(block + offset, 1);
  }
}

// A full block is one little-endian integer of kWords 64-bit digits. Rotating
// it left by q words and s bits makes word i of the result from words i - q
// and i - q - 1 (mod kWords). Encryption rotates by R, then XORs C; decryption
// XORs C, then rotates right by R, which is left by kBlockBits - R.
template <Direction kDirection>
void apply_composed(unsigned char *block, unsigned rotation,
                    const uint64_t *constant) {
  constexpr bool kDecrypt = kDirection == Direction::decrypt;
  // The words twice over, so that the words below any word lie at lower
  // addresses and the loop below needs no wrap-around.
  uint64_t twice[2 * kWords];
  for (size_t i = 0; i < kWords; ++i) {
    const uint64_t word = kDecrypt ? load_word(block + 8 * i) ^ constant[i]
                                   : load_word(block + 8 * i);
    twice[i] = word;
    twice[i + kWords] = word;
  }
  const unsigned left =
      kDecrypt ? (kBlockBits - rotation) % kBlockBits : rotation;
  const unsigned bits = left % 64;
  const uint64_t *from = twice + kWords - left / 64;
  const uint64_t *below = from - 1;
  for (size_t i = 0; i < kWords; ++i) {
    // Two shifts, so that no shift is by 64 bits when bits is 0.
    const uint64_t word = (from[i] << bits) | ((below[i] >> 1) >> (63 - bits));
    store_word(block + 8 * i, kDecrypt ? word : word ^ constant[i]);
  }
}

} // namespace

BlockKeySchedule::BlockKeySchedule(const unsigned char *key,
                                   uint64_t key_length)
    : key_(key), key_length_(key_length) {
  if (key_length < kMinKeyLength) {
    return;
  }
  const int32_t first = first_round_of_key(key, key_length);
  for (int32_t rounds = kFewestRounds; rounds <= kMostRounds; ++rounds) {
    Composed &composed =
        by_round_count_[static_cast<size_t>(rounds - kFewestRounds)];
    unsigned total = 0;
    for (int32_t round = first; round < first + rounds; ++round) {
      total += rotation_of_round(round);
    }
    composed.rotation = total % kBlockBits;
    unsigned char zero_block[kBlockSize] = {};
    byte_manipulations(zero_block, kBlockSize, key, key_length,
                       rounds - kBaseRounds);
    for (size_t i = 0; i < kWords; ++i) {
      composed.constant[i] = load_word(zero_block + 8 * i);
    }
  }
}

void BlockKeySchedule::transform(unsigned char *data, uint64_t length,
                                 int32_t first_block_number,
                                 Direction direction) const {
  const uint64_t block_count = (length + kBlockSize - 1) / kBlockSize;
  for (uint64_t index = 0; index < block_count; ++index) {
    const uint64_t offset = index * kBlockSize;
    if (index + kPrefetchBlocks < block_count) {
      prefetch_for_writing(data + offset + kPrefetchBlocks * kBlockSize);
    }
    transform_block(data + offset, std::min(length - offset, kBlockSize),
                    block_number_after(first_block_number, index), direction);
  }
}

void BlockKeySchedule::transform_block(unsigned char *block, uint64_t size,
                                       int32_t block_number,
                                       Direction direction) const {
  // Other sizes, at most one per payload, take the rounds one by one.
  if (size != kBlockSize || key_length_ < kMinKeyLength) {
    (direction == Direction::decrypt
         ? byte_manipulations_reverse
         : byte_manipulations)(block, size, key_, key_length_, block_number);
    return;
  }
  const Composed &composed = by_round_count_[static_cast<size_t>(
      rounds_of_block(block_number) - kFewestRounds)];
  if (direction == Direction::decrypt) {
    apply_composed<Direction::decrypt>(block, composed.rotation,
                                       composed.constant.data());
  } else {
    apply_composed<Direction::encrypt>(block, composed.rotation,
                                       composed.constant.data());
  }
}

} // namespace morvex::detail
