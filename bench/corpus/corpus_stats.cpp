// Prints the shape of the realistic corpus: how many of each kind, replies and encoded names, and
// the sizes. Usage: tovrin_bench_corpus_stats [messages] [--write DIR] [--mix project|personal]
// (DIR: one .eml a message)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "tovrin_bench/realistic_corpus.hpp"

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
  const char* dir = nullptr;
  auto mix = std::optional(tovrin_bench::CorpusMix::project);
  // Options are read as name and value pairs after the count; an unknown name is skipped together
  // with its value.
  for (int a = 2; a + 1 < argc; a += 2) {
    if (std::strcmp(argv[a], "--write") == 0) dir = argv[a + 1];
    if (std::strcmp(argv[a], "--mix") == 0) mix = tovrin_bench::corpus_mix_named(argv[a + 1]);
  }
  if (!mix) {
    std::fprintf(stderr, "tovrin_bench_corpus_stats: the mix is project or personal\n");
    return 2;
  }
  // For each kind, the number of messages and the sum of their bytes. A kind gets an entry only
  // when a message of it turns up, so the mean below never divides by zero.
  std::map<std::string, std::pair<int, double>> kinds;
  int replies = 0, names = 0;
  double total = 0, largest = 0;
  for (int i = 1; i <= count; ++i) {
    // One message is held at a time, so a large count costs time but not memory.
    const auto m = tovrin_bench::realistic_message(i, *mix);
    auto& k = kinds[tovrin_bench::corpus_kind_name(m.kind)];
    ++k.first;
    k.second += double(m.text.size());
    replies += m.reply;
    names += m.encoded_name;
    total += double(m.text.size());
    if (double(m.text.size()) > largest) largest = double(m.text.size());
    // Binary mode keeps the CRLF line ends as they are on every platform. The stream does not
    // create the folder, so it must already exist.
    if (dir) std::ofstream(std::string(dir) + "/" + std::to_string(i) + ".eml", std::ios::binary) << m.text;
  }
  std::printf("messages: %d, %.1f MB (largest %.2f MB)\n", count, total / 1048576.0, largest / 1048576.0);
  for (const auto& [name, k] : kinds)
    std::printf("  %-12s %5.1f %%  mean %.1f KB\n", name.c_str(), 100.0 * k.first / count, k.second / k.first / 1024.0);
  std::printf("  replies %.1f %%, encoded names %.1f %%\n", 100.0 * replies / count, 100.0 * names / count);
  return 0;
}
