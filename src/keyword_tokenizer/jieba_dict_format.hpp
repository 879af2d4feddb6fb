// Layout of the compiled jieba dictionary, written at build time by
// scripts/generators/gen_jieba_dict.cpp and used in place at run time (nothing is parsed).
//
// The prefix dictionary is a double-array trie over code points: from the node in slot s, the
// character with alphabet id c (1..alphabet_size, most frequent first; 0 = a character that no
// word holds) leads to slot t = base[s] + c when check[t] == s. The root is slot 0. A slot is
// a dictionary word when its weight id is not 0; its weight, log(freq) - log(total), is
// weights[weight_id], computed in double exactly as jieba computes it, so that maximum-
// probability routes and their ties come out the same.
//
// Performance note: a breadth-first trie with sorted child labels (binary search per step)
// was tried first; the double array, one probe per step, segments 1 MB of Chinese manual pages
// 1.4x faster (33 ms against 47 ms, same machine, same run); packing base, check and weight
// into one word (and placing the widest nodes first) brought the table from 7.4 MB (separate
// arrays) to 5.4 MB and removed a second cache miss per probe.
//
//   Header
//   double   weights[weight_count]              (index 0 unused)
//   uint64_t slots[slot_count]                  (base, check and weight id in one word, so a
//                                                probe touches one cache line)
//   uint16_t alphabet_id[65536]                 (code point -> alphabet id)
// Every section starts at a multiple of 8 bytes. slot_count leaves room for base + c of any
// slot and character, so a probe needs no bounds check.
#pragma once

#include <cstdint>

namespace orvane::keyword_tokenizer::jieba_format {

inline constexpr char kMagic[8] = {'O', 'R', 'V', 'J', 'I', 'E', 'B', 'A'};
inline constexpr std::uint32_t kVersion = 3;

// A slot: bits 0-20 base, bits 21-41 check, bits 42-54 weight id.
inline constexpr int kSlotBits = 21;
inline constexpr std::uint64_t kSlotMask = (std::uint64_t{1} << kSlotBits) - 1;
inline constexpr std::uint64_t kFree = kSlotMask;        // check of a free slot
inline constexpr std::uint64_t kRootCheck = kSlotMask - 1;
inline constexpr std::uint64_t kMaxSlots = kSlotMask - 1;
inline constexpr std::uint64_t kMaxWeightId = (std::uint64_t{1} << 13) - 1;

inline constexpr std::uint64_t slot_base(std::uint64_t s) { return s & kSlotMask; }
inline constexpr std::uint64_t slot_check(std::uint64_t s) { return (s >> kSlotBits) & kSlotMask; }
inline constexpr std::uint64_t slot_weight(std::uint64_t s) { return s >> (2 * kSlotBits); }
inline constexpr std::uint64_t make_slot(std::uint64_t base, std::uint64_t check, std::uint64_t weight) {
  return base | (check << kSlotBits) | (weight << (2 * kSlotBits));
}

struct Header {
  char magic[8];
  std::uint32_t version;
  std::uint32_t slot_count;
  std::uint32_t alphabet_size;
  std::uint32_t weight_count;
  double missing_weight;  // log(1) - log(total): a character that starts no word
};
static_assert(sizeof(Header) == 32);

inline constexpr std::uint64_t align8(std::uint64_t n) { return (n + 7) & ~std::uint64_t{7}; }

struct Offsets {
  std::uint64_t weights, slots, alphabet_id, end;
};

inline constexpr Offsets offsets_of(const Header& h) {
  Offsets o{};
  o.weights = sizeof(Header);
  o.slots = align8(o.weights + 8ull * h.weight_count);
  o.alphabet_id = align8(o.slots + 8ull * h.slot_count);
  o.end = o.alphabet_id + 2ull * 65536;
  return o;
}

}  // namespace orvane::keyword_tokenizer::jieba_format
