// Tables built into the module at build time (scripts/generators/gen_pdf_text_tables.cpp): the
// Adobe Glyph List, the single-byte base encodings, and the Adobe CID collections' CID-to-Unicode
// maps. All lookups read the embedded blob in place.
//
// Blob layout (little-endian u32): magic, glyph count, glyph index offset, encodings offset,
// collections offset. Encodings: 7 x 256 code points (0 = no glyph). Glyph index: entries of
// {name offset, name length, text offset, text length}, sorted by name. Collections: count, then
// {CID count, offsets offset} per collection; CID c's UTF-8 text spans offsets[c]..offsets[c+1].
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::pdf_text {

enum class BaseEncoding { standard, mac_roman, win_ansi, pdf_doc, mac_expert, symbol, zapf_dingbats };

enum class CidCollection { gb1, cns1, japan1, korea1 };

// The code point of `code` in `encoding`, 0 when the code has no glyph there.
char32_t base_encoding_code_point(BaseEncoding encoding, unsigned char code);

// The UTF-8 text of a glyph name: the Adobe Glyph List, then the uniXXXX(XXXX...) and
// uXXXX[XX] forms, then the components of "name.suffix" and "a_b_c" names. Appends nothing and
// returns false when the name means nothing.
bool append_glyph_name_text(std::string_view name, std::string& out);

// The UTF-8 text of `cid` in `collection` (empty when unmapped).
std::string_view cid_text(CidCollection collection, std::uint32_t cid);

}  // namespace orvane::pdf_text
