/*
 * Records term counts document by document. entry_for finds or opens the term's entry in the open
 * document through last_seen_. set_count puts counts of 2^32 - 1 or more into wide_counts behind a
 * kWideCount marker.
 */
#include "rag_index/index_draft.hpp"

#include <algorithm>

namespace orvane::rag_index {

std::uint64_t IndexDraft::entry_for(std::uint32_t term) {
  if (term >= last_seen_.size()) {
    last_seen_.resize(std::max<std::size_t>(term + 1, last_seen_.size() * 2), LastSeen{0, 0});
  }
  LastSeen& seen = last_seen_[term];
  // Documents are numbered from 1, so the zero-filled LastSeen of a newly grown term never matches
  // the open document.
  const std::uint64_t document = document_ends.size() + 1;
  if (seen.document != document) {
    seen = {document, entries.size()};
    entries.push_back({term, 0});
  }
  return seen.entry;
}

void IndexDraft::set_count(std::uint64_t entry, std::uint64_t count) {
  if (count < kWideCount) {
    entries[entry].count = static_cast<std::uint32_t>(count);
  } else {
    entries[entry].count = kWideCount;
    wide_counts[entry] = count;
  }
}

void IndexDraft::set_idf(std::uint32_t term, double value) {
  if (term >= idf.size()) idf.resize(term + 1, kNoIdf);
  idf[term] = value;
}

}  // namespace orvane::rag_index
