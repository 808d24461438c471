/*
 * Holds the byte-level steps of a hash round: widening text to bytes, mixing, shuffling, writing
 * digits and picking a byte of the history. State passes through arguments and results only:
 * mix_bytes returns the tweak it ends with, and digit_stream updates the caller's accumulator so
 * that a later call can go on from it. tweak_from_history chains history_pick, picked_byte and
 * tweak_from_byte to turn one earlier byte into a tweak.
 */
#include "hash/round_transforms.h"

#include "support/checked_size.h"

#include <cstddef>

namespace morvex::detail {

namespace {

// Remainder and quotient rounded toward minus infinity: the remainder lies in
// 0 to divisor - 1 for negative values too.
int64_t floor_mod(int64_t value, int64_t divisor) {
  const int64_t remainder = value % divisor;
  return remainder < 0 ? remainder + divisor : remainder;
}

// Taking the remainder off first makes the division exact: -1760 by 90 gives (-1760 - 40) / 90 =
// -20, where plain division gives -19.
int64_t floor_div(int64_t value, int64_t divisor) {
  return (value - floor_mod(value, divisor)) / divisor;
}

char to_char(uint64_t byte_value) {
  return static_cast<char>(static_cast<unsigned char>(byte_value));
}

// The byte `back` places before the end, or 0x00 when the vector is shorter.
unsigned char byte_from_end(const ByteVector &bytes, std::size_t back) {
  return back <= bytes.size() ? bytes[bytes.size() - back] : 0x00;
}

} // namespace

// Each char counts as one code point from 0 to 255, so input that is already UTF-8 is encoded
// again. 0xE9 becomes 0xC3 0xA9.
ByteVector utf8_bytes(const std::string &text) {
  ByteVector out;
  out.reserve(text.size() * 2);
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out.push_back(b);
    } else if (b < 0xC0) {
      out.push_back(0xC2);
      out.push_back(b);
    } else {
      out.push_back(0xC3);
      out.push_back(static_cast<unsigned char>(b - 0x40));
    }
  }
  return out;
}

// Results run from -64 to 125: 'A' gives 1, 'a' gives 27. 124 and 125 are what x - 70 gives for
// 0xC2 and 0xC3, the lead bytes utf8_bytes writes for these two ranges.
int32_t tweak_from_byte(unsigned char x) {
  if (x < 0x80) {
    return x >= 97 ? x - 70 : x - 64;
  }
  return x < 0xC0 ? 124 : 125;
}

// Tweak -16 and byte 48 give v = -1760, m = 40, q = -20 and m2 = 70, so the result is 107 & 40 =
// 40. The mask m keeps every result within 0 to 89.
unsigned char mix_byte(int32_t tweak, unsigned char byte) {
  const int64_t v = int64_t{tweak} * 113 + byte;
  const int64_t m = floor_mod(v, 90);
  const int64_t q = floor_div(v, 90);
  const int64_t m2 = floor_mod(q, 90);
  return static_cast<unsigned char>((m2 + 37) & m);
}

MixResult mix_bytes(const ByteVector &bytes, int32_t tweak) {
  MixResult result{std::string(), tweak};
  result.mixed.reserve(bytes.size());
  for (const unsigned char b : bytes) {
    result.mixed.push_back(static_cast<char>(mix_byte(result.tweak, b)));
    result.tweak = next_tweak(result.tweak);
  }
  return result;
}

int32_t shuffle_step(int32_t tweak) {
  return static_cast<int32_t>(floor_mod(tweak, 5));
}

// Step 3 turns ABCDE into CAEBD. Step 0 moves back by one, and floor_mod wraps -1 to the last
// element.
ByteVector shuffle_bytes(const ByteVector &bytes, int32_t step) {
  ByteVector working = bytes;
  ByteVector out;
  out.reserve(bytes.size());
  int64_t position = 0;
  while (!working.empty()) {
    const auto length = static_cast<int64_t>(working.size());
    position = floor_mod(position + step - 1, length);
    // After the erase, position designates the element that followed.
    out.push_back(working[static_cast<std::size_t>(position)]);
    working.erase(working.begin() + static_cast<std::ptrdiff_t>(position));
  }
  return out;
}

// A byte becomes 1, 2 or 4 characters, and its piece does not depend on its neighbours; ReprPieces
// relies on both.
std::string bytearray_repr(const ByteVector &bytes) {
  static const char kHexDigits[] = "0123456789abcdef";
  std::string out = "bytearray(b'";
  for (const unsigned char c : bytes) {
    switch (c) {
    case 0x5C:
      out += "\\\\";
      break;
    case 0x27:
      out += "\\'";
      break;
    case 0x0A:
      out += "\\n";
      break;
    case 0x0D:
      out += "\\r";
      break;
    case 0x09:
      out += "\\t";
      break;
    default:
      if (c < 0x20 || c > 0x7E) {
        out += "\\x";
        out.push_back(kHexDigits[c >> 4]);
        out.push_back(kHexDigits[c & 0x0F]);
      } else {
        out.push_back(static_cast<char>(c));
      }
    }
  }
  out += "')";
  return out;
}

// Digits are characters 37 to 126. From accumulator 0 with multiplier 23, bytes 10 and 20 give
// 250, which writes 107 and leaves 2; closing then writes 39 without changing the accumulator.
// After each byte at most 128 remains, which keeps the next product small.
void digit_stream(uint64_t &accumulator, uint64_t multiplier,
                  const ByteVector &source, std::string &target, bool closing) {
  for (const unsigned char c : source) {
    accumulator = accumulator * multiplier + c;
    while (accumulator > 128) {
      target.push_back(to_char(accumulator % 90 + 37));
      accumulator /= 90;
    }
  }
  if (closing) {
    target.push_back(to_char(accumulator % 90 + 37));
  }
}

// entries must not be 0. A second-last byte of 36 with 16 entries picks 3492 % 16 = 4. The
// selector is left unreduced because the entry's length is not known yet.
HistoryPick history_pick(const ByteVector &round_bytes, uint64_t entries) {
  return {uint64_t{byte_from_end(round_bytes, 2)} * 97 % entries,
          uint64_t{byte_from_end(round_bytes, 7)} * 113};
}

unsigned char picked_byte(std::string_view entry, uint64_t selector) {
  return entry.empty() ? 0x00 : bytes_of(entry)[selector % entry.size()];
}

int32_t tweak_from_history(const std::vector<std::string> &history,
                           const ByteVector &round_bytes) {
  const HistoryPick pick = history_pick(round_bytes, history.size());
  return tweak_from_byte(
      picked_byte(history[checked_size(pick.index)], pick.selector));
}

} // namespace morvex::detail
