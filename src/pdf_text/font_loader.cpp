/*
 * Reads a PDF font dictionary through qpdf and builds its Font, charging decoded streams and
 * mapped codes to the document's budget. load_font sends Type0 fonts to composite_font and all
 * others to simple_font. A simple font starts from a named base encoding or else the embedded
 * Type1 program's own encoding or one chosen by font name, then applies /Differences, then
 * ToUnicode. A composite font takes its code reading from a predefined CMap name or an embedded
 * CMap stream, adds ToUnicode and an Adobe collection, and only when neither exists the
 * descendant's TrueType cmap.
 */
#include "pdf_text/font_loader.hpp"

#include <string_view>
#include <utility>

#include "common/utf8.hpp"
#include "pdf_text/content_lexer.hpp"
#include "pdf_text/qpdf_streams.hpp"
#include "pdf_text/truetype_cmap.hpp"

namespace orvane::pdf_text {
namespace {

// Clear-text head of an embedded Type1 program read for its /Encoding.
constexpr std::size_t kType1HeadLimit = 64 << 10;
// Largest embedded TrueType program read for its 'cmap'.
constexpr std::size_t kMaxFontProgram = std::size_t{64} << 20;

using CodeTexts = std::array<std::string, 256>;

std::optional<BaseEncoding> base_encoding_named(std::string_view name) {
  if (name == "/StandardEncoding") return BaseEncoding::standard;
  if (name == "/WinAnsiEncoding") return BaseEncoding::win_ansi;
  if (name == "/MacRomanEncoding") return BaseEncoding::mac_roman;
  if (name == "/MacExpertEncoding") return BaseEncoding::mac_expert;
  if (name == "/PDFDocEncoding") return BaseEncoding::pdf_doc;
  return std::nullopt;
}

// Every slot is cleared first, so a code the base maps to 0 gives no text.
void fill_base(BaseEncoding encoding, CodeTexts& texts) {
  for (std::size_t code = 0; code < 256; ++code) {
    texts[code].clear();
    if (const char32_t c = base_encoding_code_point(encoding, static_cast<unsigned char>(code))) {
      utf8::append(texts[code], c);
    }
  }
}

// "dup <code> /<name> put" entries of a Type1 program's /Encoding; false when the program
// names StandardEncoding or has no encoding of its own.
bool type1_builtin_encoding(std::string_view program, CodeTexts& texts) {
  // Only the part before "eexec" is searched, so a "/Encoding" after it is never seen.
  const std::size_t eexec = program.find("eexec");
  if (eexec != std::string_view::npos) program = program.substr(0, eexec);
  const std::size_t at = program.find("/Encoding");
  if (at == std::string_view::npos) return false;
  // 9 is the length of "/Encoding", so lexing starts at its value.
  ContentLexer lexer(program.substr(at + 9));
  Token first = lexer.next();
  // A custom encoding starts with a number, as in "256 array"; anything else leaves texts
  // untouched.
  if (first.kind != TokenKind::number) return false;  // "StandardEncoding def"
  // Codes without a "dup … put" entry end up with no text.
  for (auto& text : texts) text.clear();
  // The last three tokens before each "put".
  double code = -1;
  std::string name;
  int state = 0;  // 0: want dup, 1: want code, 2: want name, 3: want put
  for (Token token = lexer.next(); token.kind != TokenKind::end && token.kind != TokenKind::error;
       token = lexer.next()) {
    if (token.kind == TokenKind::keyword && (token.text == "readonly" || token.text == "def")) break;
    // Any token out of the dup, code, name, put order resets the state, so "dup 65 /A put" maps 65
    // while a stray token inside an entry drops it.
    if (token.kind == TokenKind::keyword && token.text == "dup") {
      state = 1;
    } else if (state == 1 && token.kind == TokenKind::number) {
      code = token.number;
      state = 2;
    } else if (state == 2 && token.kind == TokenKind::name) {
      name.assign(token.text);
      state = 3;
    } else if (state == 3 && token.kind == TokenKind::keyword && token.text == "put") {
      // Codes outside 0 to 255 are dropped.
      if (code >= 0 && code < 256) {
        auto& text = texts[static_cast<std::size_t>(code)];
        text.clear();
        append_glyph_name_text(name, text);
      }
      state = 0;
    } else {
      state = 0;
    }
  }
  return true;
}

// dvips names the glyphs of its bitmap (Type3) fonts "a<code>" after the font's own code, which
// for TeX's text encodings is ASCII for printable characters.
bool dvips_glyph_text(std::string_view name, std::string& out) {
  // Two to four characters: 'a' and one to three digits, as in "a65", which gives "A".
  if (name.size() < 2 || name.size() > 4 || name[0] != 'a') return false;
  unsigned code = 0;
  for (char digit : name.substr(1)) {
    if (digit < '0' || digit > '9') return false;
    code = code * 10 + static_cast<unsigned>(digit - '0');
  }
  if (code < 0x21 || code > 0x7E) return false;
  out.push_back(static_cast<char>(code));
  return true;
}

std::string name_of(QPDFObjectHandle object) { return object.isName() ? object.getName() : std::string(); }

// The font's own encoding when /Encoding does not give a base.
Status default_encoding(QPDFObjectHandle font, QPDFObjectHandle descriptor, CodeTexts& texts, DocumentBudget& budget) {
  // The embedded Type1 program's encoding is used when its head is read and has one; otherwise the
  // choice falls to the font name.
  if (descriptor.isDictionary()) {
    QPDFObjectHandle program = descriptor.getKey("/FontFile");
    if (program.isStream()) {
      std::string head;
      if (append_stream_head(program, head, kType1HeadLimit, budget) && type1_builtin_encoding(head, texts)) {
        return ok_status();
      }
    }
  }
  const std::string base_font = name_of(font.getKey("/BaseFont"));
  // Subset fonts carry a "ABCDEF+" tag before the name.
  const std::string_view bare = base_font.size() > 8 && base_font[7] == '+'
                                    ? std::string_view(base_font).substr(8)
                                    : std::string_view(base_font);
  // base_font keeps its '/' unless a subset tag is cut off with it, so both forms are checked:
  // "/ABCDEF+Symbol" has '+' at index 7 and leaves "Symbol".
  if (bare == "/Symbol" || bare == "Symbol") {
    fill_base(BaseEncoding::symbol, texts);
  } else if (bare.find("ZapfDingbats") != std::string_view::npos) {
    fill_base(BaseEncoding::zapf_dingbats, texts);
  } else {
    fill_base(BaseEncoding::standard, texts);
  }
  return ok_status();
}

Result<std::optional<CMap>> to_unicode_cmap(QPDFObjectHandle font, DocumentBudget& budget) {
  QPDFObjectHandle stream = font.getKey("/ToUnicode");
  if (!stream.isStream()) return std::optional<CMap>();
  std::string program;
  if (Status decoded = append_stream_data(stream, program, budget); !decoded) return std::move(decoded).error();
  Result<CMap> cmap = parse_cmap(program);
  if (!cmap) return runtime_error("failed parsing ToUnicode CMap: " + cmap.error().message);
  return std::optional<CMap>(std::move(*cmap));
}

Result<std::optional<Font>> simple_font(QPDFObjectHandle font, DocumentBudget& budget) {
  CodeTexts texts;
  QPDFObjectHandle encoding = font.getKey("/Encoding");
  // A named /Encoding gives the base directly; a dictionary can name it in /BaseEncoding.
  std::optional<BaseEncoding> base = base_encoding_named(name_of(encoding));
  if (!base && encoding.isDictionary()) base = base_encoding_named(name_of(encoding.getKey("/BaseEncoding")));
  if (base) {
    fill_base(*base, texts);
  } else if (Status status = default_encoding(font, font.getKey("/FontDescriptor"), texts, budget); !status) {
    return std::move(status).error();
  }
  const bool type3 = name_of(font.getKey("/Subtype")) == "/Type3";
  if (encoding.isDictionary()) {
    QPDFObjectHandle differences = encoding.getKey("/Differences");
    if (differences.isArray()) {
      // Each integer sets the next code and each name fills it and advances: [65 /A /B] maps 65 to
      // A and 66 to B. Codes outside 0 to 255 are skipped but still advance.
      long long code = 0;
      for (QPDFObjectHandle item : differences.aitems()) {
        if (item.isInteger()) {
          code = item.getIntValue();
        } else if (item.isName()) {
          if (code >= 0 && code < 256) {
            auto& text = texts[static_cast<std::size_t>(code)];
            text.clear();
            const std::string name = item.getName();
            const std::string_view glyph = std::string_view(name).substr(1);
            // The dvips naming is tried only for Type3 fonts and only when the glyph name gave no
            // text.
            if (!append_glyph_name_text(glyph, text) && type3) dvips_glyph_text(glyph, text);
          }
          ++code;
        }
      }
    }
  }
  Result<std::optional<CMap>> to_unicode = to_unicode_cmap(font, budget);
  if (!to_unicode) return std::move(to_unicode).error();
  // ToUnicode is applied last, so its entries override both the base and /Differences; codes of
  // 256 and up cannot be read from a one-byte font and are ignored.
  if (*to_unicode) {
    for (const auto& [code, text] : (*to_unicode)->text_by_code) {
      if (code < 256) texts[code] = text;
    }
  }
  return std::optional<Font>(Font::simple(texts));
}

std::optional<CidCollection> collection_of(QPDFObjectHandle descendant) {
  if (!descendant.isDictionary()) return std::nullopt;
  QPDFObjectHandle info = descendant.getKey("/CIDSystemInfo");
  if (!info.isDictionary()) return std::nullopt;
  QPDFObjectHandle registry = info.getKey("/Registry");
  QPDFObjectHandle ordering = info.getKey("/Ordering");
  // Only Adobe collections with one of four orderings are recognised; any other gives no
  // collection.
  if (!registry.isString() || !ordering.isString() || registry.getStringValue() != "Adobe") return std::nullopt;
  const std::string name = ordering.getStringValue();
  if (name == "GB1") return CidCollection::gb1;
  if (name == "CNS1") return CidCollection::cns1;
  if (name == "Japan1") return CidCollection::japan1;
  if (name == "Korea1") return CidCollection::korea1;
  return std::nullopt;
}

// CID -> code point through the descendant's embedded TrueType program and its CIDToGIDMap
// (identity when absent). Empty when there is no such program.
Result<std::vector<char32_t>> truetype_unicode_by_cid(QPDFObjectHandle descendant, DocumentBudget& budget) {
  std::vector<char32_t> by_cid;
  if (!descendant.isDictionary()) return by_cid;
  QPDFObjectHandle descriptor = descendant.getKey("/FontDescriptor");
  QPDFObjectHandle program = descriptor.isDictionary() ? descriptor.getKey("/FontFile2") : QPDFObjectHandle::newNull();
  if (!program.isStream()) return by_cid;
  std::string data;
  if (Status decoded = append_stream_data(program, data, budget, kMaxFontProgram); !decoded) return std::move(decoded).error();
  const std::vector<char32_t> by_glyph = glyph_code_points(data);
  if (by_glyph.empty()) return by_cid;
  QPDFObjectHandle cid_to_gid = descendant.getKey("/CIDToGIDMap");
  // Without a map stream, as with the name /Identity, CIDs index the glyph table directly.
  if (!cid_to_gid.isStream()) return by_glyph;
  std::string map;
  // The map holds two bytes per CID, so 65536 CIDs fill at most 131072 bytes; the halving ignores
  // an odd last byte.
  if (Status decoded = append_stream_data(cid_to_gid, map, budget, 2 * 65536); !decoded) return std::move(decoded).error();
  by_cid.resize(map.size() / 2, 0);
  for (std::size_t cid = 0; cid < by_cid.size(); ++cid) {
    // Big-endian GID: bytes 0x00 0x05 at CID 3 send CID 3 to glyph 5; a GID past the glyph table
    // leaves 0, meaning no text.
    const std::size_t gid = static_cast<unsigned char>(map[2 * cid]) << 8 | static_cast<unsigned char>(map[2 * cid + 1]);
    if (gid < by_glyph.size()) by_cid[cid] = by_glyph[gid];
  }
  return by_cid;
}

// Codespace of the Uni*-UTF16-* CMaps: two bytes, four for surrogate pairs.
CMap utf16_codespace() {
  CMap cmap;
  // The surrogate values D800 to DFFF are left out of the two-byte ranges, so a high surrogate
  // starts a four-byte code; a lone low surrogate matches no range and falls back to the shortest
  // length, 2.
  cmap.codespace.add({2, {0x00, 0x00}, {0xD7, 0xFF}});
  cmap.codespace.add({4, {0xD8, 0x00, 0xDC, 0x00}, {0xDB, 0xFF, 0xDF, 0xFF}});
  cmap.codespace.add({2, {0xE0, 0x00}, {0xFF, 0xFF}});
  return cmap;
}

// (qpdf's headers build as C++17 only under clang 14: no string_view::ends_with here.)
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

CompositeCodes predefined_codes(std::string_view name, CMap& code_cmap) {
  if (name == "/Identity-H" || name == "/Identity-V") return CompositeCodes::identity;
  const bool unicode = name.substr(0, 4) == "/Uni";
  // UCS-2 CMaps keep the empty codespace, so every code is read as two bytes.
  if (unicode && (ends_with(name, "-UCS2-H") || ends_with(name, "-UCS2-V"))) {
    return CompositeCodes::utf16;
  }
  if (unicode && (ends_with(name, "-UTF16-H") || ends_with(name, "-UTF16-V"))) {
    code_cmap = utf16_codespace();
    return CompositeCodes::utf16;
  }
  return CompositeCodes::none;
}

Result<std::optional<Font>> composite_font(QPDFObjectHandle font, DocumentBudget& budget) {
  CMap code_cmap;
  CompositeCodes codes = CompositeCodes::none;
  QPDFObjectHandle encoding = font.getKey("/Encoding");
  if (encoding.isName()) {
    codes = predefined_codes(encoding.getName(), code_cmap);
  } else if (encoding.isStream()) {
    std::string program;
    if (Status decoded = append_stream_data(encoding, program, budget); !decoded) return std::move(decoded).error();
    Result<CMap> cmap = parse_cmap(program);
    if (!cmap) return runtime_error("invalid stream: encoding CMap: " + cmap.error().message);
    code_cmap = std::move(*cmap);
    // An embedded CMap with cid ranges is used as such; otherwise its usecmap name, given a '/' to
    // match the /Encoding name form, picks a predefined kind.
    if (!code_cmap.cid_ranges.empty()) {
      codes = CompositeCodes::cmap;
    } else {
      CMap used;
      codes = predefined_codes("/" + code_cmap.used_cmap, used);
      // The borrowed codespace is used only when the embedded CMap has none of its own.
      if (code_cmap.codespace.empty()) code_cmap.codespace = std::move(used.codespace);
    }
  }
  QPDFObjectHandle descendants = font.getKey("/DescendantFonts");
  // Only the first descendant is read; without one, the null handle makes the collection and
  // TrueType lookups give nothing.
  QPDFObjectHandle descendant = descendants.isArray() && descendants.getArrayNItems() > 0
                                    ? descendants.getArrayItem(0)
                                    : QPDFObjectHandle::newNull();
  Result<std::optional<CMap>> to_unicode = to_unicode_cmap(font, budget);
  if (!to_unicode) return std::move(to_unicode).error();
  const std::optional<CidCollection> collection = collection_of(descendant);
  std::vector<char32_t> unicode_by_cid;
  // The TrueType program is decoded only when no other source can give CID text, sparing the
  // budget its cost.
  if (!*to_unicode && !collection && codes != CompositeCodes::utf16) {
    Result<std::vector<char32_t>> from_program = truetype_unicode_by_cid(descendant, budget);
    if (!from_program) return std::move(from_program).error();
    unicode_by_cid = std::move(*from_program);
  }
  return std::optional<Font>(Font::composite(codes, std::move(code_cmap), std::move(*to_unicode), collection,
                                             std::move(unicode_by_cid)));
}

}  // namespace

Result<std::optional<Font>> load_font(QPDFObjectHandle font, DocumentBudget& budget) {
  // A non-dictionary is the only case of no font without an error; both loaders return either a
  // font or an error.
  if (!font.isDictionary()) return std::optional<Font>();
  Result<std::optional<Font>> loaded =
      name_of(font.getKey("/Subtype")) == "/Type0" ? composite_font(font, budget) : simple_font(font, budget);
  if (loaded && *loaded) {
    // The font's mappings are charged after it is built, so a font that overruns the document's
    // code count fails even though it loaded.
    if (Status charged = budget.charge_font_codes((*loaded)->mapped_codes()); !charged) return std::move(charged).error();
  }
  return loaded;
}

}  // namespace orvane::pdf_text
