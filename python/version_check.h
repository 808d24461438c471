// The import-time rule for the interpreter version, kept apart from the
// module so it can be tested without an interpreter.
#ifndef MORVEX_PYTHON_VERSION_CHECK_H
#define MORVEX_PYTHON_VERSION_CHECK_H

#include <cstring>

namespace morvex::binding {

// True when runtime_version starts with compiled_version ("3.12") and the
// next character is not a digit, so "3.12.1" and "3.12 " match but "3.120"
// does not.
inline bool interpreter_version_matches(const char *runtime_version,
                                        const char *compiled_version) {
  const std::size_t length = std::strlen(compiled_version);
  if (std::strncmp(runtime_version, compiled_version, length) != 0) {
    return false;
  }
  const char next = runtime_version[length];
  return next < '0' || next > '9';
}

} // namespace morvex::binding

#endif
