// Whole-text transformations of the keyword pipelines: full Unicode lowercasing (ICU, root
// locale, final sigma included) and trimming of White_Space characters.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace orvane::keyword_tokenizer {

// The full lowercase mapping of `text` (which may grow in bytes). Fails (ValueError) only when
// ICU reports an error, which valid UTF-8 input does not cause.
Result<std::string> to_lower(std::string_view text);

// `text` without leading and trailing White_Space characters.
std::string_view trim_white_space(std::string_view text);

}  // namespace orvane::keyword_tokenizer
