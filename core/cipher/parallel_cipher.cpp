/*
 * Cuts a buffer into ranges of whole blocks and transforms them in place through one shared key
 * schedule; the overloads that take a thread count or a raw key build what is lacking and pass the
 * work on to the pool version.
 */
#include "cipher/parallel_cipher.h"

#include <algorithm>

#include "cipher/block_transform.h"

namespace morvex::detail {

void parallel_cipher(unsigned char *data, uint64_t length,
                     const BlockKeySchedule &schedule,
                     int32_t first_block_number, Direction direction,
                     WorkerPool &pool) {
  // Rounds up so that a short last block counts: 2500 bytes make 3 blocks, 0 bytes make none.
  const uint64_t block_count = (length + kBlockSize - 1) / kBlockSize;
  pool.run(block_count, [&](IndexRange range) {
    const uint64_t start = range.start * kBlockSize;
    // Only the last range can be cut short here: with 2500 bytes, blocks 2 to 3 span bytes 2048 to
    // 2500, not 3072.
    const uint64_t end = std::min(length, range.end * kBlockSize);
    // The number follows from the range's position, not from the worker or the order of running,
    // so the split does not change how a range is numbered: from 5, a range starting at block 2
    // gets 7.
    schedule.transform(data + start, end - start,
                       block_number_after(first_block_number, range.start),
                       direction);
  });
}

void parallel_cipher(unsigned char *data, uint64_t length,
                     const BlockKeySchedule &schedule,
                     int32_t first_block_number, Direction direction,
                     int32_t thread_count) {
  WorkerPool pool(thread_count);
  parallel_cipher(data, length, schedule, first_block_number, direction, pool);
}

void parallel_cipher(unsigned char *data, unsigned long length,
                     unsigned char const *key, unsigned long key_length,
                     int first_block_number, Direction direction,
                     int thread_count) {
  // Workers use this local by reference, which holds because the call below returns only after
  // they have finished.
  const BlockKeySchedule schedule(key, key_length);
  parallel_cipher(data, uint64_t{length}, schedule, first_block_number,
                  direction, thread_count);
}

} // namespace morvex::detail
