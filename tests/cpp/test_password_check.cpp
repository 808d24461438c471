// The password check of decryption, in memory and from files: every byte of
// the stored verifier and its exact length count, and the key is derived at
// whatever cost the container stores.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cipher/container.h"
#include "morvex.h"
#include "test_support.h"

namespace {

using support::Bytes;
using support::MallocPtr;
using support::TempDir;

constexpr char kPassword[] = "the right password";
constexpr char kSalt[] = "Qx%7a}b(c)d*e+f,";
constexpr int32_t kCost = 2;
constexpr size_t kSaltOffset = 10;
// Magic and salt length, the salt, then the cost field.
constexpr size_t kVerifierLengthOffset = kSaltOffset + (sizeof kSalt - 1) + 2;
constexpr size_t kVerifierOffset = kVerifierLengthOffset + 2;

Bytes plaintext() { return support::random_bytes(3000, 7); }

Bytes make_container(const Bytes &data, const char *password = kPassword) {
  unsigned char *out = nullptr;
  uint64_t out_size = 0;
  EXPECT_EQ(morvex::detail::encrypt_bytes_with_salt(data.data(), data.size(),
                                                    password, kCost, kSalt,
                                                    &out, &out_size),
            0);
  const MallocPtr<unsigned char> owned(out);
  return Bytes(out, out + out_size);
}

uint16_t verifier_length(const Bytes &container) {
  return static_cast<uint16_t>(container[kVerifierLengthOffset] |
                               container[kVerifierLengthOffset + 1] << 8);
}

std::string derived_verifier(const char *password) {
  const MallocPtr<char> key(hash_password(password, kCost, kSalt));
  const MallocPtr<char> verifier(hash_password(key.get(), kCost, kSalt));
  return verifier.get();
}

// What a decryption returns: its result code and, on success, the plaintext.
struct Decrypted {
  int32_t code;
  Bytes plaintext;
};
using Decrypt = std::function<Decrypted(const Bytes &, const char *)>;

Decrypted decrypt_in_memory(const Bytes &container, const char *password) {
  unsigned char *out = nullptr;
  uint64_t out_size = 0;
  const int32_t code = decrypt_bytes(container.data(), container.size(),
                                     password, &out, &out_size);
  const MallocPtr<unsigned char> owned(out);
  return {code, code == 0 ? Bytes(out, out + out_size) : Bytes()};
}

Decrypted decrypt_from_file(const Bytes &container, const char *password) {
  const TempDir dir;
  const auto input = dir / "container";
  const auto output = dir / "plain";
  support::write_file(input, container);
  const int32_t code =
      decrypt_file(input.c_str(), output.c_str(), password, 1, 1);
  return {code, code == 0 ? support::read_file(output) : Bytes()};
}

class PasswordCheckTest : public testing::TestWithParam<Decrypt> {
protected:
  Decrypted decrypt(const Bytes &container, const char *password) const {
    return GetParam()(container, password);
  }
};

TEST_P(PasswordCheckTest, RightPasswordOpensTheContainer) {
  const Decrypted opened = decrypt(make_container(plaintext()), kPassword);
  EXPECT_EQ(opened.code, 0);
  EXPECT_EQ(opened.plaintext, plaintext());
}

// Wrong passwords whose verifiers have the stored verifier's length: only
// the byte comparison can tell them apart. Verifier lengths vary with the
// password, so the passwords are picked from a pool by the length of their
// verifiers.
TEST_P(PasswordCheckTest, WrongPasswordOfTheSameVerifierLengthIsRefused) {
  std::map<size_t, std::vector<std::string>> by_length;
  for (int i = 0; i < 200; ++i) {
    std::string password = "password no. " + std::to_string(i);
    by_length[derived_verifier(password.c_str()).size()].push_back(
        std::move(password));
  }
  const auto most = std::max_element(by_length.begin(), by_length.end(),
                                     [](const auto &a, const auto &b) {
                                       return a.second.size() < b.second.size();
                                     });
  const std::vector<std::string> &passwords = most->second;
  ASSERT_GE(passwords.size(), 6u);
  const Bytes container = make_container(plaintext(), passwords[0].c_str());
  const std::string stored = derived_verifier(passwords[0].c_str());
  for (size_t i = 1; i < passwords.size(); ++i) {
    if (derived_verifier(passwords[i].c_str()) != stored) {
      EXPECT_EQ(decrypt(container, passwords[i].c_str()).code, -2)
          << passwords[i];
    }
  }
  EXPECT_EQ(decrypt(container, passwords[0].c_str()).code, 0);
}

// A stored verifier that differs from the derived one in a single byte, at
// either end, proves nothing: even the right password is refused.
TEST_P(PasswordCheckTest, EveryByteOfTheStoredVerifierCounts) {
  const Bytes container = make_container(plaintext());
  const size_t length = verifier_length(container);
  for (const size_t index : {size_t{0}, length / 2, length - 1}) {
    Bytes changed = container;
    changed[kVerifierOffset + index] ^= 0x01;
    EXPECT_EQ(decrypt(changed, kPassword).code, -2) << index;
  }
}

// The stored length must equal the derived verifier's: one more (taking in
// the first payload byte) or one less is refused.
TEST_P(PasswordCheckTest, StoredVerifierLengthMustMatchExactly) {
  const Bytes container = make_container(plaintext());
  const uint16_t length = verifier_length(container);
  for (const int delta : {+1, -1}) {
    Bytes changed = container;
    const auto changed_length = static_cast<uint16_t>(length + delta);
    changed[kVerifierLengthOffset] =
        static_cast<unsigned char>(changed_length & 0xFF);
    changed[kVerifierLengthOffset + 1] =
        static_cast<unsigned char>(changed_length >> 8);
    EXPECT_EQ(decrypt(changed, kPassword).code, -2) << delta;
  }
}

// A cost whose low five bits are all ones runs no round, so the key and the
// verifier are the password itself. hash_password refuses such a cost, but
// decryption reads whatever cost a container stores.
TEST_P(PasswordCheckTest, StoredCostWithNoRoundsDecrypts) {
  const std::string password = "no rounds";
  const Bytes key(password.begin(), password.end());
  const Bytes data = plaintext();
  for (const char cost : {'\x1f', '\x3f'}) { // 31 and 63
    // The header as text: magic, salt length 16, salt, cost, verifier length.
    std::string header = std::string("MORVEX01") + '\x10' + '\0' + kSalt;
    header += cost;
    header += '\0';
    header += static_cast<char>(password.size());
    header += '\0';
    header += password;
    Bytes container(header.begin(), header.end());
    const Bytes payload = support::block_by_block(
        data, key, 0, morvex::detail::Direction::encrypt);
    container.insert(container.end(), payload.begin(), payload.end());

    const Decrypted opened = decrypt(container, password.c_str());
    EXPECT_EQ(opened.code, 0) << int{cost};
    EXPECT_EQ(opened.plaintext, data) << int{cost};
    EXPECT_EQ(decrypt(container, "no roundz").code, -2) << int{cost};
  }
}

INSTANTIATE_TEST_SUITE_P(BothDecryptions, PasswordCheckTest,
                         testing::Values(Decrypt(decrypt_in_memory),
                                         Decrypt(decrypt_from_file)),
                         [](const testing::TestParamInfo<Decrypt> &param) {
                           return param.index == 0 ? std::string("InMemory")
                                                   : std::string("FromFile");
                         });

} // namespace
