// open_bytes on arbitrary input with a fixed password and a work limit of
// kMaxCost, checked against a chunk-by-chunk walk of the payload
// (sealed_support.h). Properties: no crash and no access outside the input or
// the output, both heap blocks of exactly their size; the status and chunk
// index are the walk's; the bytes released are exactly the plaintext of the
// chunks that authenticate before the first that fails, and the rest of the
// output is zero or untouched; opening with the password key the header asks
// for gives the same; a container that opens is exactly what sealing its
// plaintext again gives (the payload under its keys, and a whole version-2
// container under the password key and its seed); and once the header is
// proved, opening the payload in two runs split at any chunk gives the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "sealed/sealed.h"
#include "sealed_support.h"

namespace {

using morvex::fuzz::require;
namespace sealed = morvex::sealed;

constexpr unsigned char kUntouched = 0xA5;

void require_seals_back(const morvex::fuzz::SealedInput &input,
                        const unsigned char *plaintext, uint64_t size) {
  const sealed::Header &header = input.header;
  const size_t header_size = input.header_size();
  require(header_size + sealed::sealed_payload_size(size, header.chunk_size) ==
              input.bytes.size(),
          "the container is as long as its plaintext sealed");
  std::vector<unsigned char> again(input.bytes.size() - header_size);
  require(sealed::seal_chunks(*input.keys, header.chunk_size, 0, plaintext,
                              size, true, again.data(), 1)
              .ok(),
          "an opened plaintext seals again");
  require(std::equal(again.begin(), again.end(),
                     input.bytes.begin() +
                         static_cast<std::ptrdiff_t>(header_size)),
          "sealing the plaintext again gives the payload back");
  if (header.version != sealed::kVersion) {
    return; // read, never written
  }
  again.resize(input.bytes.size());
  require(sealed::seal_bytes(plaintext, size, *input.password_key,
                             header.chunk_size, header.seed, 1, again.data())
              .ok(),
          "an opened plaintext seals again as a whole container");
  require(again == input.bytes,
          "sealing the plaintext again gives the container back");
}

// Opens the payload of a proved header in two runs split after each whole
// chunk, as the file opener and the random-access reader do: the chunks before
// the split as chunks that others follow, then the rest from its first chunk's
// index with the final chunk. Together they must give what the walk gives.
void require_split_runs_agree(const morvex::fuzz::SealedInput &input,
                              const morvex::fuzz::Opened &expected) {
  const uint32_t chunk_size = input.header.chunk_size;
  const uint64_t step = uint64_t{chunk_size} + sealed::kTagSize;
  const unsigned char *payload = input.bytes.data() + input.header_size();
  const uint64_t size = input.bytes.size() - input.header_size();
  const uint64_t room = sealed::payload_shape(size, chunk_size).plaintext_size;
  const std::unique_ptr<unsigned char[]> out(new unsigned char[room]);
  for (uint64_t split = 1; split * step < size; ++split) {
    uint64_t first_size = 0;
    sealed::Result result =
        sealed::open_chunks(*input.keys, chunk_size, 0, payload, split * step,
                            false, out.get(), first_size, 2);
    uint64_t rest_size = 0;
    if (result.ok()) {
      result = sealed::open_chunks(*input.keys, chunk_size, split,
                                   payload + split * step, size - split * step,
                                   true, out.get() + first_size, rest_size, 2);
    }
    morvex::fuzz::require_same_result(result, expected.result,
                                      "split runs give the status and chunk");
    require(first_size + rest_size == expected.plaintext.size() &&
                std::equal(expected.plaintext.begin(), expected.plaintext.end(),
                           out.get()),
            "split runs release the authenticated plaintext");
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const morvex::fuzz::SealedInput input =
      morvex::fuzz::prepare_sealed(data, size);
  const morvex::fuzz::Opened expected = morvex::fuzz::expected_open(input);

  // The room open_bytes asks for, exactly.
  const uint64_t room = input.parsed.ok()
                            ? sealed::payload_shape(size - input.header_size(),
                                                    input.header.chunk_size)
                                  .plaintext_size
                            : 0;
  require(room <= size && expected.plaintext.size() <= room,
          "the room is no more than the payload and holds the plaintext");
  const std::unique_ptr<unsigned char[]> out(new unsigned char[room]);
  std::memset(out.get(), kUntouched, room);
  uint64_t plaintext_size = 12345;
  // Two worker threads: payloads of more than one chunk are shared out.
  const sealed::Result result =
      sealed::open_bytes(input.bytes.data(), size, morvex::fuzz::kPassword,
                         morvex::fuzz::kMaxCost, 2, out.get(), plaintext_size);

  morvex::fuzz::note_outcome(result);
  morvex::fuzz::require_same_result(result, expected.result,
                                    "the status and chunk of the walk");
  require(plaintext_size == expected.plaintext.size() &&
              std::equal(expected.plaintext.begin(), expected.plaintext.end(),
                         out.get()),
          "exactly the plaintext of the authenticated chunks is released");
  for (uint64_t at = plaintext_size; at < room; ++at) {
    require(out[at] == 0 || out[at] == kUntouched,
            "nothing past the authenticated chunks is released");
  }
  if (input.password_key != nullptr) {
    const std::unique_ptr<unsigned char[]> by_key(new unsigned char[room]);
    uint64_t by_key_size = 0;
    const sealed::Result with_key =
        sealed::open_bytes(input.bytes.data(), size, *input.password_key, 2,
                           by_key.get(), by_key_size);
    morvex::fuzz::require_same_result(with_key, result,
                                      "the password key opens as the password");
    require(by_key_size == plaintext_size &&
                std::equal(out.get(), out.get() + plaintext_size, by_key.get()),
            "the password key releases what the password releases");
  }
  if (result.ok()) {
    require_seals_back(input, out.get(), plaintext_size);
  }
  if (input.keys != nullptr && input.mac_holds) {
    require_split_runs_agree(input, expected);
  }
  return 0;
}
