#include "support/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace morvex::detail {
namespace {

thread_local std::optional<FileFailure> file_failure;

File failed_input(int error) {
  record_file_failure(FileSide::input, error);
  return nullptr;
}

} // namespace

void clear_file_failure() { file_failure.reset(); }

void record_file_failure(FileSide side, int error) {
  file_failure = FileFailure{side, error != 0 ? error : EIO};
}

std::optional<FileFailure> last_file_failure() { return file_failure; }

File open_input(const char *input_path, const char *output_path) {
  File input(std::fopen(input_path, "rbe"));
  if (!input) {
    return failed_input(errno);
  }
  struct stat input_status {};
  if (fstat(fileno(input.get()), &input_status) != 0) {
    return failed_input(errno);
  }
  if (S_ISDIR(input_status.st_mode)) {
    return failed_input(EISDIR);
  }
  struct stat output_status {};
  if (stat(output_path, &output_status) == 0 &&
      output_status.st_dev == input_status.st_dev &&
      output_status.st_ino == input_status.st_ino) {
    return failed_input(EINVAL);
  }
  return input;
}

bool write_all(std::FILE *output, const void *data, size_t size) {
  return std::fwrite(data, 1, size, output) == size && !std::ferror(output);
}

Output open_output(const char *output_path, mode_t mode) {
  Output output;
  const auto failed = [&output](int error) {
    record_file_failure(FileSide::output, error);
    return std::move(output);
  };
  bool created = false;
  int descriptor = -1;
  // A path removed between the two opens is tried again, a few times.
  for (int attempt = 0; attempt < 4 && descriptor < 0; ++attempt) {
    // O_EXCL never follows a link: only a file that this call makes.
    descriptor =
        open(output_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (descriptor >= 0) {
      created = true;
      break;
    }
    if (errno != EEXIST) {
      return failed(errno);
    }
    // Truncated below, and only when it holds something (see there).
    descriptor = open(output_path, O_WRONLY | O_CLOEXEC);
    const int error = errno;
    struct stat link_status {};
    if (descriptor < 0 &&
        (error != ENOENT || lstat(output_path, &link_status) == 0)) {
      return failed(error); // a dangling link, or not writable
    }
  }
  if (descriptor < 0) {
    return failed(ENOENT);
  }
  struct stat status {};
  // An existing file is emptied as O_TRUNC would, but an empty one (such
  // as a file the caller created for the output) is left as it is: ext4
  // takes any truncation to zero for a file being replaced, and then writes
  // all of it back when it is closed, making the caller wait for the disk.
  if (fstat(descriptor, &status) != 0 ||
      (!created && S_ISREG(status.st_mode) && status.st_size != 0 &&
       ftruncate(descriptor, 0) != 0)) {
    const int error = errno;
    close(descriptor);
    return failed(error);
  }
  output.file.reset(fdopen(descriptor, "wb"));
  if (!output.file) {
    const int error = errno;
    close(descriptor);
    return failed(error);
  }
  return output;
}

uint64_t io_buffer_size(int32_t io_buf_mb) {
  constexpr uint64_t kDefaultSize = uint64_t{4} << 20;
  return io_buf_mb > 0 ? static_cast<uint64_t>(io_buf_mb) << 20 : kDefaultSize;
}

} // namespace morvex::detail
