// parse_header on arbitrary bytes, against a model written from the two
// header layouts: the status is the first check that fails (magic, then
// version, then that version's length, then the field values), a parsed
// header holds the stored fields, a header that does not parse is left
// alone, and encode_header gives back the bytes that parsed. The input lies in
// a heap buffer of exactly its size, so any read past it is seen.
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

// Where each version keeps its fields: version 1 has no lanes byte (one
// lane) and no seed.
struct Layout {
  size_t size;
  size_t lanes; // 0: none
  size_t chunk_size;
  size_t salt;
  size_t seed; // 0: none
  size_t mac;
};
constexpr Layout kVersion1{62, 0, 10, 14, 0, 30};
constexpr Layout kVersion2{95, 10, 11, 15, 31, 63};

const Layout &layout_of(const std::vector<unsigned char> &input) {
  return input[8] == 1 ? kVersion1 : kVersion2;
}

uint32_t stored_chunk_size(const unsigned char *header, const Layout &layout) {
  uint32_t size = 0;
  for (size_t byte = 0; byte < 4; ++byte) {
    size |= uint32_t{header[layout.chunk_size + byte]} << (8 * byte);
  }
  return size;
}

unsigned stored_lanes(const unsigned char *header, const Layout &layout) {
  return layout.lanes == 0 ? 1 : header[layout.lanes];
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
  if (input[8] != 1 && input[8] != 2) {
    return Status::unsupported_version;
  }
  const Layout &layout = layout_of(input);
  if (input.size() < layout.size) {
    return Status::truncated_header;
  }
  const uint32_t chunk_size = stored_chunk_size(input.data(), layout);
  const unsigned lanes = stored_lanes(input.data(), layout);
  const bool power_of_two =
      chunk_size != 0 && (chunk_size & (chunk_size - 1)) == 0;
  if (input[9] > 30 || lanes < 1 || lanes > 64 || !power_of_two ||
      chunk_size < 1024 || chunk_size > (uint32_t{1} << 24) ||
      !salt_as_written(input.data() + layout.salt)) {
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
  header.lanes = 0xEE;
  header.chunk_size = 0xEEEEEEEE;
  header.salt.fill(0xEE);
  header.seed.fill(0xEE);
  header.mac.fill(0xEE);
  const sealed::Header before = header;

  const sealed::Result result =
      sealed::parse_header(input.data(), input.size(), header);
  require(result.status == expected_status(input), "the status as modelled");
  require(result.chunk == 0, "a header status names no chunk");
  if (!result.ok()) {
    require(header.version == before.version && header.cost == before.cost &&
                header.lanes == before.lanes &&
                header.chunk_size == before.chunk_size &&
                header.salt == before.salt && header.seed == before.seed &&
                header.mac == before.mac,
            "a header that does not parse leaves the output alone");
    return 0;
  }
  const Layout &layout = layout_of(input);
  const sealed::Seed no_seed{};
  require(header.version == input[8] && header.cost == input[9] &&
              header.lanes == stored_lanes(input.data(), layout) &&
              header.chunk_size == stored_chunk_size(input.data(), layout) &&
              std::memcmp(header.salt.data(), input.data() + layout.salt, 16) ==
                  0 &&
              (layout.seed == 0
                   ? header.seed == no_seed
                   : std::memcmp(header.seed.data(), input.data() + layout.seed,
                                 32) == 0) &&
              std::memcmp(header.mac.data(), input.data() + layout.mac, 32) ==
                  0,
          "the parsed fields are the stored ones");
  require(sealed::valid_cost(header.cost) &&
              sealed::valid_lanes(header.lanes) &&
              sealed::valid_chunk_size(header.chunk_size),
          "a parsed header holds values a writer accepts");
  require(sealed::header_size(header.version) == layout.size,
          "the header's size is its version's");
  const auto encoded = sealed::encode_header(header);
  require(std::memcmp(encoded.data(), input.data(), layout.size) == 0,
          "a parsed header encodes to the bytes it came from");
  return 0;
}
