// Sealed containers streamed between files: the same container as in memory
// whatever the piece size and threads, and no output left by a failure.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "sealed/sealed.h"
#include "sealed_test_support.h"
#include "support/cancellation.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace sealed = morvex::sealed;
using sealed::Result;
using sealed::Status;
using support::Bytes;
using support::random_bytes;
using support::read_file;
using support::TempDir;
using support::write_file;

// Divides a 1 MiB piece evenly, into 1024 chunks. The chunk arithmetic in the damage test depends
// on that.
constexpr uint32_t kChunk = 1024;
constexpr size_t kMiB = size_t{1} << 20;
const std::string kPassword = "correct horse";

// Offset of the first sealed chunk in a container of the current version. The version 1 corpus
// file is never indexed with it.
constexpr size_t kHeaderSize = sealed::header_size(sealed::kVersion);

// The function-local static derives the key once, on first use, and keeps its owner alive for the
// whole run, so the returned reference stays valid in every test.
const sealed::PasswordKey &test_key() {
  static const auto key = support::password_key(kPassword);
  return *key;
}

// Gives the expected bytes for seal(): same key and chunk size, so the two containers can be
// compared byte for byte.
Bytes seal_in_memory(const Bytes &data) {
  return support::seal_with_key(test_key(), data, kChunk);
}

bool present(const fs::path &path) { return access(path.c_str(), F_OK) == 0; }

class SealedFile : public testing::Test {
protected:
  // The fixed seed makes sealing repeatable. With a fresh seed per call, the output could not be
  // compared with seal_in_memory().
  Result seal(const fs::path &input, const fs::path &output,
              int32_t threads = 1, int32_t io_buf_mb = 1) {
    return sealed::seal_file(input.c_str(), output.c_str(), test_key(), kChunk,
                             support::kSealedSeed, threads, io_buf_mb);
  }
  Result open(const fs::path &input, const fs::path &output,
              const std::string &password = kPassword, int32_t max_cost = -1,
              int32_t threads = 1, int32_t io_buf_mb = 1) {
    return sealed::open_file(input.c_str(), output.c_str(), password, max_cost,
                             threads, io_buf_mb);
  }
  // A sealed file of data, as in memory.
  fs::path sealed_file(const Bytes &data) {
    // Always the same name, so a later call, or a seal() to dir_ / "sealed", replaces the earlier
    // container.
    const fs::path path = dir_ / "sealed";
    write_file(path, seal_in_memory(data));
    return path;
  }

  // GoogleTest builds a new fixture for each test, so files left by one test are not seen by
  // another.
  TempDir dir_;
};

// Pieces of 1 MiB hold 1024 chunks: sizes around whole pieces, where only
// reading ahead tells the last piece.
TEST_F(SealedFile, SameContainerAsInMemoryAndBackForAnyPieceAndThreads) {
  // The last size is 2621443 bytes: two full pieces, then 512 whole chunks and a final chunk of 3
  // bytes. Size 0 covers a container without any plaintext.
  for (const size_t size : {size_t{0}, size_t{1}, kMiB - 1, kMiB, 2 * kMiB,
                            2 * kMiB + kMiB / 2 + 3}) {
    const Bytes data = random_bytes(size, static_cast<unsigned>(size));
    write_file(dir_ / "plain", data);
    const Bytes expected = seal_in_memory(data);
    for (const auto &[threads, io_buf_mb] :
         {std::pair{1, 1}, std::pair{2, 1}, std::pair{3, 2}, std::pair{0, 0}}) {
      ASSERT_TRUE(
          seal(dir_ / "plain", dir_ / "sealed", threads, io_buf_mb).ok());
      EXPECT_EQ(read_file(dir_ / "sealed"), expected) << size;
      ASSERT_TRUE(open(dir_ / "sealed", dir_ / "opened", kPassword, -1, threads,
                       io_buf_mb)
                      .ok());
      EXPECT_EQ(read_file(dir_ / "opened"), data) << size;
    }
  }
}

// The password has to be checked before the output is opened for writing, or the one byte in
// "kept" would already be gone when the call fails.
TEST_F(SealedFile, WrongPasswordLeavesAnExistingOutputAlone) {
  const fs::path input = sealed_file(Bytes(5000, 'p'));
  write_file(dir_ / "kept", Bytes{'k'});
  EXPECT_EQ(open(input, dir_ / "kept", "wrong").status,
            Status::wrong_password_or_damaged_header);
  EXPECT_EQ(read_file(dir_ / "kept"), Bytes{'k'});
}

// Damage in the third piece, after the first two were written: what was
// written stays for the caller to discard (the package stages its output).
TEST_F(SealedFile, FailureAfterTheFirstPiecesNamesTheChunk) {
  Bytes container = seal_in_memory(random_bytes(3 * kMiB, 3));
  // Chunks count from 0 and a piece holds 1024, so chunk 2053 is the sixth chunk of the third
  // piece.
  const uint64_t damaged = 2 * 1024 + 5;
  // Each sealed chunk takes kChunk + kTagSize bytes, so this skips the header and 2053 sealed
  // chunks, then flips one bit of the tenth byte of the next one.
  container[kHeaderSize + damaged * (kChunk + sealed::kTagSize) + 9] ^= 1;
  write_file(dir_ / "sealed", container);
  const Result result = open(dir_ / "sealed", dir_ / "opened");
  EXPECT_EQ(result.status, Status::damaged_chunk);
  EXPECT_EQ(result.chunk, damaged);
  container.resize(container.size() - 1);
  write_file(dir_ / "cut", container);
  EXPECT_FALSE(open(dir_ / "cut", dir_ / "opened").ok());
}

TEST_F(SealedFile, PlaintextGoesIntoAFileOnlyItsOwnerCanRead) {
  const fs::path input = sealed_file(Bytes(100, 'x'));
  ASSERT_TRUE(open(input, dir_ / "opened").ok());
  struct stat status {};
  ASSERT_EQ(stat((dir_ / "opened").c_str(), &status), 0);
  // st_mode also carries the file type, which the mask removes before the permissions are
  // compared.
  EXPECT_EQ(status.st_mode & 0777, 0600U);
}

TEST_F(SealedFile, InputsThatCannotBeOpenedCreateNoOutput) {
  write_file(dir_ / "plain", Bytes(100, 'x'));
  write_file(dir_ / "not sealed", Bytes(100, 'x'));
  const fs::path input = sealed_file(Bytes(100, 'x'));
  EXPECT_EQ(seal(dir_ / "missing", dir_ / "out").status, Status::failure);
  EXPECT_EQ(seal(dir_.path(), dir_ / "out").status, Status::failure);
  // Input and output are the same file here; opening it for writing would destroy the plaintext
  // before it was read.
  EXPECT_EQ(seal(dir_ / "plain", dir_ / "plain").status, Status::failure);
  EXPECT_EQ(open(dir_ / "missing", dir_ / "out").status, Status::failure);
  EXPECT_EQ(open(input, input).status, Status::failure);
  EXPECT_EQ(open(dir_ / "not sealed", dir_ / "out").status, Status::not_sealed);
  // Shows that the unchanged container passes a max_cost of 0, so the refusal further down comes
  // from the changed header byte alone.
  EXPECT_EQ(open(input, dir_ / "out", kPassword, 0).status, Status::ok);
  // The successful open made this file. It has to go, or the absence checks below would fail
  // whatever the later calls did.
  ASSERT_EQ(unlink((dir_ / "out").c_str()), 0);
  Bytes costly = read_file(input);
  costly[9] = 1;
  write_file(input, costly);
  // The status is too_costly and not wrong_password_or_damaged_header, although the header was
  // altered: the cost limit is applied first.
  EXPECT_EQ(open(input, dir_ / "out", kPassword, 0).status, Status::too_costly);
  EXPECT_EQ(sealed::seal_file((dir_ / "plain").c_str(), (dir_ / "out").c_str(),
                              test_key(), 1000, support::kSealedSeed, 1, 1)
                .status,
            Status::invalid_argument);
  EXPECT_FALSE(present(dir_ / "out"));
  EXPECT_EQ(open(dir_ / "plain", dir_ / "out", kPassword, 0).status,
            Status::not_sealed);
  EXPECT_FALSE(present(dir_ / "out"));
}

// A key opens the containers of its header, of either version, and leaves the
// output alone for any other.
TEST_F(SealedFile, KeysOpenTheContainersOfTheirHeaderOnly) {
  const Bytes data = random_bytes(3 * kChunk + 5, 4);
  const fs::path input = sealed_file(data);
  // Uses the overload that takes a ready key, which needs neither a password nor a cost limit.
  const auto open_with = [&](const fs::path &path,
                             const sealed::PasswordKey &key) {
    return sealed::open_file(path.c_str(), (dir_ / "opened").c_str(), key, 2,
                             1);
  };
  ASSERT_TRUE(open_with(input, test_key()).ok());
  EXPECT_EQ(read_file(dir_ / "opened"), data);
  // Removed so that the absence check after the mismatch speaks for that call only.
  ASSERT_EQ(unlink((dir_ / "opened").c_str()), 0);
  // Sharing the password is not enough: a key derived with other arguments does not fit this
  // header.
  EXPECT_EQ(open_with(input, *support::password_key(kPassword,
                                                    support::kSealedSalt, 2))
                .status,
            Status::key_mismatch);
  EXPECT_FALSE(present(dir_ / "opened"));
  const fs::path corpus = MORVEX_SEALED_CORPUS;
  const Bytes v1 = read_file(corpus / "good_short_last_chunk.mvx");
  sealed::Header header;
  sealed::PasswordKey key;
  // The key comes from the file's own header, so it carries that header's version.
  ASSERT_TRUE(sealed::derive_header_key("corpus password", v1.data(), v1.size(),
                                        -1, 1, header, key)
                  .ok());
  EXPECT_EQ(key.version, 1);
  ASSERT_TRUE(open_with(corpus / "good_short_last_chunk.mvx", key).ok());
  const Bytes all = read_file(corpus / "plaintext.bin");
  EXPECT_EQ(read_file(dir_ / "opened"), all);
}

// A pipe's end shows only when it is read: the last piece is found by
// reading ahead, both ways.
TEST_F(SealedFile, PipesAreStreamed) {
  // Should the reader give up early, the feeder's write would otherwise raise SIGPIPE and end the
  // whole test process. The setting is process-wide and outlasts this test.
  std::signal(SIGPIPE, SIG_IGN);
  const Bytes data = random_bytes(kMiB + 100, 9);
  const auto through_pipe = [&](const Bytes &content, auto &&call) {
    const fs::path pipe = dir_ / "pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // Opening a FIFO for writing blocks until a reader opens it, so the feeder needs its own
    // thread while the call under test reads on this one.
    std::thread feeder([&] { write_file(pipe, content); });
    EXPECT_TRUE(call(pipe).ok());
    feeder.join();
    // The second use makes the FIFO under the same name, and mkfifo fails if the path still
    // exists.
    ASSERT_EQ(unlink(pipe.c_str()), 0);
  };
  through_pipe(data, [&](const fs::path &pipe) {
    return seal(pipe, dir_ / "sealed", 2);
  });
  EXPECT_EQ(read_file(dir_ / "sealed"), seal_in_memory(data));
  through_pipe(read_file(dir_ / "sealed"), [&](const fs::path &pipe) {
    return open(pipe, dir_ / "opened", kPassword, -1, 2);
  });
  EXPECT_EQ(read_file(dir_ / "opened"), data);
}

TEST_F(SealedFile, CancelledCallStops) {
  std::atomic<bool> flag{false};
  {
    // Set once several pieces are out.
    const support::EndlessPipe pipe(dir_ / "endless", flag, 4 * kMiB);
    // Declared after the pipe and so destroyed before it, while the flag outside the block
    // outlives both.
    const morvex::detail::CancellationScope scope(flag);
    // The input has no end, so only cancellation can stop this call, and it must arrive as an
    // exception, not as a Result.
    EXPECT_THROW((void)seal(dir_ / "endless", dir_ / "sealed"),
                 morvex::detail::Cancelled);
  }
}

} // namespace
