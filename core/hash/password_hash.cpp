// The iterated password hash. Each round hashes salt + "$" + current and keeps
// sixteen of its texts in a history that later rounds read back; the history
// is held in the compact form of round_history.h. Each thread keeps its
// workspace (the history's store, the shuffle orders, the buffers of the
// stages) from hash to hash, so that a hash in a warm thread allocates almost
// nothing and touches no fresh page, up to a bound (derive.h). A round runs as
// stages: mix_stage.h, the shuffle order of shuffle_order.h gathered inside the
// digest chain of digit_chain.h, and the digits of digit_emit.h.
//
// digest2 is not needed to start the next round unless that round picks an
// entry of this one, so in the kept rounds of the short form its chain runs
// beside the digest1 chain of the next round, where the lookups of the two
// overlap.
#include "hash/derive.h"
#include "hash/digit_chain.h"
#include "hash/digit_emit.h"
#include "hash/mix_stage.h"
#include "hash/round_history.h"
#include "hash/round_transforms.h"
#include "hash/shuffle_order.h"
#include "morvex.h"
#include "support/cancellation.h"
#include "support/checked_size.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace morvex::detail {

namespace {

constexpr uint32_t kFirstMultiplier = 71;
constexpr uint32_t kSecondMultiplier = 997;

// The texts of one round that the next round reads. mixed, digest1 and
// digest2 are written where they stay: in the history's store for a kept
// round, in scratch buffers for the others; the buffers here are reused from
// round to round.
struct RoundBuffers {
  std::string_view mixed;
  std::string shuffled;
  std::string_view digest1;
  std::string_view digest2;
  std::string digest3;
  uint32_t accumulator = 0; // after digest1

  // Forgets the texts of the last hash, keeping the buffers.
  void forget() {
    mixed = digest1 = digest2 = {};
    shuffled.clear();
    digest3.clear();
    accumulator = 0;
  }

  std::size_t reserved_bytes() const {
    return shuffled.capacity() + digest3.capacity();
  }
};

std::string_view pivot(uint64_t round, const RoundBuffers &buffers) {
  return is_long_form(round) ? std::string_view(buffers.digest3)
                             : buffers.digest2;
}

unsigned char *bytes_of(std::string &text) {
  return reinterpret_cast<unsigned char *>(text.data());
}

// The hashes of one thread, one after the other: the workspace they share.
class HashRounds {
public:
  HashRounds() : reader_({}, orders_) {}

  // Runs `count` rounds from the password and returns the last hash string
  // (the password when count is 0). A hash that throws leaves nothing that
  // the next one reads.
  std::string run(const std::string &salt, const std::string &password,
                  uint64_t count) {
    if (count == 0) {
      return password;
    }
    start(salt);
    round_bytes_ = utf8_bytes(salt_ + "$" + password);
    for (uint64_t round = 0; round < count; ++round) {
      check_cancellation();
      run_round(round);
    }
    const uint64_t last = count - 1;
    std::string hash = "$" + salt_ + "$/$";
    hash.append(previous_.digest1);
    if (is_long_form(last)) {
      hash.append("$").append(previous_.digest3);
    }
    return hash;
  }

  // The bytes the workspace holds.
  std::size_t reserved_bytes() const {
    return salt_.capacity() + repeated_prefix_.capacity() +
           prefixed_mix_.reserved_bytes() + round_bytes_.capacity() +
           current_.reserved_bytes() + previous_.reserved_bytes() +
           mixed_scratch_.capacity() + digest1_scratch_.capacity() +
           states_.capacity() + other_states_.capacity() +
           chains_.reserved_bytes() + orders_.reserved_bytes() +
           reader_.reserved_bytes() + history_.reserved_bytes() +
           settled_tweaks_.capacity() * sizeof(SettledTweaks);
  }

private:
  // Begins a hash with this salt. The shuffle orders depend on lengths
  // alone and stay; everything else of the last hash is forgotten.
  void start(const std::string &salt) {
    salt_ = salt;
    // Every round after the first hashes salt + "$" + the previous round's
    // hash string, which begins "$" + salt + "$/$": these bytes never change.
    repeated_prefix_ = utf8_bytes(salt + "$$" + salt + "$/$");
    prefixed_mix_.start(repeated_prefix_.data(), repeated_prefix_.size());
    current_.forget();
    previous_.forget();
    digest2_pending_ = false;
    reader_.start(salt);
    history_.clear();
    for (SettledTweaks &settled : settled_tweaks_) {
      settled.built = false;
    }
  }

  void run_round(uint64_t round) {
    if (round > 0) {
      set_round_bytes(round);
    }
    const int32_t start = start_tweak(round);

    RoundTexts texts;
    texts.round = round;
    const std::size_t size = round_bytes_.size();
    auto *mixed =
        reinterpret_cast<unsigned char *>(room(round, mixed_scratch_, size));
    // After the first round the mixed prefix is copied, not mixed again.
    const std::size_t prefix = repeated_prefix_.size();
    const int32_t tweak =
        round == 0 ? mix_into(round_bytes_.data(), size, start, mixed)
                   : prefixed_mix_.mix_into(round_bytes_.data() + prefix,
                                            size - prefix, start, mixed);
    current_.mixed = place(round, mixed, size);
    texts.mixed = current_.mixed;
    texts.step = shuffle_step(tweak);

    // Every byte of mixed is below 0x80, so it is its own UTF-8 form; the
    // chain gathers it in shuffled order as it goes.
    const ShuffleOrder &order = orders_.get(size, texts.step);
    current_.shuffled.resize(size);
    states_.resize(size);
    if (digest2_pending_) {
      const std::string &other = previous_.shuffled;
      other_states_.resize(other.size());
      const std::array<uint32_t, 2> ends = chains_.run_beside(
          kFirstMultiplier, mixed, order.data(), size, 0,
          bytes_of(current_.shuffled), states_.data(), kSecondMultiplier,
          bytes_of(previous_.shuffled), other.size(), previous_.accumulator,
          other_states_.data());
      current_.accumulator = ends[0];
      finish_digest2(round - 1, other_states_, ends[1]);
    } else {
      current_.accumulator =
          chains_.run_gathered(kFirstMultiplier, mixed, order.data(), size, 0,
                               bytes_of(current_.shuffled), states_.data());
    }
    char *const digest1 = room(round, digest1_scratch_, digest_room(size));
    current_.digest1 = place(
        round, digest1,
        write_digest(digest1, kFirstMultiplier, bytes_of(current_.shuffled),
                     states_.data(), size, current_.accumulator));
    texts.digest1 = current_.digest1;

    if (is_long_form(round)) {
      // The hash string holds digest3, which goes on from digest2.
      const uint32_t after =
          run_chain(kSecondMultiplier, bytes_of(current_.shuffled), size,
                    current_.accumulator, states_.data());
      current_.digest2 = write_digest2(bytes_of(current_.shuffled),
                                       states_.data(), size, after);
      texts.digest2 = current_.digest2;
      texts.accumulator = after;
      texts.previous_pivot = round > 0 ? pivot(round - 1, previous_) : "";
      reader_.rebuild_digest3(texts, current_.digest3);
      texts.digest3 = history_.store(current_.digest3);
    }
    // Later rounds can pick this round's entries: its digest2 comes beside
    // the next round's chain, or sooner if an entry needs it. Rounds after
    // those need no digest2 at all. The short form leaves digest3 out of the
    // hash string, so there digest3 is only rebuilt when an entry holding it
    // is read.
    digest2_pending_ = !is_long_form(round) && round < kKeptRounds;
    history_.keep(texts);
    std::swap(current_, previous_);
  }

  // round_bytes of a round after the first: the fixed prefix, then the
  // previous round's hash string after its own copy of that prefix.
  void set_round_bytes(uint64_t round) {
    const std::string_view digest1 = previous_.digest1;
    const bool long_form = is_long_form(round - 1);
    const std::size_t prefix = repeated_prefix_.size();
    round_bytes_.resize(prefix + digest1.size() +
                        (long_form ? 1 + previous_.digest3.size() : 0));
    std::memcpy(round_bytes_.data(), repeated_prefix_.data(), prefix);
    std::memcpy(round_bytes_.data() + prefix, digest1.data(), digest1.size());
    if (long_form) {
      round_bytes_[prefix + digest1.size()] = '$';
      std::memcpy(round_bytes_.data() + prefix + digest1.size() + 1,
                  previous_.digest3.data(), previous_.digest3.size());
    }
  }

  // Room for a text of the round of at most `most` bytes: in the history's
  // store when the round is kept, so that keeping it copies nothing, else in
  // scratch.
  char *room(uint64_t round, std::string &scratch, std::size_t most) {
    if (round < kKeptRounds) {
      return history_.room(most);
    }
    if (scratch.size() < most) {
      scratch.resize(most);
    }
    return scratch.data();
  }

  // The first `size` bytes written to room(round, ...) at text.
  std::string_view place(uint64_t round, const void *text, std::size_t size) {
    return round < kKeptRounds
               ? history_.place(size)
               : std::string_view(static_cast<const char *>(text), size);
  }

  // Writes a digest to text, which has digest_room(size) bytes, from the
  // states of its chain, which ended in `end`: the digits, then the closing
  // digit. Returns its length.
  static std::size_t write_digest(char *text, uint32_t multiplier,
                                  const unsigned char *bytes,
                                  const unsigned char *states, std::size_t size,
                                  uint32_t end) {
    char *digits_end = emit_digits(multiplier, bytes, states, size, text);
    *digits_end++ = closing_digit(end);
    return static_cast<std::size_t>(digits_end - text);
  }

  static constexpr std::size_t digest_room(std::size_t size) {
    return digit_room(size) + 1;
  }

  // digest2 of a kept round, written into the history's store.
  std::string_view write_digest2(const unsigned char *bytes,
                                 const unsigned char *states, std::size_t size,
                                 uint32_t end) {
    char *const text = history_.room(digest_room(size));
    return history_.place(
        write_digest(text, kSecondMultiplier, bytes, states, size, end));
  }

  // Stores digest2 of a kept round from the states of its chain, which ended
  // in `end`.
  void finish_digest2(uint64_t round, const std::vector<unsigned char> &states,
                      uint32_t end) {
    previous_.digest2 =
        write_digest2(bytes_of(previous_.shuffled), states.data(),
                      previous_.shuffled.size(), end);
    history_.complete(round, previous_.digest2, end);
    digest2_pending_ = false;
  }

  int32_t start_tweak(uint64_t round) {
    if (round == 0) {
      return tweak_from_byte(
          static_cast<unsigned char>(round_bytes_[0] % 90 + 37));
    }
    const uint64_t entries = round * kEntriesPerRound;
    const HistoryPick pick = history_pick(round_bytes_, entries);
    const uint64_t picked_round = pick.index / kEntriesPerRound;
    if (digest2_pending_ && picked_round == round - 1) {
      other_states_.resize(previous_.shuffled.size());
      const uint32_t end =
          run_chain(kSecondMultiplier, bytes_of(previous_.shuffled),
                    previous_.shuffled.size(), previous_.accumulator,
                    other_states_.data());
      finish_digest2(round - 1, other_states_, end);
    }
    const uint64_t row = pick.index % kEntriesPerRound;
    if (entries <= kLastPickableEntry) {
      return tweak_from_byte(
          reader_.entry_byte(history_.round(picked_round), row, pick.selector));
    }
    // pick.index is byte * 97 for a byte of at most 0x7E: one of a few
    // entries, each read only once, for the start tweak of every selector
    // it can be picked with. A round then looks up one small table instead
    // of a byte anywhere in the entries' kilobytes, which waits for memory.
    if (settled_tweaks_.empty()) {
      settled_tweaks_.resize(kSettledEntries);
    }
    SettledTweaks &settled = settled_tweaks_.at(checked_size(pick.index / 97));
    if (!settled.built) {
      const std::string_view entry =
          reader_.entry(history_.round(picked_round), row);
      for (std::size_t byte = 0; byte < settled.tweak.size(); ++byte) {
        settled.tweak[byte] = static_cast<int8_t>(
            tweak_from_byte(picked_byte(entry, byte * kSelectorFactor)));
      }
      settled.built = true;
    }
    return settled.tweak.at(checked_size(pick.selector / kSelectorFactor));
  }

  // pick.selector is byte * 113 for a byte of round_bytes.
  static constexpr uint64_t kSelectorFactor = 113;
  static constexpr std::size_t kSettledEntries = 0x7F;
  // The start tweak (-64 to 125) for each byte a selector is made from.
  struct SettledTweaks {
    bool built = false;
    std::array<int8_t, 256> tweak;
  };

  std::string salt_;
  ByteVector repeated_prefix_;
  PrefixedMix prefixed_mix_; // of repeated_prefix_
  ByteVector round_bytes_;
  RoundBuffers current_;
  RoundBuffers previous_;
  // mixed and digest1 of the rounds that are not kept (which need no
  // digest2), each read before the next round writes it again.
  std::string mixed_scratch_;
  std::string digest1_scratch_;
  bool digest2_pending_ = false; // of the previous round
  std::vector<unsigned char> states_;
  std::vector<unsigned char> other_states_;
  DigitChains chains_;
  ShuffleOrders orders_;
  EntryReader reader_;
  RoundHistory history_;
  std::vector<SettledTweaks> settled_tweaks_; // by entry / 97, once used
};

} // namespace

uint64_t round_count(int32_t cost) {
  constexpr uint32_t kCostMask = 31;
  const uint32_t shift = static_cast<uint32_t>(cost) & kCostMask;
  return shift == kCostMask ? 0 : uint64_t{1} << shift;
}

char *malloc_copy(std::string_view text) {
  char *copy = static_cast<char *>(std::malloc(text.size() + 1));
  if (copy != nullptr) {
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
  }
  return copy;
}

namespace {

// The workspace of this thread's hashes, made by its first hash.
thread_local std::unique_ptr<HashRounds> kept_rounds;

// Releases the workspace when a hash has left it above the bound, whether
// the hash ended or threw.
struct WorkspaceBound {
  WorkspaceBound() = default;
  WorkspaceBound(const WorkspaceBound &) = delete;
  WorkspaceBound &operator=(const WorkspaceBound &) = delete;
  ~WorkspaceBound() {
    if (kept_rounds && kept_rounds->reserved_bytes() > kKeptWorkspaceBytes) {
      kept_rounds.reset();
    }
  }
};

} // namespace

std::size_t kept_workspace_bytes() {
  return kept_rounds ? kept_rounds->reserved_bytes() : 0;
}

char *derive_hash(const char *password, int32_t cost, const char *salt) {
  if (password == nullptr) {
    throw std::logic_error("derive_hash: password is null");
  }
  const std::string salt_text = salt != nullptr ? salt : generate_salt();
  if (!kept_rounds) {
    kept_rounds = std::make_unique<HashRounds>();
  }
  const WorkspaceBound bound;
  return malloc_copy(kept_rounds->run(salt_text, password, round_count(cost)));
}

} // namespace morvex::detail

char *hash_password(const char *password, int32_t cost, const char *salt) {
  if (morvex::detail::round_count(cost) == 0) {
    return nullptr;
  }
  return morvex::detail::derive_hash(password, cost, salt);
}
