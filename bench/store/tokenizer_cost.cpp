// The full-text tokenizer's cost beside FTS5's unicode61 on the realistic corpus's texts (each
// message's plain and HTML bodies as a body fetch parses them), and on text in Japanese, Chinese,
// Korean and Thai: CPU seconds per pass over all texts and tokens made, each tokenizer called
// as FTS5 calls it while indexing.
// Usage: tovrin_tokenizer_cost_bench [messages] [passes]
//
// Tried, not kept: the ASCII words' ends found by a bit search in masks of 64 bytes made with
// SSE2 (word characters, non-separators, capitals) instead of a table look and a branch a byte;
// 4,000 messages (38.9 MB, 6.17 million words), cores 11-14, two alternating pairs [load 6-9]:
// 0.100 / 0.101 s before, 0.094 / 0.094 s after. The cost is the word's, not its bytes': in the
// window bench's body phase (present, under perf) the tokenizer's own time is 0.30 s of the
// writer's 5.2 s, FTS5's work for each word it hands over 0.6 s, and the hydrate bench's writes
// stayed within their spread (1.43 / 1.50 s before, 1.46 / 1.48 s after, 8,000 messages).
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tovrin_bench/realistic_corpus.hpp"
#include "tovrin_mime/rfc822.hpp"
#include "tovrin_store/search_tokenizer.hpp"
#include "../process_usage.hpp"

namespace {

struct Tokenizer {
  fts5_tokenizer api{};
  Fts5Tokenizer* instance = nullptr;
};

Tokenizer make(sqlite3* db, const char* name) {
  fts5_api* fts = nullptr;
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr);
  sqlite3_bind_pointer(stmt, 1, static_cast<void*>(&fts), "fts5_api_ptr", nullptr);
  sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  Tokenizer t;
  void* user = nullptr;
  if (!fts || fts->xFindTokenizer(fts, name, &user, &t.api) != SQLITE_OK ||
      t.api.xCreate(user, nullptr, 0, &t.instance) != SQLITE_OK) {
    std::fprintf(stderr, "no tokenizer %s\n", name);
    std::exit(1);
  }
  return t;
}

int count_token(void* count, int, const char*, int, int, int) {
  ++*static_cast<long long*>(count);
  return SQLITE_OK;
}

// CPU seconds of `passes` passes over the texts (the best pass), and the tokens of one pass.
std::pair<double, long long> run(const Tokenizer& t, const std::vector<std::string>& texts, int passes) {
  double best = 1e9;
  long long tokens = 0;
  for (int pass = 0; pass < passes; ++pass) {
    long long count = 0;
    const double before = tovrin_bench::thread_cpu_seconds();
    for (const auto& text : texts)
      t.api.xTokenize(t.instance, &count, FTS5_TOKENIZE_DOCUMENT, text.data(), static_cast<int>(text.size()),
                      count_token);
    best = std::min(best, tovrin_bench::thread_cpu_seconds() - before);
    tokens = count;
  }
  return {best, tokens};
}

void compare(const char* title, const Tokenizer& ours, const Tokenizer& theirs, const std::vector<std::string>& texts,
             int passes) {
  double bytes = 0;
  for (const auto& t : texts) bytes += double(t.size());
  const auto [u_cpu, u_tokens] = run(theirs, texts, passes);
  const auto [o_cpu, o_tokens] = run(ours, texts, passes);
  std::printf("%s: %zu texts, %.1f MB\n", title, texts.size(), bytes / 1048576.0);
  std::printf("  unicode61 %8.3f s CPU (%6.1f MB/s) %10lld tokens\n", u_cpu, bytes / 1048576.0 / u_cpu, u_tokens);
  std::printf("  ours      %8.3f s CPU (%6.1f MB/s) %10lld tokens  %.3fx the CPU\n", o_cpu, bytes / 1048576.0 / o_cpu,
              o_tokens, o_cpu / u_cpu);
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int passes = argc > 2 ? std::atoi(argv[2]) : 5;
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  tovrin_store::register_search_tokenizer(db);
  const Tokenizer ours = make(db, tovrin_store::kSearchTokenizerName);
  const Tokenizer theirs = make(db, "unicode61");

  std::vector<std::string> corpus;
  for (int i = 1; i <= count; ++i) {
    const auto parsed = tovrin_mime::rfc822::parse_rfc822(tovrin_bench::realistic_message_text(i));
    if (parsed.text_plain) corpus.push_back(*parsed.text_plain);
    if (parsed.text_html) corpus.push_back(*parsed.text_html);
  }
  compare("realistic corpus bodies", ours, theirs, corpus, passes);

  const char* samples[] = {
      "東京都庁で来週の会議を行います。資料は事前にご確認ください。よろしくお願いいたします。",
      "请查看北京办事处的预算报告，并在周五之前回复。谢谢大家的配合。",
      "내일 서울 본사에서 분기 예산 회의를 합니다. 참석 여부를 알려 주세요.",
      "เราจะประชุมกันที่กรุงเทพฯ ในวันศุกร์นี้ กรุณายืนยันการเข้าร่วมด้วยครับ",
  };
  const char* names[] = {"Japanese", "Chinese", "Korean", "Thai"};
  for (int k = 0; k < 4; ++k) {
    std::vector<std::string> texts;
    std::string text;
    while (text.size() < 4000) text += std::string(samples[k]) + "\n";
    texts.assign(500, text);
    compare(names[k], ours, theirs, texts, passes);
  }
  ours.api.xDelete(ours.instance);
  theirs.api.xDelete(theirs.instance);
  sqlite3_close(db);
  return 0;
}
