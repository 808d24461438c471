// The _morvex extension module: thin wrappers that convert Python arguments,
// call one core function each and turn its failure codes into exceptions.
// Hashing and in-memory encryption keep the interpreter lock; the file
// functions release it.
#include "docstrings.h"
#include "wrappers.h"

namespace py = pybind11;

namespace {

using morvex::binding::CoreLock;

void define_module(py::module_ &m) {
  namespace binding = morvex::binding;
  namespace docs = morvex::binding::docs;
  m.doc() = docs::kModule;
  binding::define_hash_password<CoreLock::kHeld>(m);
  m.def("extract_salt", &binding::extract_salt, py::arg("hash"),
        docs::kExtractSalt);
  binding::define_bytes_functions<CoreLock::kHeld>(m);
  binding::define_file_functions<CoreLock::kHeld>(m);
  m.attr("__version__") = MORVEX_VERSION;
}

py::module_::module_def module_definition;

} // namespace

extern "C" PYBIND11_EXPORT PyObject *PyInit__morvex() {
  return morvex::binding::create_module("_morvex", module_definition,
                                        define_module);
}
