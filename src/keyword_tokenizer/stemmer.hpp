// The Snowball English stemmer (Porter2 as of Snowball 2.0-2.2), through Snowball's own C
// library (Debian libstemmer-dev 2.2.0, linked in). The 3.x releases changed the exceptional
// forms, so the build refuses any other major version.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace orvane::keyword_tokenizer {

// Appends the stem of `word` (taken exactly as given: no lowercasing) to `out`. Fails
// (ValueError) only if the stemmer cannot be created or runs out of memory.
Status append_stem(std::string_view word, std::string& out);

// False when Snowball is certain to return `word` unchanged: fewer than three characters, or
// no ASCII letter and no apostrophe (Chinese pieces, numbers).
bool stem_may_change(std::string_view word);

// The stem of `word`.
Result<std::string> stem(std::string_view word);

}  // namespace orvane::keyword_tokenizer
