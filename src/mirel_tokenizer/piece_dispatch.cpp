#include "mirel_tokenizer/piece_dispatch.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "mirel_tokenizer/cjk_runs.hpp"
#include "mirel_tokenizer/merges.hpp"
#include "mirel_tokenizer/rank_table.hpp"

namespace orvane::mirel_tokenizer {

void append_on_full(std::vector<std::uint32_t>& out, std::uint32_t id) { out.push_back(id); }

namespace {

// The size tiers of the id caches behind the two probes.
enum class SizeTier { up_to_2, from_3_to_8, from_9_to_64, from_65_to_1024, longer };

SizeTier tier_of(std::size_t size) {
  if (size <= 2) return SizeTier::up_to_2;
  if (size <= PieceIds3To8::kMaxBytes) return SizeTier::from_3_to_8;
  if (size <= PieceIds9To64::kMaxBytes) return SizeTier::from_9_to_64;
  if (size <= PieceIds65To1024::kMaxBytes) return SizeTier::from_65_to_1024;
  return SizeTier::longer;
}

constexpr std::size_t kNoCjkRun = ~std::size_t{0};

// What the dispatch knows of a piece, found once from its size and first bytes.
struct PieceClass {
  // A piece of more than 8 bytes: where a CJK run starts when the piece looks like one by its
  // lead byte (0, or 1 after an ASCII byte), else kNoCjkRun. Such a run is checked as it is
  // cut into segments.
  std::size_t cjk_run_from;
  // A piece of up to 8 bytes, at most two CJK characters and often one token, is taken whole:
  // whether it is a CJK run, which the merges start from whole characters.
  bool short_cjk_run;
  SizeTier tier;
};

PieceClass classify(const unsigned char* data, std::size_t size) {
  if (size <= 8) return {kNoCjkRun, is_cjk_run(data, size), tier_of(size)};
  const std::size_t lead = data[0] < 0x80 ? 1 : 0;
  return {is_cjk_lead(data[lead]) ? lead : kNoCjkRun, false, tier_of(size)};
}

// Room for the ids of a piece of `size` bytes (it has no more ids than bytes): on the stack
// for all but the longest pieces.
class IdBuffer {
 public:
  explicit IdBuffer(std::size_t size) : ids_(size <= kOnStack ? on_stack_ : on_heap(size)) {}
  std::uint32_t* get() { return ids_; }

 private:
  static constexpr std::size_t kOnStack = PieceIds65To1024::kMaxBytes;
  static std::uint32_t* on_heap(std::size_t size) {
    thread_local std::vector<std::uint32_t> buffer;
    if (buffer.size() < size) buffer.resize(size);
    return buffer.data();
  }
  std::uint32_t on_stack_[kOnStack];
  std::uint32_t* ids_;
};

// The ids of `piece` from `cache` (its tier's), or found (`whole_first`: looked up whole in
// the rank table first, else merged) and stored there; written to `ids` unless it is null (a
// count), their number returned.
template <class Cache>
std::size_t cached_or_found(Cache& cache, std::string_view piece, bool whole_first, bool cjk_run, PieceCaches& caches,
                            std::uint32_t* ids) {
  std::size_t count = 0;
  if (const std::uint32_t* cached = cache.find(piece, count)) {
    if (ids) std::copy_n(cached, count, ids);
    return count;
  }
  IdBuffer own(ids ? 0 : piece.size());  // the cache takes the ids of a piece only counted too
  std::uint32_t* const found = ids ? ids : own.get();
  const auto* data = reinterpret_cast<const unsigned char*>(piece.data());
  const std::uint32_t whole = whole_first ? caches.ranks.rank_of(data, piece.size()) : kNoRank;
  if (whole != kNoRank) {
    found[0] = whole;
    count = 1;
  } else {
    count = merge_piece(data, piece.size(), cjk_run, caches, found);
  }
  cache.store(piece, found, count);
  return count;
}

// The ids of `piece` taken as one: a piece that is no CJK run, or one segment of a run
// (`cjk_run` says which, for the merges). Written to `ids` (room for one per byte) unless it
// is null (a count), their number returned.
std::size_t whole_piece_ids(std::string_view piece, SizeTier tier, bool cjk_run, PieceCaches& caches,
                            std::uint32_t* ids) {
  // Pieces of 9 to 64 bytes that are tokens are cached with the merged ones: the lookup of a
  // long piece in the full table misses the processor caches, and most long pieces of real
  // text are words that recur.
  if (tier == SizeTier::from_9_to_64) return cached_or_found(caches.ids_9_64, piece, true, cjk_run, caches, ids);
  const auto* data = reinterpret_cast<const unsigned char*>(piece.data());
  if (const std::uint32_t whole = caches.ranks.rank_of(data, piece.size()); whole != kNoRank) {
    if (ids) ids[0] = whole;
    return 1;
  }
  switch (tier) {
    case SizeTier::from_3_to_8:
      return cached_or_found(caches.ids_3_8, piece, false, cjk_run, caches, ids);
    case SizeTier::from_65_to_1024:
      return cached_or_found(caches.ids_65_1024, piece, false, cjk_run, caches, ids);
    case SizeTier::up_to_2:
    case SizeTier::from_9_to_64:
    case SizeTier::longer:
      break;
  }
  IdBuffer own(ids ? 0 : piece.size());
  return merge_piece(data, piece.size(), cjk_run, caches, ids ? ids : own.get());
}

// The ids of the segment that `segments` is at, of a piece whose CJK run starts at `run_from`.
std::size_t segment_ids(const unsigned char* data, const CjkSegments& segments, std::size_t run_from,
                        PieceCaches& caches, std::uint32_t* ids) {
  if (const std::uint32_t rank = segments.whole_character_rank(); rank != kNoRank) {
    ids[0] = rank;
    return 1;
  }
  const std::size_t bytes = segments.end() - segments.start();
  // The first segment holds the ASCII byte before the run, if there is one.
  const bool cjk_run = segments.start() > 0 || run_from == 0;
  return whole_piece_ids({reinterpret_cast<const char*>(data) + segments.start(), bytes}, tier_of(bytes), cjk_run,
                         caches, ids);
}

// The ids of `piece` of class `kind`, into `ids`: a CJK run segment by segment, any other
// piece whole.
std::size_t piece_ids(std::string_view piece, const PieceClass& kind, PieceCaches& caches, std::uint32_t* ids) {
  const auto* data = reinterpret_cast<const unsigned char*>(piece.data());
  const std::size_t size = piece.size();
  if (kind.cjk_run_from == kNoCjkRun || !is_cjk_run(data + kind.cjk_run_from, size - kind.cjk_run_from)) {
    return whole_piece_ids(piece, kind.tier, kind.short_cjk_run, caches, ids);
  }
  std::size_t count = 0;
  for (CjkSegments segments(data, size, kind.cjk_run_from); segments.next();) {
    count += segment_ids(data, segments, kind.cjk_run_from, caches, ids + count);
  }
  return count;
}

// Number of ids of the segment [start, end) of a piece whose CJK run starts at `run_from`,
// from whose start `readable` bytes may be read: KnownPieces1To16 keeps the counts of short
// ones as pieces of their own.
std::size_t count_segment(const unsigned char* data, std::size_t start, std::size_t end, std::size_t run_from,
                          std::size_t readable, PieceCaches& caches) {
  const std::size_t bytes = end - start;
  auto found_count = [&] {
    const bool cjk_run = start > 0 || run_from == 0;
    return whole_piece_ids({reinterpret_cast<const char*>(data) + start, bytes}, tier_of(bytes), cjk_run, caches,
                           nullptr);
  };
  if (bytes > KnownPieces1To16::kMaxBytes) return found_count();
  const KnownPieces1To16::Key key = KnownPieces1To16::key_of(data + start, bytes, readable - start);
  if (const std::size_t count = caches.known.find(key)) return count;
  const std::size_t count = found_count();
  caches.known.store(key, count);
  return count;
}

// Number of ids of a piece whose bytes from `run_from` look like a CJK run, as piece_ids finds
// them, or kNotCjkRun when they are none; `readable` bytes may be read from its start. The
// segment ends of up to kBatch characters are found first, without a branch on each boundary
// (whether a token joins two characters follows no pattern a processor can foresee) and with
// the check that the characters are CJK ones, then each segment is counted.
constexpr std::size_t kNotCjkRun = ~std::size_t{0};
[[gnu::noinline]] std::size_t count_cjk_run(const unsigned char* data, std::size_t size, std::size_t run_from, PieceCaches& caches,
                          std::size_t readable) {
  constexpr std::size_t kBatch = 32;
  // The text is valid UTF-8: a lead byte of three has its two continuation bytes.
  auto is_cjk_character = [&](std::size_t at) { return is_cjk_lead(data[at]); };
  if ((size - run_from) % 3 != 0) return kNotCjkRun;
  std::size_t count = 0, segment_start = 0, end = run_from + 3;
  std::uint32_t index = RankTable::cjk_char_index(data + run_from);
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
      count += count_segment(data, segment_start, ends[i], run_from, readable, caches);
      segment_start = ends[i];
    }
    if (end >= size) return count;
  }
}

}  // namespace

void encode_after_probes(std::string_view piece, PieceCaches& caches, std::vector<std::uint32_t>& out) {
  IdBuffer ids(piece.size());
  const std::size_t count =
      piece_ids(piece, classify(reinterpret_cast<const unsigned char*>(piece.data()), piece.size()), caches, ids.get());
  out.insert(out.end(), ids.get(), ids.get() + count);
}

std::size_t count_after_probes(std::string_view piece, PieceCaches& caches, std::size_t readable) {
  const auto* data = reinterpret_cast<const unsigned char*>(piece.data());
  const std::size_t size = piece.size();
  const PieceClass kind = classify(data, size);
  if (kind.cjk_run_from != kNoCjkRun) {
    const std::size_t count = count_cjk_run(data, size, kind.cjk_run_from, caches, readable);
    if (count != kNotCjkRun) return count;
    // It starts like a CJK run but is none: taken whole, as piece_ids would.
  } else if (kind.tier == SizeTier::from_9_to_64) {
    // The count alone is kept of pieces of more ids than the cache keeps.
    if (const std::size_t cached = caches.ids_9_64.find_count(piece)) return cached;
  } else if (std::size_t cached = 0; kind.tier == SizeTier::from_65_to_1024 && caches.ids_65_1024.find(piece, cached)) {
    return cached;
  }
  return whole_piece_ids(piece, kind.tier, kind.short_cjk_run, caches, nullptr);
}

Segment first_segment(std::string_view piece, PieceCaches& caches) {
  const auto* data = reinterpret_cast<const unsigned char*>(piece.data());
  const std::size_t size = piece.size();
  const PieceClass kind = classify(data, size);
  IdBuffer ids(size);
  if (kind.cjk_run_from != kNoCjkRun && is_cjk_run(data + kind.cjk_run_from, size - kind.cjk_run_from)) {
    CjkSegments segments(data, size, kind.cjk_run_from);
    segments.next();
    return {segments.end(), segment_ids(data, segments, kind.cjk_run_from, caches, ids.get())};
  }
  return {size, whole_piece_ids(piece, kind.tier, kind.short_cjk_run, caches, ids.get())};
}

}  // namespace orvane::mirel_tokenizer
