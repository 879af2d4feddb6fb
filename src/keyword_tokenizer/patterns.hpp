// The patterns of keyword analysis, as hand-written matchers of the pattern dialect:
// `\w` = Alphabetic, marks, Nd, Pc, Join_Control; `\d` = Nd; leftmost-first alternation;
// greedy repetition; "^"/"$" only at the very ends. Character properties come from the
// module's one Unicode table (src/common), so every core agrees on them.
//
// Performance note: the English token pattern is scanned once per text with one property
// lookup per code point (ASCII inline). Measured against PCRE2 10.42 with JIT, UTF mode and the
// classes spelt out ([\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Join_Control}]), finding all matches
// (identical lists): 3.4 ms vs 8.1 ms on 1 MB of English manual pages, 2.4 ms vs 4.5 ms on 1 MB
// of Chinese ones. The matchers also keep ICU (Unicode 15) as the one source of properties,
// where PCRE2 10.42 carries its own Unicode 14 tables.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace orvane::keyword_tokenizer {

bool is_word_char(char32_t c);   // \w
bool is_digit_char(char32_t c);  // \d

// CHINESE_REGEX "[\u4e00-\u9fff]": whether `text` holds at least one such ideograph.
bool contains_chinese(std::string_view text);

// SPECIAL_CASE_REGEX "^(?:[A-Za-z]\.)+|\w+[@]\w+\.\w+|\d+%$|^(?:[\u4e00-\u9fff]+)$",
// searched anywhere in `token`.
bool is_special_case(std::string_view token);

// Calls `emit(std::string_view match)` for every match of ENGLISH_TOKEN_REGEX in `text`, left
// to right and without overlap:
//   (?:[A-Za-z]\.)+ | \d+(?:\.\d+)?%? | \w+(?:[-']\w+)* | (?:[\w\-']@)+\w+
template <class Emit>
void for_each_english_token(std::string_view text, Emit&& emit);

// The match of ENGLISH_TOKEN_REGEX that starts at byte `pos`, as its length in bytes (0: no
// branch matches there).
std::size_t match_english_token_at(std::string_view text, std::size_t pos);

template <class Emit>
void for_each_english_token(std::string_view text, Emit&& emit) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t length = match_english_token_at(text, pos);
    if (length > 0) {
      emit(text.substr(pos, length));
      pos += length;
    } else {
      // Skip one character: lead byte, then its continuation bytes.
      ++pos;
      while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
    }
  }
}

}  // namespace orvane::keyword_tokenizer
