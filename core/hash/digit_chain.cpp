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

// gathered[i] = source[order[i]] for i in [0, size).
void gather(const unsigned char *source, const uint32_t *order,
            std::size_t size, unsigned char *gathered) {
#pragma GCC unroll 4
  for (std::size_t i = 0; i < size; ++i) {
    gathered[i] = source[order[i]];
  }
}

// The offset of each byte's column in a chain's table, in a loop that
// compilers vectorize.
void column_offsets(const unsigned char *bytes, std::size_t size,
                    uint16_t *columns) {
  for (std::size_t i = 0; i < size; ++i) {
    columns[i] = static_cast<uint16_t>(bytes[i] * kStates);
  }
}

State lookup_column(const unsigned char *next, std::size_t column,
                    State state) {
  const unsigned char *at = next + column;
#if defined(__GNUC__)
  asm("" : "+r"(at)); // as in lookup
#endif
  return at[state];
}

// The true chain over the bytes of columns[0, steps), into states, and the
// guessed chains over those of columns_2[0, steps), each into its own
// guessed[g]. One index serves every array, so that a step is its loads,
// lookups and stores and little else.
void step_split(const unsigned char *next, const uint16_t *columns,
                const uint16_t *columns_2, std::size_t steps,
                unsigned char *states,
                const std::array<unsigned char *, kGuesses> &guessed,
                std::array<State, kGuesses + 1> &at) {
  std::array<State, kGuesses + 1> chain = at;
  const std::array<unsigned char *, kGuesses> into = guessed;
  for (std::size_t i = 0; i < steps; ++i) {
    const std::size_t column = columns[i];
    const std::size_t column_2 = columns_2[i];
    states[i] = byte_of(chain[0]);
#pragma GCC unroll 8
    for (std::size_t g = 0; g < kGuesses; ++g) {
      into[g][i] = byte_of(chain[g + 1]);
    }
    chain[0] = lookup_column(next, column, chain[0]);
#pragma GCC unroll 8
    for (std::size_t g = 1; g <= kGuesses; ++g) {
      chain[g] = lookup_column(next, column_2, chain[g]);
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
  // Gathered first, and the bytes' columns found, so that the chains' steps
  // read them in order and each step is little more than its lookups.
  gather(source, order, size, gathered);
  if (size < kShortestSplit) {
    return static_cast<uint32_t>(
        step_chain(next, gathered, size, start, states));
  }
  columns_.resize(size);
  column_offsets(gathered, size, columns_.data());
  // The true chain over [0, split), the guessed ones over [split, size): the
  // first guess into states, the others into guessed_states_.
  const std::size_t guessed = size / 2;
  const std::size_t split = size - guessed;
  guessed_states_.resize(guessed * (kGuesses - 1));
  std::array<unsigned char *, kGuesses> guessed_into{states + split};
  for (std::size_t g = 1; g < kGuesses; ++g) {
    guessed_into[g] = guessed_states_.data() + (g - 1) * guessed;
  }
  std::array<State, kGuesses + 1> at{start};
  for (std::size_t g = 0; g < kGuesses; ++g) {
    at[g + 1] = kGuessedStates[g];
  }
  step_split(next, columns_.data(), columns_.data() + split, guessed, states,
             guessed_into, at);
  State state = step_chain(next, gathered + guessed, split - guessed, at[0],
                           states + guessed);

  // The true chain on from split until it meets a guessed one.
  for (std::size_t i = 0; i < guessed; ++i) {
    if (states[split + i] == state) {
      return static_cast<uint32_t>(at[1]);
    }
    for (std::size_t g = 1; g < kGuesses; ++g) {
      if (guessed_into[g][i] == state) {
        std::copy(guessed_into[g] + i, guessed_into[g] + guessed,
                  states + split + i);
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
