// Hashed bag-of-keywords embeddings: the keywords of a text (split_text_into_keywords, first
// 2000 code points only) counted into `dimensions` slots chosen by SHA-256, scaled to unit
// length in single precision. The same text gives bit-identical floats everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace orvane::hash_embed {

// Texts longer than this many code points are cut after it.
inline constexpr std::size_t kCharacterLimit = 2000;

// The slot of a keyword from its SHA-256 digest, read as a big-endian 256-bit number, modulo
// `dimensions` (>= 1).
std::uint64_t slot_of(std::span<const unsigned char, 32> digest, std::uint64_t dimensions);

// Embeds texts one after another into one reusable row. Errors: ValueError "dimensions must
// be greater than zero" from `create`; ValueError when keyword analysis or the digest fails.
// A row that cannot be allocated throws std::bad_alloc, which the binding reports as
// MemoryError.
class Embedder {
 public:
  static Result<Embedder> create(std::uint64_t dimensions);
  Embedder(Embedder&&) noexcept;
  Embedder& operator=(Embedder&&) noexcept;
  ~Embedder();

  // The embedding of `text`, valid until the next call.
  Result<std::span<const float>> embed(std::string_view text);

 private:
  struct Digest;
  Embedder(std::uint64_t dimensions, std::unique_ptr<Digest> digest);

  std::uint64_t dimensions_;
  std::unique_ptr<Digest> digest_;
  std::vector<float> row_;
};

}  // namespace orvane::hash_embed
