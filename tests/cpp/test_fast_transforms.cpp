// The fast forms of the round transforms against their plain forms.
#include "hash/fast_transforms.h"
#include "hash/round_transforms.h"
#include "hash/shuffle_order.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <random>
#include <string>

namespace {

using morvex::detail::ByteVector;
using support::random_bytes;

// The plain form returns its text and the next tweak together, while mix_into returns the tweak
// and appends the text; both results are compared.
TEST(FastTransforms, MixIntoMatchesMixBytesForEveryTweak) {
  std::mt19937_64 rng(7);
  for (int32_t tweak = -64; tweak <= 125; ++tweak) {
    // Lengths that end before, in and after the tweak's cycle of 23.
    for (const std::size_t length : {0u, 1u, 5u, 23u, 24u, 46u, 300u}) {
      const ByteVector bytes = random_bytes(rng, length);
      const morvex::detail::MixResult expected =
          morvex::detail::mix_bytes(bytes, tweak);
      // Existing text must survive, which shows that mix_into appends and does not overwrite.
      std::string mixed = "kept";
      const int32_t after =
          morvex::detail::mix_into(bytes.data(), bytes.size(), tweak, mixed);
      EXPECT_EQ(mixed, "kept" + expected.mixed) << tweak << " " << length;
      EXPECT_EQ(after, expected.tweak) << tweak << " " << length;
    }
  }
}

// The fast form takes the multiplier as a template argument and the plain one at run time, hence
// one instantiation for each multiplier tested. start serves both as the byte count and as the
// initial accumulator, so the lengths 0 to 128 each begin from another state.
template <uint32_t Multiplier> void expect_digits_match(std::mt19937_64 &rng) {
  for (uint64_t start = 0; start <= 128; ++start) {
    for (const bool closing : {false, true}) {
      // Bytes of any value, and the 0x00 to 0x59 of the hash's mixed texts.
      ByteVector bytes = random_bytes(rng, start);
      if (start % 3 == 0) {
        for (auto &byte : bytes) {
          byte %= 90;
        }
      }
      uint64_t expected_accumulator = start;
      std::string expected = "kept";
      morvex::detail::digit_stream(expected_accumulator, Multiplier, bytes,
                                   expected, closing);
      uint64_t accumulator = start;
      std::string digits = "kept";
      morvex::detail::append_digits<Multiplier>(
          accumulator, std::string(bytes.begin(), bytes.end()), digits,
          closing);
      EXPECT_EQ(digits, expected) << Multiplier << " from " << start;
      // The accumulator carries over into a following call, so equal digits alone would not be
      // enough.
      EXPECT_EQ(accumulator, expected_accumulator)
          << Multiplier << " from " << start;
    }
  }
}

TEST(FastTransforms, AppendDigitsMatchesDigitStream) {
  std::mt19937_64 rng(11);
  expect_digits_match<23>(rng);
  expect_digits_match<71>(rng);
  expect_digits_match<997>(rng);
  expect_digits_match<1997>(rng);
}

// josephus_order yields source indices: output position k takes bytes[order[k]]. As each byte
// equals its own index, a wrong, missing or repeated index shows in the comparison. At 257 bytes
// the value 0 would occur twice, so the lengths stop at 256.
TEST(FastTransforms, JosephusOrderMatchesShuffleBytes) {
  for (int32_t step = 0; step <= 4; ++step) {
    for (std::size_t length = 0; length <= 256; ++length) {
      ByteVector bytes(length);
      std::iota(bytes.begin(), bytes.end(), 0); // distinct up to 256
      ByteVector gathered;
      for (const uint32_t index :
           morvex::detail::josephus_order(length, step)) {
        gathered.push_back(bytes[index]);
      }
      EXPECT_EQ(gathered, morvex::detail::shuffle_bytes(bytes, step))
          << "length " << length << " step " << step;
    }
  }
}

} // namespace
