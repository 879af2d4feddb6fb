#include "hash_embed/hash_embed.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "common/utf8.hpp"
#include "keyword_tokenizer/keyword_tokenizer.hpp"

namespace orvane::hash_embed {
namespace {

// Byte offset just past the first `limit` code points of valid UTF-8 (the whole text when it
// has no more).
std::size_t prefix_end(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    if (utf8::is_continuation(static_cast<unsigned char>(text[pos]))) continue;
    if (count == limit) return pos;
    ++count;
  }
  return text.size();
}

// The algorithm object, fetched once per process (the fetch is the costly part of a digest).
const EVP_MD* sha256() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

}  // namespace

std::uint64_t slot_of(std::span<const unsigned char, 32> digest, std::uint64_t dimensions) {
  // Eight bytes at a time: the remainder stays below `dimensions`, so the 128-bit step is exact.
  unsigned __int128 remainder = 0;
  for (std::size_t i = 0; i < 32; i += 8) {
    std::uint64_t word = 0;
    for (std::size_t j = 0; j < 8; ++j) word = (word << 8) | digest[i + j];
    remainder = ((remainder << 64) | word) % dimensions;
  }
  return static_cast<std::uint64_t>(remainder);
}

// One digest context reused for every keyword.
struct Embedder::Digest {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  ~Digest() { EVP_MD_CTX_free(context); }

  bool compute(std::string_view bytes, unsigned char (&out)[32]) {
    unsigned int length = 0;
    return EVP_DigestInit_ex2(context, sha256(), nullptr) == 1 &&
           EVP_DigestUpdate(context, bytes.data(), bytes.size()) == 1 &&
           EVP_DigestFinal_ex(context, out, &length) == 1 && length == 32;
  }
};

Embedder::Embedder(std::uint64_t dimensions, std::unique_ptr<Digest> digest)
    : dimensions_(dimensions), digest_(std::move(digest)), row_(dimensions) {}
Embedder::Embedder(Embedder&&) noexcept = default;
Embedder& Embedder::operator=(Embedder&&) noexcept = default;
Embedder::~Embedder() = default;

Result<Embedder> Embedder::create(std::uint64_t dimensions) {
  if (dimensions == 0) return value_error("dimensions must be greater than zero");
  // A row too large to allocate is a resource failure, as a failing allocation would be.
  if (dimensions > std::vector<float>().max_size()) throw std::bad_alloc();
  auto digest = std::make_unique<Digest>();
  if (!sha256() || !digest->context) return value_error("SHA-256 is not available");
  return Embedder(dimensions, std::move(digest));
}

Result<std::span<const float>> Embedder::embed(std::string_view text) {
  Result<keyword_tokenizer::Keywords> keywords =
      keyword_tokenizer::split_text_into_keywords(text.substr(0, prefix_end(text, kCharacterLimit)));
  if (!keywords) return std::move(keywords).error();

  std::fill(row_.begin(), row_.end(), 0.0f);
  unsigned char digest[32];
  for (const std::string& keyword : *keywords) {
    if (!digest_->compute(keyword, digest)) return value_error("SHA-256 digest failed");
    row_[slot_of(digest, dimensions_)] += 1.0f;
  }

  // Single precision in slot order, multiply and add kept apart (the target is built with
  // -ffp-contract=off), and a true division per slot: the floats are part of the contract.
  float sum = 0.0f;
  for (const float value : row_) {
    const float square = value * value;
    sum = sum + square;
  }
  if (sum > 0.0f) {
    const float norm = std::sqrt(sum);
    for (float& value : row_) value = value / norm;
  }
  return std::span<const float>(row_);
}

}  // namespace orvane::hash_embed
