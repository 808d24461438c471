// The transcribed intrinsics of the emulated core (tests/emulated) against
// the instructions they stand for, on random operands, on a CPU that has
// them: a transcription that differs from its instruction would let the
// emulated tests pass on logic that fails on the real one. Masked stores are
// checked over a buffer of other bytes, so that a byte written outside the
// mask shows.
#include "transcribed_intrinsics.h"

#include "hash/simd_intrinsics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// Two vectors' worth of bytes and two words, for the operands.
struct Operands {
  // Vector operand of each case that takes one; cases with a 256-bit operand read only its first
  // 32 bytes.
  std::array<uint8_t, 64> a;
  // Second vector operand, and for the masked stores the bytes the destination holds beforehand.
  std::array<uint8_t, 64> b;
  // One bit for each lane. Cases with 32 lanes take the low 32 bits through mask32; the
  // bit-manipulation cases use it as a plain integer.
  uint64_t mask;
  uint64_t word;
};

using Bytes = std::vector<uint8_t>;

// Reduces integers, masks and vectors to one comparable type. The length counts in the comparison
// too, so both sides of a case must yield types of equal size: a 4-byte count never equals an
// 8-byte one.
template <typename Value> Bytes bytes_of(const Value &value) {
  Bytes bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

// Fills the vector from the front of the array, so a 256-bit type takes bytes 0 to 31 of a 64-byte
// operand. The array must be at least as long as the vector.
template <typename Vector, std::size_t kCount>
Vector emulated_vector(const std::array<uint8_t, kCount> &bytes) {
  Vector v;
  std::memcpy(&v, bytes.data(), sizeof v);
  return v;
}

simde__m512i emulated_512(const std::array<uint8_t, 64> &bytes) {
  return emulated_vector<simde__m512i>(bytes);
}

auto mask32(const Operands &in) { return static_cast<uint32_t>(in.mask); }
// The bzhi instructions look at the low 8 bits of the index only, and an index at or past the
// operand's width leaves the operand whole. Random words reach both outcomes: 5 keeps bits 0 to 4,
// while 200 keeps everything.
auto index_of(const Operands &in) { return static_cast<uint32_t>(in.word); }

// Each side of a case: the bytes of the result, or of the buffer b after a
// store into it.
using Side = Bytes (*)(const Operands &);

struct Case {
  const char *name;
  const char *features; // the instructions' target, as NATIVE takes it
  Side emulated;
  // Executes the real instruction, so it may be called only after cpu_has has accepted the
  // features; a CPU without them would stop the process with an illegal instruction.
  Side native;
};

// Sets the target for one function at a time, so the rest of the file needs no AVX-512 build flags
// and can still run, and skip, on a CPU without it.
#define NATIVE(features) __attribute__((target(features)))
#define BMI2 "bmi2"
#define POPCNT "popcnt"
#define AVX512BW "avx512f,avx512bw"
// Adjacent literals join to "avx512f,avx512bw,avx512vl". cpu_has splits the same text at its
// commas, so it must hold no spaces.
#define AVX512VL AVX512BW ",avx512vl"
#define AVX512VBMI2 AVX512BW ",avx512vbmi2"

// Stores into an array first, so that bytes_of is never instantiated for a 512-bit type outside a
// function with the avx512f target.
NATIVE("avx512f") Bytes stored_512(__m512i v) {
  std::array<uint8_t, 64> bytes;
  _mm512_storeu_si512(bytes.data(), v);
  return bytes_of(bytes);
}

NATIVE("avx512f") __m512i native_512(const std::array<uint8_t, 64> &bytes) {
  return _mm512_loadu_si512(bytes.data());
}

NATIVE(BMI2) Bytes native_bzhi_u32(const Operands &in) {
  return bytes_of(_bzhi_u32(static_cast<uint32_t>(in.mask), index_of(in)));
}
NATIVE(BMI2) Bytes native_bzhi_u64(const Operands &in) {
  return bytes_of(uint64_t{_bzhi_u64(in.mask, index_of(in))});
}
// The low bits of word are dealt out to the set positions of mask, lowest first: word 0b101 with
// mask 0b11010 puts 1, 0, 1 at bits 1, 3 and 4, giving 0b10010. Swapping the operands would give
// another result, so both sides keep this order.
NATIVE(BMI2) Bytes native_pdep_u64(const Operands &in) {
  return bytes_of(uint64_t{_pdep_u64(in.word, in.mask)});
}
NATIVE(POPCNT) Bytes native_popcnt_u32(const Operands &in) {
  return bytes_of(_mm_popcnt_u32(mask32(in)));
}
NATIVE(POPCNT) Bytes native_popcnt_u64(const Operands &in) {
  return bytes_of(_mm_popcnt_u64(in.mask));
}
NATIVE(AVX512VL)
Bytes native_maskz_loadu(const Operands &in) {
  // Every byte is written by the store below, as the masked load puts zero where the mask bit is
  // clear.
  std::array<uint8_t, 32> loaded;
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(loaded.data()),
                      _mm256_maskz_loadu_epi8(mask32(in), in.a.data()));
  return bytes_of(loaded);
}
NATIVE(AVX512BW) Bytes native_mask_storeu(const Operands &in) {
  std::array<uint8_t, 64> to = in.b;
  _mm512_mask_storeu_epi8(to.data(), in.mask, native_512(in.a));
  return bytes_of(to);
}
NATIVE(AVX512BW)
Bytes native_mask_cvtepi16_storeu(const Operands &in) {
  // The 32 lanes are cut to their low bytes (0x1234 stores 0x34) and can reach only the first 32
  // bytes; the upper 32 must still be those of b.
  std::array<uint8_t, 64> to = in.b;
  _mm512_mask_cvtepi16_storeu_epi8(to.data(), mask32(in), native_512(in.a));
  return bytes_of(to);
}
NATIVE(AVX512BW) Bytes native_cvtepu8_epi16(const Operands &in) {
  return stored_512(_mm512_cvtepu8_epi16(
      _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in.a.data()))));
}
// Keeps the upper 16 bits of each 32-bit product: 0x0300 * 0x0200 = 0x60000 gives 6.
NATIVE(AVX512BW) Bytes native_mulhi_epu16(const Operands &in) {
  return stored_512(_mm512_mulhi_epu16(native_512(in.a), native_512(in.b)));
}
// The comparison is unsigned, so 0xffff is greater than 1, which a signed one would deny. A lane
// whose mask bit is clear yields 0 whatever its values.
NATIVE(AVX512BW) Bytes native_cmpgt_epu16(const Operands &in) {
  return bytes_of(uint32_t{_mm512_mask_cmpgt_epu16_mask(
      mask32(in), native_512(in.a), native_512(in.b))});
}
// Selected bytes move together at the low end and the rest become zero: mask 0b1010 puts a[1] and
// a[3] into bytes 0 and 1.
NATIVE(AVX512VBMI2)
Bytes native_compress_epi8(const Operands &in) {
  return stored_512(_mm512_maskz_compress_epi8(in.mask, native_512(in.a)));
}

// The emulated sides are lambdas without a target attribute; only the functions named last in each
// entry use the instructions. A new entry must feed both sides the same operands in the same
// roles.
const Case kCases[] = {
    {"bzhi_u32", BMI2,
     [](const Operands &in) {
       return bytes_of(emulated::bzhi_u32(mask32(in), index_of(in)));
     },
     native_bzhi_u32},
    {"bzhi_u64", BMI2,
     [](const Operands &in) {
       return bytes_of(emulated::bzhi_u64(in.mask, index_of(in)));
     },
     native_bzhi_u64},
    {"pdep_u64", BMI2,
     [](const Operands &in) {
       return bytes_of(emulated::pdep_u64(in.word, in.mask));
     },
     native_pdep_u64},
    {"popcnt_u32", POPCNT,
     [](const Operands &in) {
       return bytes_of(emulated::popcnt_u32(mask32(in)));
     },
     native_popcnt_u32},
    {"popcnt_u64", POPCNT,
     [](const Operands &in) { return bytes_of(emulated::popcnt_u64(in.mask)); },
     native_popcnt_u64},
    {"mm256_maskz_loadu_epi8", AVX512VL,
     [](const Operands &in) {
       return bytes_of(
           emulated::mm256_maskz_loadu_epi8(mask32(in), in.a.data()));
     },
     native_maskz_loadu},
    {"mm512_mask_storeu_epi8", AVX512BW,
     [](const Operands &in) {
       // Starts from b as the native side does, so all 64 bytes must agree, the untouched ones
       // included.
       std::array<uint8_t, 64> to = in.b;
       emulated::mm512_mask_storeu_epi8(to.data(), in.mask, emulated_512(in.a));
       return bytes_of(to);
     },
     native_mask_storeu},
    {"mm512_mask_cvtepi16_storeu_epi8", AVX512BW,
     [](const Operands &in) {
       std::array<uint8_t, 64> to = in.b;
       emulated::mm512_mask_cvtepi16_storeu_epi8(to.data(), mask32(in),
                                                 emulated_512(in.a));
       return bytes_of(to);
     },
     native_mask_cvtepi16_storeu},
    {"mm512_cvtepu8_epi16", AVX512BW,
     [](const Operands &in) {
       return bytes_of(
           emulated::mm512_cvtepu8_epi16(emulated_vector<simde__m256i>(in.a)));
     },
     native_cvtepu8_epi16},
    {"mm512_mulhi_epu16", AVX512BW,
     [](const Operands &in) {
       return bytes_of(
           emulated::mm512_mulhi_epu16(emulated_512(in.a), emulated_512(in.b)));
     },
     native_mulhi_epu16},
    {"mm512_mask_cmpgt_epu16_mask", AVX512BW,
     [](const Operands &in) {
       return bytes_of(emulated::mm512_mask_cmpgt_epu16_mask(
           mask32(in), emulated_512(in.a), emulated_512(in.b)));
     },
     native_cmpgt_epu16},
    {"mm512_maskz_compress_epi8", AVX512VBMI2,
     [](const Operands &in) {
       return bytes_of(
           emulated::mm512_maskz_compress_epi8(in.mask, emulated_512(in.a)));
     },
     native_compress_epi8},
};

// Whether this CPU has each of the comma-separated features.
bool cpu_has(const std::string &features) {
  // __builtin_cpu_supports takes a literal only.
  const std::pair<const char *, bool> known[] = {
      {"bmi2", __builtin_cpu_supports("bmi2")},
      {"popcnt", __builtin_cpu_supports("popcnt")},
      {"avx512f", __builtin_cpu_supports("avx512f")},
      {"avx512bw", __builtin_cpu_supports("avx512bw")},
      {"avx512vl", __builtin_cpu_supports("avx512vl")},
      {"avx512vbmi2", __builtin_cpu_supports("avx512vbmi2")},
  };
  std::size_t start = 0;
  // The last feature ends at size(), which moves start to size() + 1 and ends the loop: for
  // "bmi2", end is 4 and start becomes 5.
  while (start <= features.size()) {
    const std::size_t end =
        std::min(features.find(',', start), features.size());
    const std::string feature = features.substr(start, end - start);
    const auto *entry =
        std::find_if(std::begin(known), std::end(known),
                     [&](const auto &k) { return feature == k.first; });
    if (entry == std::end(known)) {
      // A misspelt feature counts as a failure; returning false alone would hide it as a skipped
      // test.
      ADD_FAILURE() << "unknown feature " << feature;
      return false;
    }
    if (!entry->second) {
      return false;
    }
    start = end + 1;
  }
  return true;
}

// Half the operands of bytes from 0 to 3, so that lanes are often equal or
// zero, half of any bytes.
Operands random_operands(std::mt19937_64 &random, bool narrow) {
  Operands in{};
  for (auto *bytes : {&in.a, &in.b}) {
    for (uint8_t &byte : *bytes) {
      byte = static_cast<uint8_t>(narrow ? random() % 4 : random());
    }
  }
  in.mask = random();
  in.word = random();
  return in;
}

class EmulatedIntrinsic : public testing::TestWithParam<Case> {};

TEST_P(EmulatedIntrinsic, EqualsTheInstruction) {
  const Case &c = GetParam();
  if (!cpu_has(c.features)) {
    GTEST_SKIP() << "this CPU lacks some of " << c.features;
  }
  // The fixed seed makes the trial number in a failure message enough to reproduce its operands.
  std::mt19937_64 random(20260);
  for (int trial = 0; trial < 4000; ++trial) {
    const Operands in = random_operands(random, trial % 2 == 0);
    ASSERT_EQ(c.emulated(in), c.native(in)) << c.name << ", trial " << trial;
  }
}

// GoogleTest finds this by argument lookup, so it must stay in the namespace of Case; otherwise
// the parameter would be printed as raw bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// The name becomes part of the test's name, so each must be unique and hold only letters, digits
// and underscores.
std::string case_name(const testing::TestParamInfo<Case> &info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(, EmulatedIntrinsic, testing::ValuesIn(kCases),
                         case_name);

} // namespace
