#include "rag_index/index_draft.hpp"

#include <algorithm>

namespace orvane::rag_index {

std::uint64_t IndexDraft::entry_for(std::uint32_t term) {
  if (term >= last_document_.size()) {
    const std::size_t size = std::max<std::size_t>(term + 1, last_document_.size() * 2);
    last_document_.resize(size, 0);
    entry_of_.resize(size, 0);
  }
  const std::uint64_t document = document_ends.size() + 1;
  if (last_document_[term] != document) {
    last_document_[term] = document;
    entry_of_[term] = entries.size();
    entries.push_back({term, 0});
  }
  return entry_of_[term];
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
