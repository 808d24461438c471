#include "stream_primitives.h"

#include "wrappers.h"

#include "cipher/block_schedule.h"
#include "cipher/container.h"
#include "cipher/parallel_cipher.h"
#include "morvex.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace morvex::binding {

namespace {

namespace py = pybind11;

constexpr int32_t kWrongPassword = -2;

const unsigned char *byte_pointer(const std::string &bytes) {
  return reinterpret_cast<const unsigned char *>(bytes.data());
}

// The header and the key of a new container: what encrypt_bytes writes ahead
// of the payload, and the key its payload is transformed with.
std::pair<py::bytes, py::bytes> start_container(const std::string &password,
                                                int32_t cost, py::object salt) {
  const std::string salt_text =
      salt.is_none() ? generate_cipher_salt() : salt.cast<std::string>();
  std::string header;
  std::string key;
  const int32_t code = call_core_unlocked([&] {
    return detail::start_container(password.c_str(), cost, salt_text, header,
                                   key);
  });
  check_verifier_fits(code);
  if (code != 0) {
    throw std::runtime_error("start_container() failed (code -1)");
  }
  return {py::bytes(header), py::bytes(key)};
}

// The key of an existing container, once the password is proved against the
// verifier of its header (magic to verifier, nothing after it).
py::bytes open_container(const py::bytes &header_bytes,
                         const std::string &password) {
  const std::string header = header_bytes;
  size_t offset = 0;
  const detail::ReadExact read_exact = [&](void *buffer, size_t count) {
    if (count > header.size() - offset) {
      return false;
    }
    std::memcpy(buffer, header.data() + offset, count);
    offset += count;
    return true;
  };
  std::string key;
  const int32_t code = call_core_unlocked([&] {
    return detail::open_container(read_exact, password.c_str(), key);
  });
  if (code == kWrongPassword) {
    throw std::invalid_argument("Wrong password");
  }
  if (code != 0 || offset != header.size()) {
    throw std::runtime_error("open_container() failed (code -1)");
  }
  return py::bytes(key);
}

// The block transform under one key, its schedule built and its worker
// threads started once for every call.
class BlockCipher {
public:
  explicit BlockCipher(std::string key)
      : key_(std::move(key)), schedule_(byte_pointer(key_), key_.size()) {}
  BlockCipher(const BlockCipher &) = delete;
  BlockCipher &operator=(const BlockCipher &) = delete;

  // Transforms buffer in place as payload blocks numbered on from
  // first_block; only the buffer's last block may be short, so a caller
  // passes whole blocks unless the buffer ends the payload.
  void transform(const py::buffer &buffer, uint64_t first_block, bool decrypt,
                 int32_t threads) {
    const py::buffer_info info = buffer.request(true);
    if (info.ndim != 1 || info.itemsize != 1 || info.strides[0] != 1) {
      throw py::type_error("transform() needs a contiguous byte buffer");
    }
    auto *data = static_cast<unsigned char *>(info.ptr);
    const auto length = static_cast<uint64_t>(info.size);
    // Block numbers are the low 32 bits of the block count, read as signed.
    const auto number =
        static_cast<int32_t>(static_cast<uint32_t>(first_block));
    const detail::Direction direction =
        decrypt ? detail::Direction::decrypt : detail::Direction::encrypt;
    py::gil_scoped_release release;
    workers_.run(threads, length, [&](detail::WorkerPool &pool) {
      detail::parallel_cipher(data, length, schedule_, number, direction, pool);
    });
  }

private:
  std::string key_;
  detail::BlockKeySchedule schedule_;
  // A stream's pieces come one call each.
  detail::KeptWorkers workers_;
};

} // namespace

void define_stream_primitives(py::module_ &m) {
  m.def("start_container", &start_container, py::arg("password"),
        py::arg("cost"), py::arg("salt") = py::none(),
        "Derive the key of a new container and build its header.\n\n"
        "Returns (header, key). A salt of None draws a fresh cipher salt.");
  m.def("open_container", &open_container, py::arg("header"),
        py::arg("password"),
        "Prove the password against a container header and derive its key.\n\n"
        "Raises ValueError('Wrong password') when the verifier differs.");
  py::class_<BlockCipher>(m, "BlockCipher",
                          "The payload block transform under one key.")
      .def(py::init<std::string>(), py::arg("key"))
      .def("transform", &BlockCipher::transform, py::arg("buffer"),
           py::arg("first_block"), py::arg("decrypt"), py::arg("threads") = 1,
           "Transform whole blocks in place, numbered from first_block, "
           "without the interpreter lock; threads <= 0: one per hardware "
           "thread.");
}

} // namespace morvex::binding
