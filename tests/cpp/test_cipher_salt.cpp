// The container salt: its construction from fixed ingredients, its alphabet,
// and its behaviour when the random source fails.
#include "cipher/cipher_salt.h"
#include "hash/random_source.h"
#include "morvex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using morvex::detail::kCipherSaltLength;
using morvex::detail::mix_cipher_salt;

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

void expect_well_formed(const std::string &salt) {
  ASSERT_EQ(salt.size(), kCipherSaltLength);
  EXPECT_TRUE(is_ascii_letter(salt[0])) << salt;
  for (size_t i = 1; i < salt.size(); ++i) {
    EXPECT_GE(salt[i], '%') << salt;
    EXPECT_LE(salt[i], '}') << salt;
  }
}

// Restores the system random source when a test ends.
class FailingRandomSource : public ::testing::Test {
protected:
  void SetUp() override {
    morvex::detail::set_random_device_path_for_testing(
        "/nonexistent/morvex-random");
  }
  void TearDown() override {
    morvex::detail::set_random_device_path_for_testing(nullptr);
  }
};

struct MixCase {
  unsigned char random[kCipherSaltLength];
  uint64_t n;
  int64_t t;
  const char *salt;
};

// Computed independently with the Python reference transcription.
TEST(CipherSalt, MixMatchesReference) {
  const MixCase cases[] = {
      {{0}, 1, 0, "d&%D<(xdZS?6-sjV"},
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
       2,
       1700000000123456789,
       "k'%eO;mW%d<VVR8Q"},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
        0xff, 0xff, 0xff, 0xff},
       UINT64_MAX,
       -1,
       "Tg&S[ox3[S?6-sjV"},
      {{200, 201, 202, 203, 204, 205, 206, 207, 208, 209, 210, 211, 212, 213,
        214, 215},
       0x0123456789abcdef,
       INT64_MIN,
       "R\\N<a6(vs-f?5Enk"},
  };
  for (const MixCase &c : cases) {
    EXPECT_EQ(mix_cipher_salt(c.random, c.n, c.t), c.salt);
  }
}

// Without random bytes, characters 0 to 7 depend on the counter alone and
// characters 8 to 15 on the counter and the clock.
TEST(CipherSalt, ClockReachesOnlyTheSecondHalf) {
  const unsigned char zeros[kCipherSaltLength] = {};
  const std::string earlier = mix_cipher_salt(zeros, 1, 0);
  const std::string later = mix_cipher_salt(zeros, 1, 1700000000000000000);
  EXPECT_EQ(later, "d&%D<(xdZSY(i`Eg");
  EXPECT_EQ(earlier.substr(0, 8), later.substr(0, 8));
  EXPECT_NE(earlier.substr(8), later.substr(8));
}

TEST(CipherSalt, GeneratedSaltsAreWellFormedAndDistinct) {
  std::string previous = generate_cipher_salt();
  expect_well_formed(previous);
  for (int i = 0; i < 500; ++i) {
    const std::string salt = generate_cipher_salt();
    expect_well_formed(salt);
    EXPECT_NE(salt, previous);
    // Character 1 is "%" + (n mod 89) and the counter goes up by one per call.
    EXPECT_EQ(salt[1] - '%', (previous[1] - '%' + 1) % 89) << previous << salt;
    previous = salt;
  }
}

TEST_F(FailingRandomSource, SaltIsStillMadeFromCounterAndClock) {
  const std::string first = generate_cipher_salt();
  const std::string second = generate_cipher_salt();
  expect_well_formed(first);
  expect_well_formed(second);
  EXPECT_NE(first[1], second[1]);
}

} // namespace
