// The iterated password hash in its plain form, written from its definition
// step by step so that it can be checked by reading, and sharing no code with
// core/: a fault in the core's transforms shows up as a difference instead of
// being copied here. Each round hashes salt + "$" + current and keeps sixteen
// of its texts in a history that later rounds read back; every constant and
// threshold below is part of the stored format. Nothing here is meant to be
// fast.
#include "reference_hash.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace reference {

namespace {

using ByteVector = std::vector<unsigned char>;

// Remainder and quotient rounded toward minus infinity.
int64_t floor_mod(int64_t value, int64_t divisor) {
  const int64_t remainder = value % divisor;
  return remainder < 0 ? remainder + divisor : remainder;
}

int64_t floor_div(int64_t value, int64_t divisor) {
  return (value - floor_mod(value, divisor)) / divisor;
}

ByteVector bytes_of(std::string_view text) {
  return ByteVector(text.begin(), text.end());
}

// Every byte taken as the code point of the same value, written in UTF-8.
ByteVector utf8_bytes(std::string_view text) {
  ByteVector out;
  for (const unsigned char b : bytes_of(text)) {
    if (b <= 0x7F) {
      out.push_back(b);
    } else if (b <= 0xBF) {
      out.push_back(0xC2);
      out.push_back(b);
    } else {
      out.push_back(0xC3);
      out.push_back(static_cast<unsigned char>(b - 0x40));
    }
  }
  return out;
}

int32_t tweak_from_byte(unsigned char x) {
  if (x < 0x80) {
    return x >= 97 ? x - 70 : x - 64;
  }
  return x <= 0xBF ? 124 : 125;
}

struct Mixed {
  std::string mixed;
  int32_t tweak;
};

Mixed mix_bytes(const ByteVector &bytes, int32_t t) {
  std::string out;
  for (const unsigned char b : bytes) {
    const int64_t v = int64_t{t} * 113 + b;
    const int64_t m = floor_mod(v, 90);
    const int64_t q = floor_div(v, 90);
    const int64_t m2 = floor_mod(q, 90);
    out.push_back(static_cast<char>((m2 + 37) & m));
    t = t + 2 > 48 ? t - 21 : t + 2;
  }
  return {out, t};
}

// Josephus order: the element at (p + k - 1) mod n leaves the working list,
// and p then designates the one after it.
ByteVector shuffle_bytes(const ByteVector &bytes, int32_t k) {
  ByteVector working = bytes;
  ByteVector out;
  int64_t p = 0;
  while (!working.empty()) {
    const auto n = static_cast<int64_t>(working.size());
    p = floor_mod(p + k - 1, n);
    out.push_back(working[static_cast<std::size_t>(p)]);
    working.erase(working.begin() + static_cast<std::ptrdiff_t>(p));
  }
  return out;
}

std::string bytearray_repr(const ByteVector &bytes) {
  const char *const hex = "0123456789abcdef";
  std::string out = "bytearray(b'";
  for (const unsigned char c : bytes) {
    if (c == 0x5C) {
      out += "\\\\";
    } else if (c == 0x27) {
      out += "\\'";
    } else if (c == 0x0A) {
      out += "\\n";
    } else if (c == 0x0D) {
      out += "\\r";
    } else if (c == 0x09) {
      out += "\\t";
    } else if (c < 0x20 || c > 0x7E) {
      out += "\\x";
      out += hex[c / 16];
      out += hex[c % 16];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "')";
}

void digit_stream(uint64_t &a, uint64_t multiplier, const ByteVector &source,
                  std::string &target, bool closing) {
  for (const unsigned char c : source) {
    a = a * multiplier + c;
    while (a > 128) {
      target += static_cast<char>(a % 90 + 37);
      a = a / 90;
    }
  }
  if (closing) {
    target += static_cast<char>(a % 90 + 37);
  }
}

// The byte `back` places before the end of round_bytes. Only an empty salt
// with a one-digit digest leaves fewer than seven bytes; the byte that does
// not exist counts as 0x00, the core's choice for those inputs.
unsigned char byte_from_end(const ByteVector &round_bytes, std::size_t back) {
  return back <= round_bytes.size() ? round_bytes[round_bytes.size() - back]
                                    : 0x00;
}

// The byte at position j of a history entry. An empty entry (an empty
// digest3 of tiny inputs) has none; it counts as 0x00, the core's choice.
unsigned char byte_at(const std::string &entry, uint64_t j) {
  if (entry.empty()) {
    return 0x00;
  }
  return static_cast<unsigned char>(
      entry[static_cast<std::size_t>(j % entry.size())]);
}

// Runs one round: appends its 16 history entries and returns its hash string.
std::string run_round(const std::string &current, const std::string &salt,
                      std::vector<std::string> &history) {
  const std::size_t c = history.size();
  const std::string round_text = salt + "$" + current;
  const ByteVector round_bytes = utf8_bytes(round_text);

  int32_t tweak = 0;
  std::string digest3;
  if (c == 0) {
    tweak =
        tweak_from_byte(static_cast<unsigned char>(round_bytes[0] % 90 + 37));
  } else {
    digest3 = history[c - 1];
    const uint64_t i = uint64_t{byte_from_end(round_bytes, 2)} * 97 % c;
    const uint64_t j = uint64_t{byte_from_end(round_bytes, 7)} * 113;
    tweak = tweak_from_byte(byte_at(history[static_cast<std::size_t>(i)], j));
  }
  const std::string digest3_start = digest3;

  const Mixed mix = mix_bytes(round_bytes, tweak);
  const std::string mixed = mix.mixed;
  tweak = mix.tweak;
  const ByteVector mixed_bytes = utf8_bytes(mixed);
  const auto step = static_cast<int32_t>(floor_mod(tweak, 5));
  const ByteVector shuffled = shuffle_bytes(mixed_bytes, step);
  const std::string shuffled_repr = bytearray_repr(shuffled);

  uint64_t accumulator = 0;
  std::string digest1;
  std::string digest2;
  digit_stream(accumulator, 71, shuffled, digest1, true);
  digit_stream(accumulator, 997, shuffled, digest2, true);
  const ByteVector third_source =
      digest3_start.empty() ? shuffled : bytes_of(digest3_start);
  digit_stream(accumulator, c > 73 ? 1997 : 23, third_source, digest3, false);

  std::string round_hash;
  std::string pivot;
  std::string partner;
  if (c > 47) {
    round_hash = "$" + salt + "$/$" + digest1;
    pivot = digest2;
    partner = digest3;
  } else {
    round_hash = "$" + salt + "$/$" + digest1 + "$" + digest3;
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

std::string derive_hash(std::string_view password, int32_t cost,
                        std::string_view salt) {
  // 1 << (cost AND 31) as a signed 32-bit value: negative, so no round, when
  // the five bits are all ones.
  const uint32_t shift = static_cast<uint32_t>(cost) & 31;
  const int64_t n = shift == 31 ? INT32_MIN : int64_t{1} << shift;
  const std::string salt_text(salt);
  std::string current(password);
  std::vector<std::string> history;
  for (int64_t r = 0; r < n; ++r) {
    current = run_round(current, salt_text, history);
  }
  return current;
}

} // namespace reference
