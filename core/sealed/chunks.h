// Internal to the sealed containers: the chunks of a piece of the payload
// sealed and opened on a pool of workers that the caller keeps for a series
// of pieces, and the state of a payload sealed or opened piece by piece.
#ifndef MORVEX_SEALED_CHUNKS_H
#define MORVEX_SEALED_CHUNKS_H

#include <cstddef>
#include <cstdint>

#include "sealed/sealed.h"
#include "support/worker_pool.h"

namespace morvex::sealed::detail {

uint64_t sealed_chunk_size(uint32_t chunk_size);

// The plaintext of a piece lies chunk after chunk, chunk i of it at
// plaintext + i * stride: stride chunk_size for plaintext that is contiguous,
// chunk_size + kTagSize for a piece sealed or opened in place, where each
// chunk's tag follows its bytes.
struct PlaintextLayout {
  unsigned char *data;
  uint64_t stride;
};

// seal_chunks and open_chunks of sealed.h with the plaintext laid out as
// given, sealed is chunk after chunk as stored. In place (plaintext.data ==
// sealed, stride chunk_size + kTagSize) is allowed. open_chunks also refuses
// the one shape that authenticates but no writer makes: an empty final chunk
// after other chunks (damaged_chunk, naming it).
Result seal_chunks(const Keys &keys, uint32_t chunk_size, uint64_t first_chunk,
                   PlaintextLayout plaintext, uint64_t size, bool final,
                   unsigned char *sealed, morvex::detail::WorkerPool &workers);
Result open_chunks(const Keys &keys, uint32_t chunk_size, uint64_t first_chunk,
                   const unsigned char *sealed, uint64_t size, bool final,
                   PlaintextLayout plaintext, uint64_t &plaintext_size,
                   morvex::detail::WorkerPool &workers);

// A payload sealed piece after piece: it numbers the chunks, seals the final
// chunk once and then takes no more, and refuses everything after a failure.
class PayloadSealer {
public:
  PayloadSealer(const Keys &keys, uint32_t chunk_size);

  uint32_t chunk_size() const { return chunk_size_; }
  // Whether the final chunk has been sealed, and whether a piece failed.
  bool finished() const { return finished_; }
  bool failed() const { return failed_; }

  // Seals a piece of size plaintext bytes: whole chunks, or with final the
  // rest of the payload (empty only when the payload is). sealed_size
  // receives the bytes written to sealed.
  Result seal(PlaintextLayout plaintext, uint64_t size, bool final,
              unsigned char *sealed, uint64_t &sealed_size,
              morvex::detail::WorkerPool &workers);

private:
  const Keys &keys_;
  uint32_t chunk_size_;
  uint64_t next_chunk_ = 0;
  bool finished_ = false;
  bool failed_ = false;
};

// A payload opened piece after piece from where it was last restarted: it
// numbers the chunks and stops at the final chunk or the first failure,
// whose result every later piece returns.
class PayloadOpener {
public:
  PayloadOpener(const Keys &keys, uint32_t chunk_size);

  uint32_t chunk_size() const { return chunk_size_; }
  uint64_t next_chunk() const { return next_chunk_; }
  bool finished() const { return finished_; }

  // The next piece is chunk `chunk` on: random access.
  void restart(uint64_t chunk);

  // Opens a piece of size sealed bytes: whole sealed chunks, or with final
  // the rest of the payload. On failure, plaintext_size counts the bytes of
  // the chunks authenticated before the one named.
  Result open(const unsigned char *sealed, uint64_t size, bool final,
              PlaintextLayout plaintext, uint64_t &plaintext_size,
              morvex::detail::WorkerPool &workers);

private:
  const Keys &keys_;
  uint32_t chunk_size_;
  uint64_t next_chunk_ = 0;
  bool finished_ = false;
  Result failure_;
};

} // namespace morvex::sealed::detail

#endif
