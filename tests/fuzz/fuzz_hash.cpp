// The password hash on arbitrary password and salt bytes at costs 0 to 2:
// derive_hash, the optimised form, must give byte for byte what the plain
// reference form gives, on every vector path this build runs on this CPU (it
// says at start which, tests/cpp/path_coverage.h); hash_password must give the
// same; and the result must be a hash string of the documented layout whose
// salt extract_salt reads back. Texts are heap blocks of exactly their size.
// fuzz_hash_emulated is the same harness on the emulated core
// (tests/emulated), for the vector paths on any CPU.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "hash/derive.h"
#include "hash/simd_path.h"
#include "morvex.h"
#include "reference_hash.h"
#include "tests/cpp/path_coverage.h"

namespace {

using morvex::fuzz::require;

using Owned = morvex::fuzz::MallocPtr<char>;

std::vector<char> c_string(const uint8_t *begin, const uint8_t *end) {
  std::vector<char> text(begin, end);
  text.push_back('\0');
  return text;
}

// "$" salt "$/$" digest, then "$" tail digest after 1 or 2 rounds; digests
// are characters from "%" to "~".
void require_layout(std::string_view hash, std::string_view salt,
                    int32_t cost) {
  const std::string_view opening = "$";
  const std::string_view separator = "$/$";
  require(hash.size() >= 1 + salt.size() + separator.size() + 1 &&
              hash.substr(0, 1) == opening &&
              hash.substr(1, salt.size()) == salt &&
              hash.substr(1 + salt.size(), separator.size()) == separator,
          "hash string begins with $ salt $/$");
  const std::string_view digests =
      hash.substr(1 + salt.size() + separator.size());
  size_t marks = 0;
  for (const char c : digests) {
    if (c == '$') {
      ++marks;
    } else {
      require(c >= '%' && c <= '~', "digest characters");
    }
  }
  require(digests[0] != '$', "the digest is not empty");
  require(marks == (cost < 2 ? 1U : 0U), "long form after 1 or 2 rounds only");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  for (const support::SimdPath path : support::tested_paths()) {
    const std::string why_not = support::force_path(path);
    const std::string how = "fuzzed " + support::how_paths_run();
    std::fprintf(stderr, "fuzz_hash: path %s %s\n",
                 morvex::detail::simd_path_name(path),
                 why_not.empty() ? how.c_str() : why_not.c_str());
  }
  morvex::detail::force_simd_path(std::nullopt);
  return 0;
}

// Input: a cost selector byte, then the password up to the first NUL and the
// salt after it (up to the next NUL, as a C string ends).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const auto cost = static_cast<int32_t>(data[0] % 3);
  const uint8_t *end = data + size;
  const uint8_t *nul =
      static_cast<const uint8_t *>(std::memchr(data + 1, 0, size - 1));
  const std::vector<char> password = c_string(data + 1, nul ? nul : end);
  const std::vector<char> salt = c_string(nul ? nul + 1 : end, end);

  const std::string expected =
      reference::derive_hash(password.data(), cost, salt.data());
  for (const support::SimdPath path : support::tested_paths()) {
    if (support::force_path(path).empty()) {
      const Owned on_path(
          morvex::detail::derive_hash(password.data(), cost, salt.data()));
      require(on_path && on_path.get() == expected,
              "derive_hash equals the reference on every path");
    }
  }
  morvex::detail::force_simd_path(std::nullopt);
  const Owned fast(
      morvex::detail::derive_hash(password.data(), cost, salt.data()));
  const Owned exported(hash_password(password.data(), cost, salt.data()));
  require(fast && exported, "every form returns a hash");
  require(std::strcmp(fast.get(), exported.get()) == 0,
          "hash_password equals derive_hash");

  const std::string_view salt_text(salt.data());
  require_layout(fast.get(), salt_text, cost);
  if (salt_text.find('$') == std::string_view::npos) {
    std::vector<char> extracted(salt_text.size() + 1);
    require(extract_salt(fast.get(), extracted.data(), extracted.size()) == 0 &&
                salt_text == extracted.data(),
            "extract_salt reads the salt back");
  }
  return 0;
}
