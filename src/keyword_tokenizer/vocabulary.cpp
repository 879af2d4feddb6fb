#include "keyword_tokenizer/vocabulary.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/utf8.hpp"

namespace orvane::keyword_tokenizer {

const std::string_view kPunctuation =
    "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"
    "\u3002\uFF1F\uFF01\uFF0C\u3001\uFF1B\uFF1A\u201C\u201D\u2018\u2019\uFF08\uFF09\u300A\u300B"
    "\u3010\u3011\u2026\u2026\u2014\u300E\u300F\u300C\u300D"
    "_";

const std::array<std::string_view, kStopWordTableSize> kStopWordTable = {
    "i", "me", "my", "myself", "we", "our", "ours", "ourselves", "you", "you're", "you've",
    "you'll", "you'd", "your", "yours", "yourself", "yourselves", "he", "him", "his", "himself",
    "she", "she's", "her", "hers", "herself", "it", "it's", "its", "itself", "they", "them",
    "their", "theirs", "themselves", "what", "which", "who", "whom", "this", "that", "that'll",
    "these", "those", "am", "is", "are", "was", "were", "be", "been", "being", "have", "has",
    "had", "having", "do", "does", "did", "doing", "a", "an", "the", "and", "but", "if", "or",
    "because", "as", "until", "while", "of", "at", "by", "for", "with", "about", "against",
    "between", "into", "through", "during", "before", "after", "above", "below", "to", "from",
    "up", "down", "in", "out", "on", "off", "over", "under", "again", "further", "then", "once",
    "here", "there", "when", "where", "why", "how", "all", "any", "both", "each", "few", "more",
    "most", "other", "some", "such", "no", "nor", "not", "only", "own", "same", "so", "than",
    "too", "very", "s", "t", "can", "will", "just", "don", "don't", "should", "should've", "now",
    "d", "ll", "m", "o", "re", "ve", "y", "ain", "aren", "aren't", "couldn", "couldn't", "didn",
    "didn't", "doesn", "doesn't", "hadn", "hadn't", "hasn", "hasn't", "haven", "haven't", "isn",
    "isn't", "ma", "mightn", "mightn't", "mustn", "mustn't", "needn", "needn't", "shan", "shan't",
    "shouldn", "shouldn't", "wasn", "wasn't", "weren", "weren't", "won", "won't", "wouldn",
    "wouldn't", "", "\\t", "\\n", "\\\\", "\n", "\t", "\\", " ", ",", ";", "/", ".", "-", "_", "(",
    ")", "[", "]", "{", "}", "?", "!", "'", "\"", ":", "explained", "describe", "explain",
    "summarize", "summary", "document", "article", "paper", "manuscript", "draft", "thesis", "pdf",
    "this", "that", "me", "help me", "that", "down", "translate", "tell", "introduce", "PDF"
};

namespace {

// ASCII members as a bitmap; the 23 others are checked by value (they are few, and text that
// reaches this test is mostly ASCII).
struct AsciiPunctuation {
  std::uint64_t bits[2] = {0, 0};
  constexpr AsciiPunctuation() {
    for (char32_t c = 0x21; c < 0x7F; ++c) {
      const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      if (!alnum) bits[c >> 6] |= std::uint64_t{1} << (c & 63);
    }
  }
};
constexpr AsciiPunctuation kAsciiPunctuation;

bool is_other_punctuation(char32_t c) {
  switch (c) {
    case 0x3002: case 0xFF1F: case 0xFF01: case 0xFF0C: case 0x3001: case 0xFF1B:
    case 0xFF1A: case 0x201C: case 0x201D: case 0x2018: case 0x2019: case 0xFF08:
    case 0xFF09: case 0x300A: case 0x300B: case 0x3010: case 0x3011: case 0x2026:
    case 0x2014: case 0x300E: case 0x300F: case 0x300C: case 0x300D:
      return true;
    default:
      return false;
  }
}

// STOP_WORDS: no stop word is longer than 16 bytes, so a word is compared as two 64-bit words
// (zero-padded) plus its length, in an open-addressing table of 512 slots (load under one
// half). Longer words are refused before anything else.
struct PaddedWord {
  std::uint64_t low = 0, high = 0;
  std::uint64_t length = 0;
  bool operator==(const PaddedWord&) const = default;
};

inline std::uint64_t load64(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline std::uint64_t load32(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Two overlapping loads cover any length up to 16 without a byte-wise copy (which stalls the
// loads that follow it); with the length in the key, the pair still identifies the word.
inline PaddedWord pad(std::string_view word) {
  const char* p = word.data();
  const std::size_t n = word.size();
  PaddedWord w;
  w.length = n;
  if (n >= 8) {
    w.low = load64(p);
    w.high = load64(p + n - 8);
  } else if (n >= 4) {
    w.low = load32(p) | (load32(p + n - 4) << 32);
  } else if (n > 0) {
    w.low = static_cast<unsigned char>(p[0]) | (std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8) |
            (std::uint64_t{static_cast<unsigned char>(p[n - 1])} << 16);
  }
  return w;
}

class StopWordSet {
 public:
  StopWordSet() {
    for (std::string_view word : kStopWordTable) {
      if (word.size() > kMaxLength) std::abort();  // the table is a constant: cannot happen
      const PaddedWord key = pad(word);
      std::size_t slot = hash(key);
      while (used_[slot] && slots_[slot] != key) slot = (slot + 1) & kMask;
      slots_[slot] = key;
      used_[slot] = true;
      if (!word.empty()) {
        const auto first = static_cast<unsigned char>(word[0]);
        first_bytes_[first >> 6] |= std::uint64_t{1} << (first & 63);
      }
    }
  }

  bool contains(std::string_view word) const {
    if (word.size() > kMaxLength) return false;
    // Most words that are not stop words are refused by their first byte (every stop word is
    // ASCII, so a Chinese piece never gets further).
    if (!word.empty()) {
      const auto first = static_cast<unsigned char>(word[0]);
      if (!((first_bytes_[first >> 6] >> (first & 63)) & 1)) return false;
    }
    const PaddedWord key = pad(word);
    for (std::size_t slot = hash(key); used_[slot]; slot = (slot + 1) & kMask) {
      if (slots_[slot] == key) return true;
    }
    return false;
  }

 private:
  static constexpr std::size_t kMaxLength = 16;
  static constexpr std::size_t kSlots = 512;
  static constexpr std::size_t kMask = kSlots - 1;

  static std::size_t hash(const PaddedWord& w) {
    const std::uint64_t h = (w.low * 0x9E3779B97F4A7C15ull) ^ (w.high * 0xC2B2AE3D27D4EB4Full) ^ w.length;
    return static_cast<std::size_t>((h ^ (h >> 29)) * 0xBF58476D1CE4E5B9ull >> 55) & kMask;
  }

  PaddedWord slots_[kSlots];
  bool used_[kSlots] = {};
  std::uint64_t first_bytes_[4] = {};
};

const StopWordSet& stop_word_set() {
  static const StopWordSet set;
  return set;
}

}  // namespace

bool is_punctuation(char32_t c) {
  if (c < 0x80) return (kAsciiPunctuation.bits[c >> 6] >> (c & 63)) & 1;
  return is_other_punctuation(c);
}

bool is_all_punctuation(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!is_punctuation(utf8::decode(text, pos))) return false;
  }
  return true;
}

std::string_view trim_punctuation(std::string_view text) { return utf8::trim(text, is_punctuation); }

bool is_stop_word(std::string_view word) { return stop_word_set().contains(word); }

}  // namespace orvane::keyword_tokenizer
