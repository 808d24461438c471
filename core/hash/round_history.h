// Internal to the core: the history of the password hash, kept small.
//
// Every history entry is one text of its round or two of them joined, and the
// six texts are few: round_hash, shuffled_repr, mixed, digest1, pivot and
// partner. Only one byte of one earlier entry is ever read per round, so the
// history keeps, per round, the texts that cannot be rebuilt cheaply (mixed,
// digest1, digest2, and digest3 where the hash string holds it) and rebuilds
// the others when an entry is read.
//
// A round picks entry (byte * 97) modulo the number of entries, where byte is
// the second from the end of round_bytes. From round 1 on, round_bytes ends
// with the previous round's hash string, whose last two bytes are digest
// characters (0x25 to 0x7E) or its "$" marks: the byte is at most 0x7E. So
// entries after 0x7E * 97 are never picked, the rounds that hold only such
// entries are not kept, and the history stops growing after kKeptRounds
// rounds. Once there are more entries than that, the picked index is byte * 97
// itself: from then on the same few entries are picked again and again.
#ifndef MORVEX_HASH_ROUND_HISTORY_H
#define MORVEX_HASH_ROUND_HISTORY_H

#include "hash/shuffle_order.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace morvex::detail {

constexpr uint64_t kEntriesPerRound = 16;
constexpr uint64_t kLastPickableEntry = 0x7E * 97;
constexpr uint64_t kKeptRounds = kLastPickableEntry / kEntriesPerRound + 1;

// Rounds 0 to 2 (fewer than 48 entries before them) write the long form, whose
// pivot is digest3; later rounds the short form, whose pivot is digest2.
inline bool is_long_form(uint64_t round) {
  return round * kEntriesPerRound <= 47;
}

// digest3 takes multiplier 1997 once more than 73 entries precede the round,
// 23 before.
inline uint32_t third_multiplier(uint64_t round) {
  return round * kEntriesPerRound > 73 ? 1997 : 23;
}

// The texts of one round from which all its entries follow.
struct RoundTexts {
  uint64_t round = 0;
  std::string_view mixed;
  std::string_view digest1;
  std::string_view digest2;
  std::string_view digest3; // long-form rounds only, rebuilt for the others
  std::string_view previous_pivot; // where digest3 starts
  int32_t step = 0;                // of the shuffle
  uint64_t accumulator = 0;        // after digest2, where digest3 goes on
};

// Reads entries of rounds, rebuilding the texts that are not kept. Its buffers
// are reused from read to read.
class EntryReader {
public:
  EntryReader(std::string_view salt, ShuffleOrders &orders);

  // Reads the rounds of a hash with this salt from now on, forgetting what
  // was rebuilt for the last; the buffers are kept.
  void start(std::string_view salt);

  // The bytes its buffers hold.
  std::size_t reserved_bytes() const;

  // Entry `row` (0 to 15) of the round; valid until the next call.
  std::string_view entry(const RoundTexts &round, uint64_t row);

  // The byte of entry `row` that a later round picks: the one at `selector`
  // modulo the entry's length, 0x00 for an empty entry (as picked_byte).
  // round_hash and shuffled_repr are not built for it.
  unsigned char entry_byte(const RoundTexts &round, uint64_t row,
                           uint64_t selector);

  // The round's shuffled bytes; valid until the next call on this reader.
  std::string_view shuffled(const RoundTexts &round);

  // Replaces out with the round's digest3.
  void rebuild_digest3(const RoundTexts &round, std::string &out);

private:
  enum class Text {
    None,
    RoundHash,
    ShuffledRepr,
    Mixed,
    Digest1,
    Pivot,
    Partner
  };
  struct EntryParts {
    Text first;
    Text second;
  };
  static const EntryParts kEntries[kEntriesPerRound];

  // One text of an entry: its bytes, or for round_hash and shuffled_repr
  // only its length.
  struct Part {
    Text which;
    std::string_view bytes;
    uint64_t length;
  };

  Part part(const RoundTexts &round, Text which, std::string &scratch);
  unsigned char byte_of(const RoundTexts &round, const Part &part,
                        uint64_t position);
  std::string_view text(const RoundTexts &round, Text which,
                        std::string &scratch);

  std::string salt_;
  ShuffleOrders &orders_;
  std::string first_;
  std::string second_;
  std::string entry_;
  std::string shuffled_;
  std::vector<unsigned char> states_;
  std::unordered_map<uint64_t, std::string> rebuilt_digest3_; // by round
};

// The kept rounds, their texts side by side in blocks that are filled in turn
// and never moved. A round's texts are written straight into the store
// (room, then place) or copied there (store), so that keeping a round copies
// nothing.
class RoundHistory {
public:
  // Forgets every round, keeping the store's blocks for the next hash.
  void clear();

  // The bytes the store and the records hold.
  std::size_t reserved_bytes() const;

  // Room for a text of at most `most` bytes at the end of the store, to be
  // written and then kept by place(); nothing else may be stored in between.
  char *room(std::size_t most);

  // Keeps the first `size` bytes written to the last room() and returns them.
  std::string_view place(std::size_t size);

  // Copies text into the store and returns the copy.
  std::string_view store(std::string_view text);

  // Keeps the round if later rounds can pick its entries; rounds come in
  // order. Its texts must be in the store (place or store).
  void keep(const RoundTexts &round);

  // Sets digest2 of a kept round (in the store), and the accumulator after
  // it, when they were not known as it was kept.
  void complete(uint64_t index, std::string_view digest2, uint64_t accumulator);

  // The texts of a kept round, valid as long as the history. Throws
  // std::out_of_range for a round that was not kept.
  RoundTexts round(uint64_t index) const;

private:
  struct Record {
    std::string_view mixed;
    std::string_view digest1;
    std::string_view digest2;
    std::string_view digest3;
    int32_t step;
    uint64_t accumulator;
  };

  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t size;
  };

  std::vector<Record> records_;
  std::vector<Block> blocks_; // [0, block_] filled or being filled
  std::size_t block_ = 0;
  std::size_t block_used_ = 0;
};

} // namespace morvex::detail

#endif
