// Byte-pair merging of one pre-tokenised piece into o200k_base ranks: repeatedly merge the
// adjacent pair whose concatenation has the lowest rank (the leftmost on ties), as tiktoken does.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "mirel_tokenizer/rank_table.hpp"

namespace orvane::mirel_tokenizer {

// An array of `count` entries whose all-zero bytes mean empty, from calloc: a large allocation
// is mapped zero pages that cost nothing until touched, so a thread's first count does not pay
// to clear caches it will barely use. Null when the allocation failed (the cache then stays
// empty).
template <class Entry>
std::unique_ptr<Entry[], void (*)(void*)> zeroed_entries(std::size_t count) {
  return {static_cast<Entry*>(std::calloc(count, sizeof(Entry))), std::free};
}

// The ids of recently merged pieces of 9 to 64 bytes, keyed by their bytes (direct-mapped).
// Real text repeats its words and phrases; a piece found here skips the merge loop. Text in
// languages other than English has many more distinct long words: 8192 entries hold most of a
// document's vocabulary.
class PieceCache {
 public:
  static constexpr std::size_t kMinBytes = 9, kMaxBytes = 64, kMaxIds = 15;

  // The cached ids of `piece`, or nullptr; `count` gets their number.
  const std::uint32_t* find(std::string_view piece, std::size_t& count) const {
    if (!entries_) return nullptr;
    const Entry& entry = entries_[slot(piece)];
    if (entry.length != piece.size() || std::memcmp(entry.bytes, piece.data(), piece.size()) != 0) {
      return nullptr;
    }
    count = entry.id_count;
    return entry.ids;
  }

  void store(std::string_view piece, const std::uint32_t* ids, std::size_t count) {
    if (count > kMaxIds || !entries_) return;
    Entry& entry = entries_[slot(piece)];
    entry.length = static_cast<std::uint8_t>(piece.size());
    entry.id_count = static_cast<std::uint8_t>(count);
    std::memcpy(entry.bytes, piece.data(), piece.size());
    std::memcpy(entry.ids, ids, count * sizeof(std::uint32_t));
  }

  static bool holds(std::string_view piece) {
    return piece.size() >= kMinBytes && piece.size() <= kMaxBytes;
  }

 private:
  static constexpr unsigned kBits = 13;
  struct Entry {
    std::uint8_t length;  // 0: empty (cached pieces are never shorter than kMinBytes)
    std::uint8_t id_count;
    unsigned char bytes[kMaxBytes];
    std::uint32_t ids[kMaxIds];
  };
  static std::size_t slot(std::string_view piece) {
    std::uint64_t first, last;
    std::memcpy(&first, piece.data(), 8);
    std::memcpy(&last, piece.data() + piece.size() - 8, 8);
    return ((first ^ (last * 0x9E3779B97F4A7C15ull) ^ piece.size()) * 0xD6E8FEB86659FD93ull) >> (64 - kBits);
  }
  std::unique_ptr<Entry[], void (*)(void*)> entries_ = zeroed_entries<Entry>(1u << kBits);
};

// The ids of recently merged pieces of 3 to 8 bytes, keyed by their bytes packed in a word
// (direct-mapped). Short pieces that are no token (word parts, two-character segments of
// Chinese, words of two-byte letters) recur more often still than long ones.
class ShortPieceCache {
 public:
  static constexpr std::size_t kMinBytes = 3, kMaxBytes = 8;

  static bool holds(std::string_view piece) {
    return piece.size() >= kMinBytes && piece.size() <= kMaxBytes;
  }

  // The cached ids of the piece packed as `packed` (RankTable::pack) of `size` bytes, or
  // nullptr; `count` gets their number.
  const std::uint32_t* find(std::uint64_t packed, std::size_t size, std::size_t& count) const {
    if (!entries_) return nullptr;
    const Entry& entry = entries_[slot(packed, size)];
    if (entry.packed != packed || entry.length != size) return nullptr;
    count = entry.id_count;
    return entry.ids;
  }

  void store(std::uint64_t packed, std::size_t size, const std::uint32_t* ids, std::size_t count) {
    if (!entries_) return;
    Entry& entry = entries_[slot(packed, size)];
    entry.packed = packed;
    entry.length = static_cast<std::uint8_t>(size);
    entry.id_count = static_cast<std::uint8_t>(count);
    std::memcpy(entry.ids, ids, count * sizeof(std::uint32_t));
  }

 private:
  static constexpr unsigned kBits = 13;
  struct Entry {
    std::uint64_t packed;
    std::uint8_t length;  // 0: empty (cached pieces are never shorter than kMinBytes)
    std::uint8_t id_count;
    std::uint32_t ids[kMaxBytes];  // a piece has no more ids than bytes
  };
  static std::size_t slot(std::uint64_t packed, std::size_t size) {
    return ((packed + size) * 0xD6E8FEB86659FD93ull) >> (64 - kBits);
  }
  std::unique_ptr<Entry[], void (*)(void*)> entries_ = zeroed_entries<Entry>(1u << kBits);
};

// Per-thread working state of the merges.
struct MergeCaches {
  RankTable::Memo ranks;
  PieceCache pieces;
  ShortPieceCache short_pieces;
};

// Appends the ids of `piece` to `out`.
void encode_piece(std::string_view piece, MergeCaches& caches, std::vector<std::uint32_t>& out);

// Number of ids of `piece`.
std::size_t count_piece(std::string_view piece, MergeCaches& caches);

// The first segment of `piece`: a CJK run merges as segments between characters that no token
// joins, each on its own, so the ids of the rest of the piece after its first segment are its
// ids as a piece of its own. Any other piece is one segment.
struct Segment {
  std::size_t bytes;
  std::size_t ids;
};
Segment first_segment(std::string_view piece, MergeCaches& caches);

}  // namespace orvane::mirel_tokenizer
