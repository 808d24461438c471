#include "hash/fast_transforms.h"

#include "hash/round_transforms.h"

#include <array>

namespace morvex::detail {

namespace {

constexpr int32_t kLowestTweak = -64;
constexpr int32_t kHighestTweak = 125;
constexpr std::size_t kTweaks = kHighestTweak - kLowestTweak + 1;
constexpr int32_t kCycleLow = 26;
constexpr int32_t kCycleHigh = 48;
constexpr std::size_t kCycleLength = kCycleHigh - kCycleLow + 1;

// mix_byte for every tweak and byte, 47 KiB, built once per process from the
// plain transform.
using MixTable = std::array<std::array<unsigned char, 256>, kTweaks>;

const MixTable &mix_table() {
  static const MixTable table = [] {
    MixTable built{};
    for (int32_t tweak = kLowestTweak; tweak <= kHighestTweak; ++tweak) {
      auto &row = built[static_cast<std::size_t>(tweak - kLowestTweak)];
      for (std::size_t byte = 0; byte < row.size(); ++byte) {
        row[byte] = mix_byte(tweak, static_cast<unsigned char>(byte));
      }
    }
    return built;
  }();
  return table;
}

char digit_char(uint32_t value) {
  return static_cast<char>(static_cast<unsigned char>(value % 90 + 37));
}

// The accumulator after one source byte, for every accumulator (0 to 128) and
// byte, built once per process from the plain transform. It is stored times
// 256, as the offset of its own row, so that the next lookup only adds the
// byte: the lookup is the chain that every byte waits for. 66 KiB per
// multiplier, of which the hash's bytes (all below 0x80) read a third.
constexpr uint32_t kMostAccumulator = 128;
using NextAccumulators = std::array<uint16_t, (kMostAccumulator + 1) * 256>;

template <uint32_t Multiplier> const NextAccumulators &next_accumulators() {
  static const NextAccumulators table = [] {
    NextAccumulators built{};
    ByteVector byte(1);
    std::string digits;
    for (uint32_t start = 0; start <= kMostAccumulator; ++start) {
      for (uint32_t value = 0; value < 256; ++value) {
        byte[0] = static_cast<unsigned char>(value);
        uint64_t accumulator = start;
        digits.clear();
        digit_stream(accumulator, Multiplier, byte, digits, false);
        built[start * 256 + value] = static_cast<uint16_t>(accumulator * 256);
      }
    }
    return built;
  }();
  return table;
}

} // namespace

template <uint32_t Multiplier>
void append_digits(uint64_t &accumulator, std::string_view source,
                   std::string &target, bool closing) {
  // At most two digits per byte: 128 * 2000 + 255 falls to 31 after two.
  static_assert(Multiplier >= 1 && Multiplier <= 2000);
  constexpr bool kOneDigit = 128 * Multiplier + 255 < 129 * 90;
  const uint16_t *next = next_accumulators<Multiplier>().data();
  const std::size_t start = target.size();
  target.resize(start + source.size() * (kOneDigit ? 1 : 2) + 1);
  char *out = target.data() + start;
  auto row = static_cast<uint32_t>(accumulator * 256);
  for (const char ch : source) {
    const auto byte = static_cast<unsigned char>(ch);
    // The digits are written beside the lookup, every candidate, the due
    // ones kept, instead of branching on the data.
    const uint32_t x = (row >> 8) * Multiplier + byte;
    const uint32_t by90 = x / 90;
    out[0] = digit_char(x);
    uint32_t due = x > 128 ? 1 : 0;
    if constexpr (!kOneDigit) {
      out[1] = digit_char(by90);
      due += by90 > 128 ? 1 : 0;
    }
    out += due;
    row = next[row + byte];
  }
  const uint32_t a = row >> 8;
  if (closing) {
    *out++ = digit_char(a);
  }
  target.resize(static_cast<std::size_t>(out - target.data()));
  accumulator = a;
}

template void append_digits<23>(uint64_t &, std::string_view, std::string &,
                                bool);
template void append_digits<71>(uint64_t &, std::string_view, std::string &,
                                bool);
template void append_digits<997>(uint64_t &, std::string_view, std::string &,
                                 bool);
template void append_digits<1997>(uint64_t &, std::string_view, std::string &,
                                  bool);

int32_t mix_into(const unsigned char *bytes, std::size_t size, int32_t tweak,
                 std::string &mixed) {
  const MixTable &table = mix_table();
  const auto row = [&table](int32_t t) {
    return table[static_cast<std::size_t>(t - kLowestTweak)].data();
  };
  const std::size_t start = mixed.size();
  mixed.resize(start + size);
  char *out = mixed.data() + start;
  // Whatever it starts at, the tweak runs into the cycle 27, 29, ..., 47, 26,
  // 28, ..., 48 within 45 bytes and then repeats it: the bytes before that
  // are mixed one by one, the rest 23 at a time with the cycle's rows fixed.
  std::size_t i = 0;
  for (; i < size && (tweak < kCycleLow || tweak > kCycleHigh); ++i) {
    out[i] = static_cast<char>(row(tweak)[bytes[i]]);
    tweak = next_tweak(tweak);
  }
  if (i == size) {
    return tweak;
  }
  std::array<int32_t, kCycleLength> cycle{};
  std::array<const unsigned char *, kCycleLength> rows{};
  for (std::size_t k = 0; k < kCycleLength; ++k) {
    cycle[k] = tweak;
    rows[k] = row(tweak);
    tweak = next_tweak(tweak);
  }
  for (; i + kCycleLength <= size; i += kCycleLength) {
    for (std::size_t k = 0; k < kCycleLength; ++k) {
      out[i + k] = static_cast<char>(rows[k][bytes[i + k]]);
    }
  }
  std::size_t k = 0;
  for (; i < size; ++i, ++k) {
    out[i] = static_cast<char>(rows[k][bytes[i]]);
  }
  return cycle[k];
}

} // namespace morvex::detail
