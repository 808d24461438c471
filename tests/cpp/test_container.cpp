// In-memory containers: the published containers, the layout byte for byte
// (the payload against the reference block transform), result codes, and
// hostile input that must never be read past its end.
#include "cipher/container.h"
#include "morvex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "published_vectors.h"
#include "test_support.h"
#include "tests/reference/block_transform.h"

namespace {

using morvex::detail::encrypt_bytes_with_salt;
using support::Bytes;
using support::from_hex;
using support::random_bytes;
using support::text_of;

constexpr char kPassword[] = "container password";
constexpr char kSalt[] = "j,%NagVp;s'\\BcM,";
constexpr size_t kHeaderBeforeVerifier = 30; // magic, salt, three fields

// The payload as the reference transforms it: 1024-byte blocks numbered
// from 0.
Bytes reference_payload(const Bytes &data, const std::string &key) {
  const Bytes key_bytes(key.begin(), key.end());
  Bytes payload;
  for (size_t offset = 0; offset < data.size(); offset += 1024) {
    const auto start = data.begin() + static_cast<std::ptrdiff_t>(offset);
    const Bytes block(
        start, start + static_cast<std::ptrdiff_t>(
                           std::min<size_t>(1024, data.size() - offset)));
    const Bytes out = reference::byte_manipulations(
        block, key_bytes, static_cast<int32_t>(offset / 1024));
    payload.insert(payload.end(), out.begin(), out.end());
  }
  return payload;
}

Bytes patterned(size_t size) {
  Bytes data(size);
  for (size_t i = 0; i < size; ++i) {
    data[i] = static_cast<unsigned char>(i * 7 + i / 256);
  }
  return data;
}

uint16_t u16_at(const Bytes &bytes, size_t offset) {
  return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

// A core result taken over into values; the output arguments start as
// sentinels so that a result that leaves them alone can be seen.
struct Outcome {
  int32_t code = 0;
  bool out_written = false;
  bool out_null = false;
  bool buffer_returned = false;
  Bytes bytes;
};

unsigned char sentinel_byte;
unsigned char *const kSentinel = &sentinel_byte;
constexpr uint64_t kSentinelSize = 0xdeadbeef;

Outcome take(int32_t code, unsigned char *out, uint64_t out_size) {
  Outcome outcome;
  outcome.code = code;
  outcome.out_written = out != kSentinel || out_size != kSentinelSize;
  outcome.out_null = out == nullptr && out_size == 0;
  if (code == 0) {
    outcome.buffer_returned = out != nullptr && out != kSentinel;
    outcome.bytes.assign(out, out + out_size);
    std::free(out);
  }
  return outcome;
}

Outcome decrypt(const unsigned char *data, uint64_t size,
                const char *password = kPassword) {
  unsigned char *out = kSentinel;
  uint64_t out_size = kSentinelSize;
  const int32_t code = decrypt_bytes(data, size, password, &out, &out_size);
  return take(code, out, out_size);
}

Outcome decrypt(const Bytes &container, const char *password = kPassword) {
  return decrypt(container.data(), container.size(), password);
}

Outcome encrypt(const Bytes &data, int32_t cost,
                const char *password = kPassword) {
  unsigned char *out = kSentinel;
  uint64_t out_size = kSentinelSize;
  const int32_t code =
      encrypt_bytes(data.data(), data.size(), password, cost, &out, &out_size);
  return take(code, out, out_size);
}

Outcome encrypt_with_salt(const Bytes &data, int32_t cost,
                          const std::string &salt,
                          const char *password = kPassword) {
  unsigned char *out = kSentinel;
  uint64_t out_size = kSentinelSize;
  const int32_t code = encrypt_bytes_with_salt(
      data.data(), data.size(), password, cost, salt, &out, &out_size);
  return take(code, out, out_size);
}

TEST(Container, PublishedContainers) {
  for (const published::ContainerVector &v : published::kContainerVectors) {
    const std::string password = text_of(from_hex(v.password));
    const Bytes plaintext = from_hex(v.plaintext);
    const Bytes container = from_hex(v.container);
    SCOPED_TRACE("plaintext of " + std::to_string(plaintext.size()));

    const Outcome decrypted = decrypt(container, password.c_str());
    EXPECT_EQ(decrypted.code, 0);
    EXPECT_EQ(decrypted.bytes, plaintext);

    const Outcome made = encrypt_with_salt(
        plaintext, v.cost, text_of(from_hex(v.salt)), password.c_str());
    EXPECT_EQ(made.code, 0);
    EXPECT_EQ(made.bytes, container);
  }
}

// Field by field, for payloads that end on each size class of the rotation
// and on block boundaries.
TEST(Container, LayoutAndRoundTrip) {
  for (const size_t size :
       {0u, 1u, 8u, 9u, 1023u, 1024u, 1025u, 2048u + 8u, 2048u + 9u, 5000u}) {
    SCOPED_TRACE("size " + std::to_string(size));
    const Bytes data = patterned(size);
    const Outcome made = encrypt(data, 1);
    ASSERT_EQ(made.code, 0);
    const Bytes &container = made.bytes;

    ASSERT_GE(container.size(), kHeaderBeforeVerifier);
    EXPECT_EQ(text_of(Bytes(container.begin(), container.begin() + 8)),
              "MORVEX01");
    EXPECT_EQ(u16_at(container, 8), 16);
    const uint16_t verifier_length = u16_at(container, 28);
    EXPECT_EQ(u16_at(container, 26), 1);
    EXPECT_EQ(container.size(),
              kHeaderBeforeVerifier + verifier_length + data.size());

    // The stored verifier is the key hashed again with the stored salt, and
    // the key encrypts the payload.
    const std::string salt(container.begin() + 10, container.begin() + 26);
    const support::MallocPtr<char> key(
        hash_password(kPassword, 1, salt.c_str()));
    const support::MallocPtr<char> verifier(
        hash_password(key.get(), 1, salt.c_str()));
    EXPECT_EQ(std::string(container.begin() + 30,
                          container.begin() + 30 + verifier_length),
              verifier.get());
    EXPECT_EQ(Bytes(container.begin() + 30 + verifier_length, container.end()),
              reference_payload(data, key.get()));

    const Outcome decrypted = decrypt(container);
    EXPECT_EQ(decrypted.code, 0);
    EXPECT_TRUE(decrypted.buffer_returned);
    EXPECT_EQ(decrypted.bytes, data);
  }
}

TEST(Container, NullDataMakesAnEmptyPayload) {
  unsigned char *out = nullptr;
  uint64_t out_size = 0;
  ASSERT_EQ(encrypt_bytes(nullptr, 100, kPassword, 0, &out, &out_size), 0);
  const Bytes container(out, out + out_size);
  std::free(out);
  EXPECT_EQ(container.size(), kHeaderBeforeVerifier + u16_at(container, 28));
  const Outcome decrypted = decrypt(container);
  EXPECT_EQ(decrypted.code, 0);
  EXPECT_TRUE(decrypted.buffer_returned);
  EXPECT_TRUE(decrypted.bytes.empty());
}

TEST(Container, FreshSaltForEveryEncryption) {
  const Bytes data = patterned(100);
  const Outcome first = encrypt(data, 0);
  const Outcome second = encrypt(data, 0);
  ASSERT_EQ(first.code, 0);
  ASSERT_EQ(second.code, 0);
  EXPECT_NE(first.bytes, second.bytes);
  EXPECT_EQ(decrypt(first.bytes).bytes, data);
  EXPECT_EQ(decrypt(second.bytes).bytes, data);
}

// The password hash can give two passwords that differ in a single character
// the same key, so the wrong passwords here differ in length.
TEST(Container, WrongPasswordGivesMinusTwoAndNoPlaintext) {
  const Outcome made = encrypt(patterned(10), 0);
  ASSERT_EQ(made.code, 0);
  for (const char *wrong : {"container passwor", "wrong password", ""}) {
    const Outcome decrypted = decrypt(made.bytes, wrong);
    EXPECT_EQ(decrypted.code, -2) << wrong;
    EXPECT_FALSE(decrypted.out_written) << wrong;
  }
}

// Only the low 16 bits of the cost are stored; the low five bits that select
// the round count survive, so the container opens with the stored value.
TEST(Container, CostIsStoredAsItsLow16Bits) {
  struct CostCase {
    int32_t cost;
    uint16_t stored;
  };
  for (const CostCase c : {CostCase{0, 0}, CostCase{32, 32},
                           CostCase{0x10001, 1}, CostCase{-32, 0xffe0}}) {
    SCOPED_TRACE("cost " + std::to_string(c.cost));
    const Bytes data = patterned(1500);
    const Outcome made = encrypt_with_salt(data, c.cost, kSalt);
    ASSERT_EQ(made.code, 0);
    EXPECT_EQ(u16_at(made.bytes, 26), c.stored);
    EXPECT_EQ(decrypt(made.bytes).bytes, data);
  }
}

TEST(Container, RefusedCostMakesNoContainer) {
  for (const int32_t cost : {31, 63, -1}) {
    const Outcome made = encrypt(patterned(10), cost);
    EXPECT_EQ(made.code, -1) << cost;
    EXPECT_FALSE(made.out_written) << cost;
  }
}

// A verifier of 65,536 bytes or more does not fit its length field; a
// container with a wrapped length could never be opened, so none is made.
TEST(Container, VerifierTooLongForItsFieldMakesNoContainer) {
  std::string header = "untouched";
  EXPECT_FALSE(
      morvex::detail::encode_header(kSalt, 0, std::string(65536, '%'), header));
  EXPECT_EQ(header, "untouched");
  EXPECT_TRUE(
      morvex::detail::encode_header(kSalt, 0, std::string(65535, '%'), header));
  EXPECT_EQ(header.size(), kHeaderBeforeVerifier + 65535);

  // At cost 0 the verifier grows with the password, by about 2.7 bytes per
  // password byte.
  const std::string long_password(20000, 'p');
  const Outcome fits = encrypt(patterned(10), 0, long_password.c_str());
  ASSERT_EQ(fits.code, 0);
  EXPECT_GT(u16_at(fits.bytes, 28), 50000);
  EXPECT_EQ(decrypt(fits.bytes, long_password.c_str()).bytes, patterned(10));

  const std::string too_long_password(30000, 'p');
  const Outcome made = encrypt(patterned(10), 0, too_long_password.c_str());
  EXPECT_EQ(made.code, -1);
  EXPECT_FALSE(made.out_written);
}

// Encryption proves the password and nothing else: damage inside the payload
// decrypts to wrong bytes, confined to the damaged block, with result 0.
TEST(Container, PayloadDamageIsNotDetected) {
  const Bytes data = patterned(3000);
  const Outcome made = encrypt(data, 0);
  ASSERT_EQ(made.code, 0);
  const size_t payload_offset = made.bytes.size() - data.size();

  Bytes damaged = made.bytes;
  damaged[payload_offset + 1024 + 5] ^= 0x01;
  const Outcome decrypted = decrypt(damaged);
  EXPECT_EQ(decrypted.code, 0);
  ASSERT_EQ(decrypted.bytes.size(), data.size());
  EXPECT_NE(decrypted.bytes, data);
  for (size_t i = 0; i < data.size(); ++i) {
    if (i < 1024 || i >= 2048) {
      ASSERT_EQ(decrypted.bytes[i], data[i]) << i;
    }
  }

  Bytes extended = made.bytes;
  extended.push_back(0x42);
  EXPECT_EQ(decrypt(extended).code, 0);
  EXPECT_EQ(decrypt(extended).bytes.size(), data.size() + 1);

  // Cutting on a block boundary leaves whole blocks; cutting inside one
  // changes that block's length, so only it decrypts to other bytes.
  for (const size_t kept : {2048u, 2900u}) {
    const Bytes cut(made.bytes.begin(),
                    made.bytes.begin() +
                        static_cast<long>(payload_offset + kept));
    const Outcome shorter = decrypt(cut);
    EXPECT_EQ(shorter.code, 0);
    ASSERT_EQ(shorter.bytes.size(), kept);
    EXPECT_TRUE(
        std::equal(data.begin(), data.begin() + 2048, shorter.bytes.begin()));
  }
}

// ---------------------------------------------------------------------------
// Hostile input: every answer is 0, -1 or -2, and nothing past the input is
// read (the bytes are copied to exact-size heap buffers, so a sanitizer build
// would see an overread).

Outcome decrypt_exact_copy(const Bytes &input) {
  const std::unique_ptr<unsigned char[]> copy(new unsigned char[input.size()]);
  std::copy(input.begin(), input.end(), copy.get());
  return decrypt(copy.get(), input.size());
}

TEST(HostileInput, NotAContainerClearsTheOutputs) {
  std::vector<Bytes> inputs;
  const Bytes magic = {'M', 'O', 'R', 'V', 'E', 'X', '0', '1'};
  for (size_t size = 1; size < 8; ++size) {
    inputs.emplace_back(magic.begin(), magic.begin() + static_cast<long>(size));
  }
  for (size_t position = 0; position < 8; ++position) {
    Bytes wrong = magic;
    wrong.resize(64, 0);
    wrong[position] ^= 0x20;
    inputs.push_back(wrong);
  }
  inputs.emplace_back(64, 0);
  for (const Bytes &input : inputs) {
    const Outcome outcome = decrypt_exact_copy(input);
    EXPECT_EQ(outcome.code, -1);
    EXPECT_TRUE(outcome.out_null);
  }
  EXPECT_EQ(decrypt(nullptr, 0).code, -1);
  EXPECT_TRUE(decrypt(nullptr, 0).out_null);
}

TEST(HostileInput, HeaderCutAtEveryOffset) {
  const Outcome made = encrypt(patterned(20), 0);
  ASSERT_EQ(made.code, 0);
  const size_t header_size = kHeaderBeforeVerifier + u16_at(made.bytes, 28);
  for (size_t size = 8; size < header_size; ++size) {
    const Outcome outcome = decrypt_exact_copy(Bytes(
        made.bytes.begin(), made.bytes.begin() + static_cast<long>(size)));
    EXPECT_EQ(outcome.code, -1) << size;
    EXPECT_FALSE(outcome.out_written) << size;
  }
}

Bytes magic_then(const Bytes &rest) {
  // Sized up front: GCC 12 at -O3 warns falsely about growing a vector made
  // from an initializer list.
  const std::string magic = "MORVEX01";
  Bytes input(magic.size() + rest.size());
  std::copy(magic.begin(), magic.end(), input.begin());
  std::copy(rest.begin(), rest.end(),
            input.begin() + static_cast<long>(magic.size()));
  return input;
}

TEST(HostileInput, LengthFieldsRunningPastTheEnd) {
  const Bytes inputs[] = {
      magic_then({0xff, 0xff}),                   // salt of 65,535 bytes
      magic_then({0x02, 0x00, 'a', 'b', 0, 0}),   // no verifier length
      magic_then({0x00, 0x00, 0, 0, 0xff, 0xff}), // verifier of 65,535 bytes
      magic_then({0x01, 0x00, 'a', 0, 0, 0x05, 0x00, 'x', 'x', 'x', 'x'}),
  };
  for (const Bytes &input : inputs) {
    const Outcome outcome = decrypt_exact_copy(input);
    EXPECT_EQ(outcome.code, -1);
    EXPECT_FALSE(outcome.out_written);
  }
}

// A header that fits, with zeros everywhere (empty salt, cost 0, empty
// verifier), is a container whose verifier no password matches.
TEST(HostileInput, ZerosAfterTheMagicAreAWrongPassword) {
  for (const size_t zeros : {6u, 7u, 100u}) {
    EXPECT_EQ(decrypt_exact_copy(magic_then(Bytes(zeros, 0))).code, -2);
  }
}

// Headers with random fields, cut or extended at random. The stored cost
// stays small: decryption honours any stored cost, and a large one takes as
// long as hashing at that cost does.
TEST(HostileInput, RandomHeaders) {
  std::mt19937_64 rng(23);
  for (int round = 0; round < 300; ++round) {
    const auto salt_length = static_cast<unsigned char>(rng() % 24);
    const auto verifier_length = static_cast<unsigned char>(rng() % 40);
    Bytes rest = {salt_length, 0};
    const Bytes salt = random_bytes(rng, salt_length);
    rest.insert(rest.end(), salt.begin(), salt.end());
    rest.insert(rest.end(),
                {static_cast<unsigned char>(rng() % 3), 0, verifier_length, 0});
    const Bytes tail = random_bytes(rng, static_cast<size_t>(rng() % 80));
    rest.insert(rest.end(), tail.begin(), tail.end());
    rest.resize(static_cast<size_t>(rng() % (rest.size() + 1)));
    const int32_t code = decrypt_exact_copy(magic_then(rest)).code;
    EXPECT_TRUE(code == -1 || code == -2) << code;
  }
}

// Sizes near 2^64: no length sum may wrap. The header is read from the real
// bytes; only the payload size is beyond what exists.
TEST(HostileInput, SizesNearTheTopOfTheRange) {
  const Outcome made = encrypt(patterned(4), 0);
  ASSERT_EQ(made.code, 0);
  EXPECT_EQ(decrypt(made.bytes.data(), UINT64_MAX, "wrong").code, -2);

  const Bytes data(16, 1);
  unsigned char *out = kSentinel;
  uint64_t out_size = kSentinelSize;
  EXPECT_EQ(encrypt_bytes(data.data(), UINT64_MAX - 20, kPassword, 0, &out,
                          &out_size),
            -1);
  EXPECT_EQ(out, kSentinel);
}

} // namespace
