#include "mirel_tokenizer/nfc_check.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <unicode/uchar.h>
#include <unicode/unorm2.h>

#include "common/embedded_blob.hpp"
#include "common/unicode_properties.hpp"
#include "common/utf8.hpp"
#include "mirel_tokenizer/byte_masks.hpp"

namespace orvane::mirel_tokenizer {
namespace {

// The tables, generated at build time from the same NFC segment starts as the property table
// (layout in scripts/generators/gen_nfc_check_tables.cpp): which characters of the Basic
// Multilingual Plane start an NFC segment (kNfcSegmentStart), as bits by code point, and
// which lead bytes, and lead bytes with the byte after them (a two-byte character, or a block
// of 64 three-byte ones), start a character that may not. Most scripts write with lead bytes
// whose characters all start one (Latin, Cyrillic, Hangul, CJK ideographs), and most others
// with blocks that do (Vietnamese, Greek, Arabic letters).
ORVANE_EMBED_BLOB(nfc_check_tables, ORVANE_NFC_CHECK_TABLES_PATH)

#if defined(__SSE2__)
// The first three bytes of each character that may start in 16 bytes, and which bytes lead one.
struct Bytes16 {
  __m128i lead, next, third, leads;
  explicit Bytes16(const unsigned char* s)
      : lead(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s))),
        next(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 1))),
        third(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2))),
        leads(is(_mm_and_si128(lead, _mm_set1_epi8(static_cast<char>(0xC0))), 0xC0)) {}
  bool all_leads_in(__m128i common) const { return _mm_movemask_epi8(but_not(leads, common)) == 0; }
};

// Whether every character that starts in the 16 bytes at `s` (of which the two bytes after them
// can be read) is ASCII or one of the ranges below, whose characters all start an NFC segment
// (Unicode's stability policy keeps them so), by SSE2 compares of their first three bytes:
// U+0080 to U+02FF (Latin-1 and Latin Extended), Greek but U+0387, U+03C0 to U+047F (Greek and
// Cyrillic letters), Latin Extended Additional (Vietnamese), CJK punctuation and kana but the
// combining marks U+302A to U+302F, U+3099 and U+309A, CJK ideographs (U+4000 to U+9FFF),
// Hangul syllables (U+AC00 to U+D7FF) and the private use area, and the fullwidth forms and
// the rest of U+FB80 to U+FFFF but U+FE20 to U+FE2F.
bool all_common_starts_16(const unsigned char* s) {
  const Bytes16 b(s);
  const __m128i whole_leads =
      either(either(in(b.lead, 0xC2, 10), in(b.lead, 0xCF, 3)), either(in(b.lead, 0xE4, 6), in(b.lead, 0xEB, 4)));
  const __m128i greek = but_not(is(b.lead, 0xCE), is(b.next, 0x87));
  const __m128i vietnamese = both(is(b.lead, 0xE1), in(b.next, 0xB8, 4));
  const __m128i cjk_marks = either(both(is(b.next, 0x80), in(b.third, 0xAA, 6)), both(is(b.next, 0x82), in(b.third, 0x99, 2)));
  const __m128i kana = but_not(is(b.lead, 0xE3), cjk_marks);
  const __m128i hangul = both(is(b.lead, 0xEA), in(b.next, 0xB0, 0x10));
  const __m128i forms = both(is(b.lead, 0xEF), in(b.next, 0xAE, 0x12));
  const __m128i half_marks = both(is(b.lead, 0xEF), is(b.next, 0xB8));
  return b.all_leads_in(either(either(whole_leads, greek), either(either(vietnamese, kana), but_not(either(hangul, forms), half_marks))));
}

// The same for Hebrew, Arabic and Hindi text: ASCII, Hebrew letters (U+05C8 to U+05FF), Arabic
// letters, digits and signs but the harakat and the marks after them (U+0610 to U+061A, U+064B
// to U+065F, U+0670, U+06D6 to U+06ED), and Devanagari but the nukta, the stress signs and the
// letters that NFC decomposes (U+093C, U+0951 to U+0954, U+0958 to U+095F). The Devanagari
// virama (U+094D) is no segment start, but NFC leaves it where it is after any of these
// characters and after another virama (its combining class is 9 and it combines with nothing);
// a virama after any other mark starts in bytes where this check fails, and the check of those
// takes the virama with the marks before it.
bool all_starts_or_viramas_16(const unsigned char* s) {
  const Bytes16 b(s);
  const __m128i hebrew = both(is(b.lead, 0xD7), in(b.next, 0x88, 0x38));
  const __m128i arabic =
      either(either(but_not(is(b.lead, 0xD8), in(b.next, 0x90, 0x0B)), is(b.lead, 0xDA)),
             either(both(is(b.lead, 0xD9), either(either(in(b.next, 0x80, 0x0B), in(b.next, 0xA0, 0x10)), in(b.next, 0xB1, 0x0F))),
                    both(is(b.lead, 0xDB), either(in(b.next, 0x80, 0x16), in(b.next, 0xAE, 0x12)))));
  const __m128i devanagari =
      both(is(b.lead, 0xE0), either(but_not(is(b.next, 0xA4), is(b.third, 0xBC)),
                                    but_not(is(b.next, 0xA5), either(in(b.third, 0x91, 4), in(b.third, 0x98, 8)))));
  return b.all_leads_in(either(either(hebrew, arabic), devanagari));
}
#endif

struct SegmentStarts {
  std::uint64_t bmp_bits[0x10000 / 64];
  std::uint64_t pair_bits[0x10000 / 64];
  std::uint8_t lead_may_not_start[256];

  bool bmp_has(std::uint32_t c) const { return bmp_bits[c / 64] >> (c % 64) & 1; }
  bool pair_has(std::uint32_t pair) const { return pair_bits[pair / 64] >> (pair % 64) & 1; }
};

static_assert(sizeof(SegmentStarts) == 2 * 8192 + 256, "the generator's layout");

const SegmentStarts& segment_starts() { return *reinterpret_cast<const SegmentStarts*>(orvane_blob_nfc_check_tables_begin); }

// The lead bytes that may start a character that does not start a segment, by the SSE2 check
// that may pass the bytes they are in (0: the others). Built when the library loads, from the
// generated table: one lookup per byte tells both.
enum LeadGroup : std::uint8_t { kCommonScripts = 1, kRightToLeftOrIndic = 2, kOtherScripts = 4 };
struct LeadGroups {
  std::uint8_t of[256];
  LeadGroups() {
    for (unsigned lead = 0; lead < 256; ++lead) {
      const bool common = lead == 0xCE || lead == 0xE1 || lead == 0xE3 || lead == 0xEA || lead == 0xEF;
      const bool right_to_left_or_indic = (lead >= 0xD7 && lead <= 0xDB) || lead == 0xE0;
      of[lead] = !segment_starts().lead_may_not_start[lead] ? 0
                 : common                                   ? kCommonScripts
                 : right_to_left_or_indic                   ? kRightToLeftOrIndic
                                                            : kOtherScripts;
    }
  }
};
const LeadGroups kLeadGroups;

// Whether a character that may not start a segment starts in the 16 bytes at `s`, of which
// the two bytes after them can be read.
bool may_not_start_in_16(const unsigned char* s) {
  std::uint64_t low, high;
  std::memcpy(&low, s, 8);
  std::memcpy(&high, s + 8, 8);
  if (((low | high) & 0x8080808080808080ull) == 0) return false;  // ASCII
  unsigned groups = 0;
  for (int i = 0; i < 16; ++i) groups |= kLeadGroups.of[s[i]];
  if (groups == 0) return false;
#if defined(__SSE2__)
  if (groups == kCommonScripts ? all_common_starts_16(s)
                               : groups == kRightToLeftOrIndic && all_starts_or_viramas_16(s)) {
    return false;
  }
#endif
  for (int i = 0; i < 16; ++i) {
    if (segment_starts().pair_has(std::uint32_t{s[i]} << 8 | s[i + 1])) return true;
  }
  return false;
}

// Whether the character at `pos` (< size) starts an NFC segment.
bool starts_segment(const unsigned char* s, std::size_t size, std::size_t pos) {
  if (s[pos] < 0x80 || !segment_starts().lead_may_not_start[s[pos]]) return true;
  const char32_t c = utf8::decode({reinterpret_cast<const char*>(s), size}, pos);
  return c < 0x10000 ? segment_starts().bmp_has(c) : unicode::has(c, unicode::kNfcSegmentStart);
}

// The first character at or after `pos` (a character start, or a continuation byte of one
// that starts a segment) that does not start an NFC segment, or `size`. Takes 16 bytes a step
// where none of them leads such a character; else looks at the characters of the next 64
// bytes one by one (text that has some has them everywhere: Japanese kana, Arabic marks).
std::size_t first_non_start(const unsigned char* s, std::size_t size, std::size_t pos) {
  constexpr std::size_t kStep = 16, kStretch = 64;
  while (pos < size) {
    if (pos + kStep + 1 < size && !may_not_start_in_16(s + pos)) {
      pos += kStep;
      continue;
    }
    const std::size_t stretch_end = std::min(pos + kStretch, size);
    while (pos < stretch_end && utf8::is_continuation(s[pos])) ++pos;
    // starts_segment inline, one branch per length: a call per character and the general
    // decoding cost Japanese and Greek text a third of the check's speed.
    while (pos < stretch_end) {
      const unsigned char lead = s[pos];
      std::uint32_t c;
      if (lead < 0x80) {
        ++pos;
        continue;
      }
      if (lead < 0xE0) {
        c = (lead & 0x1Fu) << 6 | (s[pos + 1] & 0x3Fu);
      } else if (lead < 0xF0) {
        c = (lead & 0x0Fu) << 12 | (s[pos + 1] & 0x3Fu) << 6 | (s[pos + 2] & 0x3Fu);
      } else {
        if (!starts_segment(s, size, pos)) return pos;
        pos += 4;
        continue;
      }
      if (!segment_starts().bmp_has(c)) return pos;
      pos += lead < 0xE0 ? 2 : 3;
    }
  }
  return size;
}

// Whether the combining marks that start at `pos` (up to the next character that starts an
// NFC segment) are left as they are after the segment start before them: the quick check of
// Unicode's normalization annex, which is exact when it says yes: each mark combines with
// nothing before it (NFC_Quick_Check Yes) and they are in canonical order. Sets `end` to the
// end of the marks. A lone virama or Arabic haraka takes this path.
bool marks_stay(const unsigned char* s, std::size_t size, std::size_t pos, std::size_t& end) {
  std::int32_t last_class = 0;
  do {
    const char32_t mark = utf8::decode({reinterpret_cast<const char*>(s), size}, pos);
    const std::int32_t mark_class = u_getCombiningClass(mark);
    if (mark_class == 0 || mark_class < last_class ||
        u_getIntPropertyValue(mark, UCHAR_NFC_QUICK_CHECK) != UNORM_YES) {
      return false;
    }
    last_class = mark_class;
  } while (pos < size && !starts_segment(s, size, pos));
  end = pos;
  return true;
}

}  // namespace

// Whether `text` is NFC. NFC works on the segments that start at each character with a
// normalization boundary before it (kNfcSegmentStart): a segment of one such character is left
// as it is, and in most text of any script nearly every segment is one character (a precomposed
// letter, a syllable, an ideograph). Segments of several characters are a segment start and
// combining marks: most marks stay where they are (marks_stay); the others go to ICU, each run
// on its own, and once they prove common (decomposed text: more than a few, and one in every
// 64 bytes so far), the rest of the text in one call, which ICU checks faster than many short
// runs. Where they are rarer (a nukta every few hundred bytes of Hindi text, or here and there
// in a document of many scripts), ICU's check of all the rest costs more than the runs (a
// third of a count of Hindi text).
bool is_nfc(std::string_view text, const icu::Normalizer2& nfc) {
  constexpr std::size_t kRunsCheckedAlone = 8, kBytesPerCommonRun = 64;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  auto is_normalized = [&](std::size_t start, std::size_t end) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::StringPiece run(text.data() + start, static_cast<std::int32_t>(end - start));
    return nfc.isNormalizedUTF8(run, status) && U_SUCCESS(status);
  };
  std::size_t runs = 0;
  for (std::size_t pos = first_non_start(s, size, 0); pos < size; pos = first_non_start(s, size, pos)) {
    if (marks_stay(s, size, pos, pos)) continue;
    // The segment holds the character before (which starts it, or the text's start) and runs
    // to the next character that starts one.
    const std::size_t run_start = pos == 0 ? 0 : utf8::previous_start(text, pos);
    if (++runs > kRunsCheckedAlone && pos < runs * kBytesPerCommonRun) return is_normalized(run_start, size);
    do {
      pos += utf8::sequence_length(s[pos]);
    } while (pos < size && !starts_segment(s, size, pos));
    if (!is_normalized(run_start, pos)) return false;
  }
  return true;
}

}  // namespace orvane::mirel_tokenizer
