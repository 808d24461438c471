// The pieces that the package's streams and container files are built from:
// starting and opening a container, and the block transform of a buffer.
#ifndef MORVEX_PYTHON_STREAM_PRIMITIVES_H
#define MORVEX_PYTHON_STREAM_PRIMITIVES_H

#include <pybind11/pybind11.h>

namespace morvex::binding {

// Registers start_container, open_container and BlockCipher in m.
void define_stream_primitives(pybind11::module_ &m);

} // namespace morvex::binding

#endif
