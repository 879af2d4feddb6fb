// Keyword analysis: the English and Chinese keyword pipelines and the
// per-token primitives they are built from. Pure C++; the binding converts, calls and raises.
//
// Every operation takes UTF-8 text and returns owned strings in text order, repeats kept.
// None fails on valid input: the errors (ValueError) stand for a failing lower layer (ICU,
// the Snowball stemmer running out of memory, a damaged compiled dictionary).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "keyword_tokenizer/vocabulary.hpp"

namespace orvane::keyword_tokenizer {

using Keywords = std::vector<std::string>;

// English-style tokens of `input_text` as written (no lowercasing or trimming first): each
// match of ENGLISH_TOKEN_REGEX cleaned, lowercased, and dropped when it is a stop word or only
// punctuation.
Result<Keywords> tokenize_and_filter(std::string_view input_text);

// The keyword pipeline: lowercase and trim; text with an ideograph of U+4E00..U+9FFF is cut by
// the jieba segmenter (pieces of punctuation only dropped), other text goes through
// tokenize_and_filter; stop words are dropped and every token is stemmed.
Result<Keywords> string_tokenizer(std::string_view text);

// string_tokenizer with stop words dropped once more after stemming. The hash embedding calls
// this for every text it embeds.
Result<Keywords> split_text_into_keywords(std::string_view text);

// The token unchanged when SPECIAL_CASE_REGEX matches anywhere in it; else the token without
// its leading and trailing punctuation. Case is kept.
Result<std::string> clean_en_token(std::string_view token);

// The Snowball English stem of each word, as given (no lowercasing), same length and order.
Result<Keywords> stem_words(std::span<const std::string_view> words);
Result<Keywords> stem_words(std::span<const std::string> words);

}  // namespace orvane::keyword_tokenizer
