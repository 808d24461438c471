// Internal to the core: worker threads that share out a run of indexes,
// such as the blocks or chunks of a piece, kept for a series of runs.
#ifndef MORVEX_SUPPORT_WORKER_POOL_H
#define MORVEX_SUPPORT_WORKER_POOL_H

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace morvex::detail {

// One worker's contiguous range [start, end) of the indexes of a run.
struct IndexRange {
  uint64_t start;
  uint64_t end;
};

// How the indexes [0, count) are shared out among at most thread_count
// workers. Empty when the calling thread does the work itself
// (thread_count <= 1, or no more indexes than threads).
std::vector<IndexRange> plan_workers(uint64_t count, int32_t thread_count);

// How count long jobs, such as the lanes of a key derivation, are shared out:
// as plan_workers does, but a worker takes even a single job, each being
// worth a thread of its own. Empty when thread_count or count is at most 1.
std::vector<IndexRange> plan_long_jobs(uint64_t count, int32_t thread_count);

// The processors this process may run on (its CPU affinity), at least 1.
int32_t available_processors();

// The thread count to work with when a caller asks for `requested`:
// every available processor for 0 or less, and never more than there are,
// since more threads than processors only add the cost of starting them.
int32_t worker_count(int32_t requested);

// The name of every thread that start_thread starts.
inline constexpr char kWorkerThreadName[] = "morvex-worker";

// Starts a thread running body. Tests substitute one that fails to stand in
// for a thread the system cannot start.
using ThreadStarter = std::function<std::thread(std::function<void()> body)>;
std::thread start_thread(std::function<void()> body);

// Worker threads kept for a series of runs, such as the chunks of one file:
// each is started when a run first needs it and then serves every later run,
// so a run costs no thread start once the pool is warm. The destructor stops
// and joins them. A pool is used by one thread at a time.
class WorkerPool {
public:
  // Runs are shared out as plan_workers(count, thread_count) says.
  explicit WorkerPool(int32_t thread_count, ThreadStarter start = start_thread);
  ~WorkerPool();
  WorkerPool(const WorkerPool &) = delete;
  WorkerPool &operator=(const WorkerPool &) = delete;

  // Runs work over every index in [0, count): on the calling
  // thread when plan_workers gives no workers, otherwise each planned range
  // on worker number i of the pool, the caller only waiting. Returns once
  // every range has run or failed; then the failure of the lowest-numbered
  // failed range (its exception, or the failure to start its worker) is
  // rethrown. When a worker cannot be started, no later one is tried in
  // that run and the ranges of the missing workers do not run.
  void run(uint64_t count, const std::function<void(IndexRange)> &work);
  // run, shared out as plan_long_jobs says.
  void run_long_jobs(uint64_t count,
                     const std::function<void(IndexRange)> &work);

private:
  void run_planned(std::vector<IndexRange> plan, uint64_t count,
                   const std::function<void(IndexRange)> &work);
  void serve(size_t index, uint64_t seen_generation);

  const int32_t thread_count_;
  const ThreadStarter start_;
  std::vector<std::thread> threads_;

  // The current run, guarded by mutex_. A worker takes part in a run when
  // the generation changes and its index has a range in plan_.
  std::mutex mutex_;
  std::condition_variable run_started_;
  std::condition_variable run_finished_;
  uint64_t generation_ = 0;
  const std::function<void(IndexRange)> *work_ = nullptr;
  std::vector<IndexRange> plan_;
  std::vector<std::exception_ptr> failures_;
  size_t running_ = 0;
  bool stopping_ = false;
};

// A WorkerPool that an object keeps for all its calls, such as the pieces of
// one stream, so that a piece costs no thread start once the pool is warm;
// its threads are joined when the object goes. A piece too small to give
// every worker kMinBytesPerWorker runs on the calling thread: waking a worker
// costs more than it saves there. Calls may come from several threads: one
// that finds the kept pool busy runs on a pool of its own. A child process
// forked after the pool started its threads has none of them: there the pool
// is left alone (neither used nor joined) and a new one made.
class KeptWorkers {
public:
  static constexpr uint64_t kMinBytesPerWorker = uint64_t{64} * 1024;

  explicit KeptWorkers(ThreadStarter start = start_thread);
  ~KeptWorkers();
  KeptWorkers(const KeptWorkers &) = delete;
  KeptWorkers &operator=(const KeptWorkers &) = delete;

  // Returns run(pool) for a piece of `bytes` bytes, pool sharing out its
  // runs over worker_count(threads) workers, or running them on the calling
  // thread when the piece is too small.
  template <typename Run> auto run(int32_t threads, uint64_t bytes, Run &&run) {
    const int32_t workers = worker_count(threads);
    if (bytes / kMinBytesPerWorker < static_cast<uint64_t>(workers) ||
        workers <= 1) {
      WorkerPool calling_thread(1);
      return run(calling_thread);
    }
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
      WorkerPool own(workers, start_);
      return run(own);
    }
    return run(kept_pool(workers));
  }

private:
  // The kept pool of `workers` workers, made when there is none of that
  // size in this process. Called with mutex_ held.
  WorkerPool &kept_pool(int32_t workers);

  const ThreadStarter start_;
  std::mutex mutex_;
  std::unique_ptr<WorkerPool> pool_;
  int32_t pool_workers_ = 0;
  pid_t pool_process_ = 0;
};

// One run on a pool of its own: threads started for it and joined before it
// returns.
void run_workers(uint64_t count, int32_t thread_count,
                 const std::function<void(IndexRange)> &work,
                 const ThreadStarter &start = start_thread);

} // namespace morvex::detail

#endif
