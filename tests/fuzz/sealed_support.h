// Shared by the harnesses that open sealed containers: how an input is made
// ready to open, and what opening it must give, walked chunk by chunk from
// the format's definition.
//
// The fuzzer cannot forge the header's MAC, so a changed header field would
// only ever be refused by it. An input whose stored MAC is all zeros asks the
// harness to compute it: the header is then MACed as a writer with the
// fixed password would, and mutations of its fields reach the payload. Every
// other MAC is opened as it stands and must be refused unless it is right.
// Opening runs lanes x 2^cost hash rounds; the harnesses pass kMaxCost as
// the reader's work limit, so a header asking for more than 2^kMaxCost is
// refused before any hashing and one input never costs more than a few
// rounds.
#ifndef MORVEX_TESTS_FUZZ_SEALED_SUPPORT_H
#define MORVEX_TESTS_FUZZ_SEALED_SUPPORT_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "sealed/crypto.h"
#include "sealed/sealed.h"

namespace morvex::fuzz {

namespace sealed = morvex::sealed;

inline constexpr int32_t kMaxCost = 2;

// Whether a header asks for no more than 2^kMaxCost hash rounds.
inline bool within_work_limit(const sealed::Header &header) {
  return (uint64_t{header.lanes} << header.cost) <= (uint64_t{1} << kMaxCost);
}

// The password key of kPassword for each version, cost, lanes and salt met so
// far: the fuzzer mostly changes payloads, so most inputs reuse a header's
// key.
inline const sealed::PasswordKey &
password_key_for(const sealed::Header &header) {
  using Id = std::array<unsigned char, sealed::kSaltSize + 3>;
  static std::map<Id, std::unique_ptr<sealed::PasswordKey>> cache;
  Id id{};
  std::copy(header.salt.begin(), header.salt.end(), id.begin());
  id[sealed::kSaltSize] = header.version;
  id[sealed::kSaltSize + 1] = header.cost;
  id[sealed::kSaltSize + 2] = header.lanes;
  auto found = cache.find(id);
  if (found == cache.end()) {
    if (cache.size() >= 4096) {
      cache.clear();
    }
    auto key = std::make_unique<sealed::PasswordKey>();
    require(sealed::derive_password_key(kPassword, header.version, header.cost,
                                        header.lanes, header.salt, 1, *key)
                .ok(),
            "the password key is derived");
    found = cache.emplace(id, std::move(key)).first;
  }
  return *found->second;
}

// An input made ready to open, and what the harness knows of its header.
struct SealedInput {
  std::vector<unsigned char> bytes;
  sealed::Result parsed;
  sealed::Header header;
  // Set when the header parses within kMaxCost: the password key, the
  // container's keys, and whether its stored MAC (after any fix-up) is the
  // right one.
  const sealed::PasswordKey *password_key = nullptr;
  std::unique_ptr<sealed::Keys> keys;
  bool mac_holds = false;

  size_t header_size() const { return sealed::header_size(header.version); }
};

inline SealedInput prepare_sealed(const uint8_t *data, size_t size) {
  SealedInput input;
  input.bytes.assign(data, data + size);
  input.parsed = sealed::parse_header(input.bytes.data(), size, input.header);
  if (!input.parsed.ok() || !within_work_limit(input.header)) {
    return input;
  }
  input.password_key = &password_key_for(input.header);
  input.keys = std::make_unique<sealed::Keys>();
  require(sealed::container_keys(*input.password_key, input.header, *input.keys)
              .ok(),
          "the container's keys are derived");
  const size_t fields = sealed::header_fields_size(input.header.version);
  unsigned char mac[sealed::detail::kSha256Size];
  require(sealed::detail::hmac_sha256(input.keys->header.data(),
                                      input.keys->header.size(),
                                      input.bytes.data(), fields, mac),
          "the header's MAC is computed");
  unsigned char *stored = input.bytes.data() + fields;
  if (std::all_of(stored, stored + sealed::kMacSize,
                  [](unsigned char byte) { return byte == 0; })) {
    std::memcpy(stored, mac, sealed::kMacSize);
    std::memcpy(input.header.mac.data(), mac, sealed::kMacSize);
  }
  input.mac_holds = std::memcmp(stored, mac, sealed::kMacSize) == 0;
  return input;
}

// What opening an input must give: its status, and the plaintext of the
// chunks that authenticate before the first that fails, nothing more.
struct Opened {
  sealed::Result result;
  std::vector<unsigned char> plaintext;
};

// The payload walked one chunk after the other: every chunk but the last
// holds chunk-size bytes and a tag and must open as a chunk that others
// follow; the last, however short, must open as the final chunk. A chunk that
// opens only with the other flag is a cut container (the last one) or one
// with data added after its end (any other); an empty final chunk is chunk 0
// of an empty plaintext, or damaged.
inline Opened expected_open(const SealedInput &input) {
  Opened opened;
  if (!input.parsed.ok()) {
    opened.result = input.parsed;
    return opened;
  }
  if (input.keys == nullptr) {
    opened.result = {sealed::Status::too_costly};
    return opened;
  }
  if (!input.mac_holds) {
    opened.result = {sealed::Status::wrong_password_or_damaged_header};
    return opened;
  }
  const unsigned char *payload = input.bytes.data() + input.header_size();
  const size_t size = input.bytes.size() - input.header_size();
  const size_t sealed_chunk = input.header.chunk_size + sealed::kTagSize;
  if (size == 0) {
    opened.result = {sealed::Status::truncated, 0};
    return opened;
  }
  const size_t chunks = (size + sealed_chunk - 1) / sealed_chunk;
  sealed::detail::ChunkCipher cipher(input.keys->payload);
  require(cipher.ready(), "a chunk cipher");
  std::vector<unsigned char> plaintext(input.header.chunk_size);
  for (size_t chunk = 0; chunk < chunks; ++chunk) {
    const size_t offset = chunk * sealed_chunk;
    const size_t length = std::min(sealed_chunk, size - offset);
    const bool last = chunk == chunks - 1;
    if (length < sealed::kTagSize) {
      opened.result = {sealed::Status::truncated, chunk};
      return opened;
    }
    if (cipher.open(chunk, last, payload + offset, length, plaintext.data())) {
      if (last && chunk > 0 && length == sealed::kTagSize) {
        // An empty final chunk after others: no writer makes it.
        opened.result = {sealed::Status::damaged_chunk, chunk};
        return opened;
      }
      opened.plaintext.insert(
          opened.plaintext.end(), plaintext.begin(),
          plaintext.begin() +
              static_cast<std::ptrdiff_t>(length - sealed::kTagSize));
      continue;
    }
    if (cipher.open(chunk, !last, payload + offset, length, plaintext.data())) {
      opened.result = {
          last ? sealed::Status::truncated : sealed::Status::extended, chunk};
    } else {
      opened.result = {sealed::Status::damaged_chunk, chunk};
    }
    return opened;
  }
  return opened;
}

// libFuzzer counts the bytes of this section as coverage, clearing them before
// each input. An input is kept for each kind of outcome and the first chunks
// it concerns, so that the rarer ones (a cut at a chunk's end, data after the
// final chunk) stay in the corpus to be mutated further: the code that
// reports them differs from the rest by no branch.
__attribute__((section(
    "__libfuzzer_extra_counters"))) inline uint8_t outcome_counters[16 * 4];

inline void note_outcome(const sealed::Result &result) {
  const auto status = static_cast<size_t>(result.status) % 16;
  outcome_counters[status * 4 + std::min<uint64_t>(result.chunk, 3)] = 1;
}

// The same status and, for a failure, the same chunk: a success names none.
inline void require_same_result(const sealed::Result &a,
                                const sealed::Result &b, const char *property) {
  require(a.status == b.status && (a.ok() || a.chunk == b.chunk), property);
}

} // namespace morvex::fuzz

#endif
