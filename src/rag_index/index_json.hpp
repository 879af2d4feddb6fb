// The index file: one compact JSON object with the members term_frequencies,
// document_lengths, idf, average_document_length, k1, b and epsilon in this order. The reader
// also takes any whitespace and member order, skips unknown members and accepts the seven
// values as an array; its messages end with " at line {line} column {column}".
#pragma once

#include <cstddef>
#include <string>

#include "common/result.hpp"
#include "rag_index/index_draft.hpp"

namespace orvane::rag_index {

class RagIndex;

std::string write_index_json(const RagIndex& index);

// Spare bytes the reader needs around the text: `buffer` holds kJsonRoomBefore bytes, the
// text, then kJsonRoomAfter bytes, all of which the reader may overwrite.
inline constexpr std::size_t kJsonRoomBefore = 1;
inline constexpr std::size_t kJsonRoomAfter = 1 + 64;
// The longest text the reader takes: simdjson's largest document, less the brackets it wraps
// the text in.
inline constexpr std::size_t kMaxIndexText = 0xFFFFFFFF - 2;
Result<IndexDraft> read_index_json(std::string& buffer);

}  // namespace orvane::rag_index
