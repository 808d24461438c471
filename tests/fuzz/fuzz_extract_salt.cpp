// extract_salt on arbitrary text and buffer sizes, against a model written
// from its definition: the salt is what lies between a leading "$" and the
// next "$", and it is copied with a NUL only when it fits the buffer;
// otherwise the result is -1 and the buffer is not touched. Text and buffer
// are heap blocks of exactly their size, so any access past them is seen.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "morvex.h"

using morvex::fuzz::require;

// The first input byte is the buffer size (0 to 255); the rest is the text,
// which ends at its first NUL as any C string does.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const size_t buffer_size = data[0];
  std::vector<char> text(data + 1, data + size);
  text.push_back('\0');
  const char *hash = text.data();

  int32_t expected = -1;
  size_t salt_length = 0;
  if (hash[0] == '$') {
    const char *end = std::strchr(hash + 1, '$');
    if (end != nullptr) {
      salt_length = static_cast<size_t>(end - (hash + 1));
      expected = salt_length < buffer_size ? 0 : -1;
    }
  }

  constexpr char kFill = '\x7f';
  std::vector<char> buffer(buffer_size, kFill);
  const int32_t result = extract_salt(hash, buffer.data(), buffer.size());
  require(result == expected, "result as defined");
  if (result == 0) {
    require(std::memcmp(buffer.data(), hash + 1, salt_length) == 0 &&
                buffer[salt_length] == '\0',
            "the salt and a NUL");
  }
  const size_t written = result == 0 ? salt_length + 1 : 0;
  for (size_t i = written; i < buffer.size(); ++i) {
    require(buffer[i] == kFill, "nothing written past the salt's NUL");
  }
  return 0;
}
