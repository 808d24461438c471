// The sealed containers for the package: in memory, between files, and the
// pieces its streams and container files are built from.
#ifndef MORVEX_PYTHON_SEALED_PRIMITIVES_H
#define MORVEX_PYTHON_SEALED_PRIMITIVES_H

#include <pybind11/pybind11.h>

namespace morvex::binding {

// Registers the sealed_* functions, SealedPayload and SealedError in m.
void define_sealed_primitives(pybind11::module_ &m);

} // namespace morvex::binding

#endif
