// Encryption with a random source that fails. A container salt also mixes in
// the call counter and the clock, so containers are still made, with distinct
// salts, and they decrypt. (A hash without a caller's salt is refused instead:
// test_random.)
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hash/random_source.h"
#include "morvex.h"
#include "test_support.h"

namespace {

using support::Bytes;
using support::MallocPtr;

const char *const kPassword = "password";

class EncryptionWithFailingRandomSource
    : public testing::TestWithParam<const char *> {
protected:
  void SetUp() override {
    support::write_file(dir_ / "empty", {});
    device_ = (dir_ / GetParam()).string();
    morvex::detail::set_random_device_path_for_testing(device_.c_str());
  }
  void TearDown() override {
    morvex::detail::set_random_device_path_for_testing(nullptr);
  }

  support::TempDir dir_;
  std::string device_;
};

TEST_P(EncryptionWithFailingRandomSource,
       ContainersAreStillMadeWithOwnSaltsAndDecrypt) {
  const Bytes data = support::random_bytes(3000, 1);
  std::vector<std::string> salts;
  for (int i = 0; i < 2; ++i) {
    unsigned char *container = nullptr;
    uint64_t size = 0;
    ASSERT_EQ(encrypt_bytes(data.data(), data.size(), kPassword, 0, &container,
                            &size),
              0);
    const MallocPtr<unsigned char> owned_container(container);
    salts.emplace_back(container + 10, container + 26);
    unsigned char *plaintext = nullptr;
    uint64_t plaintext_size = 0;
    EXPECT_EQ(
        decrypt_bytes(container, size, kPassword, &plaintext, &plaintext_size),
        0);
    const MallocPtr<unsigned char> owned_plaintext(plaintext);
    EXPECT_EQ(Bytes(plaintext, plaintext + plaintext_size), data);
  }
  EXPECT_NE(salts[0], salts[1]);

  const support::fs::path plain = dir_ / "plain";
  const support::fs::path sealed = dir_ / "sealed";
  const support::fs::path opened = dir_ / "opened";
  support::write_file(plain, data);
  ASSERT_EQ(encrypt_file(plain.c_str(), sealed.c_str(), kPassword, 0, 2, 1), 0);
  ASSERT_EQ(decrypt_file(sealed.c_str(), opened.c_str(), kPassword, 2, 1), 0);
  EXPECT_EQ(support::read_file(opened), data);
}

// A device that does not exist, and one that delivers no bytes.
INSTANTIATE_TEST_SUITE_P(
    Devices, EncryptionWithFailingRandomSource,
    testing::Values("missing", "empty"),
    [](const testing::TestParamInfo<const char *> &param_info) {
      return std::string(param_info.param);
    });

} // namespace
