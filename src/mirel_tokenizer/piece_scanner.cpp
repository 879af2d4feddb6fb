#include "mirel_tokenizer/piece_scanner.hpp"

#include <cstdint>

#include "common/unicode_properties.hpp"
#include "common/utf8.hpp"
#include "mirel_tokenizer/byte_masks.hpp"
#include "mirel_tokenizer/cjk_letters.hpp"

namespace orvane::mirel_tokenizer {
namespace {

using namespace orvane::unicode;

constexpr std::size_t kFail = static_cast<std::size_t>(-1);

// The classes the pattern uses, per code point.
enum Class : std::uint8_t {
  kUpperClass = 1 << 0,   // [\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]
  kLowerClass = 1 << 1,   // [\p{Ll}\p{Lm}\p{Lo}\p{M}]
  kPrefix = 1 << 2,       // [^\r\n\p{L}\p{N}]
  kNumeric = 1 << 3,      // \p{N}
  kSpace = 1 << 4,        // \s
  kOther = 1 << 5,        // [^\s\p{L}\p{N}]
  kLineBreak = 1 << 6,    // [\r\n]
};

// The class of a code point with the properties `p`, a line break or not.
std::uint8_t class_from(std::uint16_t p, bool line_break) {
  std::uint8_t cls = 0;
  if (p & (kUpperOrTitle | kModifierOrOther | kMark)) cls |= kUpperClass;
  if (p & (kLower | kModifierOrOther | kMark)) cls |= kLowerClass;
  const bool letter_or_number = p & (kLetter | kNumber);
  if (!letter_or_number && !line_break) cls |= kPrefix;
  if (p & kNumber) cls |= kNumeric;
  if (p & kWhiteSpace) cls |= kSpace;
  if (!letter_or_number && !(p & kWhiteSpace)) cls |= kOther;
  if (line_break) cls |= kLineBreak;
  return cls;
}

// The classes of ASCII, and of any other code point by the low byte of its properties (the
// class depends on no higher property bit). Built when the library loads (the property table
// is linked-in data), so the scanner's lookups need no guard for their first use.
struct ClassTables {
  static constexpr std::uint16_t kClassBits = 0xFF;
  static_assert(((kLetter | kUpperOrTitle | kLower | kModifierOrOther | kMark | kNumber | kWhiteSpace) &
                 ~kClassBits) == 0);
  std::uint8_t ascii[128];
  std::uint8_t by_properties[kClassBits + 1];
  // Two-byte characters (U+0080 to U+07FF: Latin-1 Supplement, Latin Extended, Greek,
  // Cyrillic, Armenian, Hebrew, Arabic, ...) by their code point; below 0x80 unused.
  std::uint8_t two_byte[0x800];
  ClassTables() {
    for (char32_t c = 0; c < 128; ++c) ascii[c] = class_from(properties(c), c == '\r' || c == '\n');
    for (std::uint16_t p = 0; p <= kClassBits; ++p) by_properties[p] = class_from(p, false);
    for (char32_t c = 0x80; c < 0x800; ++c) two_byte[c] = by_properties[properties(c) & kClassBits];
  }
};
const ClassTables kClasses;

std::uint8_t class_of(char32_t c) { return kClasses.by_properties[properties(c) & ClassTables::kClassBits]; }

bool is_ascii_lower(unsigned char c) { return static_cast<unsigned char>(c - 'a') < 26; }
bool is_ascii_upper(unsigned char c) { return static_cast<unsigned char>(c - 'A') < 26; }

// How many of the 16 bytes at `p` lead with ASCII lowercase letters (the ASCII of the lower
// class), so that a word's letters take one step, not one per byte; without SSE2 none, and
// the byte loop finds them.
unsigned leading_ascii_lower_of_16(const unsigned char* p) {
#if defined(__SSE2__)
  const __m128i lower = in(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), 'a', 26);
  const unsigned others = ~static_cast<unsigned>(lane_bits(lower)) & 0xFFFFu;
  return others ? static_cast<unsigned>(__builtin_ctz(others)) : 16;
#else
  (void)p;
  return 0;
#endif
}

// Scans pieces; with kWatch it also keeps the horizon of what it has looked at, one past the
// last byte read (one past the end once it has found the end of the text).
template <bool kWatch>
class Scanner {
 public:
  explicit Scanner(std::string_view text)
      : s_(reinterpret_cast<const unsigned char*>(text.data())), n_(text.size()) {}

  std::size_t horizon() const { return horizon_; }

  // Class of the code point at `pos` (< n_); sets `next` to the position after it. Callers
  // mark what they read as seen.
  std::uint8_t at(std::size_t pos, std::size_t& next) const {
    if (s_[pos] < 0x80) {
      next = pos + 1;
      return kClasses.ascii[s_[pos]];
    }
    if (utf8::is_unified_ideograph_at(s_, pos)) {  // Lo
      next = pos + 3;
      return kUpperClass | kLowerClass;
    }
    if (s_[pos] < 0xE0) {
      next = pos + 2;
      return kClasses.two_byte[(s_[pos] & 0x1Fu) << 6 | (s_[pos + 1] & 0x3Fu)];
    }
    next = pos;
    const char32_t c = utf8::decode({reinterpret_cast<const char*>(s_), n_}, next);
    return class_of(c);
  }

  // Class of a one- or two-byte code point at `pos` (< n_), else none; sets `next` to the
  // position after it. Callers mark what they read as seen.
  std::uint8_t short_class(std::size_t pos, std::size_t& next) const {
    if (s_[pos] < 0x80) {
      next = pos + 1;
      return kClasses.ascii[s_[pos]];
    }
    next = pos + 2;
    if (s_[pos] < 0xE0) return kClasses.two_byte[(s_[pos] & 0x1Fu) << 6 | (s_[pos + 1] & 0x3Fu)];
    return 0;
  }

  bool is(std::size_t pos, std::uint8_t cls) const {
    std::size_t next;
    if (!has(pos)) return false;
    const std::uint8_t found = at(pos, next);
    saw(next);
    return found & cls;
  }

  // End of the run of `cls` code points starting at `pos`.
  template <std::uint8_t cls>
  std::size_t run_end(std::size_t pos) const {
    std::size_t next = pos;
    while (pos < n_) {
      if (s_[pos] < 0x80) {  // most runs are ASCII: a byte and a table lookup each
        if constexpr (cls == kLowerClass) {  // or 16 bytes a step, for lowercase letters
          for (unsigned letters = 16; letters == 16 && pos + 16 <= n_; pos += letters) {
            letters = leading_ascii_lower_of_16(s_ + pos);
          }
          if (pos >= n_ || s_[pos] >= 0x80) continue;
        }
        if (!(kClasses.ascii[s_[pos]] & cls)) {
          next = pos + 1;
          break;
        }
        ++pos;
        continue;
      }
      std::size_t after;
      if (!(at(pos, after) & cls)) {
        next = after;
        break;
      }
      pos = after;
    }
    saw_through(pos, next);
    return pos;
  }

  // (?i:'s|'t|'re|'ve|'m|'ll|'d)? after `pos`; case-insensitive matching lets 's' also match
  // U+017F LATIN SMALL LETTER LONG S. Taken to look at three bytes, or up to the end.
  std::size_t contraction(std::size_t pos) const {
    saw(pos + 3 <= n_ ? pos + 3 : n_ + 1);
    if (pos >= n_ || s_[pos] != '\'' || pos + 1 >= n_) return pos;
    const unsigned char a = s_[pos + 1] | 0x20;
    if (a == 's' || a == 't' || a == 'm' || a == 'd') return pos + 2;
    if (s_[pos + 1] == 0xC5 && pos + 2 < n_ && s_[pos + 2] == 0xBF) return pos + 3;
    if (pos + 2 < n_) {
      const unsigned char b = s_[pos + 2] | 0x20;
      if ((a == 'r' && b == 'e') || (a == 'v' && b == 'e') || (a == 'l' && b == 'l')) return pos + 3;
    }
    return pos;
  }

  // [upper]*[lower]+ contraction?, from `start`.
  [[gnu::always_inline]] std::size_t upper_star_lower_plus(std::size_t start) const {
    std::size_t pos = start, stop_next = start, last_lower_end = kFail;
    while (pos < n_) {
      // CJK text has runs of letters of both classes, five characters a step; the character
      // after fewer is no such letter, so the step is not tried again on it.
      if (s_[pos] >= 0xE3 && pos + 18 <= n_) {
        const unsigned letters = leading_cjk_letter_bytes(s_ + pos);
        if (letters) {
          pos += letters;
          last_lower_end = pos;
          if (letters == 15) continue;
        }
      }
      std::size_t next;
      const std::uint8_t cls = at(pos, next);
      if (!(cls & kUpperClass)) {
        stop_next = next;
        break;
      }
      if (cls & kLowerClass) last_lower_end = next;
      pos = next;
    }
    saw_through(pos, stop_next);
    if (is(pos, kLowerClass)) return contraction(run_end<kLowerClass>(pos));
    // Backtracking hands the last lower-class code point of the upper run to [lower]+.
    if (last_lower_end != kFail) return contraction(last_lower_end);
    return kFail;
  }

  // [upper]+[lower]* contraction?, from `start`.
  std::size_t upper_plus_lower_star(std::size_t start) const {
    if (!is(start, kUpperClass)) return kFail;
    return contraction(run_end<kLowerClass>(run_end<kUpperClass>(start)));
  }

  std::size_t piece_end(std::size_t pos) const {
    // Most pieces start with ASCII: a word in lower case or capitalised, with an optional
    // prefix character, takes no backtracking when its first letters are ASCII or two-byte
    // ones (Latin, Greek, Cyrillic, ...): [upper]* takes at most the capital (a letter of the
    // lower class only is not of the upper class), and [lower]+ the rest.
    if (s_[pos] < 0x80) {
      const std::uint8_t first = kClasses.ascii[s_[pos]];
      const std::size_t word_start = pos + ((first & kPrefix) != 0);
      if (word_start + 1 < n_) {
        const unsigned char lead = s_[word_start];
        if (is_ascii_lower(lead) || (is_ascii_upper(lead) && is_ascii_lower(s_[word_start + 1]))) {
          saw(word_start + 2);
          return contraction(run_end<kLowerClass>(word_start + 1));
        }
        if (lead >= 0xC0) {
          std::size_t next, after_next;
          const std::uint8_t cls = short_class(word_start, next);
          if (cls == kLowerClass) return contraction(run_end<kLowerClass>(next));
          if (cls == kUpperClass && next < n_ && short_class(next, after_next) == kLowerClass) {
            return contraction(run_end<kLowerClass>(after_next));
          }
        } else if (lead < 0x80 && s_[pos + 1] < 0x80) {
          // A punctuation mark before a space or a tab, and a line break before ASCII other
          // than white space, are pieces of their own (the commas, stops and line ends of
          // prose): the mark's run ends at the space, and \s*[\r\n]+ takes the line break alone.
          saw(pos + 2);
          const std::uint8_t next = kClasses.ascii[s_[pos + 1]];
          if ((first & kOther) && (next & (kSpace | kLineBreak)) == kSpace) return pos + 1;
          if ((first & kLineBreak) && !(next & kSpace)) return pos + 1;
        }
      }
    }
    return other_piece_end(pos);
  }

 private:
  // The end of any other piece at `pos`; out of line, so that the words above need no more
  // registers than they use. A prefix character before ASCII other than a letter starts no
  // letter alternative.
  [[gnu::noinline]] std::size_t other_piece_end(std::size_t pos) const {
    if (const std::size_t end = common_ascii_piece_end(pos); end != kFail) return end;
    if (s_[pos] < 0x80) {
      const std::uint8_t first = kClasses.ascii[s_[pos]];
      const std::size_t word_start = pos + 1;
      if ((first & kPrefix) && word_start < n_ && s_[word_start] < 0x80 &&
          !(kClasses.ascii[s_[word_start]] & (kUpperClass | kLowerClass))) {
        saw(word_start + 1);
        return non_letter_piece_end(pos, first, pos + 1);
      }
    }

    std::size_t after_first;
    const std::uint8_t first = at(pos, after_first);
    saw(after_first);

    // Letters, with an optional leading prefix character.
    if (first & (kPrefix | kUpperClass | kLowerClass)) {
      if (first & kPrefix) {
        const std::size_t end = upper_star_lower_plus(after_first);
        if (end != kFail) return end;
      }
      std::size_t end = upper_star_lower_plus(pos);
      if (end != kFail) return end;
      if (first & kPrefix) {
        end = upper_plus_lower_star(after_first);
        if (end != kFail) return end;
      }
      end = upper_plus_lower_star(pos);
      if (end != kFail) return end;
    }
    return non_letter_piece_end(pos, first, after_first);
  }

  // The end of the piece at `pos` when it is one of the pieces of ASCII that prose and code
  // have most besides words, each found the way the pattern's alternatives find it, else
  // kFail (also where the text ends, which the general scan handles):
  //   a run of spaces before other ASCII: \s+(?!\S) leaves the last space to the next piece;
  //   a line break, spaces or tabs, then ASCII other than white space: \s*[\r\n]+ ends at it;
  //   an optional space, marks (not one before a letter), line breaks and slashes:
  //   ?[^\s\p{L}\p{N}]+[\r\n/]*;
  //   a word in capitals after an optional prefix character: [upper]+ then [lower]* or not.
  std::size_t common_ascii_piece_end(std::size_t pos) const {
    const unsigned char c = s_[pos];
    if (c >= 0x80 || pos + 1 >= n_) return kFail;
    const std::uint8_t first = kClasses.ascii[c];
    // The end of the run from `start` of ASCII bytes that `in_run` accepts, when an ASCII byte
    // follows it; else kFail.
    auto ascii_run_end = [&](std::size_t start, auto in_run) {
      std::size_t end = start;
      while (end < n_ && s_[end] < 0x80 && in_run(s_[end])) ++end;
      if (end >= n_ || s_[end] >= 0x80) return kFail;
      saw(end + 1);
      return end;
    };
    auto is_space = [](unsigned char b) { return b == ' '; };
    auto is_other = [](unsigned char b) { return (kClasses.ascii[b] & kOther) != 0; };
    auto is_line_break = [](unsigned char b) { return b == '\r' || b == '\n'; };
    auto is_line_break_or_slash = [](unsigned char b) { return b == '\r' || b == '\n' || b == '/'; };
    const unsigned char next = s_[pos + 1];
    if (c == ' ' && next == ' ') {
      const std::size_t end = ascii_run_end(pos, is_space);
      if (end == kFail || (kClasses.ascii[s_[end]] & kSpace)) return kFail;
      return end - 1;
    }
    if (is_line_break(c)) {
      const std::size_t end = ascii_run_end(pos + 1, [](unsigned char b) { return b == ' ' || b == '\t'; });
      if (end == kFail || (kClasses.ascii[s_[end]] & kSpace)) return kFail;
      return pos + 1;
    }
    if (next >= 0x80) return kFail;
    const std::uint8_t second = kClasses.ascii[next];
    if ((c == ' ' && (second & kOther)) || ((first & kOther) && !(second & (kUpperClass | kLowerClass)))) {
      const std::size_t marks_end = ascii_run_end(c == ' ' ? pos + 1 : pos, is_other);
      if (marks_end == kFail) return kFail;
      return ascii_run_end(marks_end, is_line_break_or_slash);
    }
    const std::size_t word_start = pos + ((first & kPrefix) != 0);
    if (word_start + 1 < n_ && is_ascii_upper(s_[word_start]) && is_ascii_upper(s_[word_start + 1])) {
      const std::size_t capitals_end = ascii_run_end(word_start, is_ascii_upper);
      if (capitals_end == kFail) return kFail;
      if (is_ascii_lower(s_[capitals_end])) return contraction(run_end<kLowerClass>(capitals_end));
      return contraction(capitals_end);
    }
    return kFail;
  }

  // The end of the piece at `pos`, of class `first` and ending at `after_first`, when no letter
  // alternative matches there.
  std::size_t non_letter_piece_end(std::size_t pos, std::uint8_t first, std::size_t after_first) const {
    // \p{N}{1,3}
    if (first & kNumeric) {
      std::size_t end = after_first;
      for (int i = 1; i < 3 && is(end, kNumeric); ++i) at(end, end);  // is() saw it
      return end;
    }

    //  ?[^\s\p{L}\p{N}]+[\r\n/]*
    std::size_t other_start = kFail;
    if (s_[pos] == ' ' && is(after_first, kOther)) {
      other_start = after_first;
    } else if (first & kOther) {
      other_start = pos;
    }
    if (other_start != kFail) {
      std::size_t end = run_end<kOther>(other_start);
      while (has(end) && (saw(end + 1), s_[end] == '\r' || s_[end] == '\n' || s_[end] == '/')) ++end;
      return end;
    }

    // Whitespace: \s*[\r\n]+ | \s+(?!\S) | \s+
    std::size_t end = pos, stop_next = pos, last_line_break_end = kFail, last_start = pos;
    while (end < n_) {
      std::size_t next;
      const std::uint8_t cls = at(end, next);
      if (!(cls & kSpace)) {
        stop_next = next;
        break;
      }
      if (cls & kLineBreak) last_line_break_end = next;
      last_start = end;
      end = next;
    }
    saw_through(end, stop_next);
    if (last_line_break_end != kFail) return last_line_break_end;
    if (end == n_ || last_start == pos) return end;
    return last_start;
  }

  // Whether `pos` is inside the text; finding the end is looking past it.
  bool has(std::size_t pos) const {
    if (pos < n_) return true;
    saw(n_ + 1);
    return false;
  }
  void saw(std::size_t end) const {
    if constexpr (kWatch) horizon_ = end > horizon_ ? end : horizon_;
  }
  // After a loop that stopped at `pos`: it read up to `next` when it stopped on the character
  // there, else it found the end.
  void saw_through(std::size_t pos, std::size_t next) const { saw(pos < n_ ? next : n_ + 1); }

  const unsigned char* s_;
  std::size_t n_;
  mutable std::size_t horizon_ = 0;
};

}  // namespace

std::size_t next_piece_end(std::string_view text, std::size_t pos) {
  return Scanner<false>(text).piece_end(pos);
}

std::size_t PieceScanner::piece_end_in_new_window(std::size_t pos) {
  if (pos + PieceWindow::kBytes > text_.size()) return next_piece_end(text_, pos);
  // A piece that starts with a character the window cannot class (Indic scripts but
  // Devanagari, characters of four bytes), or with one byte before such a character: no window.
  const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data()) + pos;
  auto unclassed = [](const unsigned char* lead) {
    return (lead[0] == 0xE0 && (lead[1] & 0xFE) != 0xA4) || lead[0] >= 0xF0;
  };
  if (unclassed(bytes) || unclassed(bytes + 1)) return next_piece_end(text_, pos);
  window_start_ = pos;
  window_.load(reinterpret_cast<const unsigned char*>(text_.data()) + pos);
  if (const unsigned end = window_.found_piece_end(0)) return pos + end;
  const unsigned end = window_.piece_end(0);
  return end <= PieceWindow::kBytes ? pos + end : next_piece_end(text_, pos);
}

std::size_t next_piece_end(std::string_view text, std::size_t pos, std::size_t& horizon) {
  const Scanner<true> scanner(text);
  const std::size_t end = scanner.piece_end(pos);
  horizon = scanner.horizon();
  return end;
}

}  // namespace orvane::mirel_tokenizer
