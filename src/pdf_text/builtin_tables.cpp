/*
 * Answers glyph-name, base-encoding and CID-to-text lookups by reading the blob embedded at build
 * time in place, at the offsets its header stores. A glyph name is first binary-searched in the
 * sorted index. It is then tried as uniXXXX and uXXXX[XX] forms, and as underscore-separated
 * components once any dot suffix is dropped. Encoding and CID lookups index their fixed tables
 * directly. Text is appended as UTF-8 or returned as a view into the blob.
 */
#include "pdf_text/builtin_tables.hpp"

#include <cstring>

#include "common/embedded_blob.hpp"
#include "common/utf8.hpp"

namespace orvane::pdf_text {
namespace {

ORVANE_EMBED_BLOB(tables_blob, ORVANE_PDF_TEXT_TABLES_PATH)

std::uint32_t read_u32(std::uint32_t offset) {
  std::uint32_t value;
  // memcpy avoids dereferencing a possibly unaligned pointer. The bytes are taken in host order.
  std::memcpy(&value, tables_blob().data() + offset, sizeof value);
  return value;
}

std::string_view blob_text(std::uint32_t offset, std::uint32_t length) {
  return {reinterpret_cast<const char*>(tables_blob().data()) + offset, length};
}

bool exact_glyph_text(std::string_view name, std::string& out) {
  std::uint32_t low = 0;
  // This is a half-open search over [low, high), with the glyph count at header offset 4 and the
  // index offset at 8.
  std::uint32_t high = read_u32(4);
  const std::uint32_t index = read_u32(8);
  while (low < high) {
    const std::uint32_t middle = (low + high) / 2;
    // Each entry is four u32 values: name offset, name length, text offset, text length.
    const std::uint32_t entry = index + 16 * middle;
    const std::string_view candidate = blob_text(read_u32(entry), read_u32(entry + 4));
    if (candidate == name) {
      out += blob_text(read_u32(entry + 8), read_u32(entry + 12));
      return true;
    }
    // string_view ordering compares bytes, so the index must be sorted the same way.
    if (candidate < name) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return false;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // A lower-case digit gives -1, so "uni00e9" is rejected.
  return -1;  // the glyph-name forms use upper-case hex digits only
}

bool valid_scalar(char32_t c) { return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF); }

// "uni" followed by groups of four hex digits, each a BMP scalar value.
bool uni_form(std::string_view digits, std::string& out) {
  // "uni00410042" has 8 digits, so it makes two groups, U+0041 and U+0042. They are built in a
  // local string so a bad later group leaves out untouched.
  if (digits.empty() || digits.size() % 4 != 0) return false;
  std::string text;
  for (std::size_t i = 0; i < digits.size(); i += 4) {
    char32_t c = 0;
    for (std::size_t j = i; j < i + 4; ++j) {
      const int d = hex_digit(digits[j]);
      if (d < 0) return false;
      c = c * 16 + static_cast<char32_t>(d);
    }
    if (!valid_scalar(c)) return false;
    utf8::append(text, c);
  }
  out += text;
  return true;
}

// "u" followed by four to six hex digits.
bool u_form(std::string_view digits, std::string& out) {
  // "u1F600" has five digits and gives U+1F600. It appends only after every check has passed.
  if (digits.size() < 4 || digits.size() > 6) return false;
  char32_t c = 0;
  for (char digit : digits) {
    const int d = hex_digit(digit);
    if (d < 0) return false;
    c = c * 16 + static_cast<char32_t>(d);
  }
  if (!valid_scalar(c)) return false;
  utf8::append(out, c);
  return true;
}

bool component_text(std::string_view component, std::string& out) {
  if (exact_glyph_text(component, out)) return true;
  // "uni" is tested before "u"; otherwise "uni0041" would be tried as a u form with the digits
  // "ni0041" and fail.
  if (component.starts_with("uni")) return uni_form(component.substr(3), out);
  if (component.starts_with("u")) return u_form(component.substr(1), out);
  return false;
}

}  // namespace

char32_t base_encoding_code_point(BaseEncoding encoding, unsigned char code) {
  // The encodings table offset sits at header offset 12. For example, win_ansi (2) with code 0x41
  // reads entry 2*256+65 = 577, which is byte 2308 of the table.
  return read_u32(read_u32(12) + 4 * (256 * static_cast<std::uint32_t>(encoding) + code));
}

bool append_glyph_name_text(std::string_view name, std::string& out) {
  if (exact_glyph_text(name, out)) return true;
  const std::size_t dot = name.find('.');
  // "f_i.alt" becomes "f_i". A listed full name was already matched above.
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  const std::size_t start = out.size();
  bool any = false;
  while (!name.empty()) {
    const std::size_t underscore = name.find('_');
    // A component that means nothing adds no text, while the others still do.
    any |= component_text(name.substr(0, underscore), out);
    if (underscore == std::string_view::npos) break;
    name.remove_prefix(underscore + 1);
  }
  // This keeps the promise of appending nothing when no component had text.
  if (!any) out.resize(start);
  return any;
}

std::string_view cid_text(CidCollection collection, std::uint32_t cid) {
  // The collections table offset sits at header offset 16. The count is skipped by +4, then each
  // collection has an 8-byte {CID count, offsets offset}; japan1 (2) is at +4+16.
  const std::uint32_t directory = read_u32(16) + 4 + 8 * static_cast<std::uint32_t>(collection);
  if (cid >= read_u32(directory)) return {};
  const std::uint32_t offsets = read_u32(directory + 4);
  const std::uint32_t begin = read_u32(offsets + 4 * cid);
  // offsets holds count+1 entries, so cid+1 is readable even for the last CID.
  return blob_text(begin, read_u32(offsets + 4 * (cid + 1)) - begin);
}

}  // namespace orvane::pdf_text
