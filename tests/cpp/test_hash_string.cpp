/*
 * Checks that extract_salt copies the text between a leading '$' and the next '$' into the
 * caller's buffer and returns 0, or returns -1 on failure. A table pairs hashes with buffer sizes;
 * separate tests cover a null hash, bytes outside ASCII and the longest salt that fits.
 */
#include "morvex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

constexpr char kUntouched = '#';

struct ExtractCase {
  const char *hash;
  uint64_t buffer_size;
  int32_t result;
  const char *salt; // expected content when result is 0
};

TEST(ExtractSalt, Table) {
  const ExtractCase cases[] = {
      {"$abc$/$digest", 16, 0, "abc"},
      {"$$", 16, 0, ""},
      {"$$/$d", 1, 0, ""},
      {"$$", 0, -1, nullptr},
      {"$abc$", 4, 0, "abc"}, // exactly size - 1 bytes fit
      {"$abcd$", 4, -1, nullptr},
      {"", 16, -1, nullptr},
      {"$", 16, -1, nullptr},
      {"$abc", 16, -1, nullptr},
      {"abc$def$", 16, -1, nullptr},
      {"$a$b$c", 16, 0, "a"},
      {"$long$/$d$tail", 16, 0, "long"},
  };
  for (const auto &c : cases) {
    // Larger than every buffer_size in the table, so the size passed in sets the limit, not the
    // array.
    char out[32];
    std::memset(out, kUntouched, sizeof out);
    EXPECT_EQ(extract_salt(c.hash, out, c.buffer_size), c.result) << c.hash;
    if (c.result == 0) {
      EXPECT_STREQ(out, c.salt) << c.hash;
    } else {
      EXPECT_EQ(out[0], kUntouched) << "buffer written on failure: " << c.hash;
    }
  }
}

TEST(ExtractSalt, NullHashFails) {
  char out[4] = {kUntouched};
  EXPECT_EQ(extract_salt(nullptr, out, sizeof out), -1);
  EXPECT_EQ(out[0], kUntouched);
}

TEST(ExtractSalt, SaltBytesAreCopiedUnchanged) {
  // '~' is no hex digit, so it ends the \x01 escape.
  const std::string hash = "$\x80\xff\x01~$/$d";
  char out[8];
  ASSERT_EQ(extract_salt(hash.c_str(), out, sizeof out), 0);
  EXPECT_EQ(std::string(out), "\x80\xff\x01~");
}

TEST(ExtractSalt, LongestSaltForBufferOf256) {
  char out[256];
  // 255 bytes plus the terminator fill the 256 exactly; one more byte must fail.
  const std::string fits = "$" + std::string(255, 's') + "$/$d";
  const std::string too_long = "$" + std::string(256, 's') + "$/$d";
  EXPECT_EQ(extract_salt(fits.c_str(), out, sizeof out), 0);
  EXPECT_EQ(std::strlen(out), 255u);
  EXPECT_EQ(extract_salt(too_long.c_str(), out, sizeof out), -1);
}

} // namespace
