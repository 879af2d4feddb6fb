// The text of one page: its content streams (and the Form XObjects they draw) walked with the
// text rules — "Tf" selects the current font's encoding, "Tj"/"TJ" append decoded strings (an
// array adds a space after its elements, an adjustment below -100 adds a space), "ET" ends
// the stretch since the latest "Tf" with a line feed unless it already ends with one.
// Fonts are loaded once per document and kept by the PageReader; form contents are decoded on
// their first draw in a page and released when the page is done. Every page is bounded (content,
// form draws, text) and so is the whole document (document_budget.hpp).
#pragma once

#include <qpdf/QPDFObjectHandle.hh>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "common/result.hpp"
#include "pdf_text/document_budget.hpp"
#include "pdf_text/font.hpp"

namespace orvane::pdf_text {

// Content bytes lexed for one page, forms counted at every draw: bounds forms that draw each
// other many times over (ten draws per level over twelve levels would be 10^12 draws).
inline constexpr std::size_t kMaxPageContent = std::size_t{512} << 20;
inline constexpr std::size_t kMaxPageFormDraws = 1 << 15;
inline constexpr std::size_t kMaxPageText = std::size_t{64} << 20;  // UTF-8 bytes

class PageReader {
 public:
  // The page's text, or the description of why it cannot be extracted (a stream that cannot be
  // decoded, broken content or CMap syntax, "Tf" without a font name, a limit passed). Throws
  // what qpdf throws, and std::bad_alloc.
  Result<std::string> page_text(QPDFObjectHandle page);

  // The encoding of font `name` of the resources of `owner` (the object number and generation of
  // the page or form that holds them), loaded on first use (nullptr: no encoding). An indirect
  // font is one font wherever it is named; a direct one is known by its owner and name.
  Result<const Font*> font(QPDFObjectHandle dictionary, std::uint64_t owner, const std::string& name);

  // The decoded content of a form XObject for the page being read, decoded on its first draw
  // within `room` bytes (past them, the page's content limit is passed).
  Result<const std::string*> form_content(QPDFObjectHandle form, std::size_t room);

  DocumentBudget& budget() { return budget_; }

 private:
  DocumentBudget budget_;
  std::unordered_map<std::uint64_t, std::optional<Font>> fonts_;
  std::map<std::pair<std::uint64_t, std::string>, std::optional<Font>> direct_fonts_;
  std::unordered_map<std::uint64_t, std::string> page_forms_;
};

}  // namespace orvane::pdf_text
