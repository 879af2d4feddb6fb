#include "mirel_tokenizer/merges.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <vector>

#include "mirel_tokenizer/cjk_runs.hpp"
#include "mirel_tokenizer/rank_table.hpp"

namespace orvane::mirel_tokenizer {
namespace {

// Pieces up to this size merge in fixed stack arrays, finding the next pair with a
// branch-free minimum over packed keys that the compiler vectorises (about 2x on Chinese text
// against a scan with compaction); longer ones use a heap so long runs stay O(n log n).
constexpr std::size_t kSmallPiece = 128;

// Key of the pair that starts at part `part`: rank in the high bits, part number in the low 8,
// so the smallest key is the lowest rank and, among equal ranks, the leftmost pair.
constexpr std::int32_t kNoPair = INT32_MAX;
inline std::int32_t pair_key(std::uint32_t rank, std::uint32_t part) {
  return rank == kNoRank ? kNoPair : static_cast<std::int32_t>(rank << 8 | part);
}

// The smallest of `count` (a multiple of 8) keys. Cloned per instruction set: with SSE4.1 or
// AVX2 the minimum is one instruction per 4 or 8 keys, where baseline SSE2 needs four. ARM's
// baseline NEON has the 4-lane minimum already.
#if defined(__x86_64__)
__attribute__((target_clones("avx2", "sse4.1", "default")))
#endif
std::int32_t smallest_key(const std::int32_t* keys, std::uint32_t count) {
  std::int32_t best = kNoPair;
  for (std::uint32_t i = 0; i < count; ++i) best = std::min(best, keys[i]);
  return best;
}

// A part that the merges start from: its first byte and its rank.
struct FirstPart {
  std::uint32_t start;
  std::uint32_t rank;
};

// Writes the parts that the merges of a piece start from into `parts` (room for one per byte)
// and returns their number. They are its bytes, except in a CJK run: there a character whose
// own merges the rank table shows may come first starts as their result, which saves two
// thirds of the merges of Chinese text.
std::uint32_t first_parts(const unsigned char* data, std::uint32_t size, bool cjk_run, FirstPart* parts) {
  std::uint32_t count = 0;
  auto add = [&](std::uint32_t start, std::uint32_t rank) { parts[count++] = {start, rank}; };
  if (!cjk_run) {
    for (std::uint32_t i = 0; i < size; ++i) add(i, RankTable::byte_rank(data[i]));
    return count;
  }
  std::uint32_t previous = 0, current = RankTable::cjk_char_state(RankTable::cjk_char_index(data));
  for (std::uint32_t i = 0; i < size; i += 3) {
    const std::uint32_t next =
        i + 3 < size ? RankTable::cjk_char_state(RankTable::cjk_char_index(data + i + 3)) : 0;
    std::uint32_t kind = current & RankTable::kCharKindMask;
    if (risky_boundary(previous, current) || risky_boundary(current, next)) kind = RankTable::kCharBytes;
    if (kind == RankTable::kCharWhole) {
      add(i, current & RankTable::kCharRankMask);
    } else if (kind == RankTable::kCharSplit1) {
      add(i, RankTable::byte_rank(data[i]));
      add(i + 1, RankTable::pair_rank(data + i + 1));
    } else if (kind == RankTable::kCharSplit2) {
      add(i, RankTable::pair_rank(data + i));
      add(i + 2, RankTable::byte_rank(data[i + 2]));
    } else {
      for (std::uint32_t j = i; j < i + 3; ++j) add(j, RankTable::byte_rank(data[j]));
    }
    previous = current;
    current = next;
  }
  return count;
}

template <class Emit>
void merge_small(const unsigned char* data, std::size_t size, bool cjk_run, RankMemo& memo, Emit&& emit) {
  // Parts are numbered in order of their first parts; a merged part keeps its left number and
  // spans the bytes up to the start of part next[k].
  FirstPart parts[kSmallPiece + 1];
  const std::uint32_t count = first_parts(data, static_cast<std::uint32_t>(size), cjk_run, parts);
  parts[count].start = static_cast<std::uint32_t>(size);
  auto span_rank = [&](std::uint32_t first, std::uint32_t end) {
    return memo.rank_of(data + parts[first].start, parts[end].start - parts[first].start);
  };
  alignas(64) std::int32_t keys[kSmallPiece];
  std::uint8_t next[kSmallPiece], prev[kSmallPiece];
  const std::uint32_t scan = (count + 7) & ~7u;
  for (std::uint32_t k = 0; k < count; ++k) {
    next[k] = static_cast<std::uint8_t>(k + 1);
    prev[k] = static_cast<std::uint8_t>(k - 1);
    keys[k] = k + 1 < count ? pair_key(span_rank(k, k + 2), k) : kNoPair;
  }
  for (std::uint32_t k = count; k < scan; ++k) keys[k] = kNoPair;
  // Key of the pair of part `k` and the next one.
  auto rekey = [&](std::uint32_t k) {
    keys[k] = next[k] < count ? pair_key(span_rank(k, next[next[k]]), k) : kNoPair;
  };
  for (;;) {
    const std::int32_t best = smallest_key(keys, scan);
    if (best == kNoPair) break;
    const std::uint32_t k = static_cast<std::uint32_t>(best) & 0xFF;
    parts[k].rank = static_cast<std::uint32_t>(best) >> 8;
    const std::uint32_t merged = next[k];
    keys[merged] = kNoPair;
    next[k] = next[merged];
    if (next[k] < count) prev[next[k]] = static_cast<std::uint8_t>(k);
    rekey(k);
    if (k > 0) rekey(prev[k]);
  }
  for (std::uint32_t k = 0; k < count; k = next[k]) emit(parts[k].rank);
}

// Working memory of merge_large, kept per thread so long pieces allocate only when they
// outgrow every earlier one.
struct LargeMergeBuffers {
  std::vector<FirstPart> parts;
  std::vector<std::uint32_t> next, prev, rank;
  std::vector<std::uint64_t> heap;  // rank << 32 | part: the lowest rank, leftmost first
};

template <class Emit>
void merge_large(const unsigned char* data, std::size_t size, bool cjk_run, RankMemo& memo, Emit&& emit) {
  thread_local LargeMergeBuffers buffers;
  auto& parts = buffers.parts;
  parts.resize(size + 1);
  const std::uint32_t count = first_parts(data, static_cast<std::uint32_t>(size), cjk_run, parts.data());
  parts[count].start = static_cast<std::uint32_t>(size);
  auto span_rank = [&](std::uint32_t first, std::uint32_t end) {
    return memo.rank_of(data + parts[first].start, parts[end].start - parts[first].start);
  };
  // Parts are numbered as in merge_small; rank[k] is the rank of the pair of part k and the next.
  auto& next = buffers.next;
  auto& prev = buffers.prev;
  auto& rank = buffers.rank;
  auto& heap = buffers.heap;
  next.resize(count);
  prev.resize(count);
  rank.resize(count);
  heap.clear();
  const std::greater<std::uint64_t> later;
  for (std::uint32_t k = 0; k < count; ++k) {
    next[k] = k + 1;
    prev[k] = k - 1;
    rank[k] = k + 1 < count ? span_rank(k, k + 2) : kNoRank;
    if (rank[k] != kNoRank) heap.push_back(static_cast<std::uint64_t>(rank[k]) << 32 | k);
  }
  std::make_heap(heap.begin(), heap.end(), later);
  auto rerank = [&](std::uint32_t k) {
    rank[k] = next[k] < count ? span_rank(k, next[next[k]]) : kNoRank;
    if (rank[k] == kNoRank) return;
    heap.push_back(static_cast<std::uint64_t>(rank[k]) << 32 | k);
    std::push_heap(heap.begin(), heap.end(), later);
  };
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), later);
    const std::uint64_t top = heap.back();
    heap.pop_back();
    const auto k = static_cast<std::uint32_t>(top);
    // Stale entry: the part was re-ranked or merged away (which sets its rank to kNoRank).
    if (rank[k] != static_cast<std::uint32_t>(top >> 32)) continue;
    const std::uint32_t merged = next[k];
    parts[k].rank = rank[k];
    next[k] = next[merged];
    if (next[k] < count) prev[next[k]] = k;
    rank[merged] = kNoRank;
    rerank(k);
    if (k != 0) rerank(prev[k]);
  }
  for (std::uint32_t k = 0; k < count; k = next[k]) emit(parts[k].rank);
}

// Whether byte-pair merging leaves the tokens `left` and `right` side by side where they meet
// at byte `boundary` of `data`. It does unless a token made of a part of each (a part: the
// token itself or one it was merged from, down to bytes) comes before the merges that make
// the two from those parts. The merges are undone latest first; `limit` bounds the ranks that
// still come in time.
bool is_valid_pair_uncached(const unsigned char* data, std::size_t boundary, std::uint32_t left,
                            std::uint32_t right, RankMemo& memo) {
  std::uint32_t limit = kNoRank;
  for (;;) {
    const RankTable::TokenInfo left_info = RankTable::token_info(left), right_info = RankTable::token_info(right);
    const std::uint32_t left_length = left_info.length();
    const std::uint32_t joined = memo.rank_of(data + boundary - left_length, left_length + right_info.length());
    if (joined < limit) {
      const RankTable::TokenInfo joined_info = RankTable::token_info(joined);
      if (joined_info.left() == left && joined_info.right() == right) return false;
    }
    if (left > right) {
      limit = left;
      left = left_info.right();
      if (left == limit) {  // a byte: undo the right token's last merge instead
        limit = right + 1;
        right = right_info.left();
        if (right + 1 == limit) return true;
      }
    } else {
      limit = right + 1;
      right = right_info.left();
      if (right + 1 == limit) {
        limit = left;
        left = left_info.right();
        if (left == limit) return true;
      }
    }
  }
}

// is_valid_pair_uncached, remembered: text repeats few pairs of tokens.
bool is_valid_pair(const unsigned char* data, std::size_t boundary, std::uint32_t left, std::uint32_t right,
                   PieceCaches& caches) {
  bool valid;
  if (caches.pairs.find(left, right, valid)) return valid;
  valid = is_valid_pair_uncached(data, boundary, left, right, caches.ranks);
  caches.pairs.store(left, right, valid);
  return valid;
}

// Working memory of merge_longest_match for pieces longer than kSmallPiece.
struct LongestMatchBuffers {
  std::vector<std::uint32_t> tokens;
  std::vector<std::uint64_t> dead_ends;
};

// The merges of a piece in time linear in its length: takes the longest token at each
// position, and where it cannot stand next to the token before it (is_valid_pair), the next
// shorter one; a position from which no token fits is marked a dead end and the token before
// it is replaced the same way. Byte-pair merging gives the one sequence whose neighbours all
// fit, so this finds its result. Returns false, having emitted nothing, if it found none.
template <class Emit>
bool merge_longest_match(const unsigned char* data, std::size_t size, PieceCaches& caches, Emit&& emit) {
  std::uint32_t small_tokens[kSmallPiece];
  std::uint64_t small_dead_ends[kSmallPiece / 64 + 1] = {};
  std::uint32_t* tokens = small_tokens;
  std::uint64_t* dead_ends = small_dead_ends;  // bit per byte position
  if (size > kSmallPiece) {
    thread_local LongestMatchBuffers buffers;
    buffers.tokens.resize(size);
    buffers.dead_ends.assign(size / 64 + 1, 0);
    tokens = buffers.tokens.data();
    dead_ends = buffers.dead_ends.data();
  }
  std::size_t count = 0, pos = 0;
  std::uint32_t candidate = RankTable::longest_token_at(data, size);
  while (pos < size) {
    for (std::uint32_t token = candidate;;) {
      const RankTable::TokenInfo info = RankTable::token_info(token);
      const std::size_t end = pos + info.length();
      if (!(dead_ends[end / 64] >> (end % 64) & 1) &&
          (count == 0 || is_valid_pair(data, pos, tokens[count - 1], token, caches))) {
        tokens[count++] = token;
        pos = end;
        if (pos < size) candidate = RankTable::longest_token_at(data + pos, size - pos);
        break;
      }
      if (info.shorter() != RankTable::kNoShorter) {
        token = info.shorter();
        continue;
      }
      if (count == 0) return false;
      dead_ends[pos / 64] |= std::uint64_t{1} << (pos % 64);
      candidate = tokens[--count];
      pos -= RankTable::token_info(candidate).length();
      break;
    }
  }
  for (std::size_t i = 0; i < count; ++i) emit(tokens[i]);
  return true;
}

}  // namespace

std::size_t merge_piece(const unsigned char* data, std::size_t size, bool cjk_run, PieceCaches& caches,
                        std::uint32_t* ids) {
  std::size_t count = 0;
  auto emit = [&](std::uint32_t rank) { ids[count++] = rank; };
  // CJK runs start from whole characters (first_parts), which the ordered merges use best.
  if (!cjk_run && merge_longest_match(data, size, caches, emit)) return count;
  if (size <= kSmallPiece) {
    merge_small(data, size, cjk_run, caches.ranks, emit);
  } else {
    merge_large(data, size, cjk_run, caches.ranks, emit);
  }
  return count;
}

}  // namespace orvane::mirel_tokenizer
