// The _morvex extension module: thin wrappers that convert Python arguments,
// call one core function each and turn its failure codes into exceptions.
#include "docstrings.h"
#include "morvex.h"
#include "version_check.h"

#include <pybind11/pybind11.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

namespace py = pybind11;

namespace {

constexpr const char *kCompiledPythonVersion = "3.12";
constexpr int32_t kWrongPassword = -2;

// Buffers that the core hands over are released with free on every path.
struct FreeDeleter {
  void operator()(void *buffer) const { std::free(buffer); }
};
template <typename T> using MallocPtr = std::unique_ptr<T, FreeDeleter>;

std::string failure_message(const char *function, int32_t code) {
  return std::string(function) + "() failed (code " + std::to_string(code) +
         ")";
}

const unsigned char *byte_pointer(const std::string &bytes) {
  return reinterpret_cast<const unsigned char *>(bytes.data());
}

std::string hash_password_wrapper(const std::string &password, int32_t cost,
                                  py::object salt) {
  std::string salt_text;
  const char *salt_pointer = nullptr;
  if (!salt.is_none()) {
    salt_text = salt.cast<std::string>();
    salt_pointer = salt_text.c_str();
  }
  MallocPtr<char> hash(::hash_password(password.c_str(), cost, salt_pointer));
  if (!hash) {
    throw std::runtime_error("hash_password() returned NULL");
  }
  return std::string(hash.get());
}

std::string extract_salt_wrapper(const std::string &hash) {
  char salt[256];
  if (::extract_salt(hash.c_str(), salt, sizeof salt) != 0) {
    throw std::invalid_argument("Malformed hash string -- cannot extract salt");
  }
  return std::string(salt);
}

// Copies the core's output into a new bytes object; the output buffer is
// released whether or not that succeeds.
py::bytes take_output(MallocPtr<unsigned char> output, uint64_t size) {
  return py::bytes(reinterpret_cast<const char *>(output.get()),
                   static_cast<std::size_t>(size));
}

py::bytes encrypt_bytes_wrapper(py::bytes data, const std::string &password,
                                int32_t cost) {
  const std::string input = data;
  unsigned char *output = nullptr;
  uint64_t output_size = 0;
  const int32_t code =
      ::encrypt_bytes(byte_pointer(input), input.size(), password.c_str(), cost,
                      &output, &output_size);
  MallocPtr<unsigned char> owned(output);
  if (code != 0) {
    throw std::runtime_error(failure_message("encrypt_bytes", code));
  }
  return take_output(std::move(owned), output_size);
}

py::bytes decrypt_bytes_wrapper(py::bytes data, const std::string &password) {
  const std::string input = data;
  unsigned char *output = nullptr;
  uint64_t output_size = 0;
  const int32_t code = ::decrypt_bytes(byte_pointer(input), input.size(),
                                       password.c_str(), &output, &output_size);
  MallocPtr<unsigned char> owned(output);
  if (code == kWrongPassword) {
    throw std::invalid_argument("Wrong password");
  }
  if (code != 0) {
    throw std::runtime_error(failure_message("decrypt_bytes", code));
  }
  return take_output(std::move(owned), output_size);
}

// The file wrappers run with the interpreter lock released: they see only
// the strings and integers converted before the release.
void encrypt_file_wrapper(const std::string &input_file,
                          const std::string &output_file,
                          const std::string &password, int32_t cost,
                          int32_t threads, int32_t io_buf_mb) {
  const int32_t code =
      ::encrypt_file(input_file.c_str(), output_file.c_str(), password.c_str(),
                     cost, threads, io_buf_mb);
  if (code != 0) {
    throw std::runtime_error(failure_message("encrypt_file", code));
  }
}

void decrypt_file_wrapper(const std::string &input_file,
                          const std::string &output_file,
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

void define_module(py::module_ &m) {
  namespace docs = morvex::binding::docs;
  using release_gil = py::call_guard<py::gil_scoped_release>;
  m.doc() = docs::kModule;
  m.def("hash_password", &hash_password_wrapper, py::arg("password"),
        py::arg("cost") = 10, py::arg("salt") = py::none(),
        docs::kHashPassword);
  m.def("extract_salt", &extract_salt_wrapper, py::arg("hash"),
        docs::kExtractSalt);
  m.def("encrypt_bytes", &encrypt_bytes_wrapper, py::arg("data"),
        py::arg("password"), py::arg("cost") = 10, docs::kEncryptBytes);
  m.def("decrypt_bytes", &decrypt_bytes_wrapper, py::arg("data"),
        py::arg("password"), docs::kDecryptBytes);
  m.def("encrypt_file", &encrypt_file_wrapper, py::arg("input_file"),
        py::arg("output_file"), py::arg("password"), py::arg("cost") = 10,
        py::arg("threads") = 1, py::arg("io_buf_mb") = 4, docs::kEncryptFile,
        release_gil());
  m.def("decrypt_file", &decrypt_file_wrapper, py::arg("input_file"),
        py::arg("output_file"), py::arg("password"), py::arg("threads") = 1,
        py::arg("io_buf_mb") = 4, docs::kDecryptFile, release_gil());
  m.attr("__version__") = "0.1.0";
}

py::module_::module_def module_definition;

} // namespace

extern "C" PYBIND11_EXPORT PyObject *PyInit__morvex() {
  const char *runtime_version = Py_GetVersion();
  if (!morvex::binding::interpreter_version_matches(runtime_version,
                                                    kCompiledPythonVersion)) {
    PyErr_Format(PyExc_ImportError,
                 "Python version mismatch: module was compiled for Python %s, "
                 "but the interpreter version is incompatible: %s.",
                 kCompiledPythonVersion, runtime_version);
    return nullptr;
  }
  py::detail::get_internals();
  auto m = py::module_::create_extension_module("_morvex", nullptr,
                                                &module_definition);
  try {
    define_module(m);
    return m.ptr();
  }
  PYBIND11_CATCH_INIT_EXCEPTIONS
}
