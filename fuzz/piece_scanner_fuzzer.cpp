// The piece scanner's two scans on arbitrary valid UTF-8: the pieces that the 64-byte windows
// find (from class masks, whole ranges of letters at a time) must be the pieces of the general
// scan, one character at a time, at every piece of the text. Both take runs of CJK letters
// from the same compares of 16 bytes, so those are first held to the property table for every
// character of three bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/unicode_properties.hpp"
#include "common/utf8.hpp"
#include "mirel_tokenizer/cjk_letters.hpp"
#include "mirel_tokenizer/piece_scanner.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace orvane::unicode;
  for (char32_t c = 0x800; c < 0x10000; ++c) {
    if (c >= 0xD800 && c < 0xE000) continue;
    unsigned char run[18];
    for (int i = 0; i < 18; i += 3) {
      run[i] = static_cast<unsigned char>(0xE0 | c >> 12);
      run[i + 1] = static_cast<unsigned char>(0x80 | (c >> 6 & 0x3F));
      run[i + 2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    }
    const std::uint16_t p = properties(c);
    const bool caseless_letter = (p & kModifierOrOther) && !(p & (kUpperOrTitle | kLower | kMark));
    if (orvane::mirel_tokenizer::leading_cjk_letter_bytes(run) != 0 && !caseless_letter) __builtin_trap();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  orvane::utf8::Utf8Error error;
  if (orvane::utf8::find_utf8_error(text, error)) return 0;
  orvane::mirel_tokenizer::PieceScanner pieces(text);
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t end = orvane::mirel_tokenizer::next_piece_end(text, pos);
    if (pieces.piece_end(pos) != end) __builtin_trap();
    pos = end;
  }
  return 0;
}
