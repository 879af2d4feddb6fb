// The piece scanner: splits text into the pieces of the o200k_base pre-tokenisation pattern
//   [^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]*[\p{Ll}\p{Lm}\p{Lo}\p{M}]+(?i:'s|'t|'re|'ve|'m|'ll|'d)?
//   |[^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]+[\p{Ll}\p{Lm}\p{Lo}\p{M}]*(?i:'s|'t|'re|'ve|'m|'ll|'d)?
//   |\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n/]*|\s*[\r\n]+|\s+(?!\S)|\s+
// with the backtracking engine's leftmost-first results, but in one forward scan per piece:
// each alternative's backtracking is resolved from the runs it looks at, so no input makes
// the scan quadratic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mirel_tokenizer/cjk_runs.hpp"
#include "mirel_tokenizer/piece_window.hpp"

namespace orvane::mirel_tokenizer {

// End (byte offset) of the piece that starts at `pos` (< text.size()) of valid UTF-8.
std::size_t next_piece_end(std::string_view text, std::size_t pos);
// The same, and the horizon of the bytes it depends on: one past the last byte it reads, or
// text.size() + 1 when it depends on where the text ends. Any text that has the same bytes up
// to the horizon has a piece of the same end at `pos`.
std::size_t next_piece_end(std::string_view text, std::size_t pos, std::size_t& horizon);

// The pieces of one text, asked for in order: where the 64 bytes from a piece's start are
// inside the text, most pieces come from the masks of those bytes (taken once for all the
// pieces within them), any other from next_piece_end.
class PieceScanner {
 public:
  explicit PieceScanner(std::string_view text) : text_(text) {}

  std::string_view text() const { return text_; }

  // The piece starts that the window of the last piece_end found after `pos` (a piece start),
  // as bits by offset from the window's start; 0 when `pos` is outside it. Loops over many
  // pieces take them all at once.
  [[gnu::always_inline]] std::uint64_t found_starts_after(std::size_t pos) const {
    const std::size_t at = pos - window_start_;
    return at < PieceWindow::kBytes ? window_.found_starts_after(static_cast<unsigned>(at)) : 0;
  }

  // Calls on_piece(start, end) for the piece at `pos` (< text().size()) and for those after it
  // that its window found, from the window's bits without a branch on whether each was found;
  // returns where they end.
  template <class OnPiece>
  [[gnu::always_inline]] std::size_t pieces_from(std::size_t pos, OnPiece&& on_piece) {
    std::size_t start = pos, end = piece_end(pos);
    std::uint64_t later = found_starts_after(end);
    const std::size_t window = window_start_;
    for (;;) {
      on_piece(start, end);
      if (!later) return end;
      start = end;
      end = window + static_cast<std::size_t>(__builtin_ctzll(later));
      later &= later - 1;
    }
  }

  // End of the piece that starts at `pos` (< text().size()).
  [[gnu::always_inline]] std::size_t piece_end(std::size_t pos) {
    const std::size_t at = pos - window_start_;
    if (at < PieceWindow::kBytes - 1) {
      if (const unsigned end = window_.found_piece_end(static_cast<unsigned>(at))) return window_start_ + end;
      const unsigned end = window_.piece_end(static_cast<unsigned>(at));
      if (end <= PieceWindow::kBytes) return window_start_ + end;
      // A piece that starts beyond ASCII where the window's found pieces stop (mostly a word
      // that runs to its end) takes a window of its own when that holds many bytes more;
      // except a run of CJK letters, which more often runs past that one too.
      if (end == PieceWindow::kBeyondAscii && (at < kFreshBytesForWindow || starts_cjk_run(pos))) {
        return next_piece_end(text_, pos);
      }
    }
    return piece_end_in_new_window(pos);
  }

 private:
  static constexpr std::size_t kFreshBytesForWindow = 40;
  bool starts_cjk_run(std::size_t pos) const { return is_cjk_lead(static_cast<unsigned char>(text_[pos])); }
  // Moves the window to `pos` when the text has its 64 bytes, then finds the piece.
  std::size_t piece_end_in_new_window(std::size_t pos);

  std::string_view text_;
  // No window yet: every position is past its end.
  std::size_t window_start_ = static_cast<std::size_t>(0) - PieceWindow::kBytes;
  PieceWindow window_;
};

// Calls on_piece(piece) for each piece of `text`, in order.
template <class OnPiece>
void for_each_piece(std::string_view text, OnPiece&& on_piece) {
  PieceScanner pieces(text);
  for (std::size_t pos = 0; pos < text.size();) {
    pos = pieces.pieces_from(pos, [&](std::size_t start, std::size_t end) {
      on_piece(std::string_view(text.data() + start, end - start));
    });
  }
}

}  // namespace orvane::mirel_tokenizer
