// The fast password hash against its plain form, on random and rare inputs,
// on every vector path.
#include "hash/derive.h"
#include "reference_hash.h"
#include "simd_paths.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace {

using support::MallocPtr;

class ReferenceHash : public support::OnEverySimdPath {};

std::string fast(const std::string &password, int32_t cost,
                 const std::string &salt) {
  const MallocPtr<char> hash(
      morvex::detail::derive_hash(password.c_str(), cost, salt.c_str()));
  return hash.get();
}

std::string oracle(const std::string &password, int32_t cost,
                   const std::string &salt) {
  return reference::derive_hash(password, cost, salt);
}

void expect_same(const std::string &password, int32_t cost,
                 const std::string &salt) {
  EXPECT_EQ(fast(password, cost, salt), oracle(password, cost, salt))
      << "password " << testing::PrintToString(password) << " salt "
      << testing::PrintToString(salt) << " cost " << cost;
}

// Texts without NUL: bytes 0x01 to 0xFF, often "$" or 0x80 and up.
std::string random_text(std::mt19937_64 &rng, std::size_t min_length,
                        std::size_t max_length) {
  std::uniform_int_distribution<std::size_t> length(min_length, max_length);
  std::uniform_int_distribution<int> kind(0, 3);
  std::uniform_int_distribution<int> any_byte(1, 255);
  std::uniform_int_distribution<int> printable(0x20, 0x7E);
  std::string text(length(rng), '\0');
  for (char &ch : text) {
    switch (kind(rng)) {
    case 0:
      ch = '$';
      break;
    case 1:
      ch = static_cast<char>(any_byte(rng));
      break;
    default:
      ch = static_cast<char>(printable(rng));
    }
  }
  return text;
}

TEST_P(ReferenceHash, FastHashMatchesOnRandomInputs) {
  std::mt19937_64 rng(20240607);
  std::uniform_int_distribution<int32_t> cost(0, 8);
  // Empty and very short salts make the shortest round texts.
  const std::size_t max_salt_lengths[] = {0, 2, 3, 16, 40};
  for (int i = 0; i < 400; ++i) {
    const std::size_t max_salt = max_salt_lengths[i % 5];
    expect_same(random_text(rng, 0, 40), cost(rng),
                random_text(rng, 0, max_salt));
  }
}

// A long salt stands twice in every round text, and the hash string settles
// near 33 characters per salt byte, so the texts of a round run to tens of
// kilobytes: the costs stay low, where the plain hash is still quick.
TEST_P(ReferenceHash, FastHashMatchesWithLongSalts) {
  std::mt19937_64 rng(20261216);
  std::uniform_int_distribution<int32_t> cost(0, 6);
  for (int i = 0; i < 16; ++i) {
    expect_same(random_text(rng, 0, 40), cost(rng),
                random_text(rng, 100, 1000));
  }
}

// Costs 9 to 12: from cost 10 on, the hash runs past round 764 and reads
// settled history.
TEST_P(ReferenceHash, FastHashMatchesAtHigherCosts) {
  std::mt19937_64 rng(20261217);
  for (int32_t cost = 9; cost <= 12; ++cost) {
    for (const std::size_t max_salt : {std::size_t{3}, std::size_t{24}}) {
      expect_same(random_text(rng, 0, 40), cost, random_text(rng, 0, max_salt));
    }
  }
  expect_same(random_text(rng, 0, 40), 10, random_text(rng, 100, 200));
}

TEST_P(ReferenceHash, FastHashMatchesOnRareInputs) {
  struct Case {
    const char *password;
    int32_t cost;
    const char *salt;
  };
  const Case cases[] = {
      // A later round picks the empty tail digest of round 0.
      {"", 2, "Ct"},
      {"", 3, "C\x13"},
      {"j", 5, "CH"},
      // Generated-salt length, high bytes, "$" in the salt, no salt.
      {"password", 8, "abcdefghijklmnop"},
      {"p\xc3\xa4ss\xff", 7, "\xe9t\xc3\xa9$"},
      {"", 8, ""},
      // Only the low five bits of a cost count: 31 runs no round, 38 runs 64.
      {"password", 31, "salt"},
      {"password", 38, "salt"},
  };
  for (const auto &c : cases) {
    expect_same(c.password, c.cost, c.salt);
  }
}

// From round 764 on, no further history entry can be picked (the index never
// exceeds 0x7E * 97), and the fast hash keeps no more rounds and reads the
// same few entries again.
TEST_P(ReferenceHash, FastHashMatchesBeyondThePickableHistory) {
  expect_same("password", 10, "abcdefghijklmnop");
  expect_same("", 10, "");
  expect_same("\xff", 10, "\xc3\xa9$");
}

MORVEX_ON_EVERY_SIMD_PATH(ReferenceHash);

} // namespace
