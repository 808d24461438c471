// Throughput of the payload transform on one thread: a 64 MiB buffer cut into
// 1024-byte blocks, each run through byte_manipulations, beside a plain memcpy
// of the same buffer in the same run. Prints both speeds and their ratio.
#include "morvex.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr size_t kBufferSize = size_t{64} << 20;
constexpr size_t kBlockSize = 1024;
constexpr int kRepetitions = 5;

// The length of a key derived with a 16-character salt.
constexpr size_t kKeyLength = 241;

template <typename Work> double best_seconds(Work work) {
  double best = 1e300;
  for (int i = 0; i < kRepetitions; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double> elapsed =
        std::chrono::steady_clock::now() - start;
    best = std::min(best, elapsed.count());
  }
  return best;
}

double megabytes_per_second(double seconds) {
  return static_cast<double>(kBufferSize) / seconds / 1e6;
}

} // namespace

int main() {
  std::mt19937_64 rng(1);
  std::vector<unsigned char> buffer(kBufferSize);
  std::vector<unsigned char> copy(kBufferSize);
  for (auto &byte : buffer) {
    byte = static_cast<unsigned char>(rng());
  }
  std::vector<unsigned char> key(kKeyLength);
  for (auto &byte : key) {
    byte = static_cast<unsigned char>(37 + rng() % 90);
  }

  const double transform_seconds = best_seconds([&] {
    for (size_t offset = 0; offset < kBufferSize; offset += kBlockSize) {
      byte_manipulations(buffer.data() + offset, kBlockSize, key.data(),
                         key.size(), static_cast<int32_t>(offset / kBlockSize));
    }
  });
  const double memcpy_seconds = best_seconds([&] {
    std::memcpy(copy.data(), buffer.data(), kBufferSize);
    // Keeps the copy from being optimised away.
    volatile unsigned char sink = copy[rng() % kBufferSize];
    (void)sink;
  });

  const double transform_rate = megabytes_per_second(transform_seconds);
  const double memcpy_rate = megabytes_per_second(memcpy_seconds);
  std::printf("payload transform (1 thread): %10.1f MB/s\n", transform_rate);
  std::printf("memcpy:                       %10.1f MB/s\n", memcpy_rate);
  std::printf("ratio memcpy / transform:     %10.2f\n",
              memcpy_rate / transform_rate);
  return 0;
}
