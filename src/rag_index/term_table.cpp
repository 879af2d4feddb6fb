#include "rag_index/term_table.hpp"

#include <cstring>
#include <functional>

namespace orvane::rag_index {

std::uint64_t TermTable::hash(std::string_view text) { return std::hash<std::string_view>{}(text); }

bool TermTable::matches(const Slot& slot, std::string_view text, std::uint64_t hash) const {
  if ((slot.tag_and_start >> kStartBits) != (hash >> kStartBits)) return false;
  if (slot.length == kLongTerm) return this->text(slot.id_plus_1 - 1) == text;
  const std::uint64_t start = slot.tag_and_start & ((std::uint64_t{1} << kStartBits) - 1);
  return slot.length == text.size() && std::memcmp(arena_.data() + start, text.data(), text.size()) == 0;
}

TermTable::Slot TermTable::slot_for(std::uint32_t id, std::uint64_t hash) const {
  const std::uint64_t length = starts_[id + 1] - starts_[id];
  return {(hash >> kStartBits << kStartBits) | starts_[id],
          length < kLongTerm ? static_cast<std::uint32_t>(length) : kLongTerm, id + 1};
}

std::optional<std::uint32_t> TermTable::find(std::string_view text) const {
  if (slots_.empty()) return std::nullopt;
  const std::uint64_t h = hash(text);
  const std::uint64_t mask = slots_.size() - 1;
  for (std::uint64_t i = h & mask; slots_[i].id_plus_1 != 0; i = (i + 1) & mask) {
    if (matches(slots_[i], text, h)) return slots_[i].id_plus_1 - 1;
  }
  return std::nullopt;
}

std::uint32_t TermTable::intern(std::string_view text, std::uint64_t hash) {
  if ((std::uint64_t{size()} + 1) * 4 > slots_.size() * 3) grow();
  const std::uint64_t mask = slots_.size() - 1;
  std::uint64_t i = hash & mask;
  for (; slots_[i].id_plus_1 != 0; i = (i + 1) & mask) {
    if (matches(slots_[i], text, hash)) return slots_[i].id_plus_1 - 1;
  }
  const std::uint32_t id = size();
  arena_.append(text);
  starts_.push_back(arena_.size());
  slots_[i] = slot_for(id, hash);
  return id;
}

void TermTable::grow() {
  slots_.assign(slots_.empty() ? 64 : slots_.size() * 2, Slot{0, 0, 0});
  const std::uint64_t mask = slots_.size() - 1;
  for (std::uint32_t id = 0; id < size(); ++id) {
    const std::uint64_t h = hash(text(id));
    std::uint64_t i = h & mask;
    while (slots_[i].id_plus_1 != 0) i = (i + 1) & mask;
    slots_[i] = slot_for(id, h);
  }
}

}  // namespace orvane::rag_index
