#include "keyword_tokenizer/keyword_tokenizer.hpp"

#include <string>
#include <unordered_map>

#include "keyword_tokenizer/jieba_segmenter.hpp"
#include "keyword_tokenizer/patterns.hpp"
#include "keyword_tokenizer/stemmer.hpp"
#include "keyword_tokenizer/text_case.hpp"

namespace orvane::keyword_tokenizer {
namespace {

std::string_view clean_view(std::string_view token) {
  return is_special_case(token) ? token : trim_punctuation(token);
}

bool is_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Step A on `text`, appending to `out`.
Status english_tokens(std::string_view text, Keywords& out) {
  Status status = ok_status();
  for_each_english_token(text, [&](std::string_view match) {
    if (!status) return;
    const std::string_view cleaned = clean_view(match);
    std::string lowered;
    if (is_ascii(cleaned)) {
      lowered.assign(cleaned);
      for (char& ch : lowered) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + ('a' - 'A'));
      }
    } else {
      Result<std::string> lower = to_lower(cleaned);
      if (!lower) {
        status = std::move(lower).error();
        return;
      }
      lowered = std::move(*lower);
    }
    if (is_stop_word(lowered) || is_all_punctuation(lowered)) return;
    out.push_back(std::move(lowered));
  });
  return status;
}

// Stems within one call are memoised: prose repeats its words, and a hash lookup is several
// times cheaper than a Snowball run. The memo lives only for the call.
class StemMemo {
 public:
  Status stem_in_place(std::string& word) {
    auto it = memo_.find(word);
    if (it != memo_.end()) {
      word = it->second;
      return ok_status();
    }
    std::string stemmed;
    stemmed.reserve(word.size());
    if (Status status = append_stem(word, stemmed); !status) return status;
    memo_.emplace(word, stemmed);
    word = std::move(stemmed);
    return ok_status();
  }

 private:
  std::unordered_map<std::string, std::string> memo_;
};

}  // namespace

Result<Keywords> tokenize_and_filter(std::string_view input_text) {
  Keywords out;
  if (Status status = english_tokens(input_text, out); !status) return std::move(status).error();
  return out;
}

Result<Keywords> string_tokenizer(std::string_view text) {
  Result<std::string> lowered = to_lower(text);
  if (!lowered) return std::move(lowered).error();
  const std::string_view trimmed = trim_white_space(*lowered);

  Keywords tokens;
  if (contains_chinese(trimmed)) {
    std::vector<std::string_view> pieces;
    if (Status status = segment_chinese(trimmed, pieces); !status) return std::move(status).error();
    tokens.reserve(pieces.size());
    for (std::string_view piece : pieces) {
      if (is_all_punctuation(piece) || is_stop_word(piece)) continue;
      tokens.emplace_back(piece);
    }
  } else {
    // Step A already dropped the stop words.
    if (Status status = english_tokens(trimmed, tokens); !status) return std::move(status).error();
  }

  StemMemo memo;
  for (std::string& token : tokens) {
    if (Status status = memo.stem_in_place(token); !status) return std::move(status).error();
  }
  return tokens;
}

Result<Keywords> split_text_into_keywords(std::string_view text) {
  Result<Keywords> stems = string_tokenizer(text);
  if (!stems) return stems;
  Keywords& words = *stems;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (is_stop_word(words[i])) continue;
    if (kept != i) words[kept] = std::move(words[i]);
    ++kept;
  }
  words.resize(kept);
  return stems;
}

Result<std::string> clean_en_token(std::string_view token) { return std::string(clean_view(token)); }

Result<Keywords> stem_words(std::span<const std::string_view> words) {
  Keywords out(words.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (Status status = append_stem(words[i], out[i]); !status) return std::move(status).error();
  }
  return out;
}

Result<Keywords> stem_words(std::span<const std::string> words) {
  Keywords out(words.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (Status status = append_stem(words[i], out[i]); !status) return std::move(status).error();
  }
  return out;
}

}  // namespace orvane::keyword_tokenizer
