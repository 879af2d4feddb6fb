// Build-time generator: compiles jieba's default dictionary (data/jieba_dict.txt, "word freq
// tag" per line) into the trie of src/keyword_tokenizer/jieba_dict_format.hpp.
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

  // Alphabet: every character of the dictionary, in code point order.
  std::vector<char32_t> alphabet;
  for (const Node& n : trie)
    for (const auto& [c, child] : n.children) alphabet.push_back(c);
  std::sort(alphabet.begin(), alphabet.end());
  alphabet.erase(std::unique(alphabet.begin(), alphabet.end()), alphabet.end());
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

  // Breadth-first numbering.
  const auto node_count = static_cast<std::uint32_t>(trie.size());
  std::vector<std::uint32_t> order;  // new index -> old index
  order.reserve(node_count);
  std::vector<std::uint32_t> new_index(node_count);
  order.push_back(0);
  for (std::size_t i = 0; i < order.size(); ++i) {
    for (const auto& [c, child] : trie[order[i]].children) {
      new_index[child] = static_cast<std::uint32_t>(order.size());
      order.push_back(child);
    }
  }
  std::vector<std::uint32_t> first_child(node_count + 1);
  std::vector<std::uint16_t> label(node_count, 0), weight_id(node_count, 0);
  std::uint32_t next = 1;
  for (std::uint32_t i = 0; i < node_count; ++i) {
    const Node& n = trie[order[i]];
    first_child[i] = next;
    next += static_cast<std::uint32_t>(n.children.size());
    for (const auto& [c, child] : n.children) label[new_index[child]] = alphabet_id[c];
    if (n.freq) {
      const auto it = std::lower_bound(freqs.begin(), freqs.end(), n.freq);
      weight_id[i] = static_cast<std::uint16_t>(it - freqs.begin() + 1);
    }
  }
  first_child[node_count] = next;
  if (next != node_count) fail("internal: breadth-first numbering is inconsistent");
  std::vector<std::uint32_t> root_child(alphabet.size() + 1, 0);
  for (const auto& [c, child] : trie[0].children) root_child[alphabet_id[c]] = new_index[child];

  fmt::Header header{};
  std::memcpy(header.magic, fmt::kMagic, sizeof header.magic);
  header.version = fmt::kVersion;
  header.node_count = node_count;
  header.alphabet_size = static_cast<std::uint32_t>(alphabet.size());
  header.weight_count = static_cast<std::uint32_t>(weights.size());
  header.missing_weight = std::log(1.0) - log_total;
  const fmt::Offsets o = fmt::offsets_of(header);
  std::vector<unsigned char> out(o.end, 0);
  put(out, 0, &header, 1);
  put(out, o.weights, weights.data(), weights.size());
  put(out, o.first_child, first_child.data(), first_child.size());
  put(out, o.root_child, root_child.data(), root_child.size());
  put(out, o.label, label.data(), label.size());
  put(out, o.weight_id, weight_id.data(), weight_id.size());
  put(out, o.alphabet_id, alphabet_id.data(), alphabet_id.size());

  FILE* f = std::fopen(argv[2], "wb");
  if (!f) fail(std::string("cannot write ") + argv[2]);
  const bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  if (std::fclose(f) != 0 || !written) fail(std::string("cannot write ") + argv[2]);
  std::printf("gen_jieba_dict: %zu lines, %u nodes, %zu characters, %zu frequencies, total %llu\n",
              lines, node_count, alphabet.size(), freqs.size(), static_cast<unsigned long long>(total));
  return 0;
}
