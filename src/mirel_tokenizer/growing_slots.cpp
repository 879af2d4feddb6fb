#include "mirel_tokenizer/growing_slots.hpp"

#include <cstdint>

#include <sys/mman.h>

namespace orvane::mirel_tokenizer {

HugePageArray::HugePageArray(std::size_t bytes) {
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  // Room to start on a huge-page boundary; the mapping is zero pages until touched.
  mapped_bytes = bytes + kHugePage;
  void* const mapped = mmap(nullptr, mapped_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return;
  mapping = mapped;
  const auto address = reinterpret_cast<std::uintptr_t>(mapped);
  start = reinterpret_cast<void*>((address + kHugePage - 1) & ~(kHugePage - 1));
  madvise(start, bytes, MADV_HUGEPAGE);  // advice only: without huge pages the array still works
}

HugePageArray::~HugePageArray() {
  if (mapping) munmap(mapping, mapped_bytes);
}

}  // namespace orvane::mirel_tokenizer
