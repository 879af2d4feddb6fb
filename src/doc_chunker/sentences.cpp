#include <cstdint>
#include <cstring>

#include "common/unicode_properties.hpp"
#include "common/utf8.hpp"
#include "doc_chunker/doc_chunker.hpp"

namespace orvane::doc_chunker {
namespace {

constexpr std::string_view kIdeographicFullStop = "\xE3\x80\x82";  // 。

// Position of the next `byte` in `text` from `from`, or text.size().
std::size_t next_byte(std::string_view text, std::size_t from, char byte) {
  if (from >= text.size()) return text.size();
  const void* found = std::memchr(text.data() + from, byte, text.size() - from);
  return found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) : text.size();
}

}  // namespace

std::vector<std::string_view> split_sentences(std::string_view text) {
  std::vector<std::string_view> sentences;
  std::size_t start = 0;
  auto end_sentence = [&](std::size_t end) {
    const std::string_view sentence = utf8::trim(text.substr(start, end - start), unicode::is_white_space);
    if (!sentence.empty()) sentences.push_back(sentence);
    start = end;
  };
  // '.' and the lead byte of 。 never occur inside another character: the next of each is
  // found by memchr, and the nearer one is looked at.
  std::size_t dot = next_byte(text, 0, '.');
  std::size_t lead = next_byte(text, 0, kIdeographicFullStop[0]);
  while (dot < text.size() || lead < text.size()) {
    if (dot < lead) {
      if (dot + 1 < text.size() && text[dot + 1] == ' ') end_sentence(dot + 2);
      dot = next_byte(text, dot + 1, '.');
    } else {
      if (text.substr(lead, 3) == kIdeographicFullStop) end_sentence(lead + 3);
      lead = next_byte(text, lead + 1, kIdeographicFullStop[0]);
    }
  }
  end_sentence(text.size());
  return sentences;
}

bool is_page_marker(std::string_view text) {
  constexpr std::string_view kPrefix = "[page: ";
  if (!text.starts_with(kPrefix) || !text.ends_with(']')) return false;
  const std::string_view digits = text.substr(kPrefix.size(), text.size() - kPrefix.size() - 1);
  if (digits.empty()) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace orvane::doc_chunker
