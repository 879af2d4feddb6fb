// The TrueType 'cmap' reader on arbitrary bytes as a font program: it reads only inside the
// program and gives at most 65,536 glyphs, each a Unicode scalar value or 0.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "pdf_text/truetype_cmap.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<char32_t> glyphs =
      orvane::pdf_text::glyph_code_points(std::string_view(reinterpret_cast<const char*>(data), size));
  if (glyphs.size() > 65536) __builtin_trap();
  for (char32_t c : glyphs) {
    if (c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) __builtin_trap();
  }
  return 0;
}
