#include "hash/mix_stage.h"

#include "hash/round_transforms.h"
#include "hash/simd_intrinsics.h"
#include "hash/simd_path.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>

namespace morvex::detail {

namespace {

constexpr std::size_t kTweaks = kHighestTweak - kLowestTweak + 1;
constexpr int32_t kCycleLow = 26;
constexpr int32_t kCycleHigh = 48;
constexpr std::size_t kCycleLength = kCycleHigh - kCycleLow + 1;
constexpr uint16_t kReciprocal90 = 46604; // 2^22 / 90, rounded up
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

// The cycle in its order from 26, the position of each of its tweaks, and
// 113 t for each position, repeated so that a block of kBlock bytes, or a
// vector of up to 32 lanes, can load it from any phase. Built once per
// process.
struct Cycle {
  static constexpr std::size_t kMostLanes = 32;
  // A whole number of cycles, so that every block starts at the same phase.
  static constexpr std::size_t kBlock = 16 * kCycleLength;
  std::array<int32_t, kCycleLength> tweak{};
  std::array<uint8_t, kCycleLength> phase_of{}; // by tweak - kCycleLow
  std::array<uint16_t, kBlock + kCycleLength + kMostLanes> product{};

  Cycle() {
    int32_t t = kCycleLow;
    for (std::size_t k = 0; k < kCycleLength; ++k) {
      tweak[k] = t;
      phase_of[static_cast<std::size_t>(t - kCycleLow)] =
          static_cast<uint8_t>(k);
      t = next_tweak(t);
    }
    for (std::size_t k = 0; k < product.size(); ++k) {
      product[k] = static_cast<uint16_t>(113 * tweak[k % kCycleLength]);
    }
  }

  std::size_t phase(int32_t t) const {
    return phase_of[static_cast<std::size_t>(t - kCycleLow)];
  }
};

const Cycle &cycle() {
  static const Cycle built;
  return built;
}

// Mixes the `size` bytes of the cycle from `phase` by the same computation
// as the vector forms, in 16-bit values so that compilers vectorize it: a
// block of kBlock bytes starts at the same phase as the one before, so every
// block reads the same products.
void mix_cycle_portable(const unsigned char *bytes, std::size_t size,
                        std::size_t phase, unsigned char *out) {
  const uint16_t *product = cycle().product.data() + phase;
  for (std::size_t i = 0; i < size; i += Cycle::kBlock) {
    const std::size_t block = std::min(Cycle::kBlock, size - i);
    const unsigned char *in = bytes + i;
    unsigned char *to = out + i;
    for (std::size_t k = 0; k < block; ++k) {
      const auto v = static_cast<uint16_t>(product[k] + in[k]);
      const auto q = static_cast<uint16_t>(
          static_cast<uint16_t>((uint32_t{v} * kReciprocal90) >> 16) >>
          (kReciprocalShift - 16));
      to[k] = static_cast<unsigned char>((q + 37) & (v - 90 * q));
    }
  }
}

#if MORVEX_VECTOR_PATHS

// The bytes of the cycle mixed in 16 lanes, from the products 113 t of their
// tweaks, in 16-bit lanes.
MORVEX_TARGET("avx2")
__m256i mix16_avx2(__m128i bytes, const uint16_t *products) {
  const __m256i reciprocal =
      _mm256_set1_epi16(static_cast<short>(kReciprocal90));
  const __m256i b = _mm256_cvtepu8_epi16(bytes);
  const __m256i t113 =
      _mm256_loadu_si256(reinterpret_cast<const __m256i *>(products));
  const __m256i v = _mm256_add_epi16(t113, b);
  const __m256i q = _mm256_srli_epi16(_mm256_mulhi_epu16(v, reciprocal),
                                      kReciprocalShift - 16);
  const __m256i m =
      _mm256_sub_epi16(v, _mm256_mullo_epi16(q, _mm256_set1_epi16(90)));
  return _mm256_and_si256(_mm256_add_epi16(q, _mm256_set1_epi16(37)), m);
}

// The 16 mixed bytes of mix16_avx2's lanes stored at out.
MORVEX_TARGET("avx2") void store16_avx2(unsigned char *out, __m256i mixed) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
                   _mm256_castsi256_si128(_mm256_permute4x64_epi64(
                       _mm256_packus_epi16(mixed, mixed), 0b1000)));
}

MORVEX_TARGET("avx2") __m128i load16_avx2(const unsigned char *bytes) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes));
}

// The phase `by` bytes on from `phase`.
std::size_t phase_after(std::size_t phase, std::size_t by) {
  phase += by % kCycleLength;
  return phase >= kCycleLength ? phase - kCycleLength : phase;
}

// Mixes the `size` bytes (16 or more) of the cycle from `phase`, 32 at a
// time, then 16; a last part shorter than 16 is mixed again with the bytes
// before it, which gives them the same values. The phase steps on with the
// bytes instead of being found again for each vector.
MORVEX_TARGET("avx2")
void mix_cycle_avx2(const unsigned char *bytes, std::size_t size,
                    std::size_t phase, unsigned char *out) {
  constexpr std::size_t kLanes = 16;
  const uint16_t *const products = cycle().product.data();
  std::size_t i = 0;
  for (; i + 2 * kLanes <= size; i += 2 * kLanes) {
    const __m256i low = mix16_avx2(load16_avx2(bytes + i), products + phase);
    const __m256i high = mix16_avx2(load16_avx2(bytes + i + kLanes),
                                    products + phase_after(phase, kLanes));
    // Packing works within 128-bit halves: the permute puts them in order.
    _mm256_storeu_si256(
        reinterpret_cast<__m256i *>(out + i),
        _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0b11011000));
    phase = phase_after(phase, 2 * kLanes);
  }
  if (i + kLanes <= size) {
    store16_avx2(out + i, mix16_avx2(load16_avx2(bytes + i), products + phase));
    i += kLanes;
    phase = phase_after(phase, kLanes);
  }
  if (i < size) {
    const std::size_t back = kLanes - (size - i);
    const std::size_t last = size - kLanes;
    store16_avx2(
        out + last,
        mix16_avx2(load16_avx2(bytes + last),
                   products + phase_after(phase, kCycleLength - back)));
  }
}

// As mix_cycle_avx2, 32 at a time, the last part by masked loads and stores.
MORVEX_TARGET("avx2,avx512f,avx512bw,avx512vl,bmi2")
void mix_cycle_avx512(const unsigned char *bytes, std::size_t size,
                      std::size_t phase, unsigned char *out) {
  constexpr std::size_t kLanes = 32;
  const __m512i reciprocal =
      _mm512_set1_epi16(static_cast<short>(kReciprocal90));
  const __m512i ninety = _mm512_set1_epi16(90);
  const __m512i offset = _mm512_set1_epi16(37);
  for (std::size_t i = 0; i < size; i += kLanes) {
    const auto mask = static_cast<__mmask32>(
        _bzhi_u32(~0U, static_cast<unsigned>(std::min(size - i, kLanes))));
    const __m512i b =
        _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(mask, bytes + i));
    const __m512i t113 =
        _mm512_loadu_si512(cycle().product.data() + (phase + i) % kCycleLength);
    const __m512i v = _mm512_add_epi16(t113, b);
    const __m512i q = _mm512_srli_epi16(_mm512_mulhi_epu16(v, reciprocal),
                                        kReciprocalShift - 16);
    const __m512i m = _mm512_sub_epi16(v, _mm512_mullo_epi16(q, ninety));
    const __m512i mixed = _mm512_and_si512(_mm512_add_epi16(q, offset), m);
    _mm512_mask_cvtepi16_storeu_epi8(out + i, mask, mixed);
  }
}

#endif

bool overlap(const unsigned char *bytes, const unsigned char *out,
             std::size_t size) {
  const auto in_start = reinterpret_cast<std::uintptr_t>(bytes);
  const auto out_start = reinterpret_cast<std::uintptr_t>(out);
  return size > 0 && in_start < out_start + size && out_start < in_start + size;
}

} // namespace

int32_t mix_into(const unsigned char *bytes, std::size_t size, int32_t tweak,
                 unsigned char *out) {
  if (overlap(bytes, out, size)) {
    throw std::logic_error("mix_into: out overlaps bytes");
  }
  std::size_t i = 0;
  for (int32_t t = tweak; i < size && !in_cycle(t); ++i) {
    t = next_tweak(t);
  }
  tweak = mix_by_table(bytes, 0, i, tweak, out);
  if (i == size) {
    return tweak;
  }
  const Cycle &the_cycle = cycle();
  const std::size_t phase = the_cycle.phase(tweak);
  const std::size_t rest = size - i;
  switch (active_simd_path()) {
#if MORVEX_VECTOR_PATHS
  case SimdPath::avx512:
    mix_cycle_avx512(bytes + i, rest, phase, out + i);
    break;
  case SimdPath::avx2:
    if (rest >= 16) {
      mix_cycle_avx2(bytes + i, rest, phase, out + i);
      break;
    }
    mix_cycle_portable(bytes + i, rest, phase, out + i);
    break;
#endif
  default:
    mix_cycle_portable(bytes + i, rest, phase, out + i);
  }
  return the_cycle.tweak[(phase + rest) % kCycleLength];
}

void PrefixedMix::start(const unsigned char *prefix, std::size_t size) {
  prefix_.assign(prefix, prefix + size);
  cached_ = size <= kMostCachedPrefix;
  after_.fill(kUnmade);
  if (cached_) {
    mixed_.resize(kTweaks * size);
  }
}

int32_t PrefixedMix::mix_into(const unsigned char *rest, std::size_t size,
                              int32_t tweak, unsigned char *out) {
  const std::size_t prefix = prefix_.size();
  int32_t after = 0;
  if (cached_) {
    const auto slot = static_cast<std::size_t>(tweak - kLowestTweak);
    unsigned char *mixed = mixed_.data() + slot * prefix;
    int16_t &made = after_.at(slot);
    if (made == kUnmade) {
      made = static_cast<int16_t>(
          detail::mix_into(prefix_.data(), prefix, tweak, mixed));
    }
    std::copy(mixed, mixed + prefix, out);
    after = made;
  } else {
    after = detail::mix_into(prefix_.data(), prefix, tweak, out);
  }
  return detail::mix_into(rest, size, after, out + prefix);
}

} // namespace morvex::detail
