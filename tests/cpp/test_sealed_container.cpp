// Sealed containers in memory: the header and its keys, the payload's chunks
// on any number of threads, and the shared corpus of good and bad containers
// (tests/data/sealed) opened in memory and from files.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "sealed/crypto.h"
#include "sealed/sealed.h"
#include "test_support.h"

namespace {

using morvex::sealed::Header;
using morvex::sealed::Keys;
using morvex::sealed::kHeaderSize;
using morvex::sealed::Result;
using morvex::sealed::Salt;
using morvex::sealed::Status;
using support::Bytes;
using support::from_hex;
using support::random_bytes;
namespace sealed = morvex::sealed;

constexpr uint32_t kChunk = 1024;
constexpr size_t kSealedChunk = kChunk + sealed::kTagSize;
constexpr int32_t kCost = 0;
const std::string kPassword = "correct horse";

Salt salt_of(std::string_view text) {
  Salt salt{};
  std::memcpy(salt.data(), text.data(), salt.size());
  return salt;
}

const Salt kSalt = salt_of("Kq%7}zR(a]wxY3pL");
const Salt kOtherSalt = salt_of("b&}%Zq0(xy12}|ab");

Bytes seal(const Bytes &data, const std::string &password = kPassword,
           const Salt &salt = kSalt, int32_t threads = 1,
           uint32_t chunk_size = kChunk) {
  Bytes container(
      static_cast<size_t>(sealed::sealed_size(data.size(), chunk_size)));
  const Result result =
      sealed::seal_bytes(data.data(), data.size(), password, kCost, chunk_size,
                         salt, threads, container.data());
  EXPECT_TRUE(result.ok());
  return container;
}

// Opens a container into plaintext, which holds exactly the bytes of the
// chunks that authenticated.
Result open(const Bytes &container, Bytes &plaintext,
            const std::string &password = kPassword, int32_t max_cost = -1,
            int32_t threads = 1) {
  Header header;
  uint64_t room = 0;
  if (sealed::parse_header(container.data(), container.size(), header).ok()) {
    room =
        sealed::payload_shape(container.size() - kHeaderSize, header.chunk_size)
            .plaintext_size;
  }
  plaintext.assign(static_cast<size_t>(room), 0xAA);
  uint64_t opened = 0;
  const Result result =
      sealed::open_bytes(container.data(), container.size(), password, max_cost,
                         threads, plaintext.data(), opened);
  // Nothing beyond what was released holds plaintext.
  for (uint64_t index = opened; index < room; ++index) {
    const unsigned char byte = plaintext[static_cast<size_t>(index)];
    EXPECT_TRUE(byte == 0 || byte == 0xAA) << index;
  }
  plaintext.resize(static_cast<size_t>(opened));
  return result;
}

// 3 full chunks and a short final one.
Bytes sample_data() { return random_bytes(3 * kChunk + 300, 23); }

size_t chunk_offset(size_t chunk) { return kHeaderSize + chunk * kSealedChunk; }

TEST(SealedContainer, RoundTripsEverySizeOnAnyThreadCount) {
  for (const size_t size :
       {size_t{0}, size_t{1}, size_t{kChunk - 1}, size_t{kChunk},
        size_t{kChunk + 1}, size_t{5 * kChunk}, size_t{7 * kChunk + 17}}) {
    const Bytes data = random_bytes(size, static_cast<unsigned>(size));
    const Bytes container = seal(data);
    const size_t chunks = size == 0 ? 1 : (size + kChunk - 1) / kChunk;
    EXPECT_EQ(container.size(), kHeaderSize + size + chunks * 16) << size;
    for (const int32_t threads : {1, 2, 3, 8}) {
      EXPECT_EQ(seal(data, kPassword, kSalt, threads), container) << size;
      Bytes plaintext;
      EXPECT_TRUE(open(container, plaintext, kPassword, -1, threads).ok())
          << size;
      EXPECT_EQ(plaintext, data) << size << " threads " << threads;
    }
  }
}

TEST(SealedContainer, HeaderFieldsAreWhereTheFormatSaysAndFreshSaltsDiffer) {
  const Bytes container = seal(Bytes(10, 'x'));
  EXPECT_EQ(std::string(container.begin(), container.begin() + 8), "MORVEXSC");
  EXPECT_EQ(container[8], 1);
  EXPECT_EQ(container[9], kCost);
  EXPECT_EQ(Bytes(container.begin() + 10, container.begin() + 14),
            (Bytes{0x00, 0x04, 0x00, 0x00}));
  EXPECT_EQ(Bytes(container.begin() + 14, container.begin() + 30),
            Bytes(kSalt.begin(), kSalt.end()));
  const Salt first = sealed::generate_salt();
  const Salt second = sealed::generate_salt();
  EXPECT_NE(first, second);
  EXPECT_NE(seal(Bytes(10, 'x'), kPassword, first),
            seal(Bytes(10, 'x'), kPassword, second));
}

TEST(SealedContainer, WritersRefuseWhatNoReaderAccepts) {
  Header header;
  Keys keys;
  for (const int32_t cost : {-1, 31, 32}) {
    EXPECT_EQ(
        sealed::start_container(kPassword, cost, kChunk, kSalt, header, keys)
            .status,
        Status::invalid_argument)
        << cost;
  }
  for (const uint32_t chunk_size : {0U, 512U, 1000U, 3072U, 1U << 25}) {
    EXPECT_EQ(
        sealed::start_container(kPassword, 0, chunk_size, kSalt, header, keys)
            .status,
        Status::invalid_argument)
        << chunk_size;
  }
  // A salt byte the hash would cut the salt at, or that no writer makes.
  for (const std::string_view salt : {"1q%7}zR(a]wxY3pL", "Kq%7}zR(a]wxY3p$",
                                      "Kq%7}zR(a]wx\0"
                                      "3pL"}) {
    EXPECT_EQ(sealed::start_container(kPassword, 0, kChunk, salt_of(salt),
                                      header, keys)
                  .status,
              Status::invalid_argument);
  }
}

// Every prefix of the header: too short to tell, or cut short.
TEST(SealedContainer, HeaderCutAnywhereIsTruncatedOrNotSealed) {
  const Bytes container = seal(Bytes(5, 'x'));
  Header header;
  EXPECT_EQ(sealed::parse_header(container.data(), 0, header).status,
            Status::not_sealed);
  for (size_t size = 1; size < kHeaderSize; ++size) {
    EXPECT_EQ(sealed::parse_header(container.data(), size, header).status,
              Status::truncated_header)
        << size;
  }
  Bytes other = container;
  other[7] = '1';
  EXPECT_EQ(sealed::parse_header(other.data(), 3, header).status,
            Status::truncated_header);
  EXPECT_EQ(sealed::parse_header(other.data(), other.size(), header).status,
            Status::not_sealed);
}

TEST(SealedContainer, StoredCostAboveTheLimitIsRefusedBeforeHashing) {
  const Bytes container = seal(Bytes(5, 'x'));
  Header header;
  Keys keys;
  EXPECT_EQ(sealed::open_container(kPassword, container.data(), kHeaderSize, 0,
                                   header, keys)
                .status,
            Status::ok);
  Bytes costly = container;
  costly[9] = 3;
  // No hash runs: the keys stay as they were.
  Keys untouched;
  EXPECT_EQ(sealed::open_container(kPassword, costly.data(), kHeaderSize, 2,
                                   header, untouched)
                .status,
            Status::too_costly);
  EXPECT_EQ(untouched.payload, Keys().payload);
  EXPECT_EQ(sealed::open_container(kPassword, costly.data(), kHeaderSize, 3,
                                   header, untouched)
                .status,
            Status::wrong_password_or_damaged_header);
}

// Passwords close to the right one, including pairs whose bare morvex hash
// strings are equal under this salt and cost: the condensing keeps them apart.
TEST(SealedContainer, NearMissPasswordsAreRefused) {
  const Bytes data = sample_data();
  const std::vector<std::pair<std::string, std::string>> cases = {
      // Equal bare hash strings under kSalt at cost 0.
      {"yEgldL3ncR", "yEgldL3ncC"},
      {"9p7sbSjWyq", "9pXsbSjWyq"},
      {"hunter2", "hunter3"},
      {"hunter2", "hunteR2"},
      {"hunter2", "hunter2 "},
      {"hunter2", ""},
      {"hunter2", "hunter"},
      {std::string("a\0b", 3), std::string("a\0c", 3)},
      {std::string("a\0b", 3), "a"},
      {std::string(100000, 'x') + "a", std::string(100000, 'x') + "b"},
  };
  for (const auto &[password, other] : cases) {
    const Bytes container = seal(data, password);
    Bytes plaintext;
    EXPECT_TRUE(open(container, plaintext, password).ok());
    EXPECT_EQ(open(container, plaintext, other).status,
              Status::wrong_password_or_damaged_header)
        << other.size();
    EXPECT_TRUE(plaintext.empty());
  }
}

// The keys are the HKDF-SHA-256 outputs of the bare hash of the condensed
// password: each step recomputed here from the exported hash.
TEST(SealedContainer, KeysComeFromTheHashOfTheCondensedPassword) {
  Header header;
  header.cost = 2;
  header.salt = kSalt;
  Keys keys;
  ASSERT_TRUE(
      sealed::derive_keys("correct horse battery staple", header, keys).ok());
  // The condensed text and bare hash of the PasswordHasher example in
  // docs/format.md, which uses the same password, cost and salt.
  const support::MallocPtr<char> bare(hash_password(
      "6b2d1956835d7d13f48380065d88aef10cc435f7835b1be00ac248afd69dd82a", 2,
      "Kq%7}zR(a]wxY3pL"));
  ASSERT_NE(bare, nullptr);
  const auto expected_key = [&](std::string_view info) {
    std::array<unsigned char, 32> key{};
    EXPECT_TRUE(morvex::sealed::detail::hkdf_sha256(
        reinterpret_cast<const unsigned char *>(bare.get()),
        std::strlen(bare.get()), kSalt.data(), kSalt.size(), info, key.data(),
        key.size()));
    return key;
  };
  EXPECT_EQ(keys.payload, expected_key("morvex sealed v1 payload key"));
  EXPECT_EQ(keys.header, expected_key("morvex sealed v1 header key"));
}

TEST(SealedContainer, LibraryPrimitivesMatchTheirPublishedVectors) {
  const std::string key = "Jefe";
  const std::string data = "what do ya want for nothing?";
  unsigned char mac[32];
  ASSERT_TRUE(morvex::sealed::detail::hmac_sha256(
      reinterpret_cast<const unsigned char *>(key.data()), key.size(),
      reinterpret_cast<const unsigned char *>(data.data()), data.size(), mac));
  EXPECT_EQ(Bytes(mac, mac + 32),
            from_hex("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b9"
                     "64ec3843"));
  const Bytes ikm(22, 0x0b);
  const Bytes salt = from_hex("000102030405060708090a0b0c");
  const Bytes info = from_hex("f0f1f2f3f4f5f6f7f8f9");
  Bytes okm(42);
  ASSERT_TRUE(morvex::sealed::detail::hkdf_sha256(
      ikm.data(), ikm.size(), salt.data(), salt.size(),
      std::string_view(reinterpret_cast<const char *>(info.data()),
                       info.size()),
      okm.data(), okm.size()));
  EXPECT_EQ(okm, from_hex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db0"
                          "2d56ecc4c5bf34007208d5b887185865"));
}

TEST(SealedContainer, NonceIsTheChunkIndexAndTheFinalFlag) {
  unsigned char nonce[morvex::sealed::detail::kNonceSize];
  morvex::sealed::detail::chunk_nonce(0x0102030405060708, true, nonce);
  EXPECT_EQ(Bytes(nonce, nonce + 12), from_hex("000000010203040506070801"));
  morvex::sealed::detail::chunk_nonce(5, false, nonce);
  EXPECT_EQ(Bytes(nonce, nonce + 12), from_hex("000000000000000000000500"));
}

// Each chunk opens on its own, by its index and whether it is the final one:
// what random access reads.
TEST(SealedContainer, SingleChunksOpenAtTheirIndexOnly) {
  const Bytes data = sample_data();
  const Bytes container = seal(data);
  Header header;
  Keys keys;
  ASSERT_TRUE(sealed::open_container(kPassword, container.data(),
                                     container.size(), -1, header, keys)
                  .ok());
  const auto open_chunk = [&](size_t stored, uint64_t index, bool final,
                              Bytes &plaintext) {
    const size_t offset = chunk_offset(stored);
    const size_t size = std::min(kSealedChunk, container.size() - offset);
    plaintext.assign(size - sealed::kTagSize, 0);
    uint64_t opened = 0;
    const Result result =
        sealed::open_chunks(keys, kChunk, index, container.data() + offset,
                            size, final, plaintext.data(), opened, 1);
    plaintext.resize(static_cast<size_t>(opened));
    return result;
  };
  Bytes plaintext;
  for (size_t chunk = 0; chunk < 4; ++chunk) {
    const bool final = chunk == 3;
    ASSERT_TRUE(open_chunk(chunk, chunk, final, plaintext).ok()) << chunk;
    EXPECT_EQ(plaintext,
              Bytes(data.begin() + static_cast<long>(chunk * kChunk),
                    data.begin() + static_cast<long>(std::min(
                                       data.size(), (chunk + 1) * kChunk))));
    EXPECT_FALSE(open_chunk(chunk, chunk + 1, final, plaintext).ok());
    EXPECT_FALSE(open_chunk(chunk, chunk, !final, plaintext).ok());
    EXPECT_TRUE(plaintext.empty());
  }
}

// The shared corpus of sealed containers (tests/data/sealed): each opened in
// memory and from a file, on one thread and on several, must give the status
// and chunk its manifest names and release exactly the plaintext of the
// chunks before that chunk.
struct CorpusCase {
  const char *name;
  const char *file;
  const char *password;
  int32_t max_cost; // -1: no limit
  const char *status;
  int64_t chunk; // -1: none
  uint64_t plaintext_size;
};

// Failures name the case rather than dump its bytes.
void PrintTo(const CorpusCase &entry, std::ostream *out) { *out << entry.name; }

constexpr CorpusCase kCorpus[] = {
#include "sealed_corpus.inc"
};

Status status_named(std::string_view name) {
  static const std::pair<std::string_view, Status> kStatuses[] = {
      {"ok", Status::ok},
      {"not_sealed", Status::not_sealed},
      {"unsupported_version", Status::unsupported_version},
      {"truncated_header", Status::truncated_header},
      {"damaged_header", Status::damaged_header},
      {"too_costly", Status::too_costly},
      {"wrong_password_or_damaged_header",
       Status::wrong_password_or_damaged_header},
      {"damaged_chunk", Status::damaged_chunk},
      {"truncated", Status::truncated},
      {"extended", Status::extended},
  };
  for (const auto &[text, status] : kStatuses) {
    if (text == name) {
      return status;
    }
  }
  ADD_FAILURE() << "no status " << name;
  return Status::failure;
}

const support::fs::path kCorpusDir = MORVEX_SEALED_CORPUS;

class SealedCorpus : public testing::TestWithParam<CorpusCase> {
protected:
  void expect_result(const Result &result, const char *reader) const {
    const CorpusCase &entry = GetParam();
    EXPECT_EQ(result.status, status_named(entry.status)) << reader;
    if (entry.chunk >= 0) {
      EXPECT_EQ(result.chunk, static_cast<uint64_t>(entry.chunk)) << reader;
    }
  }
};

TEST_P(SealedCorpus, OpensAsTheManifestSays) {
  const CorpusCase &entry = GetParam();
  const Bytes container = support::read_file(kCorpusDir / entry.file);
  const Bytes all = support::read_file(kCorpusDir / "plaintext.bin");
  ASSERT_LE(entry.plaintext_size, all.size());
  const Bytes expected(all.begin(),
                       all.begin() + static_cast<long>(entry.plaintext_size));
  for (const int32_t threads : {1, 3}) {
    Bytes plaintext;
    expect_result(
        open(container, plaintext, entry.password, entry.max_cost, threads),
        "open_bytes");
    EXPECT_EQ(plaintext, expected) << "threads " << threads;
  }
  support::TempDir dir;
  const support::fs::path output = dir / "opened";
  expect_result(sealed::open_file((kCorpusDir / entry.file).c_str(),
                                  output.c_str(), entry.password,
                                  entry.max_cost, 2, 1),
                "open_file");
  if (status_named(entry.status) == Status::ok) {
    EXPECT_EQ(support::read_file(output), expected);
  } else if (support::fs::exists(output)) {
    // What was written stays (the package stages the output and keeps none
    // of it), and it is never more than the chunks that authenticated.
    const Bytes kept = support::read_file(output);
    ASSERT_LE(kept.size(), expected.size());
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), expected.begin()));
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, SealedCorpus, testing::ValuesIn(kCorpus),
                         [](const testing::TestParamInfo<CorpusCase> &param) {
                           return std::string(param.param.name);
                         });

TEST(SealedContainer, PayloadShapeFollowsTheSize) {
  const auto shape = [](uint64_t size) {
    return sealed::payload_shape(size, kChunk);
  };
  EXPECT_EQ(shape(0).result.status, Status::truncated);
  EXPECT_EQ(shape(16).plaintext_size, 0U);
  EXPECT_EQ(shape(16).chunks, 1U);
  EXPECT_EQ(shape(kSealedChunk).plaintext_size, kChunk);
  EXPECT_EQ(shape(kSealedChunk + 15).result.status, Status::truncated);
  EXPECT_EQ(shape(kSealedChunk + 15).result.chunk, 1U);
  EXPECT_EQ(shape(kSealedChunk + 15).chunks, 1U);
  EXPECT_EQ(shape(2 * kSealedChunk + 17).plaintext_size, 2 * kChunk + 1);
  EXPECT_EQ(shape(2 * kSealedChunk + 17).chunks, 3U);
  for (const uint64_t size : {0ULL, 1ULL, 1024ULL, 1025ULL, 5000ULL}) {
    const uint64_t payload = sealed::sealed_payload_size(size, kChunk);
    EXPECT_TRUE(shape(payload).result.ok());
    EXPECT_EQ(shape(payload).plaintext_size, size);
  }
}

} // namespace
