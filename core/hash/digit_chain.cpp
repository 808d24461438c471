#include "hash/digit_chain.h"

#include "hash/round_transforms.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <string>

namespace morvex::detail {

namespace {

constexpr std::size_t kStates = kMostAccumulator + 1;
constexpr std::size_t kBytes = 256;
// Mixed bytes, the sources of the gathered chains, lie in 0 to 89.
constexpr uint32_t kMixedAlphabet = 90;
// Guessed chains run beside the true one.
constexpr std::size_t kGuesses = 3;
// Shorter streams are not split: the guesses would not pay for themselves.
constexpr std::size_t kShortestSplit = 64;

struct Chain {
  std::vector<unsigned char> next; // [byte * kStates + state]
  std::array<unsigned char, kGuesses> guesses{};
};

// The states the chain is most often in over mixed bytes taken as equally
// likely: its stationary distribution, by iterating the step on a uniform
// start. Only their order matters, and only to the speed of run_gathered.
std::array<unsigned char, kGuesses> commonest_states(const Chain &chain) {
  constexpr int kIterations = 32;
  std::vector<double> weight(kStates, 1.0 / kStates);
  std::vector<double> after(kStates);
  for (int i = 0; i < kIterations; ++i) {
    std::fill(after.begin(), after.end(), 0.0);
    for (uint32_t byte = 0; byte < kMixedAlphabet; ++byte) {
      const unsigned char *column = chain.next.data() + byte * kStates;
      for (std::size_t state = 0; state < kStates; ++state) {
        after[column[state]] += weight[state];
      }
    }
    weight.swap(after);
  }
  std::vector<unsigned char> states(kStates);
  std::iota(states.begin(), states.end(), 0);
  std::stable_sort(
      states.begin(), states.end(),
      [&](unsigned char a, unsigned char b) { return weight[a] > weight[b]; });
  std::array<unsigned char, kGuesses> guesses{};
  std::copy_n(states.begin(), kGuesses, guesses.begin());
  return guesses;
}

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
  chain.guesses = commonest_states(chain);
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
  static_assert(kGuesses == 3, "the kernel steps three guessed chains");
  State truth = at[0];
  State first = at[1];
  State second = at[2];
  State third = at[3];
  const uint32_t *order_2 = half.order;
  unsigned char *gathered_2 = half.gathered;
  unsigned char *states_2 = half.states;
  unsigned char *others = half.others;
  for (std::size_t i = 0; i < steps; ++i) {
    const unsigned char byte = source[order[i]];
    const unsigned char byte_2 = source[order_2[i]];
    gathered[i] = byte;
    gathered_2[i] = byte_2;
    states[i] = byte_of(truth);
    states_2[i] = byte_of(first);
    others[2 * i] = byte_of(second);
    others[2 * i + 1] = byte_of(third);
    truth = lookup(next, truth, byte);
    first = lookup(next, first, byte_2);
    second = lookup(next, second, byte_2);
    third = lookup(next, third, byte_2);
  }
  at = {truth, first, second, third};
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
  const Chain &chain = chain_of(multiplier);
  const unsigned char *next = chain.next.data();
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
    at[g + 1] = chain.guesses[g];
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
