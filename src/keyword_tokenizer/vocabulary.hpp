// The fixed vocabulary of keyword analysis: the punctuation set and the stop-word
// table. Both are the program's own constants; nothing is read from Python.
#pragma once

#include <array>
#include <string_view>

namespace orvane::keyword_tokenizer {

// The 57 characters of PUNCTUATION in order (55 distinct), as UTF-8.
extern const std::string_view kPunctuation;

// The stop-word table in order: 226 entries, duplicates kept (221 distinct). WORDS_TO_IGNORE
// is built from it; STOP_WORDS is the set of its values.
inline constexpr std::size_t kStopWordTableSize = 226;
extern const std::array<std::string_view, kStopWordTableSize> kStopWordTable;

// True when `c` is one of the PUNCTUATION characters.
bool is_punctuation(char32_t c);

// True when every character of `text` is punctuation (true for the empty string).
bool is_all_punctuation(std::string_view text);

// `text` without its leading and trailing punctuation characters.
std::string_view trim_punctuation(std::string_view text);

// Membership in STOP_WORDS: exact, case-sensitive byte equality.
bool is_stop_word(std::string_view word);

}  // namespace orvane::keyword_tokenizer
