/*
 * Wraps libcrypto's HMAC, SHA-256, HKDF and ChaCha20-Poly1305 behind small functions that report
 * failure as false. The algorithm objects are fetched on first use and shared read-only by later
 * calls, while contexts belong to a single call or to one ChunkCipher. A ChunkCipher is keyed once
 * in its constructor and must be ready() before seal or open can succeed. Both of those build
 * their nonce from the chunk's index and final flag, so a chunk opens only under the index and
 * flag it was sealed with.
 */
#include "sealed/crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <climits>
#include <cstring>
#include <memory>

namespace morvex::sealed {

// A plain memset just before the object dies could be dropped as a dead store, so both keys go
// through wipe.
Keys::~Keys() {
  detail::wipe(payload.data(), payload.size());
  detail::wipe(header.data(), header.size());
}

// The secret alone is wiped: version, cost, lanes and salt stand readable in the container's
// header anyway.
PasswordKey::~PasswordKey() { detail::wipe(secret.data(), secret.size()); }

namespace detail {
namespace {

// The algorithms, fetched once for the life of the process from a library
// context that loads no configuration file; any member is null when the
// library cannot provide it.
struct Algorithms {
  OSSL_LIB_CTX *library = nullptr;
  EVP_CIPHER *aead = nullptr;
  EVP_MAC *hmac = nullptr;
  EVP_KDF *hkdf = nullptr;
  EVP_MD *sha256 = nullptr;

  Algorithms() {
    library = OSSL_LIB_CTX_new();
    // A null context would mean the process's default library context to the fetch calls, so they
    // are skipped and the members stay null.
    if (library != nullptr) {
      aead = EVP_CIPHER_fetch(library, "ChaCha20-Poly1305", nullptr);
      hmac = EVP_MAC_fetch(library, "HMAC", nullptr);
      hkdf = EVP_KDF_fetch(library, "HKDF", nullptr);
      sha256 = EVP_MD_fetch(library, "SHA2-256", nullptr);
    }
  }
};

const Algorithms &algorithms() {
  // Kept until the process ends: worker threads may use it until then.
  static const Algorithms *const fetched = new Algorithms();
  return *fetched;
}

// An array rather than a literal because the parameter constructor takes a non-const char pointer.
// The length 0 passed with it makes the library measure the string itself.
char kSha256Name[] = "SHA256";

struct MacContextFree {
  void operator()(EVP_MAC_CTX *context) const { EVP_MAC_CTX_free(context); }
};
struct KdfContextFree {
  void operator()(EVP_KDF_CTX *context) const { EVP_KDF_CTX_free(context); }
};

// The library takes lengths as int.
bool fits_int(size_t size) { return size <= size_t{INT_MAX}; }

} // namespace

void wipe(void *data, size_t size) { OPENSSL_cleanse(data, size); }

bool equal_in_constant_time(const void *a, const void *b, size_t size) {
  return CRYPTO_memcmp(a, b, size) == 0;
}

// Each call makes its own context, so calls on different threads share nothing but the fetched
// algorithm.
bool hmac_sha256(const unsigned char *key, size_t key_size,
                 const unsigned char *data, size_t size,
                 unsigned char (&out)[kSha256Size]) {
  const Algorithms &found = algorithms();
  if (found.hmac == nullptr) {
    return false;
  }
  const std::unique_ptr<EVP_MAC_CTX, MacContextFree> context(
      EVP_MAC_CTX_new(found.hmac));
  const OSSL_PARAM parameters[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, kSha256Name, 0),
      OSSL_PARAM_construct_end()};
  size_t written = 0;
  // The chain stops at the first failure, so a null context is never passed to init. A short MAC
  // counts as a failure too.
  return context != nullptr &&
         EVP_MAC_init(context.get(), key, key_size, parameters) == 1 &&
         EVP_MAC_update(context.get(), data, size) == 1 &&
         EVP_MAC_final(context.get(), out, &written, sizeof out) == 1 &&
         written == sizeof out;
}

bool sha256(const unsigned char *data, size_t size,
            unsigned char (&out)[kSha256Size]) {
  const Algorithms &found = algorithms();
  unsigned int written = 0;
  return found.sha256 != nullptr &&
         EVP_Digest(data, size, out, &written, found.sha256, nullptr) == 1 &&
         written == sizeof out;
}

bool hkdf_sha256(const unsigned char *ikm, size_t ikm_size,
                 const unsigned char *salt, size_t salt_size,
                 std::string_view info, unsigned char *out, size_t out_size,
                 HkdfMode mode) {
  const Algorithms &found = algorithms();
  if (found.hkdf == nullptr) {
    return false;
  }
  // The parameter list holds the address of this number and not its value, so it must stay alive
  // until the derive call below.
  int mode_number = EVP_KDF_HKDF_MODE_EXTRACT_AND_EXPAND;
  if (mode == HkdfMode::extract_only) {
    mode_number = EVP_KDF_HKDF_MODE_EXTRACT_ONLY;
  } else if (mode == HkdfMode::expand_only) {
    mode_number = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
  }
  const std::unique_ptr<EVP_KDF_CTX, KdfContextFree> context(
      EVP_KDF_CTX_new(found.hkdf));
  // Salt and info only when there are any: the library refuses an empty
  // octet string that points nowhere.
  OSSL_PARAM parameters[6];
  // Digest, mode, key, salt and info make at most five entries, and the terminator takes the sixth
  // slot. Another parameter needs a larger array.
  size_t count = 0;
  parameters[count++] =
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, kSha256Name, 0);
  parameters[count++] =
      OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode_number);
  // The library reads these buffers and never writes them.
  parameters[count++] = OSSL_PARAM_construct_octet_string(
      OSSL_KDF_PARAM_KEY, const_cast<unsigned char *>(ikm), ikm_size);
  if (salt_size > 0) {
    parameters[count++] = OSSL_PARAM_construct_octet_string(
        OSSL_KDF_PARAM_SALT, const_cast<unsigned char *>(salt), salt_size);
  }
  if (!info.empty()) {
    parameters[count++] = OSSL_PARAM_construct_octet_string(
        OSSL_KDF_PARAM_INFO, const_cast<char *>(info.data()), info.size());
  }
  // The library reads up to this terminator; without salt and info it lands in slot 3.
  parameters[count] = OSSL_PARAM_construct_end();
  return context != nullptr &&
         EVP_KDF_derive(context.get(), out, out_size, parameters) == 1;
}

// Index 258 is 0x0102, so nonce[10] becomes 2 and nonce[9] becomes 1. The eight index bytes fill
// positions 3 to 10.
void chunk_nonce(uint64_t index, bool final,
                 unsigned char (&nonce)[kNonceSize]) {
  // The loop does not reach bytes 0 to 2, so their zeros come from here.
  std::memset(nonce, 0, sizeof nonce);
  for (size_t byte = 0; byte < 8; ++byte) {
    nonce[10 - byte] = static_cast<unsigned char>(index >> (8 * byte));
  }
  // Because the flag is part of the nonce, a stream cut off after a non-final chunk cannot pass
  // that chunk off as the last one.
  nonce[11] = final ? 1 : 0;
}

// One context for each direction, both under the same key. open also borrows the encrypting one to
// undo a failed decryption in place.
struct ChunkCipher::Context {
  EVP_CIPHER_CTX *encrypt = nullptr;
  EVP_CIPHER_CTX *decrypt = nullptr;
};

ChunkCipher::ChunkCipher(const std::array<unsigned char, kKeySize> &key)
    : context_(nullptr) {
  const Algorithms &found = algorithms();
  if (found.aead == nullptr) {
    return;
  }
  // The unique_ptr frees only the struct, not the two library contexts in it. Ownership passes to
  // the destructor once both are keyed; otherwise they are freed below and context_ stays null.
  auto context = std::make_unique<Context>();
  context->encrypt = EVP_CIPHER_CTX_new();
  context->decrypt = EVP_CIPHER_CTX_new();
  // The key is set once; each chunk sets only its nonce.
  if (context->encrypt != nullptr && context->decrypt != nullptr &&
      EVP_EncryptInit_ex2(context->encrypt, found.aead, key.data(), nullptr,
                          nullptr) == 1 &&
      EVP_DecryptInit_ex2(context->decrypt, found.aead, key.data(), nullptr,
                          nullptr) == 1) {
    context_ = context.release();
    return;
  }
  // Either pointer may be null here, which the free function accepts.
  EVP_CIPHER_CTX_free(context->encrypt);
  EVP_CIPHER_CTX_free(context->decrypt);
}

ChunkCipher::~ChunkCipher() {
  if (context_ != nullptr) {
    // Freeing a context wipes the key schedule it holds.
    EVP_CIPHER_CTX_free(context_->encrypt);
    EVP_CIPHER_CTX_free(context_->decrypt);
    delete context_;
  }
}

// The nonce depends on index and final alone, so a caller must not seal two different chunks with
// the same pair under one key: they would share a keystream.
bool ChunkCipher::seal(uint64_t index, bool final, const unsigned char *in,
                       size_t size, unsigned char *out) {
  if (context_ == nullptr || !fits_int(size)) {
    return false;
  }
  EVP_CIPHER_CTX *const context = context_->encrypt;
  unsigned char nonce[kNonceSize];
  chunk_nonce(index, final, nonce);
  int written = 0;
  int finished = 0;
  // Null cipher and key keep those already set, and only the nonce changes. An empty chunk skips
  // the update and yields just a tag. The tag can be fetched only after the final call, and it
  // goes right behind the ciphertext.
  return EVP_EncryptInit_ex2(context, nullptr, nullptr, nonce, nullptr) == 1 &&
         (size == 0 || EVP_EncryptUpdate(context, out, &written, in,
                                         static_cast<int>(size)) == 1) &&
         EVP_EncryptFinal_ex(context, out + written, &finished) == 1 &&
         static_cast<size_t>(written) + static_cast<size_t>(finished) == size &&
         EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_GET_TAG,
                             static_cast<int>(kTagSize), out + size) == 1;
}

bool ChunkCipher::open(uint64_t index, bool final, const unsigned char *in,
                       size_t sealed_size, unsigned char *out) {
  if (context_ == nullptr || sealed_size < kTagSize || !fits_int(sealed_size)) {
    return false;
  }
  EVP_CIPHER_CTX *const context = context_->decrypt;
  // Cannot wrap, since anything shorter than a tag was turned away above.
  const size_t size = sealed_size - kTagSize;
  unsigned char nonce[kNonceSize];
  chunk_nonce(index, final, nonce);
  unsigned char tag[kTagSize];
  // The control call takes a non-const pointer while in is const, so the tag is handed over as a
  // copy.
  std::memcpy(tag, in + size, kTagSize);
  int written = 0;
  int finished = 0;
  // The tag has to be set before the final call, which is the step that compares it. Until then
  // the bytes in out are unproven.
  const bool authentic =
      EVP_DecryptInit_ex2(context, nullptr, nullptr, nonce, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_SET_TAG,
                          static_cast<int>(kTagSize), tag) == 1 &&
      (size == 0 || EVP_DecryptUpdate(context, out, &written, in,
                                      static_cast<int>(size)) == 1) &&
      EVP_DecryptFinal_ex(context, out + written, &finished) == 1 &&
      static_cast<size_t>(written) + static_cast<size_t>(finished) == size;
  if (!authentic && size > 0) {
    if (out == in) {
      // The same keystream again gives back the sealed bytes, so that the
      // chunk can be tried under the other flag.
      written = 0;
      // Encryption and decryption both XOR the same keystream, so encrypting the plaintext under
      // the same nonce restores the ciphertext. The tag behind it was not overwritten. seal sets a
      // new nonce on each call, so nothing of this use carries over.
      if (EVP_EncryptInit_ex2(context_->encrypt, nullptr, nullptr, nonce,
                              nullptr) != 1 ||
          EVP_EncryptUpdate(context_->encrypt, out, &written, out,
                            static_cast<int>(size)) != 1) {
        wipe(out, size);
      }
    } else {
      // What was decrypted before the tag was checked is not to be seen.
      wipe(out, size);
    }
  }
  return authentic;
}

} // namespace detail
} // namespace morvex::sealed
