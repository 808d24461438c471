/*
 * Shares a run of indexes among threads by cutting it into contiguous ranges, one per worker, and
 * keeps those threads for later runs. The caller publishes a plan and a work function under the
 * pool's mutex and raises a generation number; the workers that have a range wake, run it unlocked
 * and report back, and the last one wakes the caller. An empty plan skips all of this and runs on
 * the calling thread. A pool can itself be kept between calls, and is replaced when the worker
 * count changes or the process has forked.
 */
#include "support/worker_pool.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <utility>

namespace morvex::detail {

namespace {

// count indexes in contiguous ranges of the same size, the last perhaps
// shorter, over at most workers workers.
std::vector<IndexRange> share_out(uint64_t count, uint64_t workers) {
  std::vector<IndexRange> plan;
  // Rounded up, so fewer ranges than workers may come out: 10 indexes over 4 workers give sizes 3,
  // 3, 3 and 1, but 9 give only three ranges of 3. workers must not be 0.
  const uint64_t per_worker = (count + workers - 1) / workers;
  for (uint64_t start = 0; plan.size() < workers && start < count;
       start += per_worker) {
    plan.push_back({start, std::min(start + per_worker, count)});
  }
  return plan;
}

} // namespace

std::vector<IndexRange> plan_workers(uint64_t count, int32_t thread_count) {
  if (thread_count <= 1 || count <= static_cast<uint64_t>(thread_count)) {
    return {};
  }
  return share_out(count, static_cast<uint64_t>(thread_count));
}

std::vector<IndexRange> plan_long_jobs(uint64_t count, int32_t thread_count) {
  if (thread_count <= 1 || count <= 1) {
    return {};
  }
  // Capped at count so that each range holds at least one job: 3 jobs on 8 threads give three
  // ranges of one.
  return share_out(count, std::min(count, static_cast<uint64_t>(thread_count)));
}

int32_t available_processors() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) {
      return count;
    }
  }
  // More processors than a cpu_set_t holds, or no affinity to be had.
  const unsigned hardware = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the number is unknown; the clamp makes that 1.
  return static_cast<int32_t>(std::clamp(hardware, 1U, unsigned{INT32_MAX}));
}

int32_t worker_count(int32_t requested) {
  const int32_t processors = available_processors();
  return requested > 0 ? std::min(requested, processors) : processors;
}

std::thread start_thread(std::function<void()> body) {
  return std::thread([body = std::move(body)] {
    // Named so that top -H, a debugger or a test can tell the workers from
    // the process's other threads.
    pthread_setname_np(pthread_self(), kWorkerThreadName);
    body();
  });
}

WorkerPool::WorkerPool(int32_t thread_count, ThreadStarter start)
    : thread_count_(thread_count), start_(std::move(start)) {}

WorkerPool::~WorkerPool() {
  {
    // Set under the mutex, so that a worker between testing its condition and going to sleep
    // cannot miss the wake-up.
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  run_started_.notify_all();
  for (std::thread &thread : threads_) {
    thread.join();
  }
}

void WorkerPool::serve(size_t index, uint64_t seen_generation) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    run_started_.wait(
        lock, [&] { return stopping_ || generation_ != seen_generation; });
    if (stopping_) {
      return;
    }
    seen_generation = generation_;
    if (index >= plan_.size()) { // no part in this run
      continue;
    }
    // Read while the lock is held. The function behind work_ stays alive during the unlocked call,
    // because the caller waits in run_planned until running_ is 0.
    const IndexRange range = plan_[index];
    const std::function<void(IndexRange)> &work = *work_;
    lock.unlock();
    std::exception_ptr failure;
    try {
      work(range);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    failures_[index] = failure;
    if (--running_ == 0) {
      run_finished_.notify_one();
    }
  }
}

void WorkerPool::run(uint64_t count,
                     const std::function<void(IndexRange)> &work) {
  run_planned(plan_workers(count, thread_count_), count, work);
}

void WorkerPool::run_long_jobs(uint64_t count,
                               const std::function<void(IndexRange)> &work) {
  run_planned(plan_long_jobs(count, thread_count_), count, work);
}

void WorkerPool::run_planned(std::vector<IndexRange> plan, uint64_t count,
                             const std::function<void(IndexRange)> &work) {
  if (plan.empty()) {
    work({0, count});
    return;
  }
  // Workers that this run needs and the pool lacks; a new worker waits for
  // the run that is about to start.
  std::exception_ptr start_failure;
  while (threads_.size() < plan.size()) {
    const size_t index = threads_.size();
    // Taken before the thread starts: one that first gets the lock after the generation was raised
    // still sees a difference and joins the run.
    const uint64_t generation = generation_;
    try {
      threads_.push_back(
          start_([this, index, generation] { serve(index, generation); }));
    } catch (...) {
      start_failure = std::current_exception();
      break;
    }
  }
  const size_t workers = std::min(threads_.size(), plan.size());
  if (workers == 0) {
    std::rethrow_exception(start_failure);
  }
  std::unique_lock<std::mutex> lock(mutex_);
  // Sized for the full plan, before it is cut to the workers that exist. If the third of 4 workers
  // fails to start, ranges 0 and 1 run and slot 2 holds the start failure, rethrown only if
  // neither of them failed.
  failures_.assign(plan.size(), nullptr);
  if (start_failure) {
    failures_[workers] = start_failure;
  }
  plan.resize(workers);
  plan_ = std::move(plan);
  work_ = &work;
  running_ = workers;
  ++generation_;
  run_started_.notify_all();
  run_finished_.wait(lock, [this] { return running_ == 0; });
  work_ = nullptr;
  for (const std::exception_ptr &failure : failures_) {
    if (failure) {
      std::rethrow_exception(failure);
    }
  }
}

void run_workers(uint64_t count, int32_t thread_count,
                 const std::function<void(IndexRange)> &work,
                 const ThreadStarter &start) {
  WorkerPool pool(thread_count, start);
  pool.run(count, work);
}

KeptWorkers::KeptWorkers(ThreadStarter start) : start_(std::move(start)) {}

KeptWorkers::~KeptWorkers() {
  // Also true when no pool was ever made, as pool_process_ is then 0; releasing a null pointer
  // does nothing.
  if (pool_process_ != getpid()) {
    // Its threads are in the parent: joining them here would fail.
    static_cast<void>(pool_.release());
  }
}

WorkerPool &KeptWorkers::kept_pool(int32_t workers) {
  const pid_t process = getpid();
  if (pool_ != nullptr && pool_process_ != process) {
    static_cast<void>(pool_.release()); // as in the destructor
  }
  if (pool_ == nullptr || pool_workers_ != workers) {
    pool_.reset(); // joins the threads of a pool of another size
    pool_ = std::make_unique<WorkerPool>(workers, start_);
    pool_workers_ = workers;
    pool_process_ = process;
  }
  return *pool_;
}

} // namespace morvex::detail
