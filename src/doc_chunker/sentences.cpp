#include <cstdint>
#include <cstring>

#include "common/unicode_properties.hpp"
#include "common/utf8.hpp"
#include "doc_chunker/doc_chunker.hpp"

namespace orvane::doc_chunker {
namespace {

constexpr std::string_view kIdeographicFullStop = "\xE3\x80\x82";  // 。

// Whether the eight bytes at `data` hold a '.' or the lead byte of 。 (a zero byte after XOR
// with either, found by the borrow trick).
bool holds_terminator_byte(const char* data) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  std::uint64_t word;
  std::memcpy(&word, data, 8);
  auto has_zero_byte = [&](std::uint64_t x) { return ((x - kOnes) & ~x & kHighs) != 0; };
  return has_zero_byte(word ^ (kOnes * '.')) || has_zero_byte(word ^ (kOnes * 0xE3));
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
  // Byte by byte: '.' and the lead byte of 。 never occur inside another character. Eight
  // bytes that hold neither are passed at once.
  for (std::size_t pos = 0; pos < text.size();) {
    if (pos + 8 <= text.size() && !holds_terminator_byte(text.data() + pos)) {
      pos += 8;
      continue;
    }
    if (text[pos] == '.' && pos + 1 < text.size() && text[pos + 1] == ' ') {
      pos += 2;
      end_sentence(pos);
    } else if (text[pos] == kIdeographicFullStop[0] && text.substr(pos, 3) == kIdeographicFullStop) {
      pos += 3;
      end_sentence(pos);
    } else {
      ++pos;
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
