#include "keyword_tokenizer/stemmer.hpp"

#include <libstemmer.h>

#include <climits>
#include <memory>

namespace orvane::keyword_tokenizer {
namespace {

struct StemmerDelete {
  void operator()(sb_stemmer* stemmer) const { sb_stemmer_delete(stemmer); }
};

// A Snowball stemmer object keeps its working buffer inside, so it cannot be shared between
// threads; each thread that stems gets its own (they are small and live as long as the thread).
sb_stemmer* thread_stemmer() {
  thread_local std::unique_ptr<sb_stemmer, StemmerDelete> stemmer(
      sb_stemmer_new("english", "UTF_8"));
  return stemmer.get();
}

// Snowball changes only words that hold an ASCII letter or apostrophe (its suffixes, vowel
// classes, exceptions and the leading-apostrophe rule are all ASCII; 'Y' counts in step 1c),
// so other words, such as Chinese pieces and numbers, are their own stem.
bool has_stemmable_byte(std::string_view word) {
  for (unsigned char c : word) {
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    if (c == '\'') return true;
  }
  return false;
}

}  // namespace

bool stem_may_change(std::string_view word) {
  return word.size() >= 3 && has_stemmable_byte(word);  // fewer than 3 bytes: fewer than 3 characters
}

Status append_stem(std::string_view word, std::string& out) {
  if (!stem_may_change(word)) {
    out.append(word);
    return ok_status();
  }
  if (word.size() > static_cast<std::size_t>(INT_MAX)) {
    return value_error("failed to stem word: longer than 2147483647 bytes");
  }
  sb_stemmer* stemmer = thread_stemmer();
  if (!stemmer) return value_error("failed to create the Snowball English stemmer");
  const sb_symbol* stemmed = sb_stemmer_stem(
      stemmer, reinterpret_cast<const sb_symbol*>(word.data()), static_cast<int>(word.size()));
  if (!stemmed) return value_error("failed to stem word: out of memory");
  out.append(reinterpret_cast<const char*>(stemmed),
             static_cast<std::size_t>(sb_stemmer_length(stemmer)));
  return ok_status();
}

Result<std::string> stem(std::string_view word) {
  std::string out;
  if (Status status = append_stem(word, out); !status) return std::move(status).error();
  return out;
}

}  // namespace orvane::keyword_tokenizer
