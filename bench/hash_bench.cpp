// One measurement of the password hash or of byte_manipulations, printed as
// one line for bench/hash_bench.py, which runs this program built against
// today's core and against the core of the baseline commit, in turn, and
// takes the ratios. Both builds share this source, so it only calls what both
// cores have.
//
//   hash_bench path                  the vector path the hash takes
//   hash_bench hash COST REPEAT [PATH]
//                                    after one warm-up hash: the least CPU
//                                    time of REPEAT hashes (s; of the one
//                                    hash for 0), a checksum of the result,
//                                    the peak resident size (KiB); today's
//                                    build takes the vector path PATH if
//                                    given (exit status 3 if this CPU does
//                                    not run it)
//   hash_bench block REPEAT          CPU time (s) of one byte_manipulations
//                                    of a full block, the least of REPEAT
//                                    runs of many
//   hash_bench walk PATH             today's build: the chain walk of
//                                    digest1 (DigitChains::run_gathered) on
//                                    the vector path PATH, and a plain
//                                    dependent chain (run_chain) over the
//                                    same bytes, in ns per byte, the least
//                                    of several runs
#include "hash/derive.h"
#include "morvex.h"

#if __has_include("hash/simd_path.h")
#include "hash/digit_chain.h"
#include "hash/mix_stage.h"
#include "hash/shuffle_order.h"
#include "hash/simd_path.h"
#define MORVEX_BENCH_HAS_SIMD_PATH 1
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace {

const char *const kPassword = "correct horse battery staple";
const char *const kSalt = "abcdefghijklmnop"; // a generated salt's length
constexpr uint64_t kBlockSize = 1024;
constexpr int kBlocksPerRun = 2000;

double thread_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) +
         static_cast<double>(now.tv_nsec) / 1e9;
}

// The peak resident size of this process image (VmHWM; ru_maxrss would
// count the process that started it too, as it survives exec).
long peak_resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) {
      return std::atol(line.c_str() + 6);
    }
  }
  return -1;
}

// FNV-1a, so that the two builds' results can be compared by the driver.
uint64_t checksum(const char *text) {
  uint64_t hash = 14695981039346656037ULL;
  for (const char *p = text; *p != '\0'; ++p) {
    hash = (hash ^ static_cast<unsigned char>(*p)) * 1099511628211ULL;
  }
  return hash;
}

int measure_hash(int32_t cost, int repeat) {
  double least = std::numeric_limits<double>::infinity();
  uint64_t sum = 0;
  for (int i = 0; i <= repeat; ++i) {
    const double start = thread_seconds();
    char *result = morvex::detail::derive_hash(kPassword, cost, kSalt);
    const double elapsed = thread_seconds() - start;
    if (result == nullptr) {
      std::fprintf(stderr, "hash_bench: no result at cost %d\n", cost);
      return 1;
    }
    sum = checksum(result);
    std::free(result);
    if (i > 0 || repeat == 0) { // the first builds the tables
      least = std::min(least, elapsed);
    }
  }
  std::printf("%.9f %016llx %ld\n", least, static_cast<unsigned long long>(sum),
              peak_resident_kib());
  return 0;
}

int measure_block(int repeat) {
  std::vector<unsigned char> block(kBlockSize);
  for (std::size_t i = 0; i < block.size(); ++i) {
    block[i] = static_cast<unsigned char>(i * 131 + 7);
  }
  const std::string key = "a key as long as a derived hash string";
  double least = std::numeric_limits<double>::infinity();
  for (int r = 0; r < repeat; ++r) {
    const double start = thread_seconds();
    for (int i = 0; i < kBlocksPerRun; ++i) {
      byte_manipulations(block.data(), kBlockSize,
                         reinterpret_cast<const unsigned char *>(key.data()),
                         key.size(), i);
    }
    least = std::min(least, (thread_seconds() - start) / kBlocksPerRun);
  }
  std::printf("%.12f %u\n", least, static_cast<unsigned>(block[0]));
  return 0;
}

#ifdef MORVEX_BENCH_HAS_SIMD_PATH
// Streams like the hash's digest1 streams with a 16-character salt: 630
// round bytes of digest digits, mixed, gathered in the shuffle order of
// their step; several, so that the chain walk's guesses meet the true chain
// as they do in a hash.
int measure_walk() {
  constexpr std::size_t kSize = 630;
  constexpr std::size_t kStreams = 64;
  constexpr uint32_t kMultiplier = 71;
  constexpr int kRuns = 7;
  constexpr int kRepeats = 200;
  std::vector<std::vector<unsigned char>> mixed(kStreams);
  std::vector<morvex::detail::ShuffleOrder> orders;
  uint32_t seed = 12345;
  std::vector<unsigned char> round(kSize);
  for (std::size_t s = 0; s < kStreams; ++s) {
    for (unsigned char &byte : round) {
      seed = seed * 1103515245U + 12345U;
      byte = static_cast<unsigned char>(0x25 + (seed >> 16) % 90);
    }
    mixed[s].resize(kSize + 8);
    morvex::detail::mix_into(round.data(), kSize, 30, mixed[s].data());
    orders.push_back(
        morvex::detail::josephus_order(kSize, static_cast<int32_t>(s % 5)));
  }
  std::vector<unsigned char> gathered(kSize);
  std::vector<unsigned char> states(kSize);
  morvex::detail::DigitChains chains;
  double walk = std::numeric_limits<double>::infinity();
  double chain = std::numeric_limits<double>::infinity();
  uint32_t sum = 0;
  for (int run = 0; run < kRuns; ++run) {
    double start = thread_seconds();
    for (int r = 0; r < kRepeats; ++r) {
      for (std::size_t s = 0; s < kStreams; ++s) {
        sum +=
            chains.run_gathered(kMultiplier, mixed[s].data(), orders[s].data(),
                                kSize, static_cast<uint32_t>((sum + s) % 129),
                                gathered.data(), states.data());
      }
    }
    walk = std::min(walk, thread_seconds() - start);
    start = thread_seconds();
    for (int r = 0; r < kRepeats; ++r) {
      for (std::size_t s = 0; s < kStreams; ++s) {
        sum += morvex::detail::run_chain(kMultiplier, mixed[s].data(), kSize,
                                         static_cast<uint32_t>((sum + s) % 129),
                                         states.data());
      }
    }
    chain = std::min(chain, thread_seconds() - start);
  }
  const double bytes = static_cast<double>(kRepeats * kStreams * kSize);
  std::printf("%.4f %.4f %u\n", walk / bytes * 1e9, chain / bytes * 1e9,
              sum % 10);
  return 0;
}
#endif

} // namespace

int main(int argc, char **argv) {
  if (argc == 2 && std::strcmp(argv[1], "path") == 0) {
#ifdef MORVEX_BENCH_HAS_SIMD_PATH
    std::printf("%s\n", morvex::detail::simd_path_name(
                            morvex::detail::active_simd_path()));
#else
    std::printf("-\n");
#endif
    return 0;
  }
#ifdef MORVEX_BENCH_HAS_SIMD_PATH
  if (argc == 3 && std::strcmp(argv[1], "walk") == 0) {
    const auto path = morvex::detail::simd_path_named(argv[2]);
    if (!path || !morvex::detail::force_simd_path(*path)) {
      return 3;
    }
    return measure_walk();
  }
  if (argc == 5 && std::strcmp(argv[1], "hash") == 0) {
    using morvex::detail::SimdPath;
    for (const SimdPath path :
         {SimdPath::portable, SimdPath::avx2, SimdPath::avx512}) {
      if (std::strcmp(argv[4], morvex::detail::simd_path_name(path)) == 0) {
        if (!morvex::detail::force_simd_path(path)) {
          return 3;
        }
        return measure_hash(static_cast<int32_t>(std::atoi(argv[2])),
                            std::atoi(argv[3]));
      }
    }
  }
#endif
  if (argc == 4 && std::strcmp(argv[1], "hash") == 0) {
    return measure_hash(static_cast<int32_t>(std::atoi(argv[2])),
                        std::atoi(argv[3]));
  }
  if (argc == 3 && std::strcmp(argv[1], "block") == 0) {
    return measure_block(std::atoi(argv[2]));
  }
  std::fprintf(stderr,
               "usage: %s path | hash COST REPEAT [PATH] | block REPEAT\n",
               argv[0]);
  return 2;
}
