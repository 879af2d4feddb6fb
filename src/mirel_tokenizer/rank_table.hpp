// The o200k_base rank table, linked into the module at build time: token bytes by rank, rank
// by bytes, and what the merges need of each token and CJK character. Its layout is generated
// with it (o200k_rank_table_layout.hpp; meaning in scripts/generators/gen_rank_table.py).
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "o200k_rank_table_layout.hpp"

extern "C" const unsigned char orvane_blob_o200k_rank_table_begin[];

namespace orvane::mirel_tokenizer {

inline constexpr std::uint32_t kNoRank = 0xFFFFFFFFu;
inline constexpr std::uint32_t kEndOfText = 199999;
inline constexpr std::uint32_t kEndOfPrompt = 200018;
inline constexpr std::string_view kEndOfTextText = "<|endoftext|>";
inline constexpr std::string_view kEndOfPromptText = "<|endofprompt|>";

class RankTable {
 public:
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

  // Rank of the single byte `byte` (every byte is a token).
  static std::uint32_t byte_rank(unsigned char byte) { return byte_ranks()[byte]; }
  // Rank of the two bytes at `data`, or kNoRank.
  static std::uint32_t pair_rank(const unsigned char* data) { return pair_ranks()[data[0] << 8 | data[1]]; }

  // How a three-byte character of a CJK run starts the merges (meaning in
  // scripts/generators/gen_rank_table.py, cjk_tables()): its kind, its rank when whole, and
  // four flags.
  static constexpr std::uint32_t kCharRankMask = rank_table_layout::kCharRankMask;
  static constexpr std::uint32_t kCharKindMask = rank_table_layout::kCharKindMask;
  static constexpr std::uint32_t kCharBytes = rank_table_layout::kCharBytes, kCharWhole = rank_table_layout::kCharWhole,
                                 kCharSplit1 = rank_table_layout::kCharSplit1,
                                 kCharSplit2 = rank_table_layout::kCharSplit2;
  static constexpr std::uint32_t kRightRisky = rank_table_layout::kRightRisky,
                                 kLeftTarget = rank_table_layout::kLeftTarget,
                                 kLeftRisky = rank_table_layout::kLeftRisky,
                                 kRightTarget = rank_table_layout::kRightTarget;
  // Index of the character at `data` (a CJK lead byte, see is_cjk_lead, and two continuation
  // bytes).
  static std::uint32_t cjk_char_index(const unsigned char* data) {
    const std::uint32_t lead_index = data[0] == 0xEF ? 7 : data[0] - 0xE3;
    return lead_index << 12 | (data[1] & 63u) << 6 | (data[2] & 63u);
  }
  static std::uint32_t cjk_char_state(std::uint32_t index) { return cjk_char_states()[index]; }
  // False when no token holds these two neighbouring CJK characters (by index) whole.
  static bool may_hold_pair(std::uint32_t left, std::uint32_t right) {
    const std::uint32_t bit = ((left * kCharHash) ^ right) * kPairFilterMix >> (32 - kPairFilterBits);
    return cjk_pair_filter()[bit >> 6] >> (bit & 63) & 1;
  }

  // What the longest-match merge needs of a rank (token_info in the generator): the two
  // tokens whose merge makes it (a byte is its own two), its length, and the longest token
  // that is a proper prefix of it (kNoShorter: none).
  static constexpr std::uint32_t kNoShorter = rank_table_layout::kNoShorter;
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
      std::uint32_t slot = (key * kCharHash) >> (32 - kPrefixTrieBits);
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
    if (id < kRankCount) {
      const std::uint32_t* offs = offsets();
      out = {reinterpret_cast<const char*>(bytes()) + offs[id], offs[id + 1] - offs[id]};
      return true;
    }
    if (id == kEndOfText) return out = kEndOfTextText, true;
    if (id == kEndOfPrompt) return out = kEndOfPromptText, true;
    return false;
  }

  // Rank of the `size` (1 to 8) bytes packed in `packed` (see pack), or kNoRank. Out of line:
  // the probes miss the processor caches, and the callers' loops stay small.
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

  // Rank of the `size` (more than 8) bytes at `data`, or kNoRank.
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

 private:
  // Sections are at constant offsets (the table is checked by its SHA-256), so each is one
  // address away.
  static constexpr std::uint32_t kRankCount = rank_table_layout::kRankCount;
  static constexpr unsigned kShortSlotBits = rank_table_layout::kShortSlotBits;
  static constexpr std::uint32_t kLongSlotCount = rank_table_layout::kLongSlotCount;
  static constexpr unsigned kFilterBits = rank_table_layout::kFilterBits;
  static constexpr unsigned kPairFilterBits = rank_table_layout::kPairFilterBits;
  static constexpr unsigned kPrefixTrieBits = rank_table_layout::kPrefixTrieBits;
  static constexpr std::uint64_t kMultiplier = rank_table_layout::kMultiplier;
  static constexpr std::uint32_t kCharHash = rank_table_layout::kCharHash;
  static constexpr std::uint32_t kPairFilterMix = rank_table_layout::kPairFilterMix;

  struct ShortSlot {  // the generator's "<QII"
    std::uint64_t packed;
    std::uint32_t rank;
    std::uint32_t length;
  };
  static_assert(sizeof(ShortSlot) == 16);

  // False when no token has this hash (a Bloom filter of two bits per token).
  static bool may_exist(std::uint64_t h) {
    const std::uint64_t* filter = token_filter();
    const std::uint64_t first = h >> (64 - kFilterBits), second = (h >> 20) & ((1u << kFilterBits) - 1);
    return (filter[first >> 6] >> (first & 63) & 1) && (filter[second >> 6] >> (second & 63) & 1);
  }

  template <class T>
  static const T* section(std::size_t at) {
    return reinterpret_cast<const T*>(orvane_blob_o200k_rank_table_begin + at);
  }
  static const std::uint32_t* offsets() { return section<std::uint32_t>(rank_table_layout::kOffsetsAt); }
  static const ShortSlot* short_slots() { return section<ShortSlot>(rank_table_layout::kShortSlotsAt); }
  static const std::uint32_t* long_slots() { return section<std::uint32_t>(rank_table_layout::kLongSlotsAt); }
  static const std::uint64_t* token_filter() { return section<std::uint64_t>(rank_table_layout::kTokenFilterAt); }
  static const std::uint32_t* pair_ranks() { return section<std::uint32_t>(rank_table_layout::kPairRanksAt); }
  static const std::uint32_t* byte_ranks() { return section<std::uint32_t>(rank_table_layout::kByteRanksAt); }
  static const std::uint32_t* cjk_char_states() { return section<std::uint32_t>(rank_table_layout::kCjkCharStatesAt); }
  static const std::uint64_t* cjk_pair_filter() { return section<std::uint64_t>(rank_table_layout::kCjkPairFilterAt); }
  static const std::uint64_t* token_infos() { return section<std::uint64_t>(rank_table_layout::kTokenInfosAt); }
  static const std::uint64_t* prefix_trie() { return section<std::uint64_t>(rank_table_layout::kPrefixTrieAt); }
  static const unsigned char* bytes() { return section<unsigned char>(rank_table_layout::kBytesAt); }
};

}  // namespace orvane::mirel_tokenizer
