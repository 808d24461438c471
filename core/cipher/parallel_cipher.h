// Internal to the core: the block transform over a buffer of 1024-byte
// blocks, spread over worker threads.
#ifndef MORVEX_CIPHER_PARALLEL_CIPHER_H
#define MORVEX_CIPHER_PARALLEL_CIPHER_H

#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "cipher/block_schedule.h"

namespace morvex::detail {

// One worker's contiguous range [start, end) of block indexes.
struct BlockRange {
  uint64_t start;
  uint64_t end;
};

// How blocks are shared out among at most thread_count workers. Empty when
// the calling thread does the work itself (thread_count <= 1, or no more
// blocks than threads).
std::vector<BlockRange> plan_workers(uint64_t block_count,
                                     int32_t thread_count);

// Workers for a threads argument: threads when positive, otherwise one per
// hardware thread, and at least one.
int32_t worker_count(int32_t threads);

// Starts a thread running body. Tests substitute one that fails to stand in
// for a thread the system cannot start.
using ThreadStarter = std::function<std::thread(std::function<void()> body)>;
std::thread start_thread(std::function<void()> body);

// Runs work over every block index in [0, block_count): on the calling thread
// when plan_workers gives no workers, otherwise once per planned range, each on
// its own thread. Returns only once every started worker has been joined; then
// the failure of the lowest-numbered failed worker (its exception, or the
// failure to start it) is rethrown. No worker is started after a start fails.
void run_workers(uint64_t block_count, int32_t thread_count,
                 const std::function<void(BlockRange)> &work,
                 const ThreadStarter &start = start_thread);

// Transforms every block of data in place, one way or the other,
// numbering blocks from first_block_number (modulo 2^32). Returns only once
// every started worker has been joined; a worker's failure is rethrown
// afterwards.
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
