#include "pdf_text/cmap.hpp"

#include <algorithm>

#include "common/utf8.hpp"
#include "pdf_text/builtin_tables.hpp"
#include "pdf_text/content_lexer.hpp"

namespace orvane::pdf_text {
namespace {

// Guards against ranges such as <00000000> <FFFFFFFF> that would expand without bound.
constexpr std::size_t kMaxRangeCodes = 1 << 16;
constexpr std::size_t kMaxMappedCodes = 1 << 20;

bool code_value(std::string_view bytes, std::uint32_t& value) {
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
        out.push_back(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    if (unit >= 0xD800 && unit < 0xE000) continue;
    out.push_back(unit);
  }
  if (i < bytes.size()) out.push_back(s[i]);
  return out;
}

std::string utf8_of(const std::vector<char32_t>& code_points) {
  std::string text;
  for (char32_t c : code_points) {
    if (c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF)) utf8::append(text, c);
  }
  return text;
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
          return std::move(cmap_);
        case TokenKind::error:
          return value_error(std::string(token.text));
        case TokenKind::keyword:
          keyword(token.text, last_name);
          break;
        case TokenKind::name:
          last_name.assign(token.text);
          if (block_ == Block::bfchar && entry_.size() == 1) add_bfchar_name(token.text);
          break;
        case TokenKind::string:
        case TokenKind::number:
          entry_value(token);
          break;
        case TokenKind::array_begin:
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
    entry_.clear();
    in_array_ = false;
    if (word.starts_with("begin")) {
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
    if (low.is_string && high.is_string && low.bytes.size() == high.bytes.size() && !low.bytes.empty() &&
        low.bytes.size() <= 4) {
      CodespaceRange range{static_cast<std::uint8_t>(low.bytes.size()), {}, {}};
      for (std::size_t i = 0; i < low.bytes.size(); ++i) {
        range.low[i] = static_cast<std::uint8_t>(low.bytes[i]);
        range.high[i] = static_cast<std::uint8_t>(high.bytes[i]);
      }
      cmap_.codespace.push_back(range);
    }
    entry_.clear();
  }

  void set_text(std::uint32_t code, std::string text) {
    if (cmap_.text_by_code.size() >= kMaxMappedCodes) return;
    cmap_.text_by_code.insert_or_assign(code, std::move(text));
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
      if (!target.empty()) {
        const std::uint32_t last = std::min<std::uint64_t>(high, std::uint64_t{low} + kMaxRangeCodes - 1);
        for (std::uint32_t code = low;; ++code) {
          set_text(code, utf8_of(target));
          ++target.back();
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
        if (code > high) break;
        set_text(static_cast<std::uint32_t>(code++), utf8_of(utf16be_code_points(target)));
      }
    }
    entry_.clear();
  }

  void add_cid(const Value& low_value, const Value& high_value, const Value& cid) {
    std::uint32_t low, high;
    if (low_value.is_string && high_value.is_string && !cid.is_string && cid.number >= 0 &&
        cid.number < 4294967296.0 && code_value(low_value.bytes, low) && code_value(high_value.bytes, high) &&
        low <= high) {
      cmap_.cid_ranges.push_back({low, high, static_cast<std::uint32_t>(cid.number)});
    }
    entry_.clear();
  }

  ContentLexer lexer_;
  CMap cmap_;
  Block block_ = Block::none;
  std::vector<Value> entry_;
  bool in_array_ = false;
  std::vector<std::string> array_;
};

}  // namespace

std::size_t CMap::code_length(const unsigned char* bytes, std::size_t available, std::size_t fallback) const {
  if (codespace.empty()) return std::min(fallback, available);
  std::size_t shortest = 4;
  for (const CodespaceRange& range : codespace) {
    shortest = std::min<std::size_t>(shortest, range.length);
    if (range.length > available) continue;
    bool inside = true;
    for (std::size_t i = 0; i < range.length && inside; ++i) {
      inside = bytes[i] >= range.low[i] && bytes[i] <= range.high[i];
    }
    if (inside) return range.length;
  }
  return std::min(shortest, available);
}

bool CMap::cid_of(std::uint32_t code, std::uint32_t& cid) const {
  for (auto range = cid_ranges.rbegin(); range != cid_ranges.rend(); ++range) {
    if (code >= range->low && code <= range->high) {
      cid = range->first_cid + (code - range->low);
      return true;
    }
  }
  return false;
}

Result<CMap> parse_cmap(std::string_view program) { return Parser(program).run(); }

void append_utf16be(std::string_view bytes, std::string& out) { out += utf8_of(utf16be_code_points(bytes)); }

}  // namespace orvane::pdf_text
