/*
 * Builds, scores, saves and loads a BM25 index. Builder streams tokens into an IndexDraft; finish
 * computes the average length and per-term document frequencies, then hands the draft to the
 * constructor, which turns its document-major entries into compressed term-major postings and
 * precomputes each document's length norm before compute_idf fills idf. parse and load build from
 * a file's draft instead, taking idf from it. scores walks each query term's postings into
 * caller-owned scratch, then gathers the reached documents in ascending order and clears the
 * scratch.
 */
#include "rag_index/rag_index.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "common/file_ops.hpp"
#include "rag_index/file_io.hpp"
#include "rag_index/index_json.hpp"

namespace orvane::rag_index {

void RagIndex::Builder::reserve_documents(std::size_t count) {
  draft_.document_ends.reserve(count);
  draft_.document_lengths.reserve(count);
}

// Every token counts toward the length, repeats included; the draft merges repeats into the
// document's entry for that term.
void RagIndex::Builder::add_token(std::string_view token) {
  draft_.add_to_document(draft_.terms.intern(token));
  ++document_length_;
}

// A document that received no tokens still ends, with length 0.
void RagIndex::Builder::end_document() {
  draft_.end_document();
  draft_.document_lengths.push_back(document_length_);
  document_length_ = 0;
}

// Rvalue-qualified because the draft is moved out and the builder is not usable afterwards.
Result<RagIndex> RagIndex::Builder::finish() && {
  const std::size_t documents = draft_.document_lengths.size();
  if (documents == 0) return value_error("corpus must contain at least one document");
  // Postings number documents in 32 bits (a file cannot hold more documents either).
  if (documents > 0xFFFFFFFFu) return value_error("corpus must contain at most 4294967295 documents");
  std::uint64_t total = 0;
  for (std::uint64_t length : draft_.document_lengths) total += length;
  // Example: lengths 3 and 4 give an average of 3.5.
  draft_.average_document_length = static_cast<double>(total) / static_cast<double>(documents);
  std::vector<std::uint32_t> document_frequencies(draft_.terms.size(), 0);
  // Each entry adds one to the document frequency of its term.
  for (const TermCount& entry : draft_.entries) ++document_frequencies[entry.term];
  RagIndex index(std::move(draft_));
  // Runs after construction because compute_idf reads document_count_ and terms_, which the
  // constructor sets.
  index.compute_idf(document_frequencies);
  return index;
}

namespace {

unsigned gap_size(std::uint32_t gap) {
  // Bytes needed for the gap as 7-bit groups: 1 below 128, 2 below 16384, up to 5 for the full 32
  // bits.
  return 1u + (gap >= 1u << 7) + (gap >= 1u << 14) + (gap >= 1u << 21) + (gap >= 1u << 28);
}

void put_gap(std::uint8_t* bytes, std::uint64_t& at, std::uint32_t gap) {
  // Low group first, with the high bit marking that more follow: 300 becomes 0xAC then 0x02.
  for (; gap >= 0x80; gap >>= 7) bytes[at++] = static_cast<std::uint8_t>(gap | 0x80);
  bytes[at++] = static_cast<std::uint8_t>(gap);
}

}  // namespace

RagIndex::RagIndex(IndexDraft&& draft)
    : terms_(std::move(draft.terms)),
      idf_(std::move(draft.idf)),
      document_count_(draft.document_ends.size()),
      document_lengths_(std::move(draft.document_lengths)),
      average_document_length_(draft.average_document_length),
      k1_(draft.k1),
      b_(draft.b),
      epsilon_(draft.epsilon) {
  const std::uint32_t term_count = terms_.size();
  // A draft read from a file may carry fewer idf values than terms; the missing ones become
  // kNoIdf.
  idf_.resize(term_count, kNoIdf);
  // v == v is false only for NaN, the same test has_idf uses, so this counts the terms that do
  // have an idf.
  idf_count_ = static_cast<std::size_t>(std::count_if(idf_.begin(), idf_.end(), [](double v) { return v == v; }));

  // Two passes over the document-major entries, sizes then bytes: each term's documents come
  // out ascending.
  std::vector<std::uint32_t> previous(term_count, 0);
  posting_starts_.assign(std::size_t{term_count} + 1, 0);
  std::uint64_t entry = 0;
  for (std::uint32_t document = 0; document < document_count_; ++document) {
    for (; entry < draft.document_ends[document]; ++entry) {
      const std::uint32_t term = draft.entries[entry].term;
      // Size pass: the gap from the previous document (0 at first, so the first gap is the
      // document itself) plus one count byte. A term in documents 3 and 200 takes 1 + 1 + 2 + 1 =
      // 5 bytes.
      posting_starts_[term + 1] += gap_size(document - previous[term]) + 1;
      previous[term] = document;
    }
  }
  // Prefix sum: posting_starts_[t] becomes the byte offset where term t's postings begin.
  for (std::uint32_t t = 0; t < term_count; ++t) posting_starts_[t + 1] += posting_starts_[t];
  std::vector<std::uint64_t> next(posting_starts_.begin(), posting_starts_.end() - 1);
  // The write pass must compute exactly the gaps the size pass measured, so it starts again from
  // 0.
  std::fill(previous.begin(), previous.end(), 0);
  posting_bytes_.resize(posting_starts_.back());
  std::uint8_t* const bytes = posting_bytes_.data();
  entry = 0;
  for (std::uint32_t document = 0; document < document_count_; ++document) {
    for (; entry < draft.document_ends[document]; ++entry) {
      const TermCount e = draft.entries[entry];
      std::uint64_t& at = next[e.term];
      put_gap(bytes, at, document - previous[e.term]);
      previous[e.term] = document;
      const std::uint64_t count = draft.count_of(entry);
      // Counts from 0xFF up leave the marker byte in the stream and keep the real count in
      // wide_counts_ under that byte's offset.
      if (count < kLargeCount) {
        bytes[at] = static_cast<std::uint8_t>(count);
      } else {
        bytes[at] = kLargeCount;
        wide_counts_.push_back({at, count});
      }
      ++at;
    }
  }
  // Entries were pushed in document order, which is not offset order across terms; sorting lets
  // wide_count binary-search.
  std::sort(wide_counts_.begin(), wide_counts_.end(),
            [](const WideCount& x, const WideCount& y) { return x.offset < y.offset; });

  // Only documents that have a length get a norm; scores refuses to run when this leaves any
  // document out.
  const std::size_t with_length = std::min(document_count_, document_lengths_.size());
  length_norms_.resize(with_length);
  for (std::size_t i = 0; i < with_length; ++i) {
    // Example: k1 = 1.2, b = 0.75, length 10, average 5 gives 1.2 * (0.25 + 1.5) = 2.1.
    length_norms_[i] =
        k1_ * ((1.0 - b_) + b_ * (static_cast<double>(document_lengths_[i]) / average_document_length_));
  }
  terms_.shrink_to_fit();
  // Leaves the moved-from draft empty, freeing its entries.
  draft = IndexDraft{};  // the entries are not needed any more
}

// idf = ln((N - df + 0.5) / (df + 0.5)); negative values become epsilon times the mean idf
// (the mean taken before flooring, so it may itself be negative).
void RagIndex::compute_idf(const std::vector<std::uint32_t>& document_frequencies) {
  // Example: N = 10 and df = 2 give ln(8.5 / 2.5) ≈ 1.22; df = 9 gives ln(1.5 / 9.5) < 0, which is
  // floored.
  const double documents = static_cast<double>(document_count_);
  const std::uint32_t term_count = terms_.size();
  idf_.assign(term_count, 0.0);
  std::vector<std::uint32_t> negative;
  double sum = 0.0;
  for (std::uint32_t t = 0; t < term_count; ++t) {
    const double df = static_cast<double>(document_frequencies[t]);
    const double idf = std::log(((documents - df) + 0.5) / (df + 0.5));
    if (idf < 0.0) negative.push_back(t);
    idf_[t] = idf;
    sum += idf;
  }
  // Every term gets an idf here, so all of them count.
  idf_count_ = term_count;
  // With no terms there is no mean to take; returning here avoids dividing by zero.
  if (term_count == 0) return;
  const double floor = (sum / static_cast<double>(term_count)) * epsilon_;
  for (std::uint32_t t : negative) idf_[t] = floor;
}

std::uint64_t RagIndex::wide_count(std::uint64_t offset) const {
  // Finds the recorded entry for the count byte at `offset`; for_each_posting calls this only for
  // bytes holding the marker.
  const auto it = std::lower_bound(wide_counts_.begin(), wide_counts_.end(), offset,
                                   [](const WideCount& w, std::uint64_t o) { return w.offset < o; });
  return it->count;
}

Status RagIndex::scores(std::span<const std::string_view> query, Scores& out) const {
  out.count_ = 0;
  // These early returns leave count_ at 0, meaning every document scores 0.0.
  if (average_document_length_ == 0.0 || query.empty() || idf_count_ == 0) return ok_status();
  // Scratch only grows, and new entries start at zero and clear, so the all-zero invariant holds
  // for a larger index.
  if (out.sums_.size() < document_count_) {
    out.sums_.resize(document_count_, 0.0);
    out.reached_.resize((document_count_ + 63) / 64, 0);
    out.documents_.resize(document_count_);
    out.values_.resize(document_count_);
  }
  double* const sums = out.sums_.data();
  std::uint64_t* const reached = out.reached_.data();
  const double* const norms = length_norms_.data();
  const double k1_plus_1 = k1_ + 1.0;
  bool any = false;
  for (std::string_view token : query) {
    const std::optional<std::uint32_t> term = terms_.find(token);
    // Unknown tokens and terms without an idf add nothing; a repeated query token adds its term's
    // contribution once per occurrence.
    if (!term || !has_idf(*term)) continue;
    // Fails at the first term found, before anything is summed, so the scratch stays clear.
    if (length_norms_.size() < document_count_) {
      return value_error("document_lengths mismatch: expected " + std::to_string(document_count_) +
                         ", got " + std::to_string(document_lengths_.size()));
    }
    any = true;
    const double weight = idf_[*term];
    // Documents without the term would add (0 / D) * weight, a zero that leaves every sum as
    // it is (a score never holds -0.0), so only the postings are visited.
    for_each_posting(*term, [&](std::uint32_t document, std::uint64_t count) {
      const double f = static_cast<double>(count);
      const double denominator = f + norms[document];
      // A posting whose denominator is not positive adds nothing but still marks its document as
      // reached.
      if (denominator > 0.0) sums[document] += ((k1_plus_1 * f) / denominator) * weight;
      reached[document / 64] |= std::uint64_t{1} << (document % 64);
    });
  }
  // No term was found, so no scratch was touched and count_ stays 0.
  if (!any) return ok_status();
  // Read back the reached documents in order, leaving the scratch clear for the next call.
  std::uint32_t* const documents = out.documents_.data();
  double* const values = out.values_.data();
  std::size_t count = 0;
  const std::size_t words = (document_count_ + 63) / 64;
  for (std::size_t word = 0; word < words; ++word) {
    // bits &= bits - 1 clears the lowest set bit, and countr_zero gives its index: bits 0b101 in
    // word 1 yield documents 64 and 66.
    for (std::uint64_t bits = reached[word]; bits != 0; bits &= bits - 1) {
      const auto document = static_cast<std::uint32_t>(word * 64 + static_cast<unsigned>(std::countr_zero(bits)));
      documents[count] = document;
      values[count++] = sums[document];
      // Zeroed as it is read, restoring the invariant that sums are all zero between calls.
      sums[document] = 0.0;
    }
    reached[word] = 0;
  }
  out.count_ = count;
  return ok_status();
}

Status RagIndex::save(const std::string& path) const {
  const Status written = replace_file(path, write_index_json(*this));
  // Keeps the underlying system error number while adding the save prefix.
  if (!written) return os_error("failed to save RAG index: " + written.error().message, written.error().system_error);
  return written;
}

Result<RagIndex> RagIndex::load(const std::string& path) {
  std::string buffer;
  // Reads into a buffer with spare room before and after the text, in the layout parse expects.
  if (const auto failure = files::read_regular_file(path, kMaxIndexText, buffer, kJsonRoomBefore, kJsonRoomAfter)) {
    return os_error("failed to read RAG index: " + failure->text(), failure->number);
  }
  return parse(buffer);
}

Result<RagIndex> RagIndex::parse(std::string& buffer) {
  Result<IndexDraft> draft = read_index_json(buffer);
  if (!draft) return os_error("failed to deserialize RAG index: " + draft.error().message);
  return RagIndex(std::move(*draft));
}

}  // namespace orvane::rag_index
