// Sealed containers: password-based authenticated encryption.
//
// A sealed container is a header followed by the payload, cut into chunks
// that are each sealed with ChaCha20-Poly1305 under a nonce made of the
// chunk's index and a flag set on the final chunk (the STREAM construction),
// so that a changed, dropped, reordered, duplicated or appended chunk, a cut
// anywhere and chunks spliced in from another container are all detected.
//
// The password becomes a password key (PasswordKey), the costly step, which
// one container or many may use:
// - version 2: for each lane i of p, the password is condensed with
//   HMAC-SHA-256 keyed with the salt over the byte i and the password, and
//   hashed with the morvex password hash at the container's cost; the lanes
//   are independent and run in parallel. The key is HKDF-SHA-256 of the
//   SHA-256 digests of the p hash strings, in lane order (salt: the salt).
// - version 1: the password condensed as above without the lane byte and
//   hashed once; the key is the HKDF-SHA-256 extract of that hash (salt: the
//   salt).
// A container's payload key and header key come from the password key by
// HKDF-SHA-256: in version 2 with the container's fresh random seed as the
// salt, so that one password key seals any number of containers, each under
// keys of its own; in version 1 by the expand step alone. The header carries
// an HMAC-SHA-256 of its fields under the header key.
//
// Header, version 2, integers little-endian:
//   0  magic "MORVEXSC" (8)   8  version 2 (1)   9  cost 0..30 (1)
//   10 lanes 1..64 (1)   11 chunk size, a power of two from 2^10 to 2^24 (4)
//   15 salt (16)   31 seed, any bytes (32)
//   63 HMAC-SHA-256 of bytes 0..62 under the header key (32)   95 chunks
// Header, version 1 (read, never written), one lane:
//   0  magic "MORVEXSC" (8)   8  version 1 (1)   9  cost 0..30 (1)
//   10 chunk size (4)   14 salt (16)
//   30 HMAC-SHA-256 of bytes 0..29 under the header key (32)   62 chunks
// The salt is a letter, then 15 characters from '%' to '}'.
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
// The version every writer writes; version 1 is read forever.
inline constexpr uint8_t kVersion1 = 1;
inline constexpr uint8_t kVersion2 = 2;
inline constexpr uint8_t kVersion = kVersion2;
inline constexpr size_t kSaltSize = 16;
inline constexpr size_t kSeedSize = 32;
inline constexpr size_t kKeySize = 32;
inline constexpr size_t kMacSize = 32;
inline constexpr size_t kTagSize = 16;
// The largest header, of version 2 (header_size gives each version's).
inline constexpr size_t kMaxHeaderSize = 95;
inline constexpr int32_t kMaxCost = 30;
inline constexpr int32_t kMaxLanes = 64;
inline constexpr uint32_t kMinChunkSize = uint32_t{1} << 10;
inline constexpr uint32_t kMaxChunkSize = uint32_t{1} << 24;
inline constexpr uint32_t kDefaultChunkSize = uint32_t{1} << 16;

enum class Status : int32_t {
  ok = 0,
  // An input or output file that cannot be opened, read or written, or the
  // cryptographic library failing.
  failure,
  // A cost outside 0..30, lanes outside 1..64, a salt no writer makes or a
  // chunk size that is not a power of two from kMinChunkSize to
  // kMaxChunkSize, given to a writer or a derivation; a version-1 key given
  // to a writer.
  invalid_argument,
  // The data does not start with the magic.
  not_sealed,
  // The version byte names a version this library does not read.
  unsupported_version,
  // The data ends inside the header.
  truncated_header,
  // A header field holds a value that no writer makes: the header is damaged.
  damaged_header,
  // The work the header asks for, lanes x 2^cost, is above the reader's
  // limit of 2^max_cost; nothing was hashed.
  too_costly,
  // The key given is not for this container: its version, cost, lanes or
  // salt differ from the header's. Nothing was computed with it.
  key_mismatch,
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
using Seed = std::array<unsigned char, kSeedSize>;

// A header's fields. A version-1 header has one lane and no seed (zeros).
struct Header {
  uint8_t version = kVersion;
  uint8_t cost = 0;
  uint8_t lanes = 1;
  uint32_t chunk_size = kDefaultChunkSize;
  Salt salt{};
  Seed seed{};
  std::array<unsigned char, kMacSize> mac{};
};

// What a password is worth for the containers of one version, cost, lanes
// and salt: the costly part of opening or sealing them, paid once. Its
// secret is wiped when it is destroyed; it is never copied.
struct PasswordKey {
  uint8_t version = kVersion;
  uint8_t cost = 0;
  uint8_t lanes = 1;
  Salt salt{};
  std::array<unsigned char, kKeySize> secret{};

  PasswordKey() = default;
  PasswordKey(const PasswordKey &) = delete;
  PasswordKey &operator=(const PasswordKey &) = delete;
  ~PasswordKey();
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
// salts are (a letter, then 15 characters from '%' to '}'). A fresh seed: 32
// bytes from the system random source. Both throw std::runtime_error when
// the random source fails.
Salt generate_salt();
Seed generate_seed();

// True for a cost and lanes a writer accepts, for a chunk size any container
// may hold, and for a salt as writers make them.
bool valid_cost(int32_t cost);
bool valid_lanes(int32_t lanes);
bool valid_chunk_size(uint64_t chunk_size);
bool valid_salt(const Salt &salt);

// The bytes of a version's header, 62 or 95, and those its MAC covers, 30 or
// 63; 0 for a version this library does not read.
constexpr size_t header_size(uint8_t version) {
  return version == kVersion1 ? 62 : version == kVersion2 ? 95 : 0;
}
constexpr size_t header_fields_size(uint8_t version) {
  return header_size(version) == 0 ? 0 : header_size(version) - kMacSize;
}
static_assert(header_size(kVersion2) == kMaxHeaderSize);

// The header bytes, and back: encode_header fills the first
// header_size(header.version) bytes. parse_header reads the header at the
// start of data, size bytes, and checks what can be checked without the
// password: the magic, the version, and that the cost, lanes, chunk size and
// salt hold values a writer makes (damaged_header otherwise). Its MAC is
// proved by open_container.
using EncodedHeader = std::array<unsigned char, kMaxHeaderSize>;
EncodedHeader encode_header(const Header &header);
Result parse_header(const unsigned char *data, size_t size, Header &header);

// The password key of version 2 (threads <= 0: one worker per hardware
// thread; never more workers than lanes) or version 1 (lanes 1; threads
// unused). invalid_argument, before any hashing, for a version other than 1
// or 2 or a cost, lanes or salt that valid_cost, valid_lanes or valid_salt
// refuse.
Result derive_password_key(std::string_view password, uint8_t version,
                           int32_t cost, int32_t lanes, const Salt &salt,
                           int32_t threads, PasswordKey &key);

// The password key that the header at the start of data, size bytes, asks
// for: parses it as parse_header does into header, then, when max_cost is
// not negative and the work of the derivation, lanes x 2^cost hash rounds,
// is above 2^max_cost, returns too_costly before any hashing; otherwise
// derives the key. The header's MAC is not checked.
Result derive_header_key(std::string_view password, const unsigned char *data,
                         size_t size, int32_t max_cost, int32_t threads,
                         Header &header, PasswordKey &key);

// The keys of the container with header, from key: key_mismatch, computing
// nothing, when the key's version, cost, lanes or salt differ from the
// header's.
Result container_keys(const PasswordKey &key, const Header &header, Keys &keys);

// Starts a version-2 container under key with seed: fills header, its MAC
// included, and the container's keys. invalid_argument for a version-1 key
// or a chunk size that valid_chunk_size refuses. start_encoded is the same
// for a writer, which needs the header only as the header_size(kVersion)
// bytes that go before the payload.
Result start_container(const PasswordKey &key, uint32_t chunk_size,
                       const Seed &seed, Header &header, Keys &keys);
Result start_encoded(const PasswordKey &key, uint32_t chunk_size,
                     const Seed &seed, EncodedHeader &encoded, Keys &keys);

// Opens the header at the start of data, size bytes, with key: parses it as
// parse_header does into header, takes the container's keys
// (container_keys: key_mismatch) and proves the header's MAC
// (wrong_password_or_damaged_header when it differs). By password:
// derive_header_key (max_cost and threads as there), then the same.
Result open_container(const PasswordKey &key, const unsigned char *data,
                      size_t size, Header &header, Keys &keys);
Result open_container(std::string_view password, const unsigned char *data,
                      size_t size, int32_t max_cost, int32_t threads,
                      Header &header, Keys &keys);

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
// chunk_size) bytes to out: a version-2 header under key and seed
// (start_container), then the payload. open_bytes opens the header as
// open_container does, then the payload into out as open_chunks does; out
// must have room for payload_shape(size - header size, chunk
// size).plaintext_size bytes.
uint64_t sealed_size(uint64_t plaintext_size, uint32_t chunk_size);
Result seal_bytes(const unsigned char *data, uint64_t size,
                  const PasswordKey &key, uint32_t chunk_size, const Seed &seed,
                  int32_t threads, unsigned char *out);
Result open_bytes(const unsigned char *container, uint64_t size,
                  const PasswordKey &key, int32_t threads, unsigned char *out,
                  uint64_t &plaintext_size);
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

// Files. seal_file encrypts input_file into a version-2 container under key
// and seed written to output_file, reading io_buf_mb MiB at a time (<= 0: 4
// MiB), but at most 1 MiB, and sealing the chunks of each piece on threads
// workers. open_file decrypts one back: it reads and opens the header (with
// key, or by password as open_container does) before it opens the output, so
// a wrong password or key leaves output_file alone, and writes the plaintext
// of each piece once all its chunks authenticate. The output is opened as the
// MORVEX01 file functions open it: a new file (mode 0600 for plaintext), or an
// existing one written in place. What was written stays when either fails or
// is cancelled: a caller that wants none of it writes into a file of its own
// and names it only on success, as the package does. Input and output naming
// the same file, or an input that is a directory, are failures.
Result seal_file(const char *input_file, const char *output_file,
                 const PasswordKey &key, uint32_t chunk_size, const Seed &seed,
                 int32_t threads, int32_t io_buf_mb);
Result open_file(const char *input_file, const char *output_file,
                 const PasswordKey &key, int32_t threads, int32_t io_buf_mb);
Result open_file(const char *input_file, const char *output_file,
                 std::string_view password, int32_t max_cost, int32_t threads,
                 int32_t io_buf_mb);

} // namespace morvex::sealed

#endif
