// The terms of an index: each distinct string gets a dense id in order of first appearance,
// stored once in one arena and found again through an open-addressing table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::rag_index {

class TermTable {
 public:
  static std::uint64_t hash(std::string_view text);

  // Starts loading the slot where a term with this hash is looked up first, so that a caller
  // with several terms at hand can overlap their cache misses.
  void prefetch(std::uint64_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
  }

  // Id of `text`, added as a new term when absent.
  std::uint32_t intern(std::string_view text) { return intern(text, hash(text)); }
  std::uint32_t intern(std::string_view text, std::uint64_t hash);
  std::optional<std::uint32_t> find(std::string_view text) const;
  std::string_view text(std::uint32_t id) const {
    return std::string_view(arena_).substr(starts_[id], starts_[id + 1] - starts_[id]);
  }
  std::uint32_t size() const { return static_cast<std::uint32_t>(starts_.size() - 1); }
  // Gives back the room that growing left over.
  void shrink_to_fit();

 private:
  // A slot holds the top 32 bits of the term's hash, which most mismatches differ in, and
  // id + 1 (0: empty): 8 bytes, half of what keeping the term's place in the slot took.
  struct Slot {
    std::uint32_t tag;
    std::uint32_t id_plus_1;
  };
  static std::uint32_t tag_of(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }

  bool matches(const Slot& slot, std::string_view text, std::uint64_t hash) const {
    return slot.tag == tag_of(hash) && this->text(slot.id_plus_1 - 1) == text;
  }
  void grow();

  std::string arena_;
  std::vector<std::uint64_t> starts_{0};  // term i is arena_[starts_[i], starts_[i + 1])
  std::vector<Slot> slots_;               // power-of-two size, at most three quarters full
};

}  // namespace orvane::rag_index
