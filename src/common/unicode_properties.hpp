// Property lookup for any code point, from the table generated at build time from ICU.
#pragma once

#include <cstdint>

#include "common/unicode_property_bits.hpp"

// Layout of the embedded table: u32 block count, u16 stage1[0x1100], u16 blocks[count][256].
extern "C" const unsigned char orvane_blob_unicode_property_table_begin[];

namespace orvane::unicode {

inline std::uint16_t properties(char32_t c) {
  if (c >= 0x110000) return 0;
  const auto* stage1 =
      reinterpret_cast<const std::uint16_t*>(orvane_blob_unicode_property_table_begin + 4);
  const std::uint16_t* blocks = stage1 + 0x1100;
  return blocks[(static_cast<std::uint32_t>(stage1[c >> 8]) << 8) | (c & 0xFF)];
}

inline bool has(char32_t c, std::uint16_t bits) { return (properties(c) & bits) != 0; }

inline bool is_white_space(char32_t c) { return has(c, kWhiteSpace); }

}  // namespace orvane::unicode
