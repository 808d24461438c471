// The "MORVEX01" container: header layout, key and verifier derivation, and
// the in-memory encryption and decryption built on them.
#include "cipher/container.h"
#include "cipher/parallel_cipher.h"

#include "hash/derive.h"
#include "morvex.h"
#include "support/checked_size.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace morvex::detail {
namespace {

constexpr uint64_t kMaxFieldLength = 0xFFFF;

// The key encrypts the payload; the verifier (the key hashed again with the
// same cost and salt) is stored so decryption can prove the password.
struct ContainerSecrets {
  std::string key;
  std::string verifier;
};

// Fields of a container header as stored.
struct ContainerHeader {
  std::string salt;
  uint16_t cost = 0;
  std::string verifier;
};

using HashFunction = char *(*)(const char *, int32_t, const char *);

// Key: the password hashed with the cost and salt; verifier: the key hashed
// again the same way. The salt ends at its first NUL, as any C text does.
bool derive_secrets(HashFunction hash, const char *password, int32_t cost,
                    const std::string &salt, ContainerSecrets &out) {
  const MallocPtr<char> key(hash(password, cost, salt.c_str()));
  if (!key) {
    return false;
  }
  const MallocPtr<char> verifier(hash(key.get(), cost, salt.c_str()));
  if (!verifier) {
    return false;
  }
  out.key = key.get();
  out.verifier = verifier.get();
  return true;
}

void append_u16(std::string &out, uint64_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}

bool read_u16(const ReadExact &read_exact, uint16_t &value) {
  unsigned char bytes[2];
  if (!read_exact(bytes, sizeof bytes)) {
    return false;
  }
  value = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
  return true;
}

bool read_text(const ReadExact &read_exact, uint16_t length,
               std::string &text) {
  text.resize(length);
  return read_exact(text.data(), length);
}

bool read_header(const ReadExact &read_exact, ContainerHeader &out) {
  char magic[sizeof kContainerMagic];
  if (!read_exact(magic, sizeof magic) ||
      std::memcmp(magic, kContainerMagic, sizeof magic) != 0) {
    return false;
  }
  uint16_t salt_length = 0;
  uint16_t verifier_length = 0;
  ContainerHeader header;
  if (!read_u16(read_exact, salt_length) ||
      !read_text(read_exact, salt_length, header.salt) ||
      !read_u16(read_exact, header.cost) ||
      !read_u16(read_exact, verifier_length) ||
      !read_text(read_exact, verifier_length, header.verifier)) {
    return false;
  }
  out = std::move(header);
  return true;
}

bool verifier_matches(const ContainerSecrets &derived,
                      const ContainerHeader &stored) {
  const std::string &computed = derived.verifier;
  if (computed.size() != stored.verifier.size()) {
    return false;
  }
  // Every byte is compared, so the time taken does not tell how many match.
  unsigned char difference = 0;
  for (size_t i = 0; i < computed.size(); ++i) {
    difference |= static_cast<unsigned char>(computed[i] ^ stored.verifier[i]);
  }
  return difference == 0;
}

// Transforms a payload in place on this thread, blocks numbered from 0.
void transform_payload(unsigned char *payload, size_t size,
                       const std::string &key, Direction direction) {
  const BlockKeySchedule schedule(
      reinterpret_cast<const unsigned char *>(key.data()), key.size());
  parallel_cipher(payload, size, schedule, 0, direction, 1);
}

} // namespace

bool encode_header(const std::string &salt, int32_t cost,
                   const std::string &verifier, std::string &out) {
  if (salt.size() > kMaxFieldLength || verifier.size() > kMaxFieldLength) {
    return false;
  }
  std::string header(kContainerMagic, sizeof kContainerMagic);
  append_u16(header, salt.size());
  header += salt;
  append_u16(header, static_cast<uint32_t>(cost)); // the low 16 bits
  append_u16(header, verifier.size());
  header += verifier;
  out = std::move(header);
  return true;
}

int32_t start_container(const char *password, int32_t cost,
                        const std::string &salt, std::string &header,
                        std::string &key) {
  ContainerSecrets secrets;
  std::string encoded;
  if (!derive_secrets(hash_password, password, cost, salt, secrets)) {
    return -1;
  }
  if (!encode_header(salt, cost, secrets.verifier, encoded)) {
    return kVerifierTooLong;
  }
  header = std::move(encoded);
  key = std::move(secrets.key);
  return 0;
}

int32_t open_container(const ReadExact &read_exact, const char *password,
                       std::string &key) {
  ContainerHeader header;
  ContainerSecrets secrets;
  if (!read_header(read_exact, header) ||
      !derive_secrets(derive_hash, password, header.cost, header.salt,
                      secrets)) {
    return -1;
  }
  if (!verifier_matches(secrets, header)) {
    return -2;
  }
  key = std::move(secrets.key);
  return 0;
}

int32_t encrypt_bytes_with_salt(const unsigned char *data, uint64_t size,
                                const char *password, int32_t cost,
                                const std::string &salt, unsigned char **out,
                                uint64_t *out_size) {
  std::string header;
  std::string key;
  const int32_t started = start_container(password, cost, salt, header, key);
  if (started != 0) {
    return started;
  }
  const uint64_t payload_size = data != nullptr ? size : 0;
  // The whole container must fit the address space.
  if (payload_size > SIZE_MAX - header.size()) {
    return -1;
  }
  const size_t payload_length = checked_size(payload_size);
  const size_t container_size = header.size() + payload_length;
  MallocPtr<unsigned char> container(
      static_cast<unsigned char *>(std::malloc(container_size)));
  if (!container) {
    return -1;
  }
  // The payload is transformed in the container itself; the caller's data is
  // only read.
  unsigned char *payload = container.get() + header.size();
  std::memcpy(container.get(), header.data(), header.size());
  if (payload_length > 0) {
    std::memcpy(payload, data, payload_length);
  }
  transform_payload(payload, payload_length, key, Direction::encrypt);
  *out = container.release();
  *out_size = container_size;
  return 0;
}

} // namespace morvex::detail

int32_t encrypt_bytes(const unsigned char *data, uint64_t size,
                      const char *password, int32_t cost, unsigned char **out,
                      uint64_t *out_size) {
  return morvex::detail::exported_code(morvex::detail::encrypt_bytes_with_salt(
      data, size, password, cost, generate_cipher_salt(), out, out_size));
}

int32_t decrypt_bytes(const unsigned char *data, uint64_t size,
                      const char *password, unsigned char **out,
                      uint64_t *out_size) {
  using namespace morvex::detail;
  if (data == nullptr || size < sizeof kContainerMagic ||
      std::memcmp(data, kContainerMagic, sizeof kContainerMagic) != 0) {
    *out = nullptr;
    *out_size = 0;
    return -1;
  }
  // Every field is checked against the bytes that remain before it is read,
  // so no sum of lengths can wrap around.
  uint64_t consumed = 0;
  const auto read_exact = [&](void *buffer, size_t count) {
    if (count > size - consumed) {
      return false;
    }
    std::memcpy(buffer, data + consumed, count);
    consumed += count;
    return true;
  };
  std::string key;
  const int32_t opened = open_container(read_exact, password, key);
  if (opened != 0) {
    return opened;
  }
  const size_t plaintext_size = checked_size(size - consumed);
  morvex::MallocPtr<unsigned char> plaintext(static_cast<unsigned char *>(
      std::malloc(plaintext_size > 0 ? plaintext_size : 1)));
  if (!plaintext) {
    return -1;
  }
  std::memcpy(plaintext.get(), data + consumed, plaintext_size);
  transform_payload(plaintext.get(), plaintext_size, key, Direction::decrypt);
  *out = plaintext.release();
  *out_size = plaintext_size;
  return 0;
}
