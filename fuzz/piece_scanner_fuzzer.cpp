// The pre-tokeniser's two scans on arbitrary valid UTF-8: the pieces that the 64-byte windows
// find (from class masks, whole ranges of letters at a time) must be the pieces of the general
// scan, one character at a time, at every piece of the text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/utf8.hpp"
#include "mirel_tokenizer/pretokenizer.hpp"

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
