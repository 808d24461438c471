// Throughput of the payload transform on one thread beside memcpy of the same
// 64 MiB buffer in the same run, with the round-by-round exported block
// transform and the literal transcription timed as yardsticks. Prints each
// speed and the ratios; speeds are medians of repeated runs, and memcpy and
// the transform take turns so that both see the same load on the machine.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "cipher/block_schedule.h"
#include "cipher/parallel_cipher.h"
#include "morvex.h"
#include "tests/reference/block_transform.h"

namespace {

using morvex::detail::BlockKeySchedule;
using morvex::detail::Direction;
using morvex::detail::kBlockSize;

// The loops below step through whole blocks with no check for a shorter tail, so this size and the
// two partial sizes must be multiples of kBlockSize, and neither part may exceed this one.
constexpr size_t kBufferSize = size_t{64} << 20;
// The yardsticks are slow; they see a part of the buffer.
constexpr size_t kBlockByBlockSize = size_t{16} << 20;
constexpr size_t kLiteralSize = size_t{64} << 10;

// The length of a key derived with a 16-character salt.
constexpr size_t kKeyLength = 241;

// Odd, so that the median is a measured time: of 7 sorted values, index 3 has three on either
// side.
constexpr int kRepetitions = 7;

// Wall-clock time, not CPU time: with two threads, CPU time would add up the work of both and hide
// the gain.
template <typename Work> double seconds(Work work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  const std::chrono::duration<double> elapsed =
      std::chrono::steady_clock::now() - start;
  return elapsed.count();
}

// Taken by value because sorting reorders the list. It must not be empty; for an even count this
// gives the upper of the two middle values.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Runs its repetitions back to back, so load that changes during the program can affect these
// figures differently from the interleaved ones in main.
template <typename Work> double median_seconds(int repetitions, Work work) {
  std::vector<double> times;
  for (int i = 0; i < repetitions; ++i) {
    times.push_back(seconds(work));
  }
  return median(times);
}

double megabytes_per_second(size_t bytes, double seconds) {
  return static_cast<double>(bytes) / seconds / 1e6;
}

void print_rate(const char *what, double rate) {
  std::printf("%-44s %10.1f MB/s\n", what, rate);
}

void print_ratio(const char *what, double ratio) {
  std::printf("%-44s %10.2f\n", what, ratio);
}

} // namespace

int main() {
  // The fixed seed gives the same buffer and key in every run of the program.
  std::mt19937_64 rng(1);
  std::vector<unsigned char> buffer(kBufferSize);
  std::vector<unsigned char> copy(kBufferSize);
  for (auto &byte : buffer) {
    byte = static_cast<unsigned char>(rng());
  }
  std::vector<unsigned char> key(kKeyLength);
  // Key bytes fall in 37 to 126, which are printable ASCII characters.
  for (auto &byte : key) {
    byte = static_cast<unsigned char>(37 + rng() % 90);
  }

  // Building a schedule, with one block to use it on.
  const int schedules = 1000;
  // The time covers construction and one full-block transform per pass, with i as the block
  // number.
  const double schedule_seconds = seconds([&] {
    for (int i = 0; i < schedules; ++i) {
      const BlockKeySchedule schedule(key.data(), key.size());
      schedule.transform(copy.data(), kBlockSize, i, Direction::encrypt);
    }
  });

  // The schedule keeps a pointer to the key bytes, so key must stay alive and must not be resized
  // while it is in use.
  const BlockKeySchedule schedule(key.data(), key.size());
  // Works in place, so a run starts from the bytes the previous one left. That does not skew the
  // times: a full block costs one rotation and one XOR whatever it contains.
  const auto transform = [&](Direction direction, int32_t threads) {
    return seconds([&] {
      morvex::detail::parallel_cipher(buffer.data(), kBufferSize, schedule, 0,
                                      direction, threads);
    });
  };
  std::vector<double> memcpy_times;
  std::vector<double> encrypt_times;
  std::vector<double> decrypt_times;
  std::vector<double> two_thread_times;
  for (int i = 0; i < kRepetitions; ++i) {
    // The index read back is drawn at run time, so the compiler cannot reduce the copy to one
    // known byte. The draw is inside the timed region but is tiny beside 64 MiB.
    memcpy_times.push_back(seconds([&] {
      std::memcpy(copy.data(), buffer.data(), kBufferSize);
      // Keeps the copy from being optimised away.
      volatile unsigned char sink = copy[rng() % kBufferSize];
      (void)sink;
    }));
    encrypt_times.push_back(transform(Direction::encrypt, 1));
    decrypt_times.push_back(transform(Direction::decrypt, 1));
    two_thread_times.push_back(transform(Direction::encrypt, 2));
  }
  const double memcpy_rate =
      megabytes_per_second(kBufferSize, median(memcpy_times));
  const double encrypt_rate =
      megabytes_per_second(kBufferSize, median(encrypt_times));
  const double decrypt_rate =
      megabytes_per_second(kBufferSize, median(decrypt_times));
  const double two_thread_rate =
      megabytes_per_second(kBufferSize, median(two_thread_times));

  // Blocks are numbered from 0 by offset, which varies the round count as in a real payload. The
  // rate divides by the 16 MiB processed, so it compares with the full-buffer rates.
  const double block_by_block_rate = megabytes_per_second(
      kBlockByBlockSize, median_seconds(3, [&] {
        for (size_t offset = 0; offset < kBlockByBlockSize;
             offset += kBlockSize) {
          byte_manipulations(buffer.data() + offset, kBlockSize, key.data(),
                             key.size(),
                             static_cast<int32_t>(offset / kBlockSize));
        }
      }));

  reference::Bytes literal_buffer(buffer.begin(),
                                  buffer.begin() + kLiteralSize);
  // With one repetition the median is simply that single time.
  const double literal_rate = megabytes_per_second(
      kLiteralSize, median_seconds(1, [&] {
        for (size_t offset = 0; offset < kLiteralSize; offset += kBlockSize) {
          const auto start = literal_buffer.begin() + static_cast<long>(offset);
          const reference::Bytes block(start, start + kBlockSize);
          // The result comes back as a new buffer, so this rate also pays for building the input
          // block and copying the output back.
          const reference::Bytes out = reference::byte_manipulations(
              block, key, static_cast<int32_t>(offset / kBlockSize));
          std::copy(out.begin(), out.end(), start);
        }
      }));

  std::printf("payload transform, 64 MiB buffer, key of %zu bytes\n",
              kKeyLength);
  print_rate("memcpy", memcpy_rate);
  print_rate("composed transform, encrypt, 1 thread", encrypt_rate);
  print_rate("composed transform, decrypt, 1 thread", decrypt_rate);
  print_rate("composed transform, encrypt, 2 threads", two_thread_rate);
  print_rate("byte_manipulations block by block (16 MiB)", block_by_block_rate);
  print_rate("literal transcription (64 KiB)", literal_rate);
  // Total seconds over 1000 schedules, in microseconds: 0.005 s in total prints as 5.0 us.
  std::printf("%-44s %10.1f us\n", "schedule for one key",
              schedule_seconds / schedules * 1e6);
  // Both rates cover the same number of bytes, so this equals the median memcpy time over the
  // median encrypt time. The target is just printed; missing it does not change the exit status.
  print_ratio("encrypt / memcpy (target >= 0.5)", encrypt_rate / memcpy_rate);
  print_ratio("decrypt / memcpy (target >= 0.5)", decrypt_rate / memcpy_rate);
  print_ratio("encrypt / byte_manipulations block by block",
              encrypt_rate / block_by_block_rate);
  print_ratio("encrypt / literal transcription", encrypt_rate / literal_rate);
  return 0;
}
