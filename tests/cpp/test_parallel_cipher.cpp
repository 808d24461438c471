/*
 * Checks how a job of numbered blocks is cut into ranges, run on worker threads and put back
 * together. The plans are tested first, against a table, and then serve as the reference for the
 * ranges that runs and pools hand out. Threaded tests pass a callback that logs its range and
 * thread under a mutex or raises an atomic counter, and they read the results only after the run
 * has returned or thrown. Injected thread starters count the threads or refuse one. The last part
 * compares the parallel transform with a block-by-block reference in both directions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cipher/parallel_cipher.h"
#include "morvex.h"
#include "test_support.h"

namespace {

using morvex::detail::Direction;
using morvex::detail::IndexRange;
using morvex::detail::parallel_cipher;
using morvex::detail::plan_workers;
using morvex::detail::run_workers;
using morvex::detail::ThreadStarter;
using morvex::detail::WorkerPool;
using support::block_by_block;
using support::Bytes;
using support::random_bytes;

// --- How blocks are shared out ----------------------------------------------

struct PlanCase {
  int32_t threads;
  uint64_t blocks;
  std::vector<uint64_t> worker_sizes; // empty: the calling thread does it all
};

class PlanWorkersTest : public testing::TestWithParam<PlanCase> {};

// The range size is blocks over threads, rounded up, so a plan may need fewer workers than
// threads: 9 blocks on 4 threads give size 3 and three workers, while 10 blocks leave a fourth
// worker with a single block.
TEST_P(PlanWorkersTest, SplitsIntoContiguousRangesOfCeilBlocksOverThreads) {
  const PlanCase &c = GetParam();
  std::vector<IndexRange> expected;
  uint64_t start = 0;
  // Turns sizes into adjoining half-open ranges: 3, 3, 3, 1 becomes [0,3), [3,6), [6,9), [9,10).
  for (uint64_t size : c.worker_sizes) {
    expected.push_back({start, start + size});
    start += size;
  }
  const std::vector<IndexRange> plan = plan_workers(c.blocks, c.threads);
  // Fatal on a mismatch, because the loop below indexes both vectors by the length of the plan.
  ASSERT_EQ(plan.size(), expected.size());
  for (size_t i = 0; i < plan.size(); ++i) {
    EXPECT_EQ(plan[i].start, expected[i].start) << "worker " << i;
    EXPECT_EQ(plan[i].end, expected[i].end) << "worker " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlanWorkersTest,
    testing::Values(PlanCase{4, 4, {}}, PlanCase{4, 5, {2, 2, 1}},
                    PlanCase{4, 6, {2, 2, 2}}, PlanCase{4, 9, {3, 3, 3}},
                    PlanCase{4, 10, {3, 3, 3, 1}}, PlanCase{2, 3, {2, 1}},
                    PlanCase{8, 4096, std::vector<uint64_t>(8, 512)},
                    PlanCase{4, 0, {}}, PlanCase{1, 4096, {}},
                    PlanCase{0, 4096, {}}, PlanCase{-5, 4096, {}},
                    PlanCase{INT32_MAX, 3, {}}),
    [](const testing::TestParamInfo<PlanCase> &param_info) {
      // Test names may hold only letters, digits and underscores, so -5 becomes "minus5". Widening
      // to 64 bits before negating keeps even INT32_MIN from overflowing.
      const int32_t threads = param_info.param.threads;
      return (threads < 0 ? "minus" + std::to_string(-int64_t{threads})
                          : std::to_string(threads)) +
             "_threads_" + std::to_string(param_info.param.blocks) + "_blocks";
    });

// Long jobs, such as the lanes of a key derivation: a worker each even when
// there are no more jobs than threads.
TEST(PlanLongJobs, GivesEachJobAWorkerUpToTheThreads) {
  const auto sizes = [](uint64_t jobs, int32_t threads) {
    std::vector<uint64_t> out;
    for (const IndexRange range :
         morvex::detail::plan_long_jobs(jobs, threads)) {
      out.push_back(range.end - range.start);
    }
    return out;
  };
  // The difference from plan_workers shows here: four blocks on four threads give an empty plan
  // there, four jobs on four threads give four workers here.
  EXPECT_EQ(sizes(4, 4), (std::vector<uint64_t>{1, 1, 1, 1}));
  EXPECT_EQ(sizes(2, 8), (std::vector<uint64_t>{1, 1}));
  EXPECT_EQ(sizes(4, 2), (std::vector<uint64_t>{2, 2}));
  EXPECT_EQ(sizes(5, 2), (std::vector<uint64_t>{3, 2}));
  EXPECT_TRUE(sizes(1, 4).empty());
  EXPECT_TRUE(sizes(4, 1).empty());
  EXPECT_TRUE(sizes(0, 4).empty());
}

// --- Running the workers ----------------------------------------------------

// Records which ranges ran and on which threads.
struct WorkLog {
  // Guards both vectors. The tests read them without the lock, which holds only because every
  // callback has finished by then.
  std::mutex mutex;
  std::vector<IndexRange> ranges;
  std::vector<std::thread::id> threads;

  void record(IndexRange range) {
    // One lock covers both pushes, so ranges[i] ran on threads[i] until a test sorts the ranges.
    std::lock_guard<std::mutex> lock(mutex);
    ranges.push_back(range);
    threads.push_back(std::this_thread::get_id());
  }
};

TEST(RunWorkers, WithoutWorkersTheCallingThreadDoesEverything) {
  // Zero blocks still call the callback once, with the empty range [0,0), so a callback must cope
  // with having nothing to do.
  for (auto [blocks, threads] : {std::pair<uint64_t, int32_t>{0, 4},
                                 {4, 4},
                                 {100, 1},
                                 {100, 0},
                                 {100, -1}}) {
    WorkLog log;
    run_workers(blocks, threads, [&](IndexRange range) { log.record(range); });
    ASSERT_EQ(log.ranges.size(), 1U);
    EXPECT_EQ(log.ranges[0].start, 0U);
    EXPECT_EQ(log.ranges[0].end, blocks);
    EXPECT_EQ(log.threads[0], std::this_thread::get_id());
  }
}

TEST(RunWorkers, EachPlannedRangeRunsOnceOnAWorkerThread) {
  WorkLog log;
  run_workers(10, 4, [&](IndexRange range) { log.record(range); });
  // Workers log in whatever order they get to run. Starts are distinct, so sorting by them
  // restores the order of the plan; the thread ids are not sorted along and no longer match by
  // index.
  std::sort(log.ranges.begin(), log.ranges.end(),
            [](IndexRange a, IndexRange b) { return a.start < b.start; });
  const std::vector<IndexRange> plan = plan_workers(10, 4);
  ASSERT_EQ(log.ranges.size(), plan.size());
  for (size_t i = 0; i < plan.size(); ++i) {
    EXPECT_EQ(log.ranges[i].start, plan[i].start);
    EXPECT_EQ(log.ranges[i].end, plan[i].end);
  }
  for (std::thread::id id : log.threads) {
    EXPECT_NE(id, std::this_thread::get_id());
  }
}

// Counts finished ranges; a worker that fails does not count.
struct Finished {
  std::atomic<int> count{0};
};

TEST(RunWorkers, WorkerFailureArrivesAfterAllWorkersFinished) {
  // Ranges of 10 blocks over 4 threads start at 0, 3, 6, 9. The workers for 3
  // and 9 fail; the others are slowed so that they finish after the failures.
  Finished finished;
  // Only a runtime_error is caught, so if the logic_error of the worker at 9 were passed on
  // instead, it would escape and fail the test.
  try {
    run_workers(10, 4, [&](IndexRange range) {
      if (range.start == 3) {
        throw std::runtime_error("worker 1");
      }
      if (range.start == 9) {
        throw std::logic_error("worker 3");
      }
      // Without the delay, a run that rethrew before joining could still find both counts in place
      // and pass.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ++finished.count;
    });
    FAIL() << "no exception";
  } catch (const std::runtime_error &error) {
    EXPECT_STREQ(error.what(), "worker 1"); // the lowest-numbered failure
  }
  // The ranges starting at 0 and 6 completed. The counter is declared outside the try block, so it
  // outlives the exception and the workers that refer to it.
  EXPECT_EQ(finished.count.load(), 2);
}

// A thread starter that starts threads until the one numbered `failing`
// (from 0), which it refuses as std::thread does when the system has no
// thread to give; `started` counts the threads it started.
ThreadStarter failing_starter(size_t &started, size_t failing) {
  return [&started, failing](std::function<void()> body) {
    if (started == failing) {
      throw std::system_error(
          std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    ++started;
    return std::thread(std::move(body));
  };
}

TEST(RunWorkers, ThreadThatCannotStartStopsStartingAndJoinsTheStartedOnes) {
  // Refusing thread 0 covers the case with nothing to join; refusing thread 2 leaves two running
  // workers that must finish before the error is passed on.
  for (size_t failing : {size_t{0}, size_t{2}}) {
    Finished finished;
    size_t started = 0;
    EXPECT_THROW(run_workers(
                     10, 4,
                     [&](IndexRange) {
                       std::this_thread::sleep_for(
                           std::chrono::milliseconds(20));
                       ++finished.count;
                     },
                     failing_starter(started, failing)),
                 std::system_error);
    EXPECT_EQ(started, failing);
    // For `failing` 0 this also shows that the calling thread does not step in and run ranges
    // itself.
    EXPECT_EQ(finished.count.load(), static_cast<int>(failing));
  }
}

// Both failures occur in one run: the worker for the first range throws, and the third thread is
// refused. The worker's number is lower, so its bad_alloc must surface even though the start
// failure arises separately.
TEST(RunWorkers, EarlierWorkerFailureWinsOverALaterStartFailure) {
  size_t started = 0;
  EXPECT_THROW(run_workers(
                   10, 4,
                   [](IndexRange range) {
                     if (range.start == 0) {
                       throw std::bad_alloc();
                     }
                   },
                   failing_starter(started, 2)),
               std::bad_alloc);
}

// --- A pool reused across runs ---------------------------------------------

// A thread starter that counts the threads it starts.
ThreadStarter counting_starter(std::atomic<int> &started) {
  return [&started](std::function<void()> body) {
    ++started;
    return std::thread(std::move(body));
  };
}

TEST(WorkerPool, StartsAWorkerOnlyWhenARunFirstNeedsItAndKeepsIt) {
  std::atomic<int> started{0};
  WorkerPool pool(4, counting_starter(started));
  // 10 blocks: four ranges; 5 blocks: three; 4 blocks: the caller alone.
  const std::vector<std::pair<uint64_t, int>> runs = {
      {4, 0}, {5, 3}, {10, 4}, {5, 4}, {10, 4}, {4, 4}, {10, 4}};
  std::set<std::thread::id> workers;
  // The second number is the total of threads started so far, not those of this run. 5 blocks
  // bring it to 3, 10 blocks add the fourth, and later runs leave it at 4 even when they use
  // fewer.
  for (auto [blocks, started_after] : runs) {
    WorkLog log;
    pool.run(blocks, [&](IndexRange range) { log.record(range); });
    const std::vector<IndexRange> plan = plan_workers(blocks, 4);
    std::sort(log.ranges.begin(), log.ranges.end(),
              [](IndexRange a, IndexRange b) { return a.start < b.start; });
    // An empty plan still means one range, run by the caller; the loop below then has nothing to
    // compare.
    ASSERT_EQ(log.ranges.size(), std::max<size_t>(plan.size(), 1)) << blocks;
    for (size_t i = 0; i < plan.size(); ++i) {
      EXPECT_EQ(log.ranges[i].start, plan[i].start);
      EXPECT_EQ(log.ranges[i].end, plan[i].end);
    }
    EXPECT_EQ(started.load(), started_after) << blocks << " blocks";
    // Runs with an empty plan log the calling thread, whose id must stay out of the set for the
    // checks after the loop.
    if (!plan.empty()) {
      workers.insert(log.threads.begin(), log.threads.end());
    }
  }
  EXPECT_EQ(workers.size(), 4U);
  EXPECT_EQ(workers.count(std::this_thread::get_id()), 0U);
}

TEST(WorkerPool, ARunAfterAFailedOneUsesTheSameWorkers) {
  std::atomic<int> started{0};
  WorkerPool pool(2, counting_starter(started));
  // Four blocks on two threads split into [0,2) and [2,4), so exactly the second range fails.
  EXPECT_THROW(pool.run(4,
                        [](IndexRange range) {
                          if (range.start == 2) {
                            throw std::runtime_error("second range");
                          }
                        }),
               std::runtime_error);
  Finished finished;
  // An exception left over from the failed run would be thrown here. Both ranges finishing with
  // still only two threads started shows that the worker whose range threw went on to serve this
  // run.
  pool.run(4, [&](IndexRange) { ++finished.count; });
  EXPECT_EQ(finished.count.load(), 2);
  EXPECT_EQ(started.load(), 2);
}

TEST(WorkerCount, NeverMoreThanTheProcessorsThisProcessMayUse) {
  const int32_t processors = morvex::detail::available_processors();
  ASSERT_GE(processors, 1);
  const unsigned hardware = std::thread::hardware_concurrency();
  // The standard lets hardware_concurrency return 0 when the number is unknown, and then there is
  // no bound to compare with.
  if (hardware > 0) {
    EXPECT_LE(processors, static_cast<int32_t>(hardware));
  }
  using morvex::detail::worker_count;
  EXPECT_EQ(worker_count(1), 1);
  EXPECT_EQ(worker_count(processors), processors);
  // Requests above the limit, zero and negative requests all give the full processor count; only
  // values from 1 up to that count are kept as asked.
  for (int32_t requested :
       {processors + 1, 1024, 4095, INT32_MAX, 0, -1, INT32_MIN}) {
    EXPECT_EQ(worker_count(requested), processors) << requested;
  }
}

// --- Workers kept for a series of calls -------------------------------------

using morvex::detail::KeptWorkers;
// The unit for the piece sizes below: two full shares are enough for two workers, one byte less is
// not.
constexpr uint64_t kWorkerShare = KeptWorkers::kMinBytesPerWorker;

// A piece of `bytes` bytes run as 4 blocks on `kept`, for two threads.
void run_piece(KeptWorkers &kept, uint64_t bytes, WorkLog &log) {
  kept.run(2, bytes, [&](WorkerPool &pool) {
    pool.run(4, [&](IndexRange range) { log.record(range); });
  });
}

bool has_two_processors() {
  return morvex::detail::available_processors() >= 2;
}

TEST(KeptWorkers, StartsItsWorkersOnceForEveryCall) {
  if (!has_two_processors()) {
    GTEST_SKIP() << "one processor: every piece runs on the calling thread";
  }
  std::atomic<int> started{0};
  KeptWorkers kept(counting_starter(started));
  std::set<std::thread::id> workers;
  for (int call = 0; call < 5; ++call) {
    WorkLog log;
    run_piece(kept, 2 * kWorkerShare, log);
    ASSERT_EQ(log.ranges.size(), 2U);
    workers.insert(log.threads.begin(), log.threads.end());
  }
  // Five calls with two ranges each would have started ten threads if every call had made its own.
  EXPECT_EQ(started.load(), 2);
  EXPECT_EQ(workers.size(), 2U);
  EXPECT_EQ(workers.count(std::this_thread::get_id()), 0U);
}

TEST(KeptWorkers, APieceTooSmallToShareRunsOnTheCallingThread) {
  std::atomic<int> started{0};
  KeptWorkers kept(counting_starter(started));
  // All three sizes fall short of two full shares. No processor check is needed, since the calling
  // thread does the work on any machine.
  for (uint64_t bytes : {uint64_t{0}, kWorkerShare, 2 * kWorkerShare - 1}) {
    WorkLog log;
    run_piece(kept, bytes, log);
    ASSERT_EQ(log.ranges.size(), 1U) << bytes;
    EXPECT_EQ(log.threads[0], std::this_thread::get_id());
  }
  EXPECT_EQ(started.load(), 0);
}

TEST(KeptWorkers, ACallWhileTheKeptPoolIsBusyRunsOnAPoolOfItsOwn) {
  if (!has_two_processors()) {
    GTEST_SKIP() << "one processor: every piece runs on the calling thread";
  }
  std::atomic<int> started{0};
  KeptWorkers kept(counting_starter(started));
  WorkLog first;
  WorkLog second;
  // The first call's workers wait for a whole second call made meanwhile.
  kept.run(2, 2 * kWorkerShare, [&](WorkerPool &pool) {
    // The second call has to finish while the first still holds the kept pool. If it waited for
    // that pool, the join below would never return.
    std::thread other([&] { run_piece(kept, 2 * kWorkerShare, second); });
    other.join();
    pool.run(4, [&](IndexRange range) { first.record(range); });
  });
  EXPECT_EQ(first.ranges.size(), 2U);
  EXPECT_EQ(second.ranges.size(), 2U);
  // Two threads for each call: the second could not borrow the first one's workers.
  EXPECT_EQ(started.load(), 4);
}

// --- The block transform over a buffer --------------------------------------

const std::string kKeyText =
    "$abcdefghijklmnop$/$Q,7y]pL%r@k2Xv^d9Wz{hs~Cg'N5b+eT#u!x";
// Built from the string's range, so the key has no terminating null byte.
const Bytes kKey(kKeyText.begin(), kKeyText.end());

struct BufferCase {
  size_t length;
  std::vector<int> thread_counts;
};

class ParallelCipherTest : public testing::TestWithParam<BufferCase> {};

TEST_P(ParallelCipherTest, EqualsTheBlocksOneAfterAnotherAndInverts) {
  const BufferCase &c = GetParam();
  const Bytes plain = random_bytes(c.length, static_cast<unsigned>(c.length));
  // INT32_MAX - 1 makes the numbering wrap at the third block, and -1 makes it cross zero at the
  // second.
  for (int32_t first : {0, 7, INT32_MAX - 1, -1}) {
    const Bytes expected =
        block_by_block(plain, kKey, first, Direction::encrypt);
    for (int threads : c.thread_counts) {
      SCOPED_TRACE("first " + std::to_string(first) + ", threads " +
                   std::to_string(threads));
      Bytes buffer = plain;
      parallel_cipher(buffer.data(), buffer.size(), kKey.data(), kKey.size(),
                      first, Direction::encrypt, threads);
      ASSERT_EQ(buffer, expected);
      parallel_cipher(buffer.data(), buffer.size(), kKey.data(), kKey.size(),
                      first, Direction::decrypt, threads);
      ASSERT_EQ(buffer, plain);
    }
    // Decrypts bytes that were never encrypted. The round trip above would accept a decryption
    // that merely undoes its own encryption; this compares it with the reference directly.
    Bytes decrypted = plain;
    parallel_cipher(decrypted.data(), decrypted.size(), kKey.data(),
                    kKey.size(), first, Direction::decrypt, 3);
    EXPECT_EQ(decrypted,
              block_by_block(plain, kKey, first, Direction::decrypt));
  }
}

// Blocks are 1024 bytes. 4 * 1024 on 4 threads stays with the caller, while 5 * 1024 is the first
// full-block size that 4 threads share. Lengths such as 9 * 1024 + 8 and 10 * 1024 - 1 end in a
// partial block, which falls to the last worker.
INSTANTIATE_TEST_SUITE_P(
    Lengths, ParallelCipherTest,
    testing::Values(BufferCase{0, {1, 4}}, BufferCase{1, {1, 2}},
                    BufferCase{1500, {-1, 0, 1, 2, 4}},
                    BufferCase{4 * 1024, {1, 4, 5}},
                    BufferCase{5 * 1024, {1, 2, 4, 8}},
                    BufferCase{9 * 1024 + 8, {2, 3, 4, 16}},
                    BufferCase{10 * 1024 - 1, {3, 4, 7}},
                    BufferCase{300 * 1024 + 5, {8}}),
    [](const testing::TestParamInfo<BufferCase> &param_info) {
      return std::to_string(param_info.param.length) + "_bytes";
    });

TEST(ParallelCipher, BlockNumbersRunOnPastTheSignedMaximum) {
  // Blocks numbered INT32_MAX and INT32_MIN take 11 and 8 rounds; a number
  // that did not wrap would give 12.
  Bytes buffer = random_bytes(2048, 1);
  Bytes expected = buffer;
  byte_manipulations(expected.data(), 1024, kKey.data(), kKey.size(),
                     INT32_MAX);
  // The second block's number is written out as INT32_MIN, because adding one to INT32_MAX in
  // signed arithmetic is undefined in C++.
  byte_manipulations(expected.data() + 1024, 1024, kKey.data(), kKey.size(),
                     INT32_MIN);
  parallel_cipher(buffer.data(), buffer.size(), kKey.data(), kKey.size(),
                  INT32_MAX, Direction::encrypt, 1);
  EXPECT_EQ(buffer, expected);
}

} // namespace
