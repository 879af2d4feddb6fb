// Tokenizer for PDF content streams and CMaps over a decoded buffer: numbers, strings (literal
// and hex, unescaped), names (#xx decoded), array and dictionary brackets and keywords.
// Comments and whitespace are skipped; inline image data is skipped on request.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::pdf_text {

enum class TokenKind { end, number, string, name, array_begin, array_end, dict_begin, dict_end, keyword, error };

struct Token {
  TokenKind kind = TokenKind::end;
  // string: the unescaped bytes; name: the name without '/'; keyword: its bytes; error: a
  // description. Valid until the next call of next().
  std::string_view text;
  double number = 0;
};

class ContentLexer {
 public:
  explicit ContentLexer(std::string_view data) : data_(data) {}

  // The next token; `end` at the end of the data, `error` for an unterminated string.
  Token next();

  // Skips an inline image's data after its "ID" keyword, up to and including "EI".
  void skip_inline_image();

 private:
  Token literal_string();
  Token hex_string();
  Token name();
  Token regular();

  std::string_view data_;
  std::size_t pos_ = 0;
  std::string buffer_;
};

}  // namespace orvane::pdf_text
