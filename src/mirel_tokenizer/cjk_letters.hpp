// The lead bytes of CJK letters among 16 bytes (SSE2), from ranges of their three bytes: CJK
// unified ideographs (U+4E00 to U+9FFF), Hangul syllables (U+AC00 to U+D7A3), hiragana (U+3041
// to U+3096), katakana (U+30A1 to U+30FA) and the prolonged sound mark (U+30FC), every one of
// them Lo or Lm. `lead`, `next` and `third` are the 16 bytes and those one and two after them;
// a lead counts only with continuation bytes after it.
#pragma once

#if defined(__SSE2__)
#include "mirel_tokenizer/byte_masks.hpp"

namespace orvane::mirel_tokenizer {

inline __m128i ideograph_leads(__m128i lead, __m128i next) {
  return either(in(lead, 0xE5, 5), both(is(lead, 0xE4), in(next, 0xB8, 8)));
}

inline __m128i hangul_leads(__m128i lead, __m128i next, __m128i third) {
  return either(either(both(is(lead, 0xEA), in(next, 0xB0, 0x10)), in(lead, 0xEB, 2)),
                both(is(lead, 0xED), either(in(next, 0x80, 0x1E), both(is(next, 0x9E), in(third, 0x80, 0x24)))));
}

inline __m128i kana_leads(__m128i lead, __m128i next, __m128i third) {
  const __m128i hiragana = either(both(is(next, 0x81), in(third, 0x81, 0x3F)), both(is(next, 0x82), in(third, 0x80, 0x17)));
  const __m128i katakana = either(both(is(next, 0x82), in(third, 0xA1, 0x1F)),
                                  both(is(next, 0x83), either(in(third, 0x80, 0x3B), is(third, 0xBC))));
  return both(is(lead, 0xE3), either(hiragana, katakana));
}

// Whole characters only: `letters` where the third byte is a continuation byte.
inline __m128i whole_letters(__m128i letters, __m128i third) { return both(in(third, 0x80, 0x40), letters); }

}  // namespace orvane::mirel_tokenizer

#endif

namespace orvane::mirel_tokenizer {

// How many bytes of CJK letters (ideographs, kana, Hangul syllables) lead the 16 bytes at `p`,
// of which the two bytes after them can be read: whole characters, up to five; without SSE2
// none, and callers take them one at a time.
inline unsigned leading_cjk_letter_bytes(const unsigned char* p) {
#if defined(__SSE2__)
  const __m128i lead = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
  const __m128i third = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2));
  const __m128i letters =
      whole_letters(either(ideograph_leads(lead, next), either(kana_leads(lead, next, third), hangul_leads(lead, next, third))), third);
  constexpr unsigned kCharacterStarts = 1u | 1u << 3 | 1u << 6 | 1u << 9 | 1u << 12;
  const unsigned others = ~static_cast<unsigned>(lane_bits(letters)) & kCharacterStarts;
  return others ? static_cast<unsigned>(__builtin_ctz(others)) : 15;
#else
  (void)p;
  return 0;
#endif
}

}  // namespace orvane::mirel_tokenizer
