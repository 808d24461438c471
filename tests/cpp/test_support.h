// Helpers shared by the C++ tests: byte vectors from hex or a seeded
// generator, buffers the core hands over, scratch directories and files, and
// the payload transformed block by block as the oracle of the faster forms.
#ifndef MORVEX_TESTS_TEST_SUPPORT_H
#define MORVEX_TESTS_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cipher/block_transform.h"
#include "morvex.h"

namespace support {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// Two hex digits a byte.
inline Bytes from_hex(const std::string &hex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(
        static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

inline std::string text_of(const Bytes &bytes) {
  return std::string(bytes.begin(), bytes.end());
}

template <typename Generator>
Bytes random_bytes(Generator &generator, size_t size) {
  Bytes bytes(size);
  for (unsigned char &byte : bytes) {
    byte = static_cast<unsigned char>(generator());
  }
  return bytes;
}

// The same bytes for the same size and seed, on every run.
inline Bytes random_bytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  return random_bytes(generator, size);
}

using morvex::MallocPtr;

// A fresh directory in the temporary directory, removed with all it holds
// when it goes out of scope.
class TempDir {
public:
  TempDir() {
    std::string name =
        (fs::temp_directory_path() / "morvex-test-XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    path_ = name;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const fs::path &path() const { return path_; }
  fs::path operator/(const std::string &name) const { return path_ / name; }

private:
  fs::path path_;
};

inline void write_file(const fs::path &path, const Bytes &bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char *>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(file.good()) << path;
}

inline Bytes read_file(const fs::path &path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), {});
}

// A named pipe at path that a thread fills with 64 KiB pieces until the
// reader closes it or the object ends; flag is set once flag_after bytes have
// gone in. For calls that only a cancellation can stop.
class EndlessPipe {
public:
  EndlessPipe(const fs::path &path, std::atomic<bool> &flag, size_t flag_after)
      : path_(path) {
    // The feeder may still write once the reader has closed the pipe.
    std::signal(SIGPIPE, SIG_IGN);
    if (mkfifo(path.c_str(), 0600) != 0) {
      throw std::system_error(errno, std::generic_category(), "mkfifo");
    }
    feeder_ = std::thread([this, &flag, flag_after] {
      std::FILE *pipe = std::fopen(path_.c_str(), "wb");
      if (pipe == nullptr) {
        return;
      }
      const std::string piece(size_t{1} << 16, 'x');
      size_t written = 0;
      while (!stop_ &&
             std::fwrite(piece.data(), 1, piece.size(), pipe) == piece.size()) {
        written += piece.size();
        if (written >= flag_after) {
          flag = true;
        }
      }
      std::fclose(pipe);
    });
  }
  ~EndlessPipe() {
    stop_ = true;
    feeder_.join();
  }
  EndlessPipe(const EndlessPipe &) = delete;
  EndlessPipe &operator=(const EndlessPipe &) = delete;

private:
  fs::path path_;
  std::atomic<bool> stop_{false};
  std::thread feeder_;
};

// The payload as the exported per-block functions transform it: blocks of
// 1024 bytes numbered on from first, modulo 2^32 and read as signed.
inline Bytes block_by_block(Bytes data, const Bytes &key, int32_t first,
                            morvex::detail::Direction direction) {
  auto number = static_cast<uint32_t>(first);
  for (size_t offset = 0; offset < data.size(); offset += 1024, ++number) {
    const size_t size = std::min<size_t>(1024, data.size() - offset);
    (direction == morvex::detail::Direction::decrypt
         ? byte_manipulations_reverse
         : byte_manipulations)(data.data() + offset, size, key.data(),
                               key.size(), static_cast<int32_t>(number));
  }
  return data;
}

} // namespace support

#endif
