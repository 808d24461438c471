// The published test vectors of the formats, from tests/data/vectors.json
// (the file the Python tests read too); every byte string is hex. The build
// writes the tables into published_vectors.inc when it is configured.
#ifndef MORVEX_TESTS_PUBLISHED_VECTORS_H
#define MORVEX_TESTS_PUBLISHED_VECTORS_H

#include <cstdint>

namespace published {

// hash_password(password, cost, salt) == hash.
struct HashVector {
  const char *password;
  int32_t cost;
  const char *salt;
  const char *hash;
};

// forward is input after byte_manipulations(input, key, block).
struct BlockVector {
  const char *key;
  int32_t block;
  const char *input;
  const char *forward;
};

// decrypt_bytes(container, password) == plaintext, and encrypting plaintext
// with this salt and cost makes exactly this container.
struct ContainerVector {
  const char *password;
  int32_t cost;
  const char *salt;
  const char *plaintext;
  const char *container;
};

#include "published_vectors.inc"

} // namespace published

#endif
