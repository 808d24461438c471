// parse_header on arbitrary bytes, against a model written from the header's
// layout: the status is the first check that fails (magic, then version,
// then length, then the field values), a parsed header holds the stored
// fields, a header that does not parse is left alone, and encode_header gives
// back the 62 bytes that parsed. The input lies in a heap buffer of exactly
// its size, so any read past it is seen.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "sealed/sealed.h"

namespace {

namespace sealed = morvex::sealed;
using morvex::fuzz::require;
using sealed::Status;

uint32_t stored_chunk_size(const unsigned char *header) {
  uint32_t size = 0;
  for (size_t byte = 0; byte < 4; ++byte) {
    size |= uint32_t{header[10 + byte]} << (8 * byte);
  }
  return size;
}

// A salt as generate_salt makes them: a letter, then characters from '%' to
// '}'.
bool salt_as_written(const unsigned char *salt) {
  const auto letter = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  return letter(salt[0]) && std::all_of(salt + 1, salt + 16, [](auto c) {
           return c >= '%' && c <= '}';
         });
}

Status expected_status(const std::vector<unsigned char> &input) {
  const size_t magic = std::min<size_t>(input.size(), 8);
  if (input.empty() || std::memcmp(input.data(), "MORVEXSC", magic) != 0) {
    return Status::not_sealed;
  }
  if (input.size() <= 8) {
    return Status::truncated_header;
  }
  if (input[8] != 1) {
    return Status::unsupported_version;
  }
  if (input.size() < 62) {
    return Status::truncated_header;
  }
  const uint32_t chunk_size = stored_chunk_size(input.data());
  const bool power_of_two =
      chunk_size != 0 && (chunk_size & (chunk_size - 1)) == 0;
  if (input[9] > 30 || !power_of_two || chunk_size < 1024 ||
      chunk_size > (uint32_t{1} << 24) || !salt_as_written(input.data() + 14)) {
    return Status::damaged_header;
  }
  return Status::ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::vector<unsigned char> input(data, data + size);
  // A header that parse_header must overwrite, or leave alone on failure.
  sealed::Header header;
  header.version = 0xEE;
  header.cost = 0xEE;
  header.chunk_size = 0xEEEEEEEE;
  header.salt.fill(0xEE);
  header.mac.fill(0xEE);
  const sealed::Header before = header;

  const sealed::Result result =
      sealed::parse_header(input.data(), input.size(), header);
  require(result.status == expected_status(input), "the status as modelled");
  require(result.chunk == 0, "a header status names no chunk");
  if (!result.ok()) {
    require(header.version == before.version && header.cost == before.cost &&
                header.chunk_size == before.chunk_size &&
                header.salt == before.salt && header.mac == before.mac,
            "a header that does not parse leaves the output alone");
    return 0;
  }
  require(header.version == input[8] && header.cost == input[9] &&
              header.chunk_size == stored_chunk_size(input.data()) &&
              std::memcmp(header.salt.data(), input.data() + 14, 16) == 0 &&
              std::memcmp(header.mac.data(), input.data() + 30, 32) == 0,
          "the parsed fields are the stored ones");
  require(sealed::valid_cost(header.cost) &&
              sealed::valid_chunk_size(header.chunk_size),
          "a parsed header holds values a writer accepts");
  const auto encoded = sealed::encode_header(header);
  require(std::memcmp(encoded.data(), input.data(), encoded.size()) == 0,
          "a parsed header encodes to the bytes it came from");
  return 0;
}
