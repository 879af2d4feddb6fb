/*
 * Lowercases UTF-8 text, mapping ASCII text byte by byte and sending any other text through ICU's
 * root-locale full lowercase mapping. Also trims White_Space characters from both ends, returning
 * a view rather than a copy.
 */
#include "keyword_tokenizer/text_case.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/utypes.h>

#include <climits>
#include <cstdint>
#include <cstring>

#include "common/unicode_properties.hpp"
#include "common/utf8.hpp"

namespace orvane::keyword_tokenizer {
namespace {

// ORs every byte together, eight at a time, then checks all high bits once. Any byte of 0x80 or
// above leaves a high bit set.
bool is_ascii(std::string_view text) {
  const char* p = text.data();
  std::size_t n = text.size();
  std::uint64_t any = 0;
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    any |= word;
  }
  for (; n > 0; ++p, --n) any |= static_cast<unsigned char>(*p);
  return (any & 0x8080808080808080ull) == 0;
}

}  // namespace

Result<std::string> to_lower(std::string_view text) {
  std::string out;
  // ASCII text (most English input) needs no case context: map the letters byte by byte.
  if (is_ascii(text)) {
    out.assign(text);
    for (char& ch : out) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + ('a' - 'A'));
    }
    return out;
  }
  // ICU takes the length as int32_t, so longer input would not fit.
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) {
    return value_error("failed to lowercase text: longer than 2147483647 bytes");
  }
  // Lowercasing can grow the text in bytes, so an eighth extra is reserved; 800 bytes reserve 900.
  out.reserve(text.size() + text.size() / 8);
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  // The empty locale id selects the root locale. Options are 0, and no edits are recorded.
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())),
                            sink, nullptr, status);
  if (U_FAILURE(status)) {
    return value_error(std::string("failed to lowercase text: ") + u_errorName(status));
  }
  return out;
}

// The result is a view into `text`.
std::string_view trim_white_space(std::string_view text) { return utf8::trim(text, unicode::is_white_space); }

}  // namespace orvane::keyword_tokenizer
