/*
 * Splits a decoded content stream or CMap into tokens, one per call of next(), moving pos_ through
 * data_. Each byte is classed by a 256-entry table as whitespace, delimiter or regular, and next()
 * dispatches on the first byte after whitespace and comments. Tokens that needed unescaping point
 * into the shared buffer_, which the next call overwrites; the others view data_ itself.
 * skip_inline_image must follow the "ID" keyword, or the image bytes would be lexed as tokens.
 */
#include "pdf_text/content_lexer.hpp"

#include <array>

namespace orvane::pdf_text {
namespace {

enum CharClass : unsigned char { kRegular = 0, kWhite = 1, kDelimiter = 2 };

// Every byte not listed, including bytes 128 to 255, stays kRegular (zero), so it continues names,
// numbers and keywords.
constexpr std::array<unsigned char, 256> make_classes() {
  std::array<unsigned char, 256> classes{};
  for (unsigned char c : {0, 9, 10, 12, 13, 32}) classes[c] = kWhite;
  for (unsigned char c : {'(', ')', '<', '>', '[', ']', '{', '}', '/', '%'}) classes[c] = kDelimiter;
  return classes;
}
constexpr auto kClasses = make_classes();

bool is_regular(unsigned char c) { return kClasses[c] == kRegular; }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A number token: optional sign(s), digits with at most one point. False for anything else.
bool parse_number(std::string_view text, double& value) {
  // Leading signs toggle the sign, so "--5" reads as 5 and "+-3" as -3.
  std::size_t i = 0;
  bool negative = false;
  while (i < text.size() && (text[i] == '-' || text[i] == '+')) negative ^= text[i++] == '-';
  double result = 0;
  double scale = 1;
  bool point = false;
  bool digits = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      digits = true;
      if (!point) {
        result = result * 10 + (c - '0');
      } else {
        scale /= 10;
        result += (c - '0') * scale;
      }
    } else if (c == '.' && !point) {
      point = true;
    } else {
      // A second point or any other byte rejects the token, so "1.2.3" or "3a" becomes a keyword.
      return false;
    }
  }
  // A lone "." or "-" has no digits and is left to regular() as a keyword.
  if (!digits) return false;
  value = negative ? -result : result;
  return true;
}

}  // namespace

Token ContentLexer::next() {
  const std::size_t size = data_.size();
  while (pos_ < size) {
    const unsigned char c = static_cast<unsigned char>(data_[pos_]);
    if (kClasses[c] == kWhite) {
      ++pos_;
      continue;
    }
    // A comment runs up to the line break, which the next pass of the loop skips as whitespace.
    if (c == '%') {
      while (pos_ < size && data_[pos_] != '\n' && data_[pos_] != '\r') ++pos_;
      continue;
    }
    switch (c) {
      case '(':
        ++pos_;
        return literal_string();
      case '<':
        if (pos_ + 1 < size && data_[pos_ + 1] == '<') {
          pos_ += 2;
          return {TokenKind::dict_begin, {}, 0};
        }
        ++pos_;
        return hex_string();
      case '>':
        if (pos_ + 1 < size && data_[pos_ + 1] == '>') {
          pos_ += 2;
          return {TokenKind::dict_end, {}, 0};
        }
        ++pos_;  // a stray '>' carries nothing
        continue;
      case '[':
        ++pos_;
        return {TokenKind::array_begin, {}, 0};
      case ']':
        ++pos_;
        return {TokenKind::array_end, {}, 0};
      case '/':
        ++pos_;
        return name();
      case ')':
        ++pos_;  // unbalanced
        continue;
      case '{':
      case '}':
        return {TokenKind::keyword, data_.substr(pos_++, 1), 0};
      default:
        return regular();
    }
  }
  return {};
}

// Called with pos_ just past the opening parenthesis; depth counts unescaped parentheses, so
// "(a(b)c)" gives the text "a(b)c".
Token ContentLexer::literal_string() {
  buffer_.clear();
  int depth = 1;
  const std::size_t size = data_.size();
  while (pos_ < size) {
    const char c = data_[pos_++];
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth == 0) return {TokenKind::string, buffer_, 0};
    } else if (c == '\\') {
      if (pos_ >= size) break;
      const char e = data_[pos_++];
      switch (e) {
        case 'n': buffer_.push_back('\n'); continue;
        case 'r': buffer_.push_back('\r'); continue;
        case 't': buffer_.push_back('\t'); continue;
        case 'b': buffer_.push_back('\b'); continue;
        case 'f': buffer_.push_back('\f'); continue;
        // A backslash before a line break joins the lines: the break, a CR LF pair included, adds
        // nothing.
        case '\r':
          if (pos_ < size && data_[pos_] == '\n') ++pos_;
          continue;
        case '\n':
          continue;
        default:
          break;
      }
      // Up to three octal digits form one byte and higher bits are dropped, so "\101" gives 'A'
      // and "\777" (511) gives 0xFF.
      if (e >= '0' && e <= '7') {
        unsigned value = static_cast<unsigned>(e - '0');
        for (int digits = 1; digits < 3 && pos_ < size && data_[pos_] >= '0' && data_[pos_] <= '7'; ++digits) {
          value = value * 8 + static_cast<unsigned>(data_[pos_++] - '0');
        }
        buffer_.push_back(static_cast<char>(value & 0xFF));
        continue;
      }
      buffer_.push_back(e);  // "\(", "\)", "\\" and unknown escapes stand for the character
      continue;
    }
    buffer_.push_back(c);
  }
  return {TokenKind::error, "unterminated string", 0};
}

Token ContentLexer::hex_string() {
  buffer_.clear();
  int high = -1;
  const std::size_t size = data_.size();
  while (pos_ < size) {
    const unsigned char c = static_cast<unsigned char>(data_[pos_++]);
    if (c == '>') {
      // An odd last digit gets a zero low nibble: "<A>" gives the byte 0xA0 and "<41 4>" gives
      // 0x41 0x40.
      if (high >= 0) buffer_.push_back(static_cast<char>(high << 4));
      return {TokenKind::string, buffer_, 0};
    }
    const int value = hex_value(c);
    if (value < 0) continue;  // whitespace, and junk that readers skip
    if (high < 0) {
      high = value;
    } else {
      buffer_.push_back(static_cast<char>((high << 4) | value));
      high = -1;
    }
  }
  return {TokenKind::error, "unterminated hex string", 0};
}

// Reads the regular bytes after '/'; "/ " gives a name with empty text.
Token ContentLexer::name() {
  const std::size_t start = pos_;
  const std::size_t size = data_.size();
  bool escaped = false;
  while (pos_ < size && is_regular(static_cast<unsigned char>(data_[pos_]))) {
    escaped |= data_[pos_] == '#';
    ++pos_;
  }
  std::string_view raw = data_.substr(start, pos_ - start);
  if (!escaped) return {TokenKind::name, raw, 0};
  buffer_.clear();
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // Only '#' followed by two hex digits is an escape: "/A#20B" gives "A B", while "/A#G" keeps
    // the '#'.
    if (raw[i] == '#' && i + 2 < raw.size() && hex_value(static_cast<unsigned char>(raw[i + 1])) >= 0 &&
        hex_value(static_cast<unsigned char>(raw[i + 2])) >= 0) {
      buffer_.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(raw[i + 1])) * 16 +
                                          hex_value(static_cast<unsigned char>(raw[i + 2]))));
      i += 2;
    } else {
      buffer_.push_back(raw[i]);
    }
  }
  return {TokenKind::name, buffer_, 0};
}

Token ContentLexer::regular() {
  const std::size_t start = pos_;
  const std::size_t size = data_.size();
  while (pos_ < size && is_regular(static_cast<unsigned char>(data_[pos_]))) ++pos_;
  const std::string_view text = data_.substr(start, pos_ - start);
  const char first = text[0];
  // Only tokens that start like a number are tried; one that fails, such as "-x", becomes a
  // keyword.
  if ((first >= '0' && first <= '9') || first == '-' || first == '+' || first == '.') {
    double value = 0;
    if (parse_number(text, value)) return {TokenKind::number, text, value};
  }
  return {TokenKind::keyword, text, 0};
}

void ContentLexer::skip_inline_image() {
  // The data starts after one whitespace byte and ends at "EI" standing between whitespace
  // and a delimiter, whitespace or the end.
  const std::size_t size = data_.size();
  // One whitespace byte after "ID" separates it from the data; any further whitespace belongs to
  // the image.
  if (pos_ < size && kClasses[static_cast<unsigned char>(data_[pos_])] == kWhite) ++pos_;
  for (std::size_t at = data_.find("EI", pos_); at != std::string_view::npos; at = data_.find("EI", at + 1)) {
    // at == pos_ covers empty data; the after test needs a non-regular byte or the end, so "EIX"
    // inside the data is passed over and the search resumes one byte later.
    const bool before = at == pos_ || kClasses[static_cast<unsigned char>(data_[at - 1])] == kWhite;
    const bool after = at + 2 == size || !is_regular(static_cast<unsigned char>(data_[at + 2]));
    if (before && after) {
      pos_ = at + 2;
      return;
    }
  }
  // Without a fitting "EI" the rest of the stream counts as image data and nothing more is lexed.
  pos_ = size;
}

}  // namespace orvane::pdf_text
