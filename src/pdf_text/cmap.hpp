// CMap programs as PDF fonts carry them: codespace ranges (1 to 4 bytes), bfchar/bfrange
// (code -> Unicode, UTF-16BE targets with offsets and arrays) and cidchar/cidrange (code -> CID).
// Parsing is lenient about entries it does not understand; only broken syntax fails. Hostile
// maps are bounded: a code's text is cut to kMaxCodeText bytes, and mappings past kMaxMappedCodes
// codes or kMaxMappedText bytes of text are left out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/result.hpp"

namespace orvane::pdf_text {

inline constexpr std::size_t kMaxCodeText = 255;  // UTF-8 bytes of one code's text
inline constexpr std::size_t kMaxMappedCodes = 1 << 20;
inline constexpr std::size_t kMaxMappedText = std::size_t{16} << 20;

struct CodespaceRange {
  std::uint8_t length;  // bytes per code
  std::uint8_t low[4];
  std::uint8_t high[4];
};

// The codespace ranges, looked up in constant time per code: for each code length, a table per
// byte position holds the set of ranges (one bit each) that admit each byte value, and a code
// has that length when one range admits all its bytes. Lengths are tried shortest first, as a
// reader takes one more byte while no range matches. Up to 64 distinct ranges of each length
// are kept; real CMaps have a handful.
class Codespace {
 public:
  void add(const CodespaceRange& range);
  bool empty() const { return shortest_ == 0; }

  // Length in bytes of the code starting at `bytes` (1 to 4, at most `available`); the shortest
  // range's length when none matches, `fallback` without ranges.
  std::size_t code_length(const unsigned char* bytes, std::size_t available, std::size_t fallback) const;

  // Tables held, for the cost of keeping the font.
  std::size_t tables() const;

 private:
  static constexpr std::size_t kMaxRangesPerLength = 64;
  using ByteTable = std::array<std::uint64_t, 256>;

  std::array<std::vector<CodespaceRange>, 4> ranges_;  // by length - 1
  std::array<std::vector<ByteTable>, 4> admits_;       // [length - 1][position][byte]
  std::size_t shortest_ = 0;
};

struct CidRange {
  std::uint32_t low;
  std::uint32_t high;
  std::uint32_t first_cid;  // the CID of `low`
};

struct CMap {
  Codespace codespace;
  std::unordered_map<std::uint32_t, std::string> text_by_code;  // UTF-8
  // Sorted and without overlaps: where the CMap's ranges overlap, the later definition won.
  std::vector<CidRange> cid_ranges;
  std::string used_cmap;  // the name given to usecmap

  std::size_t code_length(const unsigned char* bytes, std::size_t available, std::size_t fallback) const {
    return codespace.code_length(bytes, available, fallback);
  }

  // The CID of `code` by the cid ranges, in logarithmic time; false when unmapped.
  bool cid_of(std::uint32_t code, std::uint32_t& cid) const;
};

// Parses a CMap program. Errors carry the lexer's description.
Result<CMap> parse_cmap(std::string_view program);

// Appends the UTF-8 form of UTF-16BE `bytes` (surrogate pairs joined, lone surrogates dropped, an
// odd last byte read as a code point of its own).
void append_utf16be(std::string_view bytes, std::string& out);

}  // namespace orvane::pdf_text
