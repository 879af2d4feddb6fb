/*
 * Implements the public token operations. Each entry point first brings its text to NFC, and both
 * encoding and counting use one set of caches per thread. Encoding splits off the special tokens
 * and sends each pre-tokenised piece to the piece dispatch. Decoding joins the token bytes and
 * checks UTF-8 once, and truncation cuts the ids, then trims the characters split at each cut.
 */
#include "mirel_tokenizer/mirel_tokenizer.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>

#include "common/utf8.hpp"
#include "mirel_tokenizer/count_loop.hpp"
#include "mirel_tokenizer/nfc_check.hpp"
#include "mirel_tokenizer/piece_dispatch.hpp"
#include "mirel_tokenizer/piece_scanner.hpp"
#include "mirel_tokenizer/rank_table.hpp"

namespace orvane::mirel_tokenizer {
namespace {

// Python-compatible text of the first UTF-8 error in `bytes`, or empty when valid.
std::string utf8_error(std::string_view bytes) {
  utf8::Utf8Error error;
  // A zero length means the bytes end inside a sequence; otherwise it is the length of the invalid
  // sequence at the index.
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

void append_bytes(std::string& out, std::span<const TokenId> ids) {
  for (TokenId id : ids) {
    std::string_view bytes;
    token_bytes(id, bytes);
    out += bytes;
  }
}

}  // namespace

PieceCaches& thread_caches() {
  // Each thread gets its own caches, so calls on different threads never share them.
  thread_local PieceCaches caches;
  return caches;
}

std::string_view to_nfc(std::string_view text, std::string& storage) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  // The input is returned without a copy when it is already NFC or no normalizer could be had.
  if (U_FAILURE(status) || is_nfc(text, *nfc)) return text;
  const icu::StringPiece piece(text.data(), static_cast<std::int32_t>(text.size()));
  storage.clear();
  icu::StringByteSink<std::string> sink(&storage, static_cast<std::int32_t>(text.size()));
  nfc->normalizeUTF8(0, piece, sink, nullptr, status);
  // A failed normalization falls back to the unnormalized text.
  return U_SUCCESS(status) ? std::string_view(storage) : text;
}

void encode_normalized(std::string_view nfc_text, std::vector<TokenId>& out) {
  PieceCaches& caches = thread_caches();
  split_special(
      nfc_text,
      [&](std::string_view segment) {
        const char* const segment_end = segment.data() + segment.size();
        for_each_piece(segment, [&](std::string_view piece) {
          // The last argument is the number of bytes from the piece's start to the end of its
          // segment.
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

std::uint64_t count_tokens_up_to(std::string_view text, std::uint64_t limit) {
  std::string storage;
  return count_up_to(to_nfc(text, storage), limit, PieceCounter{thread_caches()});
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
  // UTF-8 is checked on the joined bytes rather than per id, because one character's bytes may
  // span several tokens.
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
  // Nothing is cut, and the NFC form is returned, which can differ from the input.
  if (max_tokens >= ids.size()) return std::string(nfc_text);

  const std::span<const TokenId> all(ids);
  std::vector<TokenId> separator;
  encode_normalized("...", separator);
  std::string head;
  // When the separator alone fills the budget (max_tokens 0 included), only a head of max_tokens
  // ids is kept.
  if (!keep_both_sides || separator.size() >= max_tokens) {
    append_bytes(head, all.first(max_tokens));
    head.resize(complete_prefix(head));
    return head;
  }
  const std::size_t remaining = max_tokens - separator.size();
  // The head gets half the remainder rounded down: if the separator had 2 ids, max_tokens 11 would
  // leave 9, so the head gets 4 and the tail 5.
  const std::size_t head_count = remaining / 2;
  const std::size_t tail_count = remaining - head_count;
  append_bytes(head, all.first(head_count));
  // The head is trimmed before the separator is appended, because complete_prefix only looks at
  // the end of its argument.
  head.resize(complete_prefix(head));
  std::string tail;
  append_bytes(tail, all.last(tail_count));
  append_bytes(head, separator);
  // The tail ends with the text, so only its start can fall inside a character.
  head.append(tail, first_character(tail));
  return head;
}

}  // namespace orvane::mirel_tokenizer
