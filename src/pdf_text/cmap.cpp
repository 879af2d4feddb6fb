/*
 * Parses a CMap program, from content-lexer tokens, into codespace ranges, code-to-UTF-8 text, CID
 * ranges and a usecmap name. Parser::run drives a small state machine. begin/end keywords set the
 * current block, and strings and numbers gather in entry_ until the block's entry is complete; the
 * matching add_ method then stores it and clears entry_. Text targets are decoded from UTF-16BE,
 * cut to kMaxCodeText bytes, and counted against kMaxMappedCodes and kMaxMappedText. At the end,
 * the CID ranges are flattened into sorted disjoint pieces that cid_of binary-searches, while
 * Codespace keeps per-length byte tables for code_length.
 */
#include "pdf_text/cmap.hpp"

#include <algorithm>
#include <cstring>
#include <queue>

#include "common/utf8.hpp"
#include "pdf_text/builtin_tables.hpp"
#include "pdf_text/content_lexer.hpp"

namespace orvane::pdf_text {
namespace {

// Guards against ranges such as <00000000> <FFFFFFFF> that would expand without bound.
constexpr std::size_t kMaxRangeCodes = 1 << 16;

bool code_value(std::string_view bytes, std::uint32_t& value) {
  // The bytes are read big-endian, so <0102> gives 258. A u32 holds at most 4 bytes.
  if (bytes.empty() || bytes.size() > 4) return false;
  value = 0;
  for (unsigned char byte : bytes) value = (value << 8) | byte;
  return true;
}

std::vector<char32_t> utf16be_code_points(std::string_view bytes) {
  std::vector<char32_t> out;
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    const char32_t unit = static_cast<char32_t>(s[i] << 8 | s[i + 1]);
    if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
      const char32_t low = static_cast<char32_t>(s[i + 2] << 8 | s[i + 3]);
      if (low >= 0xDC00 && low < 0xE000) {
        // <D83D DE00> gives U+1F600.
        out.push_back(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    // An unpaired surrogate unit is dropped.
    if (unit >= 0xD800 && unit < 0xE000) continue;
    out.push_back(unit);
  }
  // A trailing odd byte becomes its own code point.
  if (i < bytes.size()) out.push_back(s[i]);
  return out;
}

// Cuts the UTF-8 `text` of a code after the last whole character that fits kMaxCodeText bytes.
void cut_code_text(std::string& text) {
  if (text.size() <= kMaxCodeText) return;
  std::size_t length = kMaxCodeText;
  while (length > 0 && utf8::is_continuation(static_cast<unsigned char>(text[length]))) --length;
  text.resize(length);
}

std::string utf8_of(const std::vector<char32_t>& code_points) {
  std::string text;
  for (char32_t c : code_points) {
    if (c >= 0xD800 && (c <= 0xDFFF || c > 0x10FFFF)) continue;
    utf8::append(text, c);
    // Encoding stops once past the limit, so a long target is never encoded in full before the
    // cut.
    if (text.size() > kMaxCodeText) break;
  }
  cut_code_text(text);
  return text;
}

// The ranges flattened into sorted, disjoint pieces, each keeping the CID numbering of the
// latest definition that covers it: a sweep over the range ends with the active ranges in a heap
// by definition order.
std::vector<CidRange> flatten(const std::vector<CidRange>& given) {
  std::vector<std::uint64_t> points;
  points.reserve(2 * given.size());
  for (const CidRange& range : given) {
    points.push_back(range.low);
    // Each range contributes low and high+1. u64 lets high 0xFFFFFFFF give 2^32 without wrapping.
    points.push_back(std::uint64_t{range.high} + 1);
  }
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  std::vector<std::size_t> by_low(given.size());
  for (std::size_t i = 0; i < by_low.size(); ++i) by_low[i] = i;
  std::stable_sort(by_low.begin(), by_low.end(), [&](std::size_t a, std::size_t b) { return given[a].low < given[b].low; });

  std::vector<CidRange> pieces;
  // The max-heap of indices puts the latest definition on top, so it owns the interval.
  std::priority_queue<std::size_t> active;  // the latest definition on top
  std::size_t next = 0;
  std::size_t last_owner = given.size();
  // Every code in [points[p], points[p+1]-1] is covered by the same ranges.
  for (std::size_t p = 0; p + 1 < points.size(); ++p) {
    const std::uint64_t at = points[p];
    while (next < by_low.size() && given[by_low[next]].low <= at) active.push(by_low[next++]);
    while (!active.empty() && std::uint64_t{given[active.top()].high} < at) active.pop();
    if (active.empty()) {
      // This resets the owner so a piece after a gap is never merged into the one before.
      last_owner = given.size();
      continue;
    }
    const std::size_t owner = active.top();
    const std::uint32_t high = static_cast<std::uint32_t>(points[p + 1] - 1);
    // A=[0,9] cid 100 and B=[5,6] cid 200 give [0,4]→100, [5,6]→200 and [7,9]→107.
    if (owner == last_owner && pieces.back().high + std::uint64_t{1} == at) {
      pieces.back().high = high;
      continue;
    }
    const CidRange& range = given[owner];
    pieces.push_back({static_cast<std::uint32_t>(at), high,
                      range.first_cid + (static_cast<std::uint32_t>(at) - range.low)});
    last_owner = owner;
  }
  return pieces;
}

enum class Block { none, codespace, bfchar, bfrange, cidchar, cidrange };

class Parser {
 public:
  explicit Parser(std::string_view program) : lexer_(program) {}

  Result<CMap> run() {
    std::string last_name;
    for (;;) {
      const Token token = lexer_.next();
      switch (token.kind) {
        case TokenKind::end:
          // Flattening waits until the end because a later definition overrides an earlier one.
          cmap_.cid_ranges = flatten(cid_ranges_);
          return std::move(cmap_);
        case TokenKind::error:
          return value_error(std::string(token.text));
        case TokenKind::keyword:
          keyword(token.text, last_name);
          break;
        case TokenKind::name:
          last_name.assign(token.text);
          // A code followed by a name, as in "<01> /space", completes the entry here.
          if (block_ == Block::bfchar && entry_.size() == 1) add_bfchar_name(token.text);
          break;
        case TokenKind::string:
        case TokenKind::number:
          entry_value(token);
          break;
        case TokenKind::array_begin:
          // An array counts only as a bfrange's third element: <00> <05> [<0041> ...].
          if (block_ == Block::bfrange && entry_.size() == 2) {
            in_array_ = true;
            array_.clear();
          }
          break;
        case TokenKind::array_end:
          if (in_array_) {
            in_array_ = false;
            add_bfrange_array();
          }
          break;
        case TokenKind::dict_begin:
        case TokenKind::dict_end:
          break;
      }
    }
  }

 private:
  struct Value {
    bool is_string;
    std::string bytes;
    double number;
  };

  void keyword(std::string_view word, const std::string& last_name) {
    // Any keyword discards a partial entry, so stray values never carry into the next block.
    entry_.clear();
    in_array_ = false;
    if (word.starts_with("begin")) {
      // "begincidrange" gives "cidrange". An unknown block leaves block_ none, so its values are
      // ignored.
      const std::string_view what = word.substr(5);
      block_ = what == "codespacerange" ? Block::codespace
               : what == "bfchar"       ? Block::bfchar
               : what == "bfrange"      ? Block::bfrange
               : what == "cidchar"      ? Block::cidchar
               : what == "cidrange"     ? Block::cidrange
                                        : Block::none;
    } else if (word.starts_with("end")) {
      block_ = Block::none;
    } else if (word == "usecmap") {
      // The name comes first, as in "/Base usecmap".
      cmap_.used_cmap = last_name;
    }
  }

  void entry_value(const Token& token) {
    if (in_array_) {
      if (token.kind == TokenKind::string) array_.emplace_back(token.text);
      return;
    }
    if (block_ == Block::none) return;
    entry_.push_back({token.kind == TokenKind::string, std::string(token.text), token.number});
    switch (block_) {
      case Block::codespace:
        if (entry_.size() == 2) add_codespace();
        break;
      case Block::bfchar:
        if (entry_.size() == 2) add_bfchar();
        break;
      case Block::bfrange:
        if (entry_.size() == 3) add_bfrange();
        break;
      case Block::cidchar:
        if (entry_.size() == 2) add_cid(entry_[0], entry_[0], entry_[1]);
        break;
      case Block::cidrange:
        if (entry_.size() == 3) add_cid(entry_[0], entry_[1], entry_[2]);
        break;
      case Block::none:
        break;
    }
  }

  void add_codespace() {
    const Value& low = entry_[0];
    const Value& high = entry_[1];
    // Both bounds must be strings of the same length, from 1 to 4 bytes.
    if (low.is_string && high.is_string && low.bytes.size() == high.bytes.size() && !low.bytes.empty() &&
        low.bytes.size() <= 4) {
      CodespaceRange range{static_cast<std::uint8_t>(low.bytes.size()), {}, {}};
      for (std::size_t i = 0; i < low.bytes.size(); ++i) {
        range.low[i] = static_cast<std::uint8_t>(low.bytes[i]);
        range.high[i] = static_cast<std::uint8_t>(high.bytes[i]);
      }
      cmap_.codespace.add(range);
    }
    entry_.clear();
  }

  // False once the map holds as many codes or as much text as it may: the rest is left out.
  bool set_text(std::uint32_t code, std::string text) {
    // Subtracting from the limit cannot wrap, because mapped_text_ never exceeds it. A code that
    // is set again is counted again.
    if (cmap_.text_by_code.size() >= kMaxMappedCodes || text.size() > kMaxMappedText - mapped_text_) return false;
    mapped_text_ += text.size();
    cmap_.text_by_code.insert_or_assign(code, std::move(text));
    return true;
  }

  void add_bfchar() {
    std::uint32_t code;
    if (entry_[0].is_string && entry_[1].is_string && code_value(entry_[0].bytes, code)) {
      set_text(code, utf8_of(utf16be_code_points(entry_[1].bytes)));
    }
    entry_.clear();
  }

  // A bfchar target given as a glyph name ("<01> /space").
  void add_bfchar_name(std::string_view name) {
    std::uint32_t code;
    std::string text;
    if (entry_[0].is_string && code_value(entry_[0].bytes, code) && append_glyph_name_text(name, text)) {
      cut_code_text(text);
      set_text(code, std::move(text));
    }
    entry_.clear();
  }

  bool range_bounds(std::uint32_t& low, std::uint32_t& high) const {
    return entry_[0].is_string && entry_[1].is_string && code_value(entry_[0].bytes, low) &&
           code_value(entry_[1].bytes, high) && low <= high;
  }

  void add_bfrange() {
    std::uint32_t low, high;
    if (entry_[2].is_string && range_bounds(low, high)) {
      std::vector<char32_t> target = utf16be_code_points(entry_[2].bytes);
      // Characters past what one code's text may hold would be cut anyway.
      if (target.size() > kMaxCodeText) target.resize(kMaxCodeText);
      if (!target.empty()) {
        // At most 65536 codes are expanded from one range.
        const std::uint32_t last = std::min<std::uint64_t>(high, std::uint64_t{low} + kMaxRangeCodes - 1);
        for (std::uint32_t code = low;; ++code) {
          if (!set_text(code, utf8_of(target))) break;
          // <20> <22> <0041> maps 0x20, 0x21 and 0x22 to A, B and C.
          ++target.back();
          // Testing after the store lets last be 0xFFFFFFFF without code wrapping and never
          // reaching it.
          if (code == last) break;
        }
      }
    }
    entry_.clear();
  }

  void add_bfrange_array() {
    std::uint32_t low, high;
    if (range_bounds(low, high)) {
      std::uint64_t code = low;
      for (const std::string& target : array_) {
        // Successive codes take successive strings. Extra strings are ignored and missing ones
        // leave codes unmapped; a u64 code cannot wrap past high.
        if (code > high || !set_text(static_cast<std::uint32_t>(code++), utf8_of(utf16be_code_points(target)))) break;
      }
    }
    entry_.clear();
  }

  void add_cid(const Value& low_value, const Value& high_value, const Value& cid) {
    std::uint32_t low, high;
    // The CID must be a number that fits a u32. cidchar passes its code as both bounds.
    if (low_value.is_string && high_value.is_string && !cid.is_string && cid.number >= 0 &&
        cid.number < 4294967296.0 && code_value(low_value.bytes, low) && code_value(high_value.bytes, high) &&
        low <= high) {
      cid_ranges_.push_back({low, high, static_cast<std::uint32_t>(cid.number)});
    }
    entry_.clear();
  }

  ContentLexer lexer_;
  CMap cmap_;
  Block block_ = Block::none;
  std::vector<Value> entry_;
  bool in_array_ = false;
  std::vector<std::string> array_;
  std::vector<CidRange> cid_ranges_;  // in the order given
  std::size_t mapped_text_ = 0;
};

}  // namespace

void Codespace::add(const CodespaceRange& range) {
  const std::size_t length = range.length;
  std::vector<CodespaceRange>& same = ranges_[length - 1];
  for (const CodespaceRange& known : same) {
    // A duplicate range is ignored.
    if (std::memcmp(known.low, range.low, length) == 0 && std::memcmp(known.high, range.high, length) == 0) return;
  }
  if (same.size() >= kMaxRangesPerLength) return;
  std::vector<ByteTable>& tables = admits_[length - 1];
  if (tables.empty()) tables.assign(length, ByteTable{});
  // Each range owns one bit, by its position in same.
  const std::uint64_t bit = std::uint64_t{1} << same.size();
  for (std::size_t position = 0; position < length; ++position) {
    // tables[position][byte] carries a range's bit when that range admits the byte there. An
    // unsigned counter lets a bound of 0xFF end the loop.
    for (unsigned byte = range.low[position]; byte <= range.high[position]; ++byte) tables[position][byte] |= bit;
  }
  same.push_back(range);
  shortest_ = shortest_ == 0 ? length : std::min(shortest_, length);
}

std::size_t Codespace::code_length(const unsigned char* bytes, std::size_t available, std::size_t fallback) const {
  // With no codespace, the fallback length is used, clipped to the bytes available.
  if (shortest_ == 0) return std::min(fallback, available);
  for (std::size_t length = 1; length <= std::min<std::size_t>(4, available); ++length) {
    const std::vector<ByteTable>& tables = admits_[length - 1];
    if (tables.empty()) continue;
    // A nonzero AND means a single range admits every byte, and the shortest such length wins.
    // With <00>-<80> and <8140>-<9FFC>, the bytes 81 40 give 2.
    std::uint64_t admitted = tables[0][bytes[0]];
    for (std::size_t position = 1; position < length && admitted != 0; ++position) {
      admitted &= tables[position][bytes[position]];
    }
    if (admitted != 0) return length;
  }
  // When no range matches, the shortest codespace length is consumed.
  return std::min(shortest_, available);
}

std::size_t Codespace::tables() const {
  std::size_t count = 0;
  for (const std::vector<ByteTable>& tables : admits_) count += tables.size();
  return count;
}

bool CMap::cid_of(std::uint32_t code, std::uint32_t& cid) const {
  // This finds the first piece whose low exceeds the code. Pieces are sorted and disjoint, so only
  // the piece before it can hold the code.
  auto after = std::upper_bound(cid_ranges.begin(), cid_ranges.end(), code,
                                [](std::uint32_t value, const CidRange& range) { return value < range.low; });
  if (after == cid_ranges.begin()) return false;
  const CidRange& range = *(after - 1);
  if (code > range.high) return false;
  // In piece [7,9] with first CID 107, code 8 gives 108.
  cid = range.first_cid + (code - range.low);
  return true;
}

Result<CMap> parse_cmap(std::string_view program) { return Parser(program).run(); }

void append_utf16be(std::string_view bytes, std::string& out) { out += utf8_of(utf16be_code_points(bytes)); }

}  // namespace orvane::pdf_text
