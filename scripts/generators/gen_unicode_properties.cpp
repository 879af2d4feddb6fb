// Build-time generator: writes the module's Unicode property table from ICU, the single
// source of Unicode truth for every core, as a two-stage table in a binary file
//   u32 block_count, u16 stage1[0x110000 >> 8], u16 blocks[block_count][256]
// (the token counter's NFC check derives its tables from it: gen_nfc_check_tables.cpp).
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>

#include "common/unicode_property_bits.hpp"

using namespace orvane::unicode;

static std::uint16_t properties_of(UChar32 c) {
  std::uint16_t bits = 0;
  const std::int8_t category = u_charType(c);
  switch (category) {
    case U_UPPERCASE_LETTER: case U_TITLECASE_LETTER: bits |= kLetter | kUpperOrTitle; break;
    case U_LOWERCASE_LETTER: bits |= kLetter | kLower; break;
    case U_MODIFIER_LETTER: case U_OTHER_LETTER: bits |= kLetter | kModifierOrOther; break;
    case U_NON_SPACING_MARK: case U_ENCLOSING_MARK: case U_COMBINING_SPACING_MARK: bits |= kMark; break;
    case U_DECIMAL_DIGIT_NUMBER: bits |= kNumber | kDecimalDigit; break;
    case U_LETTER_NUMBER: case U_OTHER_NUMBER: bits |= kNumber; break;
    case U_CONNECTOR_PUNCTUATION: bits |= kConnectorPunctuation; break;
    default: break;
  }
  if (u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) bits |= kWhiteSpace;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) bits |= kAlphabetic;
  if (u_hasBinaryProperty(c, UCHAR_JOIN_CONTROL)) bits |= kJoinControl;
  const UBlockCode block = ublock_getCode(c);
  if (u_hasBinaryProperty(c, UCHAR_IDEOGRAPHIC) || block == UBLOCK_CJK_UNIFIED_IDEOGRAPHS) bits |= kIdeographic;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  // A normalization boundary before it and no change on its own: NFC of a text is the NFC of
  // the pieces between such characters, so one followed by another is left as it is.
  if (U_SUCCESS(status) && nfc->hasBoundaryBefore(c) && nfc->isNormalized(icu::UnicodeString(c), status) &&
      U_SUCCESS(status)) {
    bits |= kNfcSegmentStart;
  }
  return bits;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PROPERTY_TABLE\n", argv[0]);
    return 2;
  }
  std::vector<std::uint16_t> stage1;
  std::vector<std::vector<std::uint16_t>> blocks;
  std::map<std::vector<std::uint16_t>, std::uint16_t> block_ids;
  for (UChar32 base = 0; base < 0x110000; base += 256) {
    std::vector<std::uint16_t> block(256);
    for (int i = 0; i < 256; ++i) block[i] = properties_of(base + i);
    auto [it, inserted] = block_ids.emplace(block, static_cast<std::uint16_t>(blocks.size()));
    if (inserted) blocks.push_back(block);
    stage1.push_back(it->second);
  }
  FILE* out = std::fopen(argv[1], "wb");
  if (!out) return 1;
  const std::uint32_t count = static_cast<std::uint32_t>(blocks.size());
  std::fwrite(&count, sizeof count, 1, out);
  std::fwrite(stage1.data(), sizeof(std::uint16_t), stage1.size(), out);
  for (const auto& block : blocks) std::fwrite(block.data(), sizeof(std::uint16_t), block.size(), out);
  return std::fclose(out) == 0 ? 0 : 1;
}
