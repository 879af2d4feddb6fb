#include "keyword_tokenizer/patterns.hpp"

#include <cstdint>

#include "common/unicode_properties.hpp"
#include "common/utf8.hpp"

namespace orvane::keyword_tokenizer {
namespace {

using namespace orvane::unicode;

constexpr std::uint16_t kWordBits =
    kAlphabetic | kMark | kDecimalDigit | kConnectorPunctuation | kJoinControl;

constexpr bool ascii_word(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
constexpr bool ascii_letter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
constexpr bool ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Reading code points of valid UTF-8 with the class tests the patterns need.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  std::size_t size() const { return text_.size(); }
  unsigned char byte(std::size_t pos) const { return static_cast<unsigned char>(text_[pos]); }

  // If the character at `pos` is \w, the position after it; else 0 (never a valid answer,
  // since a character ends after position 0).
  std::size_t word_at(std::size_t pos) const {
    if (pos >= text_.size()) return 0;
    const unsigned char b = byte(pos);
    if (b < 0x80) return ascii_word(b) ? pos + 1 : 0;
    std::size_t next = pos;
    const char32_t c = utf8::decode(text_, next);
    return has(c, kWordBits) ? next : 0;
  }

  std::size_t digit_at(std::size_t pos) const {
    if (pos >= text_.size()) return 0;
    const unsigned char b = byte(pos);
    if (b < 0x80) return ascii_digit(b) ? pos + 1 : 0;
    std::size_t next = pos;
    const char32_t c = utf8::decode(text_, next);
    return has(c, kDecimalDigit) ? next : 0;
  }

  // End of the run of \w (or \d) that starts at `pos` (pos itself when there is none).
  std::size_t word_run(std::size_t pos) const {
    while (std::size_t next = word_at(pos)) pos = next;
    return pos;
  }
  std::size_t digit_run(std::size_t pos) const {
    while (std::size_t next = digit_at(pos)) pos = next;
    return pos;
  }

  bool byte_is(std::size_t pos, char c) const {
    return pos < text_.size() && text_[pos] == c;
  }

  // Start of the character that ends at `end` (> 0).
  std::size_t previous_start(std::size_t end) const { return utf8::previous_start(text_, end); }

 private:
  std::string_view text_;
};

// Branch 4, "(?:[\w\-']@)+\w+", at `pos`; the end of the match or 0. Greedy pairs, then a
// word run; when no \w follows the last pair, backtracking gives pairs back, and the \w+ then
// starts at the character of the pair given back (only one character, since '@' follows it).
std::size_t match_at_pairs(const Cursor& cur, std::size_t pos) {
  std::size_t q = pos;
  std::size_t pairs = 0;
  std::size_t fallback = 0;  // end of a later pair's \w character, best (last) one
  while (q < cur.size()) {
    std::size_t after;
    bool is_word = false;
    if (std::size_t w = cur.word_at(q)) {
      after = w;
      is_word = true;
    } else if (cur.byte(q) == '-' || cur.byte(q) == '\'') {
      after = q + 1;
    } else {
      break;
    }
    if (!cur.byte_is(after, '@')) break;
    if (pairs > 0 && is_word) fallback = after;
    ++pairs;
    q = after + 1;
  }
  if (pairs == 0) return 0;
  if (cur.word_at(q)) return cur.word_run(q);
  return fallback;
}

}  // namespace

bool is_word_char(char32_t c) {
  if (c < 0x80) return ascii_word(static_cast<unsigned char>(c));
  return has(c, kWordBits);
}

bool is_digit_char(char32_t c) {
  if (c < 0x80) return ascii_digit(static_cast<unsigned char>(c));
  return has(c, kDecimalDigit);
}

bool contains_chinese(std::string_view text) {
  // Bytes E4..E9 only ever lead a sequence, so every byte may be looked at.
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (utf8::is_unified_ideograph_at(s, i)) return true;
  }
  return false;
}

bool is_special_case(std::string_view token) {
  const Cursor cur(token);
  const std::size_t n = token.size();
  // 1. ^(?:[A-Za-z]\.)+
  if (n >= 2 && ascii_letter(cur.byte(0)) && token[1] == '.') return true;
  // 3. \d+%$
  if (n >= 2 && token[n - 1] == '%' && cur.digit_at(cur.previous_start(n - 1))) return true;
  // 2. \w+[@]\w+\.\w+ anywhere: around some '@', a \w before it, a \w run after it, then a
  //    full stop and a \w ('.' is no \w, so the run after '@' is taken whole).
  for (std::size_t at = token.find('@'); at != std::string_view::npos; at = token.find('@', at + 1)) {
    if (at == 0 || !cur.word_at(cur.previous_start(at))) continue;
    const std::size_t run_end = cur.word_run(at + 1);
    if (run_end == at + 1) continue;
    if (cur.byte_is(run_end, '.') && cur.word_at(run_end + 1)) return true;
  }
  // 4. ^(?:[\u4e00-\u9fff]+)$
  if (n == 0) return false;
  std::size_t pos = 0;
  while (pos < n) {
    const char32_t c = utf8::decode(token, pos);
    if (c < 0x4E00 || c > 0x9FFF) return false;
  }
  return true;
}

std::size_t match_english_token_at(std::string_view text, std::size_t pos) {
  const Cursor cur(text);
  const unsigned char b = cur.byte(pos);
  // 1. (?:[A-Za-z]\.)+
  if (ascii_letter(b) && cur.byte_is(pos + 1, '.')) {
    std::size_t q = pos + 2;
    while (q + 1 < text.size() && ascii_letter(cur.byte(q)) && text[q + 1] == '.') q += 2;
    return q - pos;
  }
  // 2. \d+(?:\.\d+)?%?
  if (cur.digit_at(pos)) {
    std::size_t q = cur.digit_run(pos);
    if (cur.byte_is(q, '.') && cur.digit_at(q + 1)) q = cur.digit_run(q + 1);
    if (cur.byte_is(q, '%')) ++q;
    return q - pos;
  }
  // 3. \w+(?:[-']\w+)*
  if (cur.word_at(pos)) {
    std::size_t q = cur.word_run(pos);
    while (q < text.size() && (text[q] == '-' || text[q] == '\'') && cur.word_at(q + 1)) {
      q = cur.word_run(q + 1);
    }
    return q - pos;
  }
  // 4. (?:[\w\-']@)+\w+ (reached only at a hyphen or an apostrophe)
  if (b == '-' || b == '\'') {
    const std::size_t end = match_at_pairs(cur, pos);
    return end ? end - pos : 0;
  }
  return 0;
}

}  // namespace orvane::keyword_tokenizer
