// The _unlocked extension module: the hashing and in-memory encryption
// functions of _morvex, with the same wrappers, run with the interpreter lock
// released for the core work so that other Python threads keep running.
#include "docstrings.h"
#include "wrappers.h"

namespace py = pybind11;

namespace {

using morvex::binding::CoreLock;

void define_module(py::module_ &m) {
  namespace binding = morvex::binding;
  namespace docs = morvex::binding::docs;
  m.doc() = "morvex._unlocked -- password hashing and in-memory encryption "
            "without the interpreter lock";
  m.def("hash_password", &binding::hash_password<CoreLock::kReleased>,
        py::arg("password"), py::arg("cost") = 10, py::arg("salt") = py::none(),
        docs::kHashPassword);
  m.def("encrypt_bytes", &binding::encrypt_bytes<CoreLock::kReleased>,
        py::arg("data"), py::arg("password"), py::arg("cost") = 10,
        docs::kEncryptBytes);
  m.def("decrypt_bytes", &binding::decrypt_bytes<CoreLock::kReleased>,
        py::arg("data"), py::arg("password"), docs::kDecryptBytes);
}

py::module_::module_def module_definition;

} // namespace

extern "C" PYBIND11_EXPORT PyObject *PyInit__unlocked() {
  return morvex::binding::create_module("_unlocked", module_definition,
                                        define_module);
}
