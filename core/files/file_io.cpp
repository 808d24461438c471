/*
 * Opens an input that is neither a directory nor the output itself, and provides checked writes
 * and buffer sizing.
 */
#include "files/file_io.h"

#include <sys/stat.h>

namespace morvex::detail {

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
  // Device and inode identify a file even through links; an output that does not exist yet fails
  // stat and passes.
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

uint64_t io_buffer_size(int32_t io_buf_mb) {
  constexpr uint64_t kDefaultSize = uint64_t{4} << 20;
  // Widened before the shift, since 4096 MiB is 2^32 bytes and overflows 32 bits.
  return io_buf_mb > 0 ? static_cast<uint64_t>(io_buf_mb) << 20 : kDefaultSize;
}

} // namespace morvex::detail
