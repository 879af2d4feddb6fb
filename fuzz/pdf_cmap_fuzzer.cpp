// The CMap parser on arbitrary bytes as a CMap program. A map that parses keeps its bounds (code
// texts of at most kMaxCodeText bytes of whole UTF-8 characters, at most kMaxMappedCodes codes),
// its cid ranges sorted and disjoint, and answers look-ups: the input split into codes by the
// codespace, each code's CID and text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/utf8.hpp"
#include "pdf_text/cmap.hpp"

using namespace orvane::pdf_text;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  orvane::Result<CMap> cmap = parse_cmap(input);
  if (!cmap) return 0;
  if (cmap->text_by_code.size() > kMaxMappedCodes) __builtin_trap();
  for (const auto& [code, text] : cmap->text_by_code) {
    orvane::utf8::Utf8Error error;
    if (text.size() > kMaxCodeText || orvane::utf8::find_utf8_error(text, error)) __builtin_trap();
  }
  for (std::size_t i = 0; i < cmap->cid_ranges.size(); ++i) {
    const CidRange& range = cmap->cid_ranges[i];
    if (range.low > range.high || (i > 0 && cmap->cid_ranges[i - 1].high >= range.low)) __builtin_trap();
    std::uint32_t cid = 0;
    if (!cmap->cid_of(range.low, cid) || cid != range.first_cid) __builtin_trap();
    if (!cmap->cid_of(range.high, cid) || cid != range.first_cid + (range.high - range.low)) __builtin_trap();
  }
  std::size_t pos = 0;
  while (pos < size) {
    const std::size_t length = cmap->code_length(data + pos, size - pos, 2);
    if (length == 0 || length > 4 || length > size - pos) __builtin_trap();
    std::uint32_t code = 0;
    for (std::size_t i = 0; i < length; ++i) code = code << 8 | data[pos + i];
    std::uint32_t cid = 0;
    cmap->cid_of(code, cid);
    cmap->text_by_code.find(code);
    pos += length;
  }
  return 0;
}
