// Build-time generator: compiles jieba's default dictionary (data/jieba_dict.txt, "word freq
// tag" per line) into the double-array trie of src/keyword_tokenizer/jieba_dict_format.hpp.
//
// Reads the file as jieba 0.42.1's gen_pfdict does: each line stripped, split at blanks, the
// first field the word and the second its frequency; a repeated word keeps its last frequency,
// and every line's frequency is added to the total (the dictionary's one duplicate, "B超", is
// counted twice). Weights are log(freq) - log(total) in double, the first two terms of jieba's
// route sum, so the runtime adds them to the route exactly as jieba does.
#include <algorithm>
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

  // Double array, filled breadth-first: each node's children go to the first base at which
  // all their slots are free. Free slots form a linked list, so a search visits free slots
  // only; slots past the end of the list are free as well.
  std::size_t capacity = 1 << 20;
  struct Slot {
    std::uint64_t base = 0, check = fmt::kFree, weight = 0;
  };
  std::vector<Slot> slots;
  std::vector<bool> used;
  std::vector<std::uint32_t> next_free, prev_free;
  auto grow_to = [&](std::size_t size) {
    const std::size_t old = slots.size();
    if (size <= old) return;
    slots.resize(size);
    used.resize(size, false);
    next_free.resize(size);
    prev_free.resize(size);
    for (std::size_t i = old; i < size; ++i) {
      next_free[i] = static_cast<std::uint32_t>(i + 1);
      prev_free[i] = static_cast<std::uint32_t>(i - 1);
    }
  };
  grow_to(capacity);
  std::uint32_t head = 1;  // first free slot
  auto take = [&](std::size_t t) {
    used[t] = true;
    const std::uint32_t next = next_free[t], prev = prev_free[t];
    if (t == head) {
      head = next;
    } else {
      next_free[prev] = next;
    }
    if (next < slots.size()) prev_free[next] = prev;
  };
  used[0] = true;  // the root
  slots[0].check = fmt::kRootCheck;

  std::vector<std::pair<std::uint32_t, std::uint32_t>> queue = {{0, 0}};  // (trie node, slot)
  std::vector<std::uint16_t> labels;
  std::size_t max_slot = 0;
  for (std::size_t qi = 0; qi < queue.size(); ++qi) {
    const auto [node, slot] = queue[qi];
    const Node& n = trie[node];
    if (n.freq) {
      const auto it = std::lower_bound(freqs.begin(), freqs.end(), n.freq);
      slots[slot].weight = static_cast<std::uint64_t>(it - freqs.begin() + 1);
    }
    if (n.children.empty()) continue;
    labels.clear();
    for (const auto& [c, child] : n.children) labels.push_back(alphabet_id[c]);
    std::sort(labels.begin(), labels.end());
    std::size_t base = 0;
    for (std::size_t p = head;; p = p + 1 < slots.size() ? next_free[p] : p + 1) {
      if (p + labels.back() + 1 >= slots.size()) grow_to(2 * (p + labels.back() + 1));
      if (p <= labels[0]) continue;  // base must be at least 1
      base = p - labels[0];
      bool fits = true;
      for (std::size_t i = 1; i < labels.size(); ++i) {
        if (used[base + labels[i]]) {
          fits = false;
          break;
        }
      }
      if (fits) break;
    }
    slots[slot].base = static_cast<std::uint32_t>(base);
    for (const auto& [c, child] : n.children) {
      const std::size_t t = base + alphabet_id[c];
      take(t);
      slots[t].check = slot;
      max_slot = std::max(max_slot, t);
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
