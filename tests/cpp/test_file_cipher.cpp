#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "files/file_cipher.h"
#include "morvex.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// A container published with the format: made by encrypt_bytes with this
// password, cost and salt. Its 1025-byte payload is blocks 0 and 1, the second
// of one byte.
const char *const kVectorPassword = "container password";
const int32_t kVectorCost = 0;
const char *const kVectorSalt = "j,%NagVp;s'\\BcM,";
const char *const kVectorPlaintextHex =
    "94455bde34970574f7aa87ba083646b46230244644d4ba39db0b38bfa21c4c00858adcc4"
    "04fd8401a20b97d1af00157a1460b3a15ee693142ffc63922ee3057a9d8bc4f9a0c1d334"
    "1eec605138748a44c09dd3a98dec92ab02be4a4704ddec85d75fb5fcc3ea8e26af4f6e51"
    "c82d283cff0ed04d5e62a6dd20ea106518654ce87e6e403a40c9ac99fb6825818d8f41d4"
    "11239ab3176e20d745642c378dd9789433b44d5cabbeaf0d1f8a8ba2e9ecd0f595569289"
    "72e92d5decd3b0d7ea7a8b9f48fd8ee7ec076940a75f3016aeed724ac4cec23520306dc3"
    "6761e0054ff79d02045f44191fe40d9e397bb899bf2d6190f9d9af3e604f5caa42348a23"
    "629f2f4ad86fc2e602ddafd22d821e05132ee15bcd6a16eef1440f5f17eecbb1c03ea7f4"
    "0a0202c57a6da986bd91f37d4ff9eed5807aee9c2272fa9b68e7311b3ead4e8ad9e2c6da"
    "017afdb437730ad786aebb98c26700539cfa4e5e0e5a3325369ae347bece2d41b7c15e10"
    "04f42c9d40ebd997d169b0687576e6ce408a8f9b4f014d41ace7fe595071433631f35db5"
    "8d7e3ec1df06b76a160476f13448bfb4c955c917f96fb14aa261203fda70f0ac06410e84"
    "b607ba0421831082f14f6ac5eaf4aa46585ace14dcbc03a67361a7043142855dcdb9e86b"
    "e29690766f8c0f2c38310710a4be85649806ad323fc61e60ab75a18090cd96728dc3349d"
    "9ce0b1bc8302e24a5bacaa58c7f8415559a60edeaf200701c0b1b2843d60883267cf0fbf"
    "9f4e84e327e190d7ab5810d39f1e8ae5721694117c273b8c7ad24bd9a1946506c143e57f"
    "b6595b88f56c4733ac6e8bb491b2a5dff940760c7bd88629cf756cb0fe68147fa5a0ca66"
    "027d45bb3e726767cfcdf357cfe24e9998bc6e7dc1bada5061538b67fa5ae18075453fda"
    "5dd3d19f166caba3fed36dbfa3a64b069e81b36184943900fe028c7422f7663ae4129fa2"
    "99366dd21f3afdd92830a19b8494e251bdda5b2aa8f3ef4ba384ef2fd3ad98023d31a9c7"
    "94d9a8c745eda1a47c9575eaddd529fb270b11a6ef47917fa81d80d86de5069526b71e75"
    "f1af085d7a7889fd0fc903a426569aeaf04c9df175ed6d5dbb676d28c3f968a4461185c3"
    "e66d691444b3b2aaae633f45bc8561fb435a922d9d77cee240100e320cf4bf7244597250"
    "e5077e7e7669412a8bee2a2612e17ec466aa624cb59041277fe54cbd6e261de40186f3aa"
    "1c548caac7b7133614fea7799c549d602c11f02578648ec3f82221a62b54d05fba5f4355"
    "a727e0633e767349b53b56cddb0100fc22b48ede2e1a58cc75ce3a437af0d5eb1fcf89d0"
    "a673a10aeb7e3c795388cfb1f7e6adbfc32122d61860891fa3b403f6d535f896d128f7ae"
    "e391de3bb72c85ab29667f74aeba5c8a1dfa70ef3e8fb92bb2f6c397196069d5680b956f"
    "da7cd0c3b9f2e06d455a22b7ab7c01cf2b";
const char *const kVectorContainerHex =
    "4d4f52564558303110006a2c254e616756703b73275c42634d2c0000b300246a2c254e61"
    "6756703b73275c42634d2c242f244b3c42794578547a4c594b79647945585e52763e7533"
    "4a6c5a716125623d4329482e547a44465b303e6e65506c6e6b46747c2c49404f413f6154"
    "2b622560636c43782d7255576039344e675f45447a3853515d4f32557c304c27247d4e63"
    "77775f554a6f2c7e44427832284374597538282c592f7e7446616e7e6c6e392a60256352"
    "3b38694245714f3b6c456e257b3f5a404b5d5e4172357c5a557861342f66b99c8d33e51d"
    "106571056d8efbb845891780a725c360ee7d67950db29a736fdee14bda3472da47b038a4"
    "0a110bf530dee926bd80f266122bbf1601425d6d48ce6721da0c0a90dad0e6d8ca575eec"
    "b22bb0e4c67d638dad027c3dd718d5c93fce8fe87216d05e79b0620830967d4058c26a91"
    "a7ac032922f2719dcb0f46395e8a5c83f9d7ebf23c6dbb39ed611bb1262d6b92f13b808b"
    "a156929c394b16add20c666e548c1101640b70baa07f95377e4752fb904b3d850884cfcf"
    "2d0208d225ce7f242d3b31e4cbcd82340fcc088d39cd45576a76ac332ba6dcb469e42e91"
    "264390bfb14f322b78725e4d5f1250a560866cdb9b85d29b704af9179d13a735bea2c606"
    "aac6c198392e287220729644812b1e0de490639cbd299ccc1d6d3d72c91cfc18e034d2e0"
    "784aab31d72dadd1c7eecb106fba005e40a2da6f48b9ba49bd3d3062a451fe914da596e9"
    "b085a9a8cb2f3fba2d86197ee80326171a5f63207aecde48c699a8ad27ccca5ef48d7094"
    "81ec1c576892e21f12b1cc5346ba31f0933cfb007919282da12a1dc49f53bd403c013caf"
    "82b5ce7e808badb3e1782c1c78f983ff185077a42381e798c60cc72606ee1a99fec4f464"
    "6ba69b1fb23adab6d9320efe0d1a4fd79b1f01d4b975cc23468016396d5aa7364ae78b67"
    "09101a466c6582ab151c02f1bf7f1c467f13281739b9545c9c99c711813a53d37abb8b07"
    "ac262f545e4d77d3eae4e8358cd5bfbe525bcdf6241c3acb0c137e0db3293e59b1660e78"
    "eedd13b6a50fcef5f54d3e231411db1ce4c4c01748b7658fc6f4ae672d52f0218907e5ff"
    "29fa42c5f0bdef3cee22509208bde0c77e6b2b24448f2a2ed5c41b91e0328ef7a04d4260"
    "ba77177f311d2758c9400ea9f2ed0460404ffd1a0eb4ba2cde3f90cd364541277d6e8a48"
    "725af7a5a6405df1315f4c4ff3914c6434a86cb4f8cfaf8ab5b190b4df2784f05728d13b"
    "d7593aa6ddd4d78624024da3a28b60d11c70ae00eade79905828af8b85e608553a7e18ee"
    "1a7792e875e6273b3b7568ae47b4b8095acfc7798d1bb727ec3d52d350d8c029d7446db5"
    "79590b33b362bbdaf9d5268581bdce38ee4f309c9ac1a0d9d69bafa860b48def65466a6b"
    "a2f1a7b07c209a239d5d5642e4f63d836131d185853490f97bd7feea55aad4cdf1a50cca"
    "eb305a47dbc5094fc1582041157b35546e66c492b875726d37f6fa0ed4491b8ec9226eea"
    "f4b8ede814c0ed8cfb69b95ffc431fd75f76074504d08cb0e63f59226270cd3ad7fef620"
    "804a3861dea35238de13a8a0584d80cad346dfa0f2b82c96b5e85f2fa70c7d182670235b"
    "8f9f4a38ca0fafbc2c6808fada04f7a2eeefece3cbb675044837cfce0ca638ae025da4e9"
    "41b6e9b17211396a70c1a59d6f4e37757d7d3f237359d4e362917a2d4fd5bf01a2dc46fe"
    "e41960b4ebd893b573be";

constexpr size_t kMiB = size_t{1} << 20;
constexpr size_t kSaltOffset = 10;
constexpr size_t kSaltLength = 16;
const char *const kPassword = "correct horse";
const int32_t kCost = 1;

Bytes from_hex(const std::string &hex) {
  Bytes bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    bytes.push_back(
        static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

Bytes pattern(size_t size) {
  std::mt19937 generator(static_cast<unsigned>(size));
  Bytes bytes(size);
  for (unsigned char &byte : bytes) {
    byte = static_cast<unsigned char>(generator());
  }
  return bytes;
}

void write_file(const fs::path &path, const Bytes &bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char *>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(file.good());
}

Bytes read_file(const fs::path &path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), {});
}

Bytes encrypt_in_memory(const Bytes &data, int32_t cost) {
  unsigned char *out = nullptr;
  uint64_t out_size = 0;
  EXPECT_EQ(
      encrypt_bytes(data.data(), data.size(), kPassword, cost, &out, &out_size),
      0);
  Bytes container(out, out + out_size);
  std::free(out);
  return container;
}

Bytes decrypt_in_memory(const Bytes &container) {
  unsigned char *out = nullptr;
  uint64_t out_size = 0;
  EXPECT_EQ(decrypt_bytes(container.data(), container.size(), kPassword, &out,
                          &out_size),
            0);
  Bytes plaintext(out, out + out_size);
  std::free(out);
  return plaintext;
}

// The salt that encrypt_file_with_salt is given in a test.
std::string fixed_salt;
std::string give_fixed_salt() { return fixed_salt; }

size_t open_descriptor_count() {
  return static_cast<size_t>(std::distance(
      fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

class FileCipherTest : public testing::Test {
protected:
  void SetUp() override {
    std::string name = "/tmp/morvex-file-test-XXXXXX";
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    dir_ = name;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path path(const std::string &name) const { return dir_ / name; }

  // Encrypts data into a file with the given name and returns its path.
  fs::path encrypted(const Bytes &data, const std::string &name) {
    const fs::path plain = path(name + ".plain");
    write_file(plain, data);
    const fs::path container = path(name);
    EXPECT_EQ(
        encrypt_file(plain.c_str(), container.c_str(), kPassword, kCost, 1, 1),
        0);
    return container;
  }

  fs::path dir_;
};

// --- The file is the container ----------------------------------------------

struct Settings {
  int32_t threads;
  int32_t io_buf_mb;
};

struct SizeCase {
  size_t size;
  std::vector<Settings> settings;
};

class SameContainerTest : public FileCipherTest,
                          public testing::WithParamInterface<SizeCase> {};

TEST_P(SameContainerTest, FileEqualsEncryptBytesForTheSameSaltAndDecrypts) {
  const SizeCase &c = GetParam();
  const Bytes data = pattern(c.size);
  const Bytes container = encrypt_in_memory(data, kCost);
  fixed_salt.assign(container.begin() + kSaltOffset,
                    container.begin() + kSaltOffset + kSaltLength);
  const fs::path input = path("input");
  write_file(input, data);
  const fs::path encrypted = path("encrypted");
  const fs::path decrypted = path("decrypted");
  for (size_t i = 0; i < c.settings.size(); ++i) {
    const Settings &write = c.settings[i];
    const Settings &read = c.settings[(i + 1) % c.settings.size()];
    SCOPED_TRACE("threads " + std::to_string(write.threads) + ", io_buf_mb " +
                 std::to_string(write.io_buf_mb));
    ASSERT_EQ(morvex::detail::encrypt_file_with_salt(
                  input.c_str(), encrypted.c_str(), kPassword, kCost,
                  write.threads, write.io_buf_mb, give_fixed_salt),
              0);
    ASSERT_EQ(read_file(encrypted), container);
    ASSERT_EQ(decrypt_file(encrypted.c_str(), decrypted.c_str(), kPassword,
                           read.threads, read.io_buf_mb),
              0);
    ASSERT_EQ(read_file(decrypted), data);
  }
}

const std::vector<Settings> kAllSettings = {
    {1, 1}, {2, 1}, {8, 1}, {0, 0}, {-2, -3}};

// Chunks are 1 MiB with io_buf_mb 1 and 4 MiB with 0 or less.
INSTANTIATE_TEST_SUITE_P(
    Sizes, SameContainerTest,
    testing::Values(SizeCase{0, kAllSettings}, SizeCase{1, kAllSettings},
                    SizeCase{1023, kAllSettings}, SizeCase{1024, kAllSettings},
                    SizeCase{1025, kAllSettings},
                    SizeCase{kMiB, {{1, 1}, {2, 1}, {0, 0}}},
                    SizeCase{5 * kMiB / 2 + 1, {{1, 1}, {8, 1}, {-2, -3}}}),
    [](const testing::TestParamInfo<SizeCase> &param) {
      return std::to_string(param.param.size) + "_bytes";
    });

TEST_F(FileCipherTest, MatchesThePublishedContainer) {
  const Bytes plaintext = from_hex(kVectorPlaintextHex);
  const Bytes container = from_hex(kVectorContainerHex);
  const fs::path input = path("plain");
  const fs::path output = path("container");
  write_file(input, plaintext);
  fixed_salt = kVectorSalt;
  ASSERT_EQ(morvex::detail::encrypt_file_with_salt(
                input.c_str(), output.c_str(), kVectorPassword, kVectorCost, 2,
                1, give_fixed_salt),
            0);
  EXPECT_EQ(read_file(output), container);

  const fs::path decrypted = path("decrypted");
  ASSERT_EQ(
      decrypt_file(output.c_str(), decrypted.c_str(), kVectorPassword, 1, 4),
      0);
  EXPECT_EQ(read_file(decrypted), plaintext);
}

TEST_F(FileCipherTest, FreshSaltForEveryFile) {
  const Bytes data = pattern(3000);
  const fs::path first = encrypted(data, "first");
  const fs::path second = encrypted(data, "second");
  EXPECT_NE(read_file(first), read_file(second));
  EXPECT_EQ(decrypt_in_memory(read_file(first)), data);
  EXPECT_EQ(decrypt_in_memory(read_file(second)), data);
}

TEST_F(FileCipherTest, CostIsStoredAsItsLow16Bits) {
  const Bytes data = pattern(100);
  const fs::path input = path("plain");
  write_file(input, data);
  const fs::path output = path("container");
  ASSERT_EQ(
      encrypt_file(input.c_str(), output.c_str(), kPassword, 0x10001, 1, 1), 0);
  const Bytes container = read_file(output);
  EXPECT_EQ(container[26], 1);
  EXPECT_EQ(container[27], 0);
  const fs::path decrypted = path("decrypted");
  ASSERT_EQ(decrypt_file(output.c_str(), decrypted.c_str(), kPassword, 1, 1),
            0);
  EXPECT_EQ(read_file(decrypted), data);
}

// --- Reading containers -----------------------------------------------------

TEST_F(FileCipherTest, PayloadIsWhateverFollowsTheHeader) {
  const Bytes data = pattern(2500);
  const Bytes container = read_file(encrypted(data, "container"));
  Bytes longer = container;
  longer.insert(longer.end(), {1, 2, 3});
  const Bytes shorter(container.begin(), container.end() - 1000);
  for (const Bytes &input : {longer, shorter}) {
    write_file(path("input"), input);
    ASSERT_EQ(decrypt_file(path("input").c_str(), path("output").c_str(),
                           kPassword, 2, 1),
              0);
    EXPECT_EQ(read_file(path("output")), decrypt_in_memory(input));
  }
}

TEST_F(FileCipherTest, NotAContainerOrACutHeaderIsAFailure) {
  const Bytes container = read_file(encrypted(pattern(10), "container"));
  const size_t verifier_end = container.size() - 10;
  std::vector<Bytes> inputs;
  // Cut inside the magic, salt length, salt, cost, verifier length, verifier.
  for (size_t size : {size_t{0}, size_t{7}, size_t{8}, size_t{9}, size_t{10},
                      size_t{25}, size_t{26}, size_t{27}, size_t{28},
                      size_t{29}, size_t{30}, verifier_end - 1}) {
    inputs.emplace_back(container.begin(),
                        container.begin() + static_cast<ptrdiff_t>(size));
  }
  for (size_t i = 0; i < 8; ++i) {
    Bytes wrong_magic = container;
    wrong_magic[i] ^= 0x20;
    inputs.push_back(wrong_magic);
  }
  for (const Bytes &input : inputs) {
    write_file(path("input"), input);
    EXPECT_EQ(decrypt_file(path("input").c_str(), path("output").c_str(),
                           kPassword, 1, 1),
              -1)
        << input.size() << " bytes";
    EXPECT_FALSE(fs::exists(path("output")));
  }
}

TEST_F(FileCipherTest, WrongPasswordLeavesAnExistingOutputAlone) {
  const fs::path container = encrypted(pattern(5000), "container");
  const fs::path output = path("output");
  write_file(output, {'k', 'e', 'e', 'p'});
  EXPECT_EQ(decrypt_file(container.c_str(), output.c_str(), "wrong", 1, 1), -2);
  EXPECT_EQ(read_file(output), Bytes({'k', 'e', 'e', 'p'}));
}

// --- Failures ---------------------------------------------------------------

TEST_F(FileCipherTest, FailureBeforeTheOutputIsOpenedLeavesItAlone) {
  const fs::path plain = path("plain");
  write_file(plain, pattern(100));
  const fs::path container = encrypted(pattern(100), "container");
  const fs::path output = path("output");
  const Bytes kept = {'k', 'e', 'e', 'p'};
  write_file(output, kept);
  const fs::path missing = path("missing");
  // An input that is a directory would read as an error, not as an empty file.
  EXPECT_EQ(encrypt_file(missing.c_str(), output.c_str(), kPassword, 0, 1, 1),
            -1);
  EXPECT_EQ(encrypt_file(dir_.c_str(), output.c_str(), kPassword, 0, 1, 1), -1);
  for (int32_t refused_cost : {31, 63, -1}) {
    EXPECT_EQ(encrypt_file(plain.c_str(), output.c_str(), kPassword,
                           refused_cost, 1, 1),
              -1);
  }
  EXPECT_EQ(decrypt_file(missing.c_str(), output.c_str(), kPassword, 1, 1), -1);
  EXPECT_EQ(decrypt_file(dir_.c_str(), output.c_str(), kPassword, 1, 1), -1);
  EXPECT_EQ(read_file(output), kept);
}

TEST_F(FileCipherTest, OutputThatCannotBeCreatedIsAFailure) {
  const fs::path plain = path("plain");
  write_file(plain, pattern(100));
  const fs::path container = encrypted(pattern(100), "container");
  fs::create_directory(path("directory"));
  for (const fs::path &output : {path("directory"), path("no/such/file")}) {
    EXPECT_EQ(encrypt_file(plain.c_str(), output.c_str(), kPassword, 0, 1, 1),
              -1);
    EXPECT_EQ(decrypt_file(container.c_str(), output.c_str(), kPassword, 1, 1),
              -1);
  }
  EXPECT_TRUE(fs::is_empty(path("directory")));
  EXPECT_FALSE(fs::exists(path("no")));
}

TEST_F(FileCipherTest, InputAndOutputNamingOneFileIsRefused) {
  // Opening the output would truncate the input before it is read.
  const Bytes plain = pattern(2000);
  const fs::path container = encrypted(plain, "container");
  const Bytes container_bytes = read_file(container);
  const fs::path file = path("file");
  write_file(file, plain);
  fs::create_hard_link(file, path("hard"));
  fs::create_symlink(file, path("soft"));
  fs::create_hard_link(container, path("container-hard"));
  fs::create_symlink(container, path("container-soft"));
  for (const char *name : {"file", "hard", "soft"}) {
    for (const fs::path &output : {path(name), dir_ / "." / name,
                                   dir_ / ".." / dir_.filename() / name}) {
      EXPECT_EQ(encrypt_file(file.c_str(), output.c_str(), kPassword, 0, 1, 1),
                -1)
          << output;
    }
  }
  for (const char *name : {"container", "container-hard", "container-soft"}) {
    EXPECT_EQ(
        decrypt_file(container.c_str(), path(name).c_str(), kPassword, 1, 1),
        -1)
        << name;
  }
  EXPECT_EQ(read_file(file), plain);
  EXPECT_EQ(read_file(container), container_bytes);
}

TEST_F(FileCipherTest, FullDiskIsAFailure) {
  if (!fs::exists("/dev/full")) {
    GTEST_SKIP() << "no /dev/full";
  }
  // A small output stays buffered until it is closed; a large one fails on
  // its first write.
  for (size_t size : {size_t{0}, size_t{1}, 3 * kMiB}) {
    const fs::path plain = path("plain");
    write_file(plain, pattern(size));
    EXPECT_EQ(encrypt_file(plain.c_str(), "/dev/full", kPassword, 0, 1, 1), -1)
        << size;
    const fs::path container = encrypted(pattern(size), "container");
    EXPECT_EQ(decrypt_file(container.c_str(), "/dev/full", kPassword, 1, 1),
              size == 0 ? 0 : -1)
        << size;
  }
}

TEST_F(FileCipherTest, ReadErrorIsAFailureNotTheEndOfTheInput) {
  // Reading one's own memory from address 0 fails with an I/O error.
  const fs::path output = path("output");
  EXPECT_EQ(encrypt_file("/proc/self/mem", output.c_str(), kPassword, 0, 1, 1),
            -1);
}

TEST_F(FileCipherTest, ChunkBufferThatCannotBeHadThrowsWithFilesClosed) {
  const Bytes data = pattern(100);
  const fs::path plain = path("plain");
  write_file(plain, data);
  const fs::path container = encrypted(data, "container");
  const size_t descriptors = open_descriptor_count();
  EXPECT_THROW(encrypt_file(plain.c_str(), path("encrypted").c_str(), kPassword,
                            kCost, 1, INT32_MAX),
               std::bad_alloc);
  EXPECT_THROW(decrypt_file(container.c_str(), path("decrypted").c_str(),
                            kPassword, 1, INT32_MAX),
               std::bad_alloc);
  EXPECT_EQ(open_descriptor_count(), descriptors);
  // The header was written before the chunk buffer was asked for.
  const Bytes header = read_file(path("encrypted"));
  ASSERT_GE(header.size(), 30U);
  EXPECT_EQ(header.size(), 30U + header[28] + 256U * header[29]);
  EXPECT_EQ(fs::file_size(path("decrypted")), 0U);
}

} // namespace
