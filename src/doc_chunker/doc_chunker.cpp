#include "doc_chunker/doc_chunker.hpp"

#include <algorithm>
#include <optional>

#include "common/unicode_properties.hpp"
#include "common/utf8.hpp"
#include "mirel_tokenizer/mirel_tokenizer.hpp"
#include "mirel_tokenizer/piece_counts.hpp"

namespace orvane::doc_chunker {
namespace {

namespace tok = orvane::mirel_tokenizer;

constexpr std::size_t kOverlapLimit = 150;  // bytes
constexpr std::string_view kIdeographicFullStop = "\xE3\x80\x82";  // 。

std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

std::string page_marker(std::int64_t page_num) {
  return "[page: " + std::to_string(page_num) + "]";
}

// Bytes of the document, which outlives the call, or bytes of their own (page markers, the
// overlap, windows of text that NFC changed).
class Text {
 public:
  static Text of_document(std::string_view bytes) { return Text(bytes, {}); }
  static Text own(std::string bytes) { return Text({}, std::move(bytes)); }
  std::string_view view() const { return owned_ ? std::string_view(own_) : document_; }

 private:
  Text(std::string_view document, std::string own)
      : document_(document), own_(std::move(own)), owned_(document.data() == nullptr) {}
  std::string_view document_;
  std::string own_;
  bool owned_;
};

struct Piece {
  Text text;
  std::optional<std::int64_t> page_num;  // absent for a page marker
};

struct Part {
  Text text;
  std::uint64_t tokens;
};

// Token windows of a sentence (NFC text and its ids) that exceeds the budget: `window` ids
// each, every boundary moved back to a character boundary (the cut-off bytes start the next
// window), and a character that spans more ids than the window gets a window of its own. The
// windows' texts concatenate to the sentence as encoded; a window's count is the number of
// ids it takes bytes from. Windows view the text when it is the document's own.
void append_windows(std::string_view text, bool of_document, const std::vector<tok::TokenId>& ids,
                    std::uint64_t window, std::vector<Part>& parts) {
  std::vector<std::size_t> ends;  // byte end of each id
  ends.reserve(ids.size());
  std::size_t offset = 0;
  for (tok::TokenId id : ids) {
    std::string_view bytes;
    tok::token_bytes(id, bytes);
    offset += bytes.size();
    ends.push_back(offset);
  }
  auto id_containing = [&](std::size_t byte) {  // first id whose bytes end after `byte`
    return static_cast<std::size_t>(std::upper_bound(ends.begin(), ends.end(), byte) - ends.begin());
  };
  auto boundary_at_or_before = [&](std::size_t byte) {
    while (byte > 0 && byte < text.size() && utf8::is_continuation(text[byte])) --byte;
    return byte;
  };
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t first = id_containing(start);
    const std::size_t last = std::min<std::size_t>(first + window, ids.size()) - 1;
    std::size_t end = boundary_at_or_before(ends[last]);
    if (end <= start) end = start + utf8::sequence_length(static_cast<unsigned char>(text[start]));
    const std::size_t tokens = id_containing(end - 1) - first + 1;
    const std::string_view bytes = text.substr(start, end - start);
    parts.push_back({of_document ? Text::of_document(bytes) : Text::own(std::string(bytes)), tokens});
    start = end;
  }
}

// An item's size in tokens as far as chunks need it: the given size, or its count. No chunk
// holds more than the budget, and a larger item is cut and its sentences counted instead, so
// counting stops past the budget (nullopt). The counted pieces of an item likely to be cut,
// of more than three bytes a token of the budget (text has three to five), are kept in
// `pieces` for its sentences.
std::optional<std::uint64_t> fitting_size(const DocItem& item, std::uint64_t budget, tok::PieceCounts& pieces) {
  pieces.clear();
  if (item.token) return item.token;
  const bool likely_cut = item.text.size() / 3 > budget;
  const std::uint64_t count =
      likely_cut ? pieces.count_and_record(item.text, budget) : tok::count_tokens_up_to(item.text, budget);
  if (count > budget) return std::nullopt;
  return count;
}

class Assembler {
 public:
  Assembler(std::uint64_t budget, std::string_view separator)
      : budget_(budget), separator_(separator), remaining_(budget) {}

  void add_page(const DocPage& page) {
    const std::string marker = page_marker(page.page_num);
    if (open_.empty() || open_.front().page_num || open_.front().text.view() != marker) {
      open_.push_back({Text::own(marker), std::nullopt});
    }
    for (const DocItem& item : page.items) {
      const std::optional<std::uint64_t> size = fitting_size(item, budget_, item_pieces_);
      for (;;) {
        if (open_.empty()) open_.push_back({Text::own(marker), std::nullopt});
        if (size && *size <= remaining_) {
          open_.push_back({Text::of_document(item.text), page.page_num});
          remaining_ -= *size;
          fresh_ = true;
          break;
        }
        if (fresh_) {
          close_open_chunk();
          continue;
        }
        cut_item(item.text, page.page_num, marker);
        break;
      }
    }
  }

  std::vector<Chunk> finish() {
    if (fresh_) emit_chunk();
    return std::move(chunks_);
  }

 private:
  void cut_item(std::string_view text, std::int64_t page_num, const std::string& marker) {
    const std::uint64_t limit = remaining_;
    std::vector<Part> parts;
    std::string storage;
    std::vector<tok::TokenId> ids;
    for (std::string_view sentence : split_sentences(text)) {
      const std::uint64_t tokens = item_pieces_.count_part(sentence, limit);
      if (tokens == 0) continue;
      if (tokens <= limit) {
        parts.push_back({Text::of_document(sentence), tokens});
      } else {
        // Encoded for its windows; a zero budget still has to advance: windows of one id.
        const std::string_view nfc = tok::to_nfc(sentence, storage);
        ids.clear();
        tok::encode_normalized(nfc, ids);
        append_windows(nfc, nfc.data() == sentence.data(), ids, limit == 0 ? 1 : limit, parts);
      }
    }
    for (Part& part : parts) {
      for (;;) {
        if (open_.empty()) open_.push_back({Text::own(marker), std::nullopt});
        if (!fresh_ || part.tokens <= remaining_) {
          open_.push_back({std::move(part.text), page_num});
          remaining_ = saturating_sub(remaining_, part.tokens);
          fresh_ = true;
          break;
        }
        close_open_chunk();
      }
    }
  }

  void close_open_chunk() {
    emit_chunk();
    fresh_ = false;
    std::string overlap = build_overlap();
    if (utf8::trim(overlap, unicode::is_white_space).empty()) {
      open_.clear();
      remaining_ = budget_;
      return;
    }
    const std::int64_t page_num = *open_.back().page_num;
    remaining_ = saturating_sub(budget_, tok::count_tokens(overlap));
    open_.clear();
    open_.push_back({Text::own(page_marker(page_num)), std::nullopt});
    open_.push_back({Text::own(std::move(overlap)), page_num});
  }

  // Up to 150 bytes of the last page's text at the end of the open chunk. Whole pieces are
  // joined by a line feed; sentences of a cut piece by the piece's terminator, shown once.
  std::string build_overlap() const {
    if (open_.empty() || !open_.back().page_num) return {};
    const std::int64_t page_num = *open_.back().page_num;
    std::size_t left = kOverlapLimit;
    std::string overlap;
    for (auto piece = open_.rbegin(); piece != open_.rend(); ++piece) {
      if (!piece->page_num) continue;
      if (*piece->page_num != page_num) break;
      const std::string_view text = piece->text.view();
      if (text.size() <= left) {
        overlap = overlap.empty() ? std::string(text) : std::string(text) + "\n" + overlap;
        left -= text.size();
        continue;
      }
      const bool ideographic = text.find(kIdeographicFullStop) != std::string::npos;
      const std::string_view terminator = ideographic ? kIdeographicFullStop : ".";
      const std::string_view spacing = ideographic ? "" : " ";
      const std::vector<std::string_view> sentences = split_sentences(text);
      for (auto sentence = sentences.rbegin(); sentence != sentences.rend(); ++sentence) {
        if (sentence->size() > left) return overlap;
        if (overlap.empty()) {
          overlap = std::string(*sentence);
        } else {
          std::string joined(*sentence);
          if (!sentence->ends_with(terminator)) joined += terminator;
          joined += spacing;
          overlap = joined + overlap;
        }
        left -= sentence->size();
      }
    }
    return overlap;
  }

  void emit_chunk() {
    std::size_t count = open_.size();
    if (count > 0 && !open_.back().page_num && is_page_marker(open_.back().text.view())) --count;
    std::size_t size = 0;
    for (std::size_t i = 0; i < count; ++i) size += open_[i].text.view().size() + separator_.size();
    std::string content;
    content.reserve(size);
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) content += separator_;
      content += open_[i].text.view();
    }
    chunks_.push_back({std::move(content), saturating_sub(budget_, remaining_)});
  }

  const std::uint64_t budget_;
  const std::string_view separator_;
  std::vector<Chunk> chunks_;
  std::vector<Piece> open_;
  std::uint64_t remaining_;
  bool fresh_ = false;
  tok::PieceCounts item_pieces_;  // of the item being placed, whose sentences are its parts
};

}  // namespace

std::vector<Chunk> split_doc_to_chunks(std::span<const DocPage> pages, std::uint64_t budget,
                                       std::string_view separator) {
  Assembler assembler(budget, separator);
  for (const DocPage& page : pages) assembler.add_page(page);
  return assembler.finish();
}

}  // namespace orvane::doc_chunker
