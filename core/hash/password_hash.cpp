// The iterated password hash. Each round hashes salt + "$" + current and keeps
// sixteen of its texts in a history that later rounds read back; the history
// is held in the compact form of round_history.h. The plain form of the same
// computation, reference_hash.cpp, is the yardstick that this one is tested
// and measured against.
#include "cancellation.h"
#include "hash/derive.h"
#include "hash/fast_transforms.h"
#include "hash/round_history.h"
#include "hash/round_transforms.h"
#include "hash/shuffle_order.h"
#include "morvex.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace morvex::detail {

namespace {

// The texts of one round that the next round reads; kept from round to round
// so that their buffers are reused.
struct RoundBuffers {
  std::string mixed;
  std::string digest1;
  std::string digest2;
  std::string digest3;
};

std::string_view pivot(uint64_t round, const RoundBuffers &buffers) {
  return is_long_form(round) ? buffers.digest3 : buffers.digest2;
}

class HashRounds {
public:
  explicit HashRounds(const std::string &salt)
      : salt_(salt), reader_(salt, orders_) {
    // Every round after the first hashes salt + "$" + the previous round's
    // hash string, which begins "$" + salt + "$/$": these bytes never change.
    repeated_prefix_ = utf8_bytes(salt + "$$" + salt + "$/$");
  }

  // Runs `count` rounds from the password and returns the last hash string
  // (the password when count is 0). When history_length is not null it
  // receives the total length of the history entries of all rounds.
  std::string run(const std::string &password, uint64_t count,
                  uint64_t *history_length) {
    if (history_length != nullptr) {
      *history_length = 0;
    }
    if (count == 0) {
      return password;
    }
    round_bytes_ = utf8_bytes(salt_ + "$" + password);
    for (uint64_t round = 0; round < count; ++round) {
      check_cancellation();
      run_round(round, history_length);
    }
    const uint64_t last = count - 1;
    std::string hash = "$" + salt_ + "$/$" + previous_.digest1;
    if (is_long_form(last)) {
      hash.append("$").append(previous_.digest3);
    }
    return hash;
  }

private:
  void run_round(uint64_t round, uint64_t *history_length) {
    if (round > 0) {
      round_bytes_.assign(repeated_prefix_.begin(), repeated_prefix_.end());
      round_bytes_.insert(round_bytes_.end(), previous_.digest1.begin(),
                          previous_.digest1.end());
      if (is_long_form(round - 1)) {
        round_bytes_.push_back('$');
        round_bytes_.insert(round_bytes_.end(), previous_.digest3.begin(),
                            previous_.digest3.end());
      }
    }

    RoundTexts texts;
    texts.round = round;
    if (round > 0) {
      texts.previous_pivot = pivot(round - 1, previous_);
    }
    current_.mixed.clear();
    const int32_t tweak = mix_into(round_bytes_.data(), round_bytes_.size(),
                                   start_tweak(round), current_.mixed);
    texts.mixed = current_.mixed;
    texts.step = shuffle_step(tweak);

    // Every byte of mixed is below 0x80, so it is its own UTF-8 form.
    const std::string_view shuffled = reader_.shuffled(texts);
    uint64_t accumulator = 0;
    current_.digest1.clear();
    append_digits<71>(accumulator, shuffled, current_.digest1, true);
    texts.digest1 = current_.digest1;
    // digest2 and digest3 only make entries, and the hash string of the long
    // form: a round whose entries no later round can pick needs neither.
    current_.digest2.clear();
    if (round < kKeptRounds || history_length != nullptr) {
      append_digits<997>(accumulator, shuffled, current_.digest2, true);
      texts.digest2 = current_.digest2;
      texts.accumulator = accumulator;
    }
    // The short form leaves digest3 out of the hash string and its pivot is
    // digest2, so there digest3 is only rebuilt when an entry holding it is
    // read.
    if (is_long_form(round)) {
      reader_.rebuild_digest3(texts, current_.digest3);
      texts.digest3 = current_.digest3;
    }

    history_.keep(texts);
    if (history_length != nullptr) {
      *history_length += reader_.entries_length(texts);
    }
    std::swap(current_, previous_);
  }

  int32_t start_tweak(uint64_t round) {
    if (round == 0) {
      return tweak_from_byte(
          static_cast<unsigned char>(round_bytes_[0] % 90 + 37));
    }
    const uint64_t entries = round * kEntriesPerRound;
    const HistoryPick pick = history_pick(round_bytes_, entries);
    const RoundTexts picked = history_.round(pick.index / kEntriesPerRound);
    const uint64_t row = pick.index % kEntriesPerRound;
    if (entries <= kLastPickableEntry) {
      return tweak_from_byte(reader_.entry_byte(picked, row, pick.selector));
    }
    // pick.index is byte * 97 for a byte of at most 0x7E: one of a few
    // entries, each built only once.
    std::optional<std::string> &settled = settled_entries_.at(pick.index / 97);
    if (!settled) {
      settled = std::string(reader_.entry(picked, row));
    }
    return tweak_from_byte(picked_byte(*settled, pick.selector));
  }

  std::string salt_;
  ByteVector repeated_prefix_;
  ByteVector round_bytes_;
  RoundBuffers current_;
  RoundBuffers previous_;
  ShuffleOrders orders_;
  EntryReader reader_;
  RoundHistory history_;
  std::array<std::optional<std::string>, 0x7F> settled_entries_;
};

std::string derive_text(const char *password, int32_t cost, const char *salt,
                        uint64_t *history_length) {
  if (password == nullptr) {
    throw std::logic_error("derive_hash: password is null");
  }
  const std::string salt_text = salt != nullptr ? salt : generate_salt();
  return HashRounds(salt_text).run(password, round_count(cost), history_length);
}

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

char *derive_hash(const char *password, int32_t cost, const char *salt) {
  return malloc_copy(derive_text(password, cost, salt, nullptr));
}

uint64_t history_length(const char *password, int32_t cost, const char *salt) {
  uint64_t length = 0;
  derive_text(password, cost, salt, &length);
  return length;
}

} // namespace morvex::detail

char *hash_password(const char *password, int32_t cost, const char *salt) {
  if (morvex::detail::round_count(cost) == 0) {
    return nullptr;
  }
  return morvex::detail::derive_hash(password, cost, salt);
}
