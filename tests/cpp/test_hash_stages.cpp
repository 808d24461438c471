// The stages of a round of the fast hash against the plain transforms, on
// every vector path.
#include "hash/digit_chain.h"
#include "hash/digit_emit.h"
#include "hash/mix_stage.h"
#include "hash/round_transforms.h"
#include "hash/shuffle_order.h"
#include "simd_paths.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using morvex::detail::ByteVector;
using support::random_bytes;

constexpr uint32_t kMultipliers[] = {23, 71, 997, 1997};

class HashStages : public support::OnEverySimdPath {};

TEST_P(HashStages, MixIntoMatchesMixBytesForEveryTweak) {
  std::mt19937_64 rng(7);
  for (int32_t tweak = -64; tweak <= 125; ++tweak) {
    // Lengths that end before, in and after the tweak's cycle of 23, and
    // that leave every tail of the vectors' 16 and 32 bytes.
    for (std::size_t length :
         {0u, 1u, 5u, 23u, 24u, 46u, 79u, 80u, 300u, 333u}) {
      length += static_cast<std::size_t>(tweak & 31);
      const ByteVector bytes = random_bytes(rng, length);
      const morvex::detail::MixResult expected =
          morvex::detail::mix_bytes(bytes, tweak);
      ByteVector mixed(length + 1, 0xEE);
      const int32_t after =
          morvex::detail::mix_into(bytes.data(), length, tweak, mixed.data());
      EXPECT_EQ(std::string(mixed.begin(), mixed.end() - 1), expected.mixed)
          << tweak << " " << length;
      EXPECT_EQ(mixed.back(), 0xEE) << "wrote past the end";
      EXPECT_EQ(after, expected.tweak) << tweak << " " << length;
    }
  }
}

// Texts that share a prefix mix as a whole, whether the prefix's mix was made
// for that start tweak just now, copied from an earlier text, or (past the
// cached length) mixed again; a new prefix replaces the last one's.
TEST_P(HashStages, PrefixedMixMatchesMixBytesOfTheWholeText) {
  using morvex::detail::PrefixedMix;
  std::mt19937_64 rng(11);
  PrefixedMix prefixed;
  for (const std::size_t prefix_size :
       {std::size_t{0}, std::size_t{1}, std::size_t{37},
        PrefixedMix::kMostCachedPrefix, PrefixedMix::kMostCachedPrefix + 1}) {
    const ByteVector prefix = random_bytes(rng, prefix_size);
    prefixed.start(prefix.data(), prefix.size());
    for (int pass = 0; pass < 2; ++pass) {
      for (int32_t tweak = -64; tweak <= 125; ++tweak) {
        const std::size_t rest_size = static_cast<std::size_t>(tweak + 64) % 7 *
                                      static_cast<std::size_t>(1 + pass * 40);
        const ByteVector rest = random_bytes(rng, rest_size);
        ByteVector whole = prefix;
        whole.insert(whole.end(), rest.begin(), rest.end());
        const morvex::detail::MixResult expected =
            morvex::detail::mix_bytes(whole, tweak);
        ByteVector mixed(whole.size() + 1, 0xEE);
        const int32_t after =
            prefixed.mix_into(rest.data(), rest.size(), tweak, mixed.data());
        EXPECT_EQ(std::string(mixed.begin(), mixed.end() - 1), expected.mixed)
            << prefix_size << " " << tweak << " " << pass;
        EXPECT_EQ(mixed.back(), 0xEE) << "wrote past the end";
        EXPECT_EQ(after, expected.tweak) << prefix_size << " " << tweak;
      }
    }
  }
}

// The vector forms would read bytes they had already mixed: mix_into refuses
// buffers that share a byte, and only those.
TEST(MixInto, RefusesOverlappingBuffers) {
  struct Case {
    std::size_t in;
    std::size_t out;
    std::size_t size;
    bool overlapping;
  };
  const Case cases[] = {
      {0, 0, 100, true},  {0, 1, 99, true},   {1, 0, 99, true},
      {0, 49, 50, true},  {49, 0, 50, true},  {0, 50, 50, false},
      {50, 0, 50, false}, {20, 20, 0, false},
  };
  for (const Case &c : cases) {
    ByteVector buffer(100, 0x41);
    const auto mix = [&] {
      return morvex::detail::mix_into(buffer.data() + c.in, c.size, 30,
                                      buffer.data() + c.out);
    };
    if (c.overlapping) {
      EXPECT_THROW(mix(), std::logic_error) << c.in << " " << c.out;
      EXPECT_EQ(buffer, ByteVector(100, 0x41)) << "written before refusing";
    } else {
      EXPECT_NO_THROW(mix()) << c.in << " " << c.out;
    }
  }
}

// The accumulator before each byte, and after the last, the plain way.
std::vector<unsigned char> plain_states(uint32_t multiplier,
                                        const ByteVector &bytes,
                                        uint64_t &accumulator) {
  std::vector<unsigned char> states;
  std::string digits;
  for (const unsigned char byte : bytes) {
    states.push_back(static_cast<unsigned char>(accumulator));
    morvex::detail::digit_stream(accumulator, multiplier, ByteVector{byte},
                                 digits, false);
  }
  return states;
}

// Every state and byte value, so that every value the digits are computed
// from occurs: the vector forms' division is exact for all of them.
TEST_P(HashStages, EmitDigitsMatchesDigitStreamForEveryStateAndByte) {
  ByteVector bytes;
  ByteVector states;
  for (uint32_t state = 0; state <= morvex::detail::kMostAccumulator; ++state) {
    for (uint32_t byte = 0; byte < 256; ++byte) {
      states.push_back(static_cast<unsigned char>(state));
      bytes.push_back(static_cast<unsigned char>(byte));
    }
  }
  for (const uint32_t multiplier : kMultipliers) {
    std::string expected = "kept";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      uint64_t accumulator = states[i];
      morvex::detail::digit_stream(accumulator, multiplier,
                                   ByteVector{bytes[i]}, expected, false);
    }
    std::string digits = "kept";
    morvex::detail::emit_digits(multiplier, bytes.data(), states.data(),
                                bytes.size(), digits);
    EXPECT_EQ(digits, expected) << multiplier;
  }
}

TEST_P(HashStages, AppendDigitsMatchesDigitStream) {
  std::mt19937_64 rng(11);
  std::vector<unsigned char> scratch;
  for (const uint32_t multiplier : kMultipliers) {
    for (uint32_t start = 0; start <= 128; ++start) {
      for (const bool closing : {false, true}) {
        // Bytes of any value, and the 0x00 to 0x59 of the hash's mixed
        // texts; every length up to 128 for the vectors' tails.
        ByteVector bytes = random_bytes(rng, start);
        if (start % 3 == 0) {
          for (auto &byte : bytes) {
            byte %= 90;
          }
        }
        uint64_t expected_accumulator = start;
        std::string expected = "kept";
        morvex::detail::digit_stream(expected_accumulator, multiplier, bytes,
                                     expected, closing);
        std::string digits = "kept";
        const uint32_t accumulator = morvex::detail::append_digits(
            multiplier, start, bytes.data(), bytes.size(), digits, closing,
            scratch);
        EXPECT_EQ(digits, expected) << multiplier << " from " << start;
        EXPECT_EQ(accumulator, expected_accumulator)
            << multiplier << " from " << start;
      }
    }
  }
}

// Mixed-like bytes gathered through a shuffle order, from every start: the
// speculative chain must match the plain one whether a guess was right, a
// guessed chain is met on the way, or none is met.
TEST(DigitChains, GatheredChainMatchesThePlainStates) {
  std::mt19937_64 rng(13);
  morvex::detail::DigitChains chains;
  for (std::size_t size = 0; size < 700; size += 1 + size / 8) {
    for (uint32_t start = 0; start <= 128; start += 8) {
      ByteVector source = random_bytes(rng, size);
      for (auto &byte : source) {
        byte %= 90;
      }
      const morvex::detail::ShuffleOrder order =
          morvex::detail::josephus_order(size, static_cast<int32_t>(size % 5));
      ByteVector shuffled;
      for (const uint32_t from : order) {
        shuffled.push_back(source[from]);
      }
      uint64_t expected_end = start;
      const std::vector<unsigned char> expected =
          plain_states(71, shuffled, expected_end);

      ByteVector gathered(size);
      std::vector<unsigned char> states(size);
      const uint32_t end =
          chains.run_gathered(71, source.data(), order.data(), size, start,
                              gathered.data(), states.data());
      EXPECT_EQ(gathered, shuffled) << size;
      EXPECT_EQ(states, expected) << size << " from " << start;
      EXPECT_EQ(end, expected_end) << size << " from " << start;
    }
  }
}

TEST(DigitChains, ChainsBesideEachOtherMatchThePlainStates) {
  std::mt19937_64 rng(17);
  morvex::detail::DigitChains chains;
  for (const std::size_t size : {0u, 1u, 100u, 631u}) {
    for (const std::size_t other_size : {0u, 1u, 99u, 632u, 1500u}) {
      const ByteVector source = random_bytes(rng, size);
      const ByteVector other = random_bytes(rng, other_size);
      const morvex::detail::ShuffleOrder order =
          morvex::detail::josephus_order(size, 3);
      ByteVector shuffled;
      for (const uint32_t from : order) {
        shuffled.push_back(source[from]);
      }
      uint64_t expected_end = 5;
      uint64_t expected_other_end = 128;
      const std::vector<unsigned char> expected =
          plain_states(71, shuffled, expected_end);
      const std::vector<unsigned char> expected_other =
          plain_states(997, other, expected_other_end);

      ByteVector gathered(size);
      std::vector<unsigned char> states(size);
      std::vector<unsigned char> other_states(other_size);
      const std::array<uint32_t, 2> ends =
          chains.run_beside(71, source.data(), order.data(), size, 5,
                            gathered.data(), states.data(), 997, other.data(),
                            other_size, 128, other_states.data());
      EXPECT_EQ(gathered, shuffled);
      EXPECT_EQ(states, expected) << size << " beside " << other_size;
      EXPECT_EQ(other_states, expected_other) << size << " " << other_size;
      EXPECT_EQ(ends[0], expected_end);
      EXPECT_EQ(ends[1], expected_other_end);
    }
  }
}

TEST(DigitChains, OnlyTheHashsMultipliersHaveAChain) {
  EXPECT_THROW(morvex::detail::chain_table(70), std::invalid_argument);
}

TEST(ShuffleOrder, JosephusOrderMatchesShuffleBytes) {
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

// Lengths that wander as a hash's round lengths do, so that most orders are
// derived from one a few lengths away, up and down, and some are made afresh.
TEST(ShuffleOrder, OrdersDerivedFromNearLengthsMatchJosephusOrder) {
  std::mt19937_64 rng(19);
  morvex::detail::ShuffleOrders orders;
  std::size_t length = 40;
  for (int i = 0; i < 600; ++i) {
    const auto step = static_cast<int32_t>(rng() % 5);
    const auto draw = [&rng](std::size_t below) {
      return static_cast<std::size_t>(rng() % below);
    };
    length = i % 100 == 99 ? 1 + draw(300)
                           : std::max<std::size_t>(1, length + draw(9) - 4);
    EXPECT_EQ(orders.get(length, step),
              morvex::detail::josephus_order(length, step))
        << "length " << length << " step " << step;
  }
}

MORVEX_ON_EVERY_SIMD_PATH(HashStages);

} // namespace
