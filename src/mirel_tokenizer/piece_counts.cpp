/*
 * Counts a text's tokens while recording each piece's start, end, horizon and id count. It then
 * counts parts of that same text by taking the pieces they share from the record. count_and_record
 * must run first, and its text must stay alive and unchanged while count_part is used; a part
 * outside the recorded bytes is counted in full. The cursor next_ carries over between lookups, so
 * parts taken in text order move forward through pieces_.
 */
#include "mirel_tokenizer/piece_counts.hpp"

#include <functional>
#include <string>

#include "mirel_tokenizer/count_loop.hpp"
#include "mirel_tokenizer/mirel_tokenizer.hpp"
#include "mirel_tokenizer/piece_dispatch.hpp"
#include "mirel_tokenizer/piece_scanner.hpp"

namespace orvane::mirel_tokenizer {

// next_ is left as it is; recorded_piece_holding resets it when it points past a shorter record.
void PieceCounts::clear() {
  text_ = {};
  pieces_.clear();
}

std::uint64_t PieceCounts::count_and_record(std::string_view text, std::uint64_t limit) {
  clear();
  std::string storage;
  const std::string_view nfc_text = to_nfc(text, storage);
  PieceCaches& caches = thread_caches();
  // NFC changed the text, so its pieces lie in storage, which is gone on return: nothing is
  // recorded and text_ stays empty, so count_part counts every part afresh.
  if (nfc_text.data() != text.data()) return count_up_to(nfc_text, limit, PieceCounter{caches});
  text_ = text;
  return count_up_to(text, limit, [&](PieceScanner& pieces, std::size_t pos, std::uint64_t& count) {
    const std::string_view segment = pieces.text();
    std::size_t horizon;
    const std::size_t end = next_piece_end(segment, pos, horizon);
    const std::size_t ids = count_piece({segment.data() + pos, end - pos}, caches);
    // A horizon past the segment means the piece's end depends on where the text ends, so it is
    // kept as nullptr.
    const char* const seen = horizon <= segment.size() ? segment.data() + horizon : nullptr;
    pieces_.push_back({segment.data() + pos, segment.data() + end, seen, ids});
    count += ids;
    return end;
  });
}

const PieceCounts::Piece* PieceCounts::recorded_piece_holding(const char* at) {
  const std::less<const char*> before;
  // Start again from the first piece when the cursor is past the record or `at` lies before the
  // piece it last passed; otherwise lookups only move forward.
  if (next_ > pieces_.size() || (next_ > 0 && before(at, pieces_[next_ - 1].end))) next_ = 0;
  while (next_ < pieces_.size() && !before(at, pieces_[next_].end)) ++next_;
  return next_ < pieces_.size() && !before(at, pieces_[next_].start) ? &pieces_[next_] : nullptr;
}

std::size_t PieceCounts::ids_of_tail(const Piece& piece, const char* start, PieceCaches& caches) {
  const std::string_view bytes(piece.start, static_cast<std::size_t>(piece.end - piece.start));
  if (start == piece.start) return piece.ids;
  // After the piece's first segment, which merges on its own, the rest is its own piece.
  const Segment first = first_segment(bytes, caches);
  // For example, a piece of 7 ids whose first segment has 2 ids leaves 5 for the tail, with no
  // merging.
  if (piece.start + first.bytes == start) return piece.ids - first.ids;
  return count_piece(bytes.substr(static_cast<std::size_t>(start - piece.start)), caches);
}

std::uint64_t PieceCounts::count_part(std::string_view part, std::uint64_t limit) {
  const std::less<const char*> before;
  // The part must lie within the recorded bytes by address; equal bytes elsewhere in memory do not
  // count.
  const bool inside = !text_.empty() && !before(part.data(), text_.data()) &&
                      !before(text_.data() + text_.size(), part.data() + part.size());
  if (!inside) return count_tokens_up_to(part, limit);
  // Part of NFC text, so NFC itself: cutting text off either end never lets a character
  // compose that did not, nor puts marks out of order.
  PieceCaches& caches = thread_caches();
  return count_up_to(part, limit, [&](PieceScanner& pieces, std::size_t pos, std::uint64_t& count) {
    const std::string_view segment = pieces.text();
    const char* const segment_end = segment.data() + segment.size();
    const char* const start = segment.data() + pos;
    // A piece is reused only if its horizon is known and inside this segment, so the part holds
    // every byte that fixed its end.
    auto seen_within = [&](const Piece& p) { return p.horizon && !before(segment_end, p.horizon); };
    const Piece* const recorded = recorded_piece_holding(start);
    if (recorded && recorded->start == start && seen_within(*recorded)) {
      // The same bytes up to its horizon: the same piece, and so for the pieces after it.
      const Piece* piece = recorded;
      const Piece* const last = pieces_.data() + pieces_.size();
      do {
        count += piece->ids;
        ++piece;
      } while (piece != last && piece->start == piece[-1].end && seen_within(*piece) && count <= limit);
      next_ = static_cast<std::size_t>(piece - pieces_.data());
      return static_cast<std::size_t>(piece[-1].end - segment.data());
    }
    const std::size_t end = pieces.piece_end(pos);
    // A new piece that ends where a recorded one does is that piece's tail.
    count += recorded && recorded->end == segment.data() + end
                 ? ids_of_tail(*recorded, start, caches)
                 : count_piece({segment.data() + pos, end - pos}, caches);
    return end;
  });
}

}  // namespace orvane::mirel_tokenizer
