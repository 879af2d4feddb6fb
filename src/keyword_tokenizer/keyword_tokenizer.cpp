/*
 * Builds keyword lists from UTF-8 text. English tokens are matched, cleaned of edge punctuation
 * unless they are a special case, lowercased, and dropped when they are stop words or only
 * punctuation. Text holding a Chinese ideograph is instead lowercased, trimmed and cut by the
 * jieba segmenter, and its punctuation and stop-word pieces are dropped. Both paths then stem
 * every token through a StemMemo that lives for one call, and split_text_into_keywords also drops
 * tokens that stemming turned into stop words. Any error from lowercasing, segmenting or stemming
 * ends the call and becomes the result's error.
 */
#include "keyword_tokenizer/keyword_tokenizer.hpp"

#include <cstdint>
#include <cstring>
#include <string>

#include "keyword_tokenizer/jieba_segmenter.hpp"
#include "keyword_tokenizer/patterns.hpp"
#include "keyword_tokenizer/stemmer.hpp"
#include "keyword_tokenizer/text_case.hpp"

namespace orvane::keyword_tokenizer {
namespace {

// The result is a view into `token`, so it is only valid while the token's buffer lives.
std::string_view clean_view(std::string_view token) {
  return is_special_case(token) ? token : trim_punctuation(token);
}

bool is_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Step A on `text`, appending to `out`.
Status english_tokens(std::string_view text, Keywords& out) {
  Status status = ok_status();
  for_each_english_token(text, [&](std::string_view match) {
    // The scan cannot be stopped from the callback, so after the first failure every later match
    // is ignored and `status` keeps that first error.
    if (!status) return;
    const std::string_view cleaned = clean_view(match);
    std::string lowered;
    // ASCII tokens are lowercased byte by byte, which gives the same bytes as to_lower's own ASCII
    // path without building a Result.
    if (is_ascii(cleaned)) {
      lowered.assign(cleaned);
      for (char& ch : lowered) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + ('a' - 'A'));
      }
    } else {
      Result<std::string> lower = to_lower(cleaned);
      if (!lower) {
        status = std::move(lower).error();
        return;
      }
      lowered = std::move(*lower);
    }
    // Filtering comes after lowering, so "The" is dropped as "the". A token that cleaning reduced
    // to "" is dropped too, because "" is in the stop-word table and counts as all punctuation.
    if (is_stop_word(lowered) || is_all_punctuation(lowered)) return;
    out.push_back(std::move(lowered));
  });
  return status;
}

// Stems within one call are memoised: prose repeats its words, and a probe of this table is
// several times cheaper than a Snowball run (measured: std::unordered_map with std::hash cost
// a third of the English pipeline's stemming time). Keys and stems are kept in one arena; the
// memo lives only for the call.
class StemMemo {
 public:
  // Replaces `word` by its stem; `changed` tells whether the stem differs from the word.
  Status stem_in_place(std::string& word, bool& changed) {
    // The table is grown before inserting so that it stays at most half full and every probe ends
    // at an empty slot. The first call grows 0 to 1024 slots; with 512 entries, 2 * 513 > 1024, so
    // the next insert doubles the table to 2048.
    changed = false;
    if (!stem_may_change(word)) return ok_status();
    if (2 * (count_ + 1) > slots_.size()) grow();
    const std::uint64_t h = hash(word);
    std::size_t slot = h & (slots_.size() - 1);
    while (slots_[slot].used) {
      const Entry& e = slots_[slot];
      if (e.hash == h && key_of(e) == word) {
        changed = e.changed;
        if (changed) word.assign(arena_, e.stem_offset, e.stem_length);
        return ok_status();
      }
      slot = (slot + 1) & (slots_.size() - 1);
    }
    Entry e;
    e.hash = h;
    e.used = true;
    // Entries hold offsets rather than pointers, because appending to `arena_` may reallocate it.
    e.key_offset = arena_.size();
    e.key_length = static_cast<std::uint32_t>(word.size());
    arena_.append(word);
    e.stem_offset = arena_.size();
    // On failure, the key bytes stay in the arena, but no entry is stored and `count_` is
    // unchanged.
    if (Status status = append_stem(word, arena_); !status) return status;
    e.stem_length = static_cast<std::uint32_t>(arena_.size() - e.stem_offset);
    // `word` still holds the unstemmed key here, so this compares the stem with the original word.
    e.changed = std::string_view(arena_).substr(e.stem_offset, e.stem_length) != word;
    slots_[slot] = e;
    ++count_;
    changed = e.changed;
    if (changed) word.assign(arena_, e.stem_offset, e.stem_length);
    return ok_status();
  }

 private:
  struct Entry {
    std::uint64_t hash = 0;
    std::size_t key_offset = 0, stem_offset = 0;
    std::uint32_t key_length = 0, stem_length = 0;
    bool used = false;
    bool changed = false;
  };

  static std::uint64_t hash(std::string_view word) {
    // The length goes into the seed because the tail is zero-padded; without it, "a" and "a\0"
    // would hash alike. memcpy reads the chunks without alignment requirements.
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ word.size();
    std::size_t i = 0;
    for (; i + 8 <= word.size(); i += 8) {
      std::uint64_t chunk;
      std::memcpy(&chunk, word.data() + i, 8);
      h = (h ^ chunk) * 0xBF58476D1CE4E5B9ull;
      h ^= h >> 31;
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, word.data() + i, word.size() - i);
    h = (h ^ tail) * 0x94D049BB133111EBull;
    return h ^ (h >> 29);
  }

  std::string_view key_of(const Entry& e) const {
    return std::string_view(arena_).substr(e.key_offset, e.key_length);
  }

  // Entries are placed again by their stored hash, so no key is rehashed, and the arena is
  // untouched, so offsets stay valid. Sizes go 1024, 2048, … and stay powers of two, as the
  // masking requires.
  void grow() {
    std::vector<Entry> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, Entry{});
    for (const Entry& e : old) {
      if (!e.used) continue;
      std::size_t slot = e.hash & (slots_.size() - 1);
      while (slots_[slot].used) slot = (slot + 1) & (slots_.size() - 1);
      slots_[slot] = e;
    }
  }

  std::vector<Entry> slots_;
  std::size_t count_ = 0;
  std::string arena_;
};

}  // namespace

Result<Keywords> tokenize_and_filter(std::string_view input_text) {
  Keywords out;
  if (Status status = english_tokens(input_text, out); !status) return std::move(status).error();
  return out;
}

namespace {

// Steps B (and C when `drop_stemmed_stop_words`).
Result<Keywords> keyword_pipeline(std::string_view text, bool drop_stemmed_stop_words) {
  // `trimmed` and the segmenter's pieces are views into `*lowered`, which outlives them because
  // each piece is copied into `tokens`.
  Result<std::string> lowered = to_lower(text);
  if (!lowered) return std::move(lowered).error();
  const std::string_view trimmed = trim_white_space(*lowered);

  Keywords tokens;
  if (contains_chinese(trimmed)) {
    std::vector<std::string_view> pieces;
    if (Status status = segment_chinese(trimmed, pieces); !status) return std::move(status).error();
    tokens.reserve(pieces.size());
    for (std::string_view piece : pieces) {
      // Segmenter pieces are neither cleaned nor lowercased again here; they are filtered as they
      // come.
      if (is_all_punctuation(piece) || is_stop_word(piece)) continue;
      tokens.emplace_back(piece);
    }
  } else {
    // Step A already dropped the stop words.
    if (Status status = english_tokens(trimmed, tokens); !status) return std::move(status).error();
  }

  // No token is a stop word here, so after stemming only a changed token can be one.
  StemMemo memo;
  std::size_t kept = 0;
  // Survivors are compacted in place, with `kept` ≤ `i`. For example, with [a, b, c] where b is
  // dropped, at i = 2 kept is 1, so c moves to slot 1 and the vector is then resized to 2.
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    std::string& token = tokens[i];
    bool changed = false;
    if (Status status = memo.stem_in_place(token, changed); !status) return std::move(status).error();
    if (drop_stemmed_stop_words && changed && is_stop_word(token)) continue;
    if (kept != i) tokens[kept] = std::move(token);
    ++kept;
  }
  tokens.resize(kept);
  return tokens;
}

}  // namespace

Result<Keywords> string_tokenizer(std::string_view text) { return keyword_pipeline(text, false); }

Result<Keywords> split_text_into_keywords(std::string_view text) { return keyword_pipeline(text, true); }

Result<std::string> clean_en_token(std::string_view token) { return std::string(clean_view(token)); }

Result<Keywords> stem_words(std::span<const std::string_view> words) {
  // Each output slot starts empty, so append_stem fills it with exactly that word's stem. The
  // first failure discards the whole list.
  Keywords out(words.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (Status status = append_stem(words[i], out[i]); !status) return std::move(status).error();
  }
  return out;
}

Result<Keywords> stem_words(std::span<const std::string> words) {
  Keywords out(words.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (Status status = append_stem(words[i], out[i]); !status) return std::move(status).error();
  }
  return out;
}

}  // namespace orvane::keyword_tokenizer
