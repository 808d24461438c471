// Internal to the sealed containers: seal_chunks and open_chunks on a pool of
// workers that the caller keeps for a series of pieces, such as the pieces of
// one file.
#ifndef MORVEX_SEALED_CHUNKS_H
#define MORVEX_SEALED_CHUNKS_H

#include <cstdint>

#include "sealed/sealed.h"
#include "support/worker_pool.h"

namespace morvex::sealed::detail {

Result seal_chunks(const Keys &keys, uint32_t chunk_size, uint64_t first_chunk,
                   const unsigned char *in, uint64_t size, bool final,
                   unsigned char *out, morvex::detail::WorkerPool &workers);
Result open_chunks(const Keys &keys, uint32_t chunk_size, uint64_t first_chunk,
                   const unsigned char *in, uint64_t size, bool final,
                   unsigned char *out, uint64_t &plaintext_size,
                   morvex::detail::WorkerPool &workers);

} // namespace morvex::sealed::detail

#endif
