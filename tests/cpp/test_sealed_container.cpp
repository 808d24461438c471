// Sealed containers in memory: the header and its keys, the payload's chunks
// on any number of threads, and every way of changing a container refused.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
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
            const std::string &password = kPassword, int32_t threads = 1) {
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
      sealed::open_bytes(container.data(), container.size(), password, -1,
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
      EXPECT_TRUE(open(container, plaintext, kPassword, threads).ok()) << size;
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

// A change to a container, and what opening it must report: a status and,
// for the chunk statuses, the chunk.
struct Tampering {
  std::string name;
  Bytes container;
  Status status;
  uint64_t chunk;
};

Bytes cut(const Bytes &container, size_t size) {
  return Bytes(container.begin(), container.begin() + static_cast<long>(size));
}

Bytes flipped(Bytes container, size_t offset, int bit) {
  container[offset] =
      static_cast<unsigned char>(container[offset] ^ (1 << bit));
  return container;
}

Bytes sealed_chunk(const Bytes &container, size_t chunk) {
  const size_t offset = chunk_offset(chunk);
  const size_t end = std::min(container.size(), offset + kSealedChunk);
  return Bytes(container.begin() + static_cast<long>(offset),
               container.begin() + static_cast<long>(end));
}

// The container with its chunks rearranged: order lists stored chunks of
// from (-1 for chunk 0 of other). Chunks are found by their place, so a short
// final chunk anywhere but at the end shifts every chunk after it.
Bytes rearranged(const Bytes &from, const Bytes &other,
                 const std::vector<int> &order) {
  Bytes container = cut(from, kHeaderSize);
  for (const int chunk : order) {
    const Bytes piece = chunk < 0
                            ? sealed_chunk(other, 0)
                            : sealed_chunk(from, static_cast<size_t>(chunk));
    container.insert(container.end(), piece.begin(), piece.end());
  }
  return container;
}

std::vector<Tampering> tamperings() {
  const Bytes data = sample_data();
  const Bytes c = seal(data);
  // Another container of the same data and password, with its own salt.
  const Bytes other = seal(data, kPassword, kOtherSalt);
  const size_t last = c.size() - 1;
  std::vector<Tampering> cases;
  // A bit flipped in every header field: what the reader can tell from the
  // field alone, or the MAC.
  const struct {
    const char *field;
    size_t offset;
    Status status;
  } fields[] = {
      {"magic", 0, Status::not_sealed},
      {"magic end", 7, Status::not_sealed},
      {"version", 8, Status::unsupported_version},
      {"cost", 9, Status::wrong_password_or_damaged_header},
      {"chunk size low", 10, Status::damaged_header},
      {"chunk size", 11, Status::damaged_header},
      {"chunk size high", 13, Status::damaged_header},
      {"salt first", 14, Status::wrong_password_or_damaged_header},
      {"salt last", 29, Status::wrong_password_or_damaged_header},
      {"mac first", 30, Status::wrong_password_or_damaged_header},
      {"mac last", 61, Status::wrong_password_or_damaged_header},
  };
  for (const auto &field : fields) {
    cases.push_back({std::string("header ") + field.field + " bit 0",
                     flipped(c, field.offset, 0), field.status, 0});
  }
  // A salt byte flipped into one no writer makes; the cost above 30.
  cases.push_back(
      {"salt out of range", flipped(c, 20, 7), Status::damaged_header, 0});
  cases.push_back(
      {"cost above 30", flipped(c, 9, 5), Status::damaged_header, 0});
  for (size_t chunk = 0; chunk < 4; ++chunk) {
    const size_t offset = chunk_offset(chunk);
    const size_t tag = std::min(offset + kSealedChunk, c.size()) - 16;
    cases.push_back({"chunk " + std::to_string(chunk) + " first byte",
                     flipped(c, offset, 3), Status::damaged_chunk, chunk});
    cases.push_back({"chunk " + std::to_string(chunk) + " tag",
                     flipped(c, tag + 5, 7), Status::damaged_chunk, chunk});
  }
  // Cut at every chunk boundary: the last chunk left is not the final one.
  cases.push_back(
      {"cut after header", cut(c, kHeaderSize), Status::truncated, 0});
  for (size_t chunk = 0; chunk < 3; ++chunk) {
    cases.push_back({"cut after chunk " + std::to_string(chunk),
                     cut(c, chunk_offset(chunk + 1)), Status::truncated,
                     chunk});
  }
  cases.push_back({"cut inside chunk 1", cut(c, chunk_offset(1) + 100),
                   Status::damaged_chunk, 1});
  cases.push_back({"cut inside the tag of chunk 1",
                   cut(c, chunk_offset(1) + kChunk + 7), Status::damaged_chunk,
                   1});
  cases.push_back({"cut inside the final chunk", cut(c, last - 20),
                   Status::damaged_chunk, 3});
  cases.push_back(
      {"cut inside the final tag", cut(c, last), Status::damaged_chunk, 3});
  cases.push_back({"cut to a piece shorter than a tag",
                   cut(c, chunk_offset(2) + 15), Status::truncated, 2});
  cases.push_back({"chunk 1 dropped", rearranged(c, other, {0, 2, 3}),
                   Status::damaged_chunk, 1});
  cases.push_back({"final chunk dropped", rearranged(c, other, {0, 1, 2}),
                   Status::truncated, 2});
  cases.push_back({"chunk 1 duplicated", rearranged(c, other, {0, 1, 1, 2, 3}),
                   Status::damaged_chunk, 2});
  cases.push_back({"short final chunk duplicated",
                   rearranged(c, other, {0, 1, 2, 3, 3}), Status::damaged_chunk,
                   3});
  cases.push_back({"chunks 1 and 2 swapped", rearranged(c, other, {0, 2, 1, 3}),
                   Status::damaged_chunk, 1});
  cases.push_back({"chunk 0 appended after a short final chunk",
                   rearranged(c, other, {0, 1, 2, 3, 0}), Status::damaged_chunk,
                   3});
  cases.push_back({"chunk 0 spliced from another container",
                   rearranged(c, other, {-1, 1, 2, 3}), Status::damaged_chunk,
                   0});
  Bytes appended = c;
  appended.push_back(0);
  cases.push_back({"a byte appended", appended, Status::damaged_chunk, 3});
  // After a full final chunk, appended bytes form a piece of their own.
  const Bytes whole = seal(random_bytes(2 * kChunk, 5));
  cases.push_back({"full final chunk duplicated",
                   rearranged(whole, other, {0, 1, 1}), Status::extended, 1});
  cases.push_back({"chunk 0 appended after a full final chunk",
                   rearranged(whole, other, {0, 1, 0}), Status::extended, 1});
  for (const size_t extra : {size_t{1}, size_t{16}, kSealedChunk}) {
    Bytes longer = whole;
    longer.insert(longer.end(), extra, 0x42);
    cases.push_back({std::to_string(extra) + " bytes after a full final chunk",
                     longer, Status::extended, 1});
  }
  return cases;
}

TEST(SealedContainer, EveryTamperingIsRefusedWithNothingReleasedPastIt) {
  for (const Tampering &tampering : tamperings()) {
    for (const int32_t threads : {1, 3}) {
      Bytes plaintext;
      const Result result =
          open(tampering.container, plaintext, kPassword, threads);
      EXPECT_EQ(result.status, tampering.status) << tampering.name;
      if (tampering.status == Status::damaged_chunk ||
          tampering.status == Status::truncated ||
          tampering.status == Status::extended) {
        EXPECT_EQ(result.chunk, tampering.chunk) << tampering.name;
        // Only the chunks before the one reported are released.
        EXPECT_EQ(plaintext.size(), tampering.chunk * kChunk) << tampering.name;
      } else {
        EXPECT_TRUE(plaintext.empty()) << tampering.name;
      }
    }
  }
}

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
