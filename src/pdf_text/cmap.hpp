// CMap programs as PDF fonts carry them: codespace ranges (1 to 4 bytes), bfchar/bfrange
// (code -> Unicode, UTF-16BE targets with offsets and arrays) and cidchar/cidrange (code -> CID).
// Parsing is lenient about entries it does not understand; only broken syntax fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/result.hpp"

namespace orvane::pdf_text {

struct CodespaceRange {
  std::uint8_t length;  // bytes per code
  std::uint8_t low[4];
  std::uint8_t high[4];
};

struct CidRange {
  std::uint32_t low;
  std::uint32_t high;
  std::uint32_t first_cid;
};

struct CMap {
  std::vector<CodespaceRange> codespace;
  std::unordered_map<std::uint32_t, std::string> text_by_code;  // UTF-8
  std::vector<CidRange> cid_ranges;                              // in the order given
  std::string used_cmap;                                         // the name given to usecmap

  // Length in bytes of the code starting at `bytes` (1 to 4, at most `available`), by the
  // codespace ranges; the shortest range's length when none matches, `fallback` without ranges.
  std::size_t code_length(const unsigned char* bytes, std::size_t available, std::size_t fallback) const;

  // The CID of `code` by the cid ranges (later definitions win); false when unmapped.
  bool cid_of(std::uint32_t code, std::uint32_t& cid) const;
};

// Parses a CMap program. Errors carry the lexer's description.
Result<CMap> parse_cmap(std::string_view program);

// Appends the UTF-8 form of UTF-16BE `bytes` (surrogate pairs joined, lone surrogates dropped, an
// odd last byte read as a code point of its own).
void append_utf16be(std::string_view bytes, std::string& out);

}  // namespace orvane::pdf_text
