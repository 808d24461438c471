#include "hash/random_source.h"
#include "morvex.h"
#include "salt_characters.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

constexpr const char *kRandomDevice = "/dev/urandom";
constexpr std::size_t kSaltLength = 16;

constexpr uint64_t kMaxRead = SSIZE_MAX;

std::atomic<const char *> random_device_override{nullptr};

// Reads until all count bytes have arrived; a read may deliver fewer bytes
// than asked or be interrupted by a signal.
bool read_fully(int fd, unsigned char *buffer, uint64_t count) {
  while (count > 0) {
    // At most SSIZE_MAX, which a size_t holds.
    const auto chunk =
        static_cast<std::size_t>(count < kMaxRead ? count : kMaxRead);
    const ssize_t got = read(fd, buffer, chunk);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return false;
    }
    buffer += got;
    count -= static_cast<uint64_t>(got);
  }
  return true;
}

} // namespace

namespace morvex::detail {

void set_random_device_path_for_testing(const char *path) {
  random_device_override.store(path);
}

} // namespace morvex::detail

int32_t get_random_bytes(unsigned char *buffer, uint64_t count) {
  const char *override_path = random_device_override.load();
  const int fd = open(override_path != nullptr ? override_path : kRandomDevice,
                      O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return fd;
  }
  const bool complete = read_fully(fd, buffer, count);
  const int closed = close(fd);
  return complete ? closed : -1;
}

std::string generate_salt() {
  unsigned char random[kSaltLength];
  if (get_random_bytes(random, sizeof random) != 0) {
    // A salt built from bytes that never arrived would be predictable.
    throw std::runtime_error("generate_salt: the system random source failed");
  }
  std::string salt(kSaltLength, '\0');
  salt[0] = morvex::detail::salt_letter(random[0]);
  for (std::size_t i = 1; i < kSaltLength; ++i) {
    salt[i] = morvex::detail::salt_character(random[i]);
  }
  return salt;
}
