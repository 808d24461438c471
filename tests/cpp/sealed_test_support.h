// Helpers shared by the sealed container tests: fixed salts and seeds, so
// that a container is the same bytes on every run, and password keys at the
// lowest cost.
#ifndef MORVEX_TESTS_SEALED_TEST_SUPPORT_H
#define MORVEX_TESTS_SEALED_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "sealed/sealed.h"
#include "test_support.h"

namespace support {

inline morvex::sealed::Salt salt_of(std::string_view text) {
  morvex::sealed::Salt salt{};
  std::memcpy(salt.data(), text.data(), salt.size());
  return salt;
}

inline const morvex::sealed::Salt kSealedSalt = salt_of("Kq%7}zR(a]wxY3pL");

// A seed of the given byte and the bytes after it.
inline morvex::sealed::Seed seed_from(unsigned char first) {
  morvex::sealed::Seed seed{};
  for (size_t index = 0; index < seed.size(); ++index) {
    seed[index] = static_cast<unsigned char>(first + index);
  }
  return seed;
}

inline const morvex::sealed::Seed kSealedSeed = seed_from(0xA0);

// The password key of password, version 2 unless told, at cost 0 on one
// thread unless told.
inline std::unique_ptr<morvex::sealed::PasswordKey>
password_key(std::string_view password,
             const morvex::sealed::Salt &salt = kSealedSalt, int32_t lanes = 1,
             int32_t cost = 0, int32_t threads = 1,
             uint8_t version = morvex::sealed::kVersion) {
  auto key = std::make_unique<morvex::sealed::PasswordKey>();
  EXPECT_TRUE(morvex::sealed::derive_password_key(password, version, cost,
                                                  lanes, salt, threads, *key)
                  .ok());
  return key;
}

// A container of data sealed in memory under key.
inline Bytes seal_with_key(const morvex::sealed::PasswordKey &key,
                           const Bytes &data, uint32_t chunk_size,
                           const morvex::sealed::Seed &seed = kSealedSeed,
                           int32_t threads = 1) {
  Bytes container(static_cast<size_t>(
      morvex::sealed::sealed_size(data.size(), chunk_size)));
  EXPECT_TRUE(morvex::sealed::seal_bytes(data.data(), data.size(), key,
                                         chunk_size, seed, threads,
                                         container.data())
                  .ok());
  return container;
}

} // namespace support

#endif
