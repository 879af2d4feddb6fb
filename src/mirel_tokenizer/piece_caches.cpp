/*
 * Implements the direct-mapped cache of long pieces. The top bits of a piece's hash choose its one
 * slot, which points into a shared arena holding the piece's bytes, padded to whole words,
 * followed by its ids.
 */
#include "mirel_tokenizer/piece_caches.hpp"

#include <algorithm>
#include <cstring>

namespace orvane::mirel_tokenizer {

std::uint64_t PieceIds65To1024::hash(std::string_view piece) {
  // Every piece here has at least 65 bytes, so each full chunk and the overlapping last eight
  // bytes can be read.
  std::uint64_t h = piece.size() * 0x9E3779B97F4A7C15ull, chunk;
  for (std::size_t i = 0; i + 8 <= piece.size(); i += 8) {
    std::memcpy(&chunk, piece.data() + i, 8);
    h = (h ^ chunk) * 0xD6E8FEB86659FD93ull;
  }
  std::memcpy(&chunk, piece.data() + piece.size() - 8, 8);  // the last eight bytes
  return ((h ^ chunk) * 0xD6E8FEB86659FD93ull) ^ (h >> 29);
}

const std::uint32_t* PieceIds65To1024::find(std::string_view piece, std::size_t& count) const {
  if (!slots_) return nullptr;
  const std::uint64_t h = hash(piece);
  const Slot& slot = slots_[h >> (64 - kSlotBits)];
  if (slot.hash != h || slot.length != piece.size() ||
      std::memcmp(arena_.get() + slot.offset, piece.data(), piece.size()) != 0) {
    return nullptr;
  }
  count = slot.id_count;
  // The ids follow the padded bytes: a 70-byte piece takes 18 words, so its ids start 18 words
  // past its offset.
  return arena_.get() + slot.offset + (piece.size() + 3) / 4;
}

void PieceIds65To1024::store(std::string_view piece, const std::uint32_t* ids, std::size_t count) {
  if (!slots_) {
    slots_ = zeroed_entries<Slot>(kSlots);
    arena_ = zeroed_entries<std::uint32_t>(kArenaWords);
    // On failure slots_ stays null, so find misses and the next store tries to allocate again.
    if (!slots_ || !arena_) {
      slots_.reset();
      return;
    }
  }
  const std::size_t words = (piece.size() + 3) / 4 + count;
  if (arena_used_ + words > kArenaWords) {
    // A full arena empties every slot at once instead of freeing single entries.
    std::fill_n(slots_.get(), kSlots, Slot{});
    arena_used_ = 0;
  }
  const std::uint64_t h = hash(piece);
  const auto offset = static_cast<std::uint32_t>(arena_used_);
  std::memcpy(arena_.get() + offset, piece.data(), piece.size());
  std::memcpy(arena_.get() + offset + (piece.size() + 3) / 4, ids, count * sizeof(std::uint32_t));
  arena_used_ += words;
  slots_[h >> (64 - kSlotBits)] = {h, offset, static_cast<std::uint16_t>(piece.size()), static_cast<std::uint16_t>(count)};
}

}  // namespace orvane::mirel_tokenizer
