#include "mirel_tokenizer/piece_window.hpp"

#include <cstring>

#include "common/unicode_properties.hpp"
#include "mirel_tokenizer/byte_masks.hpp"
#include "mirel_tokenizer/cjk_letters.hpp"

namespace orvane::mirel_tokenizer {

struct PieceWindow::Masks {
  std::uint64_t beyond_ascii = 0, lower = 0, upper = 0, digit = 0, space = 0, other_space = 0,
                line_break = 0, slash = 0, apostrophe = 0;
  // Characters beyond ASCII whose class the piece starts take from the wide classes, up to the
  // first that they cannot (`unsure`, its bytes): all their bytes in their class's mask, their
  // bytes after the first in `continuation`.
  std::uint64_t wide_lower = 0, wide_upper = 0, wide_caseless = 0, wide_mark = 0, continuation = 0, unsure = 0;
};

namespace {

// The class of a character beyond ASCII where it is as plain as an ASCII one for the pattern:
// a letter of one case only (Lt belongs with Lu), a letter without case (Lm, Lo: Arabic,
// Hebrew), or a mark of the mark runs ([^\s\p{L}\p{N}]) that no word takes (\p{M} is in
// both). Any other one (N, white space) is unsure; a combining mark (M) is taken as a letter
// without case unless it follows a mark of the mark runs, whose run ( ?[^\s\p{L}\p{N}]+) it
// may continue.
enum WideClass : std::uint8_t { kUnsure, kWideLower, kWideUpper, kWideCaseless, kWideMark, kWideCombining };

WideClass wide_class_of(char32_t c) {
  using namespace orvane::unicode;
  const std::uint16_t p = properties(c);
  const std::uint16_t either_case = kModifierOrOther | kMark;
  if ((p & kUpperOrTitle) && !(p & (kLower | either_case))) return kWideUpper;
  if ((p & kLower) && !(p & (kUpperOrTitle | either_case))) return kWideLower;
  if ((p & kModifierOrOther) && !(p & (kUpperOrTitle | kLower | kMark))) return kWideCaseless;
  if (!(p & (kLetter | kNumber | kWhiteSpace | kMark))) return kWideMark;
  if (p & kMark) return kWideCombining;
  return kUnsure;
}

// Classes of the two-byte characters (U+0080 to U+07FF: Latin-1 Supplement, Latin Extended,
// Greek, Cyrillic, ...), of Latin Extended Additional (U+1E00 to U+1EFF: Vietnamese letters),
// of General Punctuation (U+2000 to U+207F: dashes, quotation marks, the ellipsis), of CJK
// punctuation and kana (U+3000 to U+30FF), of the fullwidth forms (U+FF00 to U+FFFF: the
// commas, stops and brackets of Chinese text) and of Devanagari (U+0900 to U+097F: Hindi), by
// code point. Built when the library loads, from the linked-in property table.
struct WideClasses {
  WideClass two_byte[0x800];
  WideClass latin_additional[0x100];
  WideClass punctuation[0x80];
  WideClass cjk_symbols_and_kana[0x100];  // U+3000 to U+30FF
  WideClass fullwidth[0x100];             // U+FF00 to U+FFFF
  WideClass devanagari[0x80];             // U+0900 to U+097F
  WideClasses() {
    for (char32_t c = 0; c < 0x800; ++c) two_byte[c] = c < 0x80 ? kUnsure : wide_class_of(c);
    for (char32_t c = 0; c < 0x100; ++c) latin_additional[c] = wide_class_of(0x1E00 + c);
    for (char32_t c = 0; c < 0x80; ++c) punctuation[c] = wide_class_of(0x2000 + c);
    for (char32_t c = 0; c < 0x100; ++c) cjk_symbols_and_kana[c] = wide_class_of(0x3000 + c);
    for (char32_t c = 0; c < 0x100; ++c) fullwidth[c] = wide_class_of(0xFF00 + c);
    for (char32_t c = 0; c < 0x80; ++c) devanagari[c] = wide_class_of(0x900 + c);
  }
};
const WideClasses kWideClasses;

#if defined(__SSE2__)
// The Latin-1 Supplement letters among 16 bytes (`lead`, and `next` the bytes after them):
// U+00C0 to U+00FF but the signs U+00D7 and U+00F7, capitals up to U+00DE, then small.
__m128i latin1_letters(__m128i lead, __m128i next) { return but_not(is(lead, 0xC3), either(is(next, 0x97), is(next, 0xB7))); }
__m128i latin1_capitals(__m128i lead, __m128i next) { return both(latin1_letters(lead, next), in(next, 0x80, 0x1F)); }
__m128i latin1_smalls(__m128i lead, __m128i next) { return both(latin1_letters(lead, next), in(next, 0x9F, 0x21)); }

// Adds the letters of the commonest two-byte blocks among the kBytes bytes at `padded` (with
// zeros after them) to the wide masks, 16 bytes a step from ranges of their two bytes (their
// classes as the table has them): Latin-1 Supplement, and the basic letters of Greek and of
// Cyrillic, whose text has one every two or three bytes. Returns the bytes it classed.
std::uint64_t add_common_letters(const unsigned char* padded, PieceWindow::Masks& masks) {
  constexpr unsigned kBytes = PieceWindow::kBytes;
  std::uint64_t upper = 0, lower = 0;
  for (unsigned i = 0; i < kBytes; i += 16) {
    const __m128i lead = _mm_loadu_si128(reinterpret_cast<const __m128i*>(padded + i));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(padded + i + 1));
    __m128i capital = latin1_capitals(lead, next);
    __m128i small = latin1_smalls(lead, next);
    // U+0391 to U+03AB but the unassigned U+03A2, capitals; U+03AC to U+03CE, small.
    capital = _mm_or_si128(capital, _mm_andnot_si128(is(next, 0xA2), _mm_and_si128(is(lead, 0xCE), in(next, 0x91, 0x1B))));
    small = _mm_or_si128(small, _mm_and_si128(is(lead, 0xCE), in(next, 0xAC, 0x14)));
    small = _mm_or_si128(small, _mm_and_si128(is(lead, 0xCF), in(next, 0x80, 0x0F)));
    // U+0400 to U+042F, capitals; U+0430 to U+045F, small.
    capital = _mm_or_si128(capital, _mm_and_si128(is(lead, 0xD0), in(next, 0x80, 0x30)));
    small = _mm_or_si128(small, _mm_and_si128(is(lead, 0xD0), in(next, 0xB0, 0x10)));
    small = _mm_or_si128(small, _mm_and_si128(is(lead, 0xD1), in(next, 0x80, 0x20)));
    upper |= lane_bits(capital) << i;
    lower |= lane_bits(small) << i;
  }
  // A lead at the last byte has a zero after it, so no letter ends past the window.
  masks.wide_upper |= upper | upper << 1;
  masks.wide_lower |= lower | lower << 1;
  const std::uint64_t leads = upper | lower;
  masks.continuation |= leads << 1;
  return leads | leads << 1;
}

// Adds the letters of Vietnamese text among the kBytes bytes at `padded` (with zeros after
// them) to the cased letters, 16 bytes a step from ranges of their bytes: Latin Extended
// Additional (U+1E00 to U+1EFF), where an even code point is a capital and an odd one a small
// letter but U+1E96 to U+1E9D (all small), and the Latin-1 Supplement letters. Returns the bytes
// it classed.
std::uint64_t add_vietnamese_letters(const unsigned char* padded, PieceWindow::Masks& masks) {
  constexpr unsigned kBytes = PieceWindow::kBytes;
  std::uint64_t upper = 0, lower = 0, upper3 = 0, lower3 = 0;
  for (unsigned i = 0; i < kBytes; i += 16) {
    const __m128i lead = _mm_loadu_si128(reinterpret_cast<const __m128i*>(padded + i));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(padded + i + 1));
    const __m128i third = _mm_loadu_si128(reinterpret_cast<const __m128i*>(padded + i + 2));
    const __m128i additional = both(both(is(lead, 0xE1), in(next, 0xB8, 4)), in(third, 0x80, 0x40));
    const __m128i even = is(_mm_and_si128(third, _mm_set1_epi8(1)), 0);
    const __m128i all_small = both(is(next, 0xBA), in(third, 0x96, 8));
    const __m128i capital3 = _mm_andnot_si128(all_small, both(additional, even));
    upper |= lane_bits(latin1_capitals(lead, next)) << i;
    lower |= lane_bits(latin1_smalls(lead, next)) << i;
    upper3 |= lane_bits(capital3) << i;
    lower3 |= lane_bits(_mm_andnot_si128(capital3, additional)) << i;
  }
  // A lead in the last bytes has zeros after it, so no letter ends past the window.
  masks.wide_upper |= upper | upper << 1 | upper3 | upper3 << 1 | upper3 << 2;
  masks.wide_lower |= lower | lower << 1 | lower3 | lower3 << 1 | lower3 << 2;
  const std::uint64_t leads = upper | lower, leads3 = upper3 | lower3;
  masks.continuation |= leads << 1 | leads3 << 1 | leads3 << 2;
  return leads | leads << 1 | leads3 | leads3 << 1 | leads3 << 2;
}

// Adds the letters of Hebrew and Arabic among the kBytes bytes at `padded` (with zeros after
// them) to the letters without case, 16 bytes a step from ranges of their two bytes: U+05D0 to
// U+05EA, U+0620 to U+064A, U+066E, U+066F, U+0671 to U+06D3, every one of them Lo or Lm.
// Returns the bytes it classed.
std::uint64_t add_right_to_left_letters(const unsigned char* padded, PieceWindow::Masks& masks) {
  constexpr unsigned kBytes = PieceWindow::kBytes;
  std::uint64_t leads = 0;
  for (unsigned i = 0; i < kBytes; i += 16) {
    const __m128i lead = _mm_loadu_si128(reinterpret_cast<const __m128i*>(padded + i));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(padded + i + 1));
    const __m128i hebrew = both(is(lead, 0xD7), in(next, 0x90, 0x1B));
    const __m128i arabic = either(either(both(is(lead, 0xD8), in(next, 0xA0, 0x20)),
                                         both(is(lead, 0xD9), either(in(next, 0x80, 0x0B), either(in(next, 0xAE, 2), in(next, 0xB1, 0x0F))))),
                                  either(both(is(lead, 0xDA), in(next, 0x80, 0x40)), both(is(lead, 0xDB), in(next, 0x80, 0x14))));
    leads |= lane_bits(either(hebrew, arabic)) << i;
  }
  // A lead at the last byte has a zero after it, so no letter ends past the window.
  const std::uint64_t letters = leads | leads << 1;
  masks.wide_caseless |= letters;
  masks.continuation |= leads << 1;
  return letters;
}

// Adds the three-byte letters of CJK text among the kBytes bytes at `padded` (with zeros
// after them) to the letters without case, 16 bytes a step (see cjk_letters.hpp): ideographs,
// with Hangul where kKorean, with kana where not (the other characters take the classes one
// at a time). Returns the bytes it classed.
template <bool kKorean>
std::uint64_t add_cjk_letters(const unsigned char* padded, PieceWindow::Masks& masks) {
  constexpr unsigned kBytes = PieceWindow::kBytes;
  std::uint64_t leads = 0;
  for (unsigned i = 0; i < kBytes; i += 16) {
    const __m128i lead = _mm_loadu_si128(reinterpret_cast<const __m128i*>(padded + i));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(padded + i + 1));
    const __m128i third = _mm_loadu_si128(reinterpret_cast<const __m128i*>(padded + i + 2));
    const __m128i others = kKorean ? hangul_leads(lead, next, third) : kana_leads(lead, next, third);
    // A lead in the last two bytes has a zero (the padding) for a third byte.
    const __m128i letter = whole_letters(either(ideograph_leads(lead, next), others), third);
    leads |= lane_bits(letter) << i;
  }
  const std::uint64_t continuation = leads << 1 | leads << 2;
  masks.wide_caseless |= leads | continuation;
  masks.continuation |= continuation;
  return leads | continuation;
}
#endif

// Adds the characters beyond ASCII among the kBytes bytes at `bytes`, whose ASCII marks of the
// mark runs are `ascii_marks`, to the wide masks.
void add_wide_classes(const unsigned char* bytes, std::uint64_t ascii_marks, PieceWindow::Masks& masks) {
  constexpr unsigned kBytes = PieceWindow::kBytes;
  std::uint64_t* const by_class[] = {nullptr,           &masks.wide_lower, &masks.wide_upper, &masks.wide_caseless,
                                     &masks.wide_mark, &masks.wide_caseless};
  std::uint64_t rest = masks.beyond_ascii;
#if defined(__SSE2__)
  // Where the window has runs of letters beyond ASCII (four two-byte letters in a row: Greek,
  // Cyrillic words; or two and a third of CJK text); for a few accented letters in Latin text
  // the steps cost more than they save. Text is written in one script for a while: the first
  // character beyond ASCII tells which ranges to class.
  const unsigned char first_lead = bytes[__builtin_ctzll(rest)];
  if (first_lead == 0xE1) {  // Vietnamese: words of a few letters, one or two beyond ASCII
    unsigned char padded[kBytes + 16] = {};
    std::memcpy(padded, bytes, kBytes);
    rest &= ~add_vietnamese_letters(padded, masks);
  } else if (rest & (rest >> 2) & (rest >> 4) & (rest >> 6)) {
    unsigned char padded[kBytes + 16] = {};
    std::memcpy(padded, bytes, kBytes);
    if (first_lead >= 0xEA && first_lead <= 0xED) {
      rest &= ~add_cjk_letters<true>(padded, masks);
    } else if (first_lead >= 0xE3) {
      rest &= ~add_cjk_letters<false>(padded, masks);
    } else if (first_lead >= 0xD7 && first_lead <= 0xDB) {
      rest &= ~add_right_to_left_letters(padded, masks);
    } else if (first_lead != 0xE0) {  // Indic scripts take the classes one character at a time
      rest &= ~add_common_letters(padded, masks);
    }
  }
#endif
  while (rest) {
    const unsigned at = static_cast<unsigned>(__builtin_ctzll(rest));
    const unsigned char lead = bytes[at];
    WideClass cls = kUnsure;
    unsigned size = 1;
    if (lead >= 0xC2 && lead < 0xE0 && at + 1 < kBytes) {
      cls = kWideClasses.two_byte[(lead & 0x1Fu) << 6 | (bytes[at + 1] & 0x3Fu)];
      size = 2;
    } else if (lead == 0xE2 && at + 2 < kBytes && (bytes[at + 1] & 0xFEu) == 0x80) {
      cls = kWideClasses.punctuation[(bytes[at + 1] & 1u) << 6 | (bytes[at + 2] & 0x3Fu)];
      size = 3;
    } else if (lead == 0xE1 && at + 2 < kBytes && (bytes[at + 1] & 0xFCu) == 0xB8) {
      cls = kWideClasses.latin_additional[(bytes[at + 1] & 3u) << 6 | (bytes[at + 2] & 0x3Fu)];
      size = 3;
    } else if (lead == 0xE3 && at + 2 < kBytes && (bytes[at + 1] & 0xFCu) == 0x80) {
      cls = kWideClasses.cjk_symbols_and_kana[(bytes[at + 1] & 3u) << 6 | (bytes[at + 2] & 0x3Fu)];
      size = 3;
    } else if (lead == 0xEF && at + 2 < kBytes && (bytes[at + 1] & 0xFCu) == 0xBC) {
      cls = kWideClasses.fullwidth[(bytes[at + 1] & 3u) << 6 | (bytes[at + 2] & 0x3Fu)];
      size = 3;
    } else if (lead == 0xE0 && at + 2 < kBytes && (bytes[at + 1] & 0xFEu) == 0xA4) {
      cls = kWideClasses.devanagari[(bytes[at + 1] & 1u) << 6 | (bytes[at + 2] & 0x3Fu)];
      size = 3;
    }
    const std::uint64_t character = ((std::uint64_t{1} << size) - 1) << at;
    // Computed for every character, not only after the class is known: a branch on the
    // position costs Hindi text more mispredictions than the shift costs the others.
    const bool after_mark = at > 0 && (((ascii_marks | masks.wide_mark) >> (at - 1)) & 1);
    // The piece starts stop before an unsure character: what follows is not needed.
    if (cls == kUnsure || (cls == kWideCombining && after_mark)) {
      masks.unsure = character;
      return;
    }
    rest &= ~character;
    // Without a branch on the class: the case of letters follows no pattern.
    *by_class[cls] |= character;
    masks.continuation |= character & (character << 1);
  }
}

#if defined(__SSE2__)
// The class masks of the 16 bytes at `p`, at bit `shift` of `masks`.
template <class Masks>
void add_classes_of_16(const unsigned char* p, unsigned shift, Masks& masks) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  auto add = [&](std::uint64_t& mask, __m128i bits) { mask |= lane_bits(bits) << shift; };
  add(masks.beyond_ascii, bytes);
  add(masks.lower, in(bytes, 'a', 26));
  add(masks.upper, in(bytes, 'A', 26));
  add(masks.digit, in(bytes, '0', 10));
  add(masks.space, is(bytes, ' '));
  add(masks.other_space, in(bytes, '\t', 5));  // \t \n \v \f \r
  add(masks.line_break, either(is(bytes, '\n'), is(bytes, '\r')));
  add(masks.slash, is(bytes, '/'));
  add(masks.apostrophe, is(bytes, '\''));
}
#endif

// Bit i of the result is bit i - 1 of `bits` (the byte before), or bit i + 1 (the byte after).
std::uint64_t before(std::uint64_t bits) { return bits << 1; }
std::uint64_t after_it(std::uint64_t bits) { return bits >> 1; }

}  // namespace

void PieceWindow::load(const unsigned char* bytes) {
  Masks masks;
#if defined(__SSE2__)
  for (unsigned i = 0; i < kBytes; i += 16) add_classes_of_16(bytes + i, i, masks);
#else
  for (unsigned i = 0; i < kBytes; ++i) {
    const unsigned char c = bytes[i];
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (c >= 0x80) masks.beyond_ascii |= bit;
    if (c >= 'a' && c <= 'z') masks.lower |= bit;
    if (c >= 'A' && c <= 'Z') masks.upper |= bit;
    if (c >= '0' && c <= '9') masks.digit |= bit;
    if (c == ' ') masks.space |= bit;
    if (c >= '\t' && c <= '\r') masks.other_space |= bit;
    if (c == '\n' || c == '\r') masks.line_break |= bit;
    if (c == '/') masks.slash |= bit;
    if (c == '\'') masks.apostrophe |= bit;
  }
#endif
  bytes_ = bytes;
  ascii_ = ~masks.beyond_ascii;
  lower_ = masks.lower;
  upper_ = masks.upper;
  letter_ = masks.lower | masks.upper;
  digit_ = masks.digit;
  space_ = masks.space | masks.other_space;
  line_break_ = masks.line_break;
  line_break_or_slash_ = masks.line_break | masks.slash;
  mark_ = ascii_ & ~(letter_ | digit_ | space_);
  if (masks.beyond_ascii) add_wide_classes(bytes, mark_, masks);
  find_piece_starts(masks);
}

// Bit 0 starts a piece: what lies before it never joins a piece after it.
void PieceWindow::find_piece_starts(const Masks& masks) {
  const std::uint64_t lower = lower_ | masks.wide_lower, upper = upper_ | masks.wide_upper;
  const std::uint64_t cased = lower | upper, letter = cased | masks.wide_caseless;
  const std::uint64_t digit = digit_, mark = mark_ | masks.wide_mark;
  const std::uint64_t line_break = line_break_, continuation = masks.continuation;
  const std::uint64_t blank = space_ & ~line_break;  // white space that may start a word
  // Words: a letter after a non-letter, or a capital after a small letter. The character
  // before is the word's prefix when it is blank (white space before a letter is always the
  // last of its run, a piece start), or a mark that starts a piece: not one after a mark or a
  // space, whose run or space takes it. The prefix starts at its first byte.
  const std::uint64_t word = (letter & ~before(letter)) | (upper & before(lower));
  std::uint64_t first_marks = mark & ~continuation & ~before(mark | masks.space);
  for (int byte = 1; byte < 3; ++byte) first_marks |= before(first_marks) & continuation;
  const std::uint64_t prefix_last = after_it(word) & (blank | first_marks);
  std::uint64_t prefix = prefix_last;
  for (int byte = 1; byte < 3; ++byte) prefix = (prefix & ~continuation) | after_it(prefix & continuation);
  std::uint64_t starts = (word & ~before(prefix_last)) | prefix;
  // Numbers: three digits a piece from the start of their run.
  std::uint64_t numbers = digit & ~before(digit);
  for (std::uint64_t group = numbers; group;) {
    group = group << 3 & digit & before(digit) & before(before(digit));
    numbers |= group;
  }
  starts |= numbers;
  // Runs of marks, from the space before them when there is one.
  const std::uint64_t marks = mark & ~before(mark);
  starts |= (marks & ~before(masks.space)) | (after_it(marks) & masks.space);
  // Line breaks right after a run of marks end its piece; the rest of the white space is in
  // runs that start a piece, end one after their last line break, and leave their last
  // blank to the piece after them.
  const std::uint64_t tail_starts = line_break & ~before(line_break) & before(mark);
  const std::uint64_t tails = ((line_break + tail_starts) ^ line_break) & line_break;
  const std::uint64_t white = space_ & ~tails;
  const std::uint64_t blanks = blank & white;
  starts |= white & ~before(white);
  starts |= blanks & ~after_it(white);
  // Blanks after a line break start a piece when no line break follows them in their run:
  // adding a run's start carries past its end, to the byte that ends it.
  std::uint64_t after_breaks = before(line_break & white) & blanks;
  for (std::uint64_t followed = (blanks + after_breaks) & ~blanks & line_break; followed;
       followed &= followed - 1) {
    const std::uint64_t below = (followed & -followed) - 1;
    const std::uint64_t not_blank_below = ~blanks & below;
    const unsigned run_start = not_blank_below ? kBytes - static_cast<unsigned>(__builtin_clzll(not_blank_below)) : 0;
    after_breaks &= ~(std::uint64_t{1} << run_start);
  }
  starts |= after_breaks;

  // Where the starts may differ from the pattern's: a contraction that the window does not
  // hold all of may follow a word; line breaks before a slash may be the tail of a run of marks; an unsure character may continue
  // a run of letters, digits, marks or white space (which may also end the run's pieces
  // before it otherwise: from the run's start on, else from the start of the character
  // before it); the window's end likewise.
  auto run_start_after = [&](unsigned end) -> unsigned {
    if (!((white >> end) & 1)) {
      while (end > 0 && ((continuation >> end) & 1)) --end;
      return end;
    }
    const std::uint64_t not_white_below = ~white & ((std::uint64_t{1} << end) - 1);
    return not_white_below ? kBytes - static_cast<unsigned>(__builtin_clzll(not_white_below)) + 1 : 1;
  };
  std::uint64_t may_differ = masks.slash & before(line_break);
  // After a word, a contraction ends its piece; the letters after it start one. A quote right
  // after a contraction is a mark, as the masks found.
  unsigned contraction_end = kBytes;
  for (std::uint64_t quotes = masks.apostrophe & before(letter); quotes; quotes &= quotes - 1) {
    const unsigned at = first(quotes);
    if (at == contraction_end) continue;
    const unsigned length = contraction_length(at);
    if (length == 0) {
      may_differ |= std::uint64_t{1} << at;
      break;
    }
    if (length == 1) continue;
    starts &= ~(((std::uint64_t{1} << length) - 1) << at);
    contraction_end = at + length;
    if (contraction_end < kBytes) starts |= std::uint64_t{1} << contraction_end;
  }
  unsigned sure_end = may_differ ? first(may_differ) : kBytes;
  // A run of letters is a word where none of them has case, as where all have (splitting
  // where a capital follows a small letter); where a letter without case meets one with
  // case, where its run splits also depends on the letters after them.
  const std::uint64_t caseless = masks.wide_caseless;
  const std::uint64_t unsure = masks.unsure | (caseless & (before(cased) | after_it(cased)));
  if (unsure) {
    const unsigned beyond = first(unsure);
    if (beyond == 0) sure_end = 0;
    else if (const unsigned end = run_start_after(beyond - 1); end < sure_end) sure_end = end;
  }
  if (const unsigned end = run_start_after(kBytes - 1); end < sure_end) sure_end = end;
  found_starts_ = sure_end ? starts & (~std::uint64_t{0} >> (kBytes - sure_end)) : 0;
}

unsigned PieceWindow::contraction_length(unsigned at) const {
  if (at + 1 >= kBytes) return 0;
  const unsigned char next = bytes_[at + 1], lower = next | 0x20;
  if (lower == 's' || lower == 't' || lower == 'm' || lower == 'd') return 2;
  if (next != 0xC5 && lower != 'r' && lower != 'v' && lower != 'l') return 1;
  if (at + 2 >= kBytes) return 0;
  if (next == 0xC5) return bytes_[at + 2] == 0xBF ? 3 : 1;  // U+017F
  const unsigned char after = bytes_[at + 2] | 0x20;
  return (lower == 'l' ? after == 'l' : after == 'e') ? 3 : 1;
}

}  // namespace orvane::mirel_tokenizer
