// Chinese word segmentation as jieba 0.42.1 does it in accurate mode without HMM
// (jieba.lcut(text, HMM=False)), over jieba's default dictionary compiled in at build time.
//
// The text is split into blocks of [\u4E00-\u9FD5a-zA-Z0-9+#&._%-] and the rest. Outside the
// blocks every character is a piece of its own, except that "\r\n" stays one piece. A block is
// cut along the maximum-probability route through the DAG of dictionary words (sum of
// log(freq) - log(total); a character that starts no word counts with frequency 1; ties go to
// the longer word), and consecutive one-character pieces that are ASCII letters or digits are
// merged. The pieces, concatenated, give the text back.
#pragma once

#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace orvane::keyword_tokenizer {

// Appends the pieces of `text` (views into it) to `pieces`. Fails (ValueError) only if the
// compiled dictionary linked into the module is damaged.
Status segment_chinese(std::string_view text, std::vector<std::string_view>& pieces);

// Checks the compiled dictionary once; the segmenter is ready after it (nothing to parse).
Status jieba_dictionary_status();

}  // namespace orvane::keyword_tokenizer
