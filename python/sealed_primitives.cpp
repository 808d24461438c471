/*
 * Binds the sealed container core to Python: key derivation, headers, sealing of whole buffers and
 * files, and streams over Python callables. Arguments are converted under the interpreter lock,
 * the long core calls run through call_core_unlocked, and their Result goes to check or
 * check_file, which return on ok and throw otherwise. For streaming, a SealedKey yields a
 * SealedPayload through sealed_start or sealed_open, and a SealedWriter or SealedReader is built
 * from it. The streams call back into Python through CallableSource and CallableSink, which retake
 * the lock. Refused containers travel as SealedFailure to a translator that raises SealedError.
 */
#include "sealed_primitives.h"

#include "wrappers.h"

#include "sealed/sealed.h"
#include "support/checked_size.h"

#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

namespace morvex::binding {

namespace {

namespace py = pybind11;
namespace sealed = morvex::sealed;
using sealed::Result;
using sealed::Status;

// A container that cannot be opened, as the package reports it: raised in
// Python as SealedError (a ValueError) with the attributes reason and chunk.
class SealedFailure : public std::exception {
public:
  // Takes the whole Result, not just a status, because the translator later reads both the status
  // and the chunk number from it.
  SealedFailure(Result result, std::string message)
      : result_(result), message_(std::move(message)) {}
  // The pointer leads into message_, so it is valid only while this exception object lives; the
  // translator copies the text into the Python error within that time.
  const char *what() const noexcept override { return message_.c_str(); }
  Result result() const { return result_; }

private:
  Result result_;
  std::string message_;
};

// These strings become the reason attribute of SealedError, so Python code can compare against
// them and a changed spelling breaks it. A new refusal needs a case here, one in message_of and,
// if it concerns a chunk, an entry in names_a_chunk; without them it is reported as a plain
// failure with a general message.
const char *reason_of(Status status) {
  switch (status) {
  case Status::not_sealed:
    return "not_sealed";
  case Status::unsupported_version:
    return "unsupported_version";
  case Status::truncated_header:
    return "truncated_header";
  case Status::damaged_header:
    return "damaged_header";
  case Status::wrong_password_or_damaged_header:
    return "wrong_password_or_damaged_header";
  case Status::key_mismatch:
    return "key_mismatch";
  case Status::damaged_chunk:
    return "damaged_chunk";
  case Status::truncated:
    return "truncated";
  case Status::extended:
    return "extended";
  default:
    return "failure";
  }
}

// Decides whether the chunk number means anything. For these three statuses the translator puts
// the number into the chunk attribute, for other refusals None, so that a header error does not
// seem to point at a chunk.
bool names_a_chunk(Status status) {
  return status == Status::damaged_chunk || status == Status::truncated ||
         status == Status::extended;
}

// The chunk number appears in the same three messages that names_a_chunk accepts: damaged_chunk
// with chunk 3 begins "chunk 3 of the container does not authenticate". check handles ok,
// invalid_argument and failure itself, so from there the default is reached only by a status that
// has no case here.
std::string message_of(Result result) {
  const std::string chunk = std::to_string(result.chunk);
  switch (result.status) {
  case Status::not_sealed:
    return "not a sealed container";
  case Status::unsupported_version:
    return "the container's format version is not one this morvex reads (a "
           "newer morvex wrote it, or its header is damaged)";
  case Status::truncated_header:
    return "the container is truncated: it ends inside its header";
  case Status::damaged_header:
    return "the container's header is damaged: a field holds a value no "
           "writer makes";
  case Status::wrong_password_or_damaged_header:
    return "wrong password, or the container's header is damaged (the two "
           "cannot be told apart)";
  case Status::key_mismatch:
    return "the container was sealed under another salt, cost or lanes than "
           "the key's: open it with the password, or with a key derived for "
           "its header";
  case Status::damaged_chunk:
    return std::string("chunk ") + chunk +
           " of the container does not authenticate: it is damaged, was "
           "tampered with, or the container was cut inside it";
  case Status::truncated:
    return std::string("the container is truncated: it ends at chunk ") +
           chunk + ", before its final chunk";
  case Status::extended:
    return std::string("data follows the container's final chunk (chunk ") +
           chunk + "): something was appended to it";
  default:
    return "the sealed container operation failed";
  }
}

// Raises what a result that is not ok means: the reader's refusals as
// SealedFailure, refused arguments as ValueError, and a failure as
// RuntimeError naming the function.
void check(Result result, const char *function) {
  // Refusals are what the default takes, so a status added to the core turns into a SealedError
  // unless it is given a case of its own.
  switch (result.status) {
  case Status::ok:
    return;
  case Status::invalid_argument:
    throw std::invalid_argument(
        "a sealed container takes a cost from 0 to 30, lanes from 1 to 64, a "
        "salt as generate_salt makes them, a chunk size that is a power of "
        "two from 1024 to 16777216, and a version-2 key to seal with");
  case Status::failure:
    throw std::runtime_error(std::string(function) + "() failed (code -1)");
  default:
    throw SealedFailure(result, message_of(result));
  }
}

// check for a file function: a failure of one of its files raises that
// file's OSError.
void check_file(Result result, const char *function,
                const std::string &input_file, const std::string &output_file) {
  // This case has to come before check, which would turn it into a RuntimeError that names no
  // file. If raise_file_failure returns, check still throws, so a failure cannot pass as success.
  if (result.status == Status::failure) {
    raise_file_failure(input_file, output_file);
  }
  check(result, function);
}

// A fixed-size field from Python, or a fresh one when None.
template <typename Field>
Field field_or_fresh(const std::optional<py::bytes> &given, Field (*fresh)(),
                     const char *what) {
  // None is the one value that asks for a fresh field. Empty bytes count as a given value and go
  // on to the length check, so they raise instead of drawing a random salt or seed.
  if (!given.has_value()) {
    return fresh();
  }
  const std::string text = *given;
  Field out{};
  // The length must match exactly because the memcpy copies out.size() bytes: a shorter text would
  // be read past its end, and a longer one would be cut without notice.
  if (text.size() != out.size()) {
    throw std::invalid_argument(std::string("a sealed container's ") + what +
                                " has " + std::to_string(out.size()) +
                                " bytes");
  }
  std::memcpy(out.data(), text.data(), out.size());
  return out;
}

// The return type of generate_salt makes Field a Salt, and with that fixes the length a given
// value must have.
sealed::Salt salt_or_fresh(const std::optional<py::bytes> &salt) {
  return field_or_fresh(salt, &sealed::generate_salt, "salt");
}

sealed::Seed seed_or_fresh(const std::optional<py::bytes> &seed) {
  return field_or_fresh(seed, &sealed::generate_seed, "seed");
}

// Copies the data into a new bytes object, so the source may be a local such as the encoded header
// in start. It creates a Python object and therefore needs the interpreter lock.
py::bytes bytes_of(const unsigned char *data, size_t size) {
  return py::bytes(reinterpret_cast<const char *>(data), size);
}

// Tests the size in 64 bits before narrowing it to 32. Narrowing first would let 4294968320 (2^32
// + 1024) pass as 1024. A negative value is raised to 0, which lies outside the accepted range; a
// direct cast would turn -1 into 2^64 - 1.
uint32_t checked_chunk_size(int64_t chunk_size) {
  if (!sealed::valid_chunk_size(
          static_cast<uint64_t>(std::max<int64_t>(chunk_size, 0)))) {
    // check throws for invalid_argument, so the cast below is reached by valid sizes alone. The
    // function name can stay empty because the message for this status does not use it.
    check({Status::invalid_argument}, "");
  }
  return static_cast<uint32_t>(chunk_size);
}

// A contiguous byte buffer of a Python object, held for the call.
struct ByteBuffer {
  // Keeps the buffer export open as long as this object lives. Meanwhile a bytearray refuses to be
  // resized, so the pointer stays valid while the core works on it without the interpreter lock.
  py::buffer_info info;

  // With writable set, request raises for a read-only object such as bytes, so readinto cannot
  // write into immutable memory.
  ByteBuffer(const py::buffer &buffer, bool writable, const char *name)
      : info(buffer.request(writable)) {
    // data() and size() describe the memory as one run of single bytes, so the layout has to
    // match. An array of 4-byte integers fails on itemsize, since its size counts items and not
    // bytes; memoryview(b)[::2] fails on its stride of 2, since its bytes are not adjacent.
    if (info.ndim != 1 || info.itemsize != 1 || info.strides[0] != 1) {
      throw py::type_error(std::string(name) +
                           " must be a contiguous byte buffer");
    }
  }
  unsigned char *data() const { return static_cast<unsigned char *>(info.ptr); }
  uint64_t size() const { return static_cast<uint64_t>(info.size); }
};

// Writing through this pointer is legitimate only for an object that new_bytes has just made and
// that Python code has not seen, because bytes are immutable. The pointer holds no reference, so
// the object must outlive its use.
unsigned char *bytes_data(const py::bytes &bytes) {
  return reinterpret_cast<unsigned char *>(PyBytes_AS_STRING(bytes.ptr()));
}

// From this size on, malloc maps a block of its own for every result and
// unmaps it when freed, so each of its pages costs a fault when first
// written and again when unmapped: with 4 KiB pages that was about a third
// of decrypt_bytes's CPU time on 128 MiB (bench/bench_sealed_readers.py).
// Below it, the block comes from malloc's heap, whose pages are reused warm.
constexpr uint64_t kHugePagesFrom = uint64_t{32} << 20;

// Asks for huge pages (one fault per 2 MiB) under the pages that the bytes
// object's data alone covers, so that no neighbour's memory is touched. A
// hint, which systems without transparent huge pages ignore.
void advise_huge_pages(const py::bytes &bytes, uint64_t size) {
#ifdef MADV_HUGEPAGE
  // Apart from sparing small results the call, the limit of 33554432 bytes keeps the range below
  // from turning negative: data smaller than a page could round to an end that lies before its
  // start.
  if (size < kHugePagesFrom) {
    return;
  }
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto data = reinterpret_cast<uintptr_t>(bytes_data(bytes));
  // The start is rounded up and the end down to a page boundary. With 4096-byte pages, data at
  // address 4196 and a size of 33554432, start is 8192 and end is 33558528; the part page before
  // start and the last 100 bytes of the data are left out.
  const uintptr_t start = (data + page - 1) / page * page;
  const uintptr_t end = (data + size) / page * page;
  (void)madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
#else
  (void)bytes;
  (void)size;
#endif
}

// A new bytes object of size bytes, for the core to fill without the lock.
py::bytes new_bytes(uint64_t size) {
  // A null source makes CPython allocate without filling, so the contents are undefined until the
  // core writes them. Callers hand the object on only after check has passed.
  PyObject *created =
      PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
  if (created == nullptr) {
    throw py::error_already_set();
  }
  // Takes over the one reference that the creation returned. reinterpret_borrow would add a second
  // that nothing releases, and the block would leak.
  auto bytes = py::reinterpret_steal<py::bytes>(created);
  advise_huge_pages(bytes, size);
  return bytes;
}

// A Python callable as a stream's source: fill(memoryview) -> int, which
// reads into the view and returns the bytes read, 0 at the end. Called with
// the interpreter lock, which the stream otherwise runs without.
class CallableSource : public sealed::Source {
public:
  explicit CallableSource(py::object fill) : fill_(std::move(fill)) {}
  // The order of the locals matters: lock is declared first and so destroyed last, which means the
  // object that fill returned is released while the lock is still held. The view points straight
  // at the stream's buffer, so fill must not use it after returning. If fill raises, the error
  // leaves as a C++ exception through the stream.
  bool read(unsigned char *buffer, size_t size, size_t &count) override {
    const py::gil_scoped_acquire lock;
    const py::object read = fill_(py::memoryview::from_memory(
        buffer, static_cast<py::ssize_t>(size), false));
    count = read.cast<size_t>();
    // A larger count would make the stream take bytes that fill cannot have written. For a view of
    // 1024 bytes, 1024 is accepted and 1025 is refused; 0 means the end.
    if (count > size) {
      throw std::invalid_argument("the source returned more than it was asked");
    }
    return true;
  }

private:
  py::object fill_;
};

// A Python callable as a stream's sink: drain(memoryview), which writes all
// of the view (the view is valid only during the call).
class CallableSink : public sealed::Sink {
public:
  explicit CallableSink(py::object drain) : drain_(std::move(drain)) {}
  // The view is read-only because data is a const pointer. What drain returns is ignored, so a
  // callable that writes part of the view and reports a smaller count, as an unbuffered file's
  // write may, would lose the rest without an error here.
  bool write(const unsigned char *data, size_t size) override {
    const py::gil_scoped_acquire lock;
    drain_(py::memoryview::from_memory(data, static_cast<py::ssize_t>(size)));
    return true;
  }

private:
  py::object drain_;
};

// The keys of one container and its chunk size: what its streams are made
// with.
class SealedPayload {
public:
  // The keys are filled in after construction: start lets the core write them, open assigns them.
  // As copying is deleted, both functions pass the object to Python in a unique_ptr.
  explicit SealedPayload(uint32_t chunk_size) : chunk_size_(chunk_size) {}
  SealedPayload(const SealedPayload &) = delete;
  SealedPayload &operator=(const SealedPayload &) = delete;

  // A mutable reference, because start_encoded writes the keys of a new container directly into
  // the payload.
  sealed::Keys &keys() { return keys_; }
  uint32_t chunk_size() const { return chunk_size_; }

private:
  sealed::Keys keys_;
  uint32_t chunk_size_;
};

// The push side of a payload, writing to drain.
class SealedWriter {
public:
  SealedWriter(SealedPayload &payload, py::object drain, int32_t threads)
      : stream_(payload.keys(), payload.chunk_size(), threads),
        sink_(std::move(drain)) {}

  // Returns the full input size although part of the data may still wait in the stream. A chunk
  // goes out only once a byte follows it, because until then it could be the final one; a write
  // that stops exactly at a chunk's end therefore leaves that chunk waiting for the next write or
  // for close().
  uint64_t write(const py::buffer &data) {
    const ByteBuffer in(data, false, "data");
    refuse_unusable();
    check(call_core_unlocked(
              [&] { return stream_.write(in.data(), in.size(), sink_); }),
          "write");
    return in.size();
  }

  // Does not close the stream when fill reports its end, so the final chunk still needs close(). A
  // failure is reported under the name write here too.
  void write_from(py::object fill) {
    refuse_unusable();
    CallableSource source(std::move(fill));
    check(call_core_unlocked([&] { return stream_.write_from(source, sink_); }),
          "write");
  }

  // Must be called even when no more data comes: a container whose writer was dropped without it
  // lacks its final chunk and does not read as complete. A second call is refused by
  // refuse_unusable.
  void close() {
    refuse_unusable();
    check(call_core_unlocked([&] { return stream_.close(sink_); }), "close");
  }

  bool usable() const { return stream_.usable(); }

private:
  // Turns the stream's state into a ValueError before the core is called. A failed write cannot be
  // retried on the same writer; the caller has to start a new container.
  void refuse_unusable() const {
    if (!stream_.usable()) {
      throw std::invalid_argument(
          "the sealed writer takes no more data: it was closed, or an earlier "
          "write failed, which leaves a container that does not open");
    }
  }

  sealed::SealingStream stream_;
  CallableSink sink_;
};

// The pull side of a payload, reading from fill.
class SealedReader {
public:
  SealedReader(SealedPayload &payload, py::object fill, int32_t threads)
      : stream_(payload.keys(), payload.chunk_size(), threads),
        source_(std::move(fill)) {}

  // The core sets count through a reference, and that number is the result. It can be smaller than
  // the target, in which case the bytes of the target beyond it are not plaintext from this call.
  uint64_t readinto(const py::buffer &out) {
    const ByteBuffer target(out, true, "out");
    size_t count = 0;
    check(call_core_unlocked([&] {
            return stream_.read(source_, target.data(),
                                morvex::detail::checked_size(target.size()),
                                count);
          }),
          "readinto");
    return count;
  }

  // Up to size plaintext bytes straight into a new bytes object, cut to
  // what was read.
  py::bytes read(uint64_t size) {
    // Memory is allocated for the full request before anything is read, so size decides the cost
    // even near the end. With a size of 100 and 40 bytes left, count becomes 40 and the object is
    // cut to 40; at the end count is 0 and the result is empty bytes.
    py::bytes out = new_bytes(size);
    size_t count = 0;
    check(call_core_unlocked([&] {
            return stream_.read(source_, bytes_data(out),
                                morvex::detail::checked_size(size), count);
          }),
          "read");
    if (count == size) {
      return out;
    }
    // _PyBytes_Resize needs the sole reference and may move the object, so out gives up its own
    // and the raw pointer is updated in place. On failure it frees the object, nulls the pointer
    // and sets a Python error, which leaves nothing to release before the throw.
    PyObject *resized = out.release().ptr();
    if (_PyBytes_Resize(&resized, static_cast<Py_ssize_t>(count)) != 0) {
      throw py::error_already_set();
    }
    return py::reinterpret_steal<py::bytes>(resized);
  }

  // drain receives plaintext while later chunks are still unread, so an error can come after part
  // of the output has gone out. The caller has to treat that output as incomplete when this
  // raises.
  void read_to(py::object drain) {
    CallableSink sink(std::move(drain));
    check(call_core_unlocked([&] { return stream_.read_to(source_, sink); }),
          "read");
  }

  // Changes the stream's position only. The source behind fill is not moved, so the caller must
  // seek it to the first byte of chunk before the next read.
  void restart(uint64_t chunk, uint64_t skip) { stream_.restart(chunk, skip); }

private:
  sealed::OpeningStream stream_;
  CallableSource source_;
};

// A password key, derived with the interpreter lock released.
std::unique_ptr<sealed::PasswordKey>
derive_key(const std::string &password, int32_t cost, int32_t lanes,
           const std::optional<py::bytes> &salt, int32_t threads) {
  // The salt is taken from its Python object before the lock is released, and password is already
  // a C++ copy, so the unlocked lambda works on C++ values alone.
  const sealed::Salt chosen = salt_or_fresh(salt);
  auto key = std::make_unique<sealed::PasswordKey>();
  check(call_core_unlocked([&] {
          return sealed::derive_password_key(password, sealed::kVersion, cost,
                                             lanes, chosen, threads, *key);
        }),
        "sealed_derive_key");
  return key;
}

// The password key that a header asks for, its MAC unchecked.
std::unique_ptr<sealed::PasswordKey> header_key(const py::bytes &header_bytes,
                                                const std::string &password,
                                                int32_t threads) {
  // The view points into header_bytes, which the caller's reference keeps alive and which is
  // immutable, so the core can read it without the lock.
  const std::string_view header_text = header_bytes;
  auto key = std::make_unique<sealed::PasswordKey>();
  sealed::Header header;
  // A wrong password also yields a key here, because nothing compares it with the header.
  // sealed_open is the step that proves it.
  check(call_core_unlocked([&] {
          return sealed::derive_header_key(
              password,
              reinterpret_cast<const unsigned char *>(header_text.data()),
              header_text.size(), -1, threads, header, *key);
        }),
        "sealed_header_key");
  return key;
}

// A new container: its header, and the payload's keys.
std::pair<py::bytes, std::unique_ptr<SealedPayload>>
start(const sealed::PasswordKey &key, int64_t chunk_size,
      const std::optional<py::bytes> &seed) {
  // The payload is created before the core call because start_encoded fills its keys in place. A
  // bad chunk size raises here, before a seed is drawn.
  auto payload =
      std::make_unique<SealedPayload>(checked_chunk_size(chunk_size));
  const sealed::Seed chosen = seed_or_fresh(seed);
  sealed::EncodedHeader encoded;
  check(sealed::start_encoded(key, payload->chunk_size(), chosen, encoded,
                              payload->keys()),
        "sealed_start");
  // The length comes from header_size for the current version and not from the size of the encoded
  // buffer, so no bytes beyond the header are handed out.
  return {bytes_of(encoded.data(), sealed::header_size(sealed::kVersion)),
          std::move(payload)};
}

// The payload's keys of an existing container, once its header is proved.
std::unique_ptr<SealedPayload> open(const py::bytes &header_bytes,
                                    const sealed::PasswordKey &key) {
  const std::string_view header_text = header_bytes;
  const auto *data =
      reinterpret_cast<const unsigned char *>(header_text.data());
  sealed::Header header;
  // Keys and header go into locals first, and the payload is made only after check has passed,
  // since its chunk size is known from the header alone. A wrong password therefore raises before
  // a payload exists.
  sealed::Keys keys;
  check(sealed::open_container(key, data, header_text.size(), header, keys),
        "sealed_open");
  auto payload = std::make_unique<SealedPayload>(header.chunk_size);
  payload->keys().payload = keys.payload;
  payload->keys().header = keys.header;
  return payload;
}

// The header's fields, read without the password: (version, cost, lanes,
// chunk_size, salt, seed or None).
py::typing::Tuple<int, int, int, int, py::bytes,
                  py::typing::Optional<py::bytes>>
parse_header(const py::buffer &data) {
  // Read in place: data may be a whole container.
  const ByteBuffer input(data, false, "data");
  sealed::Header header;
  // The fields are read, not proved: a header can parse here and still be refused by sealed_open.
  check(sealed::parse_header(
            input.data(), morvex::detail::checked_size(input.size()), header),
        "sealed_parse_header");
  // The order must agree with the annotated return type and the docstring. Version 1 has no seed,
  // so None takes its place instead of whatever the struct's seed field holds.
  return py::make_tuple(
      header.version, header.cost, header.lanes, header.chunk_size,
      bytes_of(header.salt.data(), header.salt.size()),
      header.version == sealed::kVersion1
          ? py::object(py::none())
          : py::object(bytes_of(header.seed.data(), header.seed.size())));
}

py::bytes encrypt_bytes(const py::bytes &data, const sealed::PasswordKey &key,
                        int64_t chunk_size, int32_t threads,
                        const std::optional<py::bytes> &seed) {
  const std::string_view input = data;
  const uint32_t chunks = checked_chunk_size(chunk_size);
  const sealed::Seed chosen = seed_or_fresh(seed);
  // The container's size follows from the input length and the chunk size, so the object is
  // allocated once at its final length and the core writes into it in place. If sealing fails,
  // check throws and the partly filled object is dropped.
  py::bytes container = new_bytes(sealed::sealed_size(input.size(), chunks));
  unsigned char *out = bytes_data(container);
  check(call_core_unlocked([&] {
          return sealed::seal_bytes(
              reinterpret_cast<const unsigned char *>(input.data()),
              input.size(), key, chunks, chosen, threads, out);
        }),
        "encrypt_bytes");
  return container;
}

py::bytes decrypt_bytes(const py::buffer &data, const sealed::PasswordKey &key,
                        int32_t threads) {
  const ByteBuffer input(data, false, "data");
  sealed::Header header;
  // The size of the result depends on the header's version and chunk size, so the header is parsed
  // first. This also protects the subtraction below: data that ends inside its header is refused
  // here, so the unsigned difference cannot wrap around to a huge number.
  check(sealed::parse_header(
            input.data(), morvex::detail::checked_size(input.size()), header),
        "decrypt_bytes");
  // This room is computed from sizes alone, before anything is authenticated; proving the contents
  // is left to open_bytes.
  const uint64_t room =
      sealed::payload_shape(input.size() - sealed::header_size(header.version),
                            header.chunk_size)
          .plaintext_size;
  py::bytes plaintext = new_bytes(room);
  unsigned char *out = bytes_data(plaintext);
  uint64_t opened = 0;
  // The result is returned only once check has passed. For a wrong key or a damaged chunk it
  // throws, and the partly written plaintext is released without reaching the caller.
  check(call_core_unlocked([&] {
          return sealed::open_bytes(input.data(), input.size(), key, threads,
                                    out, opened);
        }),
        "decrypt_bytes");
  return plaintext;
}

void encrypt_file(const std::string &input_file, const std::string &output_file,
                  const sealed::PasswordKey &key, int64_t chunk_size,
                  int32_t threads, int32_t io_buf_mb,
                  const std::optional<py::bytes> &seed) {
  // Chunk size and seed are settled before the core is called, so a bad value raises ValueError
  // before seal_file is given either path.
  const uint32_t chunks = checked_chunk_size(chunk_size);
  const sealed::Seed chosen = seed_or_fresh(seed);
  check_file(call_core_unlocked([&] {
               return sealed::seal_file(input_file.c_str(), output_file.c_str(),
                                        key, chunks, chosen, threads,
                                        io_buf_mb);
             }),
             "encrypt_file", input_file, output_file);
}

void decrypt_file(const std::string &input_file, const std::string &output_file,
                  const sealed::PasswordKey &key, int32_t threads,
                  int32_t io_buf_mb) {
  // The paths are C++ strings owned by the caller's frame, so their c_str() pointers hold while
  // the lock is released. check_file gets both names so that an error can say which file failed.
  check_file(call_core_unlocked([&] {
               return sealed::open_file(input_file.c_str(), output_file.c_str(),
                                        key, threads, io_buf_mb);
             }),
             "decrypt_file", input_file, output_file);
}

} // namespace

void define_sealed_primitives(py::module_ &m) {
  // Static storage lets the translator below reach the type without capturing it, which it may not
  // do, because pybind11 takes it as a plain function pointer. The stored object is not destroyed
  // at exit, when releasing a Python object could come after the interpreter has shut down.
  PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<py::object>
      error_type;
  error_type.call_once_and_store_result([&] {
    return py::object(
        py::exception<SealedFailure>(m, "SealedError", PyExc_ValueError));
  });
  // pybind11 tries a module's local translators before the global ones, whose fallback would turn
  // a SealedFailure, being a std::exception, into a RuntimeError. Exceptions of other types pass
  // through the rethrow uncaught and go on to the next translator.
  py::register_local_exception_translator([](std::exception_ptr raised) {
    try {
      if (raised) {
        std::rethrow_exception(raised);
      }
    } catch (const SealedFailure &failure) {
      const py::object type = error_type.get_stored();
      // The instance is built by hand because reason and chunk must be set on it before it is
      // raised; raising the type with a text would leave both attributes out.
      py::object error = type(failure.what());
      const Result result = failure.result();
      error.attr("reason") = reason_of(result.status);
      error.attr("chunk") = names_a_chunk(result.status)
                                ? py::object(py::int_(result.chunk))
                                : py::object(py::none());
      PyErr_SetObject(type.ptr(), error.ptr());
    }
  });

  // Registered before the classes and functions that mention it, since pybind11 writes type names
  // into signatures when def runs and would show an unregistered type under its C++ name. No
  // constructor is bound, so Python obtains a payload from sealed_start or sealed_open.
  py::class_<SealedPayload>(m, "SealedPayload",
                            "The keys of a sealed container's chunks.")
      .def_property_readonly("chunk_size", &SealedPayload::chunk_size);
  py::class_<SealedWriter>(
      m, "SealedWriter",
      "The push side of a sealed payload: plaintext in, sealed chunks out to "
      "drain(memoryview); the final chunk only on close().")
      .def(py::init<SealedPayload &, py::object, int32_t>(), py::arg("payload"),
           py::arg("drain"), py::arg("threads"))
      .def("write", &SealedWriter::write, py::arg("data"),
           "Take data; whole chunks go out once a byte follows them. Returns "
           "len(data).")
      .def("write_from", &SealedWriter::write_from, py::arg("fill"),
           "Take everything fill(memoryview) -> int reads, up to its 0.")
      .def("close", &SealedWriter::close,
           "Seal what waits as the final chunk and write it out.")
      .def_property_readonly("usable", &SealedWriter::usable);
  py::class_<SealedReader>(
      m, "SealedReader",
      "The pull side of a sealed payload, read through fill(memoryview) -> "
      "int; only authenticated plaintext comes out.")
      .def(py::init<SealedPayload &, py::object, int32_t>(), py::arg("payload"),
           py::arg("fill"), py::arg("threads"))
      .def("readinto", &SealedReader::readinto, py::arg("out"),
           "Read plaintext into out; 0 only at its end. Raises SealedError.")
      .def("read", &SealedReader::read, py::arg("size"),
           "Read up to size plaintext bytes as a new bytes object; fewer "
           "only at its end, empty there. Raises SealedError.")
      .def("read_to", &SealedReader::read_to, py::arg("drain"),
           "Write all the plaintext to drain(memoryview). Raises SealedError "
           "after the plaintext of the chunks before the failed one.")
      .def("restart", &SealedReader::restart, py::arg("chunk"), py::arg("skip"),
           "The source now stands at chunk's first byte; the next read starts "
           "skip plaintext bytes into it.");
  // No constructor is bound here either: a key comes from sealed_derive_key or sealed_header_key.
  // The properties hand out the key's parameters and a copy of its salt.
  py::class_<sealed::PasswordKey>(
      m, "SealedKey",
      "A password key for the sealed containers of one version, cost, lanes "
      "and salt. Its secret bytes stay in memory that is wiped when it is "
      "freed; nothing exposes them.")
      .def_property_readonly(
          "version",
          [](const sealed::PasswordKey &key) { return int{key.version}; })
      .def_property_readonly(
          "cost", [](const sealed::PasswordKey &key) { return int{key.cost}; })
      .def_property_readonly(
          "lanes",
          [](const sealed::PasswordKey &key) { return int{key.lanes}; })
      .def_property_readonly("salt", [](const sealed::PasswordKey &key) {
        return bytes_of(key.salt.data(), key.salt.size());
      });
  // sizeof counts the whole array, so a zero byte inside it would not end the value. kMagic has to
  // remain an array, because for a pointer sizeof would give the pointer's own size.
  m.attr("SEALED_MAGIC") = py::bytes(sealed::kMagic, sizeof sealed::kMagic);
  m.attr("SEALED_HEADER_SIZE") = sealed::kMaxHeaderSize;
  m.attr("SEALED_TAG_SIZE") = sealed::kTagSize;
  m.attr("SEALED_DEFAULT_CHUNK_SIZE") = sealed::kDefaultChunkSize;
  m.def(
      "sealed_payload_shape",
      [](uint64_t payload_size, int64_t chunk_size)
          -> py::typing::Tuple<int, int, py::typing::Optional<int>> {
        const sealed::PayloadShape shape =
            sealed::payload_shape(payload_size, checked_chunk_size(chunk_size));
        // A size that no whole payload can have is not an exception here. The chunk at which it
        // ends comes back as the third item, so the caller can still use the count of whole chunks
        // before it.
        return py::make_tuple(shape.chunks, shape.plaintext_size,
                              shape.result.ok()
                                  ? py::object(py::none())
                                  : py::object(py::int_(shape.result.chunk)));
      },
      py::arg("payload_size"), py::arg("chunk_size"),
      "(chunks, plaintext_size, cut) of a sealed payload of payload_size "
      "bytes, by its size alone: cut is None, or the chunk at which a "
      "payload that cannot be whole ends (then chunks counts the whole "
      "chunks before it).");
  m.def(
      "sealed_header_size",
      [](int version) {
        // The range test precedes the cast because uint8_t would wrap: 257 would become 1 and 258
        // would become 2, both valid versions. Numbers out of range get size 0, so the single test
        // below refuses them together with versions for which header_size gives 0.
        const size_t size =
            version >= 0 && version <= 255
                ? sealed::header_size(static_cast<uint8_t>(version))
                : 0;
        if (size == 0) {
          throw std::invalid_argument("a sealed container's version is 1 or 2");
        }
        return size;
      },
      py::arg("version"), "The bytes of a sealed header of version.");
  m.def("sealed_parse_header", &parse_header, py::arg("data"),
        "The fields of a sealed container's header, (version, cost, lanes, "
        "chunk_size, salt, seed), read without the password; seed is None "
        "in version 1.\n\nRaises SealedError for data that is not such a "
        "header.");
  // salt has no default, so a caller who wants a fresh one must pass None outright; seed, in
  // contrast, defaults to None in the functions that take it.
  m.def("sealed_derive_key", &derive_key, py::arg("password"), py::arg("cost"),
        py::arg("lanes"), py::arg("salt"), py::arg("threads"),
        "Derive a version-2 SealedKey; a salt of None draws a fresh one.");
  m.def("sealed_header_key", &header_key, py::arg("header"),
        py::arg("password"), py::arg("threads"),
        "Derive the SealedKey a sealed header (version 1 or 2) asks for, "
        "without checking its MAC.\n\nRaises SealedError for data that is "
        "not such a header.");
  m.def("sealed_start", &start, py::arg("key"), py::arg("chunk_size"),
        py::arg("seed") = py::none(),
        "Start a new sealed container under key.\n\nReturns (header, "
        "SealedPayload). A seed of None draws a fresh one.");
  m.def("sealed_open", &open, py::arg("header"), py::arg("key"),
        "Prove key against a sealed container's header.\n\nReturns the "
        "SealedPayload of its chunks; raises SealedError.");
  // data must be a bytes object here, while sealed_decrypt_bytes accepts any contiguous byte
  // buffer.
  m.def("sealed_encrypt_bytes", &encrypt_bytes, py::arg("data"), py::arg("key"),
        py::arg("chunk_size"), py::arg("threads"), py::arg("seed") = py::none(),
        "Seal data into a sealed container in memory.");
  m.def("sealed_decrypt_bytes", &decrypt_bytes, py::arg("data"), py::arg("key"),
        py::arg("threads"),
        "Open a sealed container in memory; raises SealedError.");
  // pybind11 pairs these names with the parameters by position. Swapping input_file and
  // output_file in this list would make keyword calls write over the file they were meant to read.
  m.def("sealed_encrypt_file", &encrypt_file, py::arg("input_file"),
        py::arg("output_file"), py::arg("key"), py::arg("chunk_size"),
        py::arg("threads"), py::arg("io_buf_mb"), py::arg("seed") = py::none(),
        "Seal a file into a sealed container file.");
  m.def("sealed_decrypt_file", &decrypt_file, py::arg("input_file"),
        py::arg("output_file"), py::arg("key"), py::arg("threads"),
        py::arg("io_buf_mb"),
        "Open a sealed container file into output_file, which is created "
        "only once the key is proved; what was written stays on a later "
        "failure. Raises SealedError.");
}

} // namespace morvex::binding
