// Sealed containers: password-based authenticated encryption.
//
// A sealed container is a 62-byte header followed by the payload, cut into
// chunks that are each sealed with ChaCha20-Poly1305 under a nonce made of the
// chunk's index and a flag set on the final chunk (the STREAM construction),
// so that a changed, dropped, reordered, duplicated or appended chunk, a cut
// anywhere and chunks spliced in from another container are all detected.
// The password is condensed with HMAC-SHA-256 keyed with the salt and then
// hashed once with the morvex password hash at the container's cost; HKDF-
// SHA-256 turns that hash into a payload key and a header key, and the header
// carries an HMAC-SHA-256 of its fields under the header key.
//
// Header, integers little-endian:
//   0  magic "MORVEXSC" (8)   8  version 1 (1)   9  cost 0..30 (1)
//   10 chunk size, a power of two from 2^10 to 2^24 (4)   14 salt (16)
//   30 HMAC-SHA-256 of bytes 0..29 under the header key (32)
// Chunk i of the payload: its plaintext encrypted, then the 16-byte tag;
// every chunk holds chunk-size plaintext bytes but the final one, which holds
// 1 to chunk-size bytes, or none when the whole plaintext is empty.
// docs/format.md describes the format byte by byte.
//
// Functions report through Status; none throws but for the standard
// allocation failure and Cancelled (cancellation.h), which pass through.
#ifndef MORVEX_SEALED_SEALED_H
#define MORVEX_SEALED_SEALED_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace morvex::sealed {

inline constexpr char kMagic[8] = {'M', 'O', 'R', 'V', 'E', 'X', 'S', 'C'};
inline constexpr uint8_t kVersion = 1;
inline constexpr size_t kSaltSize = 16;
inline constexpr size_t kKeySize = 32;
inline constexpr size_t kMacSize = 32;
inline constexpr size_t kTagSize = 16;
// Bytes of the header that its MAC covers, and of the whole header.
inline constexpr size_t kHeaderFieldsSize = 30;
inline constexpr size_t kHeaderSize = kHeaderFieldsSize + kMacSize;
inline constexpr int32_t kMaxCost = 30;
inline constexpr uint32_t kMinChunkSize = uint32_t{1} << 10;
inline constexpr uint32_t kMaxChunkSize = uint32_t{1} << 24;
inline constexpr uint32_t kDefaultChunkSize = uint32_t{1} << 16;

enum class Status : int32_t {
  ok = 0,
  // An input or output file that cannot be opened, read or written, or the
  // cryptographic library failing.
  failure,
  // A cost outside 0..30 or a chunk size that is not a power of two from
  // kMinChunkSize to kMaxChunkSize, given to a writer.
  invalid_argument,
  // The data does not start with the magic.
  not_sealed,
  // The version byte names a version this library does not read.
  unsupported_version,
  // The data ends inside the header.
  truncated_header,
  // A header field holds a value that no writer makes: the header is damaged.
  damaged_header,
  // The stored cost is above the reader's limit; nothing was hashed.
  too_costly,
  // The header's MAC does not match: a wrong password, or a header changed
  // in a way its fields cannot show. The two cannot be told apart.
  wrong_password_or_damaged_header,
  // Chunk `chunk` does not authenticate.
  damaged_chunk,
  // The payload ends before its final chunk: chunk `chunk` is where the final
  // chunk should be (it is missing, or too short to hold a tag), or it
  // authenticates as a chunk that other chunks follow.
  truncated,
  // Chunk `chunk` authenticates as the final chunk, but more data follows it.
  extended,
};

// A status, and the index of the chunk it concerns for the chunk statuses.
struct [[nodiscard]] Result {
  Status status = Status::ok;
  uint64_t chunk = 0;

  bool ok() const { return status == Status::ok; }
};

using Salt = std::array<unsigned char, kSaltSize>;

struct Header {
  uint8_t version = kVersion;
  uint8_t cost = 0;
  uint32_t chunk_size = kDefaultChunkSize;
  Salt salt{};
  std::array<unsigned char, kMacSize> mac{};
};

// The payload key and the header key of one container; wiped when destroyed.
struct Keys {
  std::array<unsigned char, kKeySize> payload{};
  std::array<unsigned char, kKeySize> header{};

  Keys() = default;
  Keys(const Keys &) = delete;
  Keys &operator=(const Keys &) = delete;
  ~Keys();
};

// A fresh salt: 16 characters drawn from the system random source as hash
// salts are (a letter, then 15 characters from '%' to '}'). Throws
// std::runtime_error when the random source fails.
Salt generate_salt();

// True for a cost a writer accepts, and for a chunk size any version-1
// container may hold.
bool valid_cost(int32_t cost);
bool valid_chunk_size(uint64_t chunk_size);

// The 62 header bytes, and back. parse_header reads the first kHeaderSize
// bytes of data and checks what can be checked without the password: the
// magic, the version, and that the cost, chunk size and salt hold values a
// writer makes (damaged_header otherwise). Its MAC is proved by open_container.
std::array<unsigned char, kHeaderSize> encode_header(const Header &header);
Result parse_header(const unsigned char *data, size_t size, Header &header);

// The keys for password under the cost and salt of header: the morvex hash of
// the password condensed with HMAC-SHA-256, then HKDF-SHA-256.
Result derive_keys(std::string_view password, const Header &header, Keys &keys);

// Starts a container: derives the keys for password, cost and salt, and fills
// header, its MAC included. invalid_argument for a cost or chunk size that
// valid_cost or valid_chunk_size refuse, before any hashing.
Result start_container(std::string_view password, int32_t cost,
                       uint32_t chunk_size, const Salt &salt, Header &header,
                       Keys &keys);

// start_container for a writer, which needs the header only as the bytes
// that go before the payload.
using EncodedHeader = std::array<unsigned char, kHeaderSize>;
Result start_encoded(std::string_view password, int32_t cost,
                     uint32_t chunk_size, const Salt &salt,
                     EncodedHeader &encoded, Keys &keys);

// Opens the header at the start of data, size bytes: parses it as
// parse_header does into header, then, when max_cost is not negative and the
// stored cost is above it, returns too_costly before any hashing; otherwise
// derives the keys and proves the header's MAC
// (wrong_password_or_damaged_header when it differs).
Result open_container(std::string_view password, const unsigned char *data,
                      size_t size, int32_t max_cost, Header &header,
                      Keys &keys);

// The size of the sealed payload of plaintext_size bytes.
uint64_t sealed_payload_size(uint64_t plaintext_size, uint32_t chunk_size);

// What a sealed payload of payload_size bytes holds, going by its size alone:
// chunks, and plaintext bytes if every chunk authenticates. When the size
// cannot be that of a whole payload (nothing at all, or a last piece too
// short for a tag), result is truncated at the chunk that is cut, and chunks
// counts the whole chunks before it.
struct PayloadShape {
  uint64_t chunks = 0;
  uint64_t plaintext_size = 0;
  Result result;
};
PayloadShape payload_shape(uint64_t payload_size, uint32_t chunk_size);

// Seals the plaintext of consecutive chunks, numbered from first_chunk, into
// out, spread over threads workers (threads <= 0: one per hardware thread).
// Every chunk holds chunk_size bytes except a final one: with final, the last
// chunk is sealed as the container's final chunk and may be short, or empty
// when it is the only one; without final, size must be a whole number of
// chunks. out receives size + kTagSize bytes per chunk (a final chunk of an
// empty plaintext included); in and out must not overlap.
Result seal_chunks(const Keys &keys, uint32_t chunk_size, uint64_t first_chunk,
                   const unsigned char *in, uint64_t size, bool final,
                   unsigned char *out, int32_t threads);

// Opens consecutive sealed chunks, numbered from first_chunk, into out.
// Without final, size must be a whole number of sealed chunks (chunk_size +
// kTagSize bytes each); with final, the last piece is the container's final
// chunk, and a size of 0 or a last piece shorter than a tag is reported as
// truncated. On failure, result names the lowest-numbered chunk that failed:
// every chunk before it has been authenticated and its plaintext is in out,
// and nothing of the failed chunk or after it is (those bytes of out are
// zero or untouched). plaintext_size receives the bytes of out written for
// authenticated chunks.
Result open_chunks(const Keys &keys, uint32_t chunk_size, uint64_t first_chunk,
                   const unsigned char *in, uint64_t size, bool final,
                   unsigned char *out, uint64_t &plaintext_size,
                   int32_t threads);

// A whole container in memory. seal_bytes writes sealed_size(size,
// chunk_size) bytes to out: the header, then the payload. open_bytes parses
// and opens the header as open_container does, then opens the
// payload into out as open_chunks does; out must have room for
// payload_shape(size - kHeaderSize, chunk size).plaintext_size bytes.
uint64_t sealed_size(uint64_t plaintext_size, uint32_t chunk_size);
Result seal_bytes(const unsigned char *data, uint64_t size,
                  std::string_view password, int32_t cost, uint32_t chunk_size,
                  const Salt &salt, int32_t threads, unsigned char *out);
Result open_bytes(const unsigned char *container, uint64_t size,
                  std::string_view password, int32_t max_cost, int32_t threads,
                  unsigned char *out, uint64_t &plaintext_size);

// Where a sealed stream's bytes come from, and where they go. A Python file
// object or a FILE stands behind them; what they throw passes through the
// streams.
class Source {
public:
  virtual ~Source() = default;
  // Reads up to size bytes (size > 0) into buffer: count receives how many,
  // 0 only at the end. False on a read error.
  virtual bool read(unsigned char *buffer, size_t size, size_t &count) = 0;
  // A source already in memory may instead show its next bytes where they
  // are, so that they are opened without a copy: up to size of them,
  // fewer only at its end, left unread until consume(). Null otherwise.
  virtual const unsigned char *peek(size_t size, size_t &count) {
    (void)size;
    count = 0;
    return nullptr;
  }
  virtual void consume(size_t count) { (void)count; }
};

class Sink {
public:
  virtual ~Sink() = default;
  // Writes every byte of data; false on a write error.
  virtual bool write(const unsigned char *data, size_t size) = 0;
};

// The push side of a sealed payload, for a header already written: plaintext
// goes in as it comes, sealed chunks go out. A chunk can be sealed only once
// it is known whether it is the final one, so whole chunks go out, a piece of
// about 1 MiB (at least one chunk) at a time, once a byte follows them; the
// final chunk is sealed only by close(). A stream dropped without close(),
// or one whose write failed, lacks its final chunk: what it wrote is refused
// as cut short. After a failure, or after close(), every call fails. Memory:
// one piece, whatever the length of the payload.
class SealingStream {
public:
  // keys are copied; threads as for seal_chunks, kept for every piece.
  SealingStream(const Keys &keys, uint32_t chunk_size, int32_t threads);
  ~SealingStream();
  SealingStream(const SealingStream &) = delete;
  SealingStream &operator=(const SealingStream &) = delete;

  // Takes size bytes of plaintext, writing to sink the pieces they complete.
  // failure when the sink fails or the stream is closed or failed before.
  Result write(const unsigned char *data, size_t size, Sink &sink);
  // Takes everything source yields up to its end, as write() does.
  Result write_from(Source &source, Sink &sink);
  // Seals what waits as the final chunk and writes it out.
  Result close(Sink &sink);

  bool usable() const;

private:
  struct State;
  std::unique_ptr<State> state_;
};

// The pull side of a sealed payload, for a header already proved: the
// source's sealed bytes are read a piece at a time (about 1 MiB, or one
// chunk when larger), opened in the stream's own buffer, and only the
// plaintext of chunks that authenticate is copied out. The end of the source
// marks the final chunk: a payload that ends before its final chunk
// (truncated, or damaged_chunk for a cut inside a chunk), goes on after it
// (extended), or holds a shape no writer makes is refused at the read that
// meets it, never taken for the end of the plaintext.
class OpeningStream {
public:
  OpeningStream(const Keys &keys, uint32_t chunk_size, int32_t threads);
  ~OpeningStream();
  OpeningStream(const OpeningStream &) = delete;
  OpeningStream &operator=(const OpeningStream &) = delete;

  uint32_t chunk_size() const;

  // Reads up to size plaintext bytes into out: fewer only at the end of the
  // plaintext, once the final chunk has authenticated. On failure, count
  // receives the bytes copied before it (all authenticated), and every later
  // read fails alike until restart().
  Result read(Source &source, unsigned char *out, size_t size, size_t &count);
  // Writes all the plaintext that source yields to sink; a failed chunk
  // stops it after the plaintext of the chunks before it has gone out.
  Result read_to(Source &source, Sink &sink);

  // Random access: the source now stands at the first byte of chunk
  // `chunk`, and the next read starts `skip` plaintext bytes into it (skip
  // at or past the chunk's end reads nothing more once it is proved to be the
  // final chunk, or goes on with the next one).
  void restart(uint64_t chunk, uint64_t skip);

private:
  struct State;
  std::unique_ptr<State> state_;
};

// Files. seal_file encrypts input_file into a sealed container written to
// output_file, reading io_buf_mb MiB at a time (<= 0: 4 MiB), but at most
// 1 MiB, and sealing the chunks of each piece on threads workers. open_file
// decrypts one back: it reads and opens the header (max_cost as for
// open_container) before it opens the output, so a wrong password leaves
// output_file alone, and writes the plaintext of each piece once all its chunks
// authenticate. The output is opened as the MORVEX01 file functions open it: a
// new file (mode 0600 for plaintext), or an existing one written in place.
// What was written stays when either fails or is cancelled: a caller that
// wants none of it writes into a file of its own and names it only on
// success, as the package does. Input and output naming the same file, or an
// input that is a directory, are failures.
Result seal_file(const char *input_file, const char *output_file,
                 std::string_view password, int32_t cost, uint32_t chunk_size,
                 const Salt &salt, int32_t threads, int32_t io_buf_mb);
Result open_file(const char *input_file, const char *output_file,
                 std::string_view password, int32_t max_cost, int32_t threads,
                 int32_t io_buf_mb);

} // namespace morvex::sealed

#endif
