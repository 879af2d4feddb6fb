// The memos of the merge steps: rank lookups of short byte strings and whether two tokens may
// stand side by side. Per thread, in PieceCaches (piece_caches.hpp).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "mirel_tokenizer/growing_slots.hpp"
#include "mirel_tokenizer/rank_table.hpp"

namespace orvane::mirel_tokenizer {

// A small direct-mapped memo of short lookups. The full table is megabytes and its probes miss
// the processor caches; text reuses few distinct byte strings, so a memo that fits the L2
// cache answers most of them (measured: about 2x on Chinese text).
class RankMemo {
 public:
  // Rank of the `size` (> 0) bytes at `data`, or kNoRank. Inlined into the merge loops; table
  // probes stay out of line.
  [[gnu::always_inline]] std::uint32_t rank_of(const unsigned char* data, std::size_t size) {
    if (size == 2) return RankTable::pair_rank(data);
    if (size > 8) return RankTable::long_rank(data, size);
    const std::uint64_t packed = RankTable::pack(data, size);
    if (!entries_) return RankTable::short_rank(packed, size);
    Entry& entry = entries_[((packed + size) * kMultiplier) >> (64 - kBits)];
    if (entry.packed != packed || entry.length != size) {
      entry = {packed, static_cast<std::uint32_t>(size), RankTable::short_rank(packed, size)};
    }
    return entry.rank;
  }

 private:
  static constexpr unsigned kBits = 14;
  static constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
  struct Entry {
    std::uint64_t packed;
    std::uint32_t length;  // 0: empty (lookups are never shorter than a byte)
    std::uint32_t rank;
  };
  // Zeroed by the system on first touch (see zeroed_entries); null when allocation failed.
  std::unique_ptr<Entry[], void (*)(void*)> entries_ = zeroed_entries<Entry>(std::size_t{1} << kBits);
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

}  // namespace orvane::mirel_tokenizer
