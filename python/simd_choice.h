// The vector path of the hash, chosen by hand: the package forces the path
// that MORVEX_SIMD names when it loads _unlocked, and `morvex bench` prints
// the path in use.
#ifndef MORVEX_PYTHON_SIMD_CHOICE_H
#define MORVEX_PYTHON_SIMD_CHOICE_H

#include <pybind11/pybind11.h>

namespace morvex::binding {

// Registers force_simd_path and simd_path in m.
void define_simd_choice(pybind11::module_ &m);

} // namespace morvex::binding

#endif
