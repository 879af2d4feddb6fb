#include "mirel_tokenizer/mirel_tokenizer.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>

#include "common/unicode_properties.hpp"
#include "common/utf8.hpp"
#include "mirel_tokenizer/byte_pair.hpp"
#include "mirel_tokenizer/pretokenizer.hpp"
#include "mirel_tokenizer/rank_table.hpp"

namespace orvane::mirel_tokenizer {
namespace {

// Which characters of the Basic Multilingual Plane start an NFC segment (kNfcSegmentStart),
// as bits by code point (8 KiB), and which lead bytes, and lead bytes with the byte after
// them (a two-byte character, or a block of 64 three-byte ones), start a character that may
// not: most scripts write with lead bytes whose characters all start one (Latin, Cyrillic,
// Hangul, CJK ideographs), and most others with blocks that do (Vietnamese, Greek). Built
// when the library loads (the property table is linked-in data).
struct SegmentStarts {
  std::uint64_t bmp_bits[0x10000 / 64] = {};
  std::uint64_t pair_bits[0x10000 / 64] = {};
  bool lead_may_not_start[256] = {};
  SegmentStarts() {
    for (char32_t c = 0; c < 0x10000; ++c) {
      if (unicode::has(c, unicode::kNfcSegmentStart)) {
        bmp_bits[c / 64] |= std::uint64_t{1} << (c % 64);
      } else if (c >= 0x80) {
        const std::uint32_t lead = c < 0x800 ? 0xC0 | c >> 6 : 0xE0 | c >> 12;
        lead_may_not_start[lead] = true;
        set_pair(lead << 8 | (0x80 | ((c < 0x800 ? c : c >> 6) & 0x3F)));
      }
    }
    for (std::uint32_t lead = 0xF0; lead < 256; ++lead) {
      lead_may_not_start[lead] = true;
      for (std::uint32_t next = 0; next < 256; ++next) set_pair(lead << 8 | next);
    }
  }
  bool bmp_has(std::uint32_t c) const { return bmp_bits[c / 64] >> (c % 64) & 1; }
  // Whether a character that may not start a segment starts in the 16 bytes at `s`, of
  // which the byte after them can be read.
  bool may_not_start_in_16(const unsigned char* s) const {
    std::uint64_t low, high;
    std::memcpy(&low, s, 8);
    std::memcpy(&high, s + 8, 8);
    if (((low | high) & 0x8080808080808080ull) == 0) return false;  // ASCII
    bool any = false;
    for (int i = 0; i < 16; ++i) any |= lead_may_not_start[s[i]];
    if (!any) return false;
    for (int i = 0; i < 16; ++i) {
      const std::uint32_t pair = std::uint32_t{s[i]} << 8 | s[i + 1];
      if (pair_bits[pair / 64] >> (pair % 64) & 1) return true;
    }
    return false;
  }

 private:
  void set_pair(std::uint32_t pair) { pair_bits[pair / 64] |= std::uint64_t{1} << (pair % 64); }
};
const SegmentStarts kSegmentStarts;

// Whether the character at `pos` (< size) starts an NFC segment.
bool starts_segment(const unsigned char* s, std::size_t size, std::size_t pos) {
  if (s[pos] < 0x80 || !kSegmentStarts.lead_may_not_start[s[pos]]) return true;
  const char32_t c = utf8::decode({reinterpret_cast<const char*>(s), size}, pos);
  return c < 0x10000 ? kSegmentStarts.bmp_has(c) : unicode::has(c, unicode::kNfcSegmentStart);
}

// The first character at or after `pos` (a character start, or a continuation byte of one
// that starts a segment) that does not start an NFC segment, or `size`. Takes 16 bytes a step
// where none of them leads such a character; else looks at the characters of the next 64
// bytes one by one (text that has some has them everywhere: Japanese kana, Arabic marks).
std::size_t first_non_start(const unsigned char* s, std::size_t size, std::size_t pos) {
  constexpr std::size_t kStep = 16, kStretch = 64;
  while (pos < size) {
    if (pos + kStep < size && !kSegmentStarts.may_not_start_in_16(s + pos)) {
      pos += kStep;
      continue;
    }
    const std::size_t stretch_end = std::min(pos + kStretch, size);
    while (pos < stretch_end && utf8::is_continuation(s[pos])) ++pos;
    while (pos < stretch_end) {
      const unsigned char lead = s[pos];
      std::uint32_t c;
      if (lead < 0x80) {
        ++pos;
        continue;
      }
      if (lead < 0xE0) {
        c = (lead & 0x1Fu) << 6 | (s[pos + 1] & 0x3Fu);
      } else if (lead < 0xF0) {
        c = (lead & 0x0Fu) << 12 | (s[pos + 1] & 0x3Fu) << 6 | (s[pos + 2] & 0x3Fu);
      } else {
        if (!starts_segment(s, size, pos)) return pos;
        pos += 4;
        continue;
      }
      if (!kSegmentStarts.bmp_has(c)) return pos;
      pos += lead < 0xE0 ? 2 : 3;
    }
  }
  return size;
}

// Whether the combining marks that start at `pos` (up to the next character that starts an
// NFC segment) are left as they are after the segment start before them: the quick check of
// Unicode's normalization annex, which is exact when it says yes: each mark combines with
// nothing before it (NFC_Quick_Check Yes) and they are in canonical order. Sets `end` to the
// end of the marks. A lone vowel sign, virama or Arabic haraka takes this path.
bool marks_stay(const unsigned char* s, std::size_t size, std::size_t pos, std::size_t& end) {
  std::int32_t last_class = 0;
  do {
    const char32_t mark = utf8::decode({reinterpret_cast<const char*>(s), size}, pos);
    const std::int32_t mark_class = u_getCombiningClass(mark);
    if (mark_class == 0 || mark_class < last_class ||
        u_getIntPropertyValue(mark, UCHAR_NFC_QUICK_CHECK) != UNORM_YES) {
      return false;
    }
    last_class = mark_class;
  } while (pos < size && !starts_segment(s, size, pos));
  end = pos;
  return true;
}

// Whether `text` is NFC. NFC works on the segments that start at each character with a
// normalization boundary before it (kNfcSegmentStart): a segment of one such character is left
// as it is, and in most text of any script nearly every segment is one character (a precomposed
// letter, a syllable, an ideograph). Segments of several characters are a segment start and
// combining marks: most marks stay where they are (marks_stay); the others go to ICU, the
// first few runs each on its own, and once they prove common (decomposed text), the rest of
// the text in one call, which ICU checks faster than many short runs.
bool is_nfc(std::string_view text, const icu::Normalizer2& nfc) {
  constexpr int kRunsCheckedAlone = 8;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  auto is_normalized = [&](std::size_t start, std::size_t end) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::StringPiece run(text.data() + start, static_cast<std::int32_t>(end - start));
    return nfc.isNormalizedUTF8(run, status) && U_SUCCESS(status);
  };
  int runs = 0;
  for (std::size_t pos = first_non_start(s, size, 0); pos < size; pos = first_non_start(s, size, pos)) {
    if (marks_stay(s, size, pos, pos)) continue;
    // The segment holds the character before (which starts it, or the text's start) and runs
    // to the next character that starts one.
    const std::size_t run_start = pos == 0 ? 0 : utf8::previous_start(text, pos);
    if (++runs > kRunsCheckedAlone) return is_normalized(run_start, size);
    do {
      pos += utf8::sequence_length(s[pos]);
    } while (pos < size && !starts_segment(s, size, pos));
    if (!is_normalized(run_start, pos)) return false;
  }
  return true;
}

// Calls on_ordinary(segment) for the text between special tokens and on_special(id) for each.
template <class OnOrdinary, class OnSpecial>
void split_special(std::string_view text, OnOrdinary&& on_ordinary, OnSpecial&& on_special) {
  std::size_t segment_start = 0;
  for (std::size_t pos = text.find("<|"); pos != std::string_view::npos;
       pos = text.find("<|", pos + 1)) {
    const std::string_view rest = text.substr(pos);
    TokenId id;
    std::size_t length;
    if (rest.starts_with(kEndOfTextText)) {
      id = kEndOfText;
      length = kEndOfTextText.size();
    } else if (rest.starts_with(kEndOfPromptText)) {
      id = kEndOfPrompt;
      length = kEndOfPromptText.size();
    } else {
      continue;
    }
    on_ordinary(text.substr(segment_start, pos - segment_start));
    on_special(id);
    segment_start = pos + length;
    pos = segment_start - 1;
  }
  on_ordinary(text.substr(segment_start));
}

// Python-compatible text of the first UTF-8 error in `bytes`, or empty when valid.
std::string utf8_error(std::string_view bytes) {
  utf8::Utf8Error error;
  if (!utf8::find_utf8_error(bytes, error)) return {};
  if (error.length == 0) return "incomplete utf-8 byte sequence from index " + std::to_string(error.index);
  return "invalid utf-8 sequence of " + std::to_string(error.length) + " bytes from index " +
         std::to_string(error.index);
}

// Length of the longest prefix of `bytes` (a prefix of valid UTF-8) that ends on a character.
std::size_t complete_prefix(std::string_view bytes) {
  std::size_t end = bytes.size();
  std::size_t back = 0;
  while (end > 0 && back < 4 && utf8::is_continuation(bytes[end - 1])) --end, ++back;
  if (end == 0) return 0;
  const std::size_t lead = end - 1;
  if (static_cast<unsigned char>(bytes[lead]) < 0x80) return bytes.size();
  return lead + utf8::sequence_length(bytes[lead]) <= bytes.size() ? bytes.size() : lead;
}

// Offset of the first character start in `bytes` (a suffix of valid UTF-8).
std::size_t first_character(std::string_view bytes) {
  std::size_t start = 0;
  while (start < bytes.size() && utf8::is_continuation(bytes[start])) ++start;
  return start;
}

// Per-thread merge caches (about 1.6 MiB, touched as used; about 11 MiB once the piece caches
// grow), shared by all calls on the thread.
MergeCaches& thread_caches() {
  thread_local MergeCaches caches;
  return caches;
}

void append_bytes(std::string& out, std::span<const TokenId> ids) {
  for (TokenId id : ids) {
    std::string_view bytes;
    token_bytes(id, bytes);
    out += bytes;
  }
}

}  // namespace

std::string_view to_nfc(std::string_view text, std::string& storage) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || is_nfc(text, *nfc)) return text;
  const icu::StringPiece piece(text.data(), static_cast<std::int32_t>(text.size()));
  storage.clear();
  icu::StringByteSink<std::string> sink(&storage, static_cast<std::int32_t>(text.size()));
  nfc->normalizeUTF8(0, piece, sink, nullptr, status);
  return U_SUCCESS(status) ? std::string_view(storage) : text;
}

void encode_normalized(std::string_view nfc_text, std::vector<TokenId>& out) {
  MergeCaches& caches = thread_caches();
  split_special(
      nfc_text,
      [&](std::string_view segment) {
        for_each_piece(segment, [&](std::string_view piece) { encode_piece(piece, caches, out); });
      },
      [&](TokenId id) { out.push_back(id); });
}

std::vector<TokenId> encode_text(std::string_view text) {
  std::string storage;
  std::vector<TokenId> ids;
  const std::string_view nfc_text = to_nfc(text, storage);
  ids.reserve(nfc_text.size() / 2 + 1);  // CJK text has about 3 bytes an id: no copy on growth
  encode_normalized(nfc_text, ids);
  return ids;
}

std::uint64_t count_tokens(std::string_view text) {
  return count_tokens_up_to(text, std::numeric_limits<std::uint64_t>::max());
}

namespace {

// Counts the tokens of NFC text up to `limit` (see count_tokens_up_to): in each segment between
// special tokens, count_from(segment, pos, count) adds the ids of the piece at `pos` (or of
// several pieces) to `count` and returns where they end.
template <class CountFrom>
std::uint64_t count_up_to(std::string_view nfc_text, std::uint64_t limit, CountFrom&& count_from) {
  std::uint64_t count = 0;
  split_special(
      nfc_text,
      [&](std::string_view segment) {
        for (std::size_t pos = 0; pos < segment.size() && count <= limit;) pos = count_from(segment, pos, count);
      },
      [&](TokenId) { ++count; });
  return count;
}

// Counts the piece at `pos`: adds its ids to `count` and returns its end.
struct PieceCounter {
  MergeCaches& caches;
  std::size_t operator()(std::string_view segment, std::size_t pos, std::uint64_t& count) const {
    const std::size_t end = next_piece_end(segment, pos);
    count += count_piece(segment.substr(pos, end - pos), caches);
    return end;
  }
};

}  // namespace

std::uint64_t count_tokens_up_to(std::string_view text, std::uint64_t limit) {
  std::string storage;
  return count_up_to(to_nfc(text, storage), limit, PieceCounter{thread_caches()});
}

void PieceCounts::clear() {
  text_ = {};
  pieces_.clear();
}

std::uint64_t PieceCounts::count_and_record(std::string_view text, std::uint64_t limit) {
  clear();
  std::string storage;
  const std::string_view nfc_text = to_nfc(text, storage);
  MergeCaches& caches = thread_caches();
  if (nfc_text.data() != text.data()) return count_up_to(nfc_text, limit, PieceCounter{caches});
  text_ = text;
  return count_up_to(text, limit, [&](std::string_view segment, std::size_t pos, std::uint64_t& count) {
    std::size_t horizon;
    const std::size_t end = next_piece_end(segment, pos, horizon);
    const std::size_t ids = count_piece(segment.substr(pos, end - pos), caches);
    const char* const seen = horizon <= segment.size() ? segment.data() + horizon : nullptr;
    pieces_.push_back({segment.data() + pos, segment.data() + end, seen, ids});
    count += ids;
    return end;
  });
}

const PieceCounts::Piece* PieceCounts::recorded_piece_holding(const char* at) {
  const std::less<const char*> before;
  if (next_ > pieces_.size() || (next_ > 0 && before(at, pieces_[next_ - 1].end))) next_ = 0;
  while (next_ < pieces_.size() && !before(at, pieces_[next_].end)) ++next_;
  return next_ < pieces_.size() && !before(at, pieces_[next_].start) ? &pieces_[next_] : nullptr;
}

std::size_t PieceCounts::ids_of_tail(const Piece& piece, const char* start, MergeCaches& caches) {
  const std::string_view bytes(piece.start, static_cast<std::size_t>(piece.end - piece.start));
  if (start == piece.start) return piece.ids;
  // After the piece's first segment, which merges on its own, the rest is its own piece.
  const Segment first = first_segment(bytes, caches);
  if (piece.start + first.bytes == start) return piece.ids - first.ids;
  return count_piece(bytes.substr(static_cast<std::size_t>(start - piece.start)), caches);
}

std::uint64_t PieceCounts::count_part(std::string_view part, std::uint64_t limit) {
  const std::less<const char*> before;
  const bool inside = !text_.empty() && !before(part.data(), text_.data()) &&
                      !before(text_.data() + text_.size(), part.data() + part.size());
  if (!inside) return count_tokens_up_to(part, limit);
  // Part of NFC text, so NFC itself: cutting text off either end never lets a character
  // compose that did not, nor puts marks out of order.
  MergeCaches& caches = thread_caches();
  return count_up_to(part, limit, [&](std::string_view segment, std::size_t pos, std::uint64_t& count) {
    const char* const segment_end = segment.data() + segment.size();
    const char* const start = segment.data() + pos;
    auto seen_within = [&](const Piece& p) { return p.horizon && !before(segment_end, p.horizon); };
    const Piece* const recorded = recorded_piece_holding(start);
    if (recorded && recorded->start == start && seen_within(*recorded)) {
      // The same bytes up to its horizon: the same piece, and so for the pieces after it.
      const Piece* piece = recorded;
      const Piece* const last = pieces_.data() + pieces_.size();
      do {
        count += piece->ids;
        ++piece;
      } while (piece != last && piece->start == piece[-1].end && seen_within(*piece) && count <= limit);
      next_ = static_cast<std::size_t>(piece - pieces_.data());
      return static_cast<std::size_t>(piece[-1].end - segment.data());
    }
    const std::size_t end = next_piece_end(segment, pos);
    count += recorded && recorded->end == segment.data() + end
                 ? ids_of_tail(*recorded, start, caches)
                 : count_piece(segment.substr(pos, end - pos), caches);
    return end;
  });
}

bool token_bytes(TokenId id, std::string_view& out) { return RankTable::bytes_of(id, out); }

Result<std::string> decode_tokens(std::span<const TokenId> ids) {
  std::string out;
  for (TokenId id : ids) {
    std::string_view bytes;
    if (!token_bytes(id, bytes)) {
      return os_error("failed to decode tokens: Invalid token for decoding: " + std::to_string(id));
    }
    out += bytes;
  }
  if (std::string reason = utf8_error(out); !reason.empty()) {
    return os_error("failed to decode tokens: Unable to decode into a valid UTF-8 string: " +
                    reason);
  }
  return out;
}

std::string truncate_text(std::string_view text, std::uint64_t max_tokens, bool keep_both_sides) {
  std::string storage;
  const std::string_view nfc_text = to_nfc(text, storage);
  std::vector<TokenId> ids;
  encode_normalized(nfc_text, ids);
  if (max_tokens >= ids.size()) return std::string(nfc_text);

  const std::span<const TokenId> all(ids);
  std::vector<TokenId> separator;
  encode_normalized("...", separator);
  std::string head;
  if (!keep_both_sides || separator.size() >= max_tokens) {
    append_bytes(head, all.first(max_tokens));
    head.resize(complete_prefix(head));
    return head;
  }
  const std::size_t remaining = max_tokens - separator.size();
  const std::size_t head_count = remaining / 2;
  const std::size_t tail_count = remaining - head_count;
  append_bytes(head, all.first(head_count));
  head.resize(complete_prefix(head));
  std::string tail;
  append_bytes(tail, all.last(tail_count));
  append_bytes(head, separator);
  head.append(tail, first_character(tail));
  return head;
}

}  // namespace orvane::mirel_tokenizer
