// The wrapper bodies behind the module functions, shared by the extension
// modules _morvex and _unlocked, and the entry code that both modules run.
#ifndef MORVEX_PYTHON_WRAPPERS_H
#define MORVEX_PYTHON_WRAPPERS_H

#include "support/cancellation.h"

#include <pybind11/pybind11.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

namespace morvex::binding {

namespace py = pybind11;

// Whether a wrapper keeps the interpreter lock during its core call. Either
// way, arguments are converted and results built with the lock held.
// kReleased is the package's flavour (_unlocked): its calls can also be
// stopped through a Cancellation (define_cancellation), and its encryption
// raises ValueError when the password's verifier does not fit the container,
// and the OSError of a file that failed, instead of the extension's generic
// failure.
enum class CoreLock { kHeld, kReleased };

// Register hash_password, and encrypt_bytes with decrypt_bytes, in m, with
// the same arguments and docstrings in both modules; `lock` says whether
// their core calls keep the interpreter lock. Two calls, so that _morvex can
// register extract_salt in between.
template <CoreLock lock> void define_hash_password(py::module_ &m);
template <CoreLock lock> void define_bytes_functions(py::module_ &m);

// Register encrypt_file and decrypt_file, which run without the lock in both
// modules; `lock` picks the flavour as above.
template <CoreLock lock> void define_file_functions(py::module_ &m);

// Register the class Cancellation: `with Cancellation() as c:` makes the
// thread's calls of the kReleased functions stop, raising the registered
// Cancelled (a KeyboardInterrupt), at the next hash round or file chunk once
// c.cancel() is called from any thread. What an interrupted file call wrote
// stays: the package writes into a staged output, which it discards.
void define_cancellation(py::module_ &m);

// The flag of the Cancellation that the calling thread has entered, or one
// that is never set.
const std::atomic<bool> &entered_cancellation_flag() noexcept;

// Runs core work with the interpreter lock released, stoppable through the
// Cancellation that the calling thread has entered: the package's way of
// calling the core. The work touches no Python object; the lock is taken back
// before a result or an exception leaves.
template <typename CoreCall> auto call_core_unlocked(CoreCall &&core_call) {
  const detail::CancellationScope scope(entered_cancellation_flag());
  py::gil_scoped_release release;
  return std::forward<CoreCall>(core_call)();
}

// Raises the OSError of the failure that the file call just made on this
// thread recorded (support/file_io.h), naming input_file or output_file as
// given; returns when it recorded none. The package's file functions call it
// on failure: their errors are OSError subclasses (FileNotFoundError,
// PermissionError, ...) with errno and filename, as open() raises.
void raise_file_failure(const std::string &input_file,
                        const std::string &output_file);

// Raises ValueError saying that the password is too long when a core code
// says that its verifier does not fit the container's length field.
void check_verifier_fits(int32_t code);

std::string extract_salt(const std::string &hash);

// The body of a module entry: checks the interpreter version, takes the
// vector path that MORVEX_SIMD names (take_simd_variable), creates the module
// `name` and lets `define` fill it. Returns the module, or null with
// an ImportError set.
PyObject *create_module(const char *name, py::module_::module_def &definition,
                        void (*define)(py::module_ &));

} // namespace morvex::binding

#endif
