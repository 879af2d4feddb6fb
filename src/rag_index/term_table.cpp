#include "rag_index/term_table.hpp"

#include <functional>

namespace orvane::rag_index {
namespace {

std::uint64_t hash_of(std::string_view text) { return std::hash<std::string_view>{}(text); }

std::uint64_t tag_of(std::uint64_t hash) { return hash & ~std::uint64_t{0xFFFFFFFFu}; }

}  // namespace

std::optional<std::uint32_t> TermTable::find(std::string_view text) const {
  if (slots_.empty()) return std::nullopt;
  const std::uint64_t hash = hash_of(text);
  const std::uint64_t mask = slots_.size() - 1;
  for (std::uint64_t i = hash & mask;; i = (i + 1) & mask) {
    const std::uint64_t slot = slots_[i];
    if (slot == 0) return std::nullopt;
    if ((slot & ~kIdMask) == tag_of(hash)) {
      const auto id = static_cast<std::uint32_t>((slot & kIdMask) - 1);
      if (this->text(id) == text) return id;
    }
  }
}

std::uint32_t TermTable::intern(std::string_view text) {
  if ((size() + 1) * 2 > slots_.size()) grow();
  const std::uint64_t hash = hash_of(text);
  const std::uint64_t mask = slots_.size() - 1;
  std::uint64_t i = hash & mask;
  for (;; i = (i + 1) & mask) {
    const std::uint64_t slot = slots_[i];
    if (slot == 0) break;
    if ((slot & ~kIdMask) == tag_of(hash)) {
      const auto id = static_cast<std::uint32_t>((slot & kIdMask) - 1);
      if (this->text(id) == text) return id;
    }
  }
  const std::uint32_t id = size();
  arena_.append(text);
  starts_.push_back(arena_.size());
  slots_[i] = tag_of(hash) | (std::uint64_t{id} + 1);
  return id;
}

void TermTable::grow() {
  slots_.assign(slots_.empty() ? 64 : slots_.size() * 2, 0);
  const std::uint64_t mask = slots_.size() - 1;
  for (std::uint32_t id = 0; id < size(); ++id) {
    const std::uint64_t hash = hash_of(text(id));
    std::uint64_t i = hash & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = tag_of(hash) | (std::uint64_t{id} + 1);
  }
}

}  // namespace orvane::rag_index
