// Internal to the core: the accumulator chain of digit_stream, the one serial
// part of a round.
//
// Between source bytes the accumulator is at most 128, so a stream is a
// machine of 129 states that reads one byte per step: the chain is one table
// lookup per byte, and the digits follow from each byte and the state before
// it (digit_emit.h), which needs no chain at all. So the chain only records
// its states, and everything else runs beside or after it.
//
// A lookup waits for the one before, so the machine's throughput is mostly
// idle; two ways to fill it, both exact:
// - Two independent chains step in turn (run_beside): digest2 of one round
//   beside digest1 of the next.
// - Speculation (run_gathered): the second half of a stream is run at the same
//   time from a few guessed states, while the first half runs from the true
//   start. The machine is deterministic, so once the true chain, continued
//   into the second half, is in the same state as a guessed one at the same
//   byte, every later state is the guessed chain's: the true chain is only
//   run on until it meets one (at once when a guess was right; after some 55
//   bytes on average for the digest1 streams, whose halves are some 300; at
//   the end of the stream at worst, which is what no speculation would cost).
#ifndef MORVEX_HASH_DIGIT_CHAIN_H
#define MORVEX_HASH_DIGIT_CHAIN_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace morvex::detail {

// The largest accumulator between bytes, for the hash's multipliers (up to
// 2000): a byte leaves at most 128 * 2000 + 255, which falls to 128 or less
// after at most two digits.
constexpr uint32_t kMostAccumulator = 128;

// The next state of the chain for each byte and state: entry [c * 129 + a] is
// the accumulator after byte c from accumulator a. 32 KiB per multiplier, of
// which the hash's chains over mixed bytes (0x00 to 0x59) read 11 KiB; built
// once per process from the plain transform. The multiplier must be one of
// the hash's, 23, 71, 997 or 1997; any other throws std::invalid_argument.
const unsigned char *chain_table(uint32_t multiplier);

// Runs the chain of `multiplier` from `start` over bytes: states[i] receives
// the accumulator before byte i. Returns the accumulator after the last byte.
uint32_t run_chain(uint32_t multiplier, const unsigned char *bytes,
                   std::size_t size, uint32_t start, unsigned char *states);

// Runs chains of digest streams, reusing its buffers from call to call.
class DigitChains {
public:
  // The chain of `multiplier` from `start` over the bytes gathered as
  // gathered[i] = source[order[i]], which it writes, with speculation.
  // states[i] receives the accumulator before byte i; returns the one after
  // the last byte.
  uint32_t run_gathered(uint32_t multiplier, const unsigned char *source,
                        const uint32_t *order, std::size_t size, uint32_t start,
                        unsigned char *gathered, unsigned char *states);

  // The chain of run_gathered (without speculation), and beside it an
  // independent chain over bytes of its own, as run_chain. Returns both end
  // accumulators, in that order.
  std::array<uint32_t, 2>
  run_beside(uint32_t multiplier, const unsigned char *source,
             const uint32_t *order, std::size_t size, uint32_t start,
             unsigned char *gathered, unsigned char *states,
             uint32_t other_multiplier, const unsigned char *other_bytes,
             std::size_t other_size, uint32_t other_start,
             unsigned char *other_states);

  // The bytes its buffers hold.
  std::size_t reserved_bytes() const {
    return guessed_states_.capacity() + columns_.capacity() * sizeof(uint16_t);
  }

private:
  std::vector<unsigned char> guessed_states_; // of the guesses after the first
  std::vector<uint16_t> columns_;             // of the gathered bytes
};

} // namespace morvex::detail

#endif
