#include "mirel_tokenizer/byte_pair.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <queue>

#include "mirel_tokenizer/rank_table.hpp"

namespace orvane::mirel_tokenizer {
namespace {

using Memo = RankTable::Memo;

// Pieces up to this size merge in fixed stack arrays, finding the next pair with a
// branch-free minimum over packed keys that the compiler vectorises (about 2x on Chinese text
// against a scan with compaction); longer ones use a heap so long runs stay O(n log n).
constexpr std::size_t kSmallPiece = 128;

// Key of the pair that starts at byte `start`: rank in the high bits, start in the low 8, so
// the smallest key is the lowest rank and, among equal ranks, the leftmost pair.
constexpr std::int32_t kNoPair = INT32_MAX;
inline std::int32_t pair_key(std::uint32_t rank, std::uint32_t start) {
  return rank == kNoRank ? kNoPair : static_cast<std::int32_t>(rank << 8 | start);
}

// The smallest of `count` (a multiple of 8) keys. Cloned per instruction set: with SSE4.1 or
// AVX2 the minimum is one instruction per 4 or 8 keys, where baseline SSE2 needs four.
__attribute__((target_clones("avx2", "sse4.1", "default"), noinline))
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

// True when the piece is a run of three-byte characters with CJK lead bytes.
bool is_cjk_run(const unsigned char* data, std::uint32_t size) {
  if (size % 3 != 0) return false;
  for (std::uint32_t i = 0; i < size; i += 3) {
    if (!RankTable::is_cjk_lead(data[i]) || (data[i + 1] & 0xC0) != 0x80 || (data[i + 2] & 0xC0) != 0x80) {
      return false;
    }
  }
  return true;
}

// Whether a token may join part of one of two neighbouring characters with the other.
bool risky_boundary(std::uint32_t left, std::uint32_t right) {
  return ((left & RankTable::kRightRisky) && (right & RankTable::kLeftTarget)) ||
         ((left & RankTable::kRightTarget) && (right & RankTable::kLeftRisky));
}

// Writes the parts that the merges of a piece start from into `parts` (room for one per byte)
// and returns their number. They are its bytes, except in a CJK run: there a character whose
// own merges the rank table shows may come first starts as their result, which saves two
// thirds of the merges of Chinese text.
std::uint32_t first_parts(const unsigned char* data, std::uint32_t size, FirstPart* parts) {
  std::uint32_t count = 0;
  auto add = [&](std::uint32_t start, std::uint32_t rank) { parts[count++] = {start, rank}; };
  if (!is_cjk_run(data, size)) {
    for (std::uint32_t i = 0; i < size; ++i) add(i, RankTable::byte_rank(data[i]));
    return count;
  }
  std::uint32_t previous = 0, current = RankTable::cjk_char_state(data);
  for (std::uint32_t i = 0; i < size; i += 3) {
    const std::uint32_t next = i + 3 < size ? RankTable::cjk_char_state(data + i + 3) : 0;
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
void merge_small(const unsigned char* data, std::size_t size, Memo& memo, Emit&& emit) {
  auto rank_of_span = [&](std::uint32_t begin, std::uint32_t end) {
    return memo.rank_of(data + begin, end - begin);
  };
  const auto n = static_cast<std::uint32_t>(size);
  // Parts are identified by their first byte; next[i] is where part i ends.
  alignas(64) std::int32_t keys[kSmallPiece];
  std::uint32_t part_ranks[kSmallPiece];
  std::uint8_t next[kSmallPiece + 1], prev[kSmallPiece];
  const std::uint32_t scan = (n + 7) & ~7u;
  for (std::uint32_t i = 0; i < scan; ++i) keys[i] = kNoPair;
  FirstPart parts[kSmallPiece + 1];
  const std::uint32_t part_count = first_parts(data, n, parts);
  parts[part_count].start = n;
  for (std::uint32_t k = 0; k < part_count; ++k) {
    const std::uint32_t start = parts[k].start;
    next[start] = static_cast<std::uint8_t>(parts[k + 1].start);
    prev[start] = static_cast<std::uint8_t>(k > 0 ? parts[k - 1].start : 0);
    part_ranks[start] = parts[k].rank;
    if (k + 1 < part_count) keys[start] = pair_key(rank_of_span(start, parts[k + 2].start), start);
  }
  // Keys of the pair that starts at part `i`: it spans i .. next[next[i]].
  auto rekey = [&](std::uint32_t i) {
    keys[i] = next[i] < n ? pair_key(rank_of_span(i, next[next[i]]), i) : kNoPair;
  };
  for (;;) {
    const std::int32_t best = smallest_key(keys, scan);
    if (best == kNoPair) break;
    const std::uint32_t i = static_cast<std::uint32_t>(best) & 0xFF;
    part_ranks[i] = static_cast<std::uint32_t>(best) >> 8;
    const std::uint32_t merged = next[i];
    keys[merged] = kNoPair;
    next[i] = next[merged];
    if (next[i] < n) prev[next[i]] = static_cast<std::uint8_t>(i);
    rekey(i);
    if (i > 0) rekey(prev[i]);
  }
  for (std::uint32_t i = 0; i < n; i = next[i]) emit(part_ranks[i]);
}

// Working memory of merge_large, kept per thread so long pieces allocate only when they
// outgrow every earlier one.
struct LargeMergeBuffers {
  std::vector<std::uint32_t> next, prev, rank, part_rank;
  std::vector<FirstPart> first_parts;
  std::vector<std::uint64_t> heap;  // rank << 32 | start: the lowest rank, leftmost first
};

template <class Emit>
void merge_large(const unsigned char* data, std::size_t size, Memo& memo, Emit&& emit) {
  auto rank_of_span = [&](std::uint32_t begin, std::uint32_t end) {
    return memo.rank_of(data + begin, end - begin);
  };
  thread_local LargeMergeBuffers buffers;
  const auto n = static_cast<std::uint32_t>(size);
  // Node i is the part that starts at byte i; a merged part keeps its left node.
  auto& next = buffers.next;
  auto& prev = buffers.prev;
  auto& rank = buffers.rank;
  auto& part_rank = buffers.part_rank;
  auto& heap = buffers.heap;
  next.resize(n);
  prev.resize(n);
  rank.resize(n);
  part_rank.resize(n);
  heap.clear();
  const std::greater<std::uint64_t> later;
  auto push = [&](std::uint32_t node) {
    heap.push_back(static_cast<std::uint64_t>(rank[node]) << 32 | node);
    std::push_heap(heap.begin(), heap.end(), later);
  };
  auto& parts = buffers.first_parts;
  parts.resize(n + 1);
  const std::uint32_t part_count = first_parts(data, n, parts.data());
  parts[part_count].start = n;
  for (std::uint32_t k = 0; k < part_count; ++k) {
    const std::uint32_t start = parts[k].start;
    next[start] = parts[k + 1].start;
    prev[start] = k > 0 ? parts[k - 1].start : 0;
    rank[start] = k + 1 < part_count ? rank_of_span(start, parts[k + 2].start) : kNoRank;
    part_rank[start] = parts[k].rank;
    if (rank[start] != kNoRank) heap.push_back(static_cast<std::uint64_t>(rank[start]) << 32 | start);
  }
  std::make_heap(heap.begin(), heap.end(), later);
  auto pair_rank = [&](std::uint32_t node) {
    const std::uint32_t right = next[node];
    return right < n ? rank_of_span(node, next[right]) : kNoRank;
  };
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), later);
    const std::uint64_t top = heap.back();
    heap.pop_back();
    const auto node = static_cast<std::uint32_t>(top);
    // Stale entry: the node was re-ranked or merged away (which sets its rank to kNoRank).
    if (rank[node] != static_cast<std::uint32_t>(top >> 32)) continue;
    const std::uint32_t right = next[node];
    part_rank[node] = rank[node];
    next[node] = next[right];
    if (next[node] < n) prev[next[node]] = node;
    rank[right] = kNoRank;
    rank[node] = pair_rank(node);
    if (rank[node] != kNoRank) push(node);
    if (node != 0) {
      const std::uint32_t left = prev[node];
      rank[left] = pair_rank(left);
      if (rank[left] != kNoRank) push(left);
    }
  }
  for (std::uint32_t node = 0; node < n; node = next[node]) emit(part_rank[node]);
}

template <class Emit>
void merge_piece(std::string_view piece, Memo& memo, Emit&& emit) {
  const auto* data = reinterpret_cast<const unsigned char*>(piece.data());
  if (piece.size() <= kSmallPiece) {
    merge_small(data, piece.size(), memo, emit);
  } else {
    merge_large(data, piece.size(), memo, emit);
  }
}

}  // namespace

// Ids of a piece that is no single token: from the piece cache, or merged (and cached).
template <class Emit>
void merge_or_recall(std::string_view piece, MergeCaches& caches, Emit&& emit) {
  if (!PieceCache::holds(piece)) {
    merge_piece(piece, caches.ranks, emit);
    return;
  }
  std::size_t count = 0;
  if (const std::uint32_t* ids = caches.pieces.find(piece, count)) {
    for (std::size_t i = 0; i < count; ++i) emit(ids[i]);
    return;
  }
  std::uint32_t ids[PieceCache::kMaxBytes];  // a piece has no more ids than bytes
  merge_piece(piece, caches.ranks, [&](std::uint32_t rank) { ids[count++] = rank; });
  caches.pieces.store(piece, ids, count);
  for (std::size_t i = 0; i < count; ++i) emit(ids[i]);
}

void encode_piece(std::string_view piece, MergeCaches& caches, std::vector<std::uint32_t>& out) {
  if (piece.empty()) return;
  const auto* data = reinterpret_cast<const unsigned char*>(piece.data());
  const std::uint32_t whole = caches.ranks.rank_of(data, piece.size());
  if (whole != kNoRank) {
    out.push_back(whole);
    return;
  }
  merge_or_recall(piece, caches, [&](std::uint32_t rank) { out.push_back(rank); });
}

std::size_t count_piece(std::string_view piece, MergeCaches& caches) {
  if (piece.empty()) return 0;
  const auto* data = reinterpret_cast<const unsigned char*>(piece.data());
  if (caches.ranks.rank_of(data, piece.size()) != kNoRank) return 1;
  std::size_t count = 0;
  merge_or_recall(piece, caches, [&](std::uint32_t) { ++count; });
  return count;
}

}  // namespace orvane::mirel_tokenizer
