#include "mirel_tokenizer/byte_pair.hpp"

#include <algorithm>
#include <functional>
#include <queue>

#include "mirel_tokenizer/rank_table.hpp"

namespace orvane::mirel_tokenizer {
namespace {

// Pieces up to this size merge in fixed stack arrays with a linear scan for the minimum
// (fastest for words); longer ones use a heap so a long run without spaces stays O(n log n).
constexpr std::size_t kSmallPiece = 128;

struct Part {
  std::uint32_t start;
  std::uint32_t rank;  // rank of this part merged with the next one
};

std::uint32_t rank_of_span(const unsigned char* data, std::uint32_t begin, std::uint32_t end) {
  return RankTable::rank_of(data + begin, end - begin);
}

template <class Emit>
void merge_small(const unsigned char* data, std::size_t size, Emit&& emit) {
  Part parts[kSmallPiece + 1];
  std::size_t count = size + 1;
  for (std::uint32_t i = 0; i + 1 < size; ++i) parts[i] = {i, rank_of_span(data, i, i + 2)};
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
        best + 3 < count ? rank_of_span(data, parts[best].start, parts[best + 3].start) : kNoRank;
    if (best > 0) {
      parts[best - 1].rank = best + 2 < count
                                 ? rank_of_span(data, parts[best - 1].start, parts[best + 2].start)
                                 : kNoRank;
    }
    std::copy(parts + best + 2, parts + count, parts + best + 1);
    --count;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) emit(data, parts[i].start, parts[i + 1].start);
}

template <class Emit>
void merge_large(const unsigned char* data, std::size_t size, Emit&& emit) {
  const auto n = static_cast<std::uint32_t>(size);
  // Node i is the part that starts at byte i; merged parts keep the left node.
  std::vector<std::uint32_t> next(n), prev(n), rank(n);
  using Entry = std::uint64_t;  // rank << 32 | start: pops the lowest rank, leftmost first
  std::vector<Entry> heap_storage;
  heap_storage.reserve(n);
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> heap(std::greater<>{},
                                                                       std::move(heap_storage));
  for (std::uint32_t i = 0; i < n; ++i) {
    next[i] = i + 1;
    prev[i] = i == 0 ? kNoRank : i - 1;
    rank[i] = i + 1 < n ? rank_of_span(data, i, i + 2) : kNoRank;
    if (rank[i] != kNoRank) heap.push(static_cast<Entry>(rank[i]) << 32 | i);
  }
  auto pair_rank = [&](std::uint32_t node) {
    const std::uint32_t right = next[node];
    if (right >= n) return kNoRank;
    return rank_of_span(data, node, next[right]);
  };
  while (!heap.empty()) {
    const Entry top = heap.top();
    heap.pop();
    const auto node = static_cast<std::uint32_t>(top);
    const auto top_rank = static_cast<std::uint32_t>(top >> 32);
    // Stale entry: the node was re-ranked or merged away (which sets its rank to kNoRank).
    if (rank[node] != top_rank) continue;
    const std::uint32_t right = next[node];
    next[node] = next[right];
    if (next[node] < n) prev[next[node]] = node;
    rank[right] = kNoRank;
    prev[right] = kNoRank;
    rank[node] = pair_rank(node);
    if (rank[node] != kNoRank) heap.push(static_cast<Entry>(rank[node]) << 32 | node);
    if (node != 0) {
      const std::uint32_t left = prev[node];
      rank[left] = pair_rank(left);
      if (rank[left] != kNoRank) heap.push(static_cast<Entry>(rank[left]) << 32 | left);
    }
  }
  for (std::uint32_t node = 0; node < n; node = next[node]) emit(data, node, next[node]);
}

template <class Emit>
void merge_piece(std::string_view piece, Emit&& emit) {
  const auto* data = reinterpret_cast<const unsigned char*>(piece.data());
  if (piece.size() <= kSmallPiece) {
    merge_small(data, piece.size(), emit);
  } else {
    merge_large(data, piece.size(), emit);
  }
}

}  // namespace

void encode_piece(std::string_view piece, std::vector<std::uint32_t>& out) {
  if (piece.empty()) return;
  const std::uint32_t whole = RankTable::rank_of(piece);
  if (whole != kNoRank) {
    out.push_back(whole);
    return;
  }
  merge_piece(piece, [&](const unsigned char* data, std::uint32_t begin, std::uint32_t end) {
    out.push_back(rank_of_span(data, begin, end));
  });
}

std::size_t count_piece(std::string_view piece) {
  if (piece.empty()) return 0;
  if (RankTable::rank_of(piece) != kNoRank) return 1;
  std::size_t count = 0;
  merge_piece(piece, [&](const unsigned char*, std::uint32_t, std::uint32_t) { ++count; });
  return count;
}

}  // namespace orvane::mirel_tokenizer
