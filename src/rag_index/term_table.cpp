#include "rag_index/term_table.hpp"

#include <functional>

namespace orvane::rag_index {

std::uint64_t TermTable::hash(std::string_view text) { return std::hash<std::string_view>{}(text); }

void TermTable::shrink_to_fit() {
  arena_.shrink_to_fit();
  starts_.shrink_to_fit();
}

std::optional<std::uint32_t> TermTable::find(std::string_view text) const {
  if (slots_.empty()) return std::nullopt;
  const std::uint64_t h = hash(text);
  const std::uint64_t mask = slots_.size() - 1;
  // Probes until an empty slot; the load limit keeps one free, so the loop always ends.
  for (std::uint64_t i = h & mask; slots_[i].id_plus_1 != 0; i = (i + 1) & mask) {
    if (matches(slots_[i], text, h)) return slots_[i].id_plus_1 - 1;
  }
  return std::nullopt;
}

std::uint32_t TermTable::intern(std::string_view text, std::uint64_t hash) {
  // Example: 48 terms in 64 slots gives (48 + 1) * 4 = 196 > 192, so the table grows to 128 before
  // the 49th term goes in.
  if ((std::uint64_t{size()} + 1) * 4 > slots_.size() * 3) grow();
  const std::uint64_t mask = slots_.size() - 1;
  std::uint64_t i = hash & mask;
  for (; slots_[i].id_plus_1 != 0; i = (i + 1) & mask) {
    if (matches(slots_[i], text, hash)) return slots_[i].id_plus_1 - 1;
  }
  const std::uint32_t id = size();
  arena_.append(text);
  starts_.push_back(arena_.size());
  slots_[i] = {tag_of(hash), id + 1};
  return id;
}

void TermTable::grow() {
  // Starts at 64 slots and doubles; every slot is cleared and refilled in id order.
  slots_.assign(slots_.empty() ? 64 : slots_.size() * 2, Slot{0, 0});
  const std::uint64_t mask = slots_.size() - 1;
  for (std::uint32_t id = 0; id < size(); ++id) {
    const std::uint64_t h = hash(text(id));
    std::uint64_t i = h & mask;
    while (slots_[i].id_plus_1 != 0) i = (i + 1) & mask;
    slots_[i] = {tag_of(h), id + 1};
  }
}

}  // namespace orvane::rag_index
