// Cuts a parsed document into chunks of at most `budget` tokens: page markers show where each
// page's text begins, a closed chunk hands up to 150 bytes of its last page to the next one
// as overlap, and an item too large for any chunk is cut into sentences and token windows.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::doc_chunker {

struct DocItem {
  std::string_view text;
  std::optional<std::uint64_t> token;  // the item's size in tokens when given; else counted
};

struct DocPage {
  std::int64_t page_num;
  std::vector<DocItem> items;
};

struct Chunk {
  std::string content;
  std::uint64_t token;  // budget used up when the chunk was emitted
};

// Chunks in emission order (chunk_id is the index). Never fails.
std::vector<Chunk> split_doc_to_chunks(std::span<const DocPage> pages, std::uint64_t budget,
                                       std::string_view separator);

// Sentences of a text: ends after ". " and "。", each trimmed of White_Space, blanks dropped.
std::vector<std::string_view> split_sentences(std::string_view text);

// Whole text is "[page: " digits "]".
bool is_page_marker(std::string_view text);

}  // namespace orvane::doc_chunker
