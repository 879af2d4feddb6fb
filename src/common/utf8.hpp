// UTF-8 helpers shared by the cores. Inputs that reach the cores are valid UTF-8 unless a
// function says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvane::utf8 {

inline bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Whether a CJK Unified Ideograph (U+4E00 to U+9FFF, E4 B8 80 to E9 BF BF) starts at byte
// `pos` of valid UTF-8 `s`. Most of Chinese text is such characters, and they are all Lo.
inline bool is_unified_ideograph_at(const unsigned char* s, std::size_t pos) {
  return s[pos] >= 0xE5 ? s[pos] <= 0xE9 : s[pos] == 0xE4 && s[pos + 1] >= 0xB8;
}

// Length of the sequence that `lead` starts (1 for ASCII and for bytes that start none).
inline std::size_t sequence_length(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// Decodes the code point at `pos` of valid UTF-8 and advances `pos` past it.
inline char32_t decode(std::string_view text, std::size_t& pos) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char lead = s[pos];
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  if (lead < 0xE0) {
    char32_t c = ((lead & 0x1F) << 6) | (s[pos + 1] & 0x3F);
    pos += 2;
    return c;
  }
  if (lead < 0xF0) {
    char32_t c = ((lead & 0x0F) << 12) | ((s[pos + 1] & 0x3F) << 6) | (s[pos + 2] & 0x3F);
    pos += 3;
    return c;
  }
  char32_t c = ((lead & 0x07) << 18) | ((s[pos + 1] & 0x3F) << 12) | ((s[pos + 2] & 0x3F) << 6) |
               (s[pos + 3] & 0x3F);
  pos += 4;
  return c;
}

// Start of the character that ends at `end` (> 0) of valid UTF-8.
inline std::size_t previous_start(std::string_view text, std::size_t end) {
  std::size_t pos = end - 1;
  while (pos > 0 && is_continuation(static_cast<unsigned char>(text[pos]))) --pos;
  return pos;
}

// `text` (valid UTF-8) without the characters that `drop(c)` accepts at its start and end.
template <class Drop>
std::string_view trim(std::string_view text, Drop&& drop) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!drop(decode(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = previous_start(text, end);
    std::size_t next = start;
    if (!drop(decode(text, next))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

// Appends the UTF-8 form of `c` to `out` (any container with push_back of char).
template <class Out>
void append(Out& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The first ill-formed sequence of `bytes`: where it starts and how many bytes belong to it
// (0 when the bytes end inside it), counted as Python and Rust report decoding errors.
struct Utf8Error {
  std::size_t index;
  std::size_t length;
};

// False when `bytes` is well-formed UTF-8; else true with `error` set.
inline bool find_utf8_error(std::string_view bytes, Utf8Error& error) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char lead = s[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t width;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      width = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      width = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      width = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return error = {i, 1}, true;
    }
    if (i + 1 >= n) return error = {i, 0}, true;
    if (s[i + 1] < low || s[i + 1] > high) return error = {i, 1}, true;
    for (std::size_t k = 2; k < width; ++k) {
      if (i + k >= n) return error = {i, 0}, true;
      if (!is_continuation(s[i + k])) return error = {i, k}, true;
    }
    i += width;
  }
  return false;
}

// Number of code points of valid UTF-8.
inline std::size_t count_code_points(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char byte : text) count += !is_continuation(byte);
  return count;
}

}  // namespace orvane::utf8
