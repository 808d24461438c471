// decrypt_bytes on arbitrary input with a fixed password. Properties: no crash
// and no read outside the input (the input lies in a heap buffer of exactly
// its size); the result is 0 or -2 exactly when the input holds a whole
// header, else -1; the output arguments are written as documented for each
// result; and a container that decrypts is exactly what encrypting its
// plaintext again with the stored salt and cost gives.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cipher/container.h"
#include "fuzz_support.h"
#include "morvex.h"

namespace {

using morvex::fuzz::header_size;
using morvex::fuzz::kPassword;
using morvex::fuzz::read_u16;
using morvex::fuzz::require;

using Owned = morvex::fuzz::MallocPtr<unsigned char>;

// Encrypting the plaintext again with the header fields of the container that
// it came from gives that container back.
void require_encrypts_back(const std::vector<unsigned char> &container,
                           const unsigned char *plaintext, uint64_t size) {
  const size_t salt_length = read_u16(container, 8);
  const std::string salt(container.begin() + 10,
                         container.begin() + 10 +
                             static_cast<std::ptrdiff_t>(salt_length));
  const uint16_t cost = read_u16(container, 10 + salt_length);
  if ((cost & 31) == 31) {
    return; // Only decryption accepts a cost that runs no round.
  }
  unsigned char *again = nullptr;
  uint64_t again_size = 0;
  require(morvex::detail::encrypt_bytes_with_salt(
              plaintext, size, kPassword, cost, salt, &again, &again_size) == 0,
          "a decrypted plaintext encrypts again");
  const Owned owned(again);
  require(again_size == container.size() &&
              std::memcmp(again, container.data(), container.size()) == 0,
          "encrypting the plaintext again gives the container back");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<unsigned char> input(data, data + size);
  morvex::fuzz::bound_stored_cost(input);
  const size_t header = header_size(input);

  unsigned char sentinel = 0;
  unsigned char *out = &sentinel;
  uint64_t out_size = 12345;
  const int32_t result =
      decrypt_bytes(input.data(), input.size(), kPassword, &out, &out_size);
  const Owned plaintext(result == 0 ? out : nullptr);
  require((result == 0 || result == -2) == (header > 0),
          "0 or -2 for a whole header, -1 otherwise");
  if (result == 0) {
    require(out != nullptr && out != &sentinel, "a plaintext buffer");
    require(out_size == input.size() - header,
            "the payload is everything after the header");
    require_encrypts_back(input, out, out_size);
  } else if (input.size() < 8 ||
             std::memcmp(input.data(), "MORVEX01", 8) != 0) {
    require(out == nullptr && out_size == 0,
            "not a container: the outputs are cleared");
  } else {
    require(out == &sentinel && out_size == 12345,
            "any other failure leaves the outputs alone");
  }
  return 0;
}
