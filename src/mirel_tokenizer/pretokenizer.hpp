// Splits text into the pieces of the o200k_base pre-tokenisation pattern
//   [^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]*[\p{Ll}\p{Lm}\p{Lo}\p{M}]+(?i:'s|'t|'re|'ve|'m|'ll|'d)?
//   |[^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]+[\p{Ll}\p{Lm}\p{Lo}\p{M}]*(?i:'s|'t|'re|'ve|'m|'ll|'d)?
//   |\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n/]*|\s*[\r\n]+|\s+(?!\S)|\s+
// with the backtracking engine's leftmost-first results, but in one forward scan per piece:
// each alternative's backtracking is resolved from the runs it looks at, so no input makes
// the scan quadratic.
#pragma once

#include <cstddef>
#include <string_view>

namespace orvane::mirel_tokenizer {

// End (byte offset) of the piece that starts at `pos` (< text.size()) of valid UTF-8.
std::size_t next_piece_end(std::string_view text, std::size_t pos);
// The same, and the horizon of the bytes it depends on: one past the last byte it reads, or
// text.size() + 1 when it depends on where the text ends. Any text that has the same bytes up
// to the horizon has a piece of the same end at `pos`.
std::size_t next_piece_end(std::string_view text, std::size_t pos, std::size_t& horizon);

// Calls on_piece(piece) for each piece of `text`, in order.
template <class OnPiece>
void for_each_piece(std::string_view text, OnPiece&& on_piece) {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t end = next_piece_end(text, pos);
    on_piece(std::string_view(text.data() + pos, end - pos));
    pos = end;
  }
}

}  // namespace orvane::mirel_tokenizer
