// The per-thread caches of the tokenizer, by the pieces they hold: what a count or an encode
// has learnt of a piece, kept so that the pieces that text repeats are answered without a
// merge. The table of all of them (key ranges, sizes, when each grows, who reads it, why the
// ranges overlap) and the per-thread memory are in README.md beside this file; the dispatch
// that probes them is piece_dispatch.hpp.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "mirel_tokenizer/growing_slots.hpp"
#include "mirel_tokenizer/merge_memos.hpp"
#include "mirel_tokenizer/rank_table.hpp"

namespace orvane::mirel_tokenizer {

// Masks of the first 1 to 16 bytes of two little-endian words, by the number of bytes.
inline constexpr auto kShortPieceMasks = [] {
  auto low_bytes = [](std::size_t bytes) {
    return bytes >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * bytes)) - 1;
  };
  std::array<std::array<std::uint64_t, 2>, 17> masks{};
  for (std::size_t size = 0; size <= 16; ++size) masks[size] = {low_bytes(size), low_bytes(size > 8 ? size - 8 : 0)};
  return masks;
}();

// The first probe of the count and encode loops: the numbers of ids of recently counted or
// encoded pieces of 1 to 16 bytes, and the ids
// themselves of those with up to three, keyed by their bytes as two words: entries of 32
// bytes, a set to a cache line, so that the pieces a text repeats most stay in the processor's
// nearest caches, where the entries of RecentPieces3To24 (a line each) would not.
// A piece with 16 bytes readable from its start is looked up without a branch on its size:
// word lengths in prose follow no pattern a processor can foresee, and the branches that sent
// pieces to a cache by their size were a third of a count's time on French text, and two
// thirds of an encode's mispredicted branches on English.
class KnownPieces1To16 {
 public:
  static constexpr std::size_t kMaxBytes = 16, kMaxIds = 3;
  static constexpr unsigned kIdBits = 18;
  static constexpr std::uint64_t kIdMask = (std::uint64_t{1} << kIdBits) - 1;
  static_assert(kEndOfPrompt <= kIdMask, "every id fits in kIdBits");

  struct Key {
    std::uint64_t low, high;  // the bytes, little-endian, zero past the piece
    std::uint64_t size;
  };
  // Key of the `size` (1 to kMaxBytes) bytes at `data`, from which `readable` bytes may be read.
  [[gnu::always_inline]] static Key key_of(const unsigned char* data, std::size_t size, std::size_t readable) {
    Key key{0, 0, size};
    if (readable >= kMaxBytes) [[likely]] {
      std::memcpy(&key.low, data, 8);
      std::memcpy(&key.high, data + 8, 8);
      key.low &= kShortPieceMasks[size][0];
      key.high &= kShortPieceMasks[size][1];
    } else {
      unsigned char bytes[kMaxBytes] = {};
      std::memcpy(bytes, data, size);
      std::memcpy(&key.low, bytes, 8);
      std::memcpy(&key.high, bytes + 8, 8);
    }
    return key;
  }

  // What is known of a piece: its number of ids (0: nothing) and, when has_ids(), the ids.
  class Known {
   public:
    explicit Known(std::uint64_t bits) : bits_(bits) {}
    std::size_t count() const { return bits_ & kCountMask; }
    bool has_ids() const { return bits_ & kHasIds; }
    // The ids, the first in the low kIdBits bits.
    std::uint64_t packed_ids() const { return bits_ >> kIdsShift; }

   private:
    std::uint64_t bits_;
  };

  // What is known of the piece of `key`; without a branch on which entry of its set holds it.
  [[gnu::always_inline]] Known find_known(const Key& key) const {
    const Entry* set = slots_.find_set(hash(key));
    if (!set) return Known(0);
    // A mask, not a choice: GCC would branch on the choice in the encode loop.
    auto known_in = [&](const Entry& e) {
      const std::uint64_t same = ((e.low ^ key.low) | (e.high ^ key.high) | (e.size ^ key.size)) == 0;
      return e.known & (0 - same);
    };
    return Known(known_in(set[0]) | known_in(set[1]));
  }
  // The number of ids of the piece of `key`, or 0 when it is not here. The choice that GCC
  // turns into a branch: in the count loops the mask costs more than the branch's misses.
  [[gnu::always_inline]] std::size_t find(const Key& key) const {
    const Entry* set = slots_.find_set(hash(key));
    if (!set) return 0;
    auto known_in = [&](const Entry& e) {
      return ((e.low ^ key.low) | (e.high ^ key.high) | (e.size ^ key.size)) == 0 ? e.known : 0;
    };
    return Known(known_in(set[0]) | known_in(set[1])).count();
  }

  void store(const Key& key, std::size_t count) { place(key, count); }
  // Stores the `count` ids of the piece of `key`: the ids themselves when they are few enough,
  // in its entry when a count stored it before.
  void store_ids(const Key& key, const std::uint32_t* ids, std::size_t count) {
    std::uint64_t known = count;
    if (count <= kMaxIds) {
      known |= kHasIds;
      for (std::size_t i = 0; i < count; ++i) known |= std::uint64_t{ids[i]} << (kIdsShift + kIdBits * i);
    }
    const Entry* stored = slots_.find(hash(key), [&](const Entry& e) {
      return e.low == key.low && e.high == key.high && e.size == key.size;
    });
    if (stored) {
      const_cast<Entry*>(stored)->known = known;
    } else {
      place(key, known);
    }
  }

 private:
  // An entry's `known`: the count in the low bits, a flag, then up to kMaxIds ids of kIdBits.
  static constexpr std::uint64_t kCountMask = 31, kHasIds = 32;
  static constexpr unsigned kIdsShift = 6;
  static_assert(kIdsShift + kIdBits * kMaxIds <= 64 && kMaxBytes <= kCountMask);

  struct Entry {
    std::uint64_t low, high;
    std::uint64_t size;  // 0: empty
    std::uint64_t known;
    bool empty() const { return size == 0; }
  };
  void place(const Key& key, std::uint64_t known) {
    if (Entry* entry = slots_.place(hash(key))) *entry = {key.low, key.high, key.size, known};
  }
  static std::uint64_t hash(const Key& key) {
    return ((key.low ^ (key.high * 0x9E3779B97F4A7C15ull)) + key.size) * 0xD6E8FEB86659FD93ull;
  }
  // Like RecentPieces3To24: a short text is counted without them.
  static constexpr unsigned kStoresBeforeUse = 256;
  GrowingSlots<Entry, 17> slots_{kStoresBeforeUse};
};

// The second probe: the ids of recently seen pieces of 3 to 24 bytes, keyed by their bytes, or only their
// number where a count found it or they are more than kMaxIds: one probe answers a count or
// an encode of most pieces, token or merged, where the id caches take a probe each.
class RecentPieces3To24 {
 public:
  static constexpr std::size_t kMinBytes = 3, kMaxBytes = 24, kMaxIds = 9;

  // The bytes of a piece of kMinBytes to kMaxBytes as three words: up to 8 packed, else the
  // first 8, the next 8 of a piece longer than 16, and the last 8 (these overlap, so the
  // words and the size give every byte).
  struct Key {
    std::uint64_t first, middle, last;
    std::size_t size;
  };
  [[gnu::always_inline]] static Key key_of(const unsigned char* data, std::size_t size) {
    if (size < 8) return {RankTable::pack(data, size), 0, 0, size};
    Key key{0, 0, 0, size};
    std::memcpy(&key.first, data, 8);
    if (size > 16) std::memcpy(&key.middle, data + 8, 8);
    std::memcpy(&key.last, data + size - 8, 8);
    return key;
  }

  struct Entry {
    std::uint64_t first, middle, last;
    std::uint8_t size;  // 0: empty (cached pieces are never shorter than kMinBytes)
    std::uint8_t count;
    bool has_ids;
    std::uint32_t ids[kMaxIds];
    bool empty() const { return size == 0; }
  };

  // The entry of the piece, or nullptr.
  [[gnu::always_inline]] Entry* find(const Key& key) {
    // One branch for the whole key: the words differ or not, in no predictable pattern.
    return const_cast<Entry*>(slots_.find(hash(key), [&](const Entry& e) {
      return ((e.first ^ key.first) | (e.middle ^ key.middle) | (e.last ^ key.last) | (e.size ^ key.size)) == 0;
    }));
  }

  void store_count(const Key& key, std::size_t count) {
    if (Entry* entry = slots_.place(hash(key))) {
      *entry = {key.first, key.middle, key.last, static_cast<std::uint8_t>(key.size),
                static_cast<std::uint8_t>(count), false, {}};
    }
  }

  // Stores the ids of a piece in `entry` (its entry without them) or in a new one.
  void store_ids(const Key& key, Entry* entry, const std::uint32_t* ids, std::size_t count) {
    if (!entry && !(entry = slots_.place(hash(key)))) return;
    *entry = {key.first, key.middle, key.last, static_cast<std::uint8_t>(key.size),
              static_cast<std::uint8_t>(count), count <= kMaxIds, {}};
    if (entry->has_ids) std::memcpy(entry->ids, ids, count * sizeof(std::uint32_t));
  }

 private:
  static std::uint64_t hash(const Key& key) {
    return ((key.first ^ key.middle ^ (key.last * 0x9E3779B97F4A7C15ull)) + key.size) * 0xD6E8FEB86659FD93ull;
  }
  // A text of a few hundred distinct pieces (a chat message, a title) is counted without them.
  static constexpr unsigned kStoresBeforeUse = 256;
  GrowingSlots<Entry> slots_{kStoresBeforeUse};
};
static_assert(sizeof(RecentPieces3To24::Entry) == 64, "one entry a cache line");

// Behind those two probes, three caches of ids by size tier (3 to 8, 9 to 64, 65 to 1024 bytes).
// The ids of recently merged pieces of 3 to 8 bytes, keyed by their bytes packed in a word.
// Short pieces that are no token (word parts, two-character segments of Chinese, words of
// two-byte letters) recur more often still than long ones.
class PieceIds3To8 {
 public:
  static constexpr std::size_t kMinBytes = 3, kMaxBytes = 8;

  static bool holds(std::string_view piece) {
    return piece.size() >= kMinBytes && piece.size() <= kMaxBytes;
  }

  // The cached ids of `piece`, or nullptr; `count` gets their number.
  const std::uint32_t* find(std::string_view piece, std::size_t& count) const {
    const std::uint64_t packed = pack(piece);
    const Entry* entry = slots_.find(hash(packed, piece.size()),
                                     [&](const Entry& e) { return e.packed == packed && e.length == piece.size(); });
    if (!entry) return nullptr;
    count = entry->id_count;
    return entry->ids;
  }

  void store(std::string_view piece, const std::uint32_t* ids, std::size_t count) {
    const std::uint64_t packed = pack(piece);
    Entry* entry = slots_.place(hash(packed, piece.size()));
    if (!entry) return;
    entry->packed = packed;
    entry->length = static_cast<std::uint8_t>(piece.size());
    entry->id_count = static_cast<std::uint8_t>(count);
    std::memcpy(entry->ids, ids, count * sizeof(std::uint32_t));
  }

 private:
  struct Entry {
    std::uint64_t packed;
    std::uint8_t length;  // 0: empty (cached pieces are never shorter than kMinBytes)
    std::uint8_t id_count;
    std::uint32_t ids[kMaxBytes];  // a piece has no more ids than bytes
    bool empty() const { return length == 0; }
  };
  static std::uint64_t pack(std::string_view piece) {
    return RankTable::pack(reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
  }
  static std::uint64_t hash(std::uint64_t packed, std::size_t size) {
    return (packed + size) * 0xD6E8FEB86659FD93ull;
  }
  GrowingSlots<Entry> slots_;
};

// The ids of recent pieces of 9 to 64 bytes, merged or (tokens) looked up whole, keyed by their
// bytes. Real text repeats its words and phrases; a piece found here skips the merge loop and
// the probe of the full rank table, which misses the processor caches.
class PieceIds9To64 {
 public:
  static constexpr std::size_t kMinBytes = 9, kMaxBytes = 64, kMaxIds = 15;

  // The cached ids of `piece`, or nullptr (also when only their number is cached); `count`
  // gets their number.
  const std::uint32_t* find(std::string_view piece, std::size_t& count) const {
    const Entry* entry = entry_of(piece);
    if (!entry || entry->id_count > kMaxIds) return nullptr;
    count = entry->id_count;
    return entry->ids;
  }
  // The cached number of ids of `piece`, or 0.
  std::size_t find_count(std::string_view piece) const {
    const Entry* entry = entry_of(piece);
    return entry ? entry->id_count : 0;
  }

  // Stores the ids of `piece`, or only their number when they are more than kMaxIds: words of
  // Indic scripts often are, and a count needs no more.
  void store(std::string_view piece, const std::uint32_t* ids, std::size_t count) {
    if (count > kMaxIds && entry_of(piece)) return;  // its number is here already
    Entry* entry = slots_.place(hash(piece));
    if (!entry) return;
    entry->length = static_cast<std::uint8_t>(piece.size());
    entry->id_count = static_cast<std::uint8_t>(count);
    std::memcpy(entry->bytes, piece.data(), piece.size());
    if (count <= kMaxIds) std::memcpy(entry->ids, ids, count * sizeof(std::uint32_t));
  }

  static bool holds(std::string_view piece) {
    return piece.size() >= kMinBytes && piece.size() <= kMaxBytes;
  }

 private:
  struct Entry {
    std::uint8_t length;  // 0: empty (cached pieces are never shorter than kMinBytes)
    std::uint8_t id_count;  // more than kMaxIds: `ids` holds none of them
    unsigned char bytes[kMaxBytes];
    std::uint32_t ids[kMaxIds];
    bool empty() const { return length == 0; }
  };
  const Entry* entry_of(std::string_view piece) const {
    return slots_.find(hash(piece), [&](const Entry& e) {
      return e.length == piece.size() && std::memcmp(e.bytes, piece.data(), piece.size()) == 0;
    });
  }
  static std::uint64_t hash(std::string_view piece) {
    std::uint64_t first, last;
    std::memcpy(&first, piece.data(), 8);
    std::memcpy(&last, piece.data() + piece.size() - 8, 8);
    return (first ^ (last * 0x9E3779B97F4A7C15ull) ^ piece.size()) * 0xD6E8FEB86659FD93ull;
  }
  GrowingSlots<Entry> slots_;
};

// The ids of recently merged pieces of 65 to 1024 bytes: Thai, Lao and other
// scripts that put no spaces between words make a piece of each phrase, and text counted again
// (chunks and their overlap, a chat history) meets the same ones again. Each piece has one slot
// (direct-mapped); an arena keeps its bytes and ids, and slots and arena are emptied together
// when the arena fills.
class PieceIds65To1024 {
 public:
  static constexpr std::size_t kMinBytes = PieceIds9To64::kMaxBytes + 1, kMaxBytes = 1024;

  static bool holds(std::string_view piece) {
    return piece.size() >= kMinBytes && piece.size() <= kMaxBytes;
  }
  // The cached ids of `piece`, or nullptr; `count` gets their number.
  const std::uint32_t* find(std::string_view piece, std::size_t& count) const;
  void store(std::string_view piece, const std::uint32_t* ids, std::size_t count);

 private:
  struct Slot {
    std::uint64_t hash;
    std::uint32_t offset;  // in arena words: the piece's bytes, then its ids
    std::uint16_t length;  // 0: empty
    std::uint16_t id_count;
  };
  static constexpr unsigned kSlotBits = 12;
  static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits, kArenaWords = std::size_t{1} << 18;  // 1 MiB
  static std::uint64_t hash(std::string_view piece);
  // Allocated on the first store (null when that failed: the cache then stays empty).
  std::unique_ptr<Slot[], void (*)(void*)> slots_{nullptr, std::free};
  std::unique_ptr<std::uint32_t[], void (*)(void*)> arena_{nullptr, std::free};
  std::size_t arena_used_ = 0;  // words
};

// Every cache of one thread, shared by all of its calls (see README.md for their table and
// memory). The merges' own memos, of rank lookups and of pair checks, are merge_memos.hpp.
struct PieceCaches {
  KnownPieces1To16 known;
  RecentPieces3To24 recent;
  PieceIds3To8 ids_3_8;
  PieceIds9To64 ids_9_64;
  PieceIds65To1024 ids_65_1024;
  RankMemo ranks;
  PairValidityMemo pairs;
};

}  // namespace orvane::mirel_tokenizer
