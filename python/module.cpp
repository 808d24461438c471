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
  using release_gil = py::call_guard<py::gil_scoped_release>;
  m.doc() = docs::kModule;
  binding::define_hash_password<CoreLock::kHeld>(m);
  m.def("extract_salt", &binding::extract_salt, py::arg("hash"),
        docs::kExtractSalt);
  binding::define_bytes_functions<CoreLock::kHeld>(m);
  m.def("encrypt_file", &binding::encrypt_file, py::arg("input_file"),
        py::arg("output_file"), py::arg("password"), py::arg("cost") = 10,
        py::arg("threads") = 1, py::arg("io_buf_mb") = 4, docs::kEncryptFile,
        release_gil());
  m.def("decrypt_file", &binding::decrypt_file, py::arg("input_file"),
        py::arg("output_file"), py::arg("password"), py::arg("threads") = 1,
        py::arg("io_buf_mb") = 4, docs::kDecryptFile, release_gil());
  m.attr("__version__") = MORVEX_VERSION;
}

py::module_::module_def module_definition;

} // namespace

extern "C" PYBIND11_EXPORT PyObject *PyInit__morvex() {
  return morvex::binding::create_module("_morvex", module_definition,
                                        define_module);
}
