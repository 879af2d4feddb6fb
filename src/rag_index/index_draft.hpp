// The contents of an index gathered document by document, by the builder and by the file
// reader, before they are turned into postings.
#pragma once

#include <cstdint>
#include <limits>
#include <unordered_map>
#include <vector>

#include "rag_index/term_table.hpp"

namespace orvane::rag_index {

inline constexpr double kK1 = 1.5;
inline constexpr double kB = 0.75;
inline constexpr double kEpsilon = 0.25;

// Marks a term that has no idf value (possible only in a file whose idf lacks a term).
inline constexpr double kNoIdf = std::numeric_limits<double>::quiet_NaN();

// A stored count of kWideCount stands for a count of 2^32 - 1 or more, kept aside: such
// counts come only from files, and 32 bits halve the memory of the common case.
inline constexpr std::uint32_t kWideCount = 0xFFFFFFFFu;

struct TermCount {
  std::uint32_t term;
  std::uint32_t count;  // or kWideCount
};

class IndexDraft {
 public:
  TermTable terms;
  std::vector<TermCount> entries;            // document by document; a term once per document
  std::unordered_map<std::uint64_t, std::uint64_t> wide_counts;  // by entry
  std::vector<std::uint64_t> document_ends;  // end of each document's run in `entries`
  std::vector<double> idf;                   // by term id (may be shorter than the terms); kNoIdf
  std::vector<std::uint64_t> document_lengths;
  double average_document_length = 0.0;
  double k1 = kK1;
  double b = kB;
  double epsilon = kEpsilon;

  // Counts one more occurrence of `term` in the open document.
  void add_to_document(std::uint32_t term) {
    const std::uint64_t entry = entry_for(term);
    if (entries[entry].count < kWideCount - 1) {
      ++entries[entry].count;
    } else {
      set_count(entry, count_of(entry) + 1);
    }
  }
  // Sets the count of `term` in the open document; a later value replaces an earlier one.
  void set_in_document(std::uint32_t term, std::uint64_t count) { set_count(entry_for(term), count); }
  void end_document() { document_ends.push_back(entries.size()); }
  void set_idf(std::uint32_t term, double value);

  std::uint64_t count_of(std::uint64_t entry) const {
    const std::uint32_t stored = entries[entry].count;
    return stored != kWideCount ? stored : wide_counts.at(entry);
  }

 private:
  std::uint64_t entry_for(std::uint32_t term);
  void set_count(std::uint64_t entry, std::uint64_t count);

  // Per term: 1 + the document that last had it, and its entry there (side by side: both are
  // read for every occurrence).
  struct LastSeen {
    std::uint64_t document;
    std::uint64_t entry;
  };
  std::vector<LastSeen> last_seen_;
};

}  // namespace orvane::rag_index
