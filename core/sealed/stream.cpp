// The sealed streams: a payload sealed or opened a piece at a time in a
// buffer of the stream's own, between a source and a sink.
#include <algorithm>
#include <cstring>
#include <memory>

#include "sealed/chunks.h"
#include "sealed/crypto.h"
#include "sealed/sealed.h"
#include "support/cancellation.h"
#include "support/checked_size.h"
#include "support/worker_pool.h"

namespace morvex::sealed {
namespace {

using detail::PlaintextLayout;
using detail::sealed_chunk_size;
using morvex::detail::checked_size;
using morvex::detail::KeptWorkers;
using morvex::detail::WorkerPool;

// Plaintext per piece: enough to share among the workers, small enough to
// stay in the CPU's cache between the copy in, the cipher and the copy out.
constexpr uint64_t kPieceBytes = uint64_t{1} << 20;

uint64_t chunks_per_piece(uint32_t chunk_size) {
  return std::max<uint64_t>(1, kPieceBytes / chunk_size);
}

void copy_keys(const Keys &from, Keys &to) {
  to.payload = from.payload;
  to.header = from.header;
}

// Whether an operation ran to its end: set at its start, cleared once it
// returns ok, so that a failure, or an exception from a source, a sink or a
// cancellation, leaves the stream marked.
class Attempt {
public:
  explicit Attempt(bool &failed) : failed_(failed) { failed_ = true; }
  Result succeed_if(Result result) {
    failed_ = !result.ok();
    return result;
  }

private:
  bool &failed_;
};

} // namespace

struct SealingStream::State {
  Keys keys;
  detail::PayloadSealer sealer;
  int32_t threads;
  uint64_t capacity; // plaintext bytes of a piece
  std::unique_ptr<unsigned char[]> buffer;
  uint64_t filled = 0;
  bool failed = false;
  KeptWorkers workers;

  State(const Keys &from, uint32_t chunk_size, int32_t thread_count)
      : sealer(keys, chunk_size), threads(thread_count),
        capacity(chunks_per_piece(chunk_size) * chunk_size),
        buffer(new unsigned char[checked_size(chunks_per_piece(chunk_size) *
                                              sealed_chunk_size(chunk_size))]) {
    copy_keys(from, keys);
  }
  ~State() {
    detail::wipe(buffer.get(),
                 checked_size(capacity / sealer.chunk_size() *
                              sealed_chunk_size(sealer.chunk_size())));
  }

  uint64_t stride() const { return sealed_chunk_size(sealer.chunk_size()); }

  // Where the next plaintext byte goes, and how many fit before the end of
  // its chunk: each chunk is sealed in place, its tag after it.
  unsigned char *slot(uint64_t &room) const {
    const uint32_t chunk_size = sealer.chunk_size();
    room = chunk_size - filled % chunk_size;
    return buffer.get() + filled / chunk_size * stride() + filled % chunk_size;
  }

  // Seals the piece and writes it out.
  Result emit(bool final, Sink &sink) {
    morvex::detail::check_cancellation();
    uint64_t sealed_size = 0;
    const Result result = workers.run(threads, filled, [&](WorkerPool &pool) {
      return sealer.seal({buffer.get(), stride()}, filled, final, buffer.get(),
                         sealed_size, pool);
    });
    if (!result.ok()) {
      return result;
    }
    if (!sink.write(buffer.get(), checked_size(sealed_size))) {
      return {Status::failure};
    }
    filled = 0;
    return {};
  }

  // Seals and writes out the whole chunks that a byte follows, keeping
  // the chunk the last bytes are in: what has come in goes on at once.
  Result emit_ready(Sink &sink) {
    const uint32_t chunk_size = sealer.chunk_size();
    if (filled <= chunk_size) {
      return {};
    }
    const uint64_t whole = (filled - 1) / chunk_size;
    const uint64_t rest = filled - whole * chunk_size;
    morvex::detail::check_cancellation();
    uint64_t sealed_size = 0;
    const Result result =
        workers.run(threads, whole * chunk_size, [&](WorkerPool &pool) {
          return sealer.seal({buffer.get(), stride()}, whole * chunk_size,
                             false, buffer.get(), sealed_size, pool);
        });
    if (!result.ok()) {
      return result;
    }
    if (!sink.write(buffer.get(), checked_size(sealed_size))) {
      return {Status::failure};
    }
    std::memmove(buffer.get(), buffer.get() + whole * stride(),
                 checked_size(rest));
    filled = rest;
    return {};
  }

  bool usable() const {
    return !failed && !sealer.finished() && !sealer.failed();
  }
};

SealingStream::SealingStream(const Keys &keys, uint32_t chunk_size,
                             int32_t threads)
    : state_(std::make_unique<State>(keys, chunk_size, threads)) {}

SealingStream::~SealingStream() = default;

bool SealingStream::usable() const { return state_->usable(); }

Result SealingStream::write(const unsigned char *data, size_t size,
                            Sink &sink) {
  State &state = *state_;
  if (!state.usable()) {
    return {Status::failure};
  }
  Attempt attempt(state.failed);
  while (size > 0) {
    if (state.filled == state.capacity) {
      // A byte follows the piece: none of its chunks is the final one.
      const Result result = state.emit(false, sink);
      if (!result.ok()) {
        return attempt.succeed_if(result);
      }
    }
    uint64_t room = 0;
    unsigned char *slot = state.slot(room);
    const size_t count = checked_size(std::min<uint64_t>(room, size));
    std::memcpy(slot, data, count);
    state.filled += count;
    data += count;
    size -= count;
  }
  return attempt.succeed_if(state.emit_ready(sink));
}

Result SealingStream::write_from(Source &source, Sink &sink) {
  State &state = *state_;
  if (!state.usable()) {
    return {Status::failure};
  }
  Attempt attempt(state.failed);
  for (;;) {
    if (state.filled == state.capacity) {
      unsigned char next = 0;
      size_t count = 0;
      if (!source.read(&next, 1, count)) {
        return attempt.succeed_if({Status::failure});
      }
      if (count == 0) {
        return attempt.succeed_if({});
      }
      const Result result = state.emit(false, sink);
      if (!result.ok()) {
        return attempt.succeed_if(result);
      }
      state.buffer[0] = next;
      state.filled = 1;
    }
    uint64_t room = 0;
    unsigned char *slot = state.slot(room);
    size_t count = 0;
    if (!source.read(slot, checked_size(room), count)) {
      return attempt.succeed_if({Status::failure});
    }
    if (count == 0) {
      return attempt.succeed_if({});
    }
    state.filled += count;
    if (count < room) {
      // The source gives what has arrived: it goes on now.
      const Result result = state.emit_ready(sink);
      if (!result.ok()) {
        return attempt.succeed_if(result);
      }
    }
  }
}

Result SealingStream::close(Sink &sink) {
  State &state = *state_;
  if (!state.usable()) {
    return {Status::failure};
  }
  Attempt attempt(state.failed);
  return attempt.succeed_if(state.emit(true, sink));
}

struct OpeningStream::State {
  Keys keys;
  detail::PayloadOpener opener;
  int32_t threads;
  uint64_t piece_chunks;
  std::unique_ptr<unsigned char[]> buffer;
  // The piece opened last: its plaintext, chunk j at buffer + j * stride,
  // and how much of it has been handed out.
  uint64_t stride;
  uint64_t plaintext = 0;
  uint64_t taken = 0;
  // Plaintext to pass over after a restart.
  uint64_t skip = 0;
  // Bytes read beyond the piece, at buffer + ahead_at: at least one tells
  // that it is not the last.
  uint64_t ahead_at = 0;
  uint64_t ahead = 0;
  // The final chunk has authenticated.
  bool ended = false;
  // The failure of the piece opened last, returned once the plaintext
  // authenticated before it is handed out.
  Result failure;
  KeptWorkers workers;

  State(const Keys &from, uint32_t chunk_size, int32_t thread_count)
      : opener(keys, chunk_size), threads(thread_count),
        piece_chunks(chunks_per_piece(chunk_size)),
        buffer(new unsigned char[checked_size(
            piece_chunks * sealed_chunk_size(chunk_size) + 1)]),
        stride(sealed_chunk_size(chunk_size)) {
    copy_keys(from, keys);
  }
  ~State() {
    detail::wipe(buffer.get(),
                 checked_size(piece_chunks * sealed_chunk_size(chunk_size())));
  }

  uint32_t chunk_size() const { return opener.chunk_size(); }

  // Reads and opens the next piece, of as many chunks as `wanted` more
  // plaintext bytes need (at most a piece), or of the whole chunks that a
  // byte follows once the source gives less than asked, so that what has
  // arrived goes on; compact lays its plaintext out contiguously.
  void next_piece(Source &source, uint64_t wanted, bool compact) {
    morvex::detail::check_cancellation();
    const uint64_t sealed_size = sealed_chunk_size(chunk_size());
    const uint64_t chunks = std::clamp<uint64_t>(
        (skip + wanted + chunk_size() - 1) / chunk_size(), 1, piece_chunks);
    const size_t want = checked_size(chunks * sealed_size + 1);
    size_t got = 0;
    const unsigned char *in = ahead == 0 ? source.peek(want, got) : nullptr;
    bool final = in != nullptr && got < want;
    if (in == nullptr) {
      std::memmove(buffer.get(), buffer.get() + ahead_at, checked_size(ahead));
      got = checked_size(ahead);
      in = buffer.get();
    }
    ahead = 0;
    while (in == buffer.get() && got < want) {
      size_t count = 0;
      const size_t asked = want - got;
      if (!source.read(buffer.get() + got, asked, count)) {
        failure = {Status::failure};
        return;
      }
      got += count;
      final = count == 0;
      if (final || (count < asked && got > sealed_size)) {
        break;
      }
    }
    if (!final) {
      // The whole chunks that a byte follows; the rest waits.
      const size_t whole = checked_size((got - 1) / sealed_size * sealed_size);
      ahead_at = whole;
      ahead = in == buffer.get() ? got - whole : 0;
      got = whole;
    }
    stride = sealed_size;
    taken = 0;
    const Result result = workers.run(threads, got, [&](WorkerPool &pool) {
      return opener.open(in, got, final, {buffer.get(), stride}, plaintext,
                         pool);
    });
    if (in != buffer.get()) {
      source.consume(got);
    }
    if (!result.ok()) {
      failure = result;
    }
    ended = result.ok() && final;
    if (compact) {
      for (uint64_t chunk = 1; chunk * chunk_size() < plaintext; ++chunk) {
        std::memmove(buffer.get() + chunk * chunk_size(),
                     buffer.get() + chunk * stride,
                     checked_size(std::min<uint64_t>(
                         chunk_size(), plaintext - chunk * chunk_size())));
      }
      stride = chunk_size();
    }
    const uint64_t skipped = std::min(skip, plaintext);
    taken = skipped;
    skip -= skipped;
  }

  // The next run of plaintext of the piece, at most size bytes.
  const unsigned char *run(uint64_t size, uint64_t &count) const {
    const uint64_t offset = taken % chunk_size();
    count = std::min(
        {size, plaintext - taken,
         stride == chunk_size() ? plaintext - taken : chunk_size() - offset});
    return buffer.get() + taken / chunk_size() * stride + offset;
  }
};

OpeningStream::OpeningStream(const Keys &keys, uint32_t chunk_size,
                             int32_t threads)
    : state_(std::make_unique<State>(keys, chunk_size, threads)) {}

OpeningStream::~OpeningStream() = default;

uint32_t OpeningStream::chunk_size() const { return state_->chunk_size(); }

Result OpeningStream::read(Source &source, unsigned char *out, size_t size,
                           size_t &count) {
  State &state = *state_;
  count = 0;
  for (;;) {
    if (state.taken < state.plaintext) {
      if (count == size) {
        return {};
      }
      uint64_t length = 0;
      const unsigned char *run = state.run(size - count, length);
      std::memcpy(out + count, run, checked_size(length));
      count += checked_size(length);
      state.taken += length;
      continue;
    }
    if (!state.failure.ok()) {
      // What was handed out now goes first; the next read fails.
      return count > 0 ? Result{} : state.failure;
    }
    if (state.ended || (count == size && size > 0)) {
      return {};
    }
    state.next_piece(source, size - count, false);
  }
}

Result OpeningStream::read_to(Source &source, Sink &sink) {
  State &state = *state_;
  for (;;) {
    if (state.taken < state.plaintext) {
      uint64_t length = 0;
      const unsigned char *run =
          state.run(state.plaintext - state.taken, length);
      state.taken += length;
      if (!sink.write(run, checked_size(length))) {
        state.failure = {Status::failure};
        return state.failure;
      }
      continue;
    }
    if (!state.failure.ok()) {
      return state.failure;
    }
    if (state.ended) {
      return {};
    }
    state.next_piece(source, state.piece_chunks * state.chunk_size(), true);
  }
}

void OpeningStream::restart(uint64_t chunk, uint64_t skip) {
  State &state = *state_;
  state.opener.restart(chunk);
  state.plaintext = 0;
  state.taken = 0;
  state.skip = skip;
  state.ahead = 0;
  state.ended = false;
  state.failure = {};
}

} // namespace morvex::sealed
