// Sealed containers streamed between files: the input is read a piece of
// whole chunks at a time, and each piece is sealed or opened on the worker
// threads before it is written, so memory stays at four pieces (two read,
// two to write) whatever the size of the file.

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "sealed/chunks.h"
#include "sealed/sealed.h"
#include "support/cancellation.h"
#include "support/checked_size.h"
#include "support/file_io.h"
#include "support/worker_pool.h"

namespace morvex::sealed {
namespace {

using morvex::detail::File;
using morvex::detail::FileSide;
using morvex::detail::record_file_failure;
using morvex::detail::write_all;

// The errno of a failed call, EIO for one that set none: nonzero.
int failure_code() { return errno != 0 ? errno : EIO; }

// Reads up to size bytes, as many as the input holds. Sets error, unless set
// already, on a read error.
size_t read_up_to(std::FILE *input, unsigned char *buffer, size_t size,
                  int &error) {
  const size_t count = std::fread(buffer, 1, size, input);
  if (std::ferror(input) != 0 && error == 0) {
    error = failure_code();
  }
  return count;
}

// Whether the input has nothing left, found by reading one byte ahead and
// putting it back. Sets error as read_up_to does.
bool at_end(std::FILE *input, int &error) {
  const int next = std::getc(input);
  if (next == EOF) {
    if (std::ferror(input) != 0 && error == 0) {
      error = failure_code();
    }
    return true;
  }
  std::ungetc(next, input);
  return false;
}

// The largest piece: with the pieces read, sealed and written in turn, what
// the workers write must still be in the CPU's cache when the piece goes to
// the disk, or the copy into the page cache reads it back from memory (4 MiB
// pieces took a third longer than 1 MiB ones in bench/bench_sealed.py).
constexpr uint64_t kLargestPiece = uint64_t{1} << 20;

// Chunks per piece read: io_buf_mb worth, at most kLargestPiece, and at
// least one chunk.
uint64_t chunks_per_piece(int32_t io_buf_mb, uint32_t chunk_size) {
  const uint64_t piece =
      std::min(morvex::detail::io_buffer_size(io_buf_mb), kLargestPiece);
  return std::max<uint64_t>(1, piece / chunk_size);
}

// One piece of the stream: the bytes read, whether they end the input, and
// what they became.
struct Piece {
  std::unique_ptr<unsigned char[]> input;
  std::unique_ptr<unsigned char[]> output;
  size_t length = 0;
  bool final = false;
  uint64_t output_length = 0;
};

// A thread kept for the whole file that runs one job at a time: started
// once, rather than for every piece.
class Helper {
public:
  Helper() : thread_([this] { serve(); }) {}
  ~Helper() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  Helper(const Helper &) = delete;
  Helper &operator=(const Helper &) = delete;

  // Runs job on the helper; the helper must be idle (after wait).
  void start(std::function<void()> job) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      job_ = std::move(job);
    }
    changed_.notify_all();
  }

  // Returns once the job started last has run; rethrows what it threw.
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !job_; });
    if (failure_) {
      std::rethrow_exception(std::exchange(failure_, nullptr));
    }
  }

private:
  void serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return job_ || stopping_; });
      if (!job_) {
        return;
      }
      lock.unlock();
      std::exception_ptr failure;
      try {
        job_();
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      failure_ = failure;
      job_ = nullptr;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> job_;
  std::exception_ptr failure_;
  bool stopping_ = false;
  std::thread thread_; // last: started once the rest is there
};

// The buffers and threads of one file, had before its output is opened so
// that failing to get them leaves the output path alone.
class Pipeline {
public:
  Pipeline(size_t input_size, size_t output_size, int32_t threads)
      : input_size_(input_size),
        workers_(morvex::detail::worker_count(threads)) {
    for (Piece &piece : pieces_) {
      piece.input.reset(new unsigned char[input_size]);
      piece.output.reset(new unsigned char[output_size]);
    }
  }

  morvex::detail::WorkerPool &workers() { return workers_; }

  // Streams input to output through transform(input, length, final, output,
  // output_length), which turns one piece into at most output_size bytes.
  // While one piece is transformed on the workers, one helper writes the
  // piece before and another reads the piece after, so that the disk, the
  // two copies through the kernel and the workers all keep going at once.
  template <typename Transform>
  Result run(std::FILE *input, std::FILE *output, const Transform &transform) {
    // The errno of a failed read or write, handed over by the helpers.
    int read_error = 0;
    int write_error = 0;
    read_piece(input, pieces_[0], read_error);
    for (size_t current = 0;; current = 1 - current) {
      morvex::detail::check_cancellation();
      if (read_error != 0 || write_error != 0) {
        record_file_failure(read_error != 0 ? FileSide::input
                                            : FileSide::output,
                            read_error != 0 ? read_error : write_error);
        return {Status::failure};
      }
      Piece &piece = pieces_[current];
      Piece &other = pieces_[1 - current];
      // The helpers touch other alone: the writer its output, the reader its
      // input. Both are done on every path before the pieces can be reused
      // or the files closed.
      struct Done {
        Helper &writer;
        Helper &reader;
        ~Done() {
          finish(writer);
          finish(reader);
        }
        static void finish(Helper &helper) {
          try {
            helper.wait();
          } catch (...) { // the error that unwinds is the one to report
          }
        }
      };
      writer_.start([&] {
        if (!write_all(output, other.output.get(),
                       morvex::detail::checked_size(other.output_length))) {
          write_error = failure_code();
        }
        other.output_length = 0;
      });
      if (!piece.final) {
        reader_.start([&] { read_piece(input, other, read_error); });
      }
      Result result;
      {
        const Done done{writer_, reader_};
        result = transform(piece.input.get(), piece.length, piece.final,
                           piece.output.get(), piece.output_length);
        writer_.wait();
        reader_.wait();
      }
      if (!result.ok()) {
        return result;
      }
      if (piece.final) {
        if (write_error == 0 &&
            !write_all(output, piece.output.get(),
                       morvex::detail::checked_size(piece.output_length))) {
          write_error = failure_code();
        }
        if (write_error != 0) {
          record_file_failure(FileSide::output, write_error);
          return {Status::failure};
        }
        return {};
      }
    }
  }

private:
  void read_piece(std::FILE *input, Piece &piece, int &error) const {
    piece.length = read_up_to(input, piece.input.get(), input_size_, error);
    piece.final = piece.length < input_size_ || at_end(input, error);
  }

  size_t input_size_;
  Piece pieces_[2];
  morvex::detail::WorkerPool workers_;
  Helper writer_;
  Helper reader_;
};

// Opens output_path as open_output does, a new file with mode, and runs
// write(output) into it. What was written stays on failure: a caller that
// wants none of it writes into a file of its own and names it only on
// success, as the package does.
template <typename Write>
Result write_output(const char *output_path, mode_t mode, const Write &write) {
  morvex::detail::Output output =
      morvex::detail::open_output(output_path, mode);
  if (!output.file) {
    return {Status::failure};
  }
  const Result result = write(output.file.get());
  // A full disk may show only when the last buffered bytes are flushed.
  if (std::fclose(output.file.release()) != 0 && result.ok()) {
    record_file_failure(FileSide::output, failure_code());
    return {Status::failure};
  }
  return result;
}

// Opens input_file's container into output_file once open_header(data,
// size, header, keys) has opened the header read from its start.
template <typename OpenHeader>
Result open_file_with(const char *input_file, const char *output_file,
                      int32_t threads, int32_t io_buf_mb,
                      const OpenHeader &open_header) {
  morvex::detail::clear_file_failure();
  const File input = morvex::detail::open_input(input_file, output_file);
  if (!input) {
    return {Status::failure};
  }
  // The magic and version, then the rest of that version's header: the
  // input may be a pipe, so no byte of the payload is read here.
  unsigned char encoded[kMaxHeaderSize];
  constexpr size_t kVersionEnd = sizeof kMagic + 1;
  int read_error = 0;
  size_t length = read_up_to(input.get(), encoded, kVersionEnd, read_error);
  if (length == kVersionEnd && header_size(encoded[kVersionEnd - 1]) != 0) {
    length +=
        read_up_to(input.get(), encoded + length,
                   header_size(encoded[kVersionEnd - 1]) - length, read_error);
  }
  if (read_error != 0) {
    record_file_failure(FileSide::input, read_error);
    return {Status::failure};
  }
  Header header;
  Keys keys;
  const Result opened = open_header(encoded, length, header, keys);
  if (!opened.ok()) {
    return opened;
  }
  const uint32_t chunk_size = header.chunk_size;
  const uint64_t per_piece = chunks_per_piece(io_buf_mb, chunk_size);
  Pipeline pipeline(
      morvex::detail::checked_size(per_piece * (chunk_size + kTagSize)),
      morvex::detail::checked_size(per_piece * chunk_size), threads);
  detail::PayloadOpener opener(keys, chunk_size);
  const auto open_piece = [&](const unsigned char *in, size_t size, bool final,
                              unsigned char *out, uint64_t &out_length) {
    return opener.open(in, size, final, {out, chunk_size}, out_length,
                       pipeline.workers());
  };
  // Created only once the password is proved, readable by its owner alone.
  return write_output(output_file, 0600, [&](std::FILE *output) {
    return pipeline.run(input.get(), output, open_piece);
  });
}

} // namespace

Result seal_file(const char *input_file, const char *output_file,
                 const PasswordKey &key, uint32_t chunk_size, const Seed &seed,
                 int32_t threads, int32_t io_buf_mb) {
  morvex::detail::clear_file_failure();
  EncodedHeader encoded;
  Keys keys;
  const Result started = start_encoded(key, chunk_size, seed, encoded, keys);
  if (!started.ok()) {
    return started;
  }
  const File input = morvex::detail::open_input(input_file, output_file);
  if (!input) {
    return {Status::failure};
  }
  const uint64_t per_piece = chunks_per_piece(io_buf_mb, chunk_size);
  Pipeline pipeline(
      morvex::detail::checked_size(per_piece * chunk_size),
      morvex::detail::checked_size(per_piece * (chunk_size + kTagSize)),
      threads);
  detail::PayloadSealer sealer(keys, chunk_size);
  const auto seal_piece = [&](const unsigned char *in, size_t length,
                              bool final, unsigned char *out,
                              uint64_t &out_length) {
    return sealer.seal({const_cast<unsigned char *>(in), chunk_size}, length,
                       final, out, out_length, pipeline.workers());
  };
  return write_output(output_file, 0666, [&](std::FILE *output) {
    if (!write_all(output, encoded.data(), header_size(kVersion))) {
      record_file_failure(FileSide::output, failure_code());
      return Result{Status::failure};
    }
    return pipeline.run(input.get(), output, seal_piece);
  });
}

Result open_file(const char *input_file, const char *output_file,
                 const PasswordKey &key, int32_t threads, int32_t io_buf_mb) {
  return open_file_with(
      input_file, output_file, threads, io_buf_mb,
      [&](const unsigned char *data, size_t size, Header &header, Keys &keys) {
        return open_container(key, data, size, header, keys);
      });
}

Result open_file(const char *input_file, const char *output_file,
                 std::string_view password, int32_t max_cost, int32_t threads,
                 int32_t io_buf_mb) {
  return open_file_with(
      input_file, output_file, threads, io_buf_mb,
      [&](const unsigned char *data, size_t size, Header &header, Keys &keys) {
        return open_container(password, data, size, max_cost, threads, header,
                              keys);
      });
}

} // namespace morvex::sealed
