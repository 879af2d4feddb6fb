/*
 * Builds a font's code-to-text tables and turns shown strings into UTF-8. A simple font packs its
 * 256 code texts into one pool and appends each byte's slot; a composite font splits strings into
 * codes by a codespace, tries ToUnicode first, then by its CompositeCodes decodes UTF-16, maps
 * code to CID or gives nothing, and takes a CID's text from a collection or the TrueType table.
 */
#include "pdf_text/font.hpp"

#include <algorithm>
#include <utility>

#include "common/utf8.hpp"

namespace orvane::pdf_text {

Font Font::simple(const std::array<std::string, 256>& text_by_code) {
  Font font;
  for (std::size_t code = 0; code < 256; ++code) {
    const std::string& text = text_by_code[code];
    // Cut to kMaxCodeText bytes after a whole character.
    std::size_t length = std::min(text.size(), kMaxCodeText);
    while (length < text.size() && length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    // The length fits the low 8 bits (at most 255) and the pool holds at most 256 × 255 bytes, so
    // the offset fits the upper 24 bits.
    font.slots_[code] = static_cast<std::uint32_t>(font.pool_.size() << 8 | length);
    font.pool_.append(text, 0, length);
  }
  return font;
}

Font Font::composite(CompositeCodes codes, CMap code_cmap, std::optional<CMap> to_unicode,
                     std::optional<CidCollection> collection, std::vector<char32_t> unicode_by_cid) {
  Font font;
  font.simple_ = false;
  font.codes_ = codes;
  font.code_cmap_ = std::move(code_cmap);
  font.to_unicode_ = std::move(to_unicode);
  font.collection_ = collection;
  font.unicode_by_cid_ = std::move(unicode_by_cid);
  return font;
}

bool Font::append_text(std::string_view bytes, std::string& out, std::size_t limit) const {
  if (!simple_) return append_composite(bytes, out, limit);
  // Each code gives at most kMaxCodeText bytes: most strings cannot reach the limit.
  const bool unchecked = out.size() <= limit && bytes.size() <= (limit - out.size()) / kMaxCodeText;
  // When unchecked holds, even 255 bytes per code stay within limit: with limit 1000 and out at
  // 490 bytes, (1000 - 490) / 255 = 2, so strings of up to 2 codes skip the per-code test.
  for (unsigned char code : bytes) {
    const std::uint32_t slot = slots_[code];
    out.append(pool_, slot >> 8, slot & 0xFF);
    if (!unchecked && out.size() > limit) return false;
  }
  return true;
}

std::size_t Font::mapped_codes() const {
  if (simple_) return 256;
  // A codespace table costs as much as 256 mappings.
  return (to_unicode_ ? to_unicode_->text_by_code.size() + 256 * to_unicode_->codespace.tables() : 0) +
         code_cmap_.cid_ranges.size() + 256 * code_cmap_.codespace.tables() + unicode_by_cid_.size();
}

bool Font::append_composite(std::string_view bytes, std::string& out, std::size_t limit) const {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  // Without a codespace of its own, an unknown CMap borrows ToUnicode's to split codes.
  const CMap& splitter =
      code_cmap_.codespace.empty() && to_unicode_ && codes_ == CompositeCodes::none ? *to_unicode_ : code_cmap_;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // Tested before each code, so out can end one code's text past limit; the final return covers
    // the last code.
    if (out.size() > limit) return false;
    // With no codespace ranges every code is two bytes.
    const std::size_t length = splitter.code_length(data + pos, bytes.size() - pos, 2);
    std::uint32_t code = 0;
    // Bytes form the code big-endian: 0x12 0x34 gives 0x1234.
    for (std::size_t i = 0; i < length; ++i) code = code << 8 | data[pos + i];
    const std::string_view code_bytes = bytes.substr(pos, length);
    pos += length;
    // A ToUnicode entry takes precedence over every other source.
    if (to_unicode_) {
      const auto found = to_unicode_->text_by_code.find(code);
      if (found != to_unicode_->text_by_code.end()) {
        out += found->second;
        continue;
      }
    }
    // identity keeps the CID equal to the code; cmap replaces it or skips an unmapped code.
    std::uint32_t cid = code;
    switch (codes_) {
      case CompositeCodes::utf16:
        append_utf16be(code_bytes, out);
        continue;
      case CompositeCodes::none:
        continue;
      case CompositeCodes::cmap:
        if (!code_cmap_.cid_of(code, cid)) continue;
        break;
      case CompositeCodes::identity:
        break;
    }
    if (collection_) {
      out += cid_text(*collection_, cid);
    } else if (cid < unicode_by_cid_.size() && unicode_by_cid_[cid] != 0) {
      utf8::append(out, unicode_by_cid_[cid]);
    }
  }
  return out.size() <= limit;
}

}  // namespace orvane::pdf_text
