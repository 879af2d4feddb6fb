// The o200k_base rank table, linked into the module at build time (see
// scripts/generators/gen_rank_table.py for the layout): token bytes by rank, rank by bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

extern "C" const unsigned char orvane_blob_o200k_rank_table_begin[];

namespace orvane::mirel_tokenizer {

inline constexpr std::uint32_t kNoRank = 0xFFFFFFFFu;
inline constexpr std::uint32_t kEndOfText = 199999;
inline constexpr std::uint32_t kEndOfPrompt = 200018;
inline constexpr std::string_view kEndOfTextText = "<|endoftext|>";
inline constexpr std::string_view kEndOfPromptText = "<|endofprompt|>";

// Must match token_hash() in the generator.
inline std::uint64_t token_hash(const unsigned char* data, std::size_t size) {
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
  std::uint64_t h = size * kMultiplier;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t chunk;
    std::memcpy(&chunk, data + i, 8);
    h = (((h << 5) | (h >> 59)) ^ chunk) * kMultiplier;
  }
  if (i < size) {
    std::uint64_t chunk = 0;
    std::memcpy(&chunk, data + i, size - i);
    h = (((h << 5) | (h >> 59)) ^ chunk) * kMultiplier;
  }
  return h ^ (h >> 32);
}

class RankTable {
 public:
  static std::uint32_t rank_count() { return header()[0]; }

  // Rank of an ordinary token's bytes, or kNoRank.
  static std::uint32_t rank_of(const unsigned char* data, std::size_t size) {
    const std::uint32_t mask = header()[1] - 1;
    const std::uint32_t* offs = offsets();
    const std::uint32_t* table = slots();
    const unsigned char* all = bytes();
    for (std::uint32_t slot = static_cast<std::uint32_t>(token_hash(data, size)) & mask;;
         slot = (slot + 1) & mask) {
      const std::uint32_t rank = table[slot];
      if (rank == kNoRank) return kNoRank;
      const std::uint32_t begin = offs[rank];
      if (offs[rank + 1] - begin == size && std::memcmp(all + begin, data, size) == 0) return rank;
    }
  }
  static std::uint32_t rank_of(std::string_view text) {
    return rank_of(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }

  // Bytes of an ordinary rank or a special token; empty view with found=false for other ids.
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
  static const std::uint32_t* header() {
    return reinterpret_cast<const std::uint32_t*>(orvane_blob_o200k_rank_table_begin);
  }
  static const std::uint32_t* offsets() { return header() + 4; }
  static const std::uint32_t* slots() { return offsets() + rank_count() + 1; }
  static const unsigned char* bytes() {
    return reinterpret_cast<const unsigned char*>(slots() + header()[1]);
  }
};

}  // namespace orvane::mirel_tokenizer
