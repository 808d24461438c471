#include "hash/digit_emit.h"

#include "hash/digit_chain.h"
#include "hash/simd_intrinsics.h"
#include "hash/simd_path.h"

#include <array>

namespace morvex::detail {

namespace {

constexpr uint32_t kDigitOffset = 37;
constexpr uint32_t kHighestSilent = 128;  // a value above appends a digit
constexpr uint32_t kReciprocal90 = 46604; // 2^22 / 90, rounded up
constexpr int kReciprocalShift = 22;

// The largest x of a one-digit multiplier (88 or less: then x is at most
// 128 * 88 + 255 = 11519, and x / 90 at most 127, never a second digit).
constexpr uint32_t kMostOneDigitMultiplier = 88;
constexpr uint32_t kMostOneDigitValue = 128 * kMostOneDigitMultiplier + 255;

// y / 90 of the two-digit multipliers (y at most 2847), and x / 90 of the
// one-digit ones, by multiply and shift.
constexpr bool quotient_by_multiply_is_exact() {
  for (uint32_t y = 0; y <= kMostOneDigitValue; ++y) {
    if ((y * kReciprocal90) >> kReciprocalShift != y / 90) {
      return false;
    }
  }
  return true;
}
static_assert(quotient_by_multiply_is_exact(),
              "second digits are not computed exactly");

// Writes the digits of bytes [from, size) one byte at a time; out has room for
// two digits a byte. Returns the end of what it wrote.
char *emit_by_byte(uint32_t multiplier, const unsigned char *bytes,
                   const unsigned char *states, std::size_t from,
                   std::size_t size, char *out) {
  for (std::size_t i = from; i < size; ++i) {
    // Every candidate digit is written, the due ones kept, instead of
    // branching on the data.
    const uint32_t x = states[i] * multiplier + bytes[i];
    const uint32_t y = x / 90;
    out[0] = static_cast<char>(x % 90 + kDigitOffset);
    out += x > kHighestSilent ? 1 : 0;
    out[0] = static_cast<char>(y % 90 + kDigitOffset);
    out += y > kHighestSilent ? 1 : 0;
  }
  return out;
}

#if defined(__x86_64__)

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

// Digits of 8 bytes: each 32-bit lane holds the first digit in its low byte
// and the second in the next; the result's bits 2i and 2i + 1 say which are
// due.
__attribute__((target("avx2,bmi2"))) uint32_t
digits_avx2(uint32_t multiplier, const unsigned char *bytes,
            const unsigned char *states, __m256i &digits) {
  const __m256i a = _mm256_cvtepu8_epi32(
      _mm_loadl_epi64(reinterpret_cast<const __m128i *>(states)));
  const __m256i c = _mm256_cvtepu8_epi32(
      _mm_loadl_epi64(reinterpret_cast<const __m128i *>(bytes)));
  const __m256i x = _mm256_add_epi32(
      _mm256_mullo_epi32(a, _mm256_set1_epi32(static_cast<int>(multiplier))),
      c);
  const __m256i y = _mm256_cvttps_epi32(
      _mm256_mul_ps(_mm256_add_ps(_mm256_cvtepi32_ps(x), _mm256_set1_ps(0.5F)),
                    _mm256_set1_ps(1.0F / 90.0F)));
  const __m256i z =
      _mm256_srli_epi32(_mm256_mullo_epi32(y, _mm256_set1_epi32(kReciprocal90)),
                        kReciprocalShift);
  const __m256i ninety = _mm256_set1_epi32(90);
  const __m256i offset = _mm256_set1_epi32(kDigitOffset);
  const __m256i first = _mm256_sub_epi32(x, _mm256_mullo_epi32(y, ninety));
  const __m256i second = _mm256_sub_epi32(y, _mm256_mullo_epi32(z, ninety));
  digits =
      _mm256_or_si256(_mm256_add_epi32(first, offset),
                      _mm256_slli_epi32(_mm256_add_epi32(second, offset), 8));
  const __m256i silent = _mm256_set1_epi32(kHighestSilent);
  const auto due_first = static_cast<uint32_t>(
      _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(x, silent))));
  const auto due_second = static_cast<uint32_t>(
      _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(y, silent))));
  return _pdep_u32(due_first, 0x5555) | _pdep_u32(due_second, 0xAAAA);
}

// Stores the bytes of the low 8 of `bytes` that mask selects, packed, at out
// (8 bytes written, the selected ones kept); returns the end of those.
__attribute__((target("avx2,popcnt"))) char *
pack_avx2(__m128i bytes, uint32_t mask, char *out) {
  const __m128i packed = _mm_shuffle_epi8(
      bytes,
      _mm_cvtsi64_si128(static_cast<long long>(kPackShuffles.shuffle[mask])));
  _mm_storel_epi64(reinterpret_cast<__m128i *>(out), packed);
  return out + _mm_popcnt_u32(mask);
}

__attribute__((target("avx2,bmi2,popcnt"))) char *
emit_avx2(uint32_t multiplier, const unsigned char *bytes,
          const unsigned char *states, std::size_t size, char *out,
          std::size_t &done) {
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    __m256i digits;
    const uint32_t due = digits_avx2(multiplier, bytes + i, states + i, digits);
    // Lanes to bytes: the two digits of each lane, 16 bytes in order.
    const __m256i pairs = _mm256_shuffle_epi8(
        digits, _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1,
                                 -1, -1, -1, 0, 1, 4, 5, 8, 9, 12, 13, -1, -1,
                                 -1, -1, -1, -1, -1, -1));
    out = pack_avx2(_mm256_castsi256_si128(pairs), due & 0xFF, out);
    out = pack_avx2(_mm256_extracti128_si256(pairs, 1), due >> 8, out);
  }
  done = i;
  return out;
}

__attribute__((target("avx2,avx512f,avx512bw,avx512vbmi2,bmi2,popcnt"))) char *
emit_avx512(uint32_t multiplier, const unsigned char *bytes,
            const unsigned char *states, std::size_t size, char *out,
            std::size_t &done) {
  const __m512i factor = _mm512_set1_epi32(static_cast<int>(multiplier));
  const __m512i ninety = _mm512_set1_epi32(90);
  const __m512i offset = _mm512_set1_epi32(kDigitOffset);
  const __m512i silent = _mm512_set1_epi32(kHighestSilent);
  const __m512i reciprocal = _mm512_set1_epi32(kReciprocal90);
  std::size_t i = 0;
  for (; i + 16 <= size; i += 16) {
    const __m512i a = _mm512_cvtepu8_epi32(
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(states + i)));
    const __m512i c = _mm512_cvtepu8_epi32(
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i)));
    const __m512i x = _mm512_add_epi32(_mm512_mullo_epi32(a, factor), c);
    const __m512i y = _mm512_cvttps_epi32(_mm512_mul_ps(
        _mm512_add_ps(_mm512_cvtepi32_ps(x), _mm512_set1_ps(0.5F)),
        _mm512_set1_ps(1.0F / 90.0F)));
    const __m512i z =
        _mm512_srli_epi32(_mm512_mullo_epi32(y, reciprocal), kReciprocalShift);
    const __m512i first = _mm512_sub_epi32(x, _mm512_mullo_epi32(y, ninety));
    const __m512i second = _mm512_sub_epi32(y, _mm512_mullo_epi32(z, ninety));
    const __m512i digits =
        _mm512_or_si512(_mm512_add_epi32(first, offset),
                        _mm512_slli_epi32(_mm512_add_epi32(second, offset), 8));
    const auto due_first =
        static_cast<uint64_t>(_mm512_cmpgt_epu32_mask(x, silent));
    const auto due_second =
        static_cast<uint64_t>(_mm512_cmpgt_epu32_mask(y, silent));
    const uint64_t due = _pdep_u64(due_first, 0x1111111111111111ULL) |
                         _pdep_u64(due_second, 0x2222222222222222ULL);
    const auto count = static_cast<uint32_t>(_mm_popcnt_u64(due));
    _mm512_mask_storeu_epi8(out, _bzhi_u64(~0ULL, count),
                            _mm512_maskz_compress_epi8(due, digits));
    out += count;
  }
  done = i;
  return out;
}

// A one-digit multiplier's digits: x fits 16-bit lanes, and x / 90 is a
// multiply-high and a shift.
__attribute__((target("avx2,popcnt"))) char *
emit_one_digit_avx2(uint32_t multiplier, const unsigned char *bytes,
                    const unsigned char *states, std::size_t size, char *out,
                    std::size_t &done) {
  const __m256i factor = _mm256_set1_epi16(static_cast<short>(multiplier));
  const __m256i reciprocal =
      _mm256_set1_epi16(static_cast<short>(kReciprocal90));
  const __m256i ninety = _mm256_set1_epi16(90);
  const __m256i offset = _mm256_set1_epi16(kDigitOffset);
  const __m256i silent = _mm256_set1_epi16(kHighestSilent);
  std::size_t i = 0;
  for (; i + 16 <= size; i += 16) {
    const __m256i a = _mm256_cvtepu8_epi16(
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(states + i)));
    const __m256i c = _mm256_cvtepu8_epi16(
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i)));
    const __m256i x = _mm256_add_epi16(_mm256_mullo_epi16(a, factor), c);
    const __m256i y = _mm256_srli_epi16(_mm256_mulhi_epu16(x, reciprocal),
                                        kReciprocalShift - 16);
    const __m256i digits = _mm256_add_epi16(
        _mm256_sub_epi16(x, _mm256_mullo_epi16(y, ninety)), offset);
    const __m256i due = _mm256_cmpgt_epi16(x, silent);
    // 16-bit lanes to bytes, in order: the digits (at most 126) and their
    // due marks (-1) survive the signed saturation.
    const __m256i packed =
        _mm256_permute4x64_epi64(_mm256_packs_epi16(digits, due), 0b11011000);
    const auto mask = static_cast<uint32_t>(_mm256_movemask_epi8(packed)) >> 16;
    const __m128i low = _mm256_castsi256_si128(packed);
    out = pack_avx2(low, mask & 0xFF, out);
    out = pack_avx2(_mm_srli_si128(low, 8), mask >> 8, out);
  }
  done = i;
  return out;
}

__attribute__((target("avx2,avx512f,avx512bw,avx512vbmi2,bmi2,popcnt"))) char *
emit_one_digit_avx512(uint32_t multiplier, const unsigned char *bytes,
                      const unsigned char *states, std::size_t size, char *out,
                      std::size_t &done) {
  const __m512i factor = _mm512_set1_epi16(static_cast<short>(multiplier));
  const __m512i reciprocal =
      _mm512_set1_epi16(static_cast<short>(kReciprocal90));
  const __m512i ninety = _mm512_set1_epi16(90);
  const __m512i offset = _mm512_set1_epi16(kDigitOffset);
  const __m512i silent = _mm512_set1_epi16(kHighestSilent);
  std::size_t i = 0;
  for (; i + 32 <= size; i += 32) {
    const __m512i a = _mm512_cvtepu8_epi16(
        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(states + i)));
    const __m512i c = _mm512_cvtepu8_epi16(
        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bytes + i)));
    const __m512i x = _mm512_add_epi16(_mm512_mullo_epi16(a, factor), c);
    const __m512i y = _mm512_srli_epi16(_mm512_mulhi_epu16(x, reciprocal),
                                        kReciprocalShift - 16);
    const __m512i digits = _mm512_add_epi16(
        _mm512_sub_epi16(x, _mm512_mullo_epi16(y, ninety)), offset);
    const auto due = static_cast<uint64_t>(_mm512_cmpgt_epu16_mask(x, silent));
    const auto count = static_cast<uint32_t>(_mm_popcnt_u64(due));
    _mm512_mask_storeu_epi8(out, _bzhi_u64(~0ULL, count),
                            _mm512_maskz_compress_epi8(
                                _pdep_u64(due, 0x5555555555555555ULL), digits));
    out += count;
  }
  done = i;
  return out;
}

#endif

} // namespace

void emit_digits(uint32_t multiplier, const unsigned char *bytes,
                 const unsigned char *states, std::size_t size,
                 std::string &target) {
  // Two digits a byte at most, and room for the last 8-byte store of AVX2.
  constexpr std::size_t kSlack = 8;
  const std::size_t start = target.size();
  target.resize(start + 2 * size + kSlack);
  char *out = target.data() + start;
  std::size_t done = 0;
#if defined(__x86_64__)
  const bool one_digit = multiplier <= kMostOneDigitMultiplier;
  switch (active_simd_path()) {
  case SimdPath::avx512:
    out = one_digit ? emit_one_digit_avx512(multiplier, bytes, states, size,
                                            out, done)
                    : emit_avx512(multiplier, bytes, states, size, out, done);
    break;
  case SimdPath::avx2:
    out = one_digit
              ? emit_one_digit_avx2(multiplier, bytes, states, size, out, done)
              : emit_avx2(multiplier, bytes, states, size, out, done);
    break;
  case SimdPath::portable:
    break;
  }
#endif
  out = emit_by_byte(multiplier, bytes, states, done, size, out);
  target.resize(static_cast<std::size_t>(out - target.data()));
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
