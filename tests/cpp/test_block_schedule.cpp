// The composed payload transform (one rotation and one XOR per full block)
// against the exported round-by-round block transform, and through it the
// literal transcription, on random keys, lengths and block numbers.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "cipher/block_schedule.h"
#include "cipher/parallel_cipher.h"
#include "morvex.h"
#include "test_support.h"
#include "tests/reference/block_transform.h"

namespace {

using morvex::detail::BlockKeySchedule;
using morvex::detail::Direction;
using support::block_by_block;
using support::Bytes;
using support::random_bytes;

Bytes composed(Bytes data, const BlockKeySchedule &schedule, int32_t first,
               Direction direction) {
  schedule.transform(data.data(), data.size(), first, direction);
  return data;
}

// Lengths that end in every kind of last block: none, a full one, a short
// one of each size class (1 to 8 bytes read big-endian, 9 and up
// little-endian), and any in between.
std::vector<size_t> payload_lengths(std::mt19937_64 &rng) {
  std::vector<size_t> lengths = {0, 1, 8, 9, 1023, 1024, 5000, 11 * 1024 + 5};
  for (size_t blocks = 1; blocks <= 4; ++blocks) {
    for (size_t extra = 0; extra <= 9; ++extra) {
      lengths.push_back(1024 * blocks + extra);
    }
  }
  for (int i = 0; i < 12; ++i) {
    lengths.push_back(static_cast<size_t>(rng() % 5001));
  }
  return lengths;
}

// Between them, these starts meet every round count (5 to 15) and the wrap
// from the largest block number to the smallest.
const int32_t kFirstBlocks[] = {
    0, 3, -1, -11, INT32_MAX - 2, INT32_MIN, INT32_MIN + 4};

TEST(BlockSchedule, PayloadEqualsTheBlocksTransformedOneByOne) {
  std::mt19937_64 rng(29);
  std::vector<size_t> key_lengths = {0, 1, 5, 6, 7, 241};
  for (int i = 0; i < 6; ++i) {
    key_lengths.push_back(static_cast<size_t>(rng() % 301));
  }
  for (const size_t key_length : key_lengths) {
    const Bytes key = random_bytes(rng, key_length);
    const BlockKeySchedule schedule(key.data(), key.size());
    for (const size_t length : payload_lengths(rng)) {
      const Bytes plain = random_bytes(rng, length);
      for (const int32_t first : kFirstBlocks) {
        SCOPED_TRACE("key length " + std::to_string(key_length) + ", length " +
                     std::to_string(length) + ", first " +
                     std::to_string(first));
        const Bytes encrypted =
            composed(plain, schedule, first, Direction::encrypt);
        ASSERT_EQ(encrypted,
                  block_by_block(plain, key, first, Direction::encrypt));
        ASSERT_EQ(composed(plain, schedule, first, Direction::decrypt),
                  block_by_block(plain, key, first, Direction::decrypt));
        ASSERT_EQ(composed(encrypted, schedule, first, Direction::decrypt),
                  plain);
      }
    }
  }
}

// The composition rests on an algebraic argument; here it meets the
// transcription itself for every round count, in both directions.
TEST(BlockSchedule, FullBlocksMatchTheLiteralTranscription) {
  std::mt19937_64 rng(31);
  for (const size_t key_length : {6u, 97u, 300u}) {
    const Bytes key = random_bytes(rng, key_length);
    const BlockKeySchedule schedule(key.data(), key.size());
    for (int32_t rounds = 5; rounds <= 15; ++rounds) {
      const int32_t block = rounds - 10;
      SCOPED_TRACE("key length " + std::to_string(key_length) + ", block " +
                   std::to_string(block));
      const Bytes plain = random_bytes(rng, 1024);
      EXPECT_EQ(composed(plain, schedule, block, Direction::encrypt),
                reference::byte_manipulations(plain, key, block));
      EXPECT_EQ(composed(plain, schedule, block, Direction::decrypt),
                reference::byte_manipulations_reverse(plain, key, block));
    }
  }
}

// Threads share one schedule and change nothing in the result.
TEST(BlockSchedule, SharedByWorkerThreads) {
  std::mt19937_64 rng(37);
  const Bytes key = random_bytes(rng, 241);
  const BlockKeySchedule schedule(key.data(), key.size());
  const Bytes plain = random_bytes(rng, 100 * 1024 + 9);
  const Bytes expected =
      block_by_block(plain, key, INT32_MAX - 50, Direction::encrypt);
  for (const int32_t threads : {2, 3, 8}) {
    Bytes data = plain;
    morvex::detail::parallel_cipher(data.data(), data.size(), schedule,
                                    INT32_MAX - 50, Direction::encrypt,
                                    threads);
    EXPECT_EQ(data, expected) << threads;
  }
}

} // namespace
