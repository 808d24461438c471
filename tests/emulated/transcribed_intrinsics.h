// The intrinsics of the hash's vector paths that SIMD Everywhere (SIMDe, the
// 0.7.4 of Debian 12) lacks, transcribed lane by lane from the definitions of
// their instructions, on SIMDe's vector types. With SIMDe's own they build the
// vector paths for any CPU (emulated_intrinsics.h). As the instructions do,
// the masked loads and stores touch only the bytes their mask selects, and a
// shift count is read from its low 8 bits. test_emulated_intrinsics.cpp
// checks each against its instruction on a CPU that has it.
#ifndef MORVEX_TESTS_TRANSCRIBED_INTRINSICS_H
#define MORVEX_TESTS_TRANSCRIBED_INTRINSICS_H

#include <simde/x86/avx512.h>

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace emulated {

// The lanes of a vector, lane 0 first, and a vector of lanes.
template <typename Lane, typename Vector>
std::array<Lane, sizeof(Vector) / sizeof(Lane)> lanes_of(const Vector &v) {
  std::array<Lane, sizeof(Vector) / sizeof(Lane)> lanes;
  std::memcpy(lanes.data(), &v, sizeof v);
  return lanes;
}

template <typename Vector, typename Lane, std::size_t kCount>
Vector vector_of(const std::array<Lane, kCount> &lanes) {
  static_assert(sizeof lanes == sizeof(Vector));
  Vector v;
  std::memcpy(&v, lanes.data(), sizeof v);
  return v;
}

inline bool selects(uint64_t mask, std::size_t lane) {
  return (mask >> lane & 1U) != 0;
}

// BZHI: source with its bits from `index` up cleared; all of it from the
// word's width up.
template <typename Word> Word zero_high_bits(Word source, uint32_t index) {
  const uint32_t bit = index & 0xFF;
  return bit < 8 * sizeof(Word)
             ? static_cast<Word>(source & ((Word{1} << bit) - 1))
             : source;
}

inline uint32_t bzhi_u32(uint32_t source, uint32_t index) {
  return zero_high_bits(source, index);
}

inline uint64_t bzhi_u64(uint64_t source, uint32_t index) {
  return zero_high_bits(source, index);
}

// PDEP: the low bits of source, in order, at the bits that mask sets.
inline uint64_t pdep_u64(uint64_t source, uint64_t mask) {
  uint64_t deposited = 0;
  std::size_t taken = 0;
  for (std::size_t bit = 0; bit < 64; ++bit) {
    if (selects(mask, bit)) {
      deposited |= (source >> taken++ & 1U) << bit;
    }
  }
  return deposited;
}

// POPCNT: the number of bits set.
inline int popcnt_u32(uint32_t bits) {
  return static_cast<int>(std::bitset<32>(bits).count());
}

inline long long popcnt_u64(uint64_t bits) {
  return static_cast<long long>(std::bitset<64>(bits).count());
}

// VMOVDQU8 ymm {k}{z}, m256: the bytes at `from` that k selects, zeros in the
// other lanes.
inline simde__m256i mm256_maskz_loadu_epi8(simde__mmask32 k, const void *from) {
  const auto *bytes = static_cast<const uint8_t *>(from);
  std::array<uint8_t, 32> loaded{};
  for (std::size_t i = 0; i < loaded.size(); ++i) {
    if (selects(k, i)) {
      loaded[i] = bytes[i];
    }
  }
  return vector_of<simde__m256i>(loaded);
}

// VMOVDQU8 m512 {k}, zmm: the bytes of a that k selects, stored at `to`.
inline void mm512_mask_storeu_epi8(void *to, simde__mmask64 k, simde__m512i a) {
  const auto bytes = lanes_of<uint8_t>(a);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (selects(k, i)) {
      static_cast<uint8_t *>(to)[i] = bytes[i];
    }
  }
}

// VPMOVWB m256 {k}, zmm: the low byte of each 16-bit lane of a that k
// selects, stored at `to`.
inline void mm512_mask_cvtepi16_storeu_epi8(void *to, simde__mmask32 k,
                                            simde__m512i a) {
  const auto words = lanes_of<uint16_t>(a);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (selects(k, i)) {
      static_cast<uint8_t *>(to)[i] = static_cast<uint8_t>(words[i]);
    }
  }
}

// VPMOVZXBW zmm, ymm: the 32 bytes of a, each widened to a 16-bit lane.
inline simde__m512i mm512_cvtepu8_epi16(simde__m256i a) {
  const auto bytes = lanes_of<uint8_t>(a);
  std::array<uint16_t, 32> words;
  for (std::size_t i = 0; i < words.size(); ++i) {
    words[i] = bytes[i];
  }
  return vector_of<simde__m512i>(words);
}

// VPMULHUW zmm: the high 16 bits of each product of unsigned 16-bit lanes.
inline simde__m512i mm512_mulhi_epu16(simde__m512i a, simde__m512i b) {
  auto words = lanes_of<uint16_t>(a);
  const auto by = lanes_of<uint16_t>(b);
  for (std::size_t i = 0; i < words.size(); ++i) {
    words[i] = static_cast<uint16_t>(uint32_t{words[i]} * by[i] >> 16);
  }
  return vector_of<simde__m512i>(words);
}

// VPCMPUW k {k}, zmm, zmm, 6: bit i set where k selects lane i and a's
// unsigned 16-bit lane i is above b's.
inline simde__mmask32
mm512_mask_cmpgt_epu16_mask(simde__mmask32 k, simde__m512i a, simde__m512i b) {
  const auto left = lanes_of<uint16_t>(a);
  const auto right = lanes_of<uint16_t>(b);
  simde__mmask32 above = 0;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (selects(k, i) && left[i] > right[i]) {
      above |= simde__mmask32{1} << i;
    }
  }
  return above;
}

// VPCOMPRESSB zmm {k}{z}, zmm: the bytes of a that k selects, in order, from
// lane 0 up; zeros above them.
inline simde__m512i mm512_maskz_compress_epi8(simde__mmask64 k,
                                              simde__m512i a) {
  const auto bytes = lanes_of<uint8_t>(a);
  std::array<uint8_t, 64> packed{};
  std::size_t kept = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (selects(k, i)) {
      packed[kept++] = bytes[i];
    }
  }
  return vector_of<simde__m512i>(packed);
}

} // namespace emulated

#endif
