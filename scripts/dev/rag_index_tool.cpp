// Developer tool: the index core without Python.
//   rag_index_tool build OUT < corpus    one document per line, tokens split at spaces
//   rag_index_tool scores INDEX TOKEN...  prints one score per line (17 significant digits)
//   rag_index_tool load INDEX             prints the number of documents or the error
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "rag_index/rag_index.hpp"

namespace {

using orvane::rag_index::RagIndex;

int report(const orvane::Error& error) {
  std::cerr << error.message << '\n';
  return 1;
}

int build(const std::string& out) {
  RagIndex::Builder builder;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream tokens(line);
    std::string token;
    while (tokens >> token) builder.add_token(token);
    builder.end_document();
  }
  orvane::Result<RagIndex> index = std::move(builder).finish();
  if (!index) return report(index.error());
  const orvane::Status saved = index->save(out);
  return saved ? 0 : report(saved.error());
}

int scores(const std::string& path, const std::vector<std::string>& tokens) {
  orvane::Result<RagIndex> index = RagIndex::load(path);
  if (!index) return report(index.error());
  const std::vector<std::string_view> query(tokens.begin(), tokens.end());
  RagIndex::Scores scored;
  const orvane::Status status = index->scores(query, scored);
  if (!status) return report(status.error());
  std::vector<double> all(index->size(), 0.0);
  for (std::size_t i = 0; i < scored.documents().size(); ++i) all[scored.documents()[i]] = scored.values()[i];
  for (double score : all) std::printf("%.17g\n", score);
  return 0;
}

int load(const std::string& path) {
  orvane::Result<RagIndex> index = RagIndex::load(path);
  if (!index) return report(index.error());
  std::cout << index->size() << '\n';
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "build") return build(args[1]);
  if (args.size() >= 2 && args[0] == "scores") return scores(args[1], {args.begin() + 2, args.end()});
  if (args.size() == 2 && args[0] == "load") return load(args[1]);
  std::cerr << "usage: rag_index_tool build OUT | scores INDEX TOKEN... | load INDEX\n";
  return 2;
}
