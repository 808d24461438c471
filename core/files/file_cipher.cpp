// Streaming encryption of files into "MORVEX01" containers and back. The file
// holds exactly the container that encrypt_bytes makes, but only one chunk of
// it is ever in memory.
#include "files/file_cipher.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "cipher/block_schedule.h"
#include "cipher/block_transform.h"
#include "cipher/container.h"
#include "cipher/parallel_cipher.h"
#include "morvex.h"
#include "support/cancellation.h"
#include "support/checked_size.h"
#include "support/file_io.h"

namespace morvex::detail {
namespace {

// The buffer that one chunk is read into and transformed in.
struct ChunkBuffer {
  explicit ChunkBuffer(int32_t io_buf_mb)
      : size(checked_size(io_buffer_size(io_buf_mb))),
        bytes(new unsigned char[size]) {}

  size_t size;
  std::unique_ptr<unsigned char[]> bytes;
};

// Transforms the rest of the input chunk by chunk into the output. Blocks are
// numbered on from 0 across chunks: every chunk but the last is a whole
// number of blocks. False on a read or a write error, recorded.
bool stream_payload(std::FILE *input, std::FILE *output, const std::string &key,
                    ChunkBuffer &chunk, WorkerPool &workers,
                    Direction direction) {
  // Composed once for the whole file, shared by every chunk and worker.
  const BlockKeySchedule schedule(
      reinterpret_cast<const unsigned char *>(key.data()), key.size());
  uint32_t block_counter = 0;
  for (;;) {
    check_cancellation();
    const size_t length = std::fread(chunk.bytes.get(), 1, chunk.size, input);
    if (length > 0) {
      parallel_cipher(chunk.bytes.get(), length, schedule,
                      static_cast<int32_t>(block_counter), direction, workers);
      block_counter +=
          static_cast<uint32_t>((length + kBlockSize - 1) / kBlockSize);
      if (!write_all(output, chunk.bytes.get(), length)) {
        record_file_failure(FileSide::output, errno);
        return false;
      }
    }
    // A short read means the end of the input or a read error.
    if (length < chunk.size) {
      if (std::ferror(input)) {
        record_file_failure(FileSide::input, errno);
        return false;
      }
      return true;
    }
  }
}

// Writes header followed by the rest of the input, transformed, into
// output_path. Shared by both directions; decrypted data goes into a new file
// that only its owner can read. What may fail before anything is written
// (the chunk buffer) is had before the output is opened, so such a failure
// leaves an existing output untouched.
int32_t write_output(std::FILE *input, const char *output_path,
                     const std::string &header, const std::string &key,
                     int32_t threads, int32_t io_buf_mb, Direction direction) {
  ChunkBuffer chunk(io_buf_mb);
  WorkerPool workers(worker_count(threads));
  Output output =
      open_output(output_path, direction == Direction::decrypt ? 0600 : 0666);
  if (!output.file) {
    return -1;
  }
  // What was written stays on failure: a caller that wants none of it
  // writes into a file of its own and names it only on success, as the
  // package does.
  bool written = write_all(output.file.get(), header.data(), header.size());
  if (!written) {
    record_file_failure(FileSide::output, errno);
  }
  written = written && stream_payload(input, output.file.get(), key, chunk,
                                      workers, direction);
  // A full disk may show only when the last buffered bytes are flushed.
  if (std::fclose(output.file.release()) != 0 && written) {
    record_file_failure(FileSide::output, errno);
    written = false;
  }
  return written ? 0 : -1;
}

} // namespace

int32_t encrypt_file_with_salt(const char *input_file, const char *output_file,
                               const char *password, int32_t cost,
                               int32_t threads, int32_t io_buf_mb,
                               std::string (*make_salt)()) {
  clear_file_failure();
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
  clear_file_failure();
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
