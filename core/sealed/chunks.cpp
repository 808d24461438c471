// The payload of a sealed container: chunks sealed and opened on worker
// threads, each worker with a cipher context of its own.
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include "sealed/chunks.h"
#include "sealed/crypto.h"
#include "sealed/sealed.h"
#include "support/checked_size.h"
#include "support/worker_pool.h"

namespace morvex::sealed {
namespace {

using detail::sealed_chunk_size;
using morvex::detail::IndexRange;

constexpr uint64_t kNoChunk = std::numeric_limits<uint64_t>::max();

// The failure of the lowest-numbered chunk that failed. Each worker stops at
// its first failure, so no lower chunk of its range can fail after it.
class FirstFailure {
public:
  void record(uint64_t chunk, Status status) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (chunk < chunk_) {
      chunk_ = chunk;
      status_ = status;
    }
  }
  // Read once the workers are joined.
  bool any() const { return chunk_ != kNoChunk; }
  uint64_t chunk() const { return chunk_; }
  Status status() const { return status_; }

private:
  std::mutex mutex_;
  uint64_t chunk_ = kNoChunk;
  Status status_ = Status::ok;
};

} // namespace

uint64_t sealed_payload_size(uint64_t plaintext_size, uint32_t chunk_size) {
  const uint64_t chunks =
      std::max<uint64_t>(1, (plaintext_size + chunk_size - 1) / chunk_size);
  return plaintext_size + chunks * kTagSize;
}

PayloadShape payload_shape(uint64_t payload_size, uint32_t chunk_size) {
  const uint64_t sealed_size = sealed_chunk_size(chunk_size);
  PayloadShape shape;
  if (payload_size == 0) {
    shape.result = {Status::truncated, 0};
    return shape;
  }
  const uint64_t chunks = (payload_size + sealed_size - 1) / sealed_size;
  const uint64_t last = payload_size - (chunks - 1) * sealed_size;
  shape.chunks = chunks - 1;
  shape.plaintext_size = (chunks - 1) * chunk_size;
  if (last < kTagSize) {
    shape.result = {Status::truncated, chunks - 1};
    return shape;
  }
  shape.chunks = chunks;
  shape.plaintext_size += last - kTagSize;
  return shape;
}

namespace detail {

uint64_t sealed_chunk_size(uint32_t chunk_size) {
  return uint64_t{chunk_size} + kTagSize;
}

Result seal_chunks(const Keys &keys, uint32_t chunk_size, uint64_t first_chunk,
                   PlaintextLayout plaintext, uint64_t size, bool final,
                   unsigned char *sealed, morvex::detail::WorkerPool &workers) {
  if (!valid_chunk_size(chunk_size) || (!final && size % chunk_size != 0)) {
    return {Status::invalid_argument};
  }
  uint64_t count = (size + chunk_size - 1) / chunk_size;
  if (final && count == 0) {
    if (first_chunk != 0) {
      // An empty final chunk after others: a second encoding of the same
      // plaintext, which no reader takes.
      return {Status::invalid_argument};
    }
    count = 1; // the final chunk of an empty plaintext
  }
  FirstFailure failure;
  workers.run(count, [&](IndexRange range) {
    detail::ChunkCipher cipher(keys.payload);
    for (uint64_t chunk = range.start; chunk < range.end; ++chunk) {
      const uint64_t offset = chunk * chunk_size;
      const size_t length = morvex::detail::checked_size(
          std::min<uint64_t>(chunk_size, size - offset));
      if (!cipher.seal(first_chunk + chunk, final && chunk == count - 1,
                       plaintext.data + chunk * plaintext.stride, length,
                       sealed + chunk * sealed_chunk_size(chunk_size))) {
        failure.record(chunk, Status::failure);
        return;
      }
    }
  });
  if (failure.any()) {
    return {failure.status(), first_chunk + failure.chunk()};
  }
  return {};
}

Result open_chunks(const Keys &keys, uint32_t chunk_size, uint64_t first_chunk,
                   const unsigned char *sealed, uint64_t size, bool final,
                   PlaintextLayout plaintext, uint64_t &plaintext_size,
                   morvex::detail::WorkerPool &workers) {
  plaintext_size = 0;
  const uint64_t sealed_size = sealed_chunk_size(chunk_size);
  if (!valid_chunk_size(chunk_size) || (!final && size % sealed_size != 0)) {
    return {Status::invalid_argument};
  }
  // With final, the last piece is the final chunk, unless it is too short
  // to be one: the chunks before it are opened all the same, so that damage
  // in them is reported first.
  PayloadShape shape{size / sealed_size, size / sealed_size * chunk_size, {}};
  if (final) {
    shape = payload_shape(size, chunk_size);
  }
  const uint64_t count = shape.chunks;
  FirstFailure failure;
  workers.run(count, [&](IndexRange range) {
    detail::ChunkCipher cipher(keys.payload);
    for (uint64_t chunk = range.start; chunk < range.end; ++chunk) {
      const uint64_t offset = chunk * sealed_size;
      const size_t length =
          morvex::detail::checked_size(std::min(sealed_size, size - offset));
      const bool is_final = final && shape.result.ok() && chunk == count - 1;
      unsigned char *out = plaintext.data + chunk * plaintext.stride;
      const uint64_t index = first_chunk + chunk;
      if (cipher.open(index, is_final, sealed + offset, length, out)) {
        // Authentic, but an encoding no writer makes.
        if (is_final && length == kTagSize && index != 0) {
          failure.record(chunk, Status::damaged_chunk);
          return;
        }
        continue;
      }
      // A chunk that opens with the other flag is whole: the container
      // was cut after it, or data was added after its end.
      Status status = Status::damaged_chunk;
      if (!cipher.ready()) {
        status = Status::failure;
      } else if (cipher.open(index, !is_final, sealed + offset, length, out)) {
        status = is_final ? Status::truncated : Status::extended;
        detail::wipe(out, length - kTagSize);
      }
      failure.record(chunk, status);
      return;
    }
  });
  if (failure.any()) {
    // Chunks after the failed one may have been opened by other workers:
    // none of them is released.
    const uint64_t released = failure.chunk();
    for (uint64_t chunk = released; chunk < count; ++chunk) {
      detail::wipe(plaintext.data + chunk * plaintext.stride,
                   morvex::detail::checked_size(std::min<uint64_t>(
                       chunk_size, shape.plaintext_size - chunk * chunk_size)));
    }
    plaintext_size = released * chunk_size;
    return {failure.status(), first_chunk + failure.chunk()};
  }
  plaintext_size = shape.plaintext_size;
  return {shape.result.status, first_chunk + shape.result.chunk};
}

PayloadSealer::PayloadSealer(const Keys &keys, uint32_t chunk_size)
    : keys_(keys), chunk_size_(chunk_size) {}

Result PayloadSealer::seal(PlaintextLayout plaintext, uint64_t size, bool final,
                           unsigned char *sealed, uint64_t &sealed_size,
                           morvex::detail::WorkerPool &workers) {
  sealed_size = 0;
  if (finished_ || failed_) {
    return {Status::invalid_argument};
  }
  const Result result = seal_chunks(keys_, chunk_size_, next_chunk_, plaintext,
                                    size, final, sealed, workers);
  if (!result.ok()) {
    failed_ = true;
    return result;
  }
  const uint64_t chunks =
      std::max<uint64_t>(final ? 1 : 0, (size + chunk_size_ - 1) / chunk_size_);
  sealed_size = size + chunks * kTagSize;
  next_chunk_ += chunks;
  finished_ = final;
  return result;
}

PayloadOpener::PayloadOpener(const Keys &keys, uint32_t chunk_size)
    : keys_(keys), chunk_size_(chunk_size) {}

void PayloadOpener::restart(uint64_t chunk) {
  next_chunk_ = chunk;
  finished_ = false;
  failure_ = {};
}

Result PayloadOpener::open(const unsigned char *sealed, uint64_t size,
                           bool final, PlaintextLayout plaintext,
                           uint64_t &plaintext_size,
                           morvex::detail::WorkerPool &workers) {
  plaintext_size = 0;
  if (!failure_.ok()) {
    return failure_;
  }
  if (finished_) {
    // Past the final chunk, any byte is one too many.
    return size == 0 ? Result{} : Result{Status::extended, next_chunk_ - 1};
  }
  const Result result =
      open_chunks(keys_, chunk_size_, next_chunk_, sealed, size, final,
                  plaintext, plaintext_size, workers);
  if (!result.ok()) {
    failure_ = result;
    return result;
  }
  next_chunk_ += (size + sealed_chunk_size(chunk_size_) - 1) /
                 sealed_chunk_size(chunk_size_);
  finished_ = final;
  return result;
}

} // namespace detail

Result seal_chunks(const Keys &keys, uint32_t chunk_size, uint64_t first_chunk,
                   const unsigned char *in, uint64_t size, bool final,
                   unsigned char *out, int32_t threads) {
  morvex::detail::WorkerPool workers(morvex::detail::worker_count(threads));
  return detail::seal_chunks(keys, chunk_size, first_chunk,
                             {const_cast<unsigned char *>(in), chunk_size},
                             size, final, out, workers);
}

Result open_chunks(const Keys &keys, uint32_t chunk_size, uint64_t first_chunk,
                   const unsigned char *in, uint64_t size, bool final,
                   unsigned char *out, uint64_t &plaintext_size,
                   int32_t threads) {
  plaintext_size = 0;
  if (!valid_chunk_size(chunk_size)) {
    return {Status::invalid_argument};
  }
  // Opened in a buffer of the call's own, and copied to out only once
  // authenticated: out may be memory that others read meanwhile.
  const uint64_t room =
      final ? payload_shape(size, chunk_size).plaintext_size
            : size / sealed_chunk_size(chunk_size) * uint64_t{chunk_size};
  std::unique_ptr<unsigned char[]> own(
      new unsigned char[morvex::detail::checked_size(
          std::max<uint64_t>(room, 1))]);
  morvex::detail::WorkerPool workers(morvex::detail::worker_count(threads));
  const Result result =
      detail::open_chunks(keys, chunk_size, first_chunk, in, size, final,
                          {own.get(), chunk_size}, plaintext_size, workers);
  std::memcpy(out, own.get(), morvex::detail::checked_size(plaintext_size));
  detail::wipe(own.get(), morvex::detail::checked_size(room));
  return result;
}

} // namespace morvex::sealed
