// The wrapper bodies behind the module functions, shared by the extension
// modules _morvex and _unlocked, and the entry code that both modules run.
#ifndef MORVEX_PYTHON_WRAPPERS_H
#define MORVEX_PYTHON_WRAPPERS_H

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

namespace morvex::binding {

namespace py = pybind11;

// Whether a wrapper keeps the interpreter lock during its core call. Either
// way, arguments are converted and results built with the lock held.
enum class CoreLock { kHeld, kReleased };

// Register hash_password, and encrypt_bytes with decrypt_bytes, in m, with
// the same arguments and docstrings in both modules; `lock` says whether
// their core calls keep the interpreter lock. Two calls, so that _morvex can
// register extract_salt in between.
template <CoreLock lock> void define_hash_password(py::module_ &m);
template <CoreLock lock> void define_bytes_functions(py::module_ &m);

std::string extract_salt(const std::string &hash);

// The file wrappers are registered with the call guard that releases the
// lock: they see only the strings and integers converted before the release.
void encrypt_file(const std::string &input_file, const std::string &output_file,
                  const std::string &password, int32_t cost, int32_t threads,
                  int32_t io_buf_mb);
void decrypt_file(const std::string &input_file, const std::string &output_file,
                  const std::string &password, int32_t threads,
                  int32_t io_buf_mb);

// The body of a module entry: checks the interpreter version, creates the
// module `name` and lets `define` fill it. Returns the module, or null with
// an ImportError set.
PyObject *create_module(const char *name, py::module_::module_def &definition,
                        void (*define)(py::module_ &));

} // namespace morvex::binding

#endif
