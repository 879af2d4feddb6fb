// Unicode of the glyphs of a TrueType/OpenType font program, from its 'cmap' table (Windows
// Unicode subtables of format 4 or 12, else the first Unicode-platform one). Used for composite
// fonts that carry neither ToUnicode nor a known character collection. Malformed tables give
// what could be read.
#pragma once

#include <string_view>
#include <vector>

namespace orvane::pdf_text {

// `result[gid]` is the code point of glyph `gid` (0 when no code maps to it); the lowest code
// point wins when several map to one glyph. Empty when the program has no usable 'cmap'.
std::vector<char32_t> glyph_code_points(std::string_view program);

}  // namespace orvane::pdf_text
