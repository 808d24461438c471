#include "wrappers.h"

#include "docstrings.h"
#include "morvex.h"
#include "version_check.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <utility>

namespace morvex::binding {

namespace {

constexpr const char *kCompiledPythonVersion = "3.12";
constexpr int32_t kWrongPassword = -2;

// Runs one core call with the interpreter lock kept or released for its
// duration; the call touches no Python object. The lock is taken back before
// a result or an exception leaves this function.
template <CoreLock lock, typename CoreCall>
auto call_core(CoreCall &&core_call) {
  if constexpr (lock == CoreLock::kReleased) {
    py::gil_scoped_release release;
    return std::forward<CoreCall>(core_call)();
  } else {
    return std::forward<CoreCall>(core_call)();
  }
}

std::string failure_message(const char *function, int32_t code) {
  return std::string(function) + "() failed (code " + std::to_string(code) +
         ")";
}

const unsigned char *byte_pointer(const std::string &bytes) {
  return reinterpret_cast<const unsigned char *>(bytes.data());
}

// Copies the core's output into a new bytes object; the output buffer is
// released whether or not that succeeds.
py::bytes take_output(MallocPtr<unsigned char> output, uint64_t size) {
  return py::bytes(reinterpret_cast<const char *>(output.get()),
                   static_cast<std::size_t>(size));
}

template <CoreLock lock>
std::string hash_password(const std::string &password, int32_t cost,
                          py::object salt) {
  std::string salt_text;
  const char *salt_pointer = nullptr;
  if (!salt.is_none()) {
    salt_text = salt.cast<std::string>();
    salt_pointer = salt_text.c_str();
  }
  MallocPtr<char> hash(call_core<lock>(
      [&] { return ::hash_password(password.c_str(), cost, salt_pointer); }));
  if (!hash) {
    throw std::runtime_error("hash_password() returned NULL");
  }
  return std::string(hash.get());
}

template <CoreLock lock>
py::bytes encrypt_bytes(py::bytes data, const std::string &password,
                        int32_t cost) {
  const std::string input = data;
  unsigned char *output = nullptr;
  uint64_t output_size = 0;
  const int32_t code = call_core<lock>([&] {
    return ::encrypt_bytes(byte_pointer(input), input.size(), password.c_str(),
                           cost, &output, &output_size);
  });
  MallocPtr<unsigned char> owned(output);
  if (code != 0) {
    throw std::runtime_error(failure_message("encrypt_bytes", code));
  }
  return take_output(std::move(owned), output_size);
}

template <CoreLock lock>
py::bytes decrypt_bytes(py::bytes data, const std::string &password) {
  const std::string input = data;
  unsigned char *output = nullptr;
  uint64_t output_size = 0;
  const int32_t code = call_core<lock>([&] {
    return ::decrypt_bytes(byte_pointer(input), input.size(), password.c_str(),
                           &output, &output_size);
  });
  MallocPtr<unsigned char> owned(output);
  if (code == kWrongPassword) {
    throw std::invalid_argument("Wrong password");
  }
  if (code != 0) {
    throw std::runtime_error(failure_message("decrypt_bytes", code));
  }
  return take_output(std::move(owned), output_size);
}

} // namespace

template <CoreLock lock> void define_hash_password(py::module_ &m) {
  m.def("hash_password", &hash_password<lock>, py::arg("password"),
        py::arg("cost") = 10, py::arg("salt") = py::none(),
        docs::kHashPassword);
}

template <CoreLock lock> void define_bytes_functions(py::module_ &m) {
  m.def("encrypt_bytes", &encrypt_bytes<lock>, py::arg("data"),
        py::arg("password"), py::arg("cost") = 10, docs::kEncryptBytes);
  m.def("decrypt_bytes", &decrypt_bytes<lock>, py::arg("data"),
        py::arg("password"), docs::kDecryptBytes);
}

template void define_hash_password<CoreLock::kHeld>(py::module_ &);
template void define_hash_password<CoreLock::kReleased>(py::module_ &);
template void define_bytes_functions<CoreLock::kHeld>(py::module_ &);
template void define_bytes_functions<CoreLock::kReleased>(py::module_ &);

std::string extract_salt(const std::string &hash) {
  char salt[256];
  if (::extract_salt(hash.c_str(), salt, sizeof salt) != 0) {
    throw std::invalid_argument("Malformed hash string -- cannot extract salt");
  }
  return std::string(salt);
}

void encrypt_file(const std::string &input_file, const std::string &output_file,
                  const std::string &password, int32_t cost, int32_t threads,
                  int32_t io_buf_mb) {
  const int32_t code =
      ::encrypt_file(input_file.c_str(), output_file.c_str(), password.c_str(),
                     cost, threads, io_buf_mb);
  if (code != 0) {
    throw std::runtime_error(failure_message("encrypt_file", code));
  }
}

void decrypt_file(const std::string &input_file, const std::string &output_file,
                  const std::string &password, int32_t threads,
                  int32_t io_buf_mb) {
  const int32_t code = ::decrypt_file(input_file.c_str(), output_file.c_str(),
                                      password.c_str(), threads, io_buf_mb);
  if (code == kWrongPassword) {
    throw std::invalid_argument("Wrong password");
  }
  if (code != 0) {
    throw std::runtime_error(failure_message("decrypt_file", code));
  }
}

PyObject *create_module(const char *name, py::module_::module_def &definition,
                        void (*define)(py::module_ &)) {
  const char *runtime_version = Py_GetVersion();
  if (!interpreter_version_matches(runtime_version, kCompiledPythonVersion)) {
    PyErr_Format(PyExc_ImportError,
                 "Python version mismatch: module was compiled for Python %s, "
                 "but the interpreter version is incompatible: %s.",
                 kCompiledPythonVersion, runtime_version);
    return nullptr;
  }
  py::detail::get_internals();
  auto m = py::module_::create_extension_module(name, nullptr, &definition);
  try {
    define(m);
    return m.ptr();
  }
  PYBIND11_CATCH_INIT_EXCEPTIONS
}

} // namespace morvex::binding
