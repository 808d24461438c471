// The block transform against its literal transcription as the oracle,
// against published vectors, and for exact round trips.
#include "morvex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "published_vectors.h"
#include "test_support.h"
#include "tests/reference/block_transform.h"

namespace {

using support::Bytes;
using support::from_hex;
using support::random_bytes;

// ---------------------------------------------------------------------------
// The core functions on a copy, so results compare as values.

Bytes core_rotate_left(Bytes buffer, int32_t count) {
  // The parameter is a copy, so the in-place rotation changes only that copy, and a caller can
  // rotate the same input again for the next comparison.
  rotate_left(buffer.data(), buffer.size(), count);
  return buffer;
}

Bytes core_rotate_right(Bytes buffer, int32_t count) {
  rotate_right(buffer.data(), buffer.size(), count);
  return buffer;
}

// Key and buffer travel as pointer and length. The block number takes the whole int32_t range,
// negative values included.
Bytes core_forward(Bytes buffer, const Bytes &key, int32_t block) {
  byte_manipulations(buffer.data(), buffer.size(), key.data(), key.size(),
                     block);
  return buffer;
}

Bytes core_reverse(Bytes buffer, const Bytes &key, int32_t block) {
  byte_manipulations_reverse(buffer.data(), buffer.size(), key.data(),
                             key.size(), block);
  return buffer;
}

// ---------------------------------------------------------------------------
// Rotations.

struct RotationCase {
  const char *name;
  Bytes input;
  int32_t count;
  // Serves twice: the expected result of turning input left, and the input that a right turn by
  // the same count must bring back to input.
  Bytes rotated_left;
};

TEST(Rotation, WorkedExamples) {
  // The count is taken modulo the width in bits. On one byte, 9 acts as 1 and -1 as 7, so 0x81
  // becomes 0xc0; on three bytes, 48 is two full turns of 24. Up to eight bytes, the top bit of
  // byte 0 wraps to the last byte. From nine bytes on, it moves into byte 1 instead, because byte
  // 0 is then the lowest.
  const RotationCase cases[] = {
      {"one byte is an 8-bit rotation", {0x81}, 1, {0x03}},
      {"count 9 acts as 1 on one byte", {0x81}, 9, {0x03}},
      {"count -1 acts as 7 on one byte", {0x81}, -1, {0xc0}},
      {"three bytes read big-endian",
       {0x80, 0x00, 0x00},
       1,
       {0x00, 0x00, 0x01}},
      {"eight bytes read big-endian",
       {0x80, 0, 0, 0, 0, 0, 0, 0},
       1,
       {0, 0, 0, 0, 0, 0, 0, 0x01}},
      {"eight bytes lose no bit",
       {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0},
       4,
       {0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01}},
      {"nine bytes read little-endian",
       {0x80, 0, 0, 0, 0, 0, 0, 0, 0},
       1,
       {0x00, 0x01, 0, 0, 0, 0, 0, 0, 0}},
      {"last byte of a long buffer carries into byte 0",
       {0, 0, 0, 0, 0, 0, 0, 0, 0x80},
       1,
       {0x01, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"whole bytes only move bytes",
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
       16,
       {8, 9, 0, 1, 2, 3, 4, 5, 6, 7}},
      {"a multiple of the width changes nothing", {1, 2, 3}, 48, {1, 2, 3}},
      {"count 0 changes nothing", {1, 2, 3}, 0, {1, 2, 3}},
  };
  for (const RotationCase &c : cases) {
    SCOPED_TRACE(c.name);
    // The transcription must give the same hand-written answer, so an error shared by the core and
    // its oracle would still show here.
    EXPECT_EQ(core_rotate_left(c.input, c.count), c.rotated_left);
    EXPECT_EQ(reference::rotate_left(c.input, c.count), c.rotated_left);
    EXPECT_EQ(core_rotate_right(c.rotated_left, c.count), c.input);
  }
}

TEST(Rotation, EmptyBufferIsNeverTouched) {
  // There is nothing to compare: the test passes if the calls return. An empty buffer has a width
  // of zero bits, so the size must be checked before the count is reduced modulo the width or the
  // null pointer is read.
  rotate_left(nullptr, 0, 5);
  rotate_right(nullptr, 0, -5);
}

TEST(Rotation, NegativeCountTurnsTheOtherWay) {
  // Nine bytes are 72 bits wide, so the counts include one below the width, the width itself, and
  // 1000, which is 13 full turns and 64 bits more.
  const Bytes buffer = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 0x11};
  for (const int32_t count : {1, 7, 8, 13, 71, 72, 1000}) {
    EXPECT_EQ(core_rotate_left(buffer, -count),
              core_rotate_right(buffer, count));
    EXPECT_EQ(core_rotate_right(buffer, -count),
              core_rotate_left(buffer, count));
  }
}

TEST(Rotation, MatchesLiteralTranscription) {
  std::mt19937_64 rng(20240601);
  std::vector<size_t> sizes;
  // These sizes cross the change of byte order between eight and nine bytes, and meet every
  // remainder modulo eight several times.
  for (size_t size = 1; size <= 40; ++size) {
    sizes.push_back(size);
  }
  for (const size_t size : {127u, 128u, 1023u, 1024u, 1025u, 3000u}) {
    sizes.push_back(size);
  }
  // The smallest int32_t has no positive counterpart, so a rotation that simply negated its count
  // would overflow on it.
  const int32_t extremes[] = {std::numeric_limits<int32_t>::min(),
                              std::numeric_limits<int32_t>::max()};
  for (const size_t size : sizes) {
    const Bytes buffer = random_bytes(rng, size);
    std::vector<int32_t> counts(std::begin(extremes), std::end(extremes));
    // Around the width as well as anywhere in the range.
    const uint64_t width = 8 * size;
    for (int i = 0; i < 6; ++i) {
      // The cast keeps the low 32 bits of the draw, so negative counts turn up as readily as
      // positive ones.
      counts.push_back(static_cast<int32_t>(rng()));
      // Gives a count from -width to 2 * width - 1. For one byte that is -8 to 15, which covers a
      // full turn either way and the counts just past it.
      counts.push_back(static_cast<int32_t>(rng() % (3 * width)) -
                       static_cast<int32_t>(width));
    }
    for (const int32_t count : counts) {
      SCOPED_TRACE("size " + std::to_string(size) + ", count " +
                   std::to_string(count));
      const Bytes left = core_rotate_left(buffer, count);
      EXPECT_EQ(left, reference::rotate_left(buffer, count));
      EXPECT_EQ(core_rotate_right(buffer, count),
                reference::rotate_right(buffer, count));
      // The right turn starts from the left turn's result, so this checks that the two undo each
      // other, apart from their agreement with the transcription.
      EXPECT_EQ(core_rotate_right(left, count), buffer);
    }
  }
}

// ---------------------------------------------------------------------------
// XOR with a repeating key.

TEST(XorBytes, KeyRestartsAtEveryBuffer) {
  const Bytes key = {1, 2, 3};
  // A buffer of zeros shows the key bytes as they were applied: byte 6 meets key byte 6 mod 3 = 0,
  // hence the final 1.
  Bytes buffer(7, 0);
  xor_bytes(buffer.data(), buffer.size(), key.data(), key.size());
  EXPECT_EQ(buffer, (Bytes{1, 2, 3, 1, 2, 3, 1}));

  // The call before ended on the first key byte. Had the key position carried over, this buffer
  // would become 0xfd, 0xfc; starting afresh gives 0xff ^ 1 = 0xfe and 0xff ^ 2 = 0xfd.
  Bytes shorter_than_key = {0xff, 0xff};
  xor_bytes(shorter_than_key.data(), shorter_than_key.size(), key.data(),
            key.size());
  EXPECT_EQ(shorter_than_key, (Bytes{0xfe, 0xfd}));
}

TEST(XorBytes, EmptyKeyLeavesBufferAlone) {
  Bytes buffer = {1, 2, 3};
  // With a key length of zero there is no key byte to repeat, so the null key must not be read,
  // nor an index taken modulo zero.
  xor_bytes(buffer.data(), buffer.size(), nullptr, 0);
  EXPECT_EQ(buffer, (Bytes{1, 2, 3}));
}

// ---------------------------------------------------------------------------
// Block transform.

TEST(BlockTransform, PublishedVectors) {
  for (const published::BlockVector &v : published::kBlockVectors) {
    SCOPED_TRACE("block " + std::to_string(v.block));
    const Bytes key = from_hex(v.key);
    const Bytes input = from_hex(v.input);
    const Bytes forward = from_hex(v.forward);
    // Forward and reverse are each held to the published bytes, so a pair that merely undid each
    // other would not pass.
    EXPECT_EQ(core_forward(input, key, v.block), forward);
    EXPECT_EQ(core_reverse(forward, key, v.block), input);
    EXPECT_EQ(reference::byte_manipulations(input, key, v.block), forward);
  }
}

// By the remainder rule these run from 5 rounds (block -5) to 15 (blocks 5 and 11). The largest
// number leaves remainder 1 and runs 11 rounds; the smallest leaves -2 and runs 8.
const int32_t kBlockNumbers[] = {0,
                                 1,
                                 5,
                                 6,
                                 11,
                                 -1,
                                 -5,
                                 -6,
                                 -7,
                                 std::numeric_limits<int32_t>::max(),
                                 std::numeric_limits<int32_t>::min()};

// Every block size the container produces, with random keys and every kind
// of block number.
TEST(BlockTransform, EverySizeRoundTrips) {
  std::mt19937_64 rng(7);
  for (size_t size = 1; size <= 1024; ++size) {
    // Key lengths run from 6 to 305. A shorter key would leave the buffer unchanged, and the round
    // trip would then hold without testing anything.
    const Bytes key = random_bytes(rng, 6 + static_cast<size_t>(rng() % 300));
    const Bytes buffer = random_bytes(rng, size);
    std::vector<int32_t> blocks(std::begin(kBlockNumbers),
                                std::end(kBlockNumbers));
    blocks.push_back(static_cast<int32_t>(rng()));
    for (const int32_t block : blocks) {
      // This shows only that reverse undoes forward; whether either gives the right bytes is
      // settled by the comparison with the transcription.
      EXPECT_EQ(core_reverse(core_forward(buffer, key, block), key, block),
                buffer)
          << "size " << size << ", block " << block;
    }
  }
}

// The literal oracle is slow, so it sees every short size, a spread of the
// others and the sizes next to the block size.
TEST(BlockTransform, MatchesLiteralTranscription) {
  std::mt19937_64 rng(11);
  std::vector<size_t> sizes;
  for (size_t size = 1; size <= 64; ++size) {
    sizes.push_back(size);
  }
  // The step is odd, so these sizes alternate between odd and even and reach both ways of choosing
  // a block number below.
  for (size_t size = 65; size < 1016; size += 31) {
    sizes.push_back(size);
  }
  for (size_t size = 1016; size <= 1024; ++size) {
    sizes.push_back(size);
  }
  for (const size_t size : sizes) {
    const Bytes key = random_bytes(rng, 6 + static_cast<size_t>(rng() % 300));
    const Bytes buffer = random_bytes(rng, size);
    // Even sizes draw any block number; odd sizes walk through the table. Size 5 takes entry 5,
    // which is -1, and size 21 takes entry 21 mod 11 = 10, the smallest int32_t.
    const int32_t block = (size % 2 == 0)
                              ? static_cast<int32_t>(rng())
                              : kBlockNumbers[size % std::size(kBlockNumbers)];
    SCOPED_TRACE("size " + std::to_string(size) + ", block " +
                 std::to_string(block));
    EXPECT_EQ(core_forward(buffer, key, block),
              reference::byte_manipulations(buffer, key, block));
    // Reverse gets the random buffer itself, not forward's output, so it is compared with its
    // transcription independently of forward.
    EXPECT_EQ(core_reverse(buffer, key, block),
              reference::byte_manipulations_reverse(buffer, key, block));
  }
}

TEST(BlockTransform, BuffersLongerThanABlock) {
  std::mt19937_64 rng(13);
  const Bytes key = random_bytes(rng, 241);
  for (const size_t size : {1025u, 4096u}) {
    const Bytes buffer = random_bytes(rng, size);
    // One block number covers the whole buffer, even at 4096 bytes.
    const Bytes forward = core_forward(buffer, key, 3);
    EXPECT_EQ(forward, reference::byte_manipulations(buffer, key, 3));
    EXPECT_EQ(core_reverse(forward, key, 3), buffer);
  }
}

TEST(BlockTransform, KeysShorterThanSixBytesChangeNothing) {
  const Bytes buffer = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
  const Bytes key = {1, 2, 3, 4, 5, 6};
  // The key pointer stays valid throughout and only the length passed varies, from 0 to 5.
  for (size_t length = 0; length < 6; ++length) {
    Bytes forward = buffer;
    byte_manipulations(forward.data(), forward.size(), key.data(), length, 0);
    EXPECT_EQ(forward, buffer) << length;
    Bytes reverse = buffer;
    byte_manipulations_reverse(reverse.data(), reverse.size(), key.data(),
                               length, 0);
    EXPECT_EQ(reverse, buffer) << length;
  }
  // One more key byte does change the buffer, so the equalities above come from the short length
  // and not from a transform that does nothing.
  EXPECT_NE(core_forward(buffer, key, 0), buffer);
}

// The block number enters only through the round count, 10 + (B rem 6).
TEST(BlockTransform, BlockNumberSelectsRoundCount) {
  std::mt19937_64 rng(17);
  const Bytes key = random_bytes(rng, 64);
  // One size for each byte order: 5 bytes are read big-endian, 1024 little-endian.
  for (const size_t size : {5u, 1024u}) {
    const Bytes buffer = random_bytes(rng, size);
    EXPECT_EQ(core_forward(buffer, key, 0), core_forward(buffer, key, 6));
    EXPECT_EQ(core_forward(buffer, key, 5), core_forward(buffer, key, 11));
    // 600001 leaves remainder 1, so both sides run 11 rounds.
    EXPECT_EQ(core_forward(buffer, key, 1), core_forward(buffer, key, 600001));
    // Without an inequality, a transform that ignored the block number would pass the equalities
    // above.
    EXPECT_NE(core_forward(buffer, key, 0), core_forward(buffer, key, 1));
    // Remainders keep the sign of the block number: -1 runs 9 rounds, -6
    // runs 10 like block 0.
    EXPECT_EQ(core_forward(buffer, key, -6), core_forward(buffer, key, 0));
    EXPECT_EQ(core_forward(buffer, key, -1), core_forward(buffer, key, -7));
    // A remainder rounded towards minus infinity would turn -1 into 5 and give 15 rounds instead
    // of 9; this catches it.
    EXPECT_NE(core_forward(buffer, key, -1), core_forward(buffer, key, 5));
  }
}

} // namespace
