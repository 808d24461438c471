#include "hash/digit_chain.h"

#include "hash/round_transforms.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace morvex::detail {

namespace {

constexpr std::size_t kStates = kMostAccumulator + 1;
constexpr std::size_t kBytes = 256;
// The states the guessed chains start from. The chain shrinks a state by
// about 71 / 90 a byte and lifts it again only from 0 or 1, so chains of
// states of different sizes stay apart the longest, and one guess for each
// band of sizes covers the true chain soonest: on the hash's digest1 streams
// these three meet it after some 55 bytes on average, the three commonest
// states (1 to 3) after some 125. More guesses meet it sooner still but cost
// more than they save in each step.
constexpr std::size_t kGuesses = 3;
constexpr std::array<unsigned char, kGuesses> kGuessedStates = {1, 7, 28};
// Shorter streams are not split: the guesses would not pay for themselves.
constexpr std::size_t kShortestSplit = 64;

struct Chain {
  std::vector<unsigned char> next; // [byte * kStates + state]
};

Chain build_chain(uint32_t multiplier) {
  Chain chain;
  chain.next.resize(kBytes * kStates);
  ByteVector bytes(1);
  std::string digits;
  for (uint32_t byte = 0; byte < kBytes; ++byte) {
    bytes[0] = static_cast<unsigned char>(byte);
    for (uint32_t state = 0; state < kStates; ++state) {
      uint64_t accumulator = state;
      digits.clear();
      digit_stream(accumulator, multiplier, bytes, digits, false);
      chain.next[byte * kStates + state] =
          static_cast<unsigned char>(accumulator);
    }
  }
  return chain;
}

template <uint32_t Multiplier> const Chain &chain_of() {
  static const Chain chain = build_chain(Multiplier);
  return chain;
}

const Chain &chain_of(uint32_t multiplier) {
  switch (multiplier) {
  case 23:
    return chain_of<23>();
  case 71:
    return chain_of<71>();
  case 997:
    return chain_of<997>();
  case 1997:
    return chain_of<1997>();
  default:
    throw std::invalid_argument("no digit chain for this multiplier");
  }
}

// The kernels below keep every state in a register as a full-width integer
// (no zero extension before the lookup), and find the byte's column of the
// table before the state is known: each step of a chain is then one load,
// which waits for the previous step's load only, and the steps of several
// chains overlap.
using State = std::size_t;

State lookup(const unsigned char *next, State state, unsigned char byte) {
  const unsigned char *column = next + std::size_t{byte} * kStates;
#if defined(__GNUC__)
  // Left alone, the compiler adds the state to the byte's offset first,
  // which puts that add back on the chain.
  asm("" : "+r"(column));
#endif
  return column[state];
}

unsigned char byte_of(State state) { return static_cast<unsigned char>(state); }

// One chain over bytes [0, size).
State step_chain(const unsigned char *next, const unsigned char *bytes,
                 std::size_t size, State state, unsigned char *states) {
  for (std::size_t i = 0; i < size; ++i) {
    states[i] = byte_of(state);
    state = lookup(next, state, bytes[i]);
  }
  return state;
}

// One chain over the bytes source[order[i]], which it writes to gathered.
State step_gathered(const unsigned char *next, const unsigned char *source,
                    const uint32_t *order, std::size_t size, State state,
                    unsigned char *gathered, unsigned char *states) {
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned char byte = source[order[i]];
    gathered[i] = byte;
    states[i] = byte_of(state);
    state = lookup(next, state, byte);
  }
  return state;
}

// Pointers to the second half of a split stream.
struct SecondHalf {
  const uint32_t *order;
  unsigned char *gathered;
  unsigned char *states; // of the first guess
  unsigned char *others; // of the others: [i * (kGuesses - 1) + g - 1]
};

// The true chain over the gathered bytes [0, steps) and the guessed chains
// over the second half's [0, steps).
void step_split(const unsigned char *next, const unsigned char *source,
                const uint32_t *order, std::size_t steps,
                unsigned char *gathered, unsigned char *states,
                const SecondHalf &half, std::array<State, kGuesses + 1> &at) {
  std::array<State, kGuesses + 1> chain = at;
  const uint32_t *order_2 = half.order;
  unsigned char *gathered_2 = half.gathered;
  unsigned char *states_2 = half.states;
  unsigned char *others = half.others;
  for (std::size_t i = 0; i < steps; ++i) {
    const unsigned char byte = source[order[i]];
    const unsigned char byte_2 = source[order_2[i]];
    gathered[i] = byte;
    gathered_2[i] = byte_2;
    states[i] = byte_of(chain[0]);
    states_2[i] = byte_of(chain[1]);
#pragma GCC unroll 8
    for (std::size_t g = 2; g <= kGuesses; ++g) {
      others[(kGuesses - 1) * i + g - 2] = byte_of(chain[g]);
    }
    chain[0] = lookup(next, chain[0], byte);
#pragma GCC unroll 8
    for (std::size_t g = 1; g <= kGuesses; ++g) {
      chain[g] = lookup(next, chain[g], byte_2);
    }
  }
  at = chain;
}

} // namespace

const unsigned char *chain_table(uint32_t multiplier) {
  return chain_of(multiplier).next.data();
}

uint32_t run_chain(uint32_t multiplier, const unsigned char *bytes,
                   std::size_t size, uint32_t start, unsigned char *states) {
  return static_cast<uint32_t>(
      step_chain(chain_table(multiplier), bytes, size, start, states));
}

uint32_t DigitChains::run_gathered(uint32_t multiplier,
                                   const unsigned char *source,
                                   const uint32_t *order, std::size_t size,
                                   uint32_t start, unsigned char *gathered,
                                   unsigned char *states) {
  const unsigned char *next = chain_table(multiplier);
  if (size < kShortestSplit) {
    return static_cast<uint32_t>(
        step_gathered(next, source, order, size, start, gathered, states));
  }
  // The true chain over [0, split), the guessed ones over [split, size).
  const std::size_t guessed = size / 2;
  const std::size_t split = size - guessed;
  guessed_states_.resize(guessed * (kGuesses - 1));
  const unsigned char *others = guessed_states_.data();
  std::array<State, kGuesses + 1> at{start};
  for (std::size_t g = 0; g < kGuesses; ++g) {
    at[g + 1] = kGuessedStates[g];
  }
  step_split(
      next, source, order, guessed, gathered, states,
      {order + split, gathered + split, states + split, guessed_states_.data()},
      at);
  State state = step_gathered(next, source, order + guessed, split - guessed,
                              at[0], gathered + guessed, states + guessed);

  // The true chain on from split until it meets a guessed one.
  for (std::size_t i = 0; i < guessed; ++i) {
    if (states[split + i] == state) {
      return static_cast<uint32_t>(at[1]);
    }
    for (std::size_t g = 1; g < kGuesses; ++g) {
      if (others[i * (kGuesses - 1) + g - 1] == state) {
        for (std::size_t j = i; j < guessed; ++j) {
          states[split + j] = others[j * (kGuesses - 1) + g - 1];
        }
        return static_cast<uint32_t>(at[g + 1]);
      }
    }
    states[split + i] = byte_of(state);
    state = lookup(next, state, gathered[split + i]);
  }
  return static_cast<uint32_t>(state);
}

std::array<uint32_t, 2> DigitChains::run_beside(
    uint32_t multiplier, const unsigned char *source, const uint32_t *order,
    std::size_t size, uint32_t start, unsigned char *gathered,
    unsigned char *states, uint32_t other_multiplier,
    const unsigned char *other_bytes, std::size_t other_size,
    uint32_t other_start, unsigned char *other_states) {
  const unsigned char *next = chain_table(multiplier);
  const unsigned char *other_next = chain_table(other_multiplier);
  State state = start;
  State other_state = other_start;
  const std::size_t together = std::min(size, other_size);
  for (std::size_t i = 0; i < together; ++i) {
    const unsigned char byte = source[order[i]];
    const unsigned char other_byte = other_bytes[i];
    gathered[i] = byte;
    states[i] = byte_of(state);
    other_states[i] = byte_of(other_state);
    state = lookup(next, state, byte);
    other_state = lookup(other_next, other_state, other_byte);
  }
  state = step_gathered(next, source, order + together, size - together, state,
                        gathered + together, states + together);
  other_state =
      step_chain(other_next, other_bytes + together, other_size - together,
                 other_state, other_states + together);
  return {static_cast<uint32_t>(state), static_cast<uint32_t>(other_state)};
}

} // namespace morvex::detail
