// Internal to the core: the block transform over a buffer of 1024-byte
// blocks, spread over worker threads.
#ifndef MORVEX_CIPHER_PARALLEL_CIPHER_H
#define MORVEX_CIPHER_PARALLEL_CIPHER_H

#include <cstdint>

#include "cipher/block_schedule.h"
#include "support/worker_pool.h"

namespace morvex::detail {

// Transforms every block of data in place, one way or the other,
// numbering blocks from first_block_number (modulo 2^32), on the workers of
// pool. Returns only once every range has run; a worker's failure is
// rethrown afterwards.
void parallel_cipher(unsigned char *data, uint64_t length,
                     const BlockKeySchedule &schedule,
                     int32_t first_block_number, Direction direction,
                     WorkerPool &pool);

// The same on a pool of thread_count workers made for this call.
void parallel_cipher(unsigned char *data, uint64_t length,
                     const BlockKeySchedule &schedule,
                     int32_t first_block_number, Direction direction,
                     int32_t thread_count);

// The same with the schedule of key built for this call alone.
void parallel_cipher(unsigned char *data, unsigned long length,
                     unsigned char const *key, unsigned long key_length,
                     int first_block_number, Direction direction,
                     int thread_count);

} // namespace morvex::detail

#endif
