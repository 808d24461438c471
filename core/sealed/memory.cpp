// Sealed containers held whole in memory.
#include <algorithm>
#include <cstring>

#include "sealed/sealed.h"
#include "support/checked_size.h"

namespace morvex::sealed {

// The room seal_bytes needs in out: the header of kVersion and then the sealed chunks.
uint64_t sealed_size(uint64_t plaintext_size, uint32_t chunk_size) {
  return header_size(kVersion) +
         sealed_payload_size(plaintext_size, chunk_size);
}

Result seal_bytes(const unsigned char *data, uint64_t size,
                  const PasswordKey &key, uint32_t chunk_size, const Seed &seed,
                  int32_t threads, unsigned char *out) {
  EncodedHeader encoded;
  Keys keys;
  const Result started = start_encoded(key, chunk_size, seed, encoded, keys);
  if (!started.ok()) {
    return started;
  }
  const size_t header = header_size(kVersion);
  // Only the bytes this version's header uses are copied; the chunks follow directly behind them.
  std::memcpy(out, encoded.data(), header);
  return seal_chunks(keys, chunk_size, 0, data, size, true, out + header,
                     threads);
}

namespace {

// A container's payload in memory, read as a stream reads its source.
class MemorySource : public Source {
public:
  // Borrows the bytes, so the container must outlive the source.
  MemorySource(const unsigned char *data, uint64_t size)
      : data_(data), left_(size) {}
  bool read(unsigned char *buffer, size_t size, size_t &count) override {
    // The minimum is taken in 64 bits and only then narrowed, so a large remainder is not cut
    // where size_t is smaller. At the end count is 0 and the read still succeeds.
    count = static_cast<size_t>(std::min<uint64_t>(size, left_));
    std::memcpy(buffer, data_, count);
    consume(count);
    return true;
  }
  // Lends a pointer into the container without copying or advancing; consume does the advancing.
  const unsigned char *peek(size_t size, size_t &count) override {
    count = static_cast<size_t>(std::min<uint64_t>(size, left_));
    return data_;
  }
  void consume(size_t count) override {
    data_ += count;
    // count must not exceed what is left, or the unsigned remainder would wrap.
    left_ -= count;
  }

private:
  const unsigned char *data_;
  uint64_t left_;
};

} // namespace

Result open_bytes(const unsigned char *container, uint64_t size,
                  const PasswordKey &key, int32_t threads, unsigned char *out,
                  uint64_t &plaintext_size) {
  plaintext_size = 0;
  Header header;
  Keys keys;
  const Result result = open_container(
      key, container, morvex::detail::checked_size(size), header, keys);
  if (!result.ok()) {
    return result;
  }
  const size_t header_bytes = header_size(header.version);
  // Cannot wrap: open_container succeeded, so the whole header is there.
  const uint64_t payload_size = size - header_bytes;
  MemorySource source(container + header_bytes, payload_size);
  OpeningStream stream(keys, header.chunk_size, threads);
  // As much as the payload's size promises, then the end proved.
  const size_t room = morvex::detail::checked_size(
      payload_shape(payload_size, header.chunk_size).plaintext_size);
  size_t count = 0;
  Result opened = stream.read(source, out, room, count);
  // Taken before the loop, which reuses count, and also when the first read failed.
  plaintext_size = count;
  // out may be full by now, so further reads go to a byte of their own. The loop ends at a
  // successful read of 0 bytes, the proven end, or at an error, which is returned.
  while (opened.ok()) {
    unsigned char beyond = 0;
    opened = stream.read(source, &beyond, 1, count);
    if (opened.ok() && count == 0) {
      break;
    }
  }
  return opened;
}

Result open_bytes(const unsigned char *container, uint64_t size,
                  std::string_view password, int32_t max_cost, int32_t threads,
                  unsigned char *out, uint64_t &plaintext_size) {
  plaintext_size = 0;
  Header header;
  PasswordKey key;
  // The cost limit is applied here, before the password is hashed; the overload above then checks
  // the header's MAC with the key.
  const Result result =
      derive_header_key(password, container, morvex::detail::checked_size(size),
                        max_cost, threads, header, key);
  return result.ok()
             ? open_bytes(container, size, key, threads, out, plaintext_size)
             : result;
}

} // namespace morvex::sealed
