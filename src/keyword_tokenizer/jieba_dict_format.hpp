// Layout of the compiled jieba dictionary, written at build time by
// scripts/generators/gen_jieba_dict.cpp and used in place at run time (nothing is parsed).
//
// The prefix dictionary is a trie over code points in breadth-first order: the children of
// node i are the nodes first_child[i] .. first_child[i + 1] - 1, sorted by label. Labels are
// alphabet ids (1..alphabet_size, in code point order; 0 = a character no word holds). A node
// is a dictionary word when its weight id is not 0; its weight, log(freq) - log(total), is
// weights[weight_id], computed in double exactly as jieba computes it, so that maximum-
// probability routes and their ties come out the same.
//
//   Header
//   double   weights[weight_count]                  (index 0 unused)
//   uint32_t first_child[node_count + 1]
//   uint32_t root_child[alphabet_size + 1]          (node of a one-character prefix, or 0)
//   uint16_t label[node_count]
//   uint16_t weight_id[node_count]
//   uint16_t alphabet_id[65536]                     (code point -> alphabet id)
// Every section starts at a multiple of 8 bytes.
#pragma once

#include <cstdint>

namespace orvane::keyword_tokenizer::jieba_format {

inline constexpr char kMagic[8] = {'O', 'R', 'V', 'J', 'I', 'E', 'B', 'A'};
inline constexpr std::uint32_t kVersion = 1;

struct Header {
  char magic[8];
  std::uint32_t version;
  std::uint32_t node_count;
  std::uint32_t alphabet_size;
  std::uint32_t weight_count;
  double missing_weight;  // log(1) - log(total): a character that starts no word
};
static_assert(sizeof(Header) == 32);

inline constexpr std::uint64_t align8(std::uint64_t n) { return (n + 7) & ~std::uint64_t{7}; }

struct Offsets {
  std::uint64_t weights, first_child, root_child, label, weight_id, alphabet_id, end;
};

inline constexpr Offsets offsets_of(const Header& h) {
  Offsets o{};
  o.weights = sizeof(Header);
  o.first_child = align8(o.weights + 8ull * h.weight_count);
  o.root_child = align8(o.first_child + 4ull * (h.node_count + 1ull));
  o.label = align8(o.root_child + 4ull * (h.alphabet_size + 1ull));
  o.weight_id = align8(o.label + 2ull * h.node_count);
  o.alphabet_id = align8(o.weight_id + 2ull * h.node_count);
  o.end = o.alphabet_id + 2ull * 65536;
  return o;
}

}  // namespace orvane::keyword_tokenizer::jieba_format
