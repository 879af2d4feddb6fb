// The one path from a piece to its ids or its count, top-down:
//   encode_piece, count_piece: inlined into the scanner's loops, the two probes of the caches
//     by the piece's size (KnownPieces1To16 for 1 to 16 bytes, then RecentPieces3To24 for 3 to
//     24); a piece of one or two bytes is its bytes' tokens;
//   encode_after_probes, count_after_probes (piece_dispatch.cpp): the piece is classed once,
//     a CJK run or not and its size tier, and that class decides the rest: a CJK run is merged
//     segment by segment (cjk_runs.hpp), any other piece (and each segment) is taken from its
//     tier's id cache, the rank table when it is one token, or the merges (merges.hpp).
// The caches are piece_caches.hpp; README.md beside this file walks through the whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "mirel_tokenizer/piece_caches.hpp"
#include "mirel_tokenizer/rank_table.hpp"

namespace orvane::mirel_tokenizer {

// out.push_back(id) with the common case inline: GCC keeps push_back out of line in these
// loops, a call per id (about 8 % of encode's instructions on Spanish text).
[[gnu::noinline]] void append_on_full(std::vector<std::uint32_t>& out, std::uint32_t id);
[[gnu::always_inline]] inline void append_id(std::vector<std::uint32_t>& out, std::uint32_t id) {
  if (out.size() == out.capacity()) [[unlikely]] {
    append_on_full(out, id);
  } else {
    out.emplace_back(id);
  }
}

// Appends the ids of `piece` (of 3 bytes or more) to `out`, found behind the two probes: the
// piece is classed once (a CJK run or not, its size tier) and its ids come from its tier's
// cache, the rank table or the merges, a CJK run's segment by segment.
void encode_after_probes(std::string_view piece, PieceCaches& caches, std::vector<std::uint32_t>& out);

// Number of ids of `piece` (of 3 bytes or more), from whose start `readable` (>= piece.size())
// bytes may be read, found behind the two probes as encode_after_probes finds them.
std::size_t count_after_probes(std::string_view piece, PieceCaches& caches, std::size_t readable);

// Appends the ids of `piece` to `out`, from RecentPieces3To24 when it has 3 to
// RecentPieces3To24::kMaxBytes bytes.
[[gnu::always_inline]] inline void encode_piece_from_recent(std::string_view piece, PieceCaches& caches,
                                                            std::vector<std::uint32_t>& out) {
  const auto* data = reinterpret_cast<const unsigned char*>(piece.data());
  const std::size_t size = piece.size();
  if (size <= 2) {  // every byte is a token
    const std::uint32_t pair = size == 2 ? RankTable::pair_rank(data) : kNoRank;
    if (pair != kNoRank) {
      append_id(out, pair);
    } else {
      for (std::size_t i = 0; i < size; ++i) append_id(out, RankTable::byte_rank(data[i]));
    }
    return;
  }
  if (size > RecentPieces3To24::kMaxBytes) return encode_after_probes(piece, caches, out);
  const RecentPieces3To24::Key key = RecentPieces3To24::key_of(data, size);
  RecentPieces3To24::Entry* entry = caches.recent.find(key);
  if (entry && entry->has_ids) {
    for (std::size_t i = 0; i < entry->count; ++i) append_id(out, entry->ids[i]);
    return;
  }
  const std::size_t start = out.size();
  encode_after_probes(piece, caches, out);
  caches.recent.store_ids(key, entry, out.data() + start, out.size() - start);
}

// Appends the ids of `piece` to `out`; `readable` (>= piece.size()) bytes may be read from its
// start. Inlined into the encode loop, like count_piece: most pieces are short, and their ids
// come from KnownPieces1To16, found without a branch on their size.
[[gnu::always_inline]] inline void encode_piece(std::string_view piece, PieceCaches& caches,
                                                std::vector<std::uint32_t>& out, std::size_t readable) {
  const auto* data = reinterpret_cast<const unsigned char*>(piece.data());
  const std::size_t size = piece.size();
  if (size > KnownPieces1To16::kMaxBytes) return encode_piece_from_recent(piece, caches, out);
  const KnownPieces1To16::Key key = KnownPieces1To16::key_of(data, size, readable);
  const KnownPieces1To16::Known known = caches.known.find_known(key);
  if (known.has_ids()) [[likely]] {
    std::uint64_t ids = known.packed_ids();
    for (std::size_t i = 0; i < known.count(); ++i, ids >>= KnownPieces1To16::kIdBits) {
      append_id(out, static_cast<std::uint32_t>(ids & KnownPieces1To16::kIdMask));
    }
    return;
  }
  const std::size_t start = out.size();
  encode_piece_from_recent(piece, caches, out);
  const std::size_t count = out.size() - start;
  // A piece of more ids keeps them in RecentPieces3To24; its count is here already.
  if (count <= KnownPieces1To16::kMaxIds || known.count() == 0) {
    caches.known.store_ids(key, out.data() + start, count);
  }
}

// Number of ids of `piece`, from whose start `readable` (>= piece.size()) bytes may be read.
// Inlined into the count loops: most pieces are short, and their counts come from
// KnownPieces1To16 or RecentPieces3To24.
[[gnu::always_inline]] inline std::size_t count_piece(std::string_view piece, PieceCaches& caches,
                                                      std::size_t readable) {
  const auto* data = reinterpret_cast<const unsigned char*>(piece.data());
  const std::size_t size = piece.size();
  if (size <= KnownPieces1To16::kMaxBytes) {
    const KnownPieces1To16::Key key = KnownPieces1To16::key_of(data, size, readable);
    if (const std::size_t count = caches.known.find(key)) return count;
    // Every byte is a token, so two bytes are one token or two.
    const std::size_t count = size > 2    ? count_after_probes(piece, caches, readable)
                              : size == 2 ? 2 - (RankTable::pair_rank(data) != kNoRank)
                                          : size;
    caches.known.store(key, count);
    return count;
  }
  if (size > RecentPieces3To24::kMaxBytes) return count_after_probes(piece, caches, readable);
  const RecentPieces3To24::Key key = RecentPieces3To24::key_of(data, size);
  if (const RecentPieces3To24::Entry* entry = caches.recent.find(key)) return entry->count;
  const std::size_t count = count_after_probes(piece, caches, readable);
  caches.recent.store_count(key, count);
  return count;
}
[[gnu::always_inline]] inline std::size_t count_piece(std::string_view piece, PieceCaches& caches) {
  return count_piece(piece, caches, piece.size());
}

// The first segment of `piece` (of 1 byte or more): a CJK run merges as segments between
// characters that no token joins, each on its own (cjk_runs.hpp), so the ids of the rest of the
// piece after its first segment are its ids as a piece of its own. Any other piece is one
// segment.
struct Segment {
  std::size_t bytes;
  std::size_t ids;
};
Segment first_segment(std::string_view piece, PieceCaches& caches);

}  // namespace orvane::mirel_tokenizer
