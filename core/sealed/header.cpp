// The header of a sealed container and the derivation of its keys.
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "morvex.h"
#include "salt_characters.h"
#include "sealed/crypto.h"
#include "sealed/sealed.h"

namespace morvex::sealed {
namespace {

constexpr size_t kVersionOffset = 8;
constexpr size_t kCostOffset = 9;
constexpr size_t kChunkSizeOffset = 10;
constexpr size_t kSaltOffset = 14;

constexpr std::string_view kPayloadKeyInfo = "morvex sealed v1 payload key";
constexpr std::string_view kHeaderKeyInfo = "morvex sealed v1 header key";

// A salt as the hash salts are made: its characters are the hash's salt text,
// which must hold no NUL, and the stored header shows no other bytes.
bool valid_salt(const Salt &salt) {
  using morvex::detail::is_salt_character;
  using morvex::detail::is_salt_letter;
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

// Owns the hash string that hash_password returns and wipes it before it is
// freed.
struct WipedText {
  char *text;
  ~WipedText() {
    if (text != nullptr) {
      detail::wipe(text, std::strlen(text));
      std::free(text);
    }
  }
};

Result mac_of(const Keys &keys, const Header &header,
              std::array<unsigned char, kMacSize> &mac) {
  const std::array<unsigned char, kHeaderSize> encoded = encode_header(header);
  unsigned char computed[detail::kSha256Size];
  if (!detail::hmac_sha256(keys.header.data(), keys.header.size(),
                           encoded.data(), kHeaderFieldsSize, computed)) {
    return {Status::failure};
  }
  std::memcpy(mac.data(), computed, mac.size());
  return {};
}

} // namespace

Salt generate_salt() {
  const std::string text = ::generate_salt();
  if (text.size() != kSaltSize) {
    throw std::runtime_error("generate_salt: unexpected salt length");
  }
  Salt salt{};
  std::memcpy(salt.data(), text.data(), salt.size());
  return salt;
}

bool valid_cost(int32_t cost) { return cost >= 0 && cost <= kMaxCost; }

bool valid_chunk_size(uint64_t chunk_size) {
  return chunk_size >= kMinChunkSize && chunk_size <= kMaxChunkSize &&
         (chunk_size & (chunk_size - 1)) == 0;
}

std::array<unsigned char, kHeaderSize> encode_header(const Header &header) {
  std::array<unsigned char, kHeaderSize> out{};
  std::memcpy(out.data(), kMagic, sizeof kMagic);
  out[kVersionOffset] = header.version;
  out[kCostOffset] = header.cost;
  for (size_t byte = 0; byte < 4; ++byte) {
    out[kChunkSizeOffset + byte] =
        static_cast<unsigned char>(header.chunk_size >> (8 * byte));
  }
  std::memcpy(out.data() + kSaltOffset, header.salt.data(), kSaltSize);
  std::memcpy(out.data() + kHeaderFieldsSize, header.mac.data(), kMacSize);
  return out;
}

Result parse_header(const unsigned char *data, size_t size, Header &header) {
  const size_t magic_present = std::min(size, sizeof kMagic);
  if (size == 0 || std::memcmp(data, kMagic, magic_present) != 0) {
    return {Status::not_sealed};
  }
  if (size <= kVersionOffset) {
    return {Status::truncated_header};
  }
  if (data[kVersionOffset] != kVersion) {
    return {Status::unsupported_version};
  }
  if (size < kHeaderSize) {
    return {Status::truncated_header};
  }
  Header parsed;
  parsed.version = data[kVersionOffset];
  parsed.cost = data[kCostOffset];
  parsed.chunk_size = 0;
  for (size_t byte = 0; byte < 4; ++byte) {
    parsed.chunk_size |= uint32_t{data[kChunkSizeOffset + byte]} << (8 * byte);
  }
  std::memcpy(parsed.salt.data(), data + kSaltOffset, kSaltSize);
  std::memcpy(parsed.mac.data(), data + kHeaderFieldsSize, kMacSize);
  if (!valid_cost(parsed.cost) || !valid_chunk_size(parsed.chunk_size) ||
      !valid_salt(parsed.salt)) {
    return {Status::damaged_header};
  }
  header = parsed;
  return {};
}

Result derive_keys(std::string_view password, const Header &header,
                   Keys &keys) {
  // The password condensed as PasswordHasher condenses it: HMAC-SHA-256 keyed
  // with the salt, as 64 lower-case hex digits.
  unsigned char condensed[detail::kSha256Size];
  if (!detail::hmac_sha256(
          header.salt.data(), header.salt.size(),
          reinterpret_cast<const unsigned char *>(password.data()),
          password.size(), condensed)) {
    return {Status::failure};
  }
  static constexpr char kHexDigits[] = "0123456789abcdef";
  char condensed_hex[2 * sizeof condensed + 1];
  for (size_t index = 0; index < sizeof condensed; ++index) {
    condensed_hex[2 * index] = kHexDigits[condensed[index] >> 4];
    condensed_hex[2 * index + 1] = kHexDigits[condensed[index] & 15];
  }
  condensed_hex[sizeof condensed_hex - 1] = '\0';
  detail::wipe(condensed, sizeof condensed);
  const std::string salt_text(header.salt.begin(), header.salt.end());
  const WipedText hash{
      ::hash_password(condensed_hex, header.cost, salt_text.c_str())};
  detail::wipe(condensed_hex, sizeof condensed_hex);
  if (hash.text == nullptr) {
    return {Status::failure};
  }
  const auto *ikm = reinterpret_cast<const unsigned char *>(hash.text);
  const size_t ikm_size = std::strlen(hash.text);
  if (!detail::hkdf_sha256(ikm, ikm_size, header.salt.data(),
                           header.salt.size(), kPayloadKeyInfo,
                           keys.payload.data(), keys.payload.size()) ||
      !detail::hkdf_sha256(ikm, ikm_size, header.salt.data(),
                           header.salt.size(), kHeaderKeyInfo,
                           keys.header.data(), keys.header.size())) {
    return {Status::failure};
  }
  return {};
}

Result start_container(std::string_view password, int32_t cost,
                       uint32_t chunk_size, const Salt &salt, Header &header,
                       Keys &keys) {
  if (!valid_cost(cost) || !valid_chunk_size(chunk_size) || !valid_salt(salt)) {
    return {Status::invalid_argument};
  }
  Header started;
  started.cost = static_cast<uint8_t>(cost);
  started.chunk_size = chunk_size;
  started.salt = salt;
  Result result = derive_keys(password, started, keys);
  if (result.ok()) {
    result = mac_of(keys, started, started.mac);
  }
  if (result.ok()) {
    header = started;
  }
  return result;
}

Result start_encoded(std::string_view password, int32_t cost,
                     uint32_t chunk_size, const Salt &salt,
                     EncodedHeader &encoded, Keys &keys) {
  Header header;
  const Result result =
      start_container(password, cost, chunk_size, salt, header, keys);
  if (result.ok()) {
    encoded = encode_header(header);
  }
  return result;
}

Result open_container(std::string_view password, const unsigned char *data,
                      size_t size, int32_t max_cost, Header &header,
                      Keys &keys) {
  Result result = parse_header(data, size, header);
  if (!result.ok()) {
    return result;
  }
  if (max_cost >= 0 && header.cost > max_cost) {
    return {Status::too_costly};
  }
  result = derive_keys(password, header, keys);
  std::array<unsigned char, kMacSize> mac{};
  if (result.ok()) {
    result = mac_of(keys, header, mac);
  }
  if (result.ok() && !detail::equal_in_constant_time(
                         mac.data(), header.mac.data(), kMacSize)) {
    result = {Status::wrong_password_or_damaged_header};
  }
  return result;
}

} // namespace morvex::sealed
