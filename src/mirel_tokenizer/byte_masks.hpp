// Compares of 16 bytes at once (SSE2), for the classing of text by ranges of its bytes: each
// result byte is all ones where the compare holds.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstdint>

namespace orvane::mirel_tokenizer {

// Whether each of the 16 bytes is `c`.
inline __m128i is(__m128i bytes, int c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(c))); }

// Whether each of the 16 bytes is within [low, low + count): the range moves to the lowest
// signed bytes.
inline __m128i in(__m128i bytes, int low, int count) {
  const __m128i shifted = _mm_add_epi8(bytes, _mm_set1_epi8(static_cast<char>(0x80 - low)));
  return _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(-128 + count)));
}

inline __m128i both(__m128i a, __m128i b) { return _mm_and_si128(a, b); }
inline __m128i either(__m128i a, __m128i b) { return _mm_or_si128(a, b); }
inline __m128i but_not(__m128i a, __m128i b) { return _mm_andnot_si128(b, a); }

// The compare's result as bits by byte, for masks of 64 bytes built 16 at a time.
inline std::uint64_t lane_bits(__m128i result) { return static_cast<std::uint16_t>(_mm_movemask_epi8(result)); }

}  // namespace orvane::mirel_tokenizer

#endif
