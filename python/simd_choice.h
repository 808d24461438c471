// The vector path of the hash, chosen by hand: both extension modules take
// the path that MORVEX_SIMD names as they load, and `morvex bench` prints the
// path in use.
#ifndef MORVEX_PYTHON_SIMD_CHOICE_H
#define MORVEX_PYTHON_SIMD_CHOICE_H

#include <pybind11/pybind11.h>

namespace morvex::binding {

// The name of the environment variable that chooses the path.
inline constexpr const char *kSimdVariable = "MORVEX_SIMD";

// Makes this module's copy of the core take the path that MORVEX_SIMD names,
// if it names one; an empty or unset variable changes nothing. Returns false
// with a Python exception set that names the variable (ValueError for a name
// the hash does not know, RuntimeError for a path this CPU does not run).
// Each extension module calls it as it loads, so that every function of the
// package, in either module, takes the same path.
bool take_simd_variable();

// Registers force_simd_path and simd_path in m.
void define_simd_choice(pybind11::module_ &m);

} // namespace morvex::binding

#endif
