// An approximate nearest-neighbour index of float vectors under 64-bit keys, kept by USearch
// (dense HNSW index, f32 storage, connectivity 16, expansion 128 when adding and 64 when
// searching, one vector per key), with a crash-safe save and a load that validates the file
// before USearch reads it. Errors: ValueError for arguments and refusals of USearch while
// adding or searching, OSError for files; messages are the product's, USearch's texts inside.
// A failing allocation throws std::bad_alloc (the binding reports MemoryError).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace orvane::vector_index {

// USearch marks free slots with this key, so a vector stored under it would vanish.
inline constexpr std::uint64_t kReservedKey = ~std::uint64_t{0};

struct Match {
  std::uint64_t key;
  float distance;
};

class VectorIndex {
 public:
  // `metric`: cos/cosine, l2/l2sq or ip/dot, ASCII case-insensitive.
  static Result<VectorIndex> create(std::uint64_t dimensions, std::string_view metric);
  // Reads and checks the file, then hands it to USearch. `dimensions` is kept for this object's
  // own length checks; the index takes the file's dimensions and metric (so 0 is allowed).
  static Result<VectorIndex> load(const std::string& path, std::uint64_t dimensions, std::string_view metric);
  // The same for a file's bytes already in memory.
  static Result<VectorIndex> load_from_memory(std::span<const unsigned char> file, std::uint64_t dimensions,
                                              std::string_view metric);

  VectorIndex(VectorIndex&&) noexcept;
  VectorIndex& operator=(VectorIndex&&) noexcept;
  ~VectorIndex();

  // Inserts the pairs in order, reserving once for all of them; stops at the first failure (a
  // wrong length, a NaN or infinite value, a duplicate key), keeping the pairs before it.
  // `vectors` holds one span per key.
  Status add(std::span<const std::uint64_t> keys, std::span<const std::span<const float>> vectors);
  // Up to `k` nearest keys, nearest first; a query with a NaN or infinite value is refused.
  Result<std::vector<Match>> search(std::span<const float> query, std::uint64_t k) const;
  // Writes path + ".tmp", syncs it and renames it over `path`; on failure `path` is untouched
  // and the temporary file removed.
  Status save(const std::string& path) const;

  std::size_t size() const;
  std::uint64_t dimensions() const { return dimensions_; }

 private:
  struct Engine;
  VectorIndex(std::unique_ptr<Engine> engine, std::uint64_t dimensions);

  std::unique_ptr<Engine> engine_;
  std::uint64_t dimensions_;
};

}  // namespace orvane::vector_index
