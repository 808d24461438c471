// Cancelling long core calls: the hash stops between rounds, the file loop
// between chunks, and an interrupted file call leaves no output; without a
// scope, or with its flag clear, nothing changes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <unistd.h>

#include "cancellation.h"
#include "morvex.h"
#include "test_support.h"

namespace {

using morvex::detail::CancellationScope;
using morvex::detail::Cancelled;
using morvex::detail::check_cancellation;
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

// A file call cancelled while it streams removes the output it was writing.
// The input is a pipe that never ends, so only the cancellation stops it.
TEST(Cancellation, CancelledFileCallStopsBetweenChunksAndRemovesItsOutput) {
  const TempDir dir;
  const auto input = dir / "endless";
  const auto output = dir / "output";
  std::atomic<bool> flag{false};
  {
    // Set well into the streaming: several chunks are out.
    const support::EndlessPipe pipe(input, flag, size_t{8} << 20);
    const CancellationScope scope(flag);
    EXPECT_THROW(
        (void)encrypt_file(input.c_str(), output.c_str(), "pw", 0, 1, 1),
        Cancelled);
  }
  EXPECT_NE(access(output.c_str(), F_OK), 0);
}

} // namespace
