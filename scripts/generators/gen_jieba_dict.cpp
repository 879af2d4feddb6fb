// Build-time generator: compiles jieba's default dictionary (data/jieba_dict.txt, "word freq
// tag" per line) into the double-array trie of src/keyword_tokenizer/jieba_dict_format.hpp.
//
// Reads the file as jieba 0.42.1's gen_pfdict does: each line stripped, split at blanks, the
// first field the word and the second its frequency; a repeated word keeps its last frequency,
// and every line's frequency is added to the total (the dictionary's one duplicate, "B超", is
// counted twice). Weights are log(freq) - log(total) in double, the first two terms of jieba's
// route sum, so the runtime adds them to the route exactly as jieba does.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/utf8.hpp"
#include "keyword_tokenizer/jieba_dict_format.hpp"

namespace fmt = orvane::keyword_tokenizer::jieba_format;

namespace {

struct Node {
  std::map<char32_t, std::uint32_t> children;
  std::uint64_t freq = 0;  // 0: a prefix only
};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "gen_jieba_dict: %s\n", message.c_str());
  std::exit(1);
}

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

template <class T>
void put(std::vector<unsigned char>& out, std::uint64_t offset, const T* data, std::size_t count) {
  std::memcpy(out.data() + offset, data, sizeof(T) * count);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s jieba_dict.txt OUTPUT\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) fail(std::string("cannot open ") + argv[1]);

  std::vector<Node> trie(1);
  std::uint64_t total = 0;
  std::size_t lines = 0;
  std::string line;
  while (std::getline(in, line)) {
    ++lines;
    std::size_t b = 0, e = line.size();
    while (b < e && is_ascii_space(line[b])) ++b;
    while (e > b && is_ascii_space(line[e - 1])) --e;
    const std::string_view text(line.data() + b, e - b);
    const std::size_t blank = text.find(' ');
    if (blank == std::string_view::npos || blank == 0) fail("line " + std::to_string(lines) + ": no word and frequency");
    const std::string_view word = text.substr(0, blank);
    std::string_view rest = text.substr(blank + 1);
    const std::string_view freq_text = rest.substr(0, rest.find(' '));
    if (freq_text.empty() || freq_text.size() > 12 ||
        !std::all_of(freq_text.begin(), freq_text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      fail("line " + std::to_string(lines) + ": bad frequency");
    }
    const std::uint64_t freq = std::stoull(std::string(freq_text));
    if (freq == 0) fail("line " + std::to_string(lines) + ": zero frequency is not supported");
    total += freq;

    std::uint32_t node = 0;
    std::size_t pos = 0;
    while (pos < word.size()) {
      const char32_t c = orvane::utf8::decode(word, pos);
      if (c >= 0x10000) fail("line " + std::to_string(lines) + ": character outside the BMP");
      auto it = trie[node].children.find(c);
      if (it == trie[node].children.end()) {
        const auto child = static_cast<std::uint32_t>(trie.size());
        trie[node].children.emplace(c, child);
        trie.emplace_back();
        node = child;
      } else {
        node = it->second;
      }
    }
    trie[node].freq = freq;
  }
  if (lines == 0 || total == 0) fail("empty dictionary");

  // Alphabet: every character of the dictionary, numbered by how many trie edges it labels
  // (most first), so that the labels of a node's children are small and pack densely.
  std::map<char32_t, std::size_t> edge_count;
  for (const Node& n : trie)
    for (const auto& [c, child] : n.children) ++edge_count[c];
  std::vector<char32_t> alphabet;
  for (const auto& [c, count] : edge_count) alphabet.push_back(c);
  std::stable_sort(alphabet.begin(), alphabet.end(),
                   [&](char32_t a, char32_t b) { return edge_count[a] > edge_count[b]; });
  if (alphabet.size() >= 0xFFFF) fail("alphabet too large");
  std::vector<std::uint16_t> alphabet_id(65536, 0);
  for (std::size_t i = 0; i < alphabet.size(); ++i) alphabet_id[alphabet[i]] = static_cast<std::uint16_t>(i + 1);

  // Weights of the distinct frequencies.
  std::vector<std::uint64_t> freqs;
  for (const Node& n : trie)
    if (n.freq) freqs.push_back(n.freq);
  std::sort(freqs.begin(), freqs.end());
  freqs.erase(std::unique(freqs.begin(), freqs.end()), freqs.end());
  if (freqs.size() >= 0xFFFF) fail("too many distinct frequencies");
  const double log_total = std::log(static_cast<double>(total));
  std::vector<double> weights(freqs.size() + 1, 0.0);
  for (std::size_t i = 0; i < freqs.size(); ++i) weights[i + 1] = std::log(static_cast<double>(freqs[i])) - log_total;

  // Double array: each node's children go to the first base at which all their slots are
  // free. A bitmap of free slots tests 64 candidate bases at once: the bases whose child slots
  // are all free are the AND of the bitmap shifted by each child's label.
  std::vector<std::uint64_t> free_bits;  // bit set: slot free
  std::vector<std::uint64_t> open_words;  // bit set: that word of free_bits has a free slot
  struct Slot {
    std::uint64_t base = 0, check = fmt::kFree, weight = 0;
  };
  std::vector<Slot> slots;
  auto grow_to = [&](std::size_t size) {
    if (size <= slots.size()) return;
    size = (std::max(size, 2 * slots.size()) + 63) & ~std::size_t{63};
    slots.resize(size);
    const std::size_t words = size / 64 + 1;
    free_bits.resize(words, ~std::uint64_t{0});
    open_words.resize(words / 64 + 1, 0);
    for (std::size_t w = 0; w < words; ++w)
      if (free_bits[w]) open_words[w >> 6] |= std::uint64_t{1} << (w & 63);
  };
  auto take = [&](std::size_t t) {
    free_bits[t >> 6] &= ~(std::uint64_t{1} << (t & 63));
    if (!free_bits[t >> 6]) open_words[t >> 12] &= ~(std::uint64_t{1} << ((t >> 6) & 63));
  };
  auto next_free = [&](std::size_t pos) {  // the first free slot at or after pos
    std::size_t w = pos >> 6;
    if (w >= free_bits.size()) return pos;
    const std::uint64_t here = free_bits[w] & (~std::uint64_t{0} << (pos & 63));
    if (here) return (w << 6) + static_cast<std::size_t>(std::countr_zero(here));
    for (std::size_t o = (w + 1) >> 6; o < open_words.size(); ++o) {
      std::uint64_t bits = open_words[o];
      if (o == (w + 1) >> 6) bits &= ~std::uint64_t{0} << ((w + 1) & 63);
      if (bits) {
        const std::size_t word = (o << 6) + static_cast<std::size_t>(std::countr_zero(bits));
        return (word << 6) + static_cast<std::size_t>(std::countr_zero(free_bits[word]));
      }
    }
    return free_bits.size() << 6;
  };
  auto window = [&](std::size_t pos) {  // free bits of slots pos .. pos + 63
    const std::size_t w = pos >> 6, o = pos & 63;
    std::uint64_t bits = free_bits[w] >> o;
    if (o) bits |= free_bits[w + 1] << (64 - o);
    return bits;
  };
  grow_to(1 << 20);
  take(0);  // the root
  slots[0].check = fmt::kRootCheck;

  // Bases are chosen node by node, most children first: the wide nodes land while the array
  // is still empty, and the many one-child nodes then fill the holes. The order does not
  // matter for the lookups, since a node's base only claims the slots of its children.
  // Measured on this dictionary: breadth-first first-fit over a free list took 6 s (44 s under
  // the sanitizers) for 735,765 slots; this order with the bitmaps takes 1.4 s (4.7 s) for
  // 670,008 slots.
  std::vector<std::uint32_t> order;
  for (std::uint32_t i = 0; i < trie.size(); ++i)
    if (!trie[i].children.empty()) order.push_back(i);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return trie[a].children.size() > trie[b].children.size();
  });
  std::vector<std::uint32_t> node_base(trie.size(), 0);
  std::vector<std::uint16_t> labels;
  std::size_t max_slot = 0;  // the last used slot
  for (const std::uint32_t node : order) {
    const Node& n = trie[node];
    labels.clear();
    for (const auto& [c, child] : n.children) labels.push_back(alphabet_id[c]);
    std::sort(labels.begin(), labels.end());
    // The first child's slot must be free: candidates start at the next free slot for it.
    std::size_t base = 0;
    for (std::size_t from = labels[0] + 1;;) {
      const std::size_t p = next_free(from);
      grow_to(p + labels.back() + 256);
      const std::size_t b0 = p - labels[0];  // >= 1
      std::uint64_t candidates = ~std::uint64_t{0};
      for (std::uint16_t l : labels) {
        candidates &= window(b0 + l);
        if (!candidates) break;
      }
      if (candidates) {
        base = b0 + static_cast<std::size_t>(std::countr_zero(candidates));
        break;
      }
      from = p + 64;
    }
    node_base[node] = static_cast<std::uint32_t>(base);
    for (std::uint16_t l : labels) {
      take(base + l);
      max_slot = std::max<std::size_t>(max_slot, base + l);
    }
  }
  // Slots of the nodes, from the root down: base, check (the parent's slot) and weight.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> queue = {{0, 0}};  // (trie node, slot)
  for (std::size_t qi = 0; qi < queue.size(); ++qi) {
    const auto [node, slot] = queue[qi];
    const Node& n = trie[node];
    if (n.freq) {
      const auto it = std::lower_bound(freqs.begin(), freqs.end(), n.freq);
      slots[slot].weight = static_cast<std::uint64_t>(it - freqs.begin() + 1);
    }
    slots[slot].base = node_base[node];
    for (const auto& [c, child] : n.children) {
      const std::size_t t = node_base[node] + alphabet_id[c];
      slots[t].check = slot;
      queue.emplace_back(child, static_cast<std::uint32_t>(t));
    }
  }
  slots.resize(max_slot + 1);
  // Room for base + c of every slot (leaves keep base 0) and character.
  std::size_t max_base = 0;
  for (const Slot& s : slots) max_base = std::max<std::size_t>(max_base, s.base);
  if (slots.size() < max_base + alphabet.size() + 1) slots.resize(max_base + alphabet.size() + 1);
  if (slots.size() > fmt::kMaxSlots) fail("too many slots for the packed layout");
  if (freqs.size() > fmt::kMaxWeightId) fail("too many distinct frequencies for the packed layout");
  std::vector<std::uint64_t> packed;
  packed.reserve(slots.size());
  for (const Slot& s : slots) packed.push_back(fmt::make_slot(s.base, s.check, s.weight));
  const auto slot_count = static_cast<std::uint32_t>(slots.size());
  const std::size_t node_count = trie.size();

  fmt::Header header{};
  std::memcpy(header.magic, fmt::kMagic, sizeof header.magic);
  header.version = fmt::kVersion;
  header.slot_count = slot_count;
  header.alphabet_size = static_cast<std::uint32_t>(alphabet.size());
  header.weight_count = static_cast<std::uint32_t>(weights.size());
  header.missing_weight = std::log(1.0) - log_total;
  const fmt::Offsets o = fmt::offsets_of(header);
  std::vector<unsigned char> out(o.end, 0);
  put(out, 0, &header, 1);
  put(out, o.weights, weights.data(), weights.size());
  put(out, o.slots, packed.data(), packed.size());
  put(out, o.alphabet_id, alphabet_id.data(), alphabet_id.size());

  FILE* f = std::fopen(argv[2], "wb");
  if (!f) fail(std::string("cannot write ") + argv[2]);
  const bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  if (std::fclose(f) != 0 || !written) fail(std::string("cannot write ") + argv[2]);
  std::printf("gen_jieba_dict: %zu lines, %zu nodes in %u slots, %zu characters, %zu frequencies, total %llu\n",
              lines, node_count, slot_count, alphabet.size(), freqs.size(), static_cast<unsigned long long>(total));
  return 0;
}
