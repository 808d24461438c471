/*
 * Tests the reading of random bytes and the salts made from them. Most tests point the source at a
 * prepared file, a named pipe or a missing path, which makes its output or its failure
 * predictable. That override outlasts the call that sets it, so the fixture clears it after each
 * test and deletes the paths handed out.
 */
#include "hash/random_source.h"
#include "morvex.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

class RandomSource : public ::testing::Test {
protected:
  // Runs even when an ASSERT ended the test early, so a failed test cannot leave its device path
  // to the next one.
  void TearDown() override {
    morvex::detail::set_random_device_path_for_testing(nullptr);
    for (const auto &path : created_) {
      std::remove(path.c_str());
    }
  }

  // A fresh path in the temporary directory, removed after the test.
  std::string temp_path(const char *name) {
    // The process id keeps test processes running side by side apart. The path is recorded before
    // anything exists there, so cleanup covers it in any case.
    created_.push_back(::testing::TempDir() + "morvex_random_" +
                       std::to_string(getpid()) + "_" + name);
    // Clears a leftover of the same name: "missing" must not exist, and mkfifo fails on an
    // existing path.
    std::remove(created_.back().c_str());
    return created_.back();
  }

  std::string file_with(const char *name, const std::string &content) {
    const std::string path = temp_path(name);
    std::FILE *f = std::fopen(path.c_str(), "wb");
    // The explicit size and binary mode preserve null bytes, which the fixed salt input contains.
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    return path;
  }

private:
  std::vector<std::string> created_;
};

TEST_F(RandomSource, FillsTheWholeBuffer) {
  // 1,048,576 bytes give about 4096 of each value, so a value missing by chance is practically
  // impossible.
  std::vector<unsigned char> buffer(1 << 20, 0);
  EXPECT_EQ(get_random_bytes(buffer.data(), buffer.size()), 0);
  // A megabyte of random bytes holds every value.
  std::set<unsigned char> values(buffer.begin(), buffer.end());
  EXPECT_EQ(values.size(), 256u);
  EXPECT_EQ(get_random_bytes(nullptr, 0), 0);
}

TEST_F(RandomSource, MissingDeviceIsNegativeAndLeavesTheBuffer) {
  const std::string path = temp_path("missing");
  morvex::detail::set_random_device_path_for_testing(path.c_str());
  unsigned char buffer[16] = {7};
  EXPECT_LT(get_random_bytes(buffer, sizeof buffer), 0);
  EXPECT_EQ(buffer[0], 7);
}

TEST_F(RandomSource, TooFewBytesIsAFailure) {
  const std::string empty = file_with("empty", "");
  const std::string eight = file_with("eight", "01234567");
  unsigned char buffer[16];
  morvex::detail::set_random_device_path_for_testing(empty.c_str());
  EXPECT_EQ(get_random_bytes(buffer, sizeof buffer), -1);
  EXPECT_EQ(get_random_bytes(buffer, 0), 0);
  morvex::detail::set_random_device_path_for_testing(eight.c_str());
  EXPECT_EQ(get_random_bytes(buffer, 16), -1);
  // Succeeds after the failed 16-byte request because each call reads the file from its start.
  EXPECT_EQ(get_random_bytes(buffer, 8), 0);
  EXPECT_EQ(std::string(buffer, buffer + 8), "01234567");
}

TEST_F(RandomSource, ShortReadsAreRetried) {
  // A pipe hands out what has been written so far; the rest comes later.
  const std::string fifo = temp_path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a pipe for writing blocks until a reader opens it, so the writer needs its own thread.
  std::thread writer([&fifo] {
    const int fd = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "first", 5), 5);
    // The pause makes the first read likely to return just 5 of the 11 bytes.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(write(fd, "second", 6), 6);
    close(fd);
  });
  morvex::detail::set_random_device_path_for_testing(fifo.c_str());
  unsigned char buffer[11];
  EXPECT_EQ(get_random_bytes(buffer, sizeof buffer), 0);
  writer.join();
  EXPECT_EQ(std::string(buffer, buffer + 11), "firstsecond");
}

TEST_F(RandomSource, GeneratedSaltsHaveTheSaltAlphabet) {
  const std::string letters =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::set<std::string> salts;
  for (int i = 0; i < 200; ++i) {
    const std::string salt = generate_salt();
    ASSERT_EQ(salt.size(), 16u);
    EXPECT_NE(letters.find(salt[0]), std::string::npos) << salt;
    EXPECT_TRUE(std::all_of(salt.begin() + 1, salt.end(), [](char c) {
      return c >= '%' && c <= '}';
    })) << salt;
    salts.insert(salt);
  }
  EXPECT_EQ(salts.size(), 200u);
}

TEST_F(RandomSource, SaltIsDerivedFromTheRandomBytes) {
  // Byte 0 picks a letter modulo 52, the others map modulo 89 onto "%" to "}".
  std::string bytes(16, '\0');
  bytes[0] = static_cast<char>(52 + 25); // "z"
  bytes[1] = static_cast<char>(88);      // "}"
  bytes[2] = static_cast<char>(89);      // "%"
  bytes[3] = static_cast<char>(255);     // 255 mod 89 = 77: "r"
  // "%" is character 37, and 37 + 26 = 63 is "?".
  bytes[15] = static_cast<char>(26);     // "?"
  const std::string fixed = file_with("fixed", bytes);
  morvex::detail::set_random_device_path_for_testing(fixed.c_str());
  EXPECT_EQ(generate_salt(), "z}%r%%%%%%%%%%%?");
}

TEST_F(RandomSource, FailingSourceYieldsNoSalt) {
  const std::string empty = file_with("empty", "");
  const std::string missing = temp_path("missing");
  for (const std::string &path : {empty, missing}) {
    morvex::detail::set_random_device_path_for_testing(path.c_str());
    EXPECT_THROW(generate_salt(), std::runtime_error) << path;
    EXPECT_THROW(hash_password("password", 0, nullptr), std::runtime_error);
    // A caller's salt, or a refused cost, needs no random bytes.
    char *given = hash_password("password", 0, "salt");
    EXPECT_NE(given, nullptr);
    std::free(given);
    // The source still fails here, so a null result instead of an exception shows that the cost is
    // checked before a salt is drawn.
    EXPECT_EQ(hash_password("password", 31, nullptr), nullptr);
  }
}

} // namespace
