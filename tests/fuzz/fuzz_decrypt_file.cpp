// decrypt_file on an arbitrary input file with a fixed password, checked
// against decrypt_bytes on the same bytes: the file's header is read field by
// field from a stream, the memory's from a buffer, and the two must agree on
// the result and on the plaintext. The output is opened only once the
// password is proved, so after any failure it still holds what it held.
// Both files are in-memory files (memfd), reached through /proc/self/fd.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "morvex.h"

namespace {

using morvex::fuzz::kPassword;
using morvex::fuzz::require;

constexpr char kUntouched[] = "output before the call";

using Owned = morvex::fuzz::MallocPtr<unsigned char>;

struct MemoryFile {
  explicit MemoryFile(const char *name) : fd(memfd_create(name, 0)) {
    require(fd >= 0, "memfd_create");
    path = "/proc/self/fd/" + std::to_string(fd);
  }

  void set(const void *data, size_t size) const {
    require(ftruncate(fd, 0) == 0, "ftruncate");
    require(size == 0 ||
                pwrite(fd, data, size, 0) == static_cast<ssize_t>(size),
            "pwrite");
  }

  std::vector<unsigned char> contents() const {
    std::vector<unsigned char> bytes(
        static_cast<size_t>(lseek(fd, 0, SEEK_END)));
    require(bytes.empty() || pread(fd, bytes.data(), bytes.size(), 0) ==
                                 static_cast<ssize_t>(bytes.size()),
            "pread");
    return bytes;
  }

  int fd;
  std::string path;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const MemoryFile input_file("input");
  static const MemoryFile output_file("output");
  std::vector<unsigned char> input(data, data + size);
  morvex::fuzz::bound_stored_cost(input);
  input_file.set(input.data(), input.size());
  output_file.set(kUntouched, sizeof kUntouched);

  // Two worker threads: payloads of more than two blocks are shared out.
  const int32_t result = decrypt_file(
      input_file.path.c_str(), output_file.path.c_str(), kPassword, 2, 1);
  unsigned char *plaintext = nullptr;
  uint64_t plaintext_size = 0;
  const int32_t in_memory = decrypt_bytes(input.data(), input.size(), kPassword,
                                          &plaintext, &plaintext_size);
  const Owned owned(plaintext);
  require(result == in_memory, "decrypt_file and decrypt_bytes agree");
  const std::vector<unsigned char> output = output_file.contents();
  if (result == 0) {
    require(output == std::vector<unsigned char>(plaintext,
                                                 plaintext + plaintext_size),
            "the file decrypts to the bytes' plaintext");
  } else {
    require(output == std::vector<unsigned char>(
                          kUntouched, kUntouched + sizeof kUntouched),
            "a failure leaves the output alone");
  }
  return 0;
}
