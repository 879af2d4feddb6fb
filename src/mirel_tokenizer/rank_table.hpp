// The o200k_base rank table, linked into the module at build time (layout in
// scripts/generators/gen_rank_table.py): token bytes by rank, rank by bytes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

extern "C" const unsigned char orvane_blob_o200k_rank_table_begin[];

namespace orvane::mirel_tokenizer {

inline constexpr std::uint32_t kNoRank = 0xFFFFFFFFu;
inline constexpr std::uint32_t kEndOfText = 199999;
inline constexpr std::uint32_t kEndOfPrompt = 200018;
inline constexpr std::string_view kEndOfTextText = "<|endoftext|>";
inline constexpr std::string_view kEndOfPromptText = "<|endofprompt|>";

class RankTable {
 public:
  static constexpr std::uint32_t rank_count() { return kRankCount; }

  // Rank of an ordinary token's bytes, or kNoRank.
  static std::uint32_t rank_of(const unsigned char* data, std::size_t size) {
    return size <= 8 ? short_rank(pack(data, size), size) : long_rank(data, size);
  }
  static std::uint32_t rank_of(std::string_view text) {
    return rank_of(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }

  // The first `size` (<= 8) bytes as a little-endian integer, read without a call to memcpy
  // and without touching bytes past the end: two overlapping loads. Inlined: a call costs
  // about as much as the loads.
  [[gnu::always_inline]] static std::uint64_t pack(const unsigned char* data, std::size_t size) {
    if (size >= 4) {
      std::uint32_t low, high;
      std::memcpy(&low, data, 4);
      std::memcpy(&high, data + size - 4, 4);
      return low | static_cast<std::uint64_t>(high) << (8 * (size - 4));
    }
    if (size == 0) return 0;
    return data[0] | static_cast<std::uint64_t>(data[size / 2]) << (8 * (size / 2)) |
           static_cast<std::uint64_t>(data[size - 1]) << (8 * (size - 1));
  }

  // A small direct-mapped memo of short lookups. The full table is megabytes and its probes
  // miss the processor caches; text reuses few distinct byte pairs, so a memo that fits the
  // L2 cache answers most of them (measured: about 2x on Chinese text).
  class Memo {
   public:
    // Inlined into the merge loops; table probes stay out of line.
    [[gnu::always_inline]] std::uint32_t rank_of(const unsigned char* data, std::size_t size) {
      if (size == 2) return pair_rank(data);
      if (size > 8) return long_rank(data, size);
      const std::uint64_t packed = pack(data, size);
      if (!entries_) return short_rank(packed, size);
      Entry& entry = entries_[((packed + size) * kMultiplier) >> (64 - kBits)];
      if (entry.packed != packed || entry.length != size) {
        entry = {packed, static_cast<std::uint32_t>(size), short_rank(packed, size)};
      }
      return entry.rank;
    }

   private:
    static constexpr unsigned kBits = 14;
    struct Entry {
      std::uint64_t packed;
      std::uint32_t length;  // 0: empty (lookups are never shorter than a byte)
      std::uint32_t rank;
    };
    // Zeroed by the system on first touch (see zeroed_entries); null when allocation failed.
    std::unique_ptr<Entry[], void (*)(void*)> entries_{static_cast<Entry*>(std::calloc(1u << kBits, sizeof(Entry))),
                                                       std::free};
  };

  // Rank of the single byte `byte` (every byte is a token).
  static std::uint32_t byte_rank(unsigned char byte) { return byte_ranks()[byte]; }
  // Rank of the two bytes at `data`, or kNoRank.
  static std::uint32_t pair_rank(const unsigned char* data) { return pair_ranks()[data[0] << 8 | data[1]]; }

  // How a three-byte character of a CJK run starts the merges (layout and meaning in
  // scripts/generators/gen_rank_table.py): its kind, its rank when whole, and four flags.
  static constexpr std::uint32_t kCharRankMask = (1u << 20) - 1;
  static constexpr std::uint32_t kCharKindMask = 3u << 20;
  static constexpr std::uint32_t kCharBytes = 0, kCharWhole = 1u << 20, kCharSplit1 = 2u << 20,
                                 kCharSplit2 = 3u << 20;
  static constexpr std::uint32_t kRightRisky = 1u << 24, kLeftTarget = 1u << 25, kLeftRisky = 1u << 26,
                                 kRightTarget = 1u << 27;
  // The lead bytes of such characters: E3 to E9 and EF.
  static bool is_cjk_lead(unsigned char byte) { return (byte >= 0xE3 && byte <= 0xE9) || byte == 0xEF; }
  // Index of the character at `data` (a CJK lead byte and two continuation bytes).
  static std::uint32_t cjk_char_index(const unsigned char* data) {
    const std::uint32_t lead_index = data[0] == 0xEF ? 7 : data[0] - 0xE3;
    return lead_index << 12 | (data[1] & 63u) << 6 | (data[2] & 63u);
  }
  static std::uint32_t cjk_char_state(std::uint32_t index) { return cjk_char_states()[index]; }
  // False when no token holds these two neighbouring CJK characters (by index) whole.
  static bool may_hold_pair(std::uint32_t left, std::uint32_t right) {
    const std::uint32_t bit = ((left * 0x9E3779B1u) ^ right) * 0x85EBCA77u >> (32 - kPairFilterBits);
    return cjk_pair_filter()[bit >> 6] >> (bit & 63) & 1;
  }

  // What the longest-match merge needs of a rank (token_info in the generator): the two
  // tokens whose merge makes it (a byte is its own two), its length, and the longest token
  // that is a proper prefix of it (kNoShorter: none).
  static constexpr std::uint32_t kNoShorter = (1u << 18) - 1;
  struct TokenInfo {
    std::uint64_t bits;
    std::uint32_t left() const { return bits & kNoShorter; }
    std::uint32_t right() const { return bits >> 18 & kNoShorter; }
    std::uint32_t length() const { return bits >> 36 & 0xFF; }
    std::uint32_t shorter() const { return bits >> 44 & kNoShorter; }
  };
  static TokenInfo token_info(std::uint32_t rank) { return {token_infos()[rank]}; }

  // Rank of the longest token that starts `data` (`size` > 0 bytes): a walk down the trie of
  // token prefixes, one probe per byte.
  static std::uint32_t longest_token_at(const unsigned char* data, std::size_t size) {
    constexpr std::uint32_t mask = (1u << kPrefixTrieBits) - 1;
    const std::uint64_t* trie = prefix_trie();
    std::uint32_t parent = 1;  // slot + 2; 1: the root
    std::uint32_t longest = byte_rank(data[0]);
    for (std::size_t i = 0; i < size; ++i) {
      const std::uint32_t key = parent << 8 | data[i];
      std::uint32_t slot = (key * 0x9E3779B1u) >> (32 - kPrefixTrieBits);
      std::uint64_t entry;
      for (;; slot = (slot + 1) & mask) {
        entry = trie[slot];
        if (static_cast<std::uint32_t>(entry) == key) break;
        if (static_cast<std::uint32_t>(entry) == 0) return longest;
      }
      if (const auto rank = static_cast<std::uint32_t>(entry >> 32); rank != kNoRank) longest = rank;
      parent = slot + 2;
    }
    return longest;
  }

  // Bytes of an ordinary rank or a special token; false for any other id.
  static bool bytes_of(std::uint32_t id, std::string_view& out) {
    if (id < rank_count()) {
      const std::uint32_t* offs = offsets();
      out = {reinterpret_cast<const char*>(bytes()) + offs[id], offs[id + 1] - offs[id]};
      return true;
    }
    if (id == kEndOfText) return out = kEndOfTextText, true;
    if (id == kEndOfPrompt) return out = kEndOfPromptText, true;
    return false;
  }

 private:
  struct ShortSlot {
    std::uint64_t packed;
    std::uint32_t rank;
    std::uint32_t length;
  };
  static constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;

  static constexpr unsigned kFilterBits = 21;

  // False when no token has this hash (a Bloom filter of two bits per token).
  static bool may_exist(std::uint64_t h) {
    const std::uint64_t* filter = token_filter();
    const std::uint64_t first = h >> (64 - kFilterBits), second = (h >> 20) & ((1u << kFilterBits) - 1);
    return (filter[first >> 6] >> (first & 63) & 1) && (filter[second >> 6] >> (second & 63) & 1);
  }

  [[gnu::noinline]] static std::uint32_t short_rank(std::uint64_t packed, std::size_t size) {
    if (!may_exist((packed + size) * kMultiplier)) return kNoRank;
    constexpr std::uint32_t mask = (1u << kShortSlotBits) - 1;
    const ShortSlot* table = short_slots();
    for (auto slot = static_cast<std::uint32_t>(((packed + size) * kMultiplier) >> (64 - kShortSlotBits));;
         slot = (slot + 1) & mask) {
      const ShortSlot& entry = table[slot];
      if (entry.rank == kNoRank) return kNoRank;
      if (entry.packed == packed && entry.length == size) return entry.rank;
    }
  }

  [[gnu::noinline]] static std::uint32_t long_rank(const unsigned char* data, std::size_t size) {
    std::uint64_t h = size * kMultiplier;
    for (std::size_t i = 0; i < size; i += 8) {
      std::uint64_t chunk = 0;
      std::memcpy(&chunk, data + i, size - i < 8 ? size - i : 8);
      h = (((h << 5) | (h >> 59)) ^ chunk) * kMultiplier;
    }
    if (!may_exist(h)) return kNoRank;
    constexpr std::uint32_t mask = kLongSlotCount - 1;
    const std::uint32_t* table = long_slots();
    const std::uint32_t* offs = offsets();
    for (auto slot = static_cast<std::uint32_t>(h >> 40) & mask;; slot = (slot + 1) & mask) {
      const std::uint32_t rank = table[slot];
      if (rank == kNoRank) return kNoRank;
      const std::uint32_t begin = offs[rank];
      if (offs[rank + 1] - begin == size && std::memcmp(bytes() + begin, data, size) == 0) return rank;
    }
  }

  // The table's layout (scripts/generators/gen_rank_table.py writes the same sizes; the table
  // is checked by its SHA-256, so they are fixed). Sections are at constant offsets, so each is
  // one address away.
  static constexpr std::uint32_t kRankCount = 199998;
  static constexpr unsigned kShortSlotBits = 18;
  static constexpr std::uint32_t kLongSlotCount = 1u << 17;
  static constexpr std::size_t kOffsetsAt = 0;
  static constexpr std::size_t kShortSlotsAt = kOffsetsAt + 4 * ((kRankCount + 2) & ~1u);
  static constexpr std::size_t kLongSlotsAt = kShortSlotsAt + sizeof(ShortSlot) * (1u << kShortSlotBits);
  static constexpr std::size_t kFilterAt = kLongSlotsAt + 4 * kLongSlotCount;
  static constexpr std::size_t kPairRanksAt = kFilterAt + (1u << kFilterBits) / 8;
  static constexpr std::size_t kByteRanksAt = kPairRanksAt + 4 * 65536;
  static constexpr std::size_t kCjkCharStatesAt = kByteRanksAt + 4 * 256;
  static constexpr unsigned kPairFilterBits = 16;
  static constexpr std::size_t kCjkPairFilterAt = kCjkCharStatesAt + 4 * (8u << 12);
  static constexpr std::size_t kTokenInfosAt = kCjkPairFilterAt + (1u << kPairFilterBits) / 8;
  static constexpr unsigned kPrefixTrieBits = 20;
  static constexpr std::size_t kPrefixTrieAt = kTokenInfosAt + 8 * kRankCount;
  static constexpr std::size_t kBytesAt = kPrefixTrieAt + (std::size_t{8} << kPrefixTrieBits);

  template <class T>
  static const T* section(std::size_t at) {
    return reinterpret_cast<const T*>(orvane_blob_o200k_rank_table_begin + at);
  }
  static const std::uint32_t* offsets() { return section<std::uint32_t>(kOffsetsAt); }
  static const ShortSlot* short_slots() { return section<ShortSlot>(kShortSlotsAt); }
  static const std::uint32_t* long_slots() { return section<std::uint32_t>(kLongSlotsAt); }
  static const std::uint64_t* token_filter() { return section<std::uint64_t>(kFilterAt); }
  static const std::uint32_t* pair_ranks() { return section<std::uint32_t>(kPairRanksAt); }
  static const std::uint32_t* byte_ranks() { return section<std::uint32_t>(kByteRanksAt); }
  static const std::uint32_t* cjk_char_states() { return section<std::uint32_t>(kCjkCharStatesAt); }
  static const std::uint64_t* cjk_pair_filter() { return section<std::uint64_t>(kCjkPairFilterAt); }
  static const std::uint64_t* token_infos() { return section<std::uint64_t>(kTokenInfosAt); }
  static const std::uint64_t* prefix_trie() { return section<std::uint64_t>(kPrefixTrieAt); }
  static const unsigned char* bytes() { return section<unsigned char>(kBytesAt); }
};

}  // namespace orvane::mirel_tokenizer
