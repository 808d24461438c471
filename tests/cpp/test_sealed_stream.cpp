// The sealed streams: the push side makes exactly the containers that
// seal_bytes makes, whatever the writes, and finishes only when closed; the
// pull side releases only authenticated plaintext, at any read size and from
// any chunk, and refuses every payload no writer makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sealed/crypto.h"
#include "sealed/sealed.h"
#include "sealed_test_support.h"
#include "test_support.h"

namespace {

using morvex::sealed::Header;
using morvex::sealed::Keys;
using morvex::sealed::kTagSize;
using morvex::sealed::OpeningStream;
using morvex::sealed::Result;
using morvex::sealed::SealingStream;
using morvex::sealed::Status;
using support::Bytes;
using support::random_bytes;
namespace sealed = morvex::sealed;

constexpr uint32_t kChunk = 1024;
constexpr size_t kSealedChunk = kChunk + kTagSize;
// Chunks of kChunk in one piece of a stream (1 MiB).
constexpr size_t kPieceChunks = 1024;
const std::string kPassword = "correct horse";
constexpr size_t kHeaderSize = sealed::header_size(sealed::kVersion);

const sealed::PasswordKey &test_key() {
  static const auto key = support::password_key(kPassword);
  return *key;
}

struct Started {
  sealed::EncodedHeader header{};
  Keys keys;
};

const Started &started() {
  static const Started *const once = [] {
    auto *made = new Started;
    EXPECT_TRUE(sealed::start_encoded(test_key(), kChunk, support::kSealedSeed,
                                      made->header, made->keys)
                    .ok());
    return made;
  }();
  return *once;
}

// The payload that seal_bytes makes of data.
Bytes payload_of(const Bytes &data) {
  const Bytes container =
      support::seal_with_key(test_key(), data, kChunk, support::kSealedSeed, 2);
  return Bytes(container.begin() + kHeaderSize, container.end());
}

class VectorSink : public sealed::Sink {
public:
  Bytes bytes;
  // Fails the write number fail_at (counting from 1), 0: never.
  int fail_at = 0;
  int writes = 0;
  bool write(const unsigned char *data, size_t size) override {
    if (++writes == fail_at) {
      bytes.insert(bytes.end(), data, data + size / 2);
      return false;
    }
    bytes.insert(bytes.end(), data, data + size);
    return true;
  }
};

// Yields its bytes at most `step` at a time, as a pipe may.
class VectorSource : public sealed::Source {
public:
  VectorSource(Bytes data, size_t step) : data_(std::move(data)), step_(step) {}
  bool read(unsigned char *buffer, size_t size, size_t &count) override {
    count = std::min({size, step_, data_.size() - position_});
    // Not memcpy: an empty vector's data() may be null, even for no bytes.
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(position_), count,
                buffer);
    position_ += count;
    return true;
  }
  void seek(size_t position) { position_ = position; }
  void cut(size_t size) { data_.resize(size); }

private:
  Bytes data_;
  size_t step_;
  size_t position_ = 0;
};

// Reads everything in reads of `size`; the result of the read that ended.
Result read_all(OpeningStream &stream, sealed::Source &source, size_t size,
                Bytes &plaintext) {
  Bytes buffer(size);
  for (;;) {
    std::fill(buffer.begin(), buffer.end(), 0xAA);
    size_t count = 0;
    const Result result = stream.read(source, buffer.data(), size, count);
    plaintext.insert(plaintext.end(), buffer.begin(),
                     buffer.begin() + static_cast<long>(count));
    // Nothing past what was handed out holds plaintext.
    EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<long>(count),
                            buffer.end(),
                            [](unsigned char byte) { return byte == 0xAA; }));
    if (!result.ok() || count == 0) {
      return result;
    }
  }
}

const std::vector<size_t> kSizes = {0,
                                    1,
                                    kChunk - 1,
                                    kChunk,
                                    kChunk + 1,
                                    3 * kChunk + 300,
                                    kPieceChunks *kChunk,
                                    kPieceChunks *kChunk + 1,
                                    2 * kPieceChunks *kChunk + kChunk};

TEST(SealedStream, WritesOfAnySizeMakeWhatSealBytesMakes) {
  for (const size_t size : kSizes) {
    const Bytes data = random_bytes(size, static_cast<unsigned>(size));
    const Bytes expected = payload_of(data);
    for (const size_t step : {size_t{1000}, size_t{kChunk}, size_t{3 << 20}}) {
      if (step < 4096 && size > 4 * kChunk) {
        continue; // small writes only of small payloads: it is slow
      }
      SealingStream stream(started().keys, kChunk, 2);
      VectorSink sink;
      for (size_t offset = 0; offset < size; offset += step) {
        ASSERT_TRUE(stream
                        .write(data.data() + offset,
                               std::min(step, size - offset), sink)
                        .ok());
      }
      ASSERT_TRUE(stream.close(sink).ok());
      EXPECT_EQ(sink.bytes, expected) << size << " in writes of " << step;
      EXPECT_FALSE(stream.close(sink).ok());
      EXPECT_FALSE(stream.write(data.data(), 0, sink).ok());
    }
    SealingStream piped(started().keys, kChunk, 1);
    VectorSink sink;
    VectorSource source(data, 5000);
    ASSERT_TRUE(piped.write_from(source, sink).ok());
    ASSERT_TRUE(piped.close(sink).ok());
    EXPECT_EQ(sink.bytes, expected) << size << " from a source";
  }
}

// Opens a payload as a reader of the whole container would; the plaintext
// released before the result.
Result open_payload(const Bytes &payload, size_t read_size, Bytes &plaintext,
                    size_t step = 1 << 20) {
  OpeningStream stream(started().keys, kChunk, 2);
  VectorSource source(payload, step);
  plaintext.clear();
  return read_all(stream, source, read_size, plaintext);
}

TEST(SealedStream, AStreamNotClosedOrWhoseSinkFailedLeavesNoContainer) {
  const Bytes data = random_bytes(3 * kPieceChunks * kChunk + 10, 5);
  Bytes plaintext;
  {
    SealingStream stream(started().keys, kChunk, 2);
    VectorSink sink;
    ASSERT_TRUE(stream.write(data.data(), data.size(), sink).ok());
    // Dropped without close(): everything written lacks its final chunk.
    EXPECT_EQ(open_payload(sink.bytes, 1 << 16, plaintext).status,
              Status::truncated);
  }
  SealingStream stream(started().keys, kChunk, 2);
  VectorSink sink;
  sink.fail_at = 2;
  ASSERT_TRUE(stream.write(data.data(), kPieceChunks * kChunk, sink).ok());
  EXPECT_FALSE(stream
                   .write(data.data() + kPieceChunks * kChunk,
                          kPieceChunks * kChunk + 1, sink)
                   .ok());
  EXPECT_FALSE(stream.usable());
  // Refused for good: nothing more is written, not even by close().
  const size_t written = sink.bytes.size();
  EXPECT_FALSE(stream.write(data.data(), 10, sink).ok());
  EXPECT_FALSE(stream.close(sink).ok());
  EXPECT_EQ(sink.bytes.size(), written);
  EXPECT_NE(open_payload(sink.bytes, 1 << 16, plaintext).status, Status::ok);
}

TEST(SealedStream, ReadsOfAnySizeFromAnySourceGiveThePlaintext) {
  for (const size_t size : kSizes) {
    const Bytes data = random_bytes(size, static_cast<unsigned>(size) + 1);
    const Bytes payload = payload_of(data);
    for (const size_t read_size : {size_t{1}, size_t{700}, size_t{kChunk},
                                   size_t{64 << 10}, size_t{3 << 20}}) {
      if (read_size < 1024 && size > 4 * kChunk) {
        continue;
      }
      for (const size_t step : {size_t{999}, size_t{1} << 20}) {
        Bytes plaintext;
        EXPECT_TRUE(open_payload(payload, read_size, plaintext, step).ok())
            << size << " " << read_size << " " << step;
        EXPECT_EQ(plaintext, data) << size << " " << read_size;
      }
    }
  }
}

// A payload of `full` whole chunks and an empty final chunk after them: it
// authenticates, but no writer makes it.
Bytes with_empty_final_chunk(const Bytes &data, size_t full) {
  Bytes payload(full * kSealedChunk + kTagSize);
  EXPECT_TRUE(sealed::seal_chunks(started().keys, kChunk, 0, data.data(),
                                  full * kChunk, false, payload.data(), 1)
                  .ok());
  morvex::sealed::detail::ChunkCipher cipher(started().keys.payload);
  EXPECT_TRUE(cipher.seal(full, true, nullptr, 0,
                          payload.data() + full * kSealedChunk));
  return payload;
}

struct Change {
  std::string name;
  Bytes payload;
  Status status;
  uint64_t chunk;
};

TEST(SealedStream, EveryChangedPayloadIsRefusedAtTheReadThatMeetsIt) {
  const Bytes data = random_bytes(5 * kChunk + 100, 9);
  const Bytes payload = payload_of(data);
  const auto cut = [&](size_t size) {
    return Bytes(payload.begin(), payload.begin() + static_cast<long>(size));
  };
  Bytes flipped = payload;
  flipped[2 * kSealedChunk + 5] ^= 1;
  // Data after a final chunk shows when that chunk is whole.
  Bytes extended = payload_of(Bytes(data.begin(), data.begin() + 5 * kChunk));
  extended.push_back(0);
  std::vector<Change> changes = {
      {"cut at a chunk", cut(3 * kSealedChunk), Status::truncated, 2},
      {"cut inside a chunk", cut(3 * kSealedChunk + 40), Status::damaged_chunk,
       3},
      {"cut inside a tag", cut(2 * kSealedChunk - 3), Status::damaged_chunk, 1},
      {"cut to nothing", Bytes(), Status::truncated, 0},
      {"a byte changed", flipped, Status::damaged_chunk, 2},
      {"a byte appended", extended, Status::extended, 4},
      {"empty final chunk after full ones", with_empty_final_chunk(data, 3),
       Status::damaged_chunk, 3},
  };
  for (const Change &change : changes) {
    for (const size_t read_size :
         {size_t{100}, size_t{kChunk}, size_t{1} << 20}) {
      Bytes plaintext;
      const Result result = open_payload(change.payload, read_size, plaintext);
      EXPECT_EQ(result.status, change.status) << change.name;
      EXPECT_EQ(result.chunk, change.chunk) << change.name;
      // Released: the plaintext of whole chunks before the one named.
      EXPECT_LE(plaintext.size(), change.chunk * kChunk) << change.name;
      EXPECT_TRUE(std::equal(plaintext.begin(), plaintext.end(), data.begin()))
          << change.name;
      // And the stream stays failed.
      OpeningStream stream(started().keys, kChunk, 1);
      VectorSource source(change.payload, 1 << 20);
      Bytes again;
      EXPECT_EQ(read_all(stream, source, read_size, again).status,
                change.status);
      size_t count = 0;
      unsigned char byte = 0;
      EXPECT_EQ(stream.read(source, &byte, 1, count).status, change.status);
    }
    Header header;
    ASSERT_TRUE(
        sealed::parse_header(started().header.data(), kHeaderSize, header)
            .ok());
    Bytes container(started().header.begin(),
                    started().header.begin() + kHeaderSize);
    container.insert(container.end(), change.payload.begin(),
                     change.payload.end());
    Bytes out(container.size());
    uint64_t opened = 0;
    EXPECT_EQ(sealed::open_bytes(container.data(), container.size(), kPassword,
                                 -1, 2, out.data(), opened)
                  .status,
              change.status)
        << change.name;
  }
  // An empty final chunk as the only one is the empty plaintext.
  Bytes plaintext;
  EXPECT_TRUE(
      open_payload(with_empty_final_chunk(data, 0), 10, plaintext).ok());
  EXPECT_TRUE(plaintext.empty());
  Bytes out(1);
  EXPECT_EQ(sealed::seal_chunks(started().keys, kChunk, 3, data.data(), 0, true,
                                out.data(), 1)
                .status,
            Status::invalid_argument);
}

TEST(SealedStream, RestartReadsFromAnyChunkToTheEnd) {
  const Bytes data = random_bytes(5 * kChunk + 100, 11);
  VectorSource source(payload_of(data), 1 << 20);
  OpeningStream stream(started().keys, kChunk, 2);
  for (size_t position = 0; position <= data.size() + 2 * kChunk;
       position += 97) {
    // Where a reader standing at position restarts: its chunk, or the last
    // one for a position at or past the end.
    const size_t last = (data.size() - 1) / kChunk;
    const size_t chunk = std::min(position / kChunk, last);
    for (const size_t read_size :
         {size_t{10}, size_t{kChunk}, size_t{64 << 10}}) {
      source.seek(chunk * kSealedChunk);
      stream.restart(chunk, position - chunk * kChunk);
      Bytes buffer(read_size);
      size_t count = 0;
      ASSERT_TRUE(stream.read(source, buffer.data(), read_size, count).ok());
      const size_t expected =
          std::min(read_size, data.size() - std::min(position, data.size()));
      ASSERT_EQ(count, expected) << position << " " << read_size;
      EXPECT_TRUE(std::equal(buffer.begin(),
                             buffer.begin() + static_cast<long>(count),
                             data.begin() + static_cast<long>(position)));
    }
  }
  // A source that became shorter since: the cut is met, never the end.
  source.cut(4 * kSealedChunk);
  source.seek(3 * kSealedChunk);
  stream.restart(3, 0);
  Bytes buffer(64 << 10);
  size_t count = 0;
  EXPECT_EQ(stream.read(source, buffer.data(), buffer.size(), count).status,
            Status::truncated);
  EXPECT_EQ(count, 0U);
}

} // namespace
