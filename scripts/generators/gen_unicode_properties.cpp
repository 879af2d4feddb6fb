// Build-time generator: writes the module's Unicode property table from ICU, the single
// source of Unicode truth for every core. Outputs: a two-stage table as a binary file
//   u32 block_count, u16 stage1[0x110000 >> 8], u16 blocks[block_count][256]
// and the tables of the token counter's NFC check, from the same NFC segment starts
//   u64 bmp_starts[0x10000 / 64]   bit c: the BMP character c starts an NFC segment
//   u64 pair_may_not[0x10000 / 64] bit (lead << 8 | next): a character that does not may
//                                  start with these two bytes (its UTF-8 lead and the next)
//   u8 lead_may_not[256]           1: a character that does not may start with this byte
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

// Writes the NFC check's tables (layout above) to `path`.
static bool write_nfc_check_tables(const char* path) {
  std::vector<std::uint64_t> bmp_starts(0x10000 / 64), pair_may_not(0x10000 / 64);
  std::vector<std::uint8_t> lead_may_not(256);
  auto set = [](std::vector<std::uint64_t>& bits, std::uint32_t i) { bits[i / 64] |= std::uint64_t{1} << (i % 64); };
  for (UChar32 c = 0; c < 0x10000; ++c) {
    if (properties_of(c) & kNfcSegmentStart) {
      set(bmp_starts, static_cast<std::uint32_t>(c));
    } else if (c >= 0x80) {
      const std::uint32_t lead = c < 0x800 ? 0xC0 | c >> 6 : 0xE0 | c >> 12;
      lead_may_not[lead] = 1;
      set(pair_may_not, lead << 8 | (0x80 | ((c < 0x800 ? c : c >> 6) & 0x3F)));
    }
  }
  for (std::uint32_t lead = 0xF0; lead < 256; ++lead) {  // four-byte characters: always looked at
    lead_may_not[lead] = 1;
    for (std::uint32_t next = 0; next < 256; ++next) set(pair_may_not, lead << 8 | next);
  }
  FILE* out = std::fopen(path, "wb");
  if (!out) return false;
  std::fwrite(bmp_starts.data(), sizeof(std::uint64_t), bmp_starts.size(), out);
  std::fwrite(pair_may_not.data(), sizeof(std::uint64_t), pair_may_not.size(), out);
  std::fwrite(lead_may_not.data(), 1, lead_may_not.size(), out);
  return std::fclose(out) == 0;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PROPERTY_TABLE NFC_CHECK_TABLES\n", argv[0]);
    return 2;
  }
  if (!write_nfc_check_tables(argv[2])) return 1;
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
