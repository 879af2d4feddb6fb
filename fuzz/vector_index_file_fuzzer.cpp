// The vector index file check on arbitrary bytes as the file; a file that passes is loaded by
// USearch, which must then take searches and a new vector without reading out of bounds.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vector_index/index_file.hpp"
#include "vector_index/vector_index.hpp"

namespace {

using orvane::vector_index::VectorIndex;

// Wider vectors are allowed by the file but would only cost the fuzzer memory.
constexpr std::uint64_t kMaxExercisedDimensions = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const unsigned char> file(data, size);
  const orvane::Result<orvane::vector_index::FileSummary> summary = orvane::vector_index::check_file(file);
  if (!summary) return 0;
  orvane::Result<VectorIndex> index = VectorIndex::load_from_memory(file, summary->dimensions, "cos");
  // A file that passes the check may still be refused by USearch, but only with an error value.
  if (!index || summary->dimensions > kMaxExercisedDimensions) return 0;

  std::vector<float> vector(summary->dimensions, 0.5f);
  for (std::uint64_t k : {std::uint64_t{1}, std::uint64_t{16}}) {
    orvane::Result<std::vector<orvane::vector_index::Match>> found = index->search(vector, k);
    if (found && found->size() > k) __builtin_trap();
  }
  const std::uint64_t key = 0x5EED;
  const std::span<const float> vectors[] = {vector};
  if (index->add(std::span(&key, 1), vectors)) {
    orvane::Result<std::vector<orvane::vector_index::Match>> found = index->search(vector, 1);
    if (!found || found->empty()) __builtin_trap();
  }
  return 0;
}
