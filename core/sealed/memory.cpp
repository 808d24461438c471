// Sealed containers held whole in memory.
#include <cstring>

#include "sealed/sealed.h"
#include "support/checked_size.h"

namespace morvex::sealed {

uint64_t sealed_size(uint64_t plaintext_size, uint32_t chunk_size) {
  return kHeaderSize + sealed_payload_size(plaintext_size, chunk_size);
}

Result seal_bytes(const unsigned char *data, uint64_t size,
                  std::string_view password, int32_t cost, uint32_t chunk_size,
                  const Salt &salt, int32_t threads, unsigned char *out) {
  EncodedHeader encoded;
  Keys keys;
  const Result started =
      start_encoded(password, cost, chunk_size, salt, encoded, keys);
  if (!started.ok()) {
    return started;
  }
  std::memcpy(out, encoded.data(), encoded.size());
  return seal_chunks(keys, chunk_size, 0, data, size, true, out + kHeaderSize,
                     threads);
}

Result open_bytes(const unsigned char *container, uint64_t size,
                  std::string_view password, int32_t max_cost, int32_t threads,
                  unsigned char *out, uint64_t &plaintext_size) {
  plaintext_size = 0;
  Header header;
  Keys keys;
  const Result result =
      open_container(password, container, morvex::detail::checked_size(size),
                     max_cost, header, keys);
  if (!result.ok()) {
    return result;
  }
  return open_chunks(keys, header.chunk_size, 0, container + kHeaderSize,
                     size - kHeaderSize, true, out, plaintext_size, threads);
}

} // namespace morvex::sealed
