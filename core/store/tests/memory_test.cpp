// What writing a large message holds at once. This program counts every allocation made through
// operator new, so it is its own executable.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "test_support.hpp"
#include "tovrin_store/store.hpp"

namespace {

std::atomic<std::int64_t> live{0};
std::atomic<std::int64_t> highest{0};

void* take(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) return nullptr;
  const auto now = live.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed) +
                   static_cast<std::int64_t>(malloc_usable_size(p));
  auto seen = highest.load(std::memory_order_relaxed);
  while (now > seen && !highest.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
  return p;
}

void give(void* p) noexcept {
  if (!p) return;
  live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* p = take(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return take(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return take(size); }
void operator delete(void* p) noexcept { give(p); }
void operator delete[](void* p) noexcept { give(p); }
void operator delete(void* p, std::size_t) noexcept { give(p); }
void operator delete[](void* p, std::size_t) noexcept { give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { give(p); }

namespace {

using namespace fixtures;
using tovrin_domain::Message;
using tovrin_domain::MessageFlag;
using tovrin_domain::MessageId;
using tovrin_store::MailStore;

// How far above what was held before `work` the allocations made through operator new rose.
template <class F>
std::int64_t growth_of(F&& work) {
  const auto before = live.load();
  highest = before;
  work();
  return highest.load() - before;
}

// How far SQLite's own memory rose above what it held before `work`.
template <class F>
std::int64_t sqlite_growth_of(F&& work) {
  sqlite3_int64 before = 0, high = 0;
  sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &before, &high, 1);
  work();
  sqlite3_int64 now = 0;
  sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &now, &high, 0);
  return high - before;
}

constexpr std::size_t kLines = 100000;  // about 7.8 MB of base64

std::string large_source(char fill) {
  std::string raw =
      "From: alice@example.com\r\nSubject: Scan\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; "
      "boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nThe scan, attached\r\n--b\r\nContent-Type: "
      "application/octet-stream; name=\"scan.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  raw.reserve(raw.size() + kLines * 78 + 16);
  for (std::size_t line = 0; line < kLines; ++line) raw.append(76, fill).append("\r\n");
  raw += "--b--\r\n";
  return raw;
}

// A fetched large message: its source, its short text and its attachment's name.
Message fetched(const tovrin_domain::AccountId& id, char fill) {
  auto m = message(id, "big", {"INBOX"});
  const std::string raw = large_source(fill);
  m.raw_rfc822 = tovrin_domain::Bytes(raw.begin(), raw.end());
  m.body_plain = "The scan, attached";
  m.attachments = {tovrin_domain::MessageAttachment{"scan.bin", "application/octet-stream", 5850000, 1, std::nullopt}};
  m.store_has_body_payload = true;
  return m;
}

// The connection's page cache limit, as PRAGMA cache_size answers it.
sqlite3_int64 cache_limit(sqlite3* conn) {
  sqlite3_int64 limit = 0;
  sqlite3_exec(
      conn, "PRAGMA cache_size",
      [](void* out, int, char** values, char**) {
        *static_cast<sqlite3_int64*>(out) = std::atoll(values[0]);
        return 0;
      },
      &limit, nullptr);
  return limit;
}

class StoreMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    store.upsert_account(account(id));
    for (auto f : {"INBOX", "Trash"}) store.upsert_mailbox(mailbox(id, f));
  }
  std::int64_t source_size() const { return static_cast<std::int64_t>(large_source('A').size()); }
  void expect_source(char fill) {
    const auto m = store.load_message(big).value();
    const std::string raw = large_source(fill);
    ASSERT_TRUE(m.raw_rfc822);
    EXPECT_TRUE(std::equal(m.raw_rfc822->begin(), m.raw_rfc822->end(), raw.begin(), raw.end()));
    EXPECT_EQ(store.search_messages(id, "scan", 10).size(), 1u);
  }
  TempDir dir;
  MailStore store = MailStore::open(dir.file("db.sqlite"));
  tovrin_domain::AccountId id = account_id(1);
  MessageId big{id, "big"};
};

// Each way a large message is written holds at most the copy it is given, never one more for the
// merge with the stored row, the stored row's own source or the write.
TEST_F(StoreMemory, WritesOfALargeMessageHoldNoSecondCopy) {
  const auto size = source_size();

  // Its body fetched for a listed message (the row holds no source yet).
  store.upsert_message(message(id, "big", {"INBOX"}));
  {
    std::vector<Message> list{fetched(id, 'A')};
    EXPECT_LT(growth_of([&] { store.upsert_messages_in_order(list, {true}); }), size / 4) << "first body";
  }
  expect_source('A');

  // Fetched again, over the stored source.
  {
    std::vector<Message> list{fetched(id, 'B')};
    EXPECT_LT(growth_of([&] { store.upsert_messages_in_order(list, {true}); }), size / 4) << "fetched again";
  }
  expect_source('B');

  // Listed again with a change of the server's (its stored copy merged over): the merged copy goes
  // to the write as it is.
  {
    auto listed = store.load_message(big).value();
    listed.subject = "Scan, renamed";
    std::vector<Message> list{std::move(listed)};
    EXPECT_LT(growth_of([&] { store.upsert_messages(std::move(list)); }), size / 4) << "listed again";
  }
  expect_source('B');
  EXPECT_EQ(store.load_message(big)->subject, "Scan, renamed");

  // The same merge made over the stored copy loaded to be written back: the row keeps its source,
  // which is read neither for the merge nor for the write, and the message stays complete.
  EXPECT_LT(growth_of([&] {
              auto listed = store.load_message_to_rewrite(big).value();
              listed.subject = "Scan, listed again";
              store.upsert_messages(std::vector<Message>{std::move(listed)});
            }),
            size / 4)
      << "listed again, loaded to be written back";
  expect_source('B');
  const tovrin_domain::MailboxId inbox{id, "INBOX"};
  EXPECT_EQ(store.load_message(big)->subject, "Scan, listed again");
  EXPECT_EQ(store.list_messages_for_display(inbox).size(), 1u);
  EXPECT_TRUE(store.list_messages_pending_list_display(inbox, 10).empty());

  // Marked read, then moved: the flag and folder columns alone.
  EXPECT_LT(growth_of([&] {
              store.commit_mail_change({MailStore::MessagePatch{big, std::nullopt, {MessageFlag::read}, {}}}, {}, {});
            }),
            size / 4)
      << "flag change";
  EXPECT_LT(growth_of([&] {
              store.commit_mail_change(
                  {MailStore::MessagePatch{big, std::vector<tovrin_domain::MailboxId>{{id, "Trash"}}, {}, {}}}, {}, {});
            }),
            size / 4)
      << "move";
  expect_source('B');

  // The reader's body with a fresh source: that source is the one kept, the stored one never read.
  {
    auto body = fetched(id, 'C');
    EXPECT_LT(growth_of([&] { EXPECT_TRUE(store.commit_message_body(std::move(body))); }), size / 4)
        << "body with its source";
  }
  expect_source('C');

  // The reader's body without a source: the row keeps its source, never read.
  {
    auto body = fetched(id, 'D');
    body.raw_rfc822.reset();
    body.body_plain = "The scan, attached, read again";
    EXPECT_LT(growth_of([&] { EXPECT_TRUE(store.commit_message_body(std::move(body))); }), size / 4)
        << "body without a source";
  }
  expect_source('C');
  EXPECT_EQ(store.load_message(big)->body_plain, "The scan, attached, read again");
  EXPECT_EQ(store.load_message(big)->flags, std::vector<MessageFlag>{MessageFlag::read});
}

// A write that keeps a large stored source (a flag change, a move, the listing's copy written
// back, a body without a source) holds no copy of it, SQLite's own memory included:
// SQLite's update of the row read the source whole and built the row whole around it.
TEST_F(StoreMemory, RewritingARowThatKeepsALargeSourceHoldsNoCopyOfIt) {
  const auto size = source_size();
  // A small cache, as a long sync leaves it full: the rise is then the copies, not the pages.
  ASSERT_EQ(sqlite3_exec(store.connection(), "PRAGMA cache_size = -512", nullptr, nullptr, nullptr), SQLITE_OK);
  store.upsert_message(message(id, "big", {"INBOX"}));
  {
    std::vector<Message> list{fetched(id, 'A')};
    store.upsert_messages_in_order(list, {true});
  }
  const std::vector<tovrin_domain::MailboxId> trash{{id, "Trash"}};
  auto body = fetched(id, 'D');
  body.raw_rfc822.reset();
  body.body_plain = "The scan, attached, read again";
  struct Case {
    const char* name;
    std::function<void()> write;
  };
  const std::vector<Case> cases = {
      {"flag change",
       [&] { store.commit_mail_change({MailStore::MessagePatch{big, std::nullopt, {MessageFlag::read}, {}}}, {}, {}); }},
      {"move", [&] { store.commit_mail_change({MailStore::MessagePatch{big, trash, {}, {}}}, {}, {}); }},
      {"listed again, loaded to be written back",
       [&] {
         auto listed = store.load_message_to_rewrite(big).value();
         listed.subject = "Scan, listed again";
         store.upsert_messages(std::vector<Message>{std::move(listed)});
       }},
      {"body without a source", [&] { EXPECT_TRUE(store.commit_message_body(std::move(body))); }},
  };
  for (const auto& c : cases) {
    std::int64_t in_sqlite = 0;
    const auto ours = growth_of([&] { in_sqlite = sqlite_growth_of(c.write); });
    EXPECT_LT(ours + in_sqlite, size / 4) << c.name << ": ours " << ours << ", SQLite's " << in_sqlite;
    expect_source('A');
  }
  const auto m = store.load_message(big).value();
  EXPECT_EQ(m.subject, "Scan, listed again");
  EXPECT_EQ(m.body_plain, "The scan, attached, read again");
  EXPECT_EQ(m.flags, std::vector<MessageFlag>{MessageFlag::read});
  EXPECT_EQ(m.mailbox_ids, (std::vector<tovrin_domain::MailboxId>{{id, "Trash"}}));
  EXPECT_EQ(store.list_messages_for_display({id, "Trash"}).size(), 1u);
  EXPECT_TRUE(store.list_messages_for_display({id, "INBOX"}).empty());
  EXPECT_EQ(store.search_messages(id, "again", 10).size(), 1u);
  char* integrity = nullptr;
  sqlite3_exec(
      store.connection(), "PRAGMA integrity_check",
      [](void* out, int, char** values, char**) {
        *static_cast<char**>(out) = sqlite3_mprintf("%s", values[0]);
        return 0;
      },
      &integrity, nullptr);
  EXPECT_STREQ(integrity, "ok");
  sqlite3_free(integrity);
}

// A large source written or read leaves none of its pages in the connection's page cache, and the cache's limit as it was: the cache kept up to
// its whole limit of them, for the writer and for each reader, long after. On a real file, each
// reader a connection of its own, its cache emptied first.
TEST_F(StoreMemory, ALargeSourceLeavesNoneOfItsPagesInAPageCache) {
  const auto size = source_size();
  store.upsert_message(message(id, "big", {"INBOX"}));
  const auto writer_limit = cache_limit(store.connection());
  {
    std::vector<Message> list{fetched(id, 'A')};
    const auto in_sqlite = sqlite_growth_of([&] { store.upsert_messages_in_order(list, {true}); });
    EXPECT_LT(in_sqlite, size / 4) << "the body's write";
  }
  EXPECT_EQ(cache_limit(store.connection()), writer_limit);
  MailStore reader = MailStore::open(dir.file("db.sqlite"));
  const auto reader_limit = cache_limit(reader.connection());
  struct Case {
    const char* name;
    std::function<void()> read;
  };
  const std::vector<Case> cases = {
      {"its text", [&] { EXPECT_EQ(reader.load_message_text(big).value().body_plain, "The scan, attached"); }},
      {"loaded to be written back", [&] { EXPECT_TRUE(reader.load_message_to_rewrite(big).has_value()); }},
      {"loaded whole", [&] { EXPECT_EQ(reader.load_message(big).value().raw_rfc822->size(), static_cast<std::size_t>(size)); }},
      {"read in pieces",
       [&] {
         std::size_t read = 0;
         reader.read_source_in_pieces(big, std::size_t{1} << 20, [&](std::string_view piece) { read += piece.size(); });
         EXPECT_EQ(read, static_cast<std::size_t>(size));
       }},
  };
  for (const auto& c : cases) {
    sqlite3_db_release_memory(reader.connection());
    EXPECT_LT(sqlite_growth_of(c.read), size / 4) << c.name;
    EXPECT_EQ(cache_limit(reader.connection()), reader_limit) << c.name;
  }
  expect_source('A');
}

// A first sync's bodies pass through the writer a batch at a time: the pages of each batch are
// written once, and the connection's cache keeps no more than a few MB of them (at its own limit
// it kept all 12 MB of the batch), then has its limit back.
TEST_F(StoreMemory, ABatchOfFetchedBodiesKeepsFewOfItsPagesInThePageCache) {
  constexpr std::size_t kBatch = 40;
  constexpr std::size_t kSource = 300 * 1024;  // 12 MB in all, each below a large source
  std::vector<Message> batch;
  for (std::size_t i = 0; i < kBatch; ++i) {
    const std::string uid = "m" + std::to_string(i);
    store.upsert_message(message(id, uid, {"INBOX"}));
    auto m = message(id, uid, {"INBOX"});
    std::string raw = "From: alice@example.com\r\nSubject: Report " + uid + "\r\n\r\n";
    while (raw.size() < kSource) raw += "line " + std::to_string(raw.size()) + " of the weekly report\r\n";
    m.raw_rfc822 = tovrin_domain::Bytes(raw.begin(), raw.end());
    m.body_plain = "Report " + uid;
    m.store_has_body_payload = true;
    batch.push_back(std::move(m));
  }
  const auto limit = cache_limit(store.connection());
  std::vector<bool> written;
  const auto in_sqlite = sqlite_growth_of([&] {
    written = store.upsert_fetched_messages_in_order(
        batch, std::vector<bool>(kBatch, true), std::vector<MailStore::FetchedWrite>(kBatch, MailStore::FetchedWrite::body));
  });
  EXPECT_EQ(written, std::vector<bool>(kBatch, true));
  EXPECT_LT(in_sqlite, std::int64_t{8} << 20);
  EXPECT_EQ(cache_limit(store.connection()), limit);
  const auto stored = store.load_message(MessageId{id, "m7"}).value();
  ASSERT_TRUE(stored.raw_rfc822);
  EXPECT_EQ(stored.raw_rfc822->size(), batch[7].raw_rfc822->size());
  EXPECT_EQ(store.search_messages(id, "report", 100).size(), kBatch);
}

}  // namespace
