#include "keyword_tokenizer/jieba_segmenter.hpp"

#include <cstdint>
#include <cstring>
#include <span>

#include "common/embedded_blob.hpp"
#include "common/utf8.hpp"
#include "keyword_tokenizer/jieba_dict_format.hpp"

namespace orvane::keyword_tokenizer {
namespace {

ORVANE_EMBED_BLOB(jieba_dictionary_blob, ORVANE_JIEBA_TABLE_PATH)

namespace fmt = jieba_format;

// Views of the compiled dictionary inside the module's read-only data.
struct Dictionary {
  const double* weights = nullptr;
  const std::uint64_t* slots = nullptr;
  const std::uint16_t* alphabet_id = nullptr;
  double missing_weight = 0;
  bool valid = false;

  // Slot reached from `slot` by alphabet id `id` (> 0), or 0 (the root is never a child).
  std::uint32_t child(std::uint32_t slot, std::uint16_t id) const {
    const std::uint64_t t = fmt::slot_base(slots[slot]) + id;
    return fmt::slot_check(slots[t]) == slot ? static_cast<std::uint32_t>(t) : 0;
  }
};

Dictionary load_dictionary() {
  Dictionary d;
  const std::span<const unsigned char> blob = jieba_dictionary_blob();
  if (blob.size() < sizeof(fmt::Header)) return d;
  fmt::Header header;
  std::memcpy(&header, blob.data(), sizeof header);
  if (std::memcmp(header.magic, fmt::kMagic, sizeof header.magic) != 0 || header.version != fmt::kVersion) return d;
  const fmt::Offsets o = fmt::offsets_of(header);
  if (o.end != blob.size()) return d;
  // The blob is 64-byte aligned and every section starts at a multiple of 8 bytes.
  const unsigned char* base = blob.data();
  d.weights = reinterpret_cast<const double*>(base + o.weights);
  d.slots = reinterpret_cast<const std::uint64_t*>(base + o.slots);
  d.alphabet_id = reinterpret_cast<const std::uint16_t*>(base + o.alphabet_id);
  d.missing_weight = header.missing_weight;
  d.valid = header.slot_count > 0 && fmt::slot_check(d.slots[0]) == fmt::kRootCheck;
  return d;
}

const Dictionary& dictionary() {
  static const Dictionary d = load_dictionary();
  return d;
}

// jieba's re_han_default class: [\u4E00-\u9FD5a-zA-Z0-9+#&\._%\-].
bool in_han_block(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '#' || c == '&' || c == '.' || c == '_' || c == '%' || c == '-';
  }
  return c >= 0x4E00 && c <= 0x9FD5;
}

bool is_ascii_alnum(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Per-call scratch space, reused across the blocks of one text.
struct Scratch {
  std::vector<char32_t> chars;
  std::vector<std::size_t> offsets;  // byte offset of each character, plus the end
  std::vector<std::uint16_t> ids;
  std::vector<double> best;          // route[i][0]
  std::vector<std::uint32_t> last;   // route[i][1]
};

// __cut_DAG_NO_HMM of one block (`block` starts at byte `base` of `text`).
void cut_block(const Dictionary& d, std::string_view text, std::size_t begin, std::size_t end,
               Scratch& s, std::vector<std::string_view>& pieces) {
  s.chars.clear();
  s.offsets.clear();
  std::size_t pos = begin;
  while (pos < end) {
    s.offsets.push_back(pos);
    s.chars.push_back(utf8::decode(text, pos));
  }
  s.offsets.push_back(end);
  const std::size_t n = s.chars.size();
  s.ids.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t c = s.chars[i];
    s.ids[i] = c < 0x10000 ? d.alphabet_id[c] : 0;
  }

  // calc(): route[idx] = max over the DAG's ends x of (weight(idx..x) + route[x + 1][0], x).
  s.best.assign(n + 1, 0.0);
  s.last.assign(n, 0);
  for (std::size_t k = n; k-- > 0;) {
    double best = 0;
    std::uint32_t best_end = 0;
    bool found = false;
    std::uint32_t node = s.ids[k] ? d.child(0, s.ids[k]) : 0;
    for (std::size_t i = k; node != 0;) {
      if (const std::uint64_t w = fmt::slot_weight(d.slots[node])) {
        const double value = d.weights[w] + s.best[i + 1];
        if (!found || value >= best) {  // ends come in increasing order: ties take the later
          best = value;
          best_end = static_cast<std::uint32_t>(i);
          found = true;
        }
      }
      if (++i >= n || s.ids[i] == 0) break;
      node = d.child(node, s.ids[i]);
    }
    if (!found) {  // no word starts here: the character alone, with frequency 1
      best = d.missing_weight + s.best[k + 1];
      best_end = static_cast<std::uint32_t>(k);
    }
    s.best[k] = best;
    s.last[k] = best_end;
  }

  // Walk the route; one-character ASCII letters and digits are gathered into one piece.
  std::size_t buffer_begin = 0, buffer_end = 0;  // character indices
  for (std::size_t x = 0; x < n;) {
    const std::size_t y = s.last[x] + 1;
    if (y == x + 1 && is_ascii_alnum(s.chars[x])) {
      if (buffer_begin == buffer_end) buffer_begin = x;
      buffer_end = y;
    } else {
      if (buffer_begin != buffer_end) {
        pieces.push_back(text.substr(s.offsets[buffer_begin], s.offsets[buffer_end] - s.offsets[buffer_begin]));
        buffer_begin = buffer_end = 0;
      }
      pieces.push_back(text.substr(s.offsets[x], s.offsets[y] - s.offsets[x]));
    }
    x = y;
  }
  if (buffer_begin != buffer_end) {
    pieces.push_back(text.substr(s.offsets[buffer_begin], s.offsets[buffer_end] - s.offsets[buffer_begin]));
  }
}

}  // namespace

Status jieba_dictionary_status() {
  if (!dictionary().valid) return value_error("failed to load the Chinese dictionary: compiled table is damaged");
  return ok_status();
}

Status segment_chinese(std::string_view text, std::vector<std::string_view>& pieces) {
  const Dictionary& d = dictionary();
  if (!d.valid) return value_error("failed to load the Chinese dictionary: compiled table is damaged");
  Scratch scratch;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    const char32_t c = utf8::decode(text, next);
    if (in_han_block(c)) {
      std::size_t end = next;
      while (end < text.size()) {
        std::size_t after = end;
        if (!in_han_block(utf8::decode(text, after))) break;
        end = after;
      }
      cut_block(d, text, pos, end, scratch, pieces);
      pos = end;
    } else if (c == '\r' && next < text.size() && text[next] == '\n') {
      pieces.push_back(text.substr(pos, 2));
      pos = next + 1;
    } else {
      pieces.push_back(text.substr(pos, next - pos));
      pos = next;
    }
  }
  return ok_status();
}

}  // namespace orvane::keyword_tokenizer
