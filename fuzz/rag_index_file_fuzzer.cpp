// The BM25 index file reader on arbitrary bytes as the file's text. An index that loads is
// scored with terms taken from the input, and must survive writing and reading back with the
// same number of documents and the same scores.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "rag_index/index_json.hpp"
#include "rag_index/rag_index.hpp"

namespace {

using orvane::rag_index::kJsonRoomAfter;
using orvane::rag_index::kJsonRoomBefore;
using orvane::rag_index::RagIndex;

std::string padded(std::string_view text) {
  std::string buffer(kJsonRoomBefore + text.size() + kJsonRoomAfter, '\0');
  std::memcpy(buffer.data() + kJsonRoomBefore, text.data(), text.size());
  return buffer;
}

// The input's quoted strings (escapes left as they are) and an empty term: the terms of a
// well-formed file, so that scoring reaches the postings.
std::vector<std::string_view> query_terms(std::string_view text) {
  std::vector<std::string_view> terms{""};
  for (std::size_t open = text.find('"'); open != std::string_view::npos && terms.size() < 16;) {
    const std::size_t close = text.find('"', open + 1);
    if (close == std::string_view::npos) break;
    terms.push_back(text.substr(open + 1, close - open - 1));
    open = text.find('"', close + 1);
  }
  return terms;
}

std::vector<double> all_scores(const RagIndex& index, const std::vector<std::string_view>& query) {
  RagIndex::Scores scores;
  std::vector<double> result(index.size(), 0.0);
  if (!index.scores(query, scores)) return {};
  for (std::size_t i = 0; i < scores.documents().size(); ++i) {
    if (scores.documents()[i] >= result.size()) __builtin_trap();
    result[scores.documents()[i]] = scores.values()[i];
  }
  return result;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string buffer = padded(text);
  orvane::Result<RagIndex> index = RagIndex::parse(buffer);
  if (!index) return 0;
  const std::vector<std::string_view> query = query_terms(text);
  const std::vector<double> scores = all_scores(*index, query);

  std::string written = padded(orvane::rag_index::write_index_json(*index));
  orvane::Result<RagIndex> again = RagIndex::parse(written);
  if (!again || again->size() != index->size() || !same_bits(all_scores(*again, query), scores)) __builtin_trap();
  return 0;
}
