#include "cipher/parallel_cipher.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <utility>

#include "cipher/block_transform.h"

namespace morvex::detail {

std::vector<BlockRange> plan_workers(uint64_t block_count,
                                     int32_t thread_count) {
  std::vector<BlockRange> plan;
  if (thread_count <= 1 || block_count <= static_cast<uint64_t>(thread_count)) {
    return plan;
  }
  const auto workers = static_cast<uint64_t>(thread_count);
  const uint64_t per_worker = (block_count + workers - 1) / workers;
  for (uint64_t start = 0; plan.size() < workers && start < block_count;
       start += per_worker) {
    plan.push_back({start, std::min(start + per_worker, block_count)});
  }
  return plan;
}

int32_t worker_count(int32_t threads) {
  if (threads > 0) {
    return threads;
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return static_cast<int32_t>(std::clamp(hardware, 1U, unsigned{INT32_MAX}));
}

std::thread start_thread(std::function<void()> body) {
  return std::thread(std::move(body));
}

void run_workers(uint64_t block_count, int32_t thread_count,
                 const std::function<void(BlockRange)> &work,
                 const ThreadStarter &start) {
  const std::vector<BlockRange> plan = plan_workers(block_count, thread_count);
  if (plan.empty()) {
    work({0, block_count});
    return;
  }
  // One failure slot per worker, written only by that worker (or by the
  // starting loop for a worker that never ran); the joins make them visible.
  std::vector<std::exception_ptr> failures(plan.size());
  std::vector<std::thread> workers;
  workers.reserve(plan.size());
  for (size_t index = 0; index < plan.size(); ++index) {
    try {
      workers.push_back(
          start([&work, &failure = failures[index], range = plan[index]] {
            try {
              work(range);
            } catch (...) {
              failure = std::current_exception();
            }
          }));
    } catch (...) {
      failures[index] = std::current_exception();
      break;
    }
  }
  for (std::thread &worker : workers) {
    worker.join();
  }
  for (const std::exception_ptr &failure : failures) {
    if (failure) {
      std::rethrow_exception(failure);
    }
  }
}

void parallel_cipher(unsigned char *data, uint64_t length,
                     const BlockKeySchedule &schedule,
                     int32_t first_block_number, Direction direction,
                     int32_t thread_count) {
  const uint64_t block_count = (length + kBlockSize - 1) / kBlockSize;
  run_workers(block_count, thread_count, [&](BlockRange range) {
    const uint64_t start = range.start * kBlockSize;
    const uint64_t end = std::min(length, range.end * kBlockSize);
    schedule.transform(data + start, end - start,
                       block_number_after(first_block_number, range.start),
                       direction);
  });
}

void parallel_cipher(unsigned char *data, unsigned long length,
                     unsigned char const *key, unsigned long key_length,
                     int first_block_number, Direction direction,
                     int thread_count) {
  const BlockKeySchedule schedule(key, key_length);
  parallel_cipher(data, uint64_t{length}, schedule, first_block_number,
                  direction, thread_count);
}

} // namespace morvex::detail
