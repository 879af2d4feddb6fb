#include "mirel_tokenizer/mirel_tokenizer.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>

#include "common/utf8.hpp"
#include "mirel_tokenizer/byte_pair.hpp"
#include "mirel_tokenizer/nfc_check.hpp"
#include "mirel_tokenizer/pretokenizer.hpp"
#include "mirel_tokenizer/rank_table.hpp"

namespace orvane::mirel_tokenizer {
namespace {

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

// Per-thread merge caches (about 2.6 MiB, touched as used; about 19.5 MiB once the piece caches
// grow, and up to 1.1 MiB more for long pieces), shared by all calls on the thread.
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
        const char* const segment_end = segment.data() + segment.size();
        for_each_piece(segment, [&](std::string_view piece) {
          encode_piece(piece, caches, out, static_cast<std::size_t>(segment_end - piece.data()));
        });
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
// special tokens, count_from(pieces, pos, count) adds the ids of the piece at `pos` of the
// segment `pieces.text()` (or of several pieces) to `count` and returns where they end.
template <class CountFrom>
std::uint64_t count_up_to(std::string_view nfc_text, std::uint64_t limit, CountFrom&& count_from) {
  std::uint64_t count = 0;
  split_special(
      nfc_text,
      [&](std::string_view segment) {
        // Locals, so that they stay in registers across the loop's calls.
        auto from = count_from;
        std::uint64_t segment_count = count;
        PieceScanner pieces(segment);
        for (std::size_t pos = 0; pos < segment.size() && segment_count <= limit;) {
          pos = from(pieces, pos, segment_count);
        }
        count = segment_count;
      },
      [&](TokenId) { ++count; });
  return count;
}

// Counts the piece at `pos` and those after it that its window found: adds their ids to `count`
// and returns where they end.
struct PieceCounter {
  MergeCaches& caches;
  // Inlined into the count loop: a call per piece costs CJK text, whose pieces come one by one.
  [[gnu::always_inline]] std::size_t operator()(PieceScanner& pieces, std::size_t pos,
                                                std::uint64_t& count) const {
    const std::string_view text = pieces.text();
    return pieces.pieces_from(pos, [&](std::size_t start, std::size_t end) {
      count += count_piece({text.data() + start, end - start}, caches, text.size() - start);
    });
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
  return count_up_to(text, limit, [&](PieceScanner& pieces, std::size_t pos, std::uint64_t& count) {
    const std::string_view segment = pieces.text();
    std::size_t horizon;
    const std::size_t end = next_piece_end(segment, pos, horizon);
    const std::size_t ids = count_piece({segment.data() + pos, end - pos}, caches);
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
  return count_up_to(part, limit, [&](PieceScanner& pieces, std::size_t pos, std::uint64_t& count) {
    const std::string_view segment = pieces.text();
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
    const std::size_t end = pieces.piece_end(pos);
    count += recorded && recorded->end == segment.data() + end
                 ? ids_of_tail(*recorded, start, caches)
                 : count_piece({segment.data() + pos, end - pos}, caches);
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
