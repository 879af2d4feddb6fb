#include "mirel_tokenizer/byte_pair.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <queue>

#include <sys/mman.h>

#include "mirel_tokenizer/rank_table.hpp"

namespace orvane::mirel_tokenizer {

HugePageArray::HugePageArray(std::size_t bytes) {
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  // Room to start on a huge-page boundary; the mapping is zero pages until touched.
  mapped_bytes = bytes + kHugePage;
  void* const mapped = mmap(nullptr, mapped_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return;
  mapping = mapped;
  const auto address = reinterpret_cast<std::uintptr_t>(mapped);
  start = reinterpret_cast<void*>((address + kHugePage - 1) & ~(kHugePage - 1));
  madvise(start, bytes, MADV_HUGEPAGE);  // advice only: without huge pages the array still works
}

HugePageArray::~HugePageArray() {
  if (mapping) munmap(mapping, mapped_bytes);
}

std::uint64_t LongPieceCache::hash(std::string_view piece) {
  std::uint64_t h = piece.size() * 0x9E3779B97F4A7C15ull, chunk;
  for (std::size_t i = 0; i + 8 <= piece.size(); i += 8) {
    std::memcpy(&chunk, piece.data() + i, 8);
    h = (h ^ chunk) * 0xD6E8FEB86659FD93ull;
  }
  std::memcpy(&chunk, piece.data() + piece.size() - 8, 8);  // the last eight bytes
  return ((h ^ chunk) * 0xD6E8FEB86659FD93ull) ^ (h >> 29);
}

const std::uint32_t* LongPieceCache::find(std::string_view piece, std::size_t& count) const {
  if (!slots_) return nullptr;
  const std::uint64_t h = hash(piece);
  const Slot& slot = slots_[h >> (64 - kSlotBits)];
  if (slot.hash != h || slot.length != piece.size() ||
      std::memcmp(arena_.get() + slot.offset, piece.data(), piece.size()) != 0) {
    return nullptr;
  }
  count = slot.id_count;
  return arena_.get() + slot.offset + (piece.size() + 3) / 4;
}

void LongPieceCache::store(std::string_view piece, const std::uint32_t* ids, std::size_t count) {
  if (!slots_) {
    slots_ = zeroed_entries<Slot>(kSlots);
    arena_ = zeroed_entries<std::uint32_t>(kArenaWords);
    if (!slots_ || !arena_) {
      slots_.reset();
      return;
    }
  }
  const std::size_t words = (piece.size() + 3) / 4 + count;
  if (arena_used_ + words > kArenaWords) {
    std::fill_n(slots_.get(), kSlots, Slot{});
    arena_used_ = 0;
  }
  const std::uint64_t h = hash(piece);
  const auto offset = static_cast<std::uint32_t>(arena_used_);
  std::memcpy(arena_.get() + offset, piece.data(), piece.size());
  std::memcpy(arena_.get() + offset + (piece.size() + 3) / 4, ids, count * sizeof(std::uint32_t));
  arena_used_ += words;
  slots_[h >> (64 - kSlotBits)] = {h, offset, static_cast<std::uint16_t>(piece.size()), static_cast<std::uint16_t>(count)};
}

namespace {

using Memo = RankTable::Memo;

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
// AVX2 the minimum is one instruction per 4 or 8 keys, where baseline SSE2 needs four.
__attribute__((target_clones("avx2", "sse4.1", "default")))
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
void merge_small(const unsigned char* data, std::size_t size, Memo& memo, Emit&& emit) {
  // Parts are numbered in order of their first parts; a merged part keeps its left number and
  // spans the bytes up to the start of part next[k].
  FirstPart parts[kSmallPiece + 1];
  const std::uint32_t count = first_parts(data, static_cast<std::uint32_t>(size), parts);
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
void merge_large(const unsigned char* data, std::size_t size, Memo& memo, Emit&& emit) {
  thread_local LargeMergeBuffers buffers;
  auto& parts = buffers.parts;
  parts.resize(size + 1);
  const std::uint32_t count = first_parts(data, static_cast<std::uint32_t>(size), parts.data());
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
                            std::uint32_t right, Memo& memo) {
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
                   MergeCaches& caches) {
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
bool merge_longest_match(const unsigned char* data, std::size_t size, MergeCaches& caches, Emit&& emit) {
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

template <class Emit>
void merge_piece(std::string_view piece, MergeCaches& caches, Emit&& emit) {
  Memo& memo = caches.ranks;
  const auto* data = reinterpret_cast<const unsigned char*>(piece.data());
  // CJK runs start from whole characters (first_parts), which the ordered merges use best.
  if (!is_cjk_run(data, static_cast<std::uint32_t>(piece.size())) &&
      merge_longest_match(data, piece.size(), caches, emit)) {
    return;
  }
  if (piece.size() <= kSmallPiece) {
    merge_small(data, piece.size(), memo, emit);
  } else {
    merge_large(data, piece.size(), memo, emit);
  }
}

}  // namespace

// Ids of a piece from `cache` (a ShortPieceCache, PieceCache or LongPieceCache), or found and
// cached there: looked up whole first when `whole_first`, else merged.
template <class Cache, class Emit>
void recall_or_find(std::string_view piece, Cache& cache, bool whole_first, MergeCaches& caches, Emit&& emit) {
  std::size_t count = 0;
  const std::uint32_t* cached = cache.find(piece, count);
  std::uint32_t ids[Cache::kMaxBytes];  // a piece has no more ids than bytes
  if (!cached) {
    const auto* data = reinterpret_cast<const unsigned char*>(piece.data());
    const std::uint32_t whole = whole_first ? caches.ranks.rank_of(data, piece.size()) : kNoRank;
    if (whole != kNoRank) {
      ids[count++] = whole;
    } else {
      merge_piece(piece, caches, [&](std::uint32_t rank) { ids[count++] = rank; });
    }
    cache.store(piece, ids, count);
    cached = ids;
  }
  for (std::size_t i = 0; i < count; ++i) emit(cached[i]);
}

// Ids of a piece that is no single token: from the piece cache of its size, or merged (and
// cached there).
template <class Emit>
void merge_or_recall(std::string_view piece, MergeCaches& caches, Emit&& emit) {
  if (ShortPieceCache::holds(piece)) {
    recall_or_find(piece, caches.short_pieces, false, caches, emit);
  } else if (PieceCache::holds(piece)) {
    recall_or_find(piece, caches.pieces, false, caches, emit);
  } else if (LongPieceCache::holds(piece)) {
    recall_or_find(piece, caches.long_pieces, false, caches, emit);
  } else {
    merge_piece(piece, caches, emit);
  }
}

// Ids of a piece: one when it is a token, else merged.
template <class Emit>
void encode_whole_or_merge(std::string_view piece, MergeCaches& caches, Emit&& emit) {
  const std::uint32_t whole =
      caches.ranks.rank_of(reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
  if (whole != kNoRank) {
    emit(whole);
    return;
  }
  merge_or_recall(piece, caches, emit);
}

// Ids of a piece that holds a CJK run from byte `first` (0, or 1 after an ASCII byte). Where no
// token crosses the boundary between two characters, no merge does, so the characters on each
// side merge on their own: the piece is merged as its segments between such boundaries (most
// Chinese text has one every word or two), each looked up whole first. The ASCII byte stays in
// the first segment.
// Calls segment_end(end) after the ids of each segment, `end` its byte end in the run; stops
// when it returns false.
template <class Emit, class SegmentEnd>
void merge_cjk_run(std::string_view run, std::size_t first, MergeCaches& caches, Emit&& emit,
                   SegmentEnd&& segment_end) {
  const auto* data = reinterpret_cast<const unsigned char*>(run.data());
  std::size_t segment_start = 0;
  std::uint32_t index = RankTable::cjk_char_index(data + first);
  std::uint32_t state = RankTable::cjk_char_state(index);
  for (std::size_t end = first + 3; end <= run.size(); end += 3) {
    std::uint32_t next_index = 0, next_state = 0;
    if (end < run.size()) {
      next_index = RankTable::cjk_char_index(data + end);
      next_state = RankTable::cjk_char_state(next_index);
      if (RankTable::may_hold_pair(index, next_index) || risky_boundary(state, next_state)) {
        index = next_index;
        state = next_state;
        continue;
      }
    }
    // A segment that is a token merges into it: the rank table's generator checks that the
    // merges of every token of whole CJK characters reach it.
    if (end - segment_start == 3 && (state & RankTable::kCharKindMask) == RankTable::kCharWhole) {
      emit(state & RankTable::kCharRankMask);
    } else {
      encode_whole_or_merge(run.substr(segment_start, end - segment_start), caches, emit);
    }
    if (!segment_end(end)) return;
    segment_start = end;
    index = next_index;
    state = next_state;
  }
}

struct NoSegmentEnds {
  bool operator()(std::size_t) const { return true; }
};

// Ids of a piece that is no single token when the caller has `looked_up` its whole bytes;
// segment_end(end) after each segment's ids (a piece merged whole is one segment), stopping
// when it returns false.
template <class Emit, class SegmentEnd = NoSegmentEnds>
void merge_any(std::string_view piece, bool looked_up, MergeCaches& caches, Emit&& emit,
               SegmentEnd&& segment_end = {}) {
  const auto* data = reinterpret_cast<const unsigned char*>(piece.data());
  const auto size = static_cast<std::uint32_t>(piece.size());
  if (is_cjk_run(data, size)) {
    merge_cjk_run(piece, 0, caches, emit, segment_end);
  } else if (size > 1 && data[0] < 0x80 && is_cjk_run(data + 1, size - 1)) {
    merge_cjk_run(piece, 1, caches, emit, segment_end);
  } else {
    if (looked_up) {
      merge_or_recall(piece, caches, emit);
    } else {
      encode_whole_or_merge(piece, caches, emit);
    }
    segment_end(piece.size());
  }
}

// Whether a piece is worth looking up whole before it is merged: a long piece that starts
// like a CJK run most likely is one, of several segments, and no token crosses from one
// segment to the next.
bool worth_whole_lookup(const unsigned char* data, std::size_t size) {
  return size <= 8 || !RankTable::is_cjk_lead(data[data[0] < 0x80 ? 1 : 0]);
}

// Ids of any piece: from the piece cache or the rank table where a whole lookup is worth it,
// else merged; segment_end(end) after each segment's ids, as merge_any.
template <class Emit, class SegmentEnd = NoSegmentEnds>
void piece_ids(std::string_view piece, MergeCaches& caches, Emit&& emit, SegmentEnd&& segment_end = {}) {
  if (piece.empty()) return;
  const auto* data = reinterpret_cast<const unsigned char*>(piece.data());
  const bool looked_up = worth_whole_lookup(data, piece.size());
  if (looked_up && PieceCache::holds(piece)) {
    // The piece cache keeps pieces that are tokens as well as merged ones: the lookup of a long
    // piece in the full table misses the processor caches, and most long pieces of real text
    // are words that recur.
    recall_or_find(piece, caches.pieces, true, caches, emit);
  } else if (const std::uint32_t whole = looked_up ? caches.ranks.rank_of(data, piece.size()) : kNoRank;
             whole != kNoRank) {
    emit(whole);
  } else {
    merge_any(piece, looked_up, caches, emit, segment_end);
    return;
  }
  segment_end(piece.size());
}

void append_on_full(std::vector<std::uint32_t>& out, std::uint32_t id) { out.push_back(id); }

void compute_piece_ids(std::string_view piece, MergeCaches& caches, std::vector<std::uint32_t>& out) {
  piece_ids(piece, caches, [&](std::uint32_t rank) { append_id(out, rank); });
}

namespace {

// Number of ids of the segment of `bytes` bytes at `data` of a CJK run (see merge_cjk_run),
// from whose start `readable` bytes may be read: the count of its bytes as a piece of its own,
// which the short pieces' counts keep.
std::size_t count_segment(const unsigned char* data, std::size_t bytes, std::size_t readable, MergeCaches& caches) {
  const std::string_view segment(reinterpret_cast<const char*>(data), bytes);
  auto merged_count = [&] {
    std::size_t count = 0;
    encode_whole_or_merge(segment, caches, [&](std::uint32_t) { ++count; });
    return count;
  };
  if (bytes > ShortPieceCounts::kMaxBytes) return merged_count();
  const ShortPieceCounts::Key key = ShortPieceCounts::key_of(data, bytes, readable);
  if (const std::size_t count = caches.short_counts.find(key)) return count;
  const std::size_t count = merged_count();
  caches.short_counts.store(key, count);
  return count;
}

// Number of ids of a piece that holds a CJK run from byte `first` (0, or 1 after an ASCII
// byte), as merge_cjk_run finds them, or kNotCjkRun when the piece holds no such run; `readable`
// bytes may be read from its start. The segment ends of up to kBatch characters are found
// first, without a branch on each boundary (whether a token joins two characters follows no
// pattern a processor can foresee) and with the check that the characters are CJK ones, then
// each segment is counted.
constexpr std::size_t kNotCjkRun = ~std::size_t{0};
std::size_t count_cjk_run(std::string_view run, std::size_t first, MergeCaches& caches, std::size_t readable) {
  constexpr std::size_t kBatch = 32;
  const auto* data = reinterpret_cast<const unsigned char*>(run.data());
  const std::size_t size = run.size();
  // The text is valid UTF-8: a lead byte of three has its two continuation bytes.
  auto is_cjk_character = [&](std::size_t at) { return RankTable::is_cjk_lead(data[at]); };
  if ((size - first) % 3 != 0 || !is_cjk_character(first)) return kNotCjkRun;
  std::size_t count = 0, segment_start = 0, end = first + 3;
  std::uint32_t index = RankTable::cjk_char_index(data + first);
  std::uint32_t state = RankTable::cjk_char_state(index);
  for (;;) {
    std::size_t ends[kBatch];
    std::size_t found = 0;
    bool all_cjk = true;
    const std::size_t batch_end = std::min(size, end + 3 * (kBatch - 1));
    for (; end < batch_end; end += 3) {
      const bool cjk = is_cjk_character(end);
      all_cjk &= cjk;
      // A character that is no CJK one has no index; 0 keeps the lookups inside their tables
      // until the batch's end, where the run is given up.
      const std::uint32_t next_index = cjk ? RankTable::cjk_char_index(data + end) : 0;
      const std::uint32_t next_state = RankTable::cjk_char_state(next_index);
      const bool joined = RankTable::may_hold_pair(index, next_index) | risky_boundary(state, next_state);
      ends[found] = end;
      found += !joined;
      index = next_index;
      state = next_state;
    }
    if (!all_cjk) return kNotCjkRun;
    if (end >= size) ends[found++] = size;
    for (std::size_t i = 0; i < found; ++i) {
      count += count_segment(data + segment_start, ends[i] - segment_start, readable - segment_start, caches);
      segment_start = ends[i];
    }
    if (end >= size) return count;
  }
}

}  // namespace

std::size_t compute_piece_count(std::string_view piece, MergeCaches& caches, std::size_t readable) {
  const auto* data = reinterpret_cast<const unsigned char*>(piece.data());
  const std::size_t size = piece.size();
  if (!worth_whole_lookup(data, size)) {
    const std::size_t count = count_cjk_run(piece, data[0] < 0x80 ? 1 : 0, caches, readable);
    if (count != kNotCjkRun) return count;
  } else if (PieceCache::holds(piece)) {
    if (const std::size_t cached = caches.pieces.find_count(piece)) return cached;
  } else if (std::size_t cached = 0; LongPieceCache::holds(piece) && caches.long_pieces.find(piece, cached)) {
    return cached;
  }
  std::size_t count = 0;
  piece_ids(piece, caches, [&](std::uint32_t) { ++count; });
  return count;
}

Segment first_segment(std::string_view piece, MergeCaches& caches) {
  Segment first{piece.size(), 0};
  piece_ids(
      piece, caches, [&](std::uint32_t) { ++first.ids; },
      [&](std::size_t end) {
        first.bytes = end;
        return false;
      });
  return first;
}

}  // namespace orvane::mirel_tokenizer
