/*
 * Lets Python code or an environment variable force the hash onto one vector path. Both ways end
 * in one helper, which looks the name up, asks the core to take the path, and throws one exception
 * for an unknown name and another for a path the CPU refuses. When Python calls the helper,
 * pybind11 translates the throw; while a module loads, take_simd_variable has to set the Python
 * error itself.
 */
#include "simd_choice.h"

#include "hash/simd_path.h"

#include <pybind11/stl.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

namespace morvex::binding {

namespace {

namespace py = pybind11;
using detail::SimdPath;

// The names of the paths, narrowest first: all, or those this CPU runs.
std::string path_names(bool supported_only) {
  std::string names;
  for (const SimdPath path : detail::kSimdPaths) {
    if (!supported_only || detail::simd_path_supported(path)) {
      // The first name gets no separator, so two paths read "portable, avx2".
      names += names.empty() ? "" : ", ";
      names += detail::simd_path_name(path);
    }
  }
  return names;
}

void force_simd_path(const std::optional<std::string> &name) {
  // None from Python arrives as an empty optional, a conversion that pybind11/stl.h supplies.
  if (!name) {
    detail::force_simd_path(std::nullopt);
    return;
  }
  const std::optional<SimdPath> path = detail::simd_path_named(*name);
  if (!path) {
    throw std::invalid_argument(std::string("unknown vector path '") + *name +
                                "' (the paths are " + path_names(false) + ")");
  }
  if (!detail::force_simd_path(*path)) {
    throw std::runtime_error(std::string("this CPU does not run the ") + *name +
                             " path (it runs " + path_names(true) + ")");
  }
}

} // namespace

bool take_simd_variable() {
  const char *name = std::getenv(kSimdVariable);
  if (name == nullptr || *name == '\0') {
    return true;
  }
  // The message may be a local, as PyErr_SetString makes its own Python string from it; returning
  // false lets both catch clauses report and leave in one statement.
  const auto fail = [name](PyObject *type, const std::exception &error) {
    const std::string message =
        std::string(kSimdVariable) + "=" + name + ": " + error.what();
    PyErr_SetString(type, message.c_str());
    return false;
  };
  try {
    force_simd_path(std::string(name));
  } catch (const std::invalid_argument &error) {
    return fail(PyExc_ValueError, error);
  } catch (const std::runtime_error &error) {
    return fail(PyExc_RuntimeError, error);
  }
  return true;
}

void define_simd_choice(py::module_ &m) {
  m.def("force_simd_path", &force_simd_path, py::arg("name"),
        "Make the hash take the vector path of this name (portable, avx2 or "
        "avx512) in this process, or the widest the CPU runs again for None. "
        "Raises ValueError for an unknown name and RuntimeError for a path "
        "this CPU does not run.");
  m.def(
      "simd_path",
      [] { return detail::simd_path_name(detail::active_simd_path()); },
      "The name of the vector path the hash takes in this process.");
}

} // namespace morvex::binding
