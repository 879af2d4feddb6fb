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
  // Id of `text`, added as a new term when absent.
  std::uint32_t intern(std::string_view text);
  std::optional<std::uint32_t> find(std::string_view text) const;
  std::string_view text(std::uint32_t id) const {
    return std::string_view(arena_).substr(starts_[id], starts_[id + 1] - starts_[id]);
  }
  std::uint32_t size() const { return static_cast<std::uint32_t>(starts_.size() - 1); }

 private:
  // A slot holds the upper half of the term's hash beside id + 1 (0: empty), so that most
  // probes are settled without touching the arena.
  static constexpr std::uint64_t kIdMask = 0xFFFFFFFFu;

  void grow();

  std::string arena_;
  std::vector<std::uint64_t> starts_{0};  // term i is arena_[starts_[i], starts_[i + 1])
  std::vector<std::uint64_t> slots_;      // power-of-two size, at most half full
};

}  // namespace orvane::rag_index
