// Build-time generator: writes the tables of the token counter's NFC check
// (src/mirel_tokenizer/nfc_check.cpp) from the NFC segment starts of the Unicode property table
// (gen_unicode_properties.cpp), so that both read the one answer ICU gave:
//   u64 bmp_starts[0x10000 / 64]   bit c: the BMP character c starts an NFC segment
//   u64 pair_may_not[0x10000 / 64] bit (lead << 8 | next): a character that does not may
//                                  start with these two bytes (its UTF-8 lead and the next)
//   u8 lead_may_not[256]           1: a character that does not may start with this byte
//   gen_nfc_check_tables PROPERTY_TABLE NFC_CHECK_TABLES
#include <cstdint>
#include <cstdio>
#include <vector>

#include "common/unicode_property_bits.hpp"

namespace {

// The property bits of the BMP from the two-stage table
//   u32 block_count, u16 stage1[0x110000 >> 8], u16 blocks[block_count][256]
bool read_bmp_properties(const char* path, std::vector<std::uint16_t>& properties) {
  FILE* in = std::fopen(path, "rb");
  if (!in) return false;
  std::uint32_t block_count = 0;
  std::vector<std::uint16_t> stage1(0x110000 >> 8);
  bool ok = std::fread(&block_count, sizeof block_count, 1, in) == 1 &&
            std::fread(stage1.data(), sizeof(std::uint16_t), stage1.size(), in) == stage1.size();
  std::vector<std::uint16_t> blocks(std::size_t{block_count} * 256);
  ok = ok && std::fread(blocks.data(), sizeof(std::uint16_t), blocks.size(), in) == blocks.size();
  std::fclose(in);
  if (!ok) return false;
  properties.resize(0x10000);
  for (std::uint32_t c = 0; c < 0x10000; ++c) {
    const std::uint16_t block = stage1[c >> 8];
    if (block >= block_count) return false;
    properties[c] = blocks[std::size_t{block} * 256 + (c & 0xFF)];
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PROPERTY_TABLE NFC_CHECK_TABLES\n", argv[0]);
    return 2;
  }
  std::vector<std::uint16_t> properties;
  if (!read_bmp_properties(argv[1], properties)) {
    std::fprintf(stderr, "%s: not a property table\n", argv[1]);
    return 1;
  }
  std::vector<std::uint64_t> bmp_starts(0x10000 / 64), pair_may_not(0x10000 / 64);
  std::vector<std::uint8_t> lead_may_not(256);
  auto set = [](std::vector<std::uint64_t>& bits, std::uint32_t i) { bits[i / 64] |= std::uint64_t{1} << (i % 64); };
  for (std::uint32_t c = 0; c < 0x10000; ++c) {
    if (properties[c] & orvane::unicode::kNfcSegmentStart) {
      set(bmp_starts, c);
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
  FILE* out = std::fopen(argv[2], "wb");
  if (!out) return 1;
  std::fwrite(bmp_starts.data(), sizeof(std::uint64_t), bmp_starts.size(), out);
  std::fwrite(pair_may_not.data(), sizeof(std::uint64_t), pair_may_not.size(), out);
  std::fwrite(lead_may_not.data(), 1, lead_may_not.size(), out);
  return std::fclose(out) == 0 ? 0 : 1;
}
