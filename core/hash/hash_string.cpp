// Reading the salt back out of a hash string ("$" salt "$/$" digest ...).
#include "morvex.h"

#include <cstddef>
#include <cstring>

extern "C" int32_t extract_salt(const char *hash, char *out,
                                uint64_t out_size) {
  if (hash == nullptr || hash[0] != '$') {
    return -1;
  }
  const char *salt = hash + 1;
  const char *end = std::strchr(salt, '$');
  if (end == nullptr) {
    return -1;
  }
  const auto length = static_cast<std::size_t>(end - salt);
  if (length >= out_size) {
    return -1;
  }
  std::memcpy(out, salt, length);
  out[length] = '\0';
  return 0;
}
