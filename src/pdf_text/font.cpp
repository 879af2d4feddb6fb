#include "pdf_text/font.hpp"

#include <utility>

#include "common/utf8.hpp"

namespace orvane::pdf_text {

Font Font::simple(const std::array<std::string, 256>& text_by_code) {
  Font font;
  for (std::size_t code = 0; code < 256; ++code) {
    const std::string& text = text_by_code[code];
    const std::size_t length = std::min<std::size_t>(text.size(), 255);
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

void Font::append_text(std::string_view bytes, std::string& out) const {
  if (!simple_) {
    append_composite(bytes, out);
    return;
  }
  for (unsigned char code : bytes) {
    const std::uint32_t slot = slots_[code];
    out.append(pool_, slot >> 8, slot & 0xFF);
  }
}

void Font::append_composite(std::string_view bytes, std::string& out) const {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  // Without a codespace of its own, an unknown CMap borrows ToUnicode's to split codes.
  const CMap& splitter =
      code_cmap_.codespace.empty() && to_unicode_ && codes_ == CompositeCodes::none ? *to_unicode_ : code_cmap_;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t length = splitter.code_length(data + pos, bytes.size() - pos, 2);
    std::uint32_t code = 0;
    for (std::size_t i = 0; i < length; ++i) code = code << 8 | data[pos + i];
    const std::string_view code_bytes = bytes.substr(pos, length);
    pos += length;
    if (to_unicode_) {
      const auto found = to_unicode_->text_by_code.find(code);
      if (found != to_unicode_->text_by_code.end()) {
        out += found->second;
        continue;
      }
    }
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
}

}  // namespace orvane::pdf_text
