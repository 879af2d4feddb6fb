// Bits of the Unicode property table (general category groups and binary properties).
#pragma once

#include <cstdint>

namespace orvane::unicode {

enum PropertyBit : std::uint16_t {
  kLetter = 1 << 0,                // L
  kUpperOrTitle = 1 << 1,          // Lu, Lt
  kLower = 1 << 2,                 // Ll
  kModifierOrOther = 1 << 3,       // Lm, Lo
  kMark = 1 << 4,                  // M
  kNumber = 1 << 5,                // N
  kDecimalDigit = 1 << 6,          // Nd
  kWhiteSpace = 1 << 7,            // White_Space
  kAlphabetic = 1 << 8,            // Alphabetic
  kConnectorPunctuation = 1 << 9,  // Pc
  kJoinControl = 1 << 10,          // Join_Control
  kIdeographic = 1 << 11,          // Ideographic or the CJK Unified Ideographs block
  kNfcSegmentStart = 1 << 12,      // NFC leaves it alone and never combines it with what precedes
};

}  // namespace orvane::unicode
