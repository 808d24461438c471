// The password hash against its plain reference, in one run. For costs 8 to
// 16 it prints the median CPU time of derive_hash and of
// reference_derive_hash, their ratio, the peak resident size of a process
// that runs one derive_hash, and the total length of the history entries that
// the plain form keeps in memory. Then the two targets (the speedup at cost
// 12, and the peak at cost 16 over that history) and one hash at cost 20.
//
//   hash_bench [--reference-max-cost N]   (default 14; the reference keeps
//                                          about 0.5 GB of history at 14)
#include "hash/derive.h"
#include "hash/reference_hash.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace {

const char *const kPassword = "correct horse battery staple";
const char *const kSalt = "abcdefghijklmnop"; // a generated salt's length
constexpr int32_t kFirstCost = 8;
constexpr int32_t kLastCost = 16;
constexpr int32_t kSpeedCost = 12;
constexpr int32_t kMemoryCost = 16;
constexpr int32_t kLargeCost = 20;
constexpr double kMiB = 1024.0 * 1024.0;

double seconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) +
         static_cast<double>(now.tv_nsec) / 1e9;
}

using Derive = char *(*)(const char *, int32_t, const char *);

char *reference(const char *password, int32_t cost, const char *salt) {
  return morvex::detail::reference_derive_hash(password, cost, salt);
}

// One hash: its result, and the CPU time it took in this thread (the machine
// is shared, so CPU time is steadier than wall time).
std::string run(Derive derive, int32_t cost, double &cpu_seconds) {
  const double start = seconds(CLOCK_THREAD_CPUTIME_ID);
  char *result = derive(kPassword, cost, kSalt);
  cpu_seconds = seconds(CLOCK_THREAD_CPUTIME_ID) - start;
  const std::string text = result != nullptr ? result : "<null>";
  std::free(result);
  return text;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int repetitions(int32_t cost) { return cost <= 12 ? 7 : 3; }

struct ChildRun {
  double wall_seconds;
  double peak_bytes;
};

// Runs one hash at `cost` (none for a negative cost) in a forked child, whose
// peak resident size is its own: the parent is still small when it forks.
ChildRun run_in_child(int32_t cost) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) {
    std::perror("pipe");
    std::exit(1);
  }
  const pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    std::exit(1);
  }
  if (child == 0) {
    close(pipe_ends[0]);
    const double start = seconds(CLOCK_MONOTONIC);
    if (cost >= 0) {
      std::free(morvex::detail::derive_hash(kPassword, cost, kSalt));
    }
    const double wall = seconds(CLOCK_MONOTONIC) - start;
    const bool written = write(pipe_ends[1], &wall, sizeof wall) ==
                         static_cast<ssize_t>(sizeof wall);
    _exit(written ? 0 : 1);
  }
  close(pipe_ends[1]);
  ChildRun result{0.0, 0.0};
  const bool read_back =
      read(pipe_ends[0], &result.wall_seconds, sizeof result.wall_seconds) ==
      static_cast<ssize_t>(sizeof result.wall_seconds);
  close(pipe_ends[0]);
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child || !read_back ||
      !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "hash_bench: child for cost %d failed\n", cost);
    std::exit(1);
  }
  result.peak_bytes = static_cast<double>(usage.ru_maxrss) * 1024.0;
  return result;
}

struct CostFigures {
  double fast_seconds = 0;
  double reference_seconds = 0; // 0 when the reference did not run
  double peak_bytes = 0;
  double history_bytes = 0;
};

} // namespace

int main(int argc, char **argv) {
  int32_t reference_max_cost = 14;
  if (argc == 3 && std::strcmp(argv[1], "--reference-max-cost") == 0) {
    reference_max_cost = static_cast<int32_t>(std::atoi(argv[2]));
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: %s [--reference-max-cost N]\n", argv[0]);
    return 2;
  }

  // Memory first, while this process holds nothing that a child would
  // inherit.
  const double baseline = run_in_child(-1).peak_bytes;
  std::map<int32_t, CostFigures> figures;
  for (int32_t cost = kFirstCost; cost <= kLastCost; ++cost) {
    figures[cost].peak_bytes = run_in_child(cost).peak_bytes;
  }
  const ChildRun large = run_in_child(kLargeCost);

  for (int32_t cost = kFirstCost; cost <= kLastCost; ++cost) {
    CostFigures &f = figures[cost];
    f.history_bytes = static_cast<double>(
        morvex::detail::history_length(kPassword, cost, kSalt));
    // Each in a block of its own: the reference's history would push the
    // fast hash's tables out of the caches between interleaved runs.
    std::vector<double> fast_times;
    std::string fast;
    for (int i = 0; i < repetitions(cost); ++i) {
      double elapsed = 0;
      fast = run(morvex::detail::derive_hash, cost, elapsed);
      fast_times.push_back(elapsed);
    }
    std::vector<double> reference_times;
    for (int i = 0; i < repetitions(cost) && cost <= reference_max_cost; ++i) {
      double elapsed = 0;
      if (run(reference, cost, elapsed) != fast) {
        std::fprintf(stderr, "hash_bench: results differ at cost %d\n", cost);
        return 1;
      }
      reference_times.push_back(elapsed);
    }
    f.fast_seconds = median(fast_times);
    if (!reference_times.empty()) {
      f.reference_seconds = median(reference_times);
      uint64_t reference_history = 0;
      std::free(morvex::detail::reference_derive_hash(kPassword, cost, kSalt,
                                                      &reference_history));
      if (static_cast<double>(reference_history) != f.history_bytes) {
        std::fprintf(stderr, "hash_bench: history lengths differ at cost %d\n",
                     cost);
        return 1;
      }
    }
  }

  std::printf("password hash: derive_hash (fast) against reference_derive_hash"
              " (plain), salt of %zu characters\n",
              std::strlen(kSalt));
  std::printf("times: median CPU time in one run; peak: ru_maxrss of a child "
              "that runs one fast hash (one that runs none: %.1f MiB)\n",
              baseline / kMiB);
  std::printf("history: total length of the history entries the plain form "
              "keeps\n\n");
  std::printf("%4s %7s %10s %13s %8s %10s %12s %13s\n", "cost", "rounds",
              "fast ms", "reference ms", "speedup", "peak MiB", "history MiB",
              "peak/history");
  for (const auto &[cost, f] : figures) {
    std::printf(
        "%4d %7llu %10.2f ", cost,
        static_cast<unsigned long long>(morvex::detail::round_count(cost)),
        f.fast_seconds * 1e3);
    if (f.reference_seconds > 0) {
      std::printf("%13.2f %7.1fx ", f.reference_seconds * 1e3,
                  f.reference_seconds / f.fast_seconds);
    } else {
      std::printf("%13s %8s ", "-", "-");
    }
    std::printf("%10.1f %12.1f %13.4f\n", f.peak_bytes / kMiB,
                f.history_bytes / kMiB, f.peak_bytes / f.history_bytes);
  }

  std::printf("\ntargets\n");
  const CostFigures &speed = figures[kSpeedCost];
  if (speed.reference_seconds > 0) {
    std::printf("  cost %d speedup over the reference: %.1fx (target: at "
                "least 8x)\n",
                kSpeedCost, speed.reference_seconds / speed.fast_seconds);
  }
  const CostFigures &memory = figures[kMemoryCost];
  std::printf("  cost %d peak / history: %.1f MiB / %.1f MiB = %.4f (target: "
              "at most 0.05)\n",
              kMemoryCost, memory.peak_bytes / kMiB,
              memory.history_bytes / kMiB,
              memory.peak_bytes / memory.history_bytes);
  std::printf("  cost %d (fast only): %.2f s wall, peak %.1f MiB\n", kLargeCost,
              large.wall_seconds, large.peak_bytes / kMiB);
  return 0;
}
