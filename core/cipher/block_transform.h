// Internal to the core: the round structure of the block transform, shared by
// the round-by-round transform and its per-key precomputed form.
#ifndef MORVEX_CIPHER_BLOCK_TRANSFORM_H
#define MORVEX_CIPHER_BLOCK_TRANSFORM_H

#include <cstdint>
#include <cstring>

namespace morvex::detail {

// A payload is cut into blocks of this size; only its last block is shorter.
inline constexpr uint64_t kBlockSize = 1024;

// Which way a payload or block goes through the transform.
enum class Direction { encrypt, decrypt };

// Shorter keys leave every block unchanged.
inline constexpr uint64_t kMinKeyLength = 6;

inline constexpr int32_t kBaseRounds = 10;
inline constexpr int32_t kRoundCycle = 6;
inline constexpr int32_t kRotationCycle = 7;

// Block numbers 0 and up run 10 to 15 rounds, negative ones 5 to 10: block
// number n - 10 runs n rounds for every n in between.
inline constexpr int32_t kFewestRounds = kBaseRounds - (kRoundCycle - 1);
inline constexpr int32_t kMostRounds = kBaseRounds + (kRoundCycle - 1);

// The index of a block's first round, taken from the key alone. key_length
// is at least kMinKeyLength.
inline int32_t first_round_of_key(const unsigned char *key,
                                  uint64_t key_length) {
  const uint64_t selector =
      (uint64_t{key[1]} + uint64_t{key[2]}) % (key_length - 5);
  return key[selector] % kRotationCycle;
}

// The remainder keeps the sign of the block number.
inline int32_t rounds_of_block(int32_t block_number) {
  return kBaseRounds + block_number % kRoundCycle;
}

// The number of the block index blocks after first: block numbers are signed
// 32-bit values that wrap around modulo 2^32.
inline int32_t block_number_after(int32_t first, uint64_t index) {
  return static_cast<int32_t>(static_cast<uint32_t>(first) +
                              static_cast<uint32_t>(index));
}

// Round i rotates by 1 to 7 bits, never by a whole byte.
inline unsigned rotation_of_round(int32_t round) {
  return static_cast<unsigned>(round % kRotationCycle + 1);
}

// A block of 9 bytes or more is one little-endian integer, so eight of its
// bytes read as a little-endian word are one 64-bit digit of it.
inline uint64_t load_word(const unsigned char *bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  return word;
}

inline void store_word(unsigned char *bytes, uint64_t word) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  std::memcpy(bytes, &word, sizeof word);
}

} // namespace morvex::detail

#endif
