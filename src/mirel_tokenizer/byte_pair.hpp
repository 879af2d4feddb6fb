// Byte-pair merging of one pre-tokenised piece into o200k_base ranks: repeatedly merge the
// adjacent pair whose concatenation has the lowest rank (the leftmost on ties), as tiktoken does.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "mirel_tokenizer/rank_table.hpp"

namespace orvane::mirel_tokenizer {

// Appends the ids of `piece` to `out`.
using Memo = RankTable::Memo;

void encode_piece(std::string_view piece, Memo& memo, std::vector<std::uint32_t>& out);

// Number of ids of `piece`.
std::size_t count_piece(std::string_view piece, Memo& memo);

}  // namespace orvane::mirel_tokenizer
