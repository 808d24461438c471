// Internal to the core: opening, reading and writing the files of the file
// functions, for both container formats.
#ifndef MORVEX_SUPPORT_FILE_IO_H
#define MORVEX_SUPPORT_FILE_IO_H

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

namespace morvex::detail {

struct FileCloser {
  void operator()(std::FILE *file) const { std::fclose(file); }
};
// Every file is closed on every path, exceptions included. On a normal return
// the output is closed explicitly, so that a failed final flush is seen. Files
// are opened close-on-exec ("e"): a process started meanwhile by another
// thread does not inherit them.
using File = std::unique_ptr<std::FILE, FileCloser>;

// Which of its files a file function failed on, and the errno of the call
// that failed. Kept for the thread that called the function (its workers
// hand theirs to it), so that the caller can say why: the package raises the
// OSError of that errno, naming the file. Each file function clears it as it
// starts.
enum class FileSide : uint8_t { input, output };
struct FileFailure {
  FileSide side;
  int error;
};
void clear_file_failure();
// Records the failure of a call on side; error 0 (a short read or write that
// set no errno) is recorded as EIO.
void record_file_failure(FileSide side, int error);
std::optional<FileFailure> last_file_failure();

// Opens the input for reading. Null when it cannot be opened, is a directory,
// or is the very file that output_path names: opening the output would
// truncate the input before it is read. Records why as the input's failure.
File open_input(const char *input_path, const char *output_path);

// Writes every byte; false on a write error, with errno set.
bool write_all(std::FILE *output, const void *data, size_t size);

// The output as open_output opened it.
struct Output {
  File file;
};

// Opens output_path for writing: a new file is created with `mode` (less the
// umask); an existing one is truncated and written in place, keeping its mode
// and staying what it is (a device or a FIFO is written into, never
// replaced). A symbolic link is followed only to a file that exists: a
// dangling link is refused rather than followed into creating its target.
// output.file is null when it cannot be opened, and why is recorded as the
// output's failure.
Output open_output(const char *output_path, mode_t mode);

// Bytes read at a time for io_buf_mb: that many MiB, 4 MiB when it is 0 or
// less.
uint64_t io_buffer_size(int32_t io_buf_mb);

} // namespace morvex::detail

#endif
