// A record of a text's pieces and their counts, for the document chunker (src/doc_chunker),
// which counts an item and then its sentences.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace orvane::mirel_tokenizer {

struct PieceCaches;

// The counts of the pieces of a text, recorded as it is counted, so that counting parts of it
// afterwards (its sentences) takes the pieces they share with it from the record instead of
// merging them again. A part shares a piece only where it holds the same bytes in memory: a
// record serves while the text it was made from is alive and unchanged.
class PieceCounts {
 public:
  // count_tokens_up_to(text, limit), recording the pieces it counts (none when NFC changes
  // the text). Replaces the previous record.
  std::uint64_t count_and_record(std::string_view text, std::uint64_t limit);
  // count_tokens_up_to(part, limit), taking the pieces it shares with the recorded text from
  // the record. Parts are looked up fastest in text order.
  std::uint64_t count_part(std::string_view part, std::uint64_t limit);
  void clear();

 private:
  struct Piece {
    const char* start;
    const char* end;
    // The piece ends at `end` in any text with these bytes up to here; nullptr when that
    // depends on where the text ends.
    const char* horizon;
    std::size_t ids;
  };
  // The recorded piece that holds the byte at `at`, or nullptr.
  const Piece* recorded_piece_holding(const char* at);
  // Ids of the recorded piece's bytes from `start` (inside it) on, as a piece of their own.
  static std::size_t ids_of_tail(const Piece& piece, const char* start, PieceCaches& caches);

  std::string_view text_;      // the recorded text, which is NFC
  std::vector<Piece> pieces_;  // in text order
  std::size_t next_ = 0;       // where the last lookup left off
};

}  // namespace orvane::mirel_tokenizer
