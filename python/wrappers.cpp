/*
 * Turns the core's C-style calls into Python functions. Each wrapper holds its arguments as C++
 * strings, makes the core call through call_core, then maps the result code to an exception or
 * builds the result. A CoreLock template argument picks one of two flavours at compile time, which
 * differ in locking, in error detail and in whether a Cancellation applies. A Cancellation reaches
 * a call through a thread-local pointer, read just before the lock is released. Module creation
 * refuses a wrong interpreter or a bad path name before it registers anything.
 */
#include "wrappers.h"

#include "cipher/container.h"
#include "docstrings.h"
#include "files/file_cipher.h"
#include "morvex.h"
#include "simd_choice.h"
#include "support/cancellation.h"
#include "support/file_io.h"
#include "version_check.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace morvex::binding {

namespace {

// "3.12" when built for CPython 3.12: the module runs only under the minor
// version whose headers it was compiled with.
#define MORVEX_TEXT(value) #value
// The second level is needed because # does not expand its operand: used directly it would give
// "PY_MAJOR_VERSION". Here 3 and 12 are expanded first, and the literals "3" "." "12" join into
// one.
#define MORVEX_VERSION_TEXT(major, minor)                                      \
  MORVEX_TEXT(major) "." MORVEX_TEXT(minor)
constexpr const char *kCompiledPythonVersion =
    MORVEX_VERSION_TEXT(PY_MAJOR_VERSION, PY_MINOR_VERSION);
#undef MORVEX_VERSION_TEXT
#undef MORVEX_TEXT
constexpr int32_t kWrongPassword = -2;

// The flag of the Cancellation that the calling thread has entered, if any.
thread_local std::atomic<bool> *entered_flag = nullptr;

// Runs one core call with the interpreter lock kept or released for its
// duration (see call_core_unlocked).
template <CoreLock lock, typename CoreCall>
auto call_core(CoreCall &&core_call) {
  if constexpr (lock == CoreLock::kReleased) {
    return call_core_unlocked(std::forward<CoreCall>(core_call));
  } else {
    // No CancellationScope is opened on this branch, so a Cancellation entered by the thread is
    // not handed to a kHeld call.
    return std::forward<CoreCall>(core_call)();
  }
}

// The package's encryption says why a container cannot be made when the
// password's verifier does not fit its length field; the extension keeps
// its one failure code.
template <CoreLock lock> void check_package_verifier_fits(int32_t code) {
  // Does nothing for kHeld, so callers still need their own test of the code afterwards.
  if constexpr (lock == CoreLock::kReleased) {
    check_verifier_fits(code);
  }
}

// The package's file functions raise the OSError of a file that failed; the
// extension keeps its one failure code.
template <CoreLock lock>
void check_package_file_failure(int32_t code, const std::string &input_file,
                                const std::string &output_file) {
  if constexpr (lock == CoreLock::kReleased) {
    // Looks for a recorded failure only when the call failed. If none was recorded this returns
    // normally, and the caller's general error follows.
    if (code != 0) {
      raise_file_failure(input_file, output_file);
    }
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
  // The explicit size keeps zero bytes inside the output, which a C string would end at.
  return py::bytes(reinterpret_cast<const char *>(output.get()),
                   static_cast<std::size_t>(size));
}

template <CoreLock lock>
std::string hash_password(const std::string &password, int32_t cost,
                          py::object salt) {
  // Declared outside the branch because salt_pointer points into it and must stay valid through
  // the core call.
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
  // Copies the payload while the lock is held, so that the core reads no Python object's memory
  // once the lock is released.
  const std::string input = data;
  unsigned char *output = nullptr;
  uint64_t output_size = 0;
  const int32_t code = call_core<lock>([&] {
    if constexpr (lock == CoreLock::kReleased) {
      return detail::encrypt_bytes_with_salt(
          byte_pointer(input), input.size(), password.c_str(), cost,
          generate_cipher_salt(), &output, &output_size);
    } else {
      return ::encrypt_bytes(byte_pointer(input), input.size(),
                             password.c_str(), cost, &output, &output_size);
    }
  });
  // Owned before the checks, so that a throw from either of them still frees the buffer.
  MallocPtr<unsigned char> owned(output);
  check_package_verifier_fits<lock>(code);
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
  // Must precede the general test, which would report -2 as a RuntimeError, "decrypt_bytes()
  // failed (code -2)".
  if (code == kWrongPassword) {
    throw std::invalid_argument("Wrong password");
  }
  if (code != 0) {
    throw std::runtime_error(failure_message("decrypt_bytes", code));
  }
  return take_output(std::move(owned), output_size);
}

// For kHeld the call guard in define_file_functions has released the lock around this whole body,
// so nothing here may touch a Python object; that is why the parameters are plain strings and
// numbers. The file check that builds Python objects is compiled in only for kReleased, where the
// lock is back once call_core returns.
template <CoreLock lock>
void encrypt_file(const std::string &input_file, const std::string &output_file,
                  const std::string &password, int32_t cost, int32_t threads,
                  int32_t io_buf_mb) {
  const int32_t code = call_core<lock>([&] {
    if constexpr (lock == CoreLock::kReleased) {
      // The salt generator is passed uncalled, unlike in encrypt_bytes, which leaves the moment of
      // drawing to the core.
      return detail::encrypt_file_with_salt(
          input_file.c_str(), output_file.c_str(), password.c_str(), cost,
          threads, io_buf_mb, generate_cipher_salt);
    } else {
      return ::encrypt_file(input_file.c_str(), output_file.c_str(),
                            password.c_str(), cost, threads, io_buf_mb);
    }
  });
  // From the most specific error to the least: a verifier that does not fit, then a recorded file
  // failure, then any other nonzero code. For kHeld only the last one acts.
  check_package_verifier_fits<lock>(code);
  check_package_file_failure<lock>(code, input_file, output_file);
  if (code != 0) {
    throw std::runtime_error(failure_message("encrypt_file", code));
  }
}

template <CoreLock lock>
void decrypt_file(const std::string &input_file, const std::string &output_file,
                  const std::string &password, int32_t threads,
                  int32_t io_buf_mb) {
  const int32_t code = call_core<lock>([&] {
    return ::decrypt_file(input_file.c_str(), output_file.c_str(),
                          password.c_str(), threads, io_buf_mb);
  });
  if (code == kWrongPassword) {
    throw std::invalid_argument("Wrong password");
  }
  check_package_file_failure<lock>(code, input_file, output_file);
  if (code != 0) {
    throw std::runtime_error(failure_message("decrypt_file", code));
  }
}

// Entered by the thread that makes a call of _unlocked, so that cancel(),
// from any thread, stops the call at its next hash round or file chunk.
class Cancellation {
public:
  // Keeps the outer flag so that blocks nest: entering A and then B puts B's flag in force, and
  // leaving B restores A's. With one saved pointer and a thread-local flag, exits must come on the
  // entering thread and in reverse order.
  void enter() {
    replaced_ = entered_flag;
    entered_flag = &flag_;
  }
  void exit() { entered_flag = replaced_; }
  // Relaxed order is enough, as the flag publishes no other data. Nothing clears it, so later
  // calls under a cancelled object get a flag that is already set.
  void cancel() { flag_.store(true, std::memory_order_relaxed); }
  bool cancelled() const { return flag_.load(std::memory_order_relaxed); }

private:
  std::atomic<bool> flag_{false};
  std::atomic<bool> *replaced_ = nullptr;
};

} // namespace

const std::atomic<bool> &entered_cancellation_flag() noexcept {
  // Static because the returned reference outlives this call; it spares callers a null case.
  static const std::atomic<bool> never_set{false};
  return entered_flag != nullptr ? *entered_flag : never_set;
}

void raise_file_failure(const std::string &input_file,
                        const std::string &output_file) {
  const auto failure = detail::last_file_failure();
  if (!failure) {
    return;
  }
  const std::string &path =
      failure->side == detail::FileSide::input ? input_file : output_file;
  // Built before errno is set, since creating the object could change errno. Bytes also spare the
  // path any decoding, so a name that is not valid UTF-8 still gets reported.
  const py::bytes filename(path);
  errno = failure->error;
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, filename.ptr());
  // Takes over the Python error set just above, which must therefore be pending here.
  throw py::error_already_set();
}

void check_verifier_fits(int32_t code) {
  if (code == detail::kVerifierTooLong) {
    throw std::invalid_argument(
        "the password is too long: its verifier does not fit the container's "
        "65535-byte field (use a shorter password or a higher cost)");
  }
}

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

template <CoreLock lock> void define_file_functions(py::module_ &m) {
  // Both modules run the file functions without the lock: _morvex releases
  // it with the call guard around the whole wrapper, the package only around
  // the core call, like its other functions.
  using guard = std::conditional_t<lock == CoreLock::kHeld,
                                   py::call_guard<py::gil_scoped_release>,
                                   py::call_guard<>>;
  m.def("encrypt_file", &encrypt_file<lock>, py::arg("input_file"),
        py::arg("output_file"), py::arg("password"), py::arg("cost") = 10,
        py::arg("threads") = 1, py::arg("io_buf_mb") = 4, docs::kEncryptFile,
        guard());
  m.def("decrypt_file", &decrypt_file<lock>, py::arg("input_file"),
        py::arg("output_file"), py::arg("password"), py::arg("threads") = 1,
        py::arg("io_buf_mb") = 4, docs::kDecryptFile, guard());
}

void define_cancellation(py::module_ &m) {
  py::class_<Cancellation>(m, "Cancellation",
                           "Stops the _unlocked calls that the thread which "
                           "entered it makes, once cancel() is called.")
      .def(py::init<>())
      .def("cancel", &Cancellation::cancel)
      .def_property_readonly("cancelled", &Cancellation::cancelled)
      .def(
          "__enter__",
          [](Cancellation &self) -> Cancellation & {
            self.enter();
            // Yields the entered object itself, not a copy, so cancel() on the `as` name sets the
            // flag the thread watches.
            return self;
          },
          py::return_value_policy::reference)
      .def("__exit__", [](Cancellation &self, const py::args &) {
        self.exit();
        // False lets an exception raised in the block, Cancelled included, carry on to the caller.
        return false;
      });
  // As a KeyboardInterrupt it passes through `except Exception` handlers.
  py::register_local_exception<detail::Cancelled>(m, "Cancelled",
                                                  PyExc_KeyboardInterrupt);
}

// The template bodies are in this source file, so other files can link only to the flavours
// instantiated here.
template void define_hash_password<CoreLock::kHeld>(py::module_ &);
template void define_hash_password<CoreLock::kReleased>(py::module_ &);
template void define_bytes_functions<CoreLock::kHeld>(py::module_ &);
template void define_bytes_functions<CoreLock::kReleased>(py::module_ &);
template void define_file_functions<CoreLock::kHeld>(py::module_ &);
template void define_file_functions<CoreLock::kReleased>(py::module_ &);

std::string extract_salt(const std::string &hash) {
  char salt[256];
  // The buffer starts uninitialised, so it is read only after the core returns 0.
  if (::extract_salt(hash.c_str(), salt, sizeof salt) != 0) {
    throw std::invalid_argument("Malformed hash string -- cannot extract salt");
  }
  return std::string(salt);
}

PyObject *create_module(const char *name, py::module_::module_def &definition,
                        void (*define)(py::module_ &)) {
  const char *runtime_version = Py_GetVersion();
  // Uses plain C API calls only, ahead of any pybind11 setup, so that a mismatched interpreter
  // gets a clean ImportError.
  if (!interpreter_version_matches(runtime_version, kCompiledPythonVersion)) {
    PyErr_Format(PyExc_ImportError,
                 "Python version mismatch: module was compiled for Python %s, "
                 "but the interpreter version is incompatible: %s.",
                 kCompiledPythonVersion, runtime_version);
    return nullptr;
  }
  // The Python error is already set; null passes it on to the importer.
  if (!take_simd_variable()) {
    return nullptr;
  }
  py::detail::get_internals();
  // Python keeps a pointer to the definition, so it must live as long as the module.
  auto m = py::module_::create_extension_module(name, nullptr, &definition);
  try {
    define(m);
    return m.ptr();
  }
  // Expands to the catch clauses of the try above, which turn an exception from define into a
  // Python error and return null.
  PYBIND11_CATCH_INIT_EXCEPTIONS
}

} // namespace morvex::binding
