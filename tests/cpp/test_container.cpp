// In-memory containers: the published containers, the layout byte for byte,
// result codes, and hostile input that must never be read past its end.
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

namespace {

using Bytes = std::vector<unsigned char>;
using morvex::detail::encrypt_bytes_with_salt;

constexpr char kPassword[] = "container password";
constexpr char kSalt[] = "j,%NagVp;s'\\BcM,";
constexpr size_t kHeaderBeforeVerifier = 30; // magic, salt, three fields

Bytes from_hex(const std::string &hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(
        static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::string text_of(const Bytes &bytes) {
  return std::string(bytes.begin(), bytes.end());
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

struct PublishedContainer {
  const char *password;
  int32_t cost;
  const char *salt;
  const char *plaintext;
  const char *container;
};

const PublishedContainer kPublishedContainers[] = {
    {"636f6e7461696e65722070617373776f7264", 0,
     "6a2c254e616756703b73275c42634d2c", "e4a4f4716301b9714b",
     "4d4f52564558303110006a2c254e616756703b73275c42634d2c0000b300246a"
     "2c254e616756703b73275c42634d2c242f244b3c42794578547a4c594b796479"
     "45585e52763e75334a6c5a716125623d4329482e547a44465b303e6e65506c6e"
     "6b46747c2c49404f413f61542b622560636c43782d7255576039344e675f4544"
     "7a3853515d4f32557c304c27247d4e6377775f554a6f2c7e4442783228437459"
     "7538282c592f7e7446616e7e6c6e392a602563523b38694245714f3b6c456e25"
     "7b3f5a404b5d5e4172357c5a557861342fd4d2041521cbe1e590"},
    {"636f6e7461696e65722070617373776f7264", 0,
     "6a2c254e616756703b73275c42634d2c",
     "94455bde34970574f7aa87ba083646b46230244644d4ba39db0b38bfa21c4c00"
     "858adcc404fd8401a20b97d1af00157a1460b3a15ee693142ffc63922ee3057a"
     "9d8bc4f9a0c1d3341eec605138748a44c09dd3a98dec92ab02be4a4704ddec85"
     "d75fb5fcc3ea8e26af4f6e51c82d283cff0ed04d5e62a6dd20ea106518654ce8"
     "7e6e403a40c9ac99fb6825818d8f41d411239ab3176e20d745642c378dd97894"
     "33b44d5cabbeaf0d1f8a8ba2e9ecd0f59556928972e92d5decd3b0d7ea7a8b9f"
     "48fd8ee7ec076940a75f3016aeed724ac4cec23520306dc36761e0054ff79d02"
     "045f44191fe40d9e397bb899bf2d6190f9d9af3e604f5caa42348a23629f2f4a"
     "d86fc2e602ddafd22d821e05132ee15bcd6a16eef1440f5f17eecbb1c03ea7f4"
     "0a0202c57a6da986bd91f37d4ff9eed5807aee9c2272fa9b68e7311b3ead4e8a"
     "d9e2c6da017afdb437730ad786aebb98c26700539cfa4e5e0e5a3325369ae347"
     "bece2d41b7c15e1004f42c9d40ebd997d169b0687576e6ce408a8f9b4f014d41"
     "ace7fe595071433631f35db58d7e3ec1df06b76a160476f13448bfb4c955c917"
     "f96fb14aa261203fda70f0ac06410e84b607ba0421831082f14f6ac5eaf4aa46"
     "585ace14dcbc03a67361a7043142855dcdb9e86be29690766f8c0f2c38310710"
     "a4be85649806ad323fc61e60ab75a18090cd96728dc3349d9ce0b1bc8302e24a"
     "5bacaa58c7f8415559a60edeaf200701c0b1b2843d60883267cf0fbf9f4e84e3"
     "27e190d7ab5810d39f1e8ae5721694117c273b8c7ad24bd9a1946506c143e57f"
     "b6595b88f56c4733ac6e8bb491b2a5dff940760c7bd88629cf756cb0fe68147f"
     "a5a0ca66027d45bb3e726767cfcdf357cfe24e9998bc6e7dc1bada5061538b67"
     "fa5ae18075453fda5dd3d19f166caba3fed36dbfa3a64b069e81b36184943900"
     "fe028c7422f7663ae4129fa299366dd21f3afdd92830a19b8494e251bdda5b2a"
     "a8f3ef4ba384ef2fd3ad98023d31a9c794d9a8c745eda1a47c9575eaddd529fb"
     "270b11a6ef47917fa81d80d86de5069526b71e75f1af085d7a7889fd0fc903a4"
     "26569aeaf04c9df175ed6d5dbb676d28c3f968a4461185c3e66d691444b3b2aa"
     "ae633f45bc8561fb435a922d9d77cee240100e320cf4bf7244597250e5077e7e"
     "7669412a8bee2a2612e17ec466aa624cb59041277fe54cbd6e261de40186f3aa"
     "1c548caac7b7133614fea7799c549d602c11f02578648ec3f82221a62b54d05f"
     "ba5f4355a727e0633e767349b53b56cddb0100fc22b48ede2e1a58cc75ce3a43"
     "7af0d5eb1fcf89d0a673a10aeb7e3c795388cfb1f7e6adbfc32122d61860891f"
     "a3b403f6d535f896d128f7aee391de3bb72c85ab29667f74aeba5c8a1dfa70ef"
     "3e8fb92bb2f6c397196069d5680b956fda7cd0c3b9f2e06d455a22b7ab7c01cf"
     "2b",
     "4d4f52564558303110006a2c254e616756703b73275c42634d2c0000b300246a"
     "2c254e616756703b73275c42634d2c242f244b3c42794578547a4c594b796479"
     "45585e52763e75334a6c5a716125623d4329482e547a44465b303e6e65506c6e"
     "6b46747c2c49404f413f61542b622560636c43782d7255576039344e675f4544"
     "7a3853515d4f32557c304c27247d4e6377775f554a6f2c7e4442783228437459"
     "7538282c592f7e7446616e7e6c6e392a602563523b38694245714f3b6c456e25"
     "7b3f5a404b5d5e4172357c5a557861342f66b99c8d33e51d106571056d8efbb8"
     "45891780a725c360ee7d67950db29a736fdee14bda3472da47b038a40a110bf5"
     "30dee926bd80f266122bbf1601425d6d48ce6721da0c0a90dad0e6d8ca575eec"
     "b22bb0e4c67d638dad027c3dd718d5c93fce8fe87216d05e79b0620830967d40"
     "58c26a91a7ac032922f2719dcb0f46395e8a5c83f9d7ebf23c6dbb39ed611bb1"
     "262d6b92f13b808ba156929c394b16add20c666e548c1101640b70baa07f9537"
     "7e4752fb904b3d850884cfcf2d0208d225ce7f242d3b31e4cbcd82340fcc088d"
     "39cd45576a76ac332ba6dcb469e42e91264390bfb14f322b78725e4d5f1250a5"
     "60866cdb9b85d29b704af9179d13a735bea2c606aac6c198392e287220729644"
     "812b1e0de490639cbd299ccc1d6d3d72c91cfc18e034d2e0784aab31d72dadd1"
     "c7eecb106fba005e40a2da6f48b9ba49bd3d3062a451fe914da596e9b085a9a8"
     "cb2f3fba2d86197ee80326171a5f63207aecde48c699a8ad27ccca5ef48d7094"
     "81ec1c576892e21f12b1cc5346ba31f0933cfb007919282da12a1dc49f53bd40"
     "3c013caf82b5ce7e808badb3e1782c1c78f983ff185077a42381e798c60cc726"
     "06ee1a99fec4f4646ba69b1fb23adab6d9320efe0d1a4fd79b1f01d4b975cc23"
     "468016396d5aa7364ae78b6709101a466c6582ab151c02f1bf7f1c467f132817"
     "39b9545c9c99c711813a53d37abb8b07ac262f545e4d77d3eae4e8358cd5bfbe"
     "525bcdf6241c3acb0c137e0db3293e59b1660e78eedd13b6a50fcef5f54d3e23"
     "1411db1ce4c4c01748b7658fc6f4ae672d52f0218907e5ff29fa42c5f0bdef3c"
     "ee22509208bde0c77e6b2b24448f2a2ed5c41b91e0328ef7a04d4260ba77177f"
     "311d2758c9400ea9f2ed0460404ffd1a0eb4ba2cde3f90cd364541277d6e8a48"
     "725af7a5a6405df1315f4c4ff3914c6434a86cb4f8cfaf8ab5b190b4df2784f0"
     "5728d13bd7593aa6ddd4d78624024da3a28b60d11c70ae00eade79905828af8b"
     "85e608553a7e18ee1a7792e875e6273b3b7568ae47b4b8095acfc7798d1bb727"
     "ec3d52d350d8c029d7446db579590b33b362bbdaf9d5268581bdce38ee4f309c"
     "9ac1a0d9d69bafa860b48def65466a6ba2f1a7b07c209a239d5d5642e4f63d83"
     "6131d185853490f97bd7feea55aad4cdf1a50ccaeb305a47dbc5094fc1582041"
     "157b35546e66c492b875726d37f6fa0ed4491b8ec9226eeaf4b8ede814c0ed8c"
     "fb69b95ffc431fd75f76074504d08cb0e63f59226270cd3ad7fef620804a3861"
     "dea35238de13a8a0584d80cad346dfa0f2b82c96b5e85f2fa70c7d182670235b"
     "8f9f4a38ca0fafbc2c6808fada04f7a2eeefece3cbb675044837cfce0ca638ae"
     "025da4e941b6e9b17211396a70c1a59d6f4e37757d7d3f237359d4e362917a2d"
     "4fd5bf01a2dc46fee41960b4ebd893b573be"},
};

TEST(Container, PublishedContainers) {
  for (const PublishedContainer &v : kPublishedContainers) {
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

    // The stored verifier is the key hashed again with the stored salt.
    const std::string salt(container.begin() + 10, container.begin() + 26);
    char *key = hash_password(kPassword, 1, salt.c_str());
    char *verifier = hash_password(key, 1, salt.c_str());
    EXPECT_EQ(std::string(container.begin() + 30,
                          container.begin() + 30 + verifier_length),
              verifier);
    std::free(key);
    std::free(verifier);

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
  const auto random_text = [&rng](size_t length) {
    Bytes text(length);
    for (auto &byte : text) {
      byte = static_cast<unsigned char>(rng());
    }
    return text;
  };
  for (int round = 0; round < 300; ++round) {
    const auto salt_length = static_cast<unsigned char>(rng() % 24);
    const auto verifier_length = static_cast<unsigned char>(rng() % 40);
    Bytes rest = {salt_length, 0};
    const Bytes salt = random_text(salt_length);
    rest.insert(rest.end(), salt.begin(), salt.end());
    rest.insert(rest.end(),
                {static_cast<unsigned char>(rng() % 3), 0, verifier_length, 0});
    const Bytes tail = random_text(rng() % 80);
    rest.insert(rest.end(), tail.begin(), tail.end());
    rest.resize(rng() % (rest.size() + 1));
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
