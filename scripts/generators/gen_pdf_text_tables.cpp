// Builds the PDF text tables from installed Debian data: the Adobe Glyph List (aglfn), the
// StandardEncoding, MacExpertEncoding, Symbol and ZapfDingbats encodings (ghostscript's
// encoding resources), WinAnsi, MacRoman and PDFDoc (qpdf's own tables), and the CID-to-Unicode
// maps of the Adobe-GB1/CNS1/Japan1/Korea1 collections (poppler-data).
//
// usage: gen_pdf_text_tables glyphlist.txt zapfdingbats.txt gs_std_e.ps gs_mex_e.ps
//        gs_sym_e.ps gs_dbt_e.ps Adobe-GB1-UCS2 Adobe-CNS1-UCS2 Adobe-Japan1-UCS2
//        Adobe-Korea1-UCS2 output.bin
// The layout is described in src/pdf_text/builtin_tables.hpp.
#include <qpdf/QUtil.hh>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/utf8.hpp"

namespace {

// Reads the whole file as raw bytes. An unreadable path throws a runtime_error naming it, which
// main reports before exiting with status 1.
std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("cannot read ") + path);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

// Appends the code points one after another, so a glyph that maps to several code points becomes
// one UTF-8 string.
std::string utf8_of(const std::vector<char32_t>& code_points) {
  std::string text;
  for (char32_t c : code_points) orvane::utf8::append(text, c);
  return text;
}

// "name;XXXX YYYY" lines (glyphlist.txt), '#' comments.
std::map<std::string, std::string> read_glyph_list(const char* path) {
  // Keyed by glyph name. emplace keeps the first line of a name that appears again later.
  std::map<std::string, std::string> names;
  std::istringstream lines(read_file(path));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto semicolon = line.find(';');
    if (semicolon == std::string::npos) continue;
    std::vector<char32_t> code_points;
    std::istringstream hex(line.substr(semicolon + 1));
    std::string unit;
    while (hex >> unit) code_points.push_back(static_cast<char32_t>(std::stoul(unit, nullptr, 16)));
    names.emplace(line.substr(0, semicolon), utf8_of(code_points));
  }
  return names;
}

// The 256 glyph names of a ghostscript encoding resource: "/name" tokens after the
// "/XxxEncoding" key, with "StandardEncoding a n getinterval aload pop" standing for n
// .notdef entries (only the control range uses it).
std::vector<std::string> read_gs_encoding(const char* path) {
  std::istringstream tokens(read_file(path));
  std::vector<std::string> names;
  std::string token;
  bool started = false;
  while (names.size() < 256 && tokens >> token) {
    // A token starting with '%' opens a comment, and getline drops the rest of its line.
    if (token[0] == '%') {
      std::getline(tokens, token);
      continue;
    }
    if (!started) {
      // Every token is skipped until the first "/...Encoding" name longer than 9 characters (such
      // as /StandardEncoding, 17 characters), which is the key before the names.
      started = token.size() > 9 && token[0] == '/' && token.substr(token.size() - 8) == "Encoding";
      continue;
    }
    // Inside the list, this token is followed by the start and count of getinterval. Only the
    // count is used, as that many .notdef entries.
    if (token == "StandardEncoding") {
      std::string start, count;
      tokens >> start >> count;
      names.insert(names.end(), std::stoul(count), ".notdef");
      continue;
    }
    if (token[0] == '/') {
      names.push_back(token.substr(1));
    } else if (token != "getinterval" && token != "aload" && token != "pop") {
      break;
    }
  }
  // Exactly 256 names are required. A short list, or a .notdef run that goes past 256, throws.
  if (names.size() != 256) throw std::runtime_error(std::string("bad encoding in ") + path);
  return names;
}

// 0 means "no single mapping". This is returned for empty text and for text holding more than one
// code point, when decode stops before the end.
std::uint32_t single_code_point(const std::string& utf8_text) {
  if (utf8_text.empty()) return 0;
  std::size_t pos = 0;
  const char32_t c = orvane::utf8::decode(utf8_text, pos);
  return pos == utf8_text.size() ? c : 0;
}

std::vector<std::uint32_t> encoding_from_names(const std::vector<std::string>& names,
                                               const std::map<std::string, std::string>& glyphs) {
  // Codes whose name the glyph list lacks stay 0.
  std::vector<std::uint32_t> table(256, 0);
  for (std::size_t code = 0; code < 256; ++code) {
    const auto found = glyphs.find(names[code]);
    if (found != glyphs.end()) table[code] = single_code_point(found->second);
  }
  return table;
}

// qpdf's single-byte tables; U+FFFD and control characters mean "no glyph".
std::vector<std::uint32_t> encoding_from_qpdf(std::string (*to_utf8)(std::string const&)) {
  std::vector<std::uint32_t> table(256, 0);
  for (int code = 0; code < 256; ++code) {
    // Each byte is converted alone. For example, byte 0x41 gives "A", which is 0x41.
    const std::uint32_t c = single_code_point(to_utf8(std::string(1, static_cast<char>(code))));
    // C0 controls, DEL and C1 (0x7F to 0x9F), U+FFFD, and empty or multi-code-point results (0)
    // all stay 0.
    if (c != 0xFFFD && c >= 0x20 && (c < 0x7F || c > 0x9F)) table[code] = c;
  }
  return table;
}

unsigned hex_value(const std::string& hex) { return static_cast<unsigned>(std::stoul(hex, nullptr, 16)); }

std::vector<char32_t> utf16_to_code_points(const std::string& hex) {
  std::vector<char32_t> out;
  // Four hex digits make one UTF-16 unit. Trailing digits short of four are ignored.
  for (std::size_t i = 0; i + 4 <= hex.size(); i += 4) {
    char32_t unit = hex_value(hex.substr(i, 4));
    // A high surrogate with a following unit is combined with it. D835 DC00 gives 0x10000 + (0x35
    // << 10) + 0 = 0x1D400, and i then skips the low unit.
    if (unit >= 0xD800 && unit < 0xDC00 && i + 8 <= hex.size()) {
      const char32_t low = hex_value(hex.substr(i + 4, 4));
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      i += 4;
    }
    out.push_back(unit);
  }
  return out;
}

// CID -> UTF-8 text from a "-UCS2" CMap (bfchar and bfrange blocks keyed by CID).
std::vector<std::string> read_collection(const char* path) {
  std::istringstream lines(read_file(path));
  std::vector<std::string> by_cid;
  std::string line;
  enum { kNone, kChar, kRange } block = kNone;
  // Grows the table up to cid, so unmapped CIDs read as empty strings. U+FFFD targets are not
  // stored, so those CIDs stay empty as well.
  auto set = [&](unsigned cid, std::string text) {
    if (cid >= by_cid.size()) by_cid.resize(cid + 1);
    if (text != "\xEF\xBF\xBD") by_cid[cid] = std::move(text);
  };
  while (std::getline(lines, line)) {
    // Block state follows the begin/end lines. Only lines inside a block that start with '<' are
    // read as mappings.
    if (line.find("beginbfchar") != std::string::npos) block = kChar;
    else if (line.find("beginbfrange") != std::string::npos) block = kRange;
    else if (line.find("endbf") != std::string::npos) block = kNone;
    else if (block != kNone && !line.empty() && line[0] == '<') {
      std::vector<std::string> fields;
      // Collects the hex text between each '<' and the next '>'.
      for (std::size_t open = line.find('<'); open != std::string::npos; open = line.find('<', open + 1)) {
        fields.push_back(line.substr(open + 1, line.find('>', open) - open - 1));
      }
      // A bfchar line is <cid> <utf16>. A bfrange line is <first> <last> <utf16 of first>.
      if (block == kChar && fields.size() == 2) {
        set(hex_value(fields[0]), utf8_of(utf16_to_code_points(fields[1])));
      } else if (block == kRange && fields.size() == 3) {
        std::vector<char32_t> target = utf16_to_code_points(fields[2]);
        // The bounds are inclusive, and the last code point rises by one per CID. For example,
        // <0001> <0003> <0041> maps CIDs 1, 2 and 3 to A, B and C.
        for (unsigned cid = hex_value(fields[0]); cid <= hex_value(fields[1]); ++cid) {
          set(cid, utf8_of(target));
          ++target.back();
        }
      }
    }
  }
  // A file without any mapping line throws.
  if (by_cid.empty()) throw std::runtime_error(std::string("no mapping in ") + path);
  return by_cid;
}

// A byte buffer in which an offset is reserved with u32(0) and filled in later by patch, which
// needs at + 4 <= size().
class Writer {
 public:
  std::uint32_t size() const { return static_cast<std::uint32_t>(bytes_.size()); }
  void u32(std::uint32_t value) {
    // Writes the lowest byte first, whatever the host byte order.
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<char>(value >> (8 * i)));
  }
  void patch(std::uint32_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<char>(value >> (8 * i));
  }
  void text(const std::string& value) { bytes_ += value; }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

}  // namespace

int main(int argc, char** argv) {
  // Eleven paths are required. The exit status is 2 on misuse and 1 on any thrown error.
  if (argc != 12) {
    std::fprintf(stderr, "usage: %s glyphlist zapfdingbats std mex sym dbt gb1 cns1 japan1 korea1 out\n",
                 argv[0]);
    return 2;
  }
  try {
    const auto glyphs = read_glyph_list(argv[1]);
    const auto dingbat_glyphs = read_glyph_list(argv[2]);
    // The order here is the encoding index in the output: 0 Standard, 1 MacRoman, 2 WinAnsi, 3
    // PDFDoc, 4 MacExpert, 5 Symbol and 6 ZapfDingbats, which is resolved with the separate
    // dingbat glyph list.
    const std::vector<std::vector<std::uint32_t>> encodings = {
        encoding_from_names(read_gs_encoding(argv[3]), glyphs),
        encoding_from_qpdf(&QUtil::mac_roman_to_utf8),
        encoding_from_qpdf(&QUtil::win_ansi_to_utf8),
        encoding_from_qpdf(&QUtil::pdf_doc_to_utf8),
        encoding_from_names(read_gs_encoding(argv[4]), glyphs),
        encoding_from_names(read_gs_encoding(argv[5]), glyphs),
        encoding_from_names(read_gs_encoding(argv[6]), dingbat_glyphs),
    };
    std::vector<std::vector<std::string>> collections;
    // Arguments 7 to 10 give the collections in order: GB1, CNS1, Japan1, Korea1.
    for (int i = 7; i < 11; ++i) collections.push_back(read_collection(argv[i]));

    // Header: magic, glyph count, glyph index, encodings, collection directory.
    Writer out;
    // The magic sits at offset 0 and the glyph count at 4. Slots at 8 (glyph index), 12
    // (encodings) and 16 (collections) are patched once each section starts.
    out.u32(0x5444504F);
    out.u32(static_cast<std::uint32_t>(glyphs.size()));
    const std::uint32_t header_slots = out.size();
    out.u32(0);
    out.u32(0);
    out.u32(0);

    // The encodings start right after the 20-byte header: 7 tables × 256 × 4 bytes = 7168 bytes,
    // ending at 7188.
    out.patch(header_slots + 4, out.size());
    for (const auto& table : encodings) {
      for (std::uint32_t c : table) out.u32(c);
    }

    // Glyph index: sorted (std::map order) entries of name offset/length, text offset/length.
    out.patch(header_slots, out.size());
    const std::uint32_t index_start = out.size();
    // All 16-byte entries are reserved first, so names and texts all follow the whole index.
    for (std::size_t i = 0; i < glyphs.size() * 4; ++i) out.u32(0);
    std::uint32_t entry = index_start;
    for (const auto& [name, text] : glyphs) {
      // Offsets count from the start of the file. Names and texts have no terminator and are read
      // by length.
      out.patch(entry, out.size());
      out.patch(entry + 4, static_cast<std::uint32_t>(name.size()));
      out.text(name);
      out.patch(entry + 8, out.size());
      out.patch(entry + 12, static_cast<std::uint32_t>(text.size()));
      out.text(text);
      entry += 16;
    }
    while (out.size() % 4) out.text(std::string(1, '\0'));

    // Collections: count, then per collection its CID count and the offset of its
    // cid_count + 1 text offsets (text of CID c is [offsets[c], offsets[c + 1])).
    out.patch(header_slots + 8, out.size());
    // The padding above keeps this count and every u32 after it 4-byte aligned.
    out.u32(static_cast<std::uint32_t>(collections.size()));
    const std::uint32_t directory = out.size();
    // The directory holds 8 bytes per collection: the CID count, then the offset of its offset
    // array.
    for (std::size_t i = 0; i < collections.size() * 2; ++i) out.u32(0);
    for (std::size_t i = 0; i < collections.size(); ++i) {
      const auto& by_cid = collections[i];
      out.patch(directory + 8 * i, static_cast<std::uint32_t>(by_cid.size()));
      out.patch(directory + 8 * i + 4, out.size());
      const std::uint32_t offsets = out.size();
      // There is one more offset than there are CIDs, so a length is offsets[c + 1] - offsets[c].
      // {"", "A", "BC"} gives text_at, text_at, text_at+1 and text_at+3, so CID 0 has zero length.
      for (std::size_t c = 0; c <= by_cid.size(); ++c) out.u32(0);
      std::uint32_t text_at = out.size();
      std::string pool;
      for (std::size_t c = 0; c < by_cid.size(); ++c) {
        // text_at is fixed before the pool is built, because the offsets point to where the pool
        // will be written after the array.
        out.patch(offsets + 4 * c, text_at + static_cast<std::uint32_t>(pool.size()));
        pool += by_cid[c];
      }
      out.patch(offsets + 4 * by_cid.size(), text_at + static_cast<std::uint32_t>(pool.size()));
      out.text(pool);
      while (out.size() % 4) out.text(std::string(1, '\0'));
    }

    // If opening fails, the write leaves the stream failed and the check below throws.
    std::ofstream file(argv[11], std::ios::binary);
    file.write(out.bytes().data(), static_cast<std::streamsize>(out.bytes().size()));
    if (!file) throw std::runtime_error("cannot write output");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "gen_pdf_text_tables: %s\n", error.what());
    return 1;
  }
  return 0;
}
