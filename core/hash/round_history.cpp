/*
 * Rebuilds history entries, or one byte of an entry, from the few texts kept for a round, and
 * stores those texts at addresses that do not change. A round's texts go in through room and
 * place, or store; keep then records views of them, and round later returns those views together
 * with the pivot of the round before. EntryReader looks up which one or two texts form a row and
 * joins them, or works out lengths only and finds the one byte wanted. The views depend on their
 * owners: the store's last until clear, the reader's until its buffers are used again.
 */
#include "hash/round_history.h"

#include "hash/digit_emit.h"
#include "hash/round_transforms.h"
#include "support/checked_size.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace morvex::detail {

namespace {

constexpr std::string_view kReprPrefix = "bytearray(b'";
constexpr std::string_view kReprSuffix = "')";

// The piece of shuffled_repr that stands for each byte value, taken from the
// plain transform once per process: at most 4 characters ("\\x00"), held in 4
// bytes so that a repr is built by one 4-byte copy a byte.
struct ReprPieces {
  // The 4-byte copy in text relies on this width; a piece shorter than 4 leaves zero bytes behind
  // it, which length tells readers to ignore.
  static constexpr std::size_t kMostLength = 4;
  std::array<std::array<char, kMostLength>, 256> piece{};
  std::array<uint8_t, 256> length{};

  ReprPieces() {
    for (std::size_t value = 0; value < piece.size(); ++value) {
      const std::string repr =
          bytearray_repr(ByteVector{static_cast<unsigned char>(value)});
      // Cuts the 12-character prefix and the 2-character suffix off a one-byte repr. For 0x0A the
      // repr has 16 characters, so the piece is the 2 characters of the escape.
      const std::string_view text = std::string_view(repr).substr(
          kReprPrefix.size(),
          repr.size() - kReprPrefix.size() - kReprSuffix.size());
      std::copy(text.begin(), text.end(), piece[value].begin());
      length[value] = static_cast<uint8_t>(text.size());
    }
  }
};

// Built on first use; C++ makes the initialisation of a local static run once even when threads
// arrive together.
const ReprPieces &repr_pieces() {
  static const ReprPieces pieces;
  return pieces;
}

// round_hash: "$" + salt + "$/$" + digest1, then "$" + digest3 in the long
// form.
using RoundHashPieces = std::array<std::string_view, 6>;

// The pieces are views of the salt and the round's digests, so they must be used while both live.
// The short form leaves the last two empty, which adds nothing to a length or a join: a
// 16-character salt and a 10-character digest1 give 1 + 16 + 3 + 10 = 30.
RoundHashPieces round_hash_pieces(std::string_view salt,
                                  const RoundTexts &round) {
  const bool long_form = is_long_form(round.round);
  return {"$",
          salt,
          "$/$",
          round.digest1,
          long_form ? "$" : "",
          long_form ? round.digest3 : std::string_view()};
}

} // namespace

// Row k of a round's entries, as its texts are joined.
const EntryReader::EntryParts EntryReader::kEntries[kEntriesPerRound] = {
    {Text::RoundHash, Text::None},
    {Text::ShuffledRepr, Text::None},
    {Text::Mixed, Text::None},
    {Text::Digest1, Text::None},
    {Text::Partner, Text::None},
    {Text::RoundHash, Text::Digest1},
    {Text::Pivot, Text::Mixed},
    {Text::Pivot, Text::Digest1},
    {Text::Pivot, Text::Partner},
    {Text::Pivot, Text::ShuffledRepr},
    {Text::Pivot, Text::RoundHash},
    {Text::Pivot, Text::Mixed},
    {Text::Mixed, Text::Digest1},
    {Text::Mixed, Text::Partner},
    {Text::RoundHash, Text::ShuffledRepr},
    {Text::Pivot, Text::None},
};

// The salt is copied but orders is held by reference, so it must outlive the reader.
EntryReader::EntryReader(std::string_view salt, ShuffleOrders &orders)
    : salt_(salt), orders_(orders) {}

// Rebuilt digests are looked up by round number alone, so those of an earlier hash would be taken
// for this one's if they were not cleared here.
void EntryReader::start(std::string_view salt) {
  salt_.assign(salt);
  rebuilt_digest3_.clear();
}

// Counts character capacities only; the map's own nodes and buckets are not included.
std::size_t EntryReader::reserved_bytes() const {
  std::size_t bytes = salt_.capacity() + first_.capacity() +
                      second_.capacity() + entry_.capacity() +
                      shuffled_.capacity() + states_.capacity();
  for (const auto &rebuilt : rebuilt_digest3_) {
    bytes += rebuilt.second.capacity();
  }
  return bytes;
}

// The row is used as an index unchecked and must be below 16. The first text is copied into entry_
// before the second is built.
std::string_view EntryReader::entry(const RoundTexts &round, uint64_t row) {
  const EntryParts &parts = kEntries[row];
  entry_.assign(text(round, parts.first, first_));
  entry_.append(text(round, parts.second, second_));
  return entry_;
}

unsigned char EntryReader::entry_byte(const RoundTexts &round, uint64_t row,
                                      uint64_t selector) {
  const EntryParts &parts = kEntries[row];
  const Part first = part(round, parts.first, first_);
  const Part second = part(round, parts.second, second_);
  const uint64_t length = first.length + second.length;
  if (length == 0) {
    return 0x00;
  }
  // With lengths 5 and 3, selector 14 gives position 14 % 8 = 6, which is past the first text and
  // so is byte 1 of the second.
  const uint64_t position = selector % length;
  return position < first.length
             ? byte_of(round, first, position)
             : byte_of(round, second, position - first.length);
}

// The lengths found here must match what text would build, since entry_byte reduces the selector
// by their sum.
EntryReader::Part EntryReader::part(const RoundTexts &round, Text which,
                                    std::string &scratch) {
  uint64_t length = 0;
  if (which == Text::RoundHash) {
    for (const std::string_view piece : round_hash_pieces(salt_, round)) {
      length += piece.size();
    }
    return {which, {}, length};
  }
  if (which == Text::ShuffledRepr) {
    // Escapes do not depend on the order: mixed has the same pieces.
    const ReprPieces &pieces = repr_pieces();
    length = kReprPrefix.size() + kReprSuffix.size();
    for (const char byte : round.mixed) {
      length += pieces.length[static_cast<unsigned char>(byte)];
    }
    return {which, {}, length};
  }
  const std::string_view bytes = text(round, which, scratch);
  return {which, bytes, bytes.size()};
}

// Expects position to be below part.length. For the two texts that have no bytes in the part, it
// walks their pieces, subtracting each length until the position falls inside one.
unsigned char EntryReader::byte_of(const RoundTexts &round, const Part &part,
                                   uint64_t position) {
  if (part.which == Text::RoundHash) {
    for (const std::string_view piece : round_hash_pieces(salt_, round)) {
      if (position < piece.size()) {
        return bytes_of(piece)[position];
      }
      position -= piece.size();
    }
  }
  if (part.which != Text::ShuffledRepr) {
    return bytes_of(part.bytes)[position];
  }
  if (position < kReprPrefix.size()) {
    return static_cast<unsigned char>(kReprPrefix[checked_size(position)]);
  }
  position -= kReprPrefix.size();
  const ReprPieces &pieces = repr_pieces();
  const unsigned char *mixed = bytes_of(round.mixed);
  // Here the order does matter: the pieces have 1, 2 or 4 characters, so the place of a byte in
  // the repr depends on the bytes shuffled before it.
  for (const uint32_t from : orders_.get(round.mixed.size(), round.step)) {
    const unsigned char byte = mixed[from];
    if (position < pieces.length[byte]) {
      return static_cast<unsigned char>(
          pieces.piece[byte][checked_size(position)]);
    }
    position -= pieces.length[byte];
  }
  // The position has passed every piece, so only 0 or 1 is left.
  return static_cast<unsigned char>(kReprSuffix[checked_size(position)]);
}

// order[i] is the index in mixed of the byte that comes out at place i. The result lives in
// shuffled_, which the next call overwrites.
std::string_view EntryReader::shuffled(const RoundTexts &round) {
  const ShuffleOrder &order = orders_.get(round.mixed.size(), round.step);
  shuffled_.resize(order.size());
  // Raw pointers: stores through char would otherwise make the compiler
  // reload the vectors' bounds after every byte.
  const uint32_t *from = order.data();
  const char *mixed = round.mixed.data();
  char *out = shuffled_.data();
  for (std::size_t i = 0; i < order.size(); ++i) {
    out[i] = mixed[from[i]];
  }
  return shuffled_;
}

// digest3 begins with a copy of the previous pivot and goes on with digits drawn from that same
// pivot. Round 0 has no previous pivot, so its digits are drawn from the shuffled bytes instead.
void EntryReader::rebuild_digest3(const RoundTexts &round, std::string &out) {
  out.assign(round.previous_pivot);
  const std::string_view source =
      round.previous_pivot.empty() ? shuffled(round) : round.previous_pivot;
  append_digits(third_multiplier(round.round),
                static_cast<uint32_t>(round.accumulator), bytes_of(source),
                source.size(), out, false, states_);
}

std::string_view EntryReader::text(const RoundTexts &round, Text which,
                                   std::string &scratch) {
  const bool long_form = is_long_form(round.round);
  switch (which) {
  case Text::None:
    return {};
  case Text::RoundHash:
    scratch.clear();
    for (const std::string_view piece : round_hash_pieces(salt_, round)) {
      scratch.append(piece);
    }
    return scratch;
  case Text::ShuffledRepr: {
    const ReprPieces &pieces = repr_pieces();
    const std::string_view bytes = shuffled(round);
    // Sized for 4 characters a byte, so that the fixed 4-byte copy of even the last piece stays
    // inside the buffer. Each copy may write past its piece; the next piece or the suffix
    // overwrites the excess, and the final resize cuts off the rest.
    scratch.resize(kReprPrefix.size() + ReprPieces::kMostLength * bytes.size() +
                   kReprSuffix.size());
    char *out =
        std::copy(kReprPrefix.begin(), kReprPrefix.end(), scratch.data());
    for (const char byte : bytes) {
      const auto value = static_cast<unsigned char>(byte);
      std::memcpy(out, pieces.piece[value].data(), ReprPieces::kMostLength);
      out += pieces.length[value];
    }
    out = std::copy(kReprSuffix.begin(), kReprSuffix.end(), out);
    scratch.resize(static_cast<std::size_t>(out - scratch.data()));
    return scratch;
  }
  case Text::Mixed:
    return round.mixed;
  case Text::Digest1:
    return round.digest1;
  // Pivot and Partner are digest3 and digest2 in the long form and change places in the short
  // form, where digest3 has to be rebuilt.
  case Text::Pivot:
    return long_form ? round.digest3 : round.digest2;
  case Text::Partner: {
    if (long_form) {
      return round.digest2;
    }
    // A round's entries are picked again now and then: its digest3, a
    // chain of some 900 bytes, is rebuilt once.
    const auto [kept, rebuilt] = rebuilt_digest3_.try_emplace(round.round);
    if (rebuilt) {
      rebuild_digest3(round, kept->second);
    }
    return kept->second;
  }
  }
  return {};
}

// Throws std::out_of_range when the round was not kept, so it must follow keep. Only the view is
// stored.
void RoundHistory::complete(uint64_t index, std::string_view digest2,
                            uint64_t accumulator) {
  Record &record = records_.at(checked_size(index));
  record.digest2 = digest2;
  record.accumulator = accumulator;
}

void RoundHistory::keep(const RoundTexts &round) {
  // 12222 / 16 + 1 is 764, so rounds 0 to 763 are kept; the last holds entries 12208 to 12223. A
  // record's index is its round number, which is why rounds must come in order without gaps.
  if (round.round >= kKeptRounds) {
    return;
  }
  records_.push_back({round.mixed, round.digest1, round.digest2, round.digest3,
                      round.step, round.accumulator});
}

RoundTexts RoundHistory::round(uint64_t index) const {
  const Record &record = records_.at(checked_size(index));
  RoundTexts texts;
  texts.round = index;
  texts.mixed = record.mixed;
  texts.digest1 = record.digest1;
  texts.digest2 = record.digest2;
  texts.digest3 = record.digest3;
  if (index > 0) {
    // at() has already thrown for an index out of range, so the record before it exists.
    const Record &previous = records_[checked_size(index - 1)];
    texts.previous_pivot =
        is_long_form(index - 1) ? previous.digest3 : previous.digest2;
  }
  texts.step = record.step;
  texts.accumulator = record.accumulator;
  return texts;
}

// Filling starts again at the first block, so views handed out earlier will see their bytes
// overwritten.
void RoundHistory::clear() {
  records_.clear();
  block_ = 0;
  block_used_ = 0;
}

std::size_t RoundHistory::reserved_bytes() const {
  std::size_t bytes = records_.capacity() * sizeof(Record);
  for (const Block &block : blocks_) {
    bytes += block.size;
  }
  return bytes;
}

// A text never spans two blocks. With 65000 of 65536 bytes used, a request for 1000 moves to the
// next block and the last 536 bytes stay unused.
char *RoundHistory::room(std::size_t most) {
  // A block of 64 KiB holds some thirty rounds of a 16-character salt.
  constexpr std::size_t kBlockSize = std::size_t{64} << 10;
  if (blocks_.empty()) {
    blocks_.push_back({nullptr, 0});
    block_used_ = 0;
  } else if (block_used_ > 0 && block_used_ + most > blocks_[block_].size) {
    // On to the next block, one kept from an earlier hash if there is one.
    block_ += 1;
    block_used_ = 0;
    if (block_ == blocks_.size()) {
      blocks_.push_back({nullptr, 0});
    }
  }
  Block &block = blocks_[block_];
  if (block.size < most) { // an empty block, too small
    // Only a block with nothing stored in it gets here, so replacing its bytes invalidates no view
    // of the current hash. A text longer than 64 KiB gets a block of its own size. When blocks_
    // grows it moves the pointers, not the bytes.
    block.size = std::max(kBlockSize, most);
    // Not value-initialised: every byte is written before it is read.
    block.bytes.reset(new char[block.size]);
  }
  return block.bytes.get() + block_used_;
}

// The size must not exceed what room was asked for; what is left over goes to the next room.
std::string_view RoundHistory::place(std::size_t size) {
  if (size == 0) {
    return {};
  }
  const char *text = blocks_[block_].bytes.get() + block_used_;
  block_used_ += size;
  return {text, size};
}

std::string_view RoundHistory::store(std::string_view text) {
  std::copy(text.begin(), text.end(), room(text.size()));
  return place(text.size());
}

} // namespace morvex::detail
