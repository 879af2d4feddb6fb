// The text of one page: its content streams (and the Form XObjects they draw) walked with the
// text rules — "Tf" selects the current font's encoding, "Tj"/"TJ" append decoded strings (an
// array adds a space after its elements, an adjustment below -100 adds a space), "ET" ends
// the stretch since the latest "Tf" with a line feed unless it already ends with one.
// Fonts and form contents are read once per document and kept by the PageReader.
#pragma once

#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/result.hpp"
#include "pdf_text/font.hpp"

namespace orvane::pdf_text {

class PageReader {
 public:
  // The page's text, or the description of why it cannot be extracted (a stream that cannot be
  // decoded, broken content or CMap syntax, "Tf" without a font name). Throws what qpdf throws.
  Result<std::string> page_text(QPDFObjectHandle page);

  // The encoding of a font dictionary, loaded on first use (nullptr: no encoding).
  Result<const Font*> font(QPDFObjectHandle dictionary);

  // The decoded content of a form XObject, decoded on first use.
  Result<const std::string*> form_content(QPDFObjectHandle form);

 private:
  std::unordered_map<std::uint64_t, std::optional<Font>> fonts_;
  std::deque<std::optional<Font>> direct_fonts_;
  std::unordered_map<std::uint64_t, std::string> forms_;
};

}  // namespace orvane::pdf_text
