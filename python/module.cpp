// The _morvex extension module: thin wrappers that convert Python arguments,
// call one core function each and turn its failure codes into exceptions.
#include "docstrings.h"
#include "morvex.h"
#include "version_check.h"

#include <pybind11/pybind11.h>

#include <stdexcept>
#include <string>

namespace py = pybind11;

namespace {

constexpr const char *kCompiledPythonVersion = "3.12";

std::string extract_salt_wrapper(const std::string &hash) {
  char salt[256];
  if (::extract_salt(hash.c_str(), salt, sizeof salt) != 0) {
    throw std::invalid_argument("Malformed hash string -- cannot extract salt");
  }
  return std::string(salt);
}

void define_module(py::module_ &m) {
  namespace docs = morvex::binding::docs;
  m.doc() = docs::kModule;
  m.def("extract_salt", &extract_salt_wrapper, py::arg("hash"),
        docs::kExtractSalt);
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
