// The full-text index's words in every script a person writes, and the rebuild that moves an
// index made by FTS5's own tokenizer to them: done in steps, each kept when the process dies.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <algorithm>
#include <set>

#include "test_support.hpp"
#include "tovrin_bench/realistic_corpus.hpp"
#include "tovrin_mime/rfc822.hpp"
#include "tovrin_store/search_tokenizer.hpp"
#include "tovrin_store/store.hpp"

using tovrin_store::MailStore;

namespace {

struct Letter {
  const char* id;
  const char* subject;
  const char* body;
};
const Letter kLetters[] = {
    {"de", "Termin mit Herrn Müller", "Treffpunkt an der Straße vor dem Rathaus, bitte pünktlich."},
    {"fr", "Réunion au café", "Une question un peu naïf sur le café de demain matin."},
    {"ru", "Встреча в пятницу", "Увидимся в пятницу в Москва-Сити, в десять утра."},
    {"ja", "明日の会議について", "資料をご確認ください。来週は東京都庁で会議を行います。"},
    {"zh", "下周的安排", "请查看北京办事处的预算报告，谢谢。"},
    {"ko", "회의 일정", "내일 서울에서 회의를 합니다. 참석해 주세요."},
    {"th", "ประชุมวันศุกร์", "เราจะประชุมกันที่กรุงเทพฯ ในวันศุกร์นี้"},
};

std::vector<std::string> ids_of(const std::vector<tovrin_domain::Message>& found) {
  std::vector<std::string> ids;
  for (const auto& m : found) ids.push_back(m.provider_message_id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// What the window's search field asks for a word: the word in each text column, as a prefix.
std::string field_expression(const std::string& word) {
  std::string out;
  for (const char* column : {"subject", "fromText", "toText", "bodyText"})
    out += std::string(out.empty() ? "(" : " OR ") + column + ":\"" + word + "\"*";
  return out + ")";
}

// The index as FTS5's own tokenizer made it (the layout before), or as the table named by
// `tokenize` does, over the same rows.
void make_index_of_fts5_tokenizer(const std::string& path, const std::string& tokenize = "") {
  RawDb raw(path);
  std::string sql = raw.text("SELECT sql FROM sqlite_master WHERE name = 'messagesFts'");
  const auto at = sql.find(", tokenize = '");
  ASSERT_NE(at, std::string::npos) << sql;
  sql.replace(at, sql.find('\'', at + 14) + 1 - at, tokenize.empty() ? "" : ", tokenize = '" + tokenize + "'");
  raw.exec("DROP TABLE messagesFts");
  raw.exec(sql);
  raw.exec("INSERT INTO messagesFts (messagesFts) VALUES ('rebuild')");
}

// The account, its inbox and a message of each letter.
void store_letters(MailStore& store, const tovrin_domain::AccountId& id) {
  store.upsert_account(fixtures::account(id));
  store.upsert_mailbox(fixtures::mailbox(id, "INBOX"));
  for (const auto& letter : kLetters) {
    auto m = fixtures::message(id, letter.id, {"INBOX"});
    m.subject = letter.subject;
    m.body_plain = letter.body;
    store.upsert_message(m);
  }
}

void finish_rebuild(MailStore& store) {
  for (int steps = 0; !store.rebuild_search_index(200).finished; ++steps) ASSERT_LT(steps, 100000);
}

struct Word {
  std::string text;
  int start, end;
  bool operator==(const Word&) const = default;
};

// The words a tokenizer of the store's connection makes of the text, for a document and a query.
std::vector<Word> words_of(sqlite3* db, const char* tokenizer, const std::string& text) {
  fts5_api* api = nullptr;
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr), SQLITE_OK);
  sqlite3_bind_pointer(stmt, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  void* user = nullptr;
  fts5_tokenizer methods{};
  Fts5Tokenizer* instance = nullptr;
  std::vector<Word> words;
  if (!api || api->xFindTokenizer(api, tokenizer, &user, &methods) != SQLITE_OK ||
      methods.xCreate(user, nullptr, 0, &instance) != SQLITE_OK) {
    ADD_FAILURE() << tokenizer;
    return words;
  }
  for (const int flags : {FTS5_TOKENIZE_DOCUMENT, FTS5_TOKENIZE_QUERY}) {
    methods.xTokenize(instance, &words, flags, text.data(), static_cast<int>(text.size()),
                      [](void* out, int, const char* token, int size, int start, int end) {
                        static_cast<std::vector<Word>*>(out)->push_back(Word{std::string(token, size), start, end});
                        return SQLITE_OK;
                      });
  }
  methods.xDelete(instance);
  return words;
}

// Outside the scripts written without spaces, the words are unicode61's, byte for byte and at the
// same offsets: ASCII and other words, capitals, digits, marks, broken UTF-8, NUL bytes, and the
// bench's realistic mail whole (headers, HTML and encoded parts).
TEST(StoreSearchIndex, WordsOutsideTheUnspacedScriptsAreUnicode61s) {
  auto store = MailStore::open_in_memory();
  std::vector<std::string> texts{
      "",
      "plain words only",
      "Mixed CASE Words and UPPER42x 7up",
      "caf\xc3\xa9 CAF\xc3\x89 na\xc3\xafve \xc3\x80" "Bc ABC\xc3\xa9" "DEF \xc3\xa9",
      "a\xc2\xa0" "b \xe2\x80\x94" "dash\xe2\x82\xac" "5 e\xcc\x81t\xc3\xa9 \xf0\x9f\x98\x80" "smile\xf0\x9f\x98\x80",
      std::string("nul\0inside\0 words", 18),
      "lone \x80\xbf continuation \xc3 lead \xc0\x80 overlong \xff\xfe end\xc3",
      "\xce\xa9mega \xd0\x9c\xd0\x9e\xd0\xa1\xd0\x9a\xd0\x92\xd0\x90 Stra\xc3\x9f" "e",
      std::string(300, 'Q') + " " + std::string(70, 'q') + "Z",
      "tabs\tand\r\nlines_under-score.dot@at/slash+plus=eq?q&amp;"};
  for (const auto& letter : kLetters) {
    const std::string_view id(letter.id);
    if (id == "ja" || id == "zh" || id == "ko" || id == "th") continue;
    texts.push_back(std::string(letter.subject) + " " + letter.body);
  }
  // Those of the realistic mail without a letter of those scripts (some quote a Japanese name).
  const auto unspaced = [](const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (p[i] < 0xE0 || i + 2 >= text.size()) continue;
      char32_t c = p[i] < 0xF0 ? ((p[i] & 0x0Fu) << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu)
                               : i + 3 < text.size() ? ((p[i] & 0x07u) << 18) | ((p[i + 1] & 0x3Fu) << 12) |
                                                           ((p[i + 2] & 0x3Fu) << 6) | (p[i + 3] & 0x3Fu)
                                                     : 0;
      if ((c >= 0x0E00 && c <= 0x0E7F) || (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3000 && c <= 0xD7FF) ||
          (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF) || c >= 0x1B000)
        return true;
    }
    return false;
  };
  int corpus_texts = 0;
  for (int i = 1; i <= 400 && corpus_texts < 300; ++i) {
    auto text = tovrin_bench::realistic_message(i).text;
    if (unspaced(text)) continue;
    texts.push_back(std::move(text));
    ++corpus_texts;
  }
  ASSERT_EQ(corpus_texts, 300);
  // Random text of ASCII and of pieces of other scripts' UTF-8, whole and broken.
  const char* pieces[] = {"a", "Z", "0", " ", ".", "-", "\xc3\xa9", "\xc3\x89", "\xc2\xa0", "\xe2\x80\x94", "\xcc\x81",
                          "\xf0\x9f\x98\x80", "\x80", "\xc3", "\xef\xbf\xbd", "\xd0\x96", "\x7f", "\x01"};
  unsigned seed = 12345;
  for (int n = 0; n < 2000; ++n) {
    std::string t;
    for (int k = 0; k < 40; ++k) {
      seed = seed * 1103515245u + 12345u;
      t += pieces[(seed >> 16) % std::size(pieces)];
    }
    texts.push_back(t);
  }
  for (const auto& text : texts) {
    const auto ours = words_of(store.connection(), "tovrin", text);
    ASSERT_EQ(ours, words_of(store.connection(), "unicode61", text)) << text.substr(0, 200);
  }
}

TEST(StoreSearchIndex, WordsOfEveryScriptFindTheirMessage) {
  const auto id = fixtures::account_id(1);
  TempDir dir;
  const auto path = dir.file("words.sqlite");
  auto store = MailStore::open(path);
  store_letters(store, id);
  const struct {
    const char* query;
    std::vector<std::string> found;
  } cases[] = {
      {"Müller", {"de"}},        {"muller", {"de"}},      {"Straße", {"de"}},        {"café", {"fr"}},
      {"cafe", {"fr"}},          {"naïf", {"fr"}},        {"пятницу", {"ru"}},      {"Москва", {"ru"}},
      {"東京", {"ja"}},          {"会議", {"ja"}},        {"東京都庁", {"ja"}},      {"会議を行います", {"ja"}},
      {"北京", {"zh"}},          {"预算", {"zh"}},        {"预算报告", {"zh"}},      {"회의", {"ko"}},
      {"서울", {"ko"}},          {"ประชุม", {"th"}},      {"วันศุกร์", {"th"}},     {"กรุงเทพ", {"th"}},
      {"東京タワー", {}},      {"北京 预算", {"zh"}},     {"会議 Müller", {}},
      // One character, the last of its run as much as any other.
      {"告", {"zh"}},            {"报", {"zh"}},          {"정", {"ko"}},            {"庁", {"ja"}},
      {"す", {"ja"}},            {"预算报告 谢", {"zh"}}, {"告，", {"zh"}},         {"京", {"ja", "zh"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids_of(store.search_messages(id, c.query, 50)), c.found) << c.query;
    // The window's form of a one-word search.
    if (std::string(c.query).find(' ') == std::string::npos) {
      EXPECT_EQ(ids_of(store.search_messages_advanced(id, field_expression(c.query), std::nullopt, 50)), c.found)
          << c.query;
    }
  }
  RawDb raw(path);
  EXPECT_NO_THROW(raw.exec("INSERT INTO messagesFts (messagesFts) VALUES ('integrity-check')"));
  // A file made with the new words has nothing to rebuild.
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'messagesFtsRebuild'"), 0);
  EXPECT_TRUE(store.search_index_rebuild_state().finished);
}

// Every word the index of FTS5's own tokenizer held still finds each message it found, over the
// bench's realistic mail and the letters of every script.
TEST(StoreSearchIndex, EverySearchThatFoundAMessageStillFindsIt) {
  const auto id = fixtures::account_id(1);
  TempDir dir;
  const auto path = dir.file("corpus.sqlite");
  {
    auto store = MailStore::open(path);
    store.upsert_account(fixtures::account(id));
    store.upsert_mailbox(fixtures::mailbox(id, "INBOX"));
    std::vector<tovrin_domain::Message> batch;
    for (int i = 1; i <= 240; ++i) {
      const auto mail = tovrin_bench::realistic_message(i);
      auto m = fixtures::message(id, "c" + std::to_string(i), {"INBOX"}, 1700000000 + i);
      const auto subject_at = mail.text.find("\r\nSubject: ");
      if (subject_at != std::string::npos) {
        const auto from = subject_at + 11;
        m.subject = mail.text.substr(from, mail.text.find("\r\n", from) - from);
      }
      const auto parsed = tovrin_mime::rfc822::parse_rfc822(mail.text);
      m.body_plain = parsed.text_plain;
      m.body_html = parsed.text_html;
      batch.push_back(std::move(m));
      if (batch.size() == 24) {
        store.upsert_messages(batch);
        batch.clear();
      }
    }
    for (const auto& letter : kLetters) {
      auto m = fixtures::message(id, letter.id, {"INBOX"});
      m.subject = letter.subject;
      m.body_plain = letter.body;
      batch.push_back(m);
    }
    store.upsert_messages(batch);
  }
  RawDb raw(path);
  // The old index beside the new one, over the same rows.
  raw.exec(
      "CREATE VIRTUAL TABLE oldFts USING fts5(accountId UNINDEXED, providerMessageId UNINDEXED, subject, fromText, "
      "toText, bodyText, content = 'messagesFtsContent', content_rowid = 'messageRowid')");
  raw.exec("INSERT INTO oldFts (oldFts) VALUES ('rebuild')");
  raw.exec("CREATE VIRTUAL TABLE oldWords USING fts5vocab(oldFts, 'row')");
  const auto rowids = [&](const char* table, const std::string& term) {
    std::string quoted = "\"";
    for (char ch : term) quoted += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    quoted += "\"*";
    sqlite3_stmt* st = nullptr;
    const std::string sql = std::string("SELECT rowid FROM ") + table + " WHERE " + table + " MATCH ?1";
    EXPECT_EQ(sqlite3_prepare_v2(raw.get(), sql.c_str(), -1, &st, nullptr), SQLITE_OK);
    sqlite3_bind_text(st, 1, quoted.c_str(), -1, SQLITE_TRANSIENT);
    std::set<long long> out;
    while (sqlite3_step(st) == SQLITE_ROW) out.insert(sqlite3_column_int64(st, 0));
    sqlite3_finalize(st);
    return out;
  };
  std::vector<std::string> terms;
  {
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw.get(), "SELECT term FROM oldWords", -1, &st, nullptr), SQLITE_OK);
    while (sqlite3_step(st) == SQLITE_ROW) terms.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
  }
  ASSERT_GT(terms.size(), 500u);
  std::size_t compared = 0;
  for (const auto& term : terms) {
    // Thai words came out of the old index cut at every vowel and tone mark (pieces of words
    // nobody types); Thai is checked by its words above.
    if (term.find("\xE0\xB8") != std::string::npos || term.find("\xE0\xB9") != std::string::npos) continue;
    const auto before = rowids("oldFts", term);
    const auto now = rowids("messagesFts", term);
    ++compared;
    EXPECT_TRUE(std::includes(now.begin(), now.end(), before.begin(), before.end())) << term;
  }
  EXPECT_GT(compared, 500u);
  // And the words the old index could not find.
  for (const char* word : {"東京", "会議", "北京", "预算"}) {
    EXPECT_TRUE(rowids("oldFts", word).empty()) << word;
    EXPECT_EQ(rowids("messagesFts", word).size(), 1u) << word;
  }
}

// A file whose index an earlier version of our tokenizer made, without a run's last character
// on its own, is indexed again when it opens: deletes take out what went in.
TEST(StoreSearchIndex, AnIndexOfEarlierWordsIsMadeAgain) {
  const auto id = fixtures::account_id(1);
  TempDir dir;
  const auto path = dir.file("earlier.sqlite");
  {
    auto store = MailStore::open(path);
    store_letters(store, id);
  }
  make_index_of_fts5_tokenizer(path, "tovrin");
  auto store = MailStore::open(path);
  EXPECT_TRUE(store.search_index_rebuild_state().finished);  // few messages: done while it opened
  {
    RawDb raw(path);
    EXPECT_NE(raw.text("SELECT sql FROM sqlite_master WHERE name = 'messagesFts'")
                  .find("tokenize = '" + tovrin_store::search_tokenizer_spec() + "'"),
              std::string::npos);
  }
  EXPECT_EQ(ids_of(store.search_messages(id, "告", 10)), std::vector<std::string>{"zh"});
  store.delete_message(tovrin_domain::MessageId{id, "zh"});
  store.delete_message(tovrin_domain::MessageId{id, "ko"});
  EXPECT_TRUE(store.search_messages(id, "告", 10).empty());
  EXPECT_EQ(ids_of(store.search_messages(id, "東京", 10)), std::vector<std::string>{"ja"});
  RawDb raw(path);
  EXPECT_NO_THROW(raw.exec("INSERT INTO messagesFts (messagesFts) VALUES ('integrity-check')"));
}

// A file whose index FTS5's own tokenizer made is moved to the new words in steps: a process
// killed during them leaves a sound file whose next start goes on where the last step ended;
// mail written meanwhile is found at once, and at the end every message by its words.
TEST(StoreSearchIndex, RebuildKilledMidwayFinishesAtTheNextStart) {
  const auto id = fixtures::account_id(1);
  TempDir dir;
  const auto path = dir.file("rebuild.sqlite");
  constexpr int kMessages = 1200;  // more than a start rebuilds before the window opens
  {
    auto store = MailStore::open(path);
    store.upsert_account(fixtures::account(id));
    store.upsert_mailbox(fixtures::mailbox(id, "INBOX"));
    std::vector<tovrin_domain::Message> batch;
    for (int i = 0; i < kMessages; ++i) {
      auto m = fixtures::message(id, "m" + std::to_string(i), {"INBOX"}, 1700000000 + i);
      m.body_plain = "marker" + std::to_string(i) + " 明日は東京で会議";
      batch.push_back(std::move(m));
    }
    store.upsert_messages(batch);
  }
  make_index_of_fts5_tokenizer(path);
  {
    // What the old index gives: the run as one word.
    RawDb raw(path);
    ASSERT_EQ(raw.count("SELECT COUNT(*) FROM messagesFts WHERE messagesFts MATCH '\"東京\"*'"), 0);
    ASSERT_EQ(raw.count("SELECT COUNT(*) FROM messagesFts WHERE messagesFts MATCH '\"明日は東京で会議\"*'"), kMessages);
  }
  {
    // The first start: the index goes, and the rebuild is left to steps.
    auto store = MailStore::open(path);
    const auto state = store.search_index_rebuild_state();
    EXPECT_FALSE(state.finished);
    EXPECT_EQ(state.done, 0);
    EXPECT_EQ(state.total, kMessages);
  }
  int to_child[2], from_child[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(from_child), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Steps, each answered with a byte; the sixth, larger, is where the kill comes.
    close(to_child[1]);
    close(from_child[0]);
    try {
      auto store = MailStore::open(path);
      for (int step = 0;; ++step) {
        const auto state = store.rebuild_search_index(step < 5 ? 20 : 400);
        const char done = state.finished ? 'f' : 's';
        if (write(from_child[1], &done, 1) != 1) break;
        char go;
        if (read(to_child[0], &go, 1) != 1) break;
      }
    } catch (...) {
    }
    _exit(0);
  }
  close(to_child[0]);
  close(from_child[1]);
  for (int step = 0; step < 5; ++step) {
    char answer = 0;
    ASSERT_EQ(read(from_child[0], &answer, 1), 1);
    ASSERT_EQ(answer, 's');
    ASSERT_EQ(write(to_child[1], "g", 1), 1);
  }
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(to_child[1]);
  close(from_child[0]);
  {
    RawDb raw(path);
    EXPECT_EQ(raw.text("PRAGMA integrity_check"), "ok");
    EXPECT_NO_THROW(raw.exec("INSERT INTO messagesFts (messagesFts) VALUES ('integrity-check')"));
  }
  // The next start goes on from the steps kept.
  auto store = MailStore::open(path);
  const auto state = store.search_index_rebuild_state();
  ASSERT_FALSE(state.finished);
  EXPECT_GE(state.done, 100);
  EXPECT_LT(state.done, kMessages);
  const auto partial = store.search_messages(id, "東京", -1).size();
  EXPECT_GE(partial, 100u);
  EXPECT_LT(partial, static_cast<std::size_t>(kMessages));
  // Mail written during the rebuild is found at once, and not indexed twice.
  auto fresh = fixtures::message(id, "fresh", {"INBOX"}, 1800000000);
  fresh.body_plain = "北京の予算";
  store.upsert_message(fresh);
  EXPECT_EQ(ids_of(store.search_messages(id, "北京", 10)), std::vector<std::string>{"fresh"});
  store.delete_message(tovrin_domain::MessageId{id, "m3"});
  finish_rebuild(store);
  EXPECT_TRUE(store.search_index_rebuild_state().finished);
  EXPECT_EQ(store.search_messages(id, "東京", -1).size(), static_cast<std::size_t>(kMessages - 1));
  EXPECT_EQ(store.search_messages(id, "会議", -1).size(), static_cast<std::size_t>(kMessages - 1));
  for (int i : {0, 1, 4, 599, 600, 1199})
    EXPECT_EQ(ids_of(store.search_messages_advanced(id, "marker" + std::to_string(i), std::nullopt, 10)),
              std::vector<std::string>{"m" + std::to_string(i)});
  EXPECT_TRUE(store.search_messages_advanced(id, "marker3", std::nullopt, 10).empty());
  EXPECT_EQ(ids_of(store.search_messages(id, "北京", 10)), std::vector<std::string>{"fresh"});
  RawDb raw(path);
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM messagesFts_docsize"), raw.count("SELECT COUNT(*) FROM messages"));
  EXPECT_NO_THROW(raw.exec("INSERT INTO messagesFts (messagesFts) VALUES ('integrity-check')"));
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'messagesFtsRebuild'"), 0);
  // Opened again: nothing more to do.
  EXPECT_TRUE(MailStore::open(path).search_index_rebuild_state().finished);
}

// The ICU version a test names for the index in place of the running library's, for its scope.
class IcuVersion {
 public:
  explicit IcuVersion(std::string version) { tovrin_store::set_search_icu_version(std::move(version)); }
  ~IcuVersion() { tovrin_store::set_search_icu_version(std::nullopt); }
};

// ICU cuts Thai text into words by its own dictionary, which another ICU version may cut
// otherwise: an index made under another version is made again, in steps, newest mail first.
TEST(StoreSearchIndex, AnIndexMadeUnderAnotherIcuVersionIsMadeAgainNewestFirst) {
  const auto id = fixtures::account_id(1);
  TempDir dir;
  const auto path = dir.file("icu.sqlite");
  constexpr int kMessages = 700;  // more than a start rebuilds before the window opens
  {
    const IcuVersion other("1_0");
    auto store = MailStore::open(path);
    store.upsert_account(fixtures::account(id));
    store.upsert_mailbox(fixtures::mailbox(id, "INBOX"));
    std::vector<tovrin_domain::Message> batch;
    for (int i = 0; i < kMessages; ++i) {
      // Arrival times in another order than the rows'.
      auto m = fixtures::message(id, "m" + std::to_string(i), {"INBOX"}, 1700000000 + (i * 389 % kMessages) * 60);
      m.body_plain = "marker" + std::to_string(i) + " เราจะประชุมกันที่กรุงเทพฯ";
      batch.push_back(std::move(m));
    }
    store.upsert_messages(batch);
    RawDb raw(path);
    EXPECT_NE(raw.text("SELECT sql FROM sqlite_master WHERE name = 'messagesFts'").find("tokenize = 'tovrin 2 icu1_0'"),
              std::string::npos);
  }
  auto store = MailStore::open(path);
  const auto state = store.search_index_rebuild_state();
  ASSERT_FALSE(state.finished);
  EXPECT_EQ(state.total, kMessages);
  EXPECT_EQ(store.rebuild_search_index(100).done, 100);
  {
    RawDb raw(path);
    EXPECT_EQ(raw.count("SELECT COUNT(*) FROM messagesFts_docsize"), 100);
    EXPECT_EQ(raw.count("SELECT COUNT(*) FROM messagesFts_docsize WHERE id IN (SELECT rowid FROM messages ORDER BY "
                        "receivedAt DESC LIMIT 100)"),
              100);
  }
  finish_rebuild(store);
  EXPECT_EQ(store.search_messages(id, "ประชุม", -1).size(), static_cast<std::size_t>(kMessages));
  store.delete_message(tovrin_domain::MessageId{id, "m5"});
  EXPECT_EQ(store.search_messages(id, "ประชุม", -1).size(), static_cast<std::size_t>(kMessages - 1));
  RawDb raw(path);
  EXPECT_NE(raw.text("SELECT sql FROM sqlite_master WHERE name = 'messagesFts'")
                .find("tokenize = '" + tovrin_store::search_tokenizer_spec() + "'"),
            std::string::npos);
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM messagesFts_docsize"), raw.count("SELECT COUNT(*) FROM messages"));
  EXPECT_NO_THROW(raw.exec("INSERT INTO messagesFts (messagesFts) VALUES ('integrity-check')"));
  // Opened again under the same version: nothing to do.
  EXPECT_TRUE(MailStore::open(path).search_index_rebuild_state().finished);
}

// A file whose index a later version made (its rules for the words, or for the text it takes
// from a message) is left as it is, and the store says why it does not open.
TEST(StoreSearchIndex, AStoreOfANewerVersionSaysSo) {
  const auto id = fixtures::account_id(1);
  const std::string words = "tovrin " + std::to_string(tovrin_store::kSearchWordsVersion + 1) + " icu" +
                            tovrin_store::search_icu_version();
  for (const bool newer_text : {false, true}) {
    SCOPED_TRACE(newer_text ? "text" : "words");
    TempDir dir;
    const auto path = dir.file("newer.sqlite");
    {
      auto store = MailStore::open(path);
      store_letters(store, id);
    }
    std::string table;
    {
      if (!newer_text) make_index_of_fts5_tokenizer(path, words);
      RawDb raw(path);
      if (newer_text) {
        std::string view = raw.text("SELECT sql FROM sqlite_master WHERE name = 'messagesFtsContent'");
        const auto at = view.find("bodiesFromSource, ");
        ASSERT_NE(at, std::string::npos);
        view.replace(at, view.find(')', at) - at, "bodiesFromSource, 99");
        raw.exec("DROP VIEW messagesFtsContent");
        raw.exec(view);
      }
      table = raw.text("SELECT sql FROM sqlite_master WHERE name = 'messagesFts'");
    }
    try {
      MailStore::open(path);
      ADD_FAILURE() << "opened";
    } catch (const tovrin_store::StoreError& e) {
      EXPECT_EQ(std::string(e.what()),
                "This mail store was last opened by a newer version of Tovrin Mail, whose search index this version "
                "cannot keep; open it with that version or a newer one");
    }
    RawDb raw(path);
    EXPECT_EQ(raw.text("SELECT sql FROM sqlite_master WHERE name = 'messagesFts'"), table);
    EXPECT_EQ(raw.count("SELECT COUNT(*) FROM messagesFts_docsize"), raw.count("SELECT COUNT(*) FROM messages"));
  }
}

}  // namespace

// The index lets sixteen segments of a level gather before it merges them: set in a new file and
// in a file made before, and every search across the many segments of small commits still finds
// what it should.
TEST(StoreSearchIndex, SegmentsAreMergedSixteenAtATime) {
  const auto id = fixtures::account_id(1);
  TempDir dir;
  const auto path = dir.file("merges.sqlite");
  const auto merge_width = [&] {
    RawDb raw(path);
    return raw.count("SELECT count(*) FROM messagesFts_config WHERE k = 'automerge' AND v = 16");
  };
  constexpr int kBatches = 90;
  constexpr int kPerBatch = 3;
  {
    auto store = MailStore::open(path);
    EXPECT_EQ(merge_width(), 1);
    store.upsert_account(fixtures::account(id));
    store.upsert_mailbox(fixtures::mailbox(id, "INBOX"));
    for (int b = 0; b < kBatches; ++b) {
      std::vector<tovrin_domain::Message> batch;
      for (int i = 0; i < kPerBatch; ++i) {
        const int n = b * kPerBatch + i;
        auto m = fixtures::message(id, "m" + std::to_string(n), {"INBOX"}, 1700000000 + n);
        m.subject = "Report " + std::to_string(n);
        m.body_plain = "every message says quarterly; this one alone says only" + std::to_string(n) + "x and batch" +
                       std::to_string(b) + "x";
        batch.push_back(std::move(m));
      }
      store.upsert_messages(batch);
    }
  }
  {
    RawDb raw(path);
    raw.exec("INSERT INTO messagesFts (messagesFts, rank) VALUES ('automerge', 4)");
  }
  EXPECT_EQ(merge_width(), 0);
  auto store = MailStore::open(path);
  EXPECT_EQ(merge_width(), 1);
  EXPECT_EQ(store.search_messages(id, "quarterly", 1000).size(), static_cast<std::size_t>(kBatches * kPerBatch));
  for (int n : {0, 1, 100, 137, kBatches * kPerBatch - 1})
    EXPECT_EQ(ids_of(store.search_messages(id, "only" + std::to_string(n) + "x", 10)),
              std::vector<std::string>{"m" + std::to_string(n)})
        << n;
  EXPECT_EQ(store.search_messages(id, "batch7x", 10).size(), static_cast<std::size_t>(kPerBatch));
  RawDb raw(path);
  EXPECT_NO_THROW(raw.exec("INSERT INTO messagesFts (messagesFts) VALUES ('integrity-check')"));
}
