// Writes the realistic corpus into a Maildir, named and dated as a server's delivery would be
// (message i arrived at 1700000000 + i s), for benches that fill a running server's inbox.
// Usage: tovrin_bench_corpus_maildir MAILDIR COUNT [project|personal] [--newest-html]
// (prints the bytes written). --newest-html makes the newest message a newsletter, the one a
// window opened on the inbox shows first.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include "tovrin_bench/realistic_corpus.hpp"
#include "tovrin_test/dovecot_peer.hpp"

int main(int argc, char** argv) {
  std::optional<tovrin_bench::CorpusMix> mix = tovrin_bench::CorpusMix::project;
  bool newest_html = false;
  for (int a = 3; a < argc; ++a) {
    if (std::strcmp(argv[a], "--newest-html") == 0)
      newest_html = true;
    else
      mix = tovrin_bench::corpus_mix_named(argv[a]);
  }
  const int count = argc >= 3 ? std::atoi(argv[2]) : 0;
  if (count <= 0 || !mix) {
    std::fprintf(stderr, "usage: tovrin_bench_corpus_maildir MAILDIR COUNT [project|personal] [--newest-html]\n");
    return 2;
  }
  double bytes = 0;
  try {
    tovrin_test::write_maildir_messages(argv[1], count, [&](int i) {
      auto text = tovrin_bench::realistic_message(i, *mix,
                                                  newest_html && i == count
                                                      ? std::optional(tovrin_bench::CorpusKind::newsletter)
                                                      : std::nullopt)
                      .text;
      bytes += double(text.size());
      return text;
    });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tovrin_bench_corpus_maildir: %s\n", e.what());
    return 1;
  }
  std::printf("%.0f\n", bytes);
  return 0;
}
