#include "mirel_tokenizer/byte_pair.hpp"

#include <algorithm>
#include <functional>
#include <queue>

#include "mirel_tokenizer/rank_table.hpp"

namespace orvane::mirel_tokenizer {
namespace {

// Pieces up to this size merge in fixed stack arrays with a linear scan for the minimum
// (fastest for words); longer ones use a heap so a long run without spaces stays O(n log n).
constexpr std::size_t kSmallPiece = 64;

struct Part {
  std::uint32_t start;
  std::uint32_t rank;  // rank of this part merged with the next one
};


template <class Emit>
void merge_small(const unsigned char* data, std::size_t size, Memo& memo, Emit&& emit) {
  auto rank_of_span = [&](std::uint32_t begin, std::uint32_t end) {
    return memo.rank_of(data + begin, end - begin);
  };
  Part parts[kSmallPiece + 1];
  std::size_t count = size + 1;
  for (std::uint32_t i = 0; i + 1 < size; ++i) parts[i] = {i, rank_of_span(i, i + 2)};
  parts[size - 1] = {static_cast<std::uint32_t>(size - 1), kNoRank};
  parts[size] = {static_cast<std::uint32_t>(size), kNoRank};

  while (count > 2) {
    std::size_t best = 0;
    std::uint32_t best_rank = kNoRank;
    for (std::size_t i = 0; i + 1 < count; ++i) {
      if (parts[i].rank < best_rank) {
        best_rank = parts[i].rank;
        best = i;
      }
    }
    if (best_rank == kNoRank) break;
    parts[best].rank =
        best + 3 < count ? rank_of_span(parts[best].start, parts[best + 3].start) : kNoRank;
    if (best > 0) {
      parts[best - 1].rank = best + 2 < count
                                 ? rank_of_span(parts[best - 1].start, parts[best + 2].start)
                                 : kNoRank;
    }
    std::copy(parts + best + 2, parts + count, parts + best + 1);
    --count;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) emit(data, parts[i].start, parts[i + 1].start);
}

// Working memory of merge_large, kept per thread so long pieces allocate only when they
// outgrow every earlier one.
struct LargeMergeBuffers {
  std::vector<std::uint32_t> next, prev, rank;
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
  auto& heap = buffers.heap;
  next.resize(n);
  prev.resize(n);
  rank.resize(n);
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
  for (std::uint32_t node = 0; node < n; node = next[node]) emit(data, node, next[node]);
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

void encode_piece(std::string_view piece, Memo& memo, std::vector<std::uint32_t>& out) {
  if (piece.empty()) return;
  const std::uint32_t whole = RankTable::rank_of(piece);
  if (whole != kNoRank) {
    out.push_back(whole);
    return;
  }
  merge_piece(piece, memo, [&](const unsigned char* data, std::uint32_t begin, std::uint32_t end) {
    out.push_back(memo.rank_of(data + begin, end - begin));
  });
}

std::size_t count_piece(std::string_view piece, Memo& memo) {
  if (piece.empty()) return 0;
  if (RankTable::rank_of(piece) != kNoRank) return 1;
  std::size_t count = 0;
  merge_piece(piece, memo, [&](const unsigned char*, std::uint32_t, std::uint32_t) { ++count; });
  return count;
}

}  // namespace orvane::mirel_tokenizer
