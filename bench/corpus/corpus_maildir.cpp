// Writes the realistic corpus into a Maildir, named and dated as a server's delivery would be
// (message i arrived at 1700000000 + i s), for benches that fill a running server's inbox.
// Usage: tovrin_bench_corpus_maildir MAILDIR COUNT   (prints the bytes written)
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "tovrin_bench/realistic_corpus.hpp"
#include "tovrin_test/dovecot_peer.hpp"

int main(int argc, char** argv) {
  if (argc != 3 || std::atoi(argv[2]) <= 0) {
    std::fprintf(stderr, "usage: tovrin_bench_corpus_maildir MAILDIR COUNT\n");
    return 2;
  }
  double bytes = 0;
  try {
    tovrin_test::write_maildir_messages(argv[1], std::atoi(argv[2]), [&](int i) {
      auto text = tovrin_bench::realistic_message_text(i);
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
