// The pieces of text found from bit masks of its byte classes, 64 bytes at a time: a piece's
// end is a few mask operations and a bit scan, not a step per byte. The masks class ASCII and
// the characters beyond it that are as plain (letters of Latin, Greek, Cyrillic, Vietnamese,
// Arabic, Hebrew, Devanagari, CJK, kana and Hangul; common punctuation). Exactly the pieces of
// the pre-tokenisation pattern (see piece_scanner.hpp) where they can be told from the 64 bytes;
// any other piece is left to the general scan.
#pragma once

#include <cstdint>

namespace orvane::mirel_tokenizer {

class PieceWindow {
 public:
  static constexpr unsigned kBytes = 64;
  // piece_end's answers that are no end: the piece needs bytes past the window, or it starts on
  // or reaches a byte beyond ASCII, whose class only the general scan knows.
  static constexpr unsigned kPastWindow = 0x100, kBeyondAscii = 0x200;

  // The class masks of a window's bytes (defined with load).
  struct Masks;

  // Takes the classes of the kBytes bytes at `bytes`, all inside the text, where a piece starts.
  void load(const unsigned char* bytes);

  // The end of the piece at `at`, a piece start, when it is one of the pieces found for all of
  // the window at once; else 0 (piece_end finds it).
  [[gnu::always_inline]] unsigned found_piece_end(unsigned at) const {
    const std::uint64_t later = found_starts_after(at);
    return later ? first(later) : 0;
  }
  // The piece starts found after `at` (< kBytes), a piece start, as bits by offset: each ends
  // the piece before it.
  [[gnu::always_inline]] std::uint64_t found_starts_after(unsigned at) const { return found_starts_ & after(at); }

  // The end (an offset in the window) of the piece that starts at offset `at` < kBytes - 1,
  // one piece at a time from the masks of ASCII: for pieces at and after the first byte where
  // the pieces found at once stop.
  [[gnu::always_inline]] unsigned piece_end(unsigned at) const {
    const std::uint64_t here = std::uint64_t{1} << at, next = here << 1;
    if (~ascii_ & (here | next)) return kBeyondAscii;
    if (letter_ & here) return word_end(at);
    // [^\r\n\p{L}\p{N}] before a letter is the word's prefix.
    if ((letter_ & next) && !((digit_ | line_break_) & here)) return word_end(at + 1);
    if (digit_ & here) return digits_end(at);
    if (mark_ & here) return marks_end(at);
    if (bytes_[at] == ' ' && (mark_ & next)) return marks_end(at + 1);
    return white_space_end(at);
  }

 private:
  // Offsets after `at`, and from `at`.
  static std::uint64_t after(unsigned at) { return ~std::uint64_t{1} << at; }
  static std::uint64_t from(unsigned at) { return ~std::uint64_t{0} << at; }
  static unsigned first(std::uint64_t bits) { return static_cast<unsigned>(__builtin_ctzll(bits)); }
  bool is_ascii(unsigned at) const { return (ascii_ >> at) & 1; }

  // [upper]*[lower]+ or [upper]+[lower]*, then a contraction, from the letter at `start`: the
  // letters up to a non-letter or a capital after a small letter.
  unsigned word_end(unsigned start) const {
    const std::uint64_t stops = (~letter_ | (upper_ & lower_ << 1)) & after(start);
    if (!stops) return kPastWindow;
    const unsigned end = first(stops);
    if (!is_ascii(end)) return kBeyondAscii;
    if (bytes_[end] != '\'') return end;
    const unsigned length = contraction_length(end);
    return length == 0 ? kPastWindow : length == 1 ? end : end + length;
  }

  // \p{N}{1,3}
  unsigned digits_end(unsigned start) const {
    const std::uint64_t stops = ~digit_ & after(start);
    const unsigned end = stops ? first(stops) : kBytes;
    if (end - start >= 3) return start + 3;
    if (end == kBytes) return kPastWindow;
    return is_ascii(end) ? end : kBeyondAscii;
  }

  // [^\s\p{L}\p{N}]+[\r\n/]* from the mark at `start`.
  unsigned marks_end(unsigned start) const {
    const std::uint64_t marks_stop = ~mark_ & from(start);
    if (!marks_stop) return kPastWindow;
    const unsigned marks_end = first(marks_stop);
    if (!is_ascii(marks_end)) return kBeyondAscii;
    const std::uint64_t stops = ~line_break_or_slash_ & from(marks_end);
    return stops ? first(stops) : kPastWindow;
  }

  // \s*[\r\n]+ | \s+(?!\S) | \s+ at `start`: through the run's last line break, else all of the
  // run but its last character (which goes to the piece after it), else the one character.
  unsigned white_space_end(unsigned start) const {
    const std::uint64_t stops = ~space_ & from(start);
    if (!stops) return kPastWindow;
    const unsigned end = first(stops);
    if (!is_ascii(end)) return kBeyondAscii;
    const std::uint64_t breaks = line_break_ & from(start) & ~from(end);
    if (breaks) return kBytes - static_cast<unsigned>(__builtin_clzll(breaks));
    return end - start == 1 ? end : end - 1;
  }

  // The length of the contraction ((?i:'s|'t|'re|'ve|'m|'ll|'d), where 's' also matches U+017F
  // LATIN SMALL LETTER LONG S) at the quote at `at`: 2 or 3, 1 when there is none, 0 when the
  // window cannot tell.
  unsigned contraction_length(unsigned at) const;
  // The piece starts of the window, from those of each kind of piece; those up to the first
  // byte where they may differ from the pattern's (a contraction the window cannot tell, a
  // slash after a line break, a character it cannot class, the window's end) are found_starts_.
  void find_piece_starts(const Masks& masks);

  const unsigned char* bytes_ = nullptr;
  std::uint64_t found_starts_ = 0;
  std::uint64_t ascii_ = 0;
  std::uint64_t letter_ = 0, lower_ = 0, upper_ = 0;  // [A-Za-z], [a-z], [A-Z]
  std::uint64_t digit_ = 0;                           // [0-9]
  std::uint64_t space_ = 0;                           // \s: [\t\n\v\f\r ]
  std::uint64_t line_break_ = 0;                      // [\r\n]
  std::uint64_t line_break_or_slash_ = 0;             // [\r\n/]
  std::uint64_t mark_ = 0;                            // [^\s\p{L}\p{N}] of ASCII
};

}  // namespace orvane::mirel_tokenizer
