// Byte-pair merging of one piece into o200k_base ranks: repeatedly merge the adjacent pair whose
// concatenation has the lowest rank (the leftmost on ties), as tiktoken does. Two algorithms
// give that result: merges in rank order (a scan of packed keys for short pieces, a heap for
// long ones), and the longest-match merge, linear in the piece's length, which finds the same
// tokens from the prefix trie and a check of each pair of neighbours. The dispatch
// (piece_dispatch.hpp) calls them only for pieces that no cache answered.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mirel_tokenizer/piece_caches.hpp"

namespace orvane::mirel_tokenizer {

// Writes the ranks of the `size` (> 0) bytes at `data` to `ids` (room for one per byte) and
// returns their number. `cjk_run`: the bytes are a run of CJK characters (cjk_runs.hpp), which
// merge fastest in rank order from whole characters; any other piece is tried by longest match
// first.
std::size_t merge_piece(const unsigned char* data, std::size_t size, bool cjk_run, PieceCaches& caches,
                        std::uint32_t* ids);

}  // namespace orvane::mirel_tokenizer
