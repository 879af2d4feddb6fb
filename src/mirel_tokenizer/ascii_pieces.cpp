/*
 * Classifies a window of kBytes bytes into per-class bitmasks, with bit i standing for byte i:
 * non-ASCII, lowercase, uppercase, digit, whitespace, line break and slash. With SSE2 it handles
 * 16 bytes per step through signed range compares and a movemask, shifting each 16-bit result to
 * the bytes' offset; otherwise it tests byte by byte to the same result. AsciiWindow::load then
 * stores the derived masks that later queries read.
 */
#include "mirel_tokenizer/ascii_pieces.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvane::mirel_tokenizer {
namespace {

struct Masks {
  std::uint64_t beyond_ascii = 0, lower = 0, upper = 0, digit = 0, space = 0, line_break = 0, slash = 0;
};

#if defined(__SSE2__)
// The class masks of the 16 bytes at `p`, at bit `shift` of `masks`.
void add_classes_of_16(const unsigned char* p, unsigned shift, Masks& masks) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Whether each byte is within [low, low + count): the range moves to the lowest signed bytes.
  auto in_range = [&](char low, char count) {
    // Worked example for in_range('a', 26): 'a' (0x61) plus 0x1F gives 0x80, that is -128, below
    // -102; 'z' gives -103, still below; '{' gives -102 and fails. Bytes under 'a' wrap to large
    // positive values and fail too.
    const __m128i shifted = _mm_add_epi8(bytes, _mm_set1_epi8(static_cast<char>(0x80 - low)));
    return _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(-128 + count)));
  };
  auto is = [&](char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
  auto add = [&](std::uint64_t& mask, __m128i bits) {
    mask |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(bits))} << shift;
  };
  // A movemask of the raw bytes takes each byte's top bit, which is set exactly for bytes of 0x80
  // and above.
  add(masks.beyond_ascii, bytes);
  add(masks.lower, in_range('a', 26));
  add(masks.upper, in_range('A', 26));
  add(masks.digit, in_range('0', 10));
  add(masks.space, _mm_or_si128(is(' '), in_range('\t', 5)));  // \t \n \v \f \r and the space
  add(masks.line_break, _mm_or_si128(is('\n'), is('\r')));
  add(masks.slash, is('/'));
}
#endif

}  // namespace

void AsciiWindow::load(const unsigned char* bytes) {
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
    if (c == ' ' || (c >= '\t' && c <= '\r')) masks.space |= bit;
    if (c == '\n' || c == '\r') masks.line_break |= bit;
    if (c == '/') masks.slash |= bit;
  }
#endif
  bytes_ = bytes;
  ascii_ = ~masks.beyond_ascii;
  lower_ = masks.lower;
  upper_ = masks.upper;
  letter_ = masks.lower | masks.upper;
  digit_ = masks.digit;
  space_ = masks.space;
  line_break_ = masks.line_break;
  line_break_or_slash_ = masks.line_break | masks.slash;
  // Marks are ASCII bytes that are neither letters, digits nor whitespace, so punctuation and
  // control bytes outside \t to \r.
  mark_ = ascii_ & ~(letter_ | digit_ | space_);
}

}  // namespace orvane::mirel_tokenizer
