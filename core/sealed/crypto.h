// Internal to the sealed containers: the primitives they take from OpenSSL's
// libcrypto. Algorithms are fetched once from a library context of our own,
// so neither the system's OpenSSL configuration nor other users of the
// library in the process change what they do.
#ifndef MORVEX_SEALED_CRYPTO_H
#define MORVEX_SEALED_CRYPTO_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sealed/sealed.h"

namespace morvex::sealed::detail {

inline constexpr size_t kSha256Size = 32;
inline constexpr size_t kNonceSize = 12;

// Overwrites size bytes at data with zeros in a way the compiler keeps.
void wipe(void *data, size_t size);

// Compares size bytes in time that does not depend on where they differ.
bool equal_in_constant_time(const void *a, const void *b, size_t size);

// HMAC-SHA-256 of data under key into out. False when the library fails.
[[nodiscard]] bool hmac_sha256(const unsigned char *key, size_t key_size,
                               const unsigned char *data, size_t size,
                               unsigned char (&out)[kSha256Size]);

// SHA-256 of data into out. False when the library fails.
[[nodiscard]] bool sha256(const unsigned char *data, size_t size,
                          unsigned char (&out)[kSha256Size]);

// HKDF-SHA-256 of ikm with salt and info, out_size bytes into out: both
// steps (full), the extract step alone (out_size kSha256Size; info unused),
// or the expand step alone (ikm the pseudorandom key; salt unused). False
// when the library fails.
enum class HkdfMode { full, extract_only, expand_only };
[[nodiscard]] bool hkdf_sha256(const unsigned char *ikm, size_t ikm_size,
                               const unsigned char *salt, size_t salt_size,
                               std::string_view info, unsigned char *out,
                               size_t out_size, HkdfMode mode = HkdfMode::full);

// The STREAM nonce of a chunk: its index as an 11-byte big-endian number,
// then 1 for the final chunk and 0 for every other.
void chunk_nonce(uint64_t index, bool final,
                 unsigned char (&nonce)[kNonceSize]);

// ChaCha20-Poly1305 under one payload key, for one thread at a time: each
// worker makes its own.
class ChunkCipher {
public:
  explicit ChunkCipher(const std::array<unsigned char, kKeySize> &key);
  ChunkCipher(const ChunkCipher &) = delete;
  ChunkCipher &operator=(const ChunkCipher &) = delete;
  ~ChunkCipher();

  // False when the library could not set up the cipher.
  bool ready() const { return context_ != nullptr; }

  // Encrypts size bytes of in into out and appends the tag: size + kTagSize
  // bytes. False when the library fails.
  [[nodiscard]] bool seal(uint64_t index, bool final, const unsigned char *in,
                          size_t size, unsigned char *out);
  // Decrypts a sealed chunk of sealed_size bytes (at least kTagSize) into
  // out, sealed_size - kTagSize bytes, or in place when out is in. The
  // plaintext is there before the tag is checked: out must be memory of the
  // sealed stream's own, which nothing reads until this returns true. False
  // when the tag does not match; out then holds nothing of it (its bytes are
  // zero, or in place the sealed bytes again).
  [[nodiscard]] bool open(uint64_t index, bool final, const unsigned char *in,
                          size_t sealed_size, unsigned char *out);

private:
  struct Context;
  Context *context_;
};

} // namespace morvex::sealed::detail

#endif
