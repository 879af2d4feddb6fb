// The PDF content lexer on arbitrary bytes: every token lies within the input or the lexer's
// own buffer, the lexer always moves forward (at most one token per input byte, plus the end),
// and inline image data is skipped wherever an "ID" keyword appears.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pdf_text/content_lexer.hpp"

using orvane::pdf_text::ContentLexer;
using orvane::pdf_text::Token;
using orvane::pdf_text::TokenKind;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  ContentLexer lexer(input);
  std::size_t tokens = 0;
  for (;;) {
    const Token token = lexer.next();
    if (token.kind == TokenKind::end || token.kind == TokenKind::error) break;
    if (++tokens > size) __builtin_trap();
    // Reading every byte lets the sanitizer see a view that outlives its buffer.
    volatile unsigned char sum = 0;
    for (unsigned char byte : token.text) sum = sum + byte;
    if (token.kind == TokenKind::keyword && token.text == "ID") lexer.skip_inline_image();
  }
  return 0;
}
