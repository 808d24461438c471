// The header of a sealed container, the password key and the keys of each
// container.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "morvex.h"
#include "salt_characters.h"
#include "sealed/crypto.h"
#include "sealed/sealed.h"
#include "support/cancellation.h"
#include "support/worker_pool.h"

namespace morvex::sealed {
namespace {

// Version and cost lie at the same offsets in both versions, so the version can be read before a
// layout is chosen.
constexpr size_t kVersionOffset = 8;
constexpr size_t kCostOffset = 9;

// Where the fields after the cost lie in each version's header.
struct Layout {
  // Offset 0 can stand for an absent field because the magic begins there.
  size_t lanes;      // 0: none, one lane
  size_t chunk_size; // 4 bytes
  size_t salt;
  size_t seed; // 0: none
  // Also the number of bytes the MAC covers: every field before it.
  size_t mac;
};
// In version 1 the chunk size takes bytes 10 to 13 and the salt 14 to 29, with the MAC from 30.
// Version 2 puts the lanes at 10, which moves the chunk size and salt up by one, and adds the seed
// at 31 to 62.
constexpr Layout kLayout1{0, 10, 14, 0, 30};
constexpr Layout kLayout2{10, 11, 15, 31, 63};
// mac_of authenticates header_fields_size bytes. Were that different from the MAC's offset, a
// field would go unprotected or the MAC would cover itself.
static_assert(kLayout1.mac == header_fields_size(kVersion1) &&
              kLayout2.mac == header_fields_size(kVersion2));

// Null is how an unknown version shows; parse_header and derive_password_key turn it into their
// errors.
const Layout *layout_of(uint8_t version) {
  if (version == kVersion1) {
    return &kLayout1;
  }
  if (version == kVersion2) {
    return &kLayout2;
  }
  return nullptr;
}

// Each label gives an independent key from the same secret, so payload and header keys do not
// reveal one another. A changed label changes the derived keys, and existing containers would no
// longer open. Version 1 has no password key label because its password key comes from the extract
// step, which takes no info.
constexpr std::string_view kPasswordKeyInfo = "morvex sealed v2 password key";
constexpr std::string_view kPayloadKeyInfo1 = "morvex sealed v1 payload key";
constexpr std::string_view kHeaderKeyInfo1 = "morvex sealed v1 header key";
constexpr std::string_view kPayloadKeyInfo2 = "morvex sealed v2 payload key";
constexpr std::string_view kHeaderKeyInfo2 = "morvex sealed v2 header key";

// Owns the hash string that hash_password returns and wipes it before it is
// freed.
struct WipedText {
  // Null when the hash failed or the text was moved away; the destructor then does nothing.
  char *text = nullptr;
  WipedText() = default;
  explicit WipedText(char *owned) : text(owned) {}
  // The source is left null, so that one object alone wipes and frees the string.
  WipedText(WipedText &&other) noexcept
      : text(std::exchange(other.text, nullptr)) {}
  WipedText &operator=(WipedText &&) = delete;
  ~WipedText() {
    if (text != nullptr) {
      // The wipe has to come before the free, and it needs the terminating NUL to find the length.
      detail::wipe(text, std::strlen(text));
      std::free(text);
    }
  }
};

// The bare morvex hash string of message condensed as PasswordHasher
// condenses a password: HMAC-SHA-256 keyed with the salt, as 64 lower-case
// hex digits, hashed at cost under the salt. Null when the library fails.
WipedText condensed_hash(const unsigned char *message, size_t size,
                         const Salt &salt, uint8_t cost) {
  unsigned char condensed[detail::kSha256Size];
  if (!detail::hmac_sha256(salt.data(), salt.size(), message, size,
                           condensed)) {
    return WipedText();
  }
  static constexpr char kHexDigits[] = "0123456789abcdef";
  // Two digits for each of the 32 bytes, plus the NUL that hash_password needs as a C string: 65
  // in all.
  char condensed_hex[2 * sizeof condensed + 1];
  for (size_t index = 0; index < sizeof condensed; ++index) {
    // The high half comes first: byte 0xa7 becomes 'a' and then '7'.
    condensed_hex[2 * index] = kHexDigits[condensed[index] >> 4];
    condensed_hex[2 * index + 1] = kHexDigits[condensed[index] & 15];
  }
  condensed_hex[sizeof condensed_hex - 1] = '\0';
  // Each form of the condensed password is wiped as soon as the next one exists: the digest here,
  // its hex digits after the hash.
  detail::wipe(condensed, sizeof condensed);
  // Salt is a plain array without a terminator, so it is copied into a string to get one.
  const std::string salt_text(salt.begin(), salt.end());
  WipedText hash(::hash_password(condensed_hex, cost, salt_text.c_str()));
  detail::wipe(condensed_hex, sizeof condensed_hex);
  return hash;
}

// Secret bytes, wiped when they go, on every path.
struct WipedBytes {
  // Sized once by the constructor. Growing it would move the bytes and leave an unwiped copy in
  // the old memory.
  std::vector<unsigned char> bytes;
  explicit WipedBytes(size_t size) : bytes(size) {}
  WipedBytes(const WipedBytes &) = delete;
  WipedBytes &operator=(const WipedBytes &) = delete;
  ~WipedBytes() { detail::wipe(bytes.data(), bytes.size()); }
};

const unsigned char *bytes_of(const char *text) {
  return reinterpret_cast<const unsigned char *>(text);
}

// Version 1: the HKDF extract of the one hash of the password.
bool derive_key_v1(std::string_view password, PasswordKey &key) {
  // The full hash string is the input key material. The extract step gives exactly 32 bytes, so
  // key.secret must have that size.
  const WipedText hash = condensed_hash(bytes_of(password.data()),
                                        password.size(), key.salt, key.cost);
  return hash.text != nullptr &&
         detail::hkdf_sha256(bytes_of(hash.text), std::strlen(hash.text),
                             key.salt.data(), key.salt.size(), {},
                             key.secret.data(), key.secret.size(),
                             detail::HkdfMode::extract_only);
}

// Version 2: each lane hashes the lane's index byte and the password, on a
// worker of its own as far as threads allow; the key is HKDF of the lanes'
// SHA-256 digests in lane order.
bool derive_key_v2(std::string_view password, int32_t threads,
                   PasswordKey &key) {
  const size_t lanes = key.lanes;
  // Each lane has its own 32-byte slot, so workers write without a lock and the order does not
  // depend on which finishes first.
  WipedBytes digests(lanes * detail::kSha256Size);
  // Checked before each lane, so one failure keeps the other workers from starting further costly
  // hashes.
  std::atomic<bool> failed{false};
  // The workers stop with the call when it is cancelled.
  const std::atomic<bool> *const cancelled =
      morvex::detail::installed_cancellation_flag();
  // Runs on the workers for a range of lanes. What it captures by reference lives in this call, so
  // run_long_jobs must not return before the lanes are done.
  const auto hash_lanes = [&](morvex::detail::IndexRange range) {
    // Stays empty when the caller has no cancellation flag; otherwise the caller's flag is
    // installed for as long as this range runs.
    std::optional<morvex::detail::CancellationScope> scope;
    if (cancelled != nullptr) {
      scope.emplace(*cancelled);
    }
    // Byte 0 is kept for the lane index and the password starts at byte 1. The buffer serves the
    // whole range, with only that first byte changing.
    WipedBytes message(1 + password.size());
    std::copy(password.begin(), password.end(), message.bytes.begin() + 1);
    for (uint64_t lane = range.start; lane < range.end && !failed; ++lane) {
      // The lane count was itself stored in one byte, so the index fits. It gives every lane a
      // different message and thus a different hash.
      message.bytes[0] = static_cast<unsigned char>(lane);
      const WipedText hash = condensed_hash(
          message.bytes.data(), message.bytes.size(), key.salt, key.cost);
      unsigned char digest[detail::kSha256Size];
      if (hash.text == nullptr ||
          !detail::sha256(bytes_of(hash.text), std::strlen(hash.text),
                          digest)) {
        failed = true;
        break;
      }
      // Lane 2 fills bytes 64 to 95.
      std::memcpy(digests.bytes.data() + lane * sizeof digest, digest,
                  sizeof digest);
      detail::wipe(digest, sizeof digest);
    }
  };
  // Workers beyond the number of lanes would have nothing to do, so with 4 lanes and 8 threads
  // allowed there are 4.
  morvex::detail::WorkerPool workers(std::min<int32_t>(
      morvex::detail::worker_count(threads), static_cast<int32_t>(lanes)));
  workers.run_long_jobs(lanes, hash_lanes);
  // A failed lane leaves its slot zeroed, so the digests must not be used unless all lanes
  // succeeded.
  return !failed &&
         detail::hkdf_sha256(digests.bytes.data(), digests.bytes.size(),
                             key.salt.data(), key.salt.size(), kPasswordKeyInfo,
                             key.secret.data(), key.secret.size());
}

// The encoding includes header.mac, but the MAC is computed over the fields before it. So
// header.mac may still be unset, and mac may even be that same member, as in start_container.
Result mac_of(const Keys &keys, const Header &header,
              std::array<unsigned char, kMacSize> &mac) {
  const EncodedHeader encoded = encode_header(header);
  unsigned char computed[detail::kSha256Size];
  if (!detail::hmac_sha256(keys.header.data(), keys.header.size(),
                           encoded.data(), header_fields_size(header.version),
                           computed)) {
    return {Status::failure};
  }
  // Keeps the first kMacSize bytes of the 32-byte HMAC, so kMacSize must not be larger than that.
  std::memcpy(mac.data(), computed, mac.size());
  return {};
}

// The bytes 00 00 01 00 give 65536, whatever the machine's own byte order.
uint32_t read_le32(const unsigned char *data) {
  uint32_t value = 0;
  for (size_t byte = 0; byte < 4; ++byte) {
    // Widened before the shift: as a plain int, a top byte of 128 or more would be shifted into
    // the sign bit.
    value |= uint32_t{data[byte]} << (8 * byte);
  }
  return value;
}

} // namespace

Salt generate_salt() {
  // The leading :: picks the library's global function; without it this function would call
  // itself.
  const std::string text = ::generate_salt();
  if (text.size() != kSaltSize) {
    throw std::runtime_error("generate_salt: unexpected salt length");
  }
  Salt salt{};
  std::memcpy(salt.data(), text.data(), salt.size());
  return salt;
}

Seed generate_seed() {
  Seed seed{};
  // Throws rather than hand back the zeroed seed, which would be the same for every container.
  if (get_random_bytes(seed.data(), seed.size()) != 0) {
    throw std::runtime_error("generate_seed: the random source failed");
  }
  return seed;
}

// Takes a wider type than the stored byte so that the check comes before narrowing: a cost of 260
// is refused here instead of being cut to 4.
bool valid_cost(int32_t cost) { return cost >= 0 && cost <= kMaxCost; }

bool valid_lanes(int32_t lanes) { return lanes >= 1 && lanes <= kMaxLanes; }

// A power of two shares no bit with the number below it: 65536 & 65535 is 0, while 65537 & 65536
// is 65536.
bool valid_chunk_size(uint64_t chunk_size) {
  return chunk_size >= kMinChunkSize && chunk_size <= kMaxChunkSize &&
         (chunk_size & (chunk_size - 1)) == 0;
}

// A salt as the hash salts are made: its characters are the hash's salt text,
// which must hold no NUL, and the stored header shows no other bytes.
bool valid_salt(const Salt &salt) {
  using morvex::detail::is_salt_character;
  using morvex::detail::is_salt_letter;
  // The first character has a rule of its own, so the loop starts at the second.
  if (!is_salt_letter(salt[0])) {
    return false;
  }
  for (size_t index = 1; index < salt.size(); ++index) {
    if (!is_salt_character(salt[index])) {
      return false;
    }
  }
  return true;
}

// Writes header.mac as it stands and computes nothing, so the MAC has to be filled in first if the
// result is to be stored.
EncodedHeader encode_header(const Header &header) {
  EncodedHeader out{};
  const Layout *layout = layout_of(header.version);
  // An unknown version gives all zeros, without even the magic.
  if (layout == nullptr) {
    return out;
  }
  std::memcpy(out.data(), kMagic, sizeof kMagic);
  out[kVersionOffset] = header.version;
  out[kCostOffset] = header.cost;
  // Version 1 has no place for the lanes or the seed, so those members are left out of its
  // encoding.
  if (layout->lanes != 0) {
    out[layout->lanes] = header.lanes;
  }
  // Lowest byte first, the reverse of read_le32: 65536 becomes 00 00 01 00.
  for (size_t byte = 0; byte < 4; ++byte) {
    out[layout->chunk_size + byte] =
        static_cast<unsigned char>(header.chunk_size >> (8 * byte));
  }
  std::memcpy(out.data() + layout->salt, header.salt.data(), kSaltSize);
  if (layout->seed != 0) {
    std::memcpy(out.data() + layout->seed, header.seed.data(), kSeedSize);
  }
  std::memcpy(out.data() + layout->mac, header.mac.data(), kMacSize);
  return out;
}

// Checks form only and proves nothing about the password or the MAC; open_container does that. The
// caller's header is written only when every check has passed.
Result parse_header(const unsigned char *data, size_t size, Header &header) {
  // Compares as much of the magic as is there: three matching bytes are reported as a truncated
  // header, three others as not sealed. Empty input is settled first, before data is read.
  const size_t magic_present = std::min(size, sizeof kMagic);
  if (size == 0 || std::memcmp(data, kMagic, magic_present) != 0) {
    return {Status::not_sealed};
  }
  if (size <= kVersionOffset) {
    return {Status::truncated_header};
  }
  const uint8_t parsed_version = data[kVersionOffset];
  const Layout *layout = layout_of(parsed_version);
  if (layout == nullptr) {
    return {Status::unsupported_version};
  }
  // The version is read before the full length is checked because the length depends on it.
  if (size < header_size(parsed_version)) {
    return {Status::truncated_header};
  }
  Header parsed;
  parsed.version = parsed_version;
  parsed.cost = data[kCostOffset];
  // Version 1 counts as one lane, so the checks below and the cost limit need no special case.
  parsed.lanes = layout->lanes != 0 ? data[layout->lanes] : 1;
  parsed.chunk_size = read_le32(data + layout->chunk_size);
  std::memcpy(parsed.salt.data(), data + layout->salt, kSaltSize);
  if (layout->seed != 0) {
    std::memcpy(parsed.seed.data(), data + layout->seed, kSeedSize);
  }
  std::memcpy(parsed.mac.data(), data + layout->mac, kMacSize);
  // These values come from the input and cannot be authenticated before the password is hashed, so
  // their ranges are checked before any work is based on them.
  if (!valid_cost(parsed.cost) || !valid_lanes(parsed.lanes) ||
      !valid_chunk_size(parsed.chunk_size) || !valid_salt(parsed.salt)) {
    return {Status::damaged_header};
  }
  header = parsed;
  return {};
}

Result derive_password_key(std::string_view password, uint8_t version,
                           int32_t cost, int32_t lanes, const Salt &salt,
                           int32_t threads, PasswordKey &key) {
  if (layout_of(version) == nullptr || !valid_cost(cost) ||
      !valid_lanes(lanes) || (version == kVersion1 && lanes != 1) ||
      !valid_salt(salt)) {
    return {Status::invalid_argument};
  }
  // The derive functions read cost, lanes and salt from key, so these are set first. They stay set
  // after a failure, when only the secret is zeroed.
  key.version = version;
  key.cost = static_cast<uint8_t>(cost);
  key.lanes = static_cast<uint8_t>(lanes);
  key.salt = salt;
  const bool derived = version == kVersion1
                           ? derive_key_v1(password, key)
                           : derive_key_v2(password, threads, key);
  if (!derived) {
    detail::wipe(key.secret.data(), key.secret.size());
    return {Status::failure};
  }
  return {};
}

Result derive_header_key(std::string_view password, const unsigned char *data,
                         size_t size, int32_t max_cost, int32_t threads,
                         Header &header, PasswordKey &key) {
  // header is filled once parsing succeeds, so it is set even when the answer is too_costly and
  // its cost can be inspected.
  const Result result = parse_header(data, size, header);
  if (!result.ok()) {
    return result;
  }
  // lanes x 2^cost against 2^max_cost: at most 2^36 against 2^62.
  if (max_cost >= 0 && (uint64_t{header.lanes} << header.cost) >
                           (uint64_t{1} << std::min(max_cost, 62))) {
    // Four lanes at cost 10 count as 2^12, so a max_cost of 11 refuses them and 12 lets them
    // through. A negative max_cost sets no limit, and the cap of 62 keeps the shift within 64
    // bits.
    return {Status::too_costly};
  }
  return derive_password_key(password, header.version, header.cost,
                             header.lanes, header.salt, threads, key);
}

Result container_keys(const PasswordKey &key, const Header &header,
                      Keys &keys) {
  // The secret depends on exactly these settings and the password. One PasswordKey can therefore
  // serve several containers that share them, whatever their seeds or chunk sizes.
  if (key.version != header.version || key.cost != header.cost ||
      key.lanes != header.lanes || key.salt != header.salt) {
    return {Status::key_mismatch};
  }
  const bool v1 = header.version == kVersion1;
  const detail::HkdfMode mode =
      v1 ? detail::HkdfMode::expand_only : detail::HkdfMode::full;
  // Version 1 expands its key alone; version 2 extracts it anew with the
  // container's seed as the salt.
  const unsigned char *salt = v1 ? nullptr : header.seed.data();
  const size_t salt_size = v1 ? 0 : header.seed.size();
  // The two derivations differ only in their label. If the second fails, the payload key is
  // already written, so keys must not be used unless the result is ok.
  if (!detail::hkdf_sha256(key.secret.data(), key.secret.size(), salt,
                           salt_size, v1 ? kPayloadKeyInfo1 : kPayloadKeyInfo2,
                           keys.payload.data(), keys.payload.size(), mode) ||
      !detail::hkdf_sha256(key.secret.data(), key.secret.size(), salt,
                           salt_size, v1 ? kHeaderKeyInfo1 : kHeaderKeyInfo2,
                           keys.header.data(), keys.header.size(), mode)) {
    return {Status::failure};
  }
  return {};
}

// In version 2 the container's keys depend on the secret and the seed alone, and chunk nonces
// restart with the chunk index. Each container therefore needs a seed of its own: the same key and
// seed again would repeat nonces under one payload key.
Result start_container(const PasswordKey &key, uint32_t chunk_size,
                       const Seed &seed, Header &header, Keys &keys) {
  // New containers are made under kVersion alone, although parse_header accepts both versions.
  if (key.version != kVersion || !valid_chunk_size(chunk_size)) {
    return {Status::invalid_argument};
  }
  Header started;
  started.version = key.version;
  started.cost = key.cost;
  started.lanes = key.lanes;
  started.chunk_size = chunk_size;
  started.salt = key.salt;
  started.seed = seed;
  // The keys come first because the MAC is keyed with keys.header. The MAC covers the chunk size
  // and seed set above, so neither may change afterwards.
  Result result = container_keys(key, started, keys);
  if (result.ok()) {
    result = mac_of(keys, started, started.mac);
  }
  if (result.ok()) {
    header = started;
  }
  return result;
}

Result start_encoded(const PasswordKey &key, uint32_t chunk_size,
                     const Seed &seed, EncodedHeader &encoded, Keys &keys) {
  Header header;
  const Result result = start_container(key, chunk_size, seed, header, keys);
  if (result.ok()) {
    encoded = encode_header(header);
  }
  return result;
}

// Parses, derives the container's keys, then checks the MAC. header and keys are filled before
// that last check, so a caller may use them only when the result is ok.
Result open_container(const PasswordKey &key, const unsigned char *data,
                      size_t size, Header &header, Keys &keys) {
  Result result = parse_header(data, size, header);
  if (result.ok()) {
    result = container_keys(key, header, keys);
  }
  std::array<unsigned char, kMacSize> mac{};
  if (result.ok()) {
    result = mac_of(keys, header, mac);
  }
  if (result.ok() && !detail::equal_in_constant_time(
                         mac.data(), header.mac.data(), kMacSize)) {
    // A wrong password gives a wrong header key and so a wrong MAC, just as an altered field does;
    // the two cannot be told apart.
    result = {Status::wrong_password_or_damaged_header};
  }
  return result;
}

Result open_container(std::string_view password, const unsigned char *data,
                      size_t size, int32_t max_cost, int32_t threads,
                      Header &header, Keys &keys) {
  PasswordKey key;
  const Result result =
      derive_header_key(password, data, size, max_cost, threads, header, key);
  // The password is hashed once, in derive_header_key; this call parses data again and checks the
  // MAC with the key it gave.
  return result.ok() ? open_container(key, data, size, header, keys) : result;
}

} // namespace morvex::sealed
