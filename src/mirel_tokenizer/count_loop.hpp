// The loops of a count: the text between special tokens, piece by piece, up to a limit. Shared
// by the token counter (mirel_tokenizer.cpp) and the record of a text's pieces
// (piece_counts.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mirel_tokenizer/mirel_tokenizer.hpp"
#include "mirel_tokenizer/piece_dispatch.hpp"
#include "mirel_tokenizer/piece_scanner.hpp"
#include "mirel_tokenizer/rank_table.hpp"

namespace orvane::mirel_tokenizer {

// The caches of the calling thread, shared by all of its calls (see README.md).
PieceCaches& thread_caches();

// Calls on_ordinary(segment) for the text between special tokens and on_special(id) for each.
template <class OnOrdinary, class OnSpecial>
void split_special(std::string_view text, OnOrdinary&& on_ordinary, OnSpecial&& on_special) {
  std::size_t segment_start = 0;
  for (std::size_t pos = text.find("<|"); pos != std::string_view::npos;
       pos = text.find("<|", pos + 1)) {
    const std::string_view rest = text.substr(pos);
    TokenId id;
    std::size_t length;
    if (rest.starts_with(kEndOfTextText)) {
      id = kEndOfText;
      length = kEndOfTextText.size();
    } else if (rest.starts_with(kEndOfPromptText)) {
      id = kEndOfPrompt;
      length = kEndOfPromptText.size();
    } else {
      continue;
    }
    on_ordinary(text.substr(segment_start, pos - segment_start));
    on_special(id);
    segment_start = pos + length;
    pos = segment_start - 1;
  }
  on_ordinary(text.substr(segment_start));
}

// Counts the tokens of NFC text up to `limit` (see count_tokens_up_to): in each segment between
// special tokens, count_from(pieces, pos, count) adds the ids of the piece at `pos` of the
// segment `pieces.text()` (or of several pieces) to `count` and returns where they end.
template <class CountFrom>
std::uint64_t count_up_to(std::string_view nfc_text, std::uint64_t limit, CountFrom&& count_from) {
  std::uint64_t count = 0;
  split_special(
      nfc_text,
      [&](std::string_view segment) {
        // Locals, so that they stay in registers across the loop's calls.
        auto from = count_from;
        std::uint64_t segment_count = count;
        PieceScanner pieces(segment);
        for (std::size_t pos = 0; pos < segment.size() && segment_count <= limit;) {
          pos = from(pieces, pos, segment_count);
        }
        count = segment_count;
      },
      [&](TokenId) { ++count; });
  return count;
}

// Counts the piece at `pos` and those after it that its window found: adds their ids to `count`
// and returns where they end.
struct PieceCounter {
  PieceCaches& caches;
  // Inlined into the count loop: a call per piece costs CJK text, whose pieces come one by one.
  [[gnu::always_inline]] std::size_t operator()(PieceScanner& pieces, std::size_t pos,
                                                std::uint64_t& count) const {
    const std::string_view text = pieces.text();
    return pieces.pieces_from(pos, [&](std::size_t start, std::size_t end) {
      count += count_piece({text.data() + start, end - start}, caches, text.size() - start);
    });
  }
};

}  // namespace orvane::mirel_tokenizer
