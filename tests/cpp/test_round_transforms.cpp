/*
 * Pins the byte-level steps of the hash to fixed results: widening, mixing, shuffling, the
 * bytearray text, the base-90 digits and the two ways to get a tweak. Each test calls its function
 * of morvex::detail directly with small inputs and shares no state with the others, so a failure
 * points at a single step.
 */
#include "hash/round_transforms.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using morvex::detail::ByteVector;

ByteVector bytes_of(const std::string &text) {
  return ByteVector(text.begin(), text.end());
}

// std::string literals that may hold 0x00.
std::string text(const char *data, std::size_t size) {
  // The explicit size keeps a 0x00 inside the literal; built from the pointer alone, the string
  // would end there.
  return std::string(data, size);
}

TEST(RoundTransforms, Utf8BytesWidensEveryHighByte) {
  struct Case {
    std::string input;
    ByteVector expected;
  };
  const Case cases[] = {
      {"", {}},
      {text("a\0\x7f", 3), {0x61, 0x00, 0x7F}},
      {"\x80\xbf\xc0\xff", {0xC2, 0x80, 0xC2, 0xBF, 0xC3, 0x80, 0xC3, 0xBF}},
      // Text that is UTF-8 already ("ä") is encoded a second time.
      {"\xc3\xa4", {0xC3, 0x83, 0xC2, 0xA4}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(morvex::detail::utf8_bytes(c.input), c.expected) << c.input;
  }
}

// Up to 0x60 the tweak is the byte less 64, and from 0x61 to 0x7F the byte less 70. From 0x80 on
// it follows the lead byte of the UTF-8 form: 0xBF leads with 0xC2, and 194 - 70 = 124.
TEST(RoundTransforms, TweakFromByte) {
  const std::pair<unsigned char, int32_t> cases[] = {
      {0x00, -64}, {0x25, -27}, {0x60, 32},  {0x61, 27},  {0x7E, 56},
      {0x7F, 57},  {0x80, 124}, {0xBF, 124}, {0xC0, 125}, {0xFF, 125},
  };
  for (const auto &[byte, tweak] : cases) {
    EXPECT_EQ(morvex::detail::tweak_from_byte(byte), tweak) << int{byte};
  }
}

TEST(RoundTransforms, MixBytesUsesFloorArithmeticForNegativeTweaks) {
  ByteVector input;
  for (int b = 0; b < 256; b += 17) {
    input.push_back(static_cast<unsigned char>(b));
  }
  // First byte: v = -64 * 113 + 0 = -7232 = -81 * 90 + 58, and -81 mod 90 = 9,
  // so the byte is (9 + 37) & 58 = 42. The tweak climbs by 2 per byte.
  const auto result = morvex::detail::mix_bytes(input, -64);
  // The literal is split before "D" and "A" because both are hex digits and would otherwise be
  // read as part of the \x04 in front of them.
  EXPECT_EQ(result.mixed, text("*\x11\x04\x02(\x0c\x0c\x01\x04"
                               "D\x08\x0c\x04"
                               "A\x00\x05",
                               16));
  EXPECT_EQ(result.tweak, -32);
}

// A tweak up to 46 climbs by 2 and a higher one falls by 21: 46 goes to 48 after one byte and to
// 27 after two. With no bytes it stays as it was.
TEST(RoundTransforms, MixBytesTweakFallsAbove46) {
  struct Case {
    int32_t start;
    std::size_t length;
    int32_t end;
  };
  const Case cases[] = {
      {48, 1, 27}, {46, 1, 48}, {46, 2, 27}, {47, 1, 26}, {7, 0, 7},
  };
  for (const auto &c : cases) {
    const auto result =
        morvex::detail::mix_bytes(ByteVector(c.length, 0x41), c.start);
    EXPECT_EQ(result.mixed.size(), c.length);
    EXPECT_EQ(result.tweak, c.end) << c.start << " over " << c.length;
  }
}

// Step 2 takes every second letter still in the circle: b, d, f, then a, e, c, g. Step 0 counts
// back by one and so reverses the text.
TEST(RoundTransforms, ShuffleBytesTakesJosephusOrder) {
  const std::pair<int32_t, std::string> cases[] = {
      {0, "gfedcba"}, {1, "abcdefg"}, {2, "bdfaecg"},
      {3, "cfbgead"}, {4, "dafegcb"},
  };
  for (const auto &[step, expected] : cases) {
    EXPECT_EQ(morvex::detail::shuffle_bytes(bytes_of("abcdefg"), step),
              bytes_of(expected))
        << "step " << step;
  }
  for (int32_t step = 0; step <= 4; ++step) {
    EXPECT_TRUE(morvex::detail::shuffle_bytes({}, step).empty());
    EXPECT_EQ(morvex::detail::shuffle_bytes({0x00}, step), ByteVector{0x00});
  }
}

TEST(RoundTransforms, BytearrayReprEscapesLikePython) {
  EXPECT_EQ(morvex::detail::bytearray_repr({}), "bytearray(b'')");
  // Both quote characters are present, so the text stays in single quotes and the apostrophe alone
  // is escaped.
  const ByteVector input = {0x5C, 0x27, 0x0A, 0x0D, 0x09, 0x00, 0x1F,
                            0x20, 0x22, 0x7E, 0x7F, 0x80, 0xFF, 0x41};
  EXPECT_EQ(morvex::detail::bytearray_repr(input),
            "bytearray(b'\\\\\\'\\n\\r\\t\\x00\\x1f \"~\\x7f\\x80\\xffA')");
}

TEST(RoundTransforms, DigitStream) {
  struct Case {
    uint64_t accumulator;
    uint64_t multiplier;
    ByteVector source;
    bool closing;
    std::string digits;
    uint64_t accumulator_after;
  };
  // Digit d is written as the character 37 + d, lowest digit first. In the second case 128 * 1997
  // + 89 = 255705 gives 15 and 51 ("4X") and leaves 31; then 31 * 1997 + 89 = 61996 gives 76 and
  // 58 ("q_") and leaves 7.
  const Case cases[] = {
      // 0 -> 0 -> 89 -> 89 * 71 + 16 = 6335: digit 35 ("H"), then 70,
      // and the closing digit 70 ("k") leaves the accumulator at 70.
      {0, 71, {0x00, 0x59, 0x10}, true, "Hk", 70},
      {128, 1997, {0x59, 0x59}, false, "4Xq_", 7},
      {5, 23, {}, true, "*", 5},
      {5, 23, {}, false, "", 5},
      // Only a value above 128 gives a digit.
      {0, 1, {128}, false, "", 128},
      {0, 1, {129}, false, "L", 1},
  };
  for (const auto &c : cases) {
    uint64_t accumulator = c.accumulator;
    // The prefix shows that digits are appended and the text already in the target is kept.
    std::string target = "prefix";
    morvex::detail::digit_stream(accumulator, c.multiplier, c.source, target,
                                 c.closing);
    EXPECT_EQ(target, "prefix" + c.digits) << c.multiplier;
    EXPECT_EQ(accumulator, c.accumulator_after) << c.multiplier;
  }
}

TEST(RoundTransforms, TweakFromHistoryTreatsMissingBytesAsZero) {
  const std::vector<std::string> history = {"abc", "", "XYZW"};
  struct Case {
    const char *name;
    ByteVector round_bytes;
    int32_t tweak;
  };
  // The picked byte becomes a tweak as in tweak_from_byte: "Y" is 89, so 89 - 64 = 25, while "a"
  // is 97 and loses 70.
  const Case cases[] = {
      // Entry 0x02 * 97 mod 3 = 2, position 0x05 * 113 mod 4 = 1: "Y".
      {"regular", {0x10, 0x05, 0, 0, 0, 0, 0x02, 0x24}, 89 - 64},
      // Entry 0x01 * 97 mod 3 = 1 is empty: its byte counts as 0x00.
      {"empty entry", {0x10, 0x05, 0, 0, 0, 0, 0x01, 0x24}, -64},
      // No seventh byte from the end: position 0, "X".
      {"short round bytes", {0x02, 0x24}, 88 - 64},
      // No second byte from the end either: entry 0, position 0, "a".
      {"single round byte", {0x24}, 97 - 70},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(morvex::detail::tweak_from_history(history, c.round_bytes),
              c.tweak)
        << c.name;
  }
}

} // namespace
