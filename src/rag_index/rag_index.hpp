// Okapi BM25 over a fixed corpus of token lists, kept in a JSON file.
// Scores are bit for bit those of the plain loop over query tokens and documents, computed
// from postings. Errors: an empty corpus and scoring a file whose document_lengths is shorter
// than its corpus (value); reading, parsing or writing the file (os, with the step's prefix).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "rag_index/index_draft.hpp"
#include "rag_index/term_table.hpp"

namespace orvane::rag_index {

class RagIndex {
 public:
  // Takes the corpus token by token, so callers need not keep it whole.
  class Builder {
   public:
    void reserve_documents(std::size_t count);
    void add_token(std::string_view token);
    void end_document();
    Result<RagIndex> finish() &&;

   private:
    IndexDraft draft_;
    std::uint64_t document_length_ = 0;
  };

  static Result<RagIndex> load(const std::string& path);
  // The index in a file's text, as `load` reads it: `buffer` holds kJsonRoomBefore spare bytes,
  // the text, then kJsonRoomAfter spare bytes (index_json.hpp), all of which the reader may
  // overwrite.
  static Result<RagIndex> parse(std::string& buffer);

  // The scores of one query: the documents that a query term reaches, by ascending document,
  // and their scores; every other document scores 0.0. One buffer reused from call to call
  // saves allocating its scratch each time: some 20 bytes per document of the largest index
  // it has served.
  class Scores {
   public:
    std::span<const std::uint32_t> documents() const { return {documents_.data(), count_}; }
    std::span<const double> values() const { return {values_.data(), count_}; }

   private:
    friend class RagIndex;
    std::vector<double> sums_;            // by document; all zero between calls
    std::vector<std::uint64_t> reached_;  // a bit per document; all clear between calls
    std::vector<std::uint32_t> documents_;  // the first count_ entries are this query's
    std::vector<double> values_;
    std::size_t count_ = 0;
  };
  Status scores(std::span<const std::string_view> query, Scores& out) const;
  // Replaces the file at `path` as a whole: on failure the old file is left as it was.
  Status save(const std::string& path) const;

  // Number of documents (entries of term_frequencies).
  std::size_t size() const { return document_count_; }

 private:
  // Postings, term by term, in one byte string: each document (ascending) as its gap from the
  // term's previous document (the first: the document itself) in 7-bit groups, low group
  // first, the high bit set on all but the last; then its count in one byte. Gaps mostly fit
  // one byte and counts nearly always do: a count from kLargeCount up is kept aside, found by
  // the offset of its byte.
  static constexpr std::uint8_t kLargeCount = 0xFF;
  struct WideCount {
    std::uint64_t offset;
    std::uint64_t count;
  };

  explicit RagIndex(IndexDraft&& draft);
  void compute_idf(const std::vector<std::uint32_t>& document_frequencies);
  std::uint64_t wide_count(std::uint64_t offset) const;
  bool has_idf(std::uint32_t term) const { return idf_[term] == idf_[term]; }

  // Calls visit(document, count) for each posting of `term`, documents ascending.
  template <class Visit>
  void for_each_posting(std::uint32_t term, Visit&& visit) const {
    const std::uint8_t* const bytes = posting_bytes_.data();
    const std::uint64_t end = posting_starts_[term + 1];
    std::uint32_t document = 0;
    for (std::uint64_t at = posting_starts_[term]; at < end; ++at) {
      std::uint32_t gap = bytes[at++];
      if (gap >= 0x80) {
        gap &= 0x7F;
        for (int shift = 7;; shift += 7) {
          const std::uint8_t byte = bytes[at++];
          gap |= std::uint32_t{byte & 0x7Fu} << shift;
          if (byte < 0x80) break;
        }
      }
      document += gap;
      const std::uint8_t count = bytes[at];
      visit(document, count != kLargeCount ? std::uint64_t{count} : wide_count(at));
    }
  }

  TermTable terms_;
  std::vector<double> idf_;  // by term id; kNoIdf for a term that idf lacks
  std::size_t idf_count_ = 0;
  std::vector<std::uint64_t> posting_starts_;  // term t's postings: [posting_starts_[t], [t + 1])
  std::vector<std::uint8_t> posting_bytes_;
  std::vector<WideCount> wide_counts_;  // by offset
  std::size_t document_count_ = 0;
  std::vector<std::uint64_t> document_lengths_;
  // k1 * ((1 - b) + b * (length / average)) of each document that has a length.
  std::vector<double> length_norms_;
  double average_document_length_ = 0.0;
  double k1_ = kK1;
  double b_ = kB;
  double epsilon_ = kEpsilon;

  friend std::string write_index_json(const RagIndex& index);
};

}  // namespace orvane::rag_index
