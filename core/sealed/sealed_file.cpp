// Sealed containers streamed between files: the input is read a piece of
// whole chunks at a time, and each piece is sealed or opened on the worker
// threads before it is written, so memory stays at four pieces (two read,
// two to write) whatever the size of the file.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>

#include "cancellation.h"
#include "files/file_io.h"
#include "sealed/sealed.h"

namespace morvex::sealed {
namespace {

using morvex::detail::File;

// Reads up to size bytes, as many as the input holds. Sets failed on a read
// error.
size_t read_up_to(std::FILE *input, unsigned char *buffer, size_t size,
                  bool &failed) {
  const size_t count = std::fread(buffer, 1, size, input);
  failed = failed || std::ferror(input) != 0;
  return count;
}

// Whether the input has nothing left, found by reading one byte ahead and
// putting it back. Sets failed on a read error.
bool at_end(std::FILE *input, bool &failed) {
  const int next = std::getc(input);
  if (next == EOF) {
    failed = failed || std::ferror(input) != 0;
    return true;
  }
  std::ungetc(next, input);
  return false;
}

// Chunks per piece read: io_buf_mb worth, and at least one.
uint64_t chunks_per_piece(int32_t io_buf_mb, uint32_t chunk_size) {
  return std::max<uint64_t>(1, morvex::detail::io_buffer_size(io_buf_mb) /
                                   chunk_size);
}

// Creates output_path and runs write(output) into it. When write fails, or is
// cancelled, the output is removed: no part of a failed result is kept.
template <typename Write>
Result write_output(const char *output_path, const Write &write) {
  File output(std::fopen(output_path, "wbe"));
  if (!output) {
    return {Status::failure};
  }
  Result result;
  try {
    result = write(output.get());
  } catch (const morvex::detail::Cancelled &) {
    output.reset();
    std::remove(output_path);
    throw;
  }
  // A full disk may show only when the last buffered bytes are flushed.
  const bool closed = std::fclose(output.release()) == 0;
  if (result.ok() && !closed) {
    result = {Status::failure};
  }
  if (!result.ok()) {
    std::remove(output_path);
  }
  return result;
}

// One piece of the stream: the bytes read, and whether they end the input.
struct Piece {
  std::unique_ptr<unsigned char[]> input;
  std::unique_ptr<unsigned char[]> output;
  size_t length = 0;
  bool final = false;
  uint64_t output_length = 0;
};

// Reads the next piece into piece. Sets failed on a read error.
void read_piece(std::FILE *input, size_t piece_size, Piece &piece,
                bool &failed) {
  piece.length = read_up_to(input, piece.input.get(), piece_size, failed);
  piece.final = piece.length < piece_size || at_end(input, failed);
}

// Streams the input through transform a piece of input_size bytes at a time:
// transform(input, length, final, output, output_length) turns one piece into
// at most output_size bytes. While one piece is transformed on the workers, a
// helper thread writes the one before and reads the one after, so the disk
// and the workers keep each other busy.
template <typename Transform>
Result stream_pieces(std::FILE *input, std::FILE *output, size_t input_size,
                     size_t output_size, const Transform &transform) {
  Piece pieces[2];
  for (Piece &piece : pieces) {
    piece.input.reset(new unsigned char[input_size]);
    piece.output.reset(new unsigned char[output_size]);
  }
  bool read_failed = false;
  read_piece(input, input_size, pieces[0], read_failed);
  bool write_failed = false;
  for (size_t current = 0;; current = 1 - current) {
    morvex::detail::check_cancellation();
    if (read_failed || write_failed) {
      return {Status::failure};
    }
    Piece &piece = pieces[current];
    Piece &other = pieces[1 - current];
    // Joined on every path, before the pieces it works on are released.
    struct Helper {
      std::thread thread;
      ~Helper() {
        if (thread.joinable()) {
          thread.join();
        }
      }
    } helper;
    helper.thread = std::thread([&] {
      write_failed = !morvex::detail::write_all(output, other.output.get(),
                                                other.output_length);
      other.output_length = 0;
      if (!piece.final) {
        read_piece(input, input_size, other, read_failed);
      }
    });
    const Result result =
        transform(piece.input.get(), piece.length, piece.final,
                  piece.output.get(), piece.output_length);
    helper.thread.join();
    if (!result.ok()) {
      return result;
    }
    if (piece.final) {
      return write_failed ||
                     !morvex::detail::write_all(output, piece.output.get(),
                                                piece.output_length)
                 ? Result{Status::failure}
                 : Result{};
    }
  }
}

Result seal_stream(std::FILE *input, std::FILE *output, const Header &header,
                   const Keys &keys, int32_t threads, int32_t io_buf_mb) {
  const std::array<unsigned char, kHeaderSize> encoded = encode_header(header);
  if (!morvex::detail::write_all(output, encoded.data(), encoded.size())) {
    return {Status::failure};
  }
  const uint32_t chunk_size = header.chunk_size;
  const uint64_t per_piece = chunks_per_piece(io_buf_mb, chunk_size);
  uint64_t chunk = 0;
  return stream_pieces(
      input, output, per_piece * chunk_size,
      per_piece * (chunk_size + kTagSize),
      [&](const unsigned char *in, size_t length, bool final,
          unsigned char *out, uint64_t &out_length) {
        const uint64_t chunks =
            final
                ? std::max<uint64_t>(1, (length + chunk_size - 1) / chunk_size)
                : length / chunk_size;
        const Result result = seal_chunks(keys, chunk_size, chunk, in, length,
                                          final, out, threads);
        out_length = length + chunks * kTagSize;
        chunk += chunks;
        return result;
      });
}

Result open_stream(std::FILE *input, std::FILE *output, const Header &header,
                   const Keys &keys, int32_t threads, int32_t io_buf_mb) {
  const uint32_t chunk_size = header.chunk_size;
  const uint64_t per_piece = chunks_per_piece(io_buf_mb, chunk_size);
  uint64_t chunk = 0;
  return stream_pieces(input, output, per_piece * (chunk_size + kTagSize),
                       per_piece * chunk_size,
                       [&](const unsigned char *in, size_t length, bool final,
                           unsigned char *out, uint64_t &out_length) {
                         const Result result =
                             open_chunks(keys, chunk_size, chunk, in, length,
                                         final, out, out_length, threads);
                         chunk += per_piece;
                         return result;
                       });
}

} // namespace

Result seal_file(const char *input_file, const char *output_file,
                 std::string_view password, int32_t cost, uint32_t chunk_size,
                 const Salt &salt, int32_t threads, int32_t io_buf_mb) {
  if (!valid_cost(cost) || !valid_chunk_size(chunk_size)) {
    return {Status::invalid_argument};
  }
  const File input = morvex::detail::open_input(input_file, output_file);
  if (!input) {
    return {Status::failure};
  }
  Header header;
  Keys keys;
  const Result started =
      start_container(password, cost, chunk_size, salt, header, keys);
  if (!started.ok()) {
    return started;
  }
  return write_output(output_file, [&](std::FILE *output) {
    return seal_stream(input.get(), output, header, keys, threads, io_buf_mb);
  });
}

Result open_file(const char *input_file, const char *output_file,
                 std::string_view password, int32_t max_cost, int32_t threads,
                 int32_t io_buf_mb) {
  const File input = morvex::detail::open_input(input_file, output_file);
  if (!input) {
    return {Status::failure};
  }
  unsigned char encoded[kHeaderSize];
  bool read_failed = false;
  const size_t length =
      read_up_to(input.get(), encoded, sizeof encoded, read_failed);
  if (read_failed) {
    return {Status::failure};
  }
  Header header;
  Keys keys;
  const Result result =
      open_container(password, encoded, length, max_cost, header, keys);
  if (!result.ok()) {
    return result;
  }
  // The output is created only once the password is proved.
  return write_output(output_file, [&](std::FILE *output) {
    return open_stream(input.get(), output, header, keys, threads, io_buf_mb);
  });
}

} // namespace morvex::sealed
