// Internal to the core: redirects the random source, so that tests can make it
// fail (a missing device, a device that delivers too few bytes).
#ifndef MORVEX_HASH_RANDOM_SOURCE_H
#define MORVEX_HASH_RANDOM_SOURCE_H

namespace morvex::detail {

// Reads random bytes from path instead of /dev/urandom; nullptr restores
// /dev/urandom. The path must stay valid until it is replaced.
void set_random_device_path_for_testing(const char *path);

} // namespace morvex::detail

#endif
