#include "hash/digit_emit.h"

#include "hash/digit_chain.h"
#include "hash/simd_intrinsics.h"
#include "hash/simd_path.h"

#include <algorithm>
#include <array>
#include <type_traits>

namespace morvex::detail {

namespace {

constexpr uint32_t kDigitOffset = 37;
constexpr uint32_t kHighestSilent = 128;  // a value above appends a digit
constexpr uint32_t kReciprocal90 = 46604; // 2^22 / 90, rounded up
constexpr int kReciprocalShift = 22;

// The largest w = (M mod 90) a + c, and y = (M div 90) a + w / 90, for
// multipliers up to 2000 (see digit_emit.h).
constexpr uint32_t kMostW = 89 * 128 + 255;
constexpr uint32_t kMostY = 22 * 128 + kMostW / 90;

// Both quotients by 90 by multiply and shift, in 16-bit lanes.
constexpr bool quotient_by_multiply_is_exact() {
  for (uint32_t v = 0; v <= std::max(kMostW, kMostY); ++v) {
    if ((v * kReciprocal90) >> kReciprocalShift != v / 90 || v > 0xFFFF) {
      return false;
    }
  }
  return true;
}
static_assert(quotient_by_multiply_is_exact(),
              "digits are not computed exactly");

// A multiplier M as 90 high + low.
struct SplitMultiplier {
  short high;
  short low;
};

// v / 90 for v up to max(kMostW, kMostY), by multiply and shift in 16-bit
// values, as the vector forms compute it.
inline uint16_t quotient_by_90(uint16_t v) {
  return static_cast<uint16_t>(
      static_cast<uint16_t>((uint32_t{v} * kReciprocal90) >> 16) >>
      (kReciprocalShift - 16));
}

// Writes the digits of bytes [from, size) in chunks, each in two passes: the
// candidate digits of every byte and how many of them are due, in plain
// 16-bit arithmetic that compilers vectorize; then each byte's candidates
// stored and the due ones kept, instead of branching on the data. out has
// room for two digits a byte. Returns the end of what it wrote.
template <bool kSecondDigits>
char *emit_by_byte(const SplitMultiplier &m, const unsigned char *bytes,
                   const unsigned char *states, std::size_t from,
                   std::size_t size, char *out) {
  constexpr std::size_t kChunk = 256;
  // A byte per digit when there is one: the second pass then reads a third
  // less, and compilers vectorize the first one more tightly.
  std::array<std::conditional_t<kSecondDigits, uint16_t, uint8_t>, kChunk>
      digits;
  std::array<uint8_t, kChunk> due;
  const auto low = static_cast<uint16_t>(m.low);
  const auto high = static_cast<uint16_t>(m.high);
  for (std::size_t i = from; i < size; i += kChunk) {
    const std::size_t chunk = std::min(kChunk, size - i);
    const unsigned char *a = states + i;
    const unsigned char *c = bytes + i;
    for (std::size_t k = 0; k < chunk; ++k) {
      const auto w = static_cast<uint16_t>(a[k] * low + c[k]);
      const uint16_t w_by_90 = quotient_by_90(w);
      const auto first =
          static_cast<uint16_t>(uint32_t{w} - 90U * w_by_90 + kDigitOffset);
      if constexpr (kSecondDigits) {
        const auto y = static_cast<uint16_t>(a[k] * high + w_by_90);
        const auto second = static_cast<uint16_t>(
            uint32_t{y} - 90U * quotient_by_90(y) + kDigitOffset);
        // x > 128, with y capped at 2 so that 90 y + first stays small.
        const auto x_capped = static_cast<uint16_t>(
            90U * std::min<uint16_t>(y, 2) + first - kDigitOffset);
        digits[k] = static_cast<uint16_t>(first | second << 8);
        due[k] = static_cast<uint8_t>((x_capped > kHighestSilent ? 1 : 0) +
                                      (y > kHighestSilent ? 1 : 0));
      } else {
        digits[k] = static_cast<uint8_t>(first); // x = w
        due[k] = w > kHighestSilent ? 1 : 0;
      }
    }
    // Unrolled, a byte is its two loads, its stores and one add.
#pragma GCC unroll 8
    for (std::size_t k = 0; k < chunk; ++k) {
      out[0] = static_cast<char>(digits[k]);
      if constexpr (kSecondDigits) {
        out[1] = static_cast<char>(digits[k] >> 8);
      }
      out += due[k];
    }
  }
  return out;
}

// Below 90 a multiplier never gives a second digit (digit_emit.h).
char *emit_by_byte(const SplitMultiplier &m, const unsigned char *bytes,
                   const unsigned char *states, std::size_t from,
                   std::size_t size, char *out) {
  return m.high == 0 ? emit_by_byte<false>(m, bytes, states, from, size, out)
                     : emit_by_byte<true>(m, bytes, states, from, size, out);
}

#if MORVEX_VECTOR_PATHS

// For each mask of 8 bytes, the shuffle that packs the masked bytes to the
// front.
struct PackShuffles {
  std::array<uint64_t, 256> shuffle{};

  constexpr PackShuffles() {
    for (uint32_t mask = 0; mask < 256; ++mask) {
      uint64_t packed = 0;
      uint32_t kept = 0;
      for (uint32_t bit = 0; bit < 8; ++bit) {
        if ((mask >> bit & 1U) != 0) {
          packed |= uint64_t{bit} << (8 * kept++);
        }
      }
      shuffle[mask] = packed;
    }
  }
};
constexpr PackShuffles kPackShuffles;

// Stores the bytes of the low 8 of `bytes` that mask selects, packed, at out
// (8 bytes written, the selected ones kept); returns the end of those.
MORVEX_TARGET("avx2,popcnt")
char *pack_avx2(__m128i bytes, uint32_t mask, char *out) {
  const __m128i packed = _mm_shuffle_epi8(
      bytes,
      _mm_cvtsi64_si128(static_cast<long long>(kPackShuffles.shuffle[mask])));
  _mm_storel_epi64(reinterpret_cast<__m128i *>(out), packed);
  return out + _mm_popcnt_u32(mask);
}

// v / 90 in each 16-bit lane.
MORVEX_TARGET("avx2") __m256i quotient(__m256i v, __m256i reciprocal) {
  return _mm256_srli_epi16(_mm256_mulhi_epu16(v, reciprocal),
                           kReciprocalShift - 16);
}

MORVEX_TARGET("avx2,avx512f,avx512bw")
__m512i quotient(__m512i v, __m512i reciprocal) {
  return _mm512_srli_epi16(_mm512_mulhi_epu16(v, reciprocal),
                           kReciprocalShift - 16);
}

// The digits of 16 bytes in 16-bit lanes, each lane the first digit in its
// low byte and the second in its high byte, and their due marks.
struct Digits16 {
  __m256i digits;
  uint32_t due; // bit 2i: lane i's first digit, bit 2i + 1: its second
};

MORVEX_TARGET("avx2,bmi2")
Digits16 digits_avx2(const SplitMultiplier &m, const unsigned char *bytes,
                     const unsigned char *states) {
  const __m256i reciprocal =
      _mm256_set1_epi16(static_cast<short>(kReciprocal90));
  const __m256i ninety = _mm256_set1_epi16(90);
  const __m256i offset = _mm256_set1_epi16(kDigitOffset);
  const __m256i a = _mm256_cvtepu8_epi16(
      _mm_loadu_si128(reinterpret_cast<const __m128i *>(states)));
  const __m256i c = _mm256_cvtepu8_epi16(
      _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes)));
  const __m256i w =
      _mm256_add_epi16(_mm256_mullo_epi16(a, _mm256_set1_epi16(m.low)), c);
  const __m256i w_by_90 = quotient(w, reciprocal);
  const __m256i first =
      _mm256_sub_epi16(w, _mm256_mullo_epi16(w_by_90, ninety));
  const __m256i y = _mm256_add_epi16(
      _mm256_mullo_epi16(a, _mm256_set1_epi16(m.high)), w_by_90);
  const __m256i second =
      _mm256_sub_epi16(y, _mm256_mullo_epi16(quotient(y, reciprocal), ninety));
  // x > 128, with y capped at 2 so that 90 y + first stays small.
  const __m256i x_capped = _mm256_add_epi16(
      _mm256_mullo_epi16(_mm256_min_epu16(y, _mm256_set1_epi16(2)), ninety),
      first);
  const __m256i silent = _mm256_set1_epi16(kHighestSilent);
  const __m256i due_first = _mm256_cmpgt_epi16(x_capped, silent);
  const __m256i due_second = _mm256_cmpgt_epi16(y, silent);
  const __m256i digits =
      _mm256_or_si256(_mm256_add_epi16(first, offset),
                      _mm256_slli_epi16(_mm256_add_epi16(second, offset), 8));
  const __m256i due = _mm256_or_si256(
      _mm256_and_si256(due_first, _mm256_set1_epi16(0x00FF)),
      _mm256_and_si256(due_second,
                       _mm256_set1_epi16(static_cast<short>(0xFF00))));
  return {digits, static_cast<uint32_t>(_mm256_movemask_epi8(due))};
}

// The first digits of 16 bytes for a multiplier below 90, which never gives
// a second one, packed to bytes, and their due marks (bit i: byte i's).
struct FirstDigits16 {
  __m128i digits;
  uint32_t due;
};

// The 16-bit lanes as bytes, saturated as signed values. Packing works within
// 128-bit halves: the permute puts the low 8 bytes of each half together.
MORVEX_TARGET("avx2") __m128i packed_lanes(__m256i lanes) {
  return _mm256_castsi256_si128(
      _mm256_permute4x64_epi64(_mm256_packs_epi16(lanes, lanes), 0b1000));
}

MORVEX_TARGET("avx2")
FirstDigits16 first_digits_avx2(const SplitMultiplier &m,
                                const unsigned char *bytes,
                                const unsigned char *states) {
  const __m256i a = _mm256_cvtepu8_epi16(
      _mm_loadu_si128(reinterpret_cast<const __m128i *>(states)));
  const __m256i c = _mm256_cvtepu8_epi16(
      _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes)));
  // x = w here.
  const __m256i w =
      _mm256_add_epi16(_mm256_mullo_epi16(a, _mm256_set1_epi16(m.low)), c);
  const __m256i first = _mm256_sub_epi16(
      w, _mm256_mullo_epi16(
             quotient(w, _mm256_set1_epi16(static_cast<short>(kReciprocal90))),
             _mm256_set1_epi16(90)));
  const __m256i digits =
      _mm256_add_epi16(first, _mm256_set1_epi16(kDigitOffset));
  const __m256i due = _mm256_cmpgt_epi16(w, _mm256_set1_epi16(kHighestSilent));
  return {packed_lanes(digits),
          static_cast<uint32_t>(_mm_movemask_epi8(packed_lanes(due)))};
}

template <bool kSecondDigits>
MORVEX_TARGET("avx2,bmi2,popcnt")
char *emit_avx2(const SplitMultiplier &m, const unsigned char *bytes,
                const unsigned char *states, std::size_t size, char *out,
                std::size_t &done) {
  std::size_t i = 0;
  for (; i + 16 <= size; i += 16) {
    if constexpr (kSecondDigits) {
      const Digits16 d = digits_avx2(m, bytes + i, states + i);
      const __m128i low = _mm256_castsi256_si128(d.digits);
      const __m128i high = _mm256_extracti128_si256(d.digits, 1);
      out = pack_avx2(low, d.due & 0xFF, out);
      out = pack_avx2(_mm_srli_si128(low, 8), d.due >> 8 & 0xFF, out);
      out = pack_avx2(high, d.due >> 16 & 0xFF, out);
      out = pack_avx2(_mm_srli_si128(high, 8), d.due >> 24, out);
    } else {
      const FirstDigits16 d = first_digits_avx2(m, bytes + i, states + i);
      out = pack_avx2(d.digits, d.due & 0xFF, out);
      out = pack_avx2(_mm_srli_si128(d.digits, 8), d.due >> 8, out);
    }
  }
  done = i;
  return out;
}

// 32 bytes at a time, the last part by masked loads. A multiplier below 90
// never gives a second digit, and its kernel skips that work.
template <bool kSecondDigits>
MORVEX_TARGET("avx2,avx512f,avx512bw,avx512vl,avx512vbmi2,bmi2,popcnt")
char *emit_avx512(const SplitMultiplier &m, const unsigned char *bytes,
                  const unsigned char *states, std::size_t size, char *out) {
  const __m512i reciprocal =
      _mm512_set1_epi16(static_cast<short>(kReciprocal90));
  const __m512i ninety = _mm512_set1_epi16(90);
  const __m512i offset = _mm512_set1_epi16(kDigitOffset);
  const __m512i silent = _mm512_set1_epi16(kHighestSilent);
  const __m512i low = _mm512_set1_epi16(m.low);
  const __m512i high = _mm512_set1_epi16(m.high);
  const __m512i two = _mm512_set1_epi16(2);
  for (std::size_t i = 0; i < size; i += 32) {
    const auto valid = static_cast<__mmask32>(_bzhi_u32(
        ~0U, static_cast<unsigned>(std::min<std::size_t>(size - i, 32))));
    const __m512i a =
        _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(valid, states + i));
    const __m512i c =
        _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(valid, bytes + i));
    const __m512i w = _mm512_add_epi16(_mm512_mullo_epi16(a, low), c);
    const __m512i w_by_90 = quotient(w, reciprocal);
    const __m512i first =
        _mm512_sub_epi16(w, _mm512_mullo_epi16(w_by_90, ninety));
    uint64_t due = 0;
    __m512i digits = _mm512_add_epi16(first, offset);
    if constexpr (kSecondDigits) {
      const __m512i y = _mm512_add_epi16(_mm512_mullo_epi16(a, high), w_by_90);
      const __m512i second = _mm512_sub_epi16(
          y, _mm512_mullo_epi16(quotient(y, reciprocal), ninety));
      const __m512i x_capped = _mm512_add_epi16(
          _mm512_mullo_epi16(_mm512_min_epu16(y, two), ninety), first);
      const auto due_first = static_cast<uint64_t>(
          _mm512_mask_cmpgt_epu16_mask(valid, x_capped, silent));
      const auto due_second =
          static_cast<uint64_t>(_mm512_mask_cmpgt_epu16_mask(valid, y, silent));
      due = _pdep_u64(due_first, 0x5555555555555555ULL) |
            _pdep_u64(due_second, 0xAAAAAAAAAAAAAAAAULL);
      digits = _mm512_or_si512(
          digits, _mm512_slli_epi16(_mm512_add_epi16(second, offset), 8));
    } else {
      // x = w here.
      due = _pdep_u64(
          static_cast<uint64_t>(_mm512_mask_cmpgt_epu16_mask(valid, w, silent)),
          0x5555555555555555ULL);
    }
    const auto count = static_cast<uint32_t>(_mm_popcnt_u64(due));
    // One masked store of the compressed bytes writes exactly the digits.
    _mm512_mask_storeu_epi8(out, _bzhi_u64(~0ULL, count),
                            _mm512_maskz_compress_epi8(due, digits));
    out += count;
  }
  return out;
}

#endif

} // namespace

char *emit_digits(uint32_t multiplier, const unsigned char *bytes,
                  const unsigned char *states, std::size_t size, char *out) {
  std::size_t done = 0;
  const SplitMultiplier split{static_cast<short>(multiplier / 90),
                              static_cast<short>(multiplier % 90)};
#if MORVEX_VECTOR_PATHS
  switch (active_simd_path()) {
  case SimdPath::avx512:
    out = split.high == 0 ? emit_avx512<false>(split, bytes, states, size, out)
                          : emit_avx512<true>(split, bytes, states, size, out);
    done = size;
    break;
  case SimdPath::avx2:
    out = split.high == 0
              ? emit_avx2<false>(split, bytes, states, size, out, done)
              : emit_avx2<true>(split, bytes, states, size, out, done);
    break;
  case SimdPath::portable:
    break;
  }
#endif
  return emit_by_byte(split, bytes, states, done, size, out);
}

void emit_digits(uint32_t multiplier, const unsigned char *bytes,
                 const unsigned char *states, std::size_t size,
                 std::string &target) {
  const std::size_t start = target.size();
  target.resize(start + digit_room(size));
  const char *end =
      emit_digits(multiplier, bytes, states, size, target.data() + start);
  target.resize(static_cast<std::size_t>(end - target.data()));
}

uint32_t append_digits(uint32_t multiplier, uint32_t accumulator,
                       const unsigned char *bytes, std::size_t size,
                       std::string &target, bool closing,
                       std::vector<unsigned char> &states) {
  states.resize(size);
  accumulator = run_chain(multiplier, bytes, size, accumulator, states.data());
  emit_digits(multiplier, bytes, states.data(), size, target);
  if (closing) {
    target.push_back(closing_digit(accumulator));
  }
  return accumulator;
}

} // namespace morvex::detail
