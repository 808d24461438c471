#include "hash/mix_stage.h"

#include "hash/round_transforms.h"
#include "hash/simd_intrinsics.h"
#include "hash/simd_path.h"

#include <array>

namespace morvex::detail {

namespace {

constexpr int32_t kLowestTweak = -64;
constexpr int32_t kHighestTweak = 125;
constexpr std::size_t kTweaks = kHighestTweak - kLowestTweak + 1;
constexpr int32_t kCycleLow = 26;
constexpr int32_t kCycleHigh = 48;
constexpr std::size_t kCycleLength = kCycleHigh - kCycleLow + 1;
constexpr uint32_t kReciprocal90 = 46604; // 2^22 / 90, rounded up
constexpr uint32_t kReciprocalShift = 22;

constexpr bool quotient_by_multiply_is_exact() {
  for (uint32_t v = 113 * kCycleLow; v <= 113 * kCycleHigh + 255; ++v) {
    if ((v * kReciprocal90) >> kReciprocalShift != v / 90 || v / 90 >= 90) {
      return false;
    }
  }
  return true;
}
static_assert(quotient_by_multiply_is_exact(),
              "the cycle's bytes are not computed exactly");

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

const unsigned char *table_row(int32_t tweak) {
  return mix_table()[static_cast<std::size_t>(tweak - kLowestTweak)].data();
}

bool in_cycle(int32_t tweak) {
  return tweak >= kCycleLow && tweak <= kCycleHigh;
}

// Mixes bytes [from, to) one at a time by table; returns the tweak after.
int32_t mix_by_table(const unsigned char *bytes, std::size_t from,
                     std::size_t to, int32_t tweak, unsigned char *out) {
  for (std::size_t i = from; i < to; ++i) {
    out[i] = table_row(tweak)[bytes[i]];
    tweak = next_tweak(tweak);
  }
  return tweak;
}

// The cycle from its current point, 113 t for each position, repeated so that
// a vector can load it from any phase.
template <std::size_t Lanes> struct CycleProducts {
  std::array<uint16_t, kCycleLength + Lanes> product{};

  explicit CycleProducts(int32_t tweak) {
    for (std::size_t k = 0; k < product.size(); ++k) {
      if (k < kCycleLength) {
        product[k] = static_cast<uint16_t>(113 * tweak);
        tweak = next_tweak(tweak);
      } else {
        product[k] = product[k - kCycleLength];
      }
    }
  }
};

#if defined(__x86_64__)

__attribute__((target("avx2"))) std::size_t
mix_cycle_avx2(const unsigned char *bytes, std::size_t size,
               const CycleProducts<16> &cycle, unsigned char *out) {
  const __m256i reciprocal = _mm256_set1_epi16(static_cast<short>(46604));
  const __m256i ninety = _mm256_set1_epi16(90);
  const __m256i offset = _mm256_set1_epi16(37);
  std::size_t phase = 0;
  std::size_t i = 0;
  for (; i + 16 <= size; i += 16) {
    const __m256i b = _mm256_cvtepu8_epi16(
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i)));
    const __m256i t113 = _mm256_loadu_si256(
        reinterpret_cast<const __m256i *>(cycle.product.data() + phase));
    const __m256i v = _mm256_add_epi16(t113, b);
    const __m256i q = _mm256_srli_epi16(_mm256_mulhi_epu16(v, reciprocal),
                                        kReciprocalShift - 16);
    const __m256i m = _mm256_sub_epi16(v, _mm256_mullo_epi16(q, ninety));
    const __m256i mixed = _mm256_and_si256(_mm256_add_epi16(q, offset), m);
    const __m256i packed =
        _mm256_permute4x64_epi64(_mm256_packus_epi16(mixed, mixed), 0b1000);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i),
                     _mm256_castsi256_si128(packed));
    phase = (phase + 16) % kCycleLength;
  }
  return i;
}

__attribute__((target("avx2,avx512f,avx512bw"))) std::size_t
mix_cycle_avx512(const unsigned char *bytes, std::size_t size,
                 const CycleProducts<32> &cycle, unsigned char *out) {
  const __m512i reciprocal = _mm512_set1_epi16(static_cast<short>(46604));
  const __m512i ninety = _mm512_set1_epi16(90);
  const __m512i offset = _mm512_set1_epi16(37);
  std::size_t phase = 0;
  std::size_t i = 0;
  for (; i + 32 <= size; i += 32) {
    const __m512i b = _mm512_cvtepu8_epi16(
        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bytes + i)));
    const __m512i t113 = _mm512_loadu_si512(cycle.product.data() + phase);
    const __m512i v = _mm512_add_epi16(t113, b);
    const __m512i q = _mm512_srli_epi16(_mm512_mulhi_epu16(v, reciprocal),
                                        kReciprocalShift - 16);
    const __m512i m = _mm512_sub_epi16(v, _mm512_mullo_epi16(q, ninety));
    const __m512i mixed = _mm512_and_si512(_mm512_add_epi16(q, offset), m);
    _mm512_mask_cvtepi16_storeu_epi8(out + i, ~__mmask32{0}, mixed);
    phase = (phase + 32) % kCycleLength;
  }
  return i;
}

#endif

} // namespace

int32_t mix_into(const unsigned char *bytes, std::size_t size, int32_t tweak,
                 unsigned char *out) {
  std::size_t i = 0;
  for (int32_t t = tweak; i < size && !in_cycle(t); ++i) {
    t = next_tweak(t);
  }
  tweak = mix_by_table(bytes, 0, i, tweak, out);
  std::size_t done = 0;
#if defined(__x86_64__)
  switch (active_simd_path()) {
  case SimdPath::avx512:
    done = mix_cycle_avx512(bytes + i, size - i, CycleProducts<32>(tweak),
                            out + i);
    break;
  case SimdPath::avx2:
    done =
        mix_cycle_avx2(bytes + i, size - i, CycleProducts<16>(tweak), out + i);
    break;
  case SimdPath::portable:
    break;
  }
#endif
  // The tweak after `done` bytes of the cycle, then the rest by table.
  for (std::size_t k = 0; k < done % kCycleLength; ++k) {
    tweak = next_tweak(tweak);
  }
  return mix_by_table(bytes, i + done, size, tweak, out);
}

} // namespace morvex::detail
