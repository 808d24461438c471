// The container salt: random bytes mixed with a process-wide call counter and
// the clock, so that salts stay distinct even when the random source fails.
#include "cipher/cipher_salt.h"
#include "morvex.h"
#include "salt_characters.h"

#include <atomic>
#include <chrono>

namespace {

constexpr uint64_t kGoldenRatio = 0x9e3779b97f4a7c15;

std::atomic<uint64_t> call_counter{0};

unsigned char byte_of(uint64_t value, unsigned index) {
  return static_cast<unsigned char>(value >> (8 * index));
}

} // namespace

namespace morvex::detail {

std::string mix_cipher_salt(const unsigned char (&random)[kCipherSaltLength],
                            uint64_t n, int64_t t) {
  unsigned char mixed[kCipherSaltLength];
  for (unsigned i = 0; i < kCipherSaltLength; ++i) {
    const uint64_t multiplier = (i + 1) * kGoldenRatio;
    mixed[i] = static_cast<unsigned char>(random[i] ^ byte_of(n, i % 8) ^
                                          byte_of(multiplier * n, 7));
  }
  const auto clock = static_cast<uint64_t>(t);
  for (unsigned j = 0; j < 8; ++j) {
    mixed[8 + j] = static_cast<unsigned char>(mixed[8 + j] ^ byte_of(clock, j));
  }

  // Characters 1 and 2 come from the counter alone, so consecutive calls
  // always differ in character 1.
  std::string salt(kCipherSaltLength, '\0');
  salt[0] = salt_letter(mixed[0]);
  salt[1] = salt_character(n);
  salt[2] = salt_character(n >> 8);
  for (unsigned i = 3; i < kCipherSaltLength; ++i) {
    salt[i] = salt_character(mixed[i]);
  }
  return salt;
}

} // namespace morvex::detail

std::string generate_cipher_salt() {
  // Bytes the random source does not deliver stay zero; the counter and the
  // clock still make the salt distinct, so a failure here is not an error.
  unsigned char random[morvex::detail::kCipherSaltLength] = {};
  (void)get_random_bytes(random, sizeof random);
  const uint64_t n = call_counter.fetch_add(1) + 1;
  const int64_t t = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  return morvex::detail::mix_cipher_salt(random, n, t);
}
