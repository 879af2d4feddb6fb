// The storage of the piece caches (piece_caches.hpp): zeroed arrays that cost nothing until
// touched, huge pages for the large ones, and the two-way sets that grow once when crowded.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace orvane::mirel_tokenizer {

// An array of `count` entries whose all-zero bytes mean empty, from calloc: a large allocation
// is mapped zero pages that cost nothing until touched, so a thread's first count does not pay
// to clear caches it will barely use. Null when the allocation failed (the cache then stays
// empty).
template <class Entry>
std::unique_ptr<Entry[], void (*)(void*)> zeroed_entries(std::size_t count) {
  return {static_cast<Entry*>(std::calloc(count, sizeof(Entry))), std::free};
}

// Zeroed memory for `bytes` bytes in huge pages where the system gives them (transparent huge
// pages on request): a large cache filled by one count would otherwise take a page fault for
// each 4 KiB it touches (measured: a quarter of a first count of Russian text). Null when
// the mapping failed.
struct HugePageArray {
  void* mapping = nullptr;
  std::size_t mapped_bytes = 0;
  void* start = nullptr;

  explicit HugePageArray(std::size_t bytes);
  ~HugePageArray();
  HugePageArray(const HugePageArray&) = delete;
  HugePageArray& operator=(const HugePageArray&) = delete;
};

// Slots of `Entry` (all-zero bytes mean empty; Entry::empty() says so) in sets of two,
// addressed by the high bits of a 64-bit hash: two ways keep both of two frequent pieces whose
// hashes meet, which a direct-mapped array would merge again and again. They start at 8192
// and grow once, emptied, to 65536 when as many stores as there are slots have replaced
// another key: a document in a language with many distinct words (German, Russian, a
// mixed-script one) has 10,000 to 25,000 pieces of each length class, which thrash the small
// array, while English text keeps it and a thread's first count touches few fresh pages.
template <class Entry, unsigned kLargeBits = 16>
class GrowingSlots {
 public:
  // Slots whose memory is taken only once `stores_before_use` stores have been asked for (0:
  // at once), so that short texts, which gain nothing from them, do not pay for it.
  explicit GrowingSlots(unsigned stores_before_use = 0) : stores_before_use_(stores_before_use) {
    if (stores_before_use_ == 0) allocate_small();
  }

  // The entry of `hash` that `matches`, or nullptr (also when allocation failed: the cache
  // then stays empty).
  template <class Matches>
  [[gnu::always_inline]] const Entry* find(std::uint64_t hash, Matches&& matches) const {
    if (!entries_) return nullptr;
    const Entry* set = set_of(hash);
    if (matches(set[0])) return &set[0];
    if (matches(set[1])) return &set[1];
    return nullptr;
  }

  // The set of two entries of `hash`, or nullptr.
  [[gnu::always_inline]] const Entry* find_set(std::uint64_t hash) const {
    return entries_ ? set_of(hash) : nullptr;
  }

  // The entry to store a new key of `hash` in, or nullptr: an empty one of its set, else the
  // first, whose key moves to the second in place of the one stored before it.
  Entry* place(std::uint64_t hash) {
    if (!entries_) {
      if (stores_before_use_ == 0 || --stores_before_use_ > 0) return nullptr;
      allocate_small();
      if (!entries_) return nullptr;
    }
    Entry* set = set_of(hash);
    if (set[0].empty()) return &set[0];
    if (set[1].empty()) return &set[1];
    if (grow_when_crowded()) return set_of(hash);
    set[1] = set[0];
    return &set[0];
  }

 private:
  Entry* set_of(std::uint64_t hash) const { return &entries_[(hash >> shift_) & ~std::uint64_t{1}]; }

  void allocate_small() {
    // Room to start on a cache line, so that no set straddles two: calloc's large blocks start
    // 16 bytes into a page.
    constexpr std::uintptr_t kLine = 64;
    small_.reset(std::calloc(1, (sizeof(Entry) << kSmallBits) + kLine));
    if (!small_) return;
    const auto address = reinterpret_cast<std::uintptr_t>(small_.get());
    entries_ = reinterpret_cast<Entry*>((address + kLine - 1) & ~(kLine - 1));
  }

  // Called before a store replaces another key; true when the slots grew (and so moved).
  bool grow_when_crowded() {
    if (bits_ == kLargeBits || ++replaced_ < (std::size_t{1} << bits_)) return false;
    replaced_ = 0;
    auto larger = std::make_unique<HugePageArray>(sizeof(Entry) << kLargeBits);
    if (!larger->start) return false;
    large_ = std::move(larger);
    small_.reset();
    entries_ = static_cast<Entry*>(large_->start);
    bits_ = kLargeBits;
    shift_ = 64 - kLargeBits;
    return true;
  }

  static constexpr unsigned kSmallBits = 13;
  unsigned bits_ = kSmallBits;
  unsigned shift_ = 64 - kSmallBits;  // of a hash to its slot
  std::size_t replaced_ = 0;
  unsigned stores_before_use_;
  std::unique_ptr<void, void (*)(void*)> small_{nullptr, std::free};
  std::unique_ptr<HugePageArray> large_;
  Entry* entries_ = nullptr;
};

}  // namespace orvane::mirel_tokenizer
