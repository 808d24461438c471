// Cancelling long core calls: the hash stops between rounds, the file loop
// between chunks, leaving the output to the caller (a FIFO or a device stays
// what it is); without a scope, or with its flag clear, nothing changes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "morvex.h"
#include "support/cancellation.h"
#include "test_support.h"

namespace {

using morvex::detail::CancellationScope;
using morvex::detail::Cancelled;
using morvex::detail::check_cancellation;
namespace fs = std::filesystem;
using support::Bytes;
using support::MallocPtr;
using support::TempDir;

TEST(Cancellation, SetFlagStopsTheHashAndTheScopeEnds) {
  std::atomic<bool> flag{false};
  {
    const CancellationScope scope(flag);
    const MallocPtr<char> clear(hash_password("pw", 2, "salt"));
    ASSERT_NE(clear, nullptr);
    flag = true;
    EXPECT_THROW(MallocPtr<char>(hash_password("pw", 2, "salt")), Cancelled);
  }
  // The flag belonged to the scope, which has ended.
  EXPECT_NO_THROW(check_cancellation());
  EXPECT_NE(MallocPtr<char>(hash_password("pw", 2, "salt")), nullptr);
}

TEST(Cancellation, ScopesNestAndBelongToTheirThread) {
  std::atomic<bool> outer{true};
  std::atomic<bool> inner{false};
  const CancellationScope outer_scope(outer);
  {
    const CancellationScope inner_scope(inner);
    EXPECT_NO_THROW(check_cancellation());
    bool other_thread_threw = true;
    std::thread([&] {
      try {
        check_cancellation();
        other_thread_threw = false;
      } catch (const Cancelled &) {
      }
    }).join();
    EXPECT_FALSE(other_thread_threw);
  }
  EXPECT_THROW(check_cancellation(), Cancelled);
}

// A file call that streams from a FIFO that never ends, so that only the
// cancellation stops it: encrypt_file, or decrypt_file of a container whose
// payload never ends.
class CancelledFileCall : public testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    // The feeder may still write once the core has closed the pipe.
    std::signal(SIGPIPE, SIG_IGN);
    ASSERT_EQ(mkfifo(input_.c_str(), 0600), 0);
  }

  bool decrypting() const { return GetParam(); }

  // Runs the call into output and cancels it once several chunks are out;
  // `meanwhile` runs just before that, while the call streams.
  void cancel_while_streaming(const fs::path &output,
                              const std::function<void()> &meanwhile = {}) {
    std::atomic<bool> flag{false};
    std::atomic<bool> stop_feeding{false};
    std::thread feeder([&] {
      std::FILE *pipe = std::fopen(input_.c_str(), "wb");
      ASSERT_NE(pipe, nullptr);
      if (decrypting()) {
        const Bytes header = empty_container();
        std::fwrite(header.data(), 1, header.size(), pipe);
      }
      const std::string chunk(1 << 16, 'x');
      size_t written = 0;
      while (!stop_feeding &&
             std::fwrite(chunk.data(), 1, chunk.size(), pipe) == chunk.size()) {
        written += chunk.size();
        if (written >= (size_t{8} << 20) && !flag) {
          if (meanwhile) {
            meanwhile();
          }
          flag = true; // well into the streaming: several chunks are out
        }
      }
      std::fclose(pipe);
    });
    {
      const CancellationScope scope(flag);
      if (decrypting()) {
        EXPECT_THROW(
            (void)decrypt_file(input_.c_str(), output.c_str(), "pw", 1, 1),
            Cancelled);
      } else {
        EXPECT_THROW(
            (void)encrypt_file(input_.c_str(), output.c_str(), "pw", 0, 1, 1),
            Cancelled);
      }
    }
    stop_feeding = true;
    feeder.join();
  }

  // A container of no payload: its header alone.
  static Bytes empty_container() {
    unsigned char *out = nullptr;
    uint64_t out_size = 0;
    EXPECT_EQ(encrypt_bytes(nullptr, 0, "pw", 0, &out, &out_size), 0);
    const MallocPtr<unsigned char> owned(out);
    return Bytes(out, out + out_size);
  }

  const TempDir dir_;
  const fs::path input_ = dir_ / "endless";
};

// What was written stays: the package writes into a staged file of its own,
// which it discards.
TEST_P(CancelledFileCall, StopsBetweenChunks) {
  const fs::path output = dir_ / "output";
  cancel_while_streaming(output);
  EXPECT_TRUE(fs::is_regular_file(output));
}

TEST_P(CancelledFileCall, LeavesAFifo) {
  const fs::path output = dir_ / "fifo";
  ASSERT_EQ(mkfifo(output.c_str(), 0600), 0);
  std::thread reader([&] { (void)support::read_file(output); });
  cancel_while_streaming(output);
  reader.join();
  EXPECT_TRUE(fs::is_fifo(output));
}

TEST_P(CancelledFileCall, LeavesADeviceNode) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "making a device node needs root";
  }
  // A null device of the test's own, never the system's.
  const fs::path output = dir_ / "null";
  ASSERT_EQ(mknod(output.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  cancel_while_streaming(output);
  EXPECT_TRUE(fs::is_character_file(output));
}

INSTANTIATE_TEST_SUITE_P(Directions, CancelledFileCall, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &param_info) {
                           return param_info.param ? "decrypt" : "encrypt";
                         });

} // namespace
