// Internal to the core: the characters of generated salts, shared by the hash
// salt and the container salt.
#ifndef MORVEX_SALT_CHARACTERS_H
#define MORVEX_SALT_CHARACTERS_H

#include <cstdint>

namespace morvex::detail {

inline constexpr char kSaltLetters[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// A salt's first character: a letter.
inline char salt_letter(uint64_t value) {
  return kSaltLetters[value % (sizeof kSaltLetters - 1)];
}

// Every later character: one of the 89 from "%" to "}".
inline char salt_character(uint64_t value) {
  constexpr uint64_t kFirst = '%';
  constexpr uint64_t kRange = '}' - '%' + 1;
  return static_cast<char>(kFirst + value % kRange);
}

// Whether a stored byte is one that salt_letter or salt_character makes.
inline bool is_salt_letter(unsigned char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
}
inline bool is_salt_character(unsigned char byte) {
  return byte >= '%' && byte <= '}';
}

} // namespace morvex::detail

#endif
