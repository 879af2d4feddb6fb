// Runs of CJK characters (three-byte characters with the lead bytes below: ideographs, kana,
// CJK and full-width punctuation). Chinese and Japanese text makes long pieces of them, and no
// merge crosses a boundary between two characters that no token crosses, so a run merges as
// its segments between such boundaries, each on its own (most Chinese text has one every word
// or two). The rank table holds, for each such character, how it starts the merges and which
// neighbours a token joins (scripts/generators/gen_rank_table.py, cjk_tables()).
#pragma once

#include <cstddef>
#include <cstdint>

#include "mirel_tokenizer/rank_table.hpp"

namespace orvane::mirel_tokenizer {

// The lead bytes of such characters: E3 to E9 and EF (the generator's CJK_LEADS).
inline bool is_cjk_lead(unsigned char byte) { return (byte >= 0xE3 && byte <= 0xE9) || byte == 0xEF; }

// Whether the `size` bytes at `data` are a run of three-byte characters with CJK lead bytes.
inline bool is_cjk_run(const unsigned char* data, std::size_t size) {
  if (size % 3 != 0) return false;
  for (std::size_t i = 0; i < size; i += 3) {
    if (!is_cjk_lead(data[i]) || (data[i + 1] & 0xC0) != 0x80 || (data[i + 2] & 0xC0) != 0x80) return false;
  }
  return true;
}

// Whether a token may join part of one of two neighbouring characters (by their states) with
// the other.
inline bool risky_boundary(std::uint32_t left, std::uint32_t right) {
  return ((left & RankTable::kRightRisky) && (right & RankTable::kLeftTarget)) ||
         ((left & RankTable::kRightTarget) && (right & RankTable::kLeftRisky));
}

// Whether no token crosses the boundary between two neighbouring characters (by their indexes
// and states), so that no merge does.
inline bool is_segment_boundary(std::uint32_t left_index, std::uint32_t left_state, std::uint32_t right_index,
                                std::uint32_t right_state) {
  return !RankTable::may_hold_pair(left_index, right_index) && !risky_boundary(left_state, right_state);
}

// The segments of a piece whose bytes from `first` (0, or 1 after an ASCII byte, which stays in
// the first segment) are a CJK run, in order.
class CjkSegments {
 public:
  CjkSegments(const unsigned char* data, std::size_t size, std::size_t first)
      : data_(data), size_(size), end_(first + 3) {
    index_ = RankTable::cjk_char_index(data + first);
    state_ = RankTable::cjk_char_state(index_);
  }

  // Moves to the next segment; false after the last.
  bool next() {
    if (end_ > size_) return false;
    start_ = segment_end_;
    for (;; end_ += 3) {
      std::uint32_t next_index = 0, next_state = 0;
      if (end_ < size_) {
        next_index = RankTable::cjk_char_index(data_ + end_);
        next_state = RankTable::cjk_char_state(next_index);
        if (!is_segment_boundary(index_, state_, next_index, next_state)) {
          index_ = next_index;
          state_ = next_state;
          continue;
        }
      }
      segment_end_ = end_;
      last_state_ = state_;
      index_ = next_index;
      state_ = next_state;
      end_ += 3;
      return true;
    }
  }

  std::size_t start() const { return start_; }
  std::size_t end() const { return segment_end_; }
  // The segment's rank when it is one character that is a token, else kNoRank: the rank
  // table's generator checks that such a character's merges reach it.
  std::uint32_t whole_character_rank() const {
    return segment_end_ - start_ == 3 && (last_state_ & RankTable::kCharKindMask) == RankTable::kCharWhole
               ? last_state_ & RankTable::kCharRankMask
               : kNoRank;
  }

 private:
  const unsigned char* data_;
  std::size_t size_;
  std::size_t end_;  // of the character after the one last looked at
  std::size_t start_ = 0, segment_end_ = 0;
  std::uint32_t index_, state_;  // of the character before end_
  std::uint32_t last_state_ = 0;  // of the segment's last character
};

}  // namespace orvane::mirel_tokenizer
