// morvex core: password hashing and password-based encryption.
//
// Every buffer handed back through a pointer result or an output argument is
// allocated with malloc and belongs to the caller, who releases it with free.
// Result codes: 0 success, -1 failure, -2 wrong password (decryption only).
#ifndef MORVEX_H
#define MORVEX_H

#include <stdint.h>

#if defined(__GNUC__)
#define MORVEX_API __attribute__((visibility("default")))
#else
#define MORVEX_API
#endif

// On functions that return a result code: ignoring it is a compile warning.
// An attribute only, so the symbols and the calling convention stay as they
// are.
#if defined(__cplusplus)
#define MORVEX_CHECK_RESULT [[nodiscard]]
#elif defined(__GNUC__)
#define MORVEX_CHECK_RESULT __attribute__((warn_unused_result))
#else
#define MORVEX_CHECK_RESULT
#endif

#ifdef __cplusplus
#include <cstdlib>
#include <memory>
#include <string>
extern "C" {
#endif

// Hash string: "$" salt "$/$" digest, followed by "$" tail-digest after 1 or 2
// rounds. Returns a malloc'd NUL-terminated hash string, or NULL when the
// low five bits of cost are all ones or memory runs out. A NULL salt draws a
// fresh 16-character salt from the system random source.
MORVEX_API char *hash_password(const char *password, int32_t cost,
                               const char *salt);

// Copies the salt of a hash string (the bytes between its first two "$") and
// a NUL into out. Returns -1, leaving out untouched, when the text does not
// start with "$", has no second "$", or the salt does not fit out_size.
MORVEX_CHECK_RESULT MORVEX_API int32_t extract_salt(const char *hash, char *out,
                                                    uint64_t out_size);

// In-memory "MORVEX01" containers.
MORVEX_CHECK_RESULT MORVEX_API int32_t
encrypt_bytes(const unsigned char *data, uint64_t size, const char *password,
              int32_t cost, unsigned char **out, uint64_t *out_size);
MORVEX_CHECK_RESULT MORVEX_API int32_t decrypt_bytes(const unsigned char *data,
                                                     uint64_t size,
                                                     const char *password,
                                                     unsigned char **out,
                                                     uint64_t *out_size);

// The block transform and its parts; buffers are changed in place.
MORVEX_API void rotate_left(unsigned char *buffer, uint64_t size,
                            int32_t count);
MORVEX_API void rotate_right(unsigned char *buffer, uint64_t size,
                             int32_t count);
MORVEX_API void xor_bytes(unsigned char *buffer, uint64_t size,
                          const unsigned char *key, uint64_t key_length);
MORVEX_API void byte_manipulations(unsigned char *buffer, uint64_t size,
                                   const unsigned char *key,
                                   uint64_t key_length, int32_t block_number);
MORVEX_API void byte_manipulations_reverse(unsigned char *buffer, uint64_t size,
                                           const unsigned char *key,
                                           uint64_t key_length,
                                           int32_t block_number);

#ifdef __cplusplus
}

// Fills buffer with count bytes from /dev/urandom. Returns 0 when every byte
// arrived, a negative value otherwise.
MORVEX_CHECK_RESULT MORVEX_API int32_t get_random_bytes(unsigned char *buffer,
                                                        uint64_t count);

// A 16-character hash salt. Throws std::runtime_error when the random source
// cannot deliver, rather than building a predictable salt.
MORVEX_API std::string generate_salt();

// A 16-character container salt: random bytes mixed with a process-wide
// counter and the clock.
MORVEX_API std::string generate_cipher_salt();

// Streaming file encryption into a "MORVEX01" container and back. threads <= 0
// means one per hardware thread; io_buf_mb <= 0 means 4 MiB chunks.
MORVEX_CHECK_RESULT MORVEX_API int32_t encrypt_file(
    const char *input_file, const char *output_file, const char *password,
    int32_t cost, int32_t threads, int32_t io_buf_mb);
MORVEX_CHECK_RESULT MORVEX_API int32_t decrypt_file(const char *input_file,
                                                    const char *output_file,
                                                    const char *password,
                                                    int32_t threads,
                                                    int32_t io_buf_mb);

namespace morvex {

// Owns a buffer or text the core handed back, and frees it on every path.
struct FreeDeleter {
  void operator()(void *buffer) const { std::free(buffer); }
};
template <typename T> using MallocPtr = std::unique_ptr<T, FreeDeleter>;

} // namespace morvex
#endif

#endif
