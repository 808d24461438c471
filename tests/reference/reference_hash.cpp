// The iterated password hash in its plain form, kept close to the definition
// of the hash so that it can be checked by reading. Each round hashes
// salt + "$" + current and keeps sixteen of its texts in a history that later
// rounds read back; every constant and threshold below is part of the stored
// format.
#include "reference_hash.h"

#include "hash/derive.h"
#include "hash/round_transforms.h"
#include "morvex.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace morvex::detail {

namespace {

ByteVector to_bytes(const std::string &text) {
  return ByteVector(text.begin(), text.end());
}

// Runs one round: appends its 16 history entries and returns its hash string.
// c, the number of entries already kept, sets the round's shape: the long form
// while c <= 47 (rounds 0 to 2), and the third digest's multiplier 1997 once
// c > 73 (from round 5 on).
std::string run_round(const std::string &current, const std::string &salt,
                      std::vector<std::string> &history) {
  const std::size_t c = history.size();
  const ByteVector round_bytes = utf8_bytes(salt + "$" + current);

  int32_t tweak = 0;
  std::string digest3;
  if (c == 0) {
    tweak =
        tweak_from_byte(static_cast<unsigned char>(round_bytes[0] % 90 + 37));
  } else {
    digest3 = history[c - 1];
    tweak = tweak_from_history(history, round_bytes);
  }
  const std::string digest3_start = digest3;

  const MixResult mix = mix_bytes(round_bytes, tweak);
  const std::string &mixed = mix.mixed;
  tweak = mix.tweak;
  const ByteVector mixed_bytes = utf8_bytes(mixed);
  const int32_t step = shuffle_step(tweak);
  const ByteVector shuffled = shuffle_bytes(mixed_bytes, step);
  const std::string shuffled_repr = bytearray_repr(shuffled);

  uint64_t accumulator = 0;
  std::string digest1;
  std::string digest2;
  digit_stream(accumulator, 71, shuffled, digest1, true);
  digit_stream(accumulator, 997, shuffled, digest2, true);
  const ByteVector third_source =
      digest3_start.empty() ? shuffled : to_bytes(digest3_start);
  digit_stream(accumulator, c > 73 ? 1997 : 23, third_source, digest3, false);

  std::string round_hash = "$" + salt + "$/$" + digest1;
  std::string pivot;
  std::string partner;
  if (c > 47) {
    pivot = digest2;
    partner = digest3;
  } else {
    round_hash += "$" + digest3;
    pivot = digest3;
    partner = digest2;
  }

  history.push_back(round_hash);
  history.push_back(shuffled_repr);
  history.push_back(mixed);
  history.push_back(digest1);
  history.push_back(partner);
  history.push_back(round_hash + digest1);
  history.push_back(pivot + mixed);
  history.push_back(pivot + digest1);
  history.push_back(pivot + partner);
  history.push_back(pivot + shuffled_repr);
  history.push_back(pivot + round_hash);
  history.push_back(pivot + mixed);
  history.push_back(mixed + digest1);
  history.push_back(mixed + partner);
  history.push_back(round_hash + shuffled_repr);
  history.push_back(pivot);
  return round_hash;
}

} // namespace

char *reference_derive_hash(const char *password, int32_t cost,
                            const char *salt) {
  if (password == nullptr) {
    throw std::logic_error("derive_hash: password is null");
  }
  const std::string salt_text = salt != nullptr ? salt : generate_salt();
  std::string current = password;
  // The history lives only as long as the rounds that read it.
  std::vector<std::string> history;
  const uint64_t rounds = round_count(cost);
  for (uint64_t r = 0; r < rounds; ++r) {
    current = run_round(current, salt_text, history);
  }
  return malloc_copy(current);
}

} // namespace morvex::detail
