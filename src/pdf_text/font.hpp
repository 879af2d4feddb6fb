// The text encoding of one font: how a shown string splits into codes and which text each code
// gives. Simple fonts read one byte per code through a 256-entry table; composite (Type0) fonts
// split codes by their CMap's codespace and map them through ToUnicode, a Unicode-coded CMap, or
// CID -> Unicode of an Adobe character collection or of the embedded TrueType program. A code
// with no mapping contributes nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_text/builtin_tables.hpp"
#include "pdf_text/cmap.hpp"

namespace orvane::pdf_text {

// How the codes of a composite font are read before ToUnicode is consulted.
enum class CompositeCodes {
  identity,  // code = CID (Identity-H/V)
  cmap,      // code -> CID through the embedded CMap's cid ranges
  utf16,     // the code is UTF-16BE (Uni*-UCS2-* and Uni*-UTF16-* CMaps)
  none,      // only ToUnicode can give text
};

class Font {
 public:
  // A simple font: `text_by_code[c]` is the UTF-8 text of code c.
  static Font simple(const std::array<std::string, 256>& text_by_code);

  // A composite font. `code_cmap` holds the codespace (empty: two-byte codes) and, for
  // CompositeCodes::cmap, the cid ranges. `unicode_by_cid` (from the embedded TrueType program)
  // serves when neither ToUnicode nor a collection gives a CID's text.
  static Font composite(CompositeCodes codes, CMap code_cmap, std::optional<CMap> to_unicode,
                        std::optional<CidCollection> collection, std::vector<char32_t> unicode_by_cid);

  // Appends the text of the shown string `bytes`. False when `out` grows past `limit` bytes: it
  // then ends within one code's text (kMaxCodeText) past the limit.
  bool append_text(std::string_view bytes, std::string& out, std::size_t limit) const;

  // The code mappings the font holds, for the cost of keeping it.
  std::size_t mapped_codes() const;

 private:
  bool append_composite(std::string_view bytes, std::string& out, std::size_t limit) const;

  bool simple_ = true;
  // Simple: offset << 8 | length into pool_.
  std::array<std::uint32_t, 256> slots_{};
  std::string pool_;
  // Composite.
  CompositeCodes codes_ = CompositeCodes::none;
  CMap code_cmap_;
  std::optional<CMap> to_unicode_;
  std::optional<CidCollection> collection_;
  std::vector<char32_t> unicode_by_cid_;
};

}  // namespace orvane::pdf_text
