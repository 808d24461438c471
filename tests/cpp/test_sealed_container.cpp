// Sealed containers in memory: the header and its keys, the payload's chunks
// on any number of threads, and the shared corpus of good and bad containers
// (tests/data/sealed) opened in memory and from files.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "hash/random_source.h"
#include "sealed/crypto.h"
#include "sealed/sealed.h"
#include "sealed_test_support.h"
#include "support/cancellation.h"
#include "test_support.h"

namespace {

using morvex::sealed::Header;
using morvex::sealed::Keys;
using morvex::sealed::PasswordKey;
using morvex::sealed::Result;
using morvex::sealed::Salt;
using morvex::sealed::Status;
using support::Bytes;
using support::from_hex;
using support::kSealedSalt;
using support::kSealedSeed;
using support::password_key;
using support::random_bytes;
using support::salt_of;
namespace sealed = morvex::sealed;

// Small chunks let a few kilobytes of data span several of them. 1024 is a size the writer
// accepts, while WritersRefuseWhatNoReaderAccepts has 512 refused.
constexpr uint32_t kChunk = 1024;
// A stored chunk is its ciphertext followed by the tag: 1024 + 16 = 1040 bytes.
constexpr size_t kSealedChunk = kChunk + sealed::kTagSize;
constexpr size_t kHeaderSize = sealed::header_size(sealed::kVersion);
const std::string kPassword = "correct horse";
const Salt kOtherSalt = salt_of("b&}%Zq0(xy12}|ab");

Bytes seal(const Bytes &data, const std::string &password = kPassword,
           int32_t threads = 1) {
  // The seed is fixed, so the same data, password and chunk size give the same container byte for
  // byte, which lets tests compare whole containers. The key is a temporary that lives until the
  // end of this full expression, long enough for the call.
  return support::seal_with_key(*password_key(password), data, kChunk,
                                kSealedSeed, threads);
}

// The plaintext room a container's payload promises, by its size.
uint64_t room_of(const Bytes &container) {
  Header header;
  if (!sealed::parse_header(container.data(), container.size(), header).ok()) {
    return 0;
  }
  // parse_header has already refused anything shorter than the header of its version, so this
  // unsigned subtraction cannot wrap. An unreadable header promises no room at all.
  return sealed::payload_shape(container.size() -
                                   sealed::header_size(header.version),
                               header.chunk_size)
      .plaintext_size;
}

// Opens a container into plaintext, which holds exactly the bytes of the
// chunks that authenticated, by password (or with key when given).
Result open(const Bytes &container, Bytes &plaintext,
            const std::string &password = kPassword, int32_t max_cost = -1,
            int32_t threads = 1, const PasswordKey *key = nullptr) {
  const uint64_t room = room_of(container);
  // The fill value marks bytes that open_bytes has not touched. It is checked below, where a byte
  // past the released count may be 0xAA (untouched) or 0 (cleared) but nothing else.
  plaintext.assign(static_cast<size_t>(room), 0xAA);
  uint64_t opened = 0;
  // When a key is given, the password and max_cost are ignored; callers then pass an empty
  // password and -1.
  const Result result =
      key != nullptr
          ? sealed::open_bytes(container.data(), container.size(), *key,
                               threads, plaintext.data(), opened)
          : sealed::open_bytes(container.data(), container.size(), password,
                               max_cost, threads, plaintext.data(), opened);
  // Nothing beyond what was released holds plaintext.
  for (uint64_t index = opened; index < room; ++index) {
    const unsigned char byte = plaintext[static_cast<size_t>(index)];
    EXPECT_TRUE(byte == 0 || byte == 0xAA) << index;
  }
  // Cutting the buffer to the released count lets callers compare it with the expected data
  // directly, and makes it empty when nothing was released.
  plaintext.resize(static_cast<size_t>(opened));
  return result;
}

// 3 full chunks and a short final one.
Bytes sample_data() { return random_bytes(3 * kChunk + 300, 23); }

// Holds because every chunk before the final one is full: chunk 2 starts at 95 + 2 * 1040 = 2175.
size_t chunk_offset(size_t chunk) { return kHeaderSize + chunk * kSealedChunk; }

// Tells whether a refused call left a key unfilled, given that a new Keys or PasswordKey starts
// out as zeros.
bool all_zero(const std::array<unsigned char, sealed::kKeySize> &bytes) {
  return std::all_of(bytes.begin(), bytes.end(),
                     [](unsigned char byte) { return byte == 0; });
}

TEST(SealedContainer, RoundTripsEverySizeOnAnyThreadCount) {
  const auto key = password_key(kPassword);
  // The sizes stand on both sides of a chunk boundary, where an off-by-one in the chunk count
  // would show.
  for (const size_t size :
       {size_t{0}, size_t{1}, size_t{kChunk - 1}, size_t{kChunk},
        size_t{kChunk + 1}, size_t{5 * kChunk}, size_t{7 * kChunk + 17}}) {
    const Bytes data = random_bytes(size, static_cast<unsigned>(size));
    const Bytes container = seal(data);
    // Empty data still takes one chunk, which is a tag alone. 1025 bytes take (1025 + 1023) / 1024
    // = 2 chunks, so their container has 95 + 1025 + 32 = 1152 bytes.
    const size_t chunks = size == 0 ? 1 : (size + kChunk - 1) / kChunk;
    EXPECT_EQ(container.size(), kHeaderSize + size + chunks * 16) << size;
    for (const int32_t threads : {1, 2, 3, 8}) {
      // Key and seed are the same on each pass, so the thread count is the one thing that could
      // change the container, and it must not.
      EXPECT_EQ(seal(data, kPassword, threads), container) << size;
      Bytes plaintext;
      EXPECT_TRUE(open(container, plaintext, kPassword, -1, threads).ok())
          << size;
      EXPECT_EQ(plaintext, data) << size << " threads " << threads;
      EXPECT_TRUE(open(container, plaintext, "", -1, threads, key.get()).ok());
      EXPECT_EQ(plaintext, data) << size << " threads " << threads;
    }
  }
}

// Offsets in a version-2 header: magic at 0, version at 8, cost at 9, lanes at 10, chunk size at
// 11, salt at 15, seed at 31 and the MAC at 63, which ends at 95. The key is made with 3 lanes and
// cost 1, so that the two bytes cannot be mistaken for each other.
TEST(SealedContainer, HeaderFieldsAreWhereTheFormatSays) {
  const auto key = password_key(kPassword, kSealedSalt, 3, 1);
  const Bytes container =
      support::seal_with_key(*key, Bytes(10, 'x'), kChunk, kSealedSeed);
  ASSERT_EQ(kHeaderSize, 95U);
  EXPECT_EQ(std::string(container.begin(), container.begin() + 8), "MORVEXSC");
  EXPECT_EQ(container[8], 2);
  EXPECT_EQ(container[9], 1);
  EXPECT_EQ(container[10], 3);
  // The chunk size is stored with its lowest byte first: 1024 is 0x00000400, hence 00 04 00 00.
  EXPECT_EQ(Bytes(container.begin() + 11, container.begin() + 15),
            (Bytes{0x00, 0x04, 0x00, 0x00}));
  EXPECT_EQ(Bytes(container.begin() + 15, container.begin() + 31),
            Bytes(kSealedSalt.begin(), kSealedSalt.end()));
  EXPECT_EQ(Bytes(container.begin() + 31, container.begin() + 63),
            Bytes(kSealedSeed.begin(), kSealedSeed.end()));
  Header header;
  Keys keys;
  // The header's 95 bytes are enough to check the password and get the keys; no payload is passed.
  ASSERT_TRUE(
      sealed::open_container(*key, container.data(), 95, header, keys).ok());
  unsigned char mac[32];
  // The MAC covers the 63 bytes in front of it, so changing any field, the seed included, makes it
  // fail.
  ASSERT_TRUE(sealed::detail::hmac_sha256(keys.header.data(), 32,
                                          container.data(), 63, mac));
  EXPECT_EQ(Bytes(container.begin() + 63, container.begin() + 95),
            Bytes(mac, mac + 32));
  // A version-1 header is 33 bytes shorter, which is the size of the lanes byte and the 32-byte
  // seed. An unknown version has size 0.
  EXPECT_EQ(sealed::header_size(1), 62U);
  EXPECT_EQ(sealed::header_size(3), 0U);
}

// One key seals any number of containers, each under keys of its own: a
// fresh seed each time, and keys that follow the seed.
TEST(SealedContainer, EachSeedGivesTheContainerKeysOfItsOwn) {
  const sealed::Seed first = sealed::generate_seed();
  const sealed::Seed second = sealed::generate_seed();
  EXPECT_NE(first, second);
  const auto key = password_key(kPassword);
  Header header;
  Keys keys_first;
  Keys keys_second;
  Keys keys_again;
  ASSERT_TRUE(
      sealed::start_container(*key, kChunk, first, header, keys_first).ok());
  ASSERT_TRUE(
      sealed::start_container(*key, kChunk, second, header, keys_second).ok());
  ASSERT_TRUE(
      sealed::start_container(*key, kChunk, first, header, keys_again).ok());
  // Payload and header keys both follow the seed, and they also differ from each other within one
  // container. The first seed used again gives the first payload key again.
  EXPECT_NE(keys_first.payload, keys_second.payload);
  EXPECT_NE(keys_first.header, keys_second.header);
  EXPECT_NE(keys_first.payload, keys_first.header);
  EXPECT_EQ(keys_first.payload, keys_again.payload);
  const Bytes data = sample_data();
  const Bytes one = support::seal_with_key(*key, data, kChunk, first);
  const Bytes other = support::seal_with_key(*key, data, kChunk, second);
  // The headers differ by their seeds anyway, so the comparison starts at byte 95, where the
  // payload begins. Equal data under one password key must still give different ciphertext.
  EXPECT_NE(Bytes(one.begin() + 95, one.end()),
            Bytes(other.begin() + 95, other.end()));
  Bytes plaintext;
  EXPECT_TRUE(open(other, plaintext, "", -1, 1, key.get()).ok());
  EXPECT_EQ(plaintext, data);
}

// A seed, like a salt, is never made of bytes that did not arrive.
TEST(SealedContainer, NoSeedWithoutTheRandomSource) {
  morvex::detail::set_random_device_path_for_testing(
      "/nonexistent/morvex-random");
  EXPECT_THROW((void)sealed::generate_seed(), std::runtime_error);
  EXPECT_THROW((void)sealed::generate_salt(), std::runtime_error);
  // The device path outlasts this test, so the override has to be dropped for the tests that
  // follow. EXPECT_THROW lets the test run on to this line even when an expectation fails, which
  // an ASSERT would not.
  morvex::detail::set_random_device_path_for_testing(nullptr);
}

TEST(SealedContainer, WritersRefuseWhatNoReaderAccepts) {
  PasswordKey key;
  // All refused calls write to the same key, so the one check after the loop covers them all: a
  // refusal must not leave a secret behind.
  const auto derive = [&](uint8_t version, int32_t cost, int32_t lanes,
                          const Salt &salt) {
    return sealed::derive_password_key(kPassword, version, cost, lanes, salt, 1,
                                       key)
        .status;
  };
  struct Refused {
    uint8_t version;
    int32_t cost;
    int32_t lanes;
    const char *salt;
  };
  // Each row breaks one rule. Lanes 0 and 65 lie just outside the range, as 64 lanes are accepted
  // in WorkAboveTheLimitIsRefusedBeforeHashing; version 1 allows a single lane; versions 0 and 3
  // do not exist. In the last row the octal escape ends after three digits, so the salt holds a
  // NUL followed by "3pL".
  for (const Refused &refused : std::initializer_list<Refused>{
           {2, -1, 1, "Kq%7}zR(a]wxY3pL"},
           {2, 31, 1, "Kq%7}zR(a]wxY3pL"},
           {2, 32, 1, "Kq%7}zR(a]wxY3pL"},
           {2, 0, 0, "Kq%7}zR(a]wxY3pL"},
           {2, 0, 65, "Kq%7}zR(a]wxY3pL"},
           {2, 0, -1, "Kq%7}zR(a]wxY3pL"},
           {1, 0, 2, "Kq%7}zR(a]wxY3pL"},
           {0, 0, 1, "Kq%7}zR(a]wxY3pL"},
           {3, 0, 1, "Kq%7}zR(a]wxY3pL"},
           // A salt byte the hash would cut the salt at, or that no writer
           // makes.
           {2, 0, 1, "1q%7}zR(a]wxY3pL"},
           {2, 0, 1, "Kq%7}zR(a]wxY3p$"},
           {2, 0, 1, "Kq%7}zR(a]wx\0003pL"},
       }) {
    // The length is given because one of the salts contains a NUL, at which a plain C string would
    // end and leave fewer than 16 bytes.
    EXPECT_EQ(derive(refused.version, refused.cost, refused.lanes,
                     salt_of(std::string_view(refused.salt, 16))),
              Status::invalid_argument)
        << int{refused.version} << " " << refused.cost << " " << refused.lanes;
  }
  EXPECT_TRUE(all_zero(key.secret));
  Header header;
  Keys keys;
  const auto v2 = password_key(kPassword);
  // 0 and 512 are too small and 2^25 is too large. 1000 and 3072 are not powers of two; 3072 is a
  // multiple of 1024, which is not enough.
  for (const uint32_t chunk_size : {0U, 512U, 1000U, 3072U, 1U << 25}) {
    EXPECT_EQ(
        sealed::start_container(*v2, chunk_size, kSealedSeed, header, keys)
            .status,
        Status::invalid_argument)
        << chunk_size;
  }
  // Version 1 is read, never written.
  const auto v1 = password_key(kPassword, kSealedSalt, 1, 0, 1, 1);
  // Deriving a version-1 key works, since readers need it for old containers. The refusal comes
  // when that key is used to start a new container.
  EXPECT_EQ(
      sealed::start_container(*v1, kChunk, kSealedSeed, header, keys).status,
      Status::invalid_argument);
}

// Every prefix of a header of either version: too short to tell, or cut
// short.
TEST(SealedContainer, HeaderCutAnywhereIsTruncatedOrNotSealed) {
  const Bytes v2 = seal(Bytes(5, 'x'));
  const Bytes v1 = support::read_file(support::fs::path(MORVEX_SEALED_CORPUS) /
                                      "good_one_short_chunk.mvx");
  for (const Bytes &container : {v1, v2}) {
    Header header;
    // With no bytes there is nothing that looks like the magic, so the answer is not_sealed. From
    // the first matching byte on it is truncated_header.
    EXPECT_EQ(sealed::parse_header(container.data(), 0, header).status,
              Status::not_sealed);
    // The version byte decides how long the header has to be: 62 bytes for version 1 and 95 for
    // version 2.
    const size_t size_of_header = sealed::header_size(container[8]);
    for (size_t size = 1; size < size_of_header; ++size) {
      EXPECT_EQ(sealed::parse_header(container.data(), size, header).status,
                Status::truncated_header)
          << size;
    }
    EXPECT_TRUE(
        sealed::parse_header(container.data(), size_of_header, header).ok());
    EXPECT_EQ(header.version, container[8]);
    Bytes other = container;
    // This changes the last byte of the magic. The first 3 bytes still match, so a cut after them
    // reads as a truncated header; the whole buffer reads as not sealed.
    other[7] = '1';
    EXPECT_EQ(sealed::parse_header(other.data(), 3, header).status,
              Status::truncated_header);
    EXPECT_EQ(sealed::parse_header(other.data(), other.size(), header).status,
              Status::not_sealed);
  }
}

// The work of a header, lanes x 2^cost rounds, against 2^max_cost: refused
// before any hashing, so the key stays untouched.
TEST(SealedContainer, WorkAboveTheLimitIsRefusedBeforeHashing) {
  struct WorkCase {
    uint8_t version;
    uint8_t cost;
    uint8_t lanes;
    int32_t max_cost;
    bool refused;
  };
  const Bytes v2 = seal(Bytes(5, 'x'));
  const Bytes v1 = support::read_file(support::fs::path(MORVEX_SEALED_CORPUS) /
                                      "good_one_short_chunk.mvx");
  // Work equal to the limit is allowed. Cost 2 on 2 lanes is 2 * 4 = 8 rounds: above 2^2 and
  // refused, but equal to 2^3 and accepted. Three lanes at cost 0 are 3 rounds, which need a limit
  // of 2^2. Cost 5 on 64 lanes is 64 * 32 = 2048 = 2^11.
  for (const WorkCase &work : std::initializer_list<WorkCase>{
           {2, 0, 1, 0, false},
           {2, 1, 1, 0, true},
           {2, 2, 2, 2, true},
           {2, 2, 2, 3, false},
           {2, 0, 3, 1, true},
           {2, 0, 3, 2, false},
           {2, 0, 64, 5, true},
           {2, 0, 64, 6, false},
           {2, 5, 64, 10, true},
           {2, 5, 64, 11, false},
           {1, 3, 1, 2, true},
           {1, 3, 1, 3, false},
       }) {
    Bytes container = work.version == 2 ? v2 : v1;
    // The bytes are patched without a new MAC. derive_header_key does not check the MAC, so it
    // reports ok for a patched header within the limit; the open below is where the stale MAC
    // shows.
    container[9] = work.cost;
    if (work.version == 2) {
      // Version 1 has no lanes field, and byte 10 belongs to another field there, so it is left
      // alone.
      container[10] = work.lanes;
    }
    Header header;
    PasswordKey key;
    const Result result =
        sealed::derive_header_key(kPassword, container.data(), container.size(),
                                  work.max_cost, 1, header, key);
    EXPECT_EQ(result.status, work.refused ? Status::too_costly : Status::ok)
        << int{work.cost} << " lanes " << int{work.lanes} << " max "
        << work.max_cost;
    EXPECT_EQ(all_zero(key.secret), work.refused);
    Keys keys;
    Bytes plaintext;
    // Among the version-2 rows, cost 0 on one lane is what seal wrote, so that container still
    // opens. The other rows within the limit derive a key from changed fields, and the header MAC
    // fails.
    EXPECT_EQ(open(container, plaintext, kPassword, work.max_cost).status,
              work.refused ? Status::too_costly
              : work.cost == 0 && work.lanes == 1 && work.version == 2
                  ? Status::ok
                  : Status::wrong_password_or_damaged_header);
  }
}

// A key opens only the containers of its version, cost, lanes and salt;
// any other is refused before any MAC is computed.
TEST(SealedContainer, KeyOfAnotherHeaderIsAMismatch) {
  const Bytes data = sample_data();
  const auto key = password_key(kPassword, kSealedSalt, 2, 1);
  const Bytes container =
      support::seal_with_key(*key, data, kChunk, kSealedSeed);
  Bytes plaintext;
  ASSERT_TRUE(open(container, plaintext, "", -1, 1, key.get()).ok());
  // The first four keys differ from the container's in one respect each: salt, fewer lanes, more
  // lanes, cost. The last is a version-1 key, which also has to have one lane.
  const std::unique_ptr<PasswordKey> others[] = {
      password_key(kPassword, kOtherSalt, 2, 1),
      password_key(kPassword, kSealedSalt, 1, 1),
      password_key(kPassword, kSealedSalt, 3, 1),
      password_key(kPassword, kSealedSalt, 2, 0),
      password_key(kPassword, kSealedSalt, 1, 1, 1, 1),
  };
  for (const auto &other : others) {
    Header header;
    Keys keys;
    EXPECT_EQ(sealed::open_container(*other, container.data(), container.size(),
                                     header, keys)
                  .status,
              Status::key_mismatch);
    // A mismatch is found before any container key is derived, so both keys stay zero.
    EXPECT_TRUE(all_zero(keys.payload));
    EXPECT_TRUE(all_zero(keys.header));
    EXPECT_EQ(open(container, plaintext, "", -1, 1, other.get()).status,
              Status::key_mismatch);
    EXPECT_TRUE(plaintext.empty());
  }
  // The same header under another password: its MAC fails.
  const auto wrong = password_key("wrong", kSealedSalt, 2, 1);
  // This key matches the header in version, cost, lanes and salt, so it gets past the mismatch
  // check and is refused by the MAC instead.
  EXPECT_EQ(open(container, plaintext, "", -1, 1, wrong.get()).status,
            Status::wrong_password_or_damaged_header);
}

// A cancelled call stops its lanes, wherever they run.
TEST(SealedContainer, CancellingTheCallStopsEveryLane) {
  // The flag is set before the call, so the result does not depend on timing. Cost 18 on 2 lanes
  // is 2 * 2^18 = 524288 rounds, work that the cancellation has to cut short.
  const std::atomic<bool> cancelled{true};
  const morvex::detail::CancellationScope scope(cancelled);
  // With two threads a lane may run off the calling thread; the flag has to reach it there, and
  // Cancelled has to come back to the caller.
  for (const int32_t threads : {1, 2}) {
    PasswordKey key;
    EXPECT_THROW((void)sealed::derive_password_key(kPassword, sealed::kVersion,
                                                   18, 2, kSealedSalt, threads,
                                                   key),
                 morvex::detail::Cancelled)
        << threads;
  }
}

// Passwords close to the right one, including pairs whose bare morvex hash
// strings are equal under this salt and cost: the condensing keeps them apart.
TEST(SealedContainer, NearMissPasswordsAreRefused) {
  const Bytes data = sample_data();
  // The explicit lengths keep the NUL in the passwords. A hash that took them as C strings would
  // see "a" in all three and accept the wrong ones. The two long passwords differ in their last
  // byte alone, so none of the 100001 bytes may be dropped.
  const std::vector<std::pair<std::string, std::string>> cases = {
      // Equal bare hash strings under kSealedSalt at cost 0.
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
    // The header MAC fails before any chunk is opened, so no plaintext is released.
    EXPECT_TRUE(plaintext.empty());
  }
}

// The bare hash string of message condensed with HMAC-SHA-256 under the
// salt, as PasswordHasher condenses a password.
std::string condensed_hash(const std::string &message, const Salt &salt,
                           int32_t cost) {
  // The salt is the HMAC key and the password is the message. The result has 32 bytes whatever the
  // password's length, and the password's NUL bytes count.
  unsigned char condensed[32];
  EXPECT_TRUE(sealed::detail::hmac_sha256(
      salt.data(), salt.size(),
      reinterpret_cast<const unsigned char *>(message.data()), message.size(),
      condensed));
  // hash_password takes C strings, and the MAC may contain a NUL, so it is passed as 64 lower-case
  // hex digits.
  std::string hex;
  for (const unsigned char byte : condensed) {
    static constexpr char kDigits[] = "0123456789abcdef";
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  const std::string salt_text(salt.begin(), salt.end());
  const support::MallocPtr<char> bare(
      hash_password(hex.c_str(), cost, salt_text.c_str()));
  EXPECT_NE(bare, nullptr);
  // A null result has already been recorded as a failure. The empty string lets the caller go on,
  // because a std::string cannot be built from a null pointer.
  return bare == nullptr ? std::string() : std::string(bare.get());
}

std::array<unsigned char, 32> hkdf(const unsigned char *ikm, size_t size,
                                   const unsigned char *salt, size_t salt_size,
                                   std::string_view info) {
  // The key length is fixed at 32 bytes. With the same input and salt, the info text alone
  // separates one key from another.
  std::array<unsigned char, 32> key{};
  EXPECT_TRUE(sealed::detail::hkdf_sha256(ikm, size, salt, salt_size, info,
                                          key.data(), key.size()));
  return key;
}

// Version 1: the keys are the HKDF-SHA-256 outputs of the bare hash of the
// condensed password, as every version-1 container holds them: each step
// recomputed here from the exported hash.
TEST(SealedContainer, Version1KeysComeFromTheHashOfTheCondensedPassword) {
  // The arguments after the salt are lanes, cost, threads and version: one lane, cost 2, one
  // thread, version 1.
  const auto key =
      password_key("correct horse battery staple", kSealedSalt, 1, 2, 1, 1);
  Header header;
  header.version = 1;
  header.cost = 2;
  header.salt = kSealedSalt;
  Keys keys;
  ASSERT_TRUE(sealed::container_keys(*key, header, keys).ok());
  // The condensed text and bare hash of the PasswordHasher example in
  // docs/format.md, which uses the same password, cost and salt.
  const std::string bare =
      condensed_hash("correct horse battery staple", kSealedSalt, 2);
  // The literal is the password's HMAC under the salt in hex. Equal hashes here show that
  // condensed_hash condenses as documented, before its result is used to check the keys.
  const support::MallocPtr<char> documented(hash_password(
      "6b2d1956835d7d13f48380065d88aef10cc435f7835b1be00ac248afd69dd82a", 2,
      "Kq%7}zR(a]wxY3pL"));
  ASSERT_NE(documented, nullptr);
  EXPECT_EQ(bare, documented.get());
  const auto *ikm = reinterpret_cast<const unsigned char *>(bare.data());
  // In version 1 the salt is also the HKDF salt and there is no seed, so the same password, salt
  // and cost give the same container keys each time.
  EXPECT_EQ(keys.payload, hkdf(ikm, bare.size(), kSealedSalt.data(), 16,
                               "morvex sealed v1 payload key"));
  EXPECT_EQ(keys.header, hkdf(ikm, bare.size(), kSealedSalt.data(), 16,
                              "morvex sealed v1 header key"));
}

// Version 2: each lane's hash of the lane byte and the password, their
// SHA-256 digests in lane order into HKDF, then the container's keys from
// that key and the seed: each step recomputed here.
TEST(SealedContainer, Version2KeysComeFromTheLanesAndTheSeed) {
  // The length 9 counts the NUL in the middle, so the test also shows that the part after it
  // enters the key.
  const std::string password("pass\0word", 9);
  const int32_t lanes = 3;
  const auto key = password_key(password, kSealedSalt, lanes, 1, 2);
  Bytes digests;
  for (int32_t lane = 0; lane < lanes; ++lane) {
    // The lane number goes in front of the password as one raw byte, so the lanes hash different
    // messages although salt, cost and password are the same. Lane 0 puts a NUL first, which the
    // HMAC takes like any other byte.
    const std::string bare = condensed_hash(
        std::string(1, static_cast<char>(lane)) + password, kSealedSalt, 1);
    unsigned char digest[32];
    ASSERT_TRUE(sealed::detail::sha256(
        reinterpret_cast<const unsigned char *>(bare.data()), bare.size(),
        digest));
    // The digests are joined in lane order, 3 * 32 = 96 bytes in all. Another order would give
    // another key, so lanes that finish out of turn must still be placed by their number.
    digests.insert(digests.end(), digest, digest + 32);
  }
  const auto expected = hkdf(digests.data(), digests.size(), kSealedSalt.data(),
                             16, "morvex sealed v2 password key");
  EXPECT_EQ(key->secret, expected);
  // The version is left at its default and the chunk size is not set: the chunk size does not
  // enter the keys.
  Header header;
  header.cost = 1;
  header.lanes = lanes;
  header.salt = kSealedSalt;
  header.seed = kSealedSeed;
  Keys keys;
  ASSERT_TRUE(sealed::container_keys(*key, header, keys).ok());
  // Here the HKDF salt is the container's seed. The password's salt has already gone into the
  // password key, so a new seed gives new container keys without hashing the password again.
  EXPECT_EQ(keys.payload, hkdf(expected.data(), 32, kSealedSeed.data(), 32,
                               "morvex sealed v2 payload key"));
  EXPECT_EQ(keys.header, hkdf(expected.data(), 32, kSealedSeed.data(), 32,
                              "morvex sealed v2 header key"));
}

// The lanes run on as many workers as threads allow, and give the same key
// however many that is; every lane counts.
TEST(SealedContainer, LanesInParallelOrInTurnGiveTheSameKey) {
  for (const int32_t lanes : {1, 2, 3, 4, 7}) {
    const auto in_turn = password_key(kPassword, kSealedSalt, lanes, 2, 1);
    // The counts include 0, more threads than lanes, and splits that do not come out even, such as
    // 7 lanes on 3 threads.
    for (const int32_t threads : {0, 2, 3, 4, 8}) {
      const auto parallel =
          password_key(kPassword, kSealedSalt, lanes, 2, threads);
      EXPECT_EQ(parallel->secret, in_turn->secret)
          << lanes << " lanes, threads " << threads;
    }
    if (lanes > 1) {
      // One lane fewer hashes the same first lanes but leaves out the last digest, so an equal
      // secret would mean that the last lane is ignored.
      EXPECT_NE(password_key(kPassword, kSealedSalt, lanes - 1, 2)->secret,
                in_turn->secret);
    }
  }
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
  // 42 bytes are more than one SHA-256 output of 32, so the expansion has to run a second block
  // and cut it short.
  Bytes okm(42);
  ASSERT_TRUE(morvex::sealed::detail::hkdf_sha256(
      ikm.data(), ikm.size(), salt.data(), salt.size(),
      std::string_view(reinterpret_cast<const char *>(info.data()),
                       info.size()),
      okm.data(), okm.size()));
  EXPECT_EQ(okm, from_hex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db0"
                          "2d56ecc4c5bf34007208d5b887185865"));
  // The same derivation in its two steps.
  Bytes prk(32);
  // The extract step takes no info and yields a 32-byte key. The expand step below takes that key
  // as its input, needs no salt, and must arrive at the same 42 bytes as the single call.
  ASSERT_TRUE(morvex::sealed::detail::hkdf_sha256(
      ikm.data(), ikm.size(), salt.data(), salt.size(), {}, prk.data(),
      prk.size(), morvex::sealed::detail::HkdfMode::extract_only));
  EXPECT_EQ(prk, from_hex("077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec"
                          "844ad7c2b3e5"));
  Bytes expanded(42);
  ASSERT_TRUE(morvex::sealed::detail::hkdf_sha256(
      prk.data(), prk.size(), nullptr, 0,
      std::string_view(reinterpret_cast<const char *>(info.data()),
                       info.size()),
      expanded.data(), expanded.size(),
      morvex::sealed::detail::HkdfMode::expand_only));
  EXPECT_EQ(expanded, okm);
  const std::string abc = "abc";
  unsigned char digest[32];
  ASSERT_TRUE(morvex::sealed::detail::sha256(
      reinterpret_cast<const unsigned char *>(abc.data()), abc.size(), digest));
  EXPECT_EQ(Bytes(digest, digest + 32),
            from_hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61"
                     "f20015ad"));
}

// The 12 bytes are the index in 11 bytes, highest byte first, then the flag as 0 or 1. Index 5 of
// a chunk that is not final ends in 05 00. Chunks under one key thus get different nonces, and a
// chunk cannot pass for the final one.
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
  ASSERT_TRUE(sealed::open_container(*password_key(kPassword), container.data(),
                                     container.size(), header, keys)
                  .ok());
  // stored says which chunk's bytes are read, while index and final are what the reader claims
  // about them. Keeping them apart lets the test offer the right bytes under a wrong claim.
  const auto open_chunk = [&](size_t stored, uint64_t index, bool final,
                              Bytes &plaintext) {
    const size_t offset = chunk_offset(stored);
    // The final chunk is shorter than the others: 300 bytes of data and a 16-byte tag make 316.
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
    // Both calls offer undamaged bytes. The wrong index or the wrong final flag gives another
    // nonce, so the tag does not match and nothing is released.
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

// The included rows are initializers, so their values have to stand in the order of the fields of
// CorpusCase.
constexpr CorpusCase kCorpus[] = {
#include "sealed_corpus.inc"
};

Status status_named(std::string_view name) {
  // The names are the manifest's spelling of each status. A name that is not listed fails the test
  // instead of passing for some status by chance.
  static const std::pair<std::string_view, Status> kStatuses[] = {
      {"ok", Status::ok},
      {"not_sealed", Status::not_sealed},
      {"unsupported_version", Status::unsupported_version},
      {"truncated_header", Status::truncated_header},
      {"damaged_header", Status::damaged_header},
      {"too_costly", Status::too_costly},
      {"key_mismatch", Status::key_mismatch},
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
    // A negative chunk means that the manifest names none, and then the reported chunk is not
    // checked.
    if (entry.chunk >= 0) {
      EXPECT_EQ(result.chunk, static_cast<uint64_t>(entry.chunk)) << reader;
    }
  }
};

TEST_P(SealedCorpus, OpensAsTheManifestSays) {
  const CorpusCase &entry = GetParam();
  const Bytes container = support::read_file(kCorpusDir / entry.file);
  const Bytes all = support::read_file(kCorpusDir / "plaintext.bin");
  // The expected plaintext is a prefix of one shared file. This check keeps the end iterator below
  // within it if a manifest entry is too large.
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
  // A successful open must give the whole plaintext. A failed one may leave no file at all, for
  // example when the header is refused.
  if (status_named(entry.status) == Status::ok) {
    EXPECT_EQ(support::read_file(output), expected);
  } else if (support::fs::exists(output)) {
    // What was written stays (the package stages the output and keeps none
    // of it), and it is never more than the chunks that authenticated.
    const Bytes kept = support::read_file(output);
    // This has to stop the test when it fails, because std::equal reads as many bytes from
    // expected as kept has.
    ASSERT_LE(kept.size(), expected.size());
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), expected.begin()));
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, SealedCorpus, testing::ValuesIn(kCorpus),
                         [](const testing::TestParamInfo<CorpusCase> &param) {
                           // The case name becomes part of the test name, so it has to be unique
                           // and made of letters, digits and underscores.
                           return std::string(param.param.name);
                         });

TEST(SealedContainer, PayloadShapeFollowsTheSize) {
  const auto shape = [](uint64_t size) {
    return sealed::payload_shape(size, kChunk);
  };
  // Even empty data has a 16-byte tag, so a payload of no bytes is truncated, while 16 bytes are
  // one empty chunk.
  EXPECT_EQ(shape(0).result.status, Status::truncated);
  EXPECT_EQ(shape(16).plaintext_size, 0U);
  EXPECT_EQ(shape(16).chunks, 1U);
  EXPECT_EQ(shape(kSealedChunk).plaintext_size, kChunk);
  // After the first full chunk 15 bytes are left, too few for a tag. The error names chunk 1, the
  // one cut short, and the count covers the one chunk before it.
  EXPECT_EQ(shape(kSealedChunk + 15).result.status, Status::truncated);
  EXPECT_EQ(shape(kSealedChunk + 15).result.chunk, 1U);
  EXPECT_EQ(shape(kSealedChunk + 15).chunks, 1U);
  // 2 * 1040 + 17 bytes are two full chunks and a third with one byte and its tag, so 2049 bytes
  // of plaintext.
  EXPECT_EQ(shape(2 * kSealedChunk + 17).plaintext_size, 2 * kChunk + 1);
  EXPECT_EQ(shape(2 * kSealedChunk + 17).chunks, 3U);
  // payload_shape must undo sealed_payload_size. 1024 bytes fill one chunk exactly, with no empty
  // chunk after it, and 5000 bytes take 5 chunks and 5000 + 80 = 5080 bytes.
  for (const uint64_t size : {0ULL, 1ULL, 1024ULL, 1025ULL, 5000ULL}) {
    const uint64_t payload = sealed::sealed_payload_size(size, kChunk);
    EXPECT_TRUE(shape(payload).result.ok());
    EXPECT_EQ(shape(payload).plaintext_size, size);
  }
}

} // namespace
