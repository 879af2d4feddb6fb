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

  // The scores of one query: the documents that a query term reaches, by ascending document,
  // and their scores; every other document scores 0.0. One buffer reused from call to call
  // saves allocating its per-document scratch each time.
  class Scores {
   public:
    std::span<const std::uint32_t> documents() const { return {documents_.data(), count_}; }
    std::span<const double> values() const { return {values_.data(), count_}; }

   private:
    friend class RagIndex;
    std::vector<double> sums_;            // by document; all zero between calls
    std::vector<std::uint64_t> reached_;  // a bit per document; all clear between calls
    std::vector<std::uint32_t> documents_;  // the first count_ entries hold this query's
    std::vector<double> values_;
    std::size_t count_ = 0;
  };
  Status scores(std::span<const std::string_view> query, Scores& out) const;
  // Replaces the file at `path` as a whole: on failure the old file is left as it was.
  Status save(const std::string& path) const;

  // Number of documents (entries of term_frequencies).
  std::size_t size() const { return document_count_; }

 private:
  // Counts of a document's term are small: 16 bits hold nearly all of them, and the rare
  // larger ones are looked up aside.
  static constexpr std::uint16_t kLargeCount = 0xFFFF;
  struct WideCount {
    std::uint64_t posting;
    std::uint64_t count;
  };

  explicit RagIndex(IndexDraft&& draft);
  void compute_idf();
  std::uint64_t wide_count(std::uint64_t posting) const;
  bool has_idf(std::uint32_t term) const { return idf_[term] == idf_[term]; }

  TermTable terms_;
  std::vector<double> idf_;  // by term id; kNoIdf for a term that idf lacks
  std::size_t idf_count_ = 0;
  // Postings: term t's documents (ascending) and counts are [posting_starts_[t], [t + 1]).
  std::vector<std::uint64_t> posting_starts_;
  std::vector<std::uint32_t> posting_documents_;
  std::vector<std::uint16_t> posting_counts_;  // or kLargeCount
  std::vector<WideCount> wide_counts_;         // by posting: the counts of kLargeCount and more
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
