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
  for (std::uint32_t i = 0; i < n; ++i) {
    next[i] = static_cast<std::uint8_t>(i + 1);
    prev[i] = static_cast<std::uint8_t>(i - 1);
    part_ranks[i] = RankTable::byte_rank(data[i]);
  }
  for (std::uint32_t i = 0; i + 1 < n; ++i) keys[i] = pair_key(rank_of_span(i, i + 2), i);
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
  for (std::uint32_t i = 0; i < n; ++i) {
    next[i] = i + 1;
    prev[i] = i - 1;
    rank[i] = i + 1 < n ? rank_of_span(i, i + 2) : kNoRank;
    part_rank[i] = RankTable::byte_rank(data[i]);
    if (rank[i] != kNoRank) heap.push_back(static_cast<std::uint64_t>(rank[i]) << 32 | i);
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
