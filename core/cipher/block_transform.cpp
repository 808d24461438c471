// The keyed block transform: whole-buffer bit rotations, an XOR with a
// repeating key, and the rounds built from them.
//
// A rotation reads the buffer as one unsigned integer of 8 * size bits:
// big-endian for buffers of up to 8 bytes, little-endian for longer ones. Both
// byte orders are part of the ciphertext format.
#include "cipher/block_transform.h"
#include "morvex.h"
#include "support/checked_size.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

namespace {

using morvex::detail::Direction;
using morvex::detail::kMinKeyLength;
using morvex::detail::load_word;
using morvex::detail::store_word;

constexpr uint64_t kLongestShortBuffer = 8;

// Which way a rotation turns: toward the high bits (left) or the low bits.
enum class Rotation { left, right };

// The rotation amount in [0, width) that count stands for; a negative count
// turns into the equivalent amount the other way round.
uint64_t reduce_count(int32_t count, uint64_t width) {
  const int64_t wide_count = count;
  const uint64_t magnitude =
      static_cast<uint64_t>(wide_count < 0 ? -wide_count : wide_count);
  const uint64_t amount = magnitude % width;
  return (count < 0 && amount != 0) ? width - amount : amount;
}

// Short buffers: rotated as one big-endian word of width 8 * size bits.
void rotate_short(unsigned char *buffer, uint64_t size, uint64_t amount,
                  Rotation rotation) {
  uint64_t word = 0;
  for (uint64_t i = 0; i < size; ++i) {
    word = (word << 8) | buffer[i];
  }
  const uint64_t width = 8 * size;
  const uint64_t left = rotation == Rotation::left ? amount : width - amount;
  const uint64_t mask = width == 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
  word = ((word << left) | (word >> (width - left))) & mask;
  for (uint64_t i = size; i-- > 0;) {
    buffer[i] = static_cast<unsigned char>(word);
    word >>= 8;
  }
}

// Long buffers are little-endian integers, so they shift word by word (see
// load_word): a word takes in only the bits that leave the word below it.
//
// The round of the block transform XORs the key into every byte. To make a
// round a single pass, the shifts below can take the key spread out to the
// length of the buffer (key_stream); a plain rotation passes none. Rotating
// and then XORing in a second pass made byte_manipulations on 1024-byte
// blocks 1.3 to 1.6 times slower.

// Shifts the bits of in by bits (0 to 7) towards the last byte into out, the
// bits leaving the last byte entering byte 0, then XORs key_stream if there
// is one. size is at least 9; out and in must not overlap.
template <bool kKeyed>
void shift_bits_left(unsigned char *out, const unsigned char *in, uint64_t size,
                     unsigned bits, const unsigned char *key_stream) {
  if (!kKeyed && bits == 0) {
    std::memcpy(out, in, static_cast<size_t>(size));
    return;
  }
  const auto byte_at = [&](uint64_t i, uint64_t below) {
    const unsigned key = kKeyed ? key_stream[i] : 0;
    return static_cast<unsigned char>(
        ((unsigned{in[i]} << bits) | (unsigned{in[below]} >> (8 - bits))) ^
        key);
  };
  out[0] = byte_at(0, size - 1);
  uint64_t i = 1;
  for (; i < 8; ++i) {
    out[i] = byte_at(i, i - 1);
  }
  for (; i + 8 <= size; i += 8) {
    const uint64_t key = kKeyed ? load_word(key_stream + i) : 0;
    store_word(out + i, ((load_word(in + i) << bits) |
                         (load_word(in + i - 8) >> (64 - bits))) ^
                            key);
  }
  for (; i < size; ++i) {
    out[i] = byte_at(i, i - 1);
  }
}

// The mirror image, with the key XORed first: bits move towards byte 0, and
// those leaving byte 0 enter the last byte.
template <bool kKeyed>
void shift_bits_right(unsigned char *out, const unsigned char *in,
                      uint64_t size, unsigned bits,
                      const unsigned char *key_stream) {
  if (!kKeyed && bits == 0) {
    std::memcpy(out, in, static_cast<size_t>(size));
    return;
  }
  const auto keyed_byte = [&](uint64_t i) -> unsigned {
    return kKeyed ? in[i] ^ key_stream[i] : in[i];
  };
  const auto keyed_word = [&](uint64_t i) {
    return kKeyed ? load_word(in + i) ^ load_word(key_stream + i)
                  : load_word(in + i);
  };
  const auto byte_at = [&](uint64_t i, uint64_t above) {
    return static_cast<unsigned char>((keyed_byte(i) >> bits) |
                                      (keyed_byte(above) << (8 - bits)));
  };
  uint64_t i = 0;
  for (; i + 16 <= size; i += 8) {
    store_word(out + i,
               (keyed_word(i) >> bits) | (keyed_word(i + 8) << (64 - bits)));
  }
  for (; i + 1 < size; ++i) {
    out[i] = byte_at(i, i + 1);
  }
  out[size - 1] = byte_at(size - 1, 0);
}

void shift_bits(unsigned char *out, const unsigned char *in, uint64_t size,
                unsigned bits, Rotation rotation) {
  if (rotation == Rotation::left) {
    shift_bits_left<false>(out, in, size, bits, nullptr);
  } else {
    shift_bits_right<false>(out, in, size, bits, nullptr);
  }
}

// Long buffers: whole bytes move first, then the remaining bits. The caller's
// buffer is written only once the copy it is computed from exists.
void rotate_long(unsigned char *buffer, uint64_t size, uint64_t amount,
                 Rotation rotation) {
  const uint64_t whole_bytes = amount / 8;
  const auto bits = static_cast<unsigned>(amount % 8);
  const uint64_t split =
      rotation == Rotation::left ? size - whole_bytes : whole_bytes;
  std::vector<unsigned char> moved(morvex::detail::checked_size(size));
  std::rotate_copy(buffer, buffer + split, buffer + size, moved.begin());
  shift_bits(buffer, moved.data(), size, bits, rotation);
}

void rotate(unsigned char *buffer, uint64_t size, int32_t count,
            Rotation rotation) {
  if (size == 0 || count == 0) {
    return;
  }
  const uint64_t amount = reduce_count(count, 8 * size);
  if (amount == 0) {
    return;
  }
  if (size <= kLongestShortBuffer) {
    rotate_short(buffer, size, amount, rotation);
  } else {
    rotate_long(buffer, size, amount, rotation);
  }
}

// Calls apply(offset, length) for each run of a buffer of size bytes that
// lines up with the key from its first byte: the key restarts every
// key_length bytes. key_length must not be 0.
template <typename Apply>
void for_each_key_run(uint64_t size, uint64_t key_length, Apply apply) {
  for (uint64_t offset = 0; offset < size;) {
    const uint64_t length = std::min(key_length, size - offset);
    apply(offset, length);
    offset += length;
  }
}

// The rounds of one block: rounds first to first + count - 1.
struct RoundPlan {
  int32_t first;
  int32_t count;
};

RoundPlan plan_rounds(const unsigned char *key, uint64_t key_length,
                      int32_t block_number) {
  return {morvex::detail::first_round_of_key(key, key_length),
          morvex::detail::rounds_of_block(block_number)};
}

// Calls round(bits) for every round of a block: in order with the rotation
// amount of each round when encrypting, in reverse order when decrypting.
template <typename Round>
void for_each_round(RoundPlan plan, Direction direction, Round round) {
  for (int32_t step = 0; step < plan.count; ++step) {
    const int32_t index = direction == Direction::encrypt
                              ? plan.first + step
                              : plan.first + plan.count - 1 - step;
    round(morvex::detail::rotation_of_round(index));
  }
}

// Room for one block beside the caller's buffer: on the stack for the
// container's block size, on the heap beyond it.
class BlockScratch {
public:
  explicit BlockScratch(uint64_t size) {
    if (size > sizeof inline_) {
      heap_.resize(static_cast<size_t>(size));
    }
  }
  unsigned char *data() { return heap_.empty() ? inline_ : heap_.data(); }

private:
  unsigned char inline_[1024];
  std::vector<unsigned char> heap_;
};

// Long blocks alternate between the caller's buffer and a scratch block, so
// that no round copies or allocates.
void transform_long(unsigned char *buffer, uint64_t size,
                    const unsigned char *key, uint64_t key_length,
                    RoundPlan plan, Direction direction) {
  BlockScratch key_stream(size);
  for_each_key_run(size, key_length, [&](uint64_t offset, uint64_t length) {
    std::memcpy(key_stream.data() + offset, key, static_cast<size_t>(length));
  });
  BlockScratch scratch(size);
  unsigned char *current = buffer;
  unsigned char *next = scratch.data();
  for_each_round(plan, direction, [&](unsigned bits) {
    if (direction == Direction::encrypt) {
      shift_bits_left<true>(next, current, size, bits, key_stream.data());
    } else {
      shift_bits_right<true>(next, current, size, bits, key_stream.data());
    }
    std::swap(current, next);
  });
  if (current != buffer) {
    std::memcpy(buffer, current, static_cast<size_t>(size));
  }
}

// Short blocks rotate in a register and need no scratch.
void transform_short(unsigned char *buffer, uint64_t size,
                     const unsigned char *key, uint64_t key_length,
                     RoundPlan plan, Direction direction) {
  for_each_round(plan, direction, [&](unsigned bits) {
    if (direction == Direction::encrypt) {
      rotate_short(buffer, size, bits, Rotation::left);
      xor_bytes(buffer, size, key, key_length);
    } else {
      xor_bytes(buffer, size, key, key_length);
      rotate_short(buffer, size, bits, Rotation::right);
    }
  });
}

void transform_block(unsigned char *buffer, uint64_t size,
                     const unsigned char *key, uint64_t key_length,
                     int32_t block_number, Direction direction) {
  if (key_length < kMinKeyLength || size == 0) {
    return;
  }
  const RoundPlan plan = plan_rounds(key, key_length, block_number);
  if (size <= kLongestShortBuffer) {
    transform_short(buffer, size, key, key_length, plan, direction);
  } else {
    transform_long(buffer, size, key, key_length, plan, direction);
  }
}

} // namespace

extern "C" {

void rotate_left(unsigned char *buffer, uint64_t size, int32_t count) {
  rotate(buffer, size, count, Rotation::left);
}

void rotate_right(unsigned char *buffer, uint64_t size, int32_t count) {
  rotate(buffer, size, count, Rotation::right);
}

void xor_bytes(unsigned char *buffer, uint64_t size, const unsigned char *key,
               uint64_t key_length) {
  // An empty key has nothing to XOR with.
  if (key_length == 0) {
    return;
  }
  for_each_key_run(size, key_length, [&](uint64_t offset, uint64_t length) {
    unsigned char *run = buffer + offset;
    for (uint64_t i = 0; i < length; ++i) {
      run[i] ^= key[i];
    }
  });
}

void byte_manipulations(unsigned char *buffer, uint64_t size,
                        const unsigned char *key, uint64_t key_length,
                        int32_t block_number) {
  transform_block(buffer, size, key, key_length, block_number,
                  Direction::encrypt);
}

void byte_manipulations_reverse(unsigned char *buffer, uint64_t size,
                                const unsigned char *key, uint64_t key_length,
                                int32_t block_number) {
  transform_block(buffer, size, key, key_length, block_number,
                  Direction::decrypt);
}

} // extern "C"
