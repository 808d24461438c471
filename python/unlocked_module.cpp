// The _unlocked extension module, the package's own: the hashing, in-memory
// and file functions of _morvex, with the same wrappers, run with the
// interpreter lock released for the core work so that other Python threads
// keep running, and stoppable through a Cancellation; the sealed containers;
// and the choice of the hash's vector path.
#include "sealed_primitives.h"
#include "simd_choice.h"
#include "stream_primitives.h"
#include "wrappers.h"

namespace py = pybind11;

namespace {

using morvex::binding::CoreLock;

void define_module(py::module_ &m) {
  namespace binding = morvex::binding;
  m.doc() = "morvex._unlocked -- password hashing and encryption without the "
            "interpreter lock, for the morvex package";
  binding::define_hash_password<CoreLock::kReleased>(m);
  binding::define_bytes_functions<CoreLock::kReleased>(m);
  binding::define_file_functions<CoreLock::kReleased>(m);
  binding::define_cancellation(m);
  binding::define_stream_primitives(m);
  binding::define_sealed_primitives(m);
  binding::define_simd_choice(m);
}

py::module_::module_def module_definition;

} // namespace

extern "C" PYBIND11_EXPORT PyObject *PyInit__unlocked() {
  return morvex::binding::create_module("_unlocked", module_definition,
                                        define_module);
}
