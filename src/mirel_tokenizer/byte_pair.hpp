// Byte-pair merging of one pre-tokenised piece into o200k_base ranks: repeatedly merge the
// adjacent pair whose concatenation has the lowest rank (the leftmost on ties), as tiktoken does.
#pragma once

#include <array>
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

// Zeroed memory for `bytes` bytes in huge pages where the system gives them (transparent huge
// pages on request): a large cache filled by one count would otherwise take a page fault for
// each 4 KiB it touches (measured: a quarter of a first count of Russian text). Null when
// the mapping failed.
struct HugePageArray {
  void* mapping = nullptr;
  std::size_t mapped_bytes = 0;
  void* start = nullptr;

  explicit HugePageArray(std::size_t bytes);
  ~HugePageArray();
  HugePageArray(const HugePageArray&) = delete;
  HugePageArray& operator=(const HugePageArray&) = delete;
};

// Slots of `Entry` (all-zero bytes mean empty; Entry::empty() says so) in sets of two,
// addressed by the high bits of a 64-bit hash: two ways keep both of two frequent pieces whose
// hashes meet, which a direct-mapped array would merge again and again. They start at 8192
// and grow once, emptied, to 65536 when as many stores as there are slots have replaced
// another key: a document in a language with many distinct words (German, Russian, a
// mixed-script one) has 10,000 to 25,000 pieces of each length class, which thrash the small
// array, while English text keeps it and a thread's first count touches few fresh pages.
template <class Entry, unsigned kLargeBits = 16>
class GrowingSlots {
 public:
  // Slots whose memory is taken only once `stores_before_use` stores have been asked for (0:
  // at once), so that short texts, which gain nothing from them, do not pay for it.
  explicit GrowingSlots(unsigned stores_before_use = 0) : stores_before_use_(stores_before_use) {
    if (stores_before_use_ == 0) allocate_small();
  }

  // The entry of `hash` that `matches`, or nullptr (also when allocation failed: the cache
  // then stays empty).
  template <class Matches>
  [[gnu::always_inline]] const Entry* find(std::uint64_t hash, Matches&& matches) const {
    if (!entries_) return nullptr;
    const Entry* set = set_of(hash);
    if (matches(set[0])) return &set[0];
    if (matches(set[1])) return &set[1];
    return nullptr;
  }

  // The set of two entries of `hash`, or nullptr.
  [[gnu::always_inline]] const Entry* find_set(std::uint64_t hash) const {
    return entries_ ? set_of(hash) : nullptr;
  }

  // The entry to store a new key of `hash` in, or nullptr: an empty one of its set, else the
  // first, whose key moves to the second in place of the one stored before it.
  Entry* place(std::uint64_t hash) {
    if (!entries_) {
      if (stores_before_use_ == 0 || --stores_before_use_ > 0) return nullptr;
      allocate_small();
      if (!entries_) return nullptr;
    }
    Entry* set = set_of(hash);
    if (set[0].empty()) return &set[0];
    if (set[1].empty()) return &set[1];
    if (grow_when_crowded()) return set_of(hash);
    set[1] = set[0];
    return &set[0];
  }

 private:
  Entry* set_of(std::uint64_t hash) const { return &entries_[(hash >> shift_) & ~std::uint64_t{1}]; }

  void allocate_small() {
    // Room to start on a cache line, so that no set straddles two: calloc's large blocks start
    // 16 bytes into a page.
    constexpr std::uintptr_t kLine = 64;
    small_.reset(std::calloc(1, (sizeof(Entry) << kSmallBits) + kLine));
    if (!small_) return;
    const auto address = reinterpret_cast<std::uintptr_t>(small_.get());
    entries_ = reinterpret_cast<Entry*>((address + kLine - 1) & ~(kLine - 1));
  }

  // Called before a store replaces another key; true when the slots grew (and so moved).
  bool grow_when_crowded() {
    if (bits_ == kLargeBits || ++replaced_ < (std::size_t{1} << bits_)) return false;
    replaced_ = 0;
    auto larger = std::make_unique<HugePageArray>(sizeof(Entry) << kLargeBits);
    if (!larger->start) return false;
    large_ = std::move(larger);
    small_.reset();
    entries_ = static_cast<Entry*>(large_->start);
    bits_ = kLargeBits;
    shift_ = 64 - kLargeBits;
    return true;
  }

  static constexpr unsigned kSmallBits = 13;
  unsigned bits_ = kSmallBits;
  unsigned shift_ = 64 - kSmallBits;  // of a hash to its slot
  std::size_t replaced_ = 0;
  unsigned stores_before_use_;
  std::unique_ptr<void, void (*)(void*)> small_{nullptr, std::free};
  std::unique_ptr<HugePageArray> large_;
  Entry* entries_ = nullptr;
};

// The ids of recently merged pieces of 9 to 64 bytes, keyed by their bytes.
// Real text repeats its words and phrases; a piece found here skips the merge loop.
class PieceCache {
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

// The ids of recently merged pieces longer than the piece cache takes: Thai, Lao and other
// scripts that put no spaces between words make a piece of each phrase, and text counted again
// (chunks and their overlap, a chat history) meets the same ones again. Each piece has one slot
// (direct-mapped); an arena keeps its bytes and ids, and slots and arena are emptied together
// when the arena fills.
class LongPieceCache {
 public:
  static constexpr std::size_t kMinBytes = PieceCache::kMaxBytes + 1, kMaxBytes = 1024;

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

// The ids of recently merged pieces of 3 to 8 bytes, keyed by their bytes packed in a word.
// Short pieces that are no token (word parts, two-character segments of Chinese, words of
// two-byte letters) recur more often still than long ones.
class ShortPieceCache {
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

// Masks of the first 1 to 16 bytes of two little-endian words, by the number of bytes.
inline constexpr auto kShortPieceMasks = [] {
  auto low_bytes = [](std::size_t bytes) {
    return bytes >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * bytes)) - 1;
  };
  std::array<std::array<std::uint64_t, 2>, 17> masks{};
  for (std::size_t size = 0; size <= 16; ++size) masks[size] = {low_bytes(size), low_bytes(size > 8 ? size - 8 : 0)};
  return masks;
}();

// The numbers of ids of recently counted or encoded pieces of 1 to 16 bytes, and the ids
// themselves of those with up to three, keyed by their bytes as two words: entries of 32
// bytes, a set to a cache line, so that the pieces a text repeats most stay in the processor's
// nearest caches, where the recent pieces' entries (a line each) would not.
// A piece with 16 bytes readable from its start is looked up without a branch on its size:
// word lengths in prose follow no pattern a processor can foresee, and the branches that sent
// pieces to a cache by their size were a third of a count's time on French text, and two
// thirds of an encode's mispredicted branches on English.
class ShortPieceCounts {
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
  // Like the recent pieces: a short text is counted without them.
  static constexpr unsigned kStoresBeforeUse = 256;
  GrowingSlots<Entry, 17> slots_{kStoresBeforeUse};
};

// Whether two tokens may stand side by side in a merged piece, by their ranks
// (direct-mapped): the check undoes their merges, and real text meets the same pairs again.
class PairValidityMemo {
 public:
  bool find(std::uint32_t left, std::uint32_t right, bool& valid) const {
    if (!entries_) return false;
    const std::uint64_t key = pair_key(left, right);
    const std::uint64_t entry = entries_[slot(key)];
    if (entry >> 1 != key) return false;
    valid = entry & 1;
    return true;
  }
  void store(std::uint32_t left, std::uint32_t right, bool valid) {
    // Allocated on the first merge, so that a thread's first count of plain words maps nothing more.
    if (!entries_) entries_ = zeroed_entries<std::uint64_t>(std::size_t{1} << kBits);
    if (!entries_) return;
    const std::uint64_t key = pair_key(left, right);
    entries_[slot(key)] = key << 1 | valid;
  }

 private:
  static constexpr unsigned kBits = 15;
  // Ranks are below 2^18; the key is never 0, which marks an empty entry.
  static std::uint64_t pair_key(std::uint32_t left, std::uint32_t right) {
    return (std::uint64_t{left} << 18 | right) + 1;
  }
  static std::size_t slot(std::uint64_t key) { return (key * 0x9E3779B97F4A7C15ull) >> (64 - kBits); }
  std::unique_ptr<std::uint64_t[], void (*)(void*)> entries_{nullptr, std::free};
};

// The ids of recently seen pieces of 3 to 24 bytes, keyed by their bytes, or only their
// number where a count found it or they are more than kMaxIds: one probe answers a count or
// an encode of most pieces, token or merged, where the id caches take a probe each.
class RecentPieces {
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
static_assert(sizeof(RecentPieces::Entry) == 64, "one entry a cache line");

// Per-thread working state of the merges.
struct MergeCaches {
  RankTable::Memo ranks;
  PairValidityMemo pairs;
  PieceCache pieces;
  LongPieceCache long_pieces;
  ShortPieceCache short_pieces;
  RecentPieces recent;
  ShortPieceCounts short_counts;
};

// out.push_back(id) with the common case inline: GCC keeps push_back out of line in these
// loops, a call per id (about 8 % of encode's instructions on Spanish text).
[[gnu::noinline]] void append_on_full(std::vector<std::uint32_t>& out, std::uint32_t id);
[[gnu::always_inline]] inline void append_id(std::vector<std::uint32_t>& out, std::uint32_t id) {
  if (out.size() == out.capacity()) [[unlikely]] {
    append_on_full(out, id);
  } else {
    out.emplace_back(id);
  }
}

// Appends the ids of `piece` to `out`, found without the recent pieces.
void compute_piece_ids(std::string_view piece, MergeCaches& caches, std::vector<std::uint32_t>& out);

// Number of ids of `piece`, from whose start `readable` (>= piece.size()) bytes may be read,
// found without the recent pieces.
std::size_t compute_piece_count(std::string_view piece, MergeCaches& caches, std::size_t readable);

// Appends the ids of `piece` to `out`, from the recent pieces when it has 3 to
// RecentPieces::kMaxBytes bytes.
[[gnu::always_inline]] inline void encode_piece_recalled(std::string_view piece, MergeCaches& caches,
                                                         std::vector<std::uint32_t>& out) {
  const auto* data = reinterpret_cast<const unsigned char*>(piece.data());
  const std::size_t size = piece.size();
  if (size <= 2) {  // every byte is a token
    const std::uint32_t pair = size == 2 ? RankTable::pair_rank(data) : kNoRank;
    if (pair != kNoRank) {
      append_id(out, pair);
    } else {
      for (std::size_t i = 0; i < size; ++i) append_id(out, RankTable::byte_rank(data[i]));
    }
    return;
  }
  if (size > RecentPieces::kMaxBytes) return compute_piece_ids(piece, caches, out);
  const RecentPieces::Key key = RecentPieces::key_of(data, size);
  RecentPieces::Entry* entry = caches.recent.find(key);
  if (entry && entry->has_ids) {
    for (std::size_t i = 0; i < entry->count; ++i) append_id(out, entry->ids[i]);
    return;
  }
  const std::size_t start = out.size();
  compute_piece_ids(piece, caches, out);
  caches.recent.store_ids(key, entry, out.data() + start, out.size() - start);
}

// Appends the ids of `piece` to `out`; `readable` (>= piece.size()) bytes may be read from its
// start. Inlined into the encode loop, like count_piece: most pieces are short, and their ids
// come from the short pieces' counts, found without a branch on their size.
[[gnu::always_inline]] inline void encode_piece(std::string_view piece, MergeCaches& caches,
                                                std::vector<std::uint32_t>& out, std::size_t readable) {
  const auto* data = reinterpret_cast<const unsigned char*>(piece.data());
  const std::size_t size = piece.size();
  if (size > ShortPieceCounts::kMaxBytes) return encode_piece_recalled(piece, caches, out);
  const ShortPieceCounts::Key key = ShortPieceCounts::key_of(data, size, readable);
  const ShortPieceCounts::Known known = caches.short_counts.find_known(key);
  if (known.has_ids()) [[likely]] {
    std::uint64_t ids = known.packed_ids();
    for (std::size_t i = 0; i < known.count(); ++i, ids >>= ShortPieceCounts::kIdBits) {
      append_id(out, static_cast<std::uint32_t>(ids & ShortPieceCounts::kIdMask));
    }
    return;
  }
  const std::size_t start = out.size();
  encode_piece_recalled(piece, caches, out);
  const std::size_t count = out.size() - start;
  // A piece of more ids keeps them among the recent pieces; its count is here already.
  if (count <= ShortPieceCounts::kMaxIds || known.count() == 0) {
    caches.short_counts.store_ids(key, out.data() + start, count);
  }
}

// Number of ids of `piece`, from whose start `readable` (>= piece.size()) bytes may be read.
// Inlined into the count loops: most pieces are short, and their counts come from the short
// pieces' counts or the recent pieces.
[[gnu::always_inline]] inline std::size_t count_piece(std::string_view piece, MergeCaches& caches,
                                                      std::size_t readable) {
  const auto* data = reinterpret_cast<const unsigned char*>(piece.data());
  const std::size_t size = piece.size();
  if (size <= ShortPieceCounts::kMaxBytes) {
    const ShortPieceCounts::Key key = ShortPieceCounts::key_of(data, size, readable);
    if (const std::size_t count = caches.short_counts.find(key)) return count;
    // Every byte is a token, so two bytes are one token or two.
    const std::size_t count = size > 2    ? compute_piece_count(piece, caches, readable)
                              : size == 2 ? 2 - (RankTable::pair_rank(data) != kNoRank)
                                          : size;
    caches.short_counts.store(key, count);
    return count;
  }
  if (size > RecentPieces::kMaxBytes) return compute_piece_count(piece, caches, readable);
  const RecentPieces::Key key = RecentPieces::key_of(data, size);
  if (const RecentPieces::Entry* entry = caches.recent.find(key)) return entry->count;
  const std::size_t count = compute_piece_count(piece, caches, readable);
  caches.recent.store_count(key, count);
  return count;
}
[[gnu::always_inline]] inline std::size_t count_piece(std::string_view piece, MergeCaches& caches) {
  return count_piece(piece, caches, piece.size());
}

// The first segment of `piece`: a CJK run merges as segments between characters that no token
// joins, each on its own, so the ids of the rest of the piece after its first segment are its
// ids as a piece of its own. Any other piece is one segment.
struct Segment {
  std::size_t bytes;
  std::size_t ids;
};
Segment first_segment(std::string_view piece, MergeCaches& caches);

}  // namespace orvane::mirel_tokenizer
