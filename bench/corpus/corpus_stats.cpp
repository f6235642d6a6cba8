// Prints the shape of the realistic corpus: how many of each kind, replies and encoded names, and
// the sizes. Usage: tovrin_bench_corpus_stats [messages] [--write DIR]  (DIR: one .eml a message)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "tovrin_bench/realistic_corpus.hpp"

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
  const char* dir = argc > 3 && std::strcmp(argv[2], "--write") == 0 ? argv[3] : nullptr;
  std::map<std::string, std::pair<int, double>> kinds;
  int replies = 0, names = 0;
  double total = 0, largest = 0;
  for (int i = 1; i <= count; ++i) {
    const auto m = tovrin_bench::realistic_message(i);
    auto& k = kinds[tovrin_bench::corpus_kind_name(m.kind)];
    ++k.first;
    k.second += double(m.text.size());
    replies += m.reply;
    names += m.encoded_name;
    total += double(m.text.size());
    if (double(m.text.size()) > largest) largest = double(m.text.size());
    if (dir) std::ofstream(std::string(dir) + "/" + std::to_string(i) + ".eml", std::ios::binary) << m.text;
  }
  std::printf("messages: %d, %.1f MB (largest %.2f MB)\n", count, total / 1048576.0, largest / 1048576.0);
  for (const auto& [name, k] : kinds)
    std::printf("  %-12s %5.1f %%  mean %.1f KB\n", name.c_str(), 100.0 * k.first / count, k.second / k.first / 1024.0);
  std::printf("  replies %.1f %%, encoded names %.1f %%\n", 100.0 * replies / count, 100.0 * names / count);
  return 0;
}
