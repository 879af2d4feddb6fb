// Developer tool (CMake option ORVANE_DEV_TOOLS): runs one keyword primitive over stdin and
// prints the results for a differential check against the Python reference libraries.
//
//   keyword_cli MODE [--whole [--repeat N]]
// Records are the lines of stdin ("\n" removed), or all of stdin with --whole. For each record
// the tool prints its pieces, each followed by U+001F, then U+001E.
// Modes: seg (jieba segmenter), tokens (ENGLISH_TOKEN_REGEX matches), special (1 or 0 for
// SPECIAL_CASE_REGEX), clean, stem, lower, trim, taf (tokenize_and_filter), st
// (string_tokenizer), kw (split_text_into_keywords). With --repeat N the whole input is
// processed N times and the best time is printed on stderr instead of the results.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "keyword_tokenizer/jieba_segmenter.hpp"
#include "keyword_tokenizer/keyword_tokenizer.hpp"
#include "keyword_tokenizer/patterns.hpp"
#include "keyword_tokenizer/stemmer.hpp"
#include "keyword_tokenizer/text_case.hpp"

using namespace orvane::keyword_tokenizer;

namespace {

std::string output;

void piece(std::string_view p) {
  output.append(p);
  output.push_back('\x1f');
}

template <class T>
T unwrap(orvane::Result<T>&& r) {
  if (!r) {
    std::fprintf(stderr, "error: %s\n", r.error().message.c_str());
    std::exit(1);
  }
  return std::move(r).value();
}

bool run(std::string_view mode, std::string_view text) {
  if (mode == "seg") {
    std::vector<std::string_view> pieces;
    if (!segment_chinese(text, pieces)) return false;
    for (auto p : pieces) piece(p);
  } else if (mode == "tokens") {
    for_each_english_token(text, [](std::string_view m) { piece(m); });
  } else if (mode == "special") {
    piece(is_special_case(text) ? "1" : "0");
  } else if (mode == "clean") {
    piece(unwrap(clean_en_token(text)));
  } else if (mode == "stem") {
    piece(unwrap(stem(text)));
  } else if (mode == "lower") {
    piece(unwrap(to_lower(text)));
  } else if (mode == "trim") {
    piece(trim_white_space(text));
  } else if (mode == "taf" || mode == "st" || mode == "kw") {
    auto r = mode == "taf" ? tokenize_and_filter(text)
             : mode == "st" ? string_tokenizer(text)
                            : split_text_into_keywords(text);
    for (const auto& p : unwrap(std::move(r))) piece(p);
  } else {
    return false;
  }
  output.push_back('\x1e');
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s MODE [--whole]\n", argv[0]);
    return 2;
  }
  const std::string_view mode = argv[1];
  const bool whole = argc > 2 && std::string_view(argv[2]) == "--whole";
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  const int repeat = argc > 4 && std::string_view(argv[3]) == "--repeat" ? std::atoi(argv[4]) : 0;
  if (whole && repeat > 0) {
    double best = 1e300;
    for (int i = 0; i < repeat; ++i) {
      output.clear();
      const auto start = std::chrono::steady_clock::now();
      if (!run(mode, input)) return 2;
      best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::fprintf(stderr, "%s: %zu bytes, best of %d: %.2f ms\n", argv[1], input.size(), repeat, best);
    return 0;
  }
  if (whole) {
    if (!run(mode, input)) return 2;
  } else {
    std::size_t pos = 0;
    while (pos < input.size()) {
      std::size_t end = input.find('\n', pos);
      if (end == std::string::npos) end = input.size();
      if (!run(mode, std::string_view(input).substr(pos, end - pos))) return 2;
      pos = end + 1;
    }
  }
  std::fwrite(output.data(), 1, output.size(), stdout);
  return 0;
}
