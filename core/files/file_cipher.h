// Internal to the core: file encryption with the salt supplied by the caller.
#ifndef MORVEX_FILES_FILE_CIPHER_H
#define MORVEX_FILES_FILE_CIPHER_H

#include <cstdint>
#include <string>

namespace morvex::detail {

// encrypt_file, drawing its salt from make_salt once the input is open, and
// returning kVerifierTooLong (cipher/container.h) where encrypt_file returns
// -1 for that cause. encrypt_file passes generate_cipher_salt; tests pass a
// fixed salt to compare files with known containers.
[[nodiscard]] int32_t encrypt_file_with_salt(const char *input_file,
                                             const char *output_file,
                                             const char *password, int32_t cost,
                                             int32_t threads, int32_t io_buf_mb,
                                             std::string (*make_salt)());

} // namespace morvex::detail

#endif
