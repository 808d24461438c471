// Streaming encryption of files into "MORVEX01" containers and back. The file
// holds exactly the container that encrypt_bytes makes, but only one chunk of
// it is ever in memory.
#include "files/file_cipher.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>
#include <thread>
#include <utility>

#include "cancellation.h"
#include "cipher/block_schedule.h"
#include "cipher/block_transform.h"
#include "cipher/container.h"
#include "cipher/parallel_cipher.h"
#include "morvex.h"

namespace morvex::detail {
namespace {

constexpr uint64_t kDefaultChunkSize = uint64_t{4} << 20;

struct FileCloser {
  void operator()(std::FILE *file) const { std::fclose(file); }
};
// Every file is closed on every path, exceptions included. On a normal return
// the output is closed explicitly, so that a failed final flush is seen. Files
// are opened close-on-exec ("e"): a process started meanwhile by another
// thread does not inherit them.
using File = std::unique_ptr<std::FILE, FileCloser>;

// Opens the input for reading. Null when it cannot be opened, is a directory,
// or is the very file that output_path names: opening the output would
// truncate the input before it is read.
File open_input(const char *input_path, const char *output_path) {
  File input(std::fopen(input_path, "rbe"));
  if (!input) {
    return nullptr;
  }
  struct stat input_status {};
  if (fstat(fileno(input.get()), &input_status) != 0 ||
      S_ISDIR(input_status.st_mode)) {
    return nullptr;
  }
  struct stat output_status {};
  if (stat(output_path, &output_status) == 0 &&
      output_status.st_dev == input_status.st_dev &&
      output_status.st_ino == input_status.st_ino) {
    return nullptr;
  }
  return input;
}

bool write_all(std::FILE *output, const void *data, size_t size) {
  return std::fwrite(data, 1, size, output) == size && !std::ferror(output);
}

int32_t normalised_thread_count(int32_t threads) {
  if (threads > 0) {
    return threads;
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return static_cast<int32_t>(std::clamp(hardware, 1U, unsigned{INT32_MAX}));
}

// Transforms the rest of the input chunk by chunk into the output. Blocks are
// numbered on from 0 across chunks: every chunk but the last is a whole
// number of blocks. False on a read or a write error.
bool stream_payload(std::FILE *input, std::FILE *output, const std::string &key,
                    int32_t threads, int32_t io_buf_mb, Direction direction) {
  const uint64_t chunk_size = io_buf_mb > 0
                                  ? static_cast<uint64_t>(io_buf_mb) << 20
                                  : kDefaultChunkSize;
  const std::unique_ptr<unsigned char[]> chunk(new unsigned char[chunk_size]);
  const int32_t thread_count = normalised_thread_count(threads);
  // Composed once for the whole file, shared by every chunk and worker.
  const BlockKeySchedule schedule(
      reinterpret_cast<const unsigned char *>(key.data()), key.size());
  uint32_t block_counter = 0;
  for (;;) {
    check_cancellation();
    const size_t length = std::fread(chunk.get(), 1, chunk_size, input);
    if (length > 0) {
      parallel_cipher(chunk.get(), length, schedule,
                      static_cast<int32_t>(block_counter), direction,
                      thread_count);
      block_counter +=
          static_cast<uint32_t>((length + kBlockSize - 1) / kBlockSize);
      if (!write_all(output, chunk.get(), length)) {
        return false;
      }
    }
    // A short read means the end of the input or a read error.
    if (length < chunk_size) {
      return !std::ferror(input);
    }
  }
}

// Creates or truncates output_path and writes header followed by the rest of
// the input, transformed. Shared by both directions.
int32_t write_output(std::FILE *input, const char *output_path,
                     const std::string &header, const std::string &key,
                     int32_t threads, int32_t io_buf_mb, Direction direction) {
  File output(std::fopen(output_path, "wbe"));
  if (!output) {
    return -1;
  }
  bool written = false;
  try {
    written =
        write_all(output.get(), header.data(), header.size()) &&
        stream_payload(input, output.get(), key, threads, io_buf_mb, direction);
  } catch (const Cancelled &) {
    // A caller that gives up wants no part of the output: it is removed.
    output.reset();
    std::remove(output_path);
    throw;
  }
  // A full disk may show only when the last buffered bytes are flushed.
  const bool closed = std::fclose(output.release()) == 0;
  return written && closed ? 0 : -1;
}

} // namespace

int32_t encrypt_file_with_salt(const char *input_file, const char *output_file,
                               const char *password, int32_t cost,
                               int32_t threads, int32_t io_buf_mb,
                               std::string (*make_salt)()) {
  const File input = open_input(input_file, output_file);
  if (!input) {
    return -1;
  }
  std::string header;
  std::string key;
  const int32_t started =
      start_container(password, cost, make_salt(), header, key);
  if (started != 0) {
    return started;
  }
  return write_output(input.get(), output_file, header, key, threads, io_buf_mb,
                      Direction::encrypt);
}

} // namespace morvex::detail

int32_t encrypt_file(const char *input_file, const char *output_file,
                     const char *password, int32_t cost, int32_t threads,
                     int32_t io_buf_mb) {
  return morvex::detail::exported_code(morvex::detail::encrypt_file_with_salt(
      input_file, output_file, password, cost, threads, io_buf_mb,
      generate_cipher_salt));
}

int32_t decrypt_file(const char *input_file, const char *output_file,
                     const char *password, int32_t threads, int32_t io_buf_mb) {
  using namespace morvex::detail;
  const File input = open_input(input_file, output_file);
  if (!input) {
    return -1;
  }
  const auto read_exact = [&input](void *buffer, size_t count) {
    return std::fread(buffer, 1, count, input.get()) == count;
  };
  // The output is opened only once the password is proved, so a wrong one
  // leaves an existing file alone.
  std::string key;
  const int32_t opened = open_container(read_exact, password, key);
  if (opened != 0) {
    return opened;
  }
  return write_output(input.get(), output_file, std::string(), key, threads,
                      io_buf_mb, Direction::decrypt);
}
