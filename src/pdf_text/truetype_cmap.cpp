/*
 * Builds a table from glyph id to Unicode code point for a TrueType/OpenType program.
 * glyph_code_points scans the table directory for the 'cmap' record, ranks that table's encoding
 * records to choose one subtable, and hands it to the format 4 or format 12 reader. Both readers
 * walk code ranges and pass each code and glyph to assign, which keeps the lowest valid code point
 * per glyph. Every read goes through Reader, which yields 0 for bytes outside the data instead of
 * failing. A truncated table therefore reads as zeros, which the loop bounds and assign's filters
 * turn into skipped entries.
 */
#include "pdf_text/truetype_cmap.hpp"

#include <cstdint>

namespace orvane::pdf_text {
namespace {

// Glyph ids at or above this are dropped, so assign never grows the vector past 65536 entries.
constexpr std::uint32_t kMaxGlyphs = 65536;
// Format 12 groups read at most, whatever count the subtable declares.
constexpr std::uint32_t kMaxGroups = 1 << 16;
// Codes visited over all segments or groups: overlapping ranges in a hostile font cannot make
// the walk quadratic.
constexpr std::uint32_t kMaxCodes = 1 << 20;

// Big-endian reads over the font bytes, where a read that runs past the end gives 0.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  // Written as a subtraction after the offset check, so offset + length cannot overflow and the
  // subtraction cannot wrap.
  bool has(std::size_t offset, std::size_t length) const {
    return offset <= data_.size() && length <= data_.size() - offset;
  }
  std::uint32_t u16(std::size_t offset) const {
    if (!has(offset, 2)) return 0;
    return static_cast<std::uint32_t>(byte(offset) << 8 | byte(offset + 1));
  }
  // If only one half is in range, that half reads as 0.
  std::uint32_t u32(std::size_t offset) const { return u16(offset) << 16 | u16(offset + 2); }

 private:
  std::uint32_t byte(std::size_t offset) const { return static_cast<unsigned char>(data_[offset]); }
  std::string_view data_;
};

// Glyph 0, code 0, surrogates and values past 0x10FFFF are ignored, and a 0 slot means unset. If
// codes 0x61 and then 0x41 both map to glyph 5, glyphs[5] ends as 0x41.
void assign(std::vector<char32_t>& glyphs, std::uint32_t gid, char32_t c) {
  if (gid == 0 || gid >= kMaxGlyphs || c == 0 || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return;
  if (gid >= glyphs.size()) glyphs.resize(gid + 1, 0);
  if (glyphs[gid] == 0 || c < glyphs[gid]) glyphs[gid] = c;
}

// Layout: segCountX2 at +6 and endCode from +14. Then a 2-byte pad, then the startCode, idDelta
// and idRangeOffset arrays, each with one u16 per segment.
void read_format4(const Reader& in, std::size_t at, std::vector<char32_t>& glyphs) {
  std::uint32_t budget = kMaxCodes;
  const std::uint32_t segments = in.u16(at + 6) / 2;
  const std::size_t ends = at + 14;
  const std::size_t starts = ends + 2 * segments + 2;
  const std::size_t deltas = starts + 2 * segments;
  const std::size_t range_offsets = deltas + 2 * segments;
  for (std::uint32_t i = 0; i < segments; ++i) {
    const std::uint32_t end = in.u16(ends + 2 * i);
    const std::uint32_t start = in.u16(starts + 2 * i);
    const std::uint32_t delta = in.u16(deltas + 2 * i);
    const std::uint32_t range_offset = in.u16(range_offsets + 2 * i);
    // Code 0xFFFF ends the walk, since that is the closing segment's code. The budget is shared by
    // all segments, so overlapping ranges cannot add up past kMaxCodes.
    for (std::uint32_t code = start; code <= end && code != 0xFFFF && budget > 0; ++code, --budget) {
      std::uint32_t gid;
      if (range_offset == 0) {
        // The addition wraps modulo 65536: code 0x41 with delta 0xFFE3 gives (0x41 + 0xFFE3) &
        // 0xFFFF = 0x24, glyph 36.
        gid = (code + delta) & 0xFFFF;
      } else {
        // The range offset counts from the address of its own slot, so the slot's position plus
        // the offset plus 2 per code past start indexes the glyph array. A glyph of 0 stays 0 and
        // gets no delta.
        gid = in.u16(range_offsets + 2 * i + range_offset + 2 * (code - start));
        if (gid != 0) gid = (gid + delta) & 0xFFFF;
      }
      assign(glyphs, gid, code);
    }
  }
}

// numGroups is at +12, followed by 12-byte groups of start code, end code and first glyph from
// +16.
void read_format12(const Reader& in, std::size_t at, std::vector<char32_t>& glyphs) {
  std::uint32_t budget = kMaxCodes;
  const std::uint32_t groups = in.u32(at + 12);
  for (std::uint32_t i = 0; i < groups && i < kMaxGroups && in.has(at + 16 + 12 * std::size_t{i}, 12); ++i) {
    const std::size_t group = at + 16 + 12 * std::size_t{i};
    const std::uint32_t start = in.u32(group);
    const std::uint32_t end = in.u32(group + 4);
    const std::uint32_t first_gid = in.u32(group + 8);
    // The code limit also stops the loop before it can wrap when a group's end is 0xFFFFFFFF.
    for (std::uint32_t code = start; code <= end && code <= 0x10FFFF && budget > 0 &&
                                     first_gid + (code - start) < kMaxGlyphs;
         ++code, --budget) {
      assign(glyphs, first_gid + (code - start), code);
    }
  }
}

}  // namespace

// The directory holds numTables at offset 4 and 16-byte records from offset 12, with the table
// offset 8 bytes into each record. When several records are tagged 'cmap', the last one wins.
std::vector<char32_t> glyph_code_points(std::string_view program) {
  const Reader in(program);
  const std::uint32_t tables = in.u16(4);
  std::size_t cmap = 0;
  for (std::uint32_t i = 0; i < tables && in.has(12 + 16 * std::size_t{i}, 16); ++i) {
    const std::size_t record = 12 + 16 * std::size_t{i};
    if (program.substr(record, 4) == "cmap") cmap = in.u32(record + 8);
  }
  std::vector<char32_t> glyphs;
  // An offset of 0 stands for "no cmap record found".
  if (cmap == 0 || !in.has(cmap, 4)) return glyphs;
  // Best subtable: Windows UCS-4 (3,10), Windows BMP (3,1), then any Unicode-platform one.
  std::size_t best = 0;
  int best_rank = 0;
  const std::uint32_t subtables = in.u16(cmap + 2);
  for (std::uint32_t i = 0; i < subtables && in.has(cmap + 4 + 8 * std::size_t{i}, 8); ++i) {
    const std::size_t record = cmap + 4 + 8 * std::size_t{i};
    const std::uint32_t platform = in.u16(record);
    const std::uint32_t encoding = in.u16(record + 2);
    // Platform 3 with any other encoding ranks 0 and is never chosen. Among records of equal rank
    // the first stays, because the comparison is strict.
    const int rank = platform == 3 && encoding == 10 ? 3 : platform == 3 && encoding == 1 ? 2 : platform == 0 ? 1 : 0;
    if (rank > best_rank) {
      best_rank = rank;
      // Subtable offsets count from the start of the cmap table.
      best = cmap + in.u32(record + 4);
    }
  }
  if (best_rank == 0) return glyphs;
  const std::uint32_t format = in.u16(best);
  // Formats other than 4 and 12 leave the result empty.
  if (format == 4) read_format4(in, best, glyphs);
  if (format == 12) read_format12(in, best, glyphs);
  return glyphs;
}

}  // namespace orvane::pdf_text
