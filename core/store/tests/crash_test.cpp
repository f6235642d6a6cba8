/*
 * Checks that the database file stays whole when a writing process is killed and when two
 * connections write at once. The first test forks a child that writes without end, waits for its
 * signal over a pipe, kills it and reopens the file. The second runs two threads, each with its
 * own store on one path. Both finish with the same check of the tables, the folder index and the
 * full-text index.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "test_support.hpp"
#include "tovrin_store/store.hpp"

using namespace fixtures;
using tovrin_store::MailStore;

namespace {

// Every message row has its folder-index row and its full-text row under its own rowid.
void expect_consistent(const std::string& path) {
  RawDb raw(path);
  EXPECT_EQ(raw.text("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM pragma_foreign_key_check"), 0);
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM messages m WHERE NOT EXISTS (SELECT 1 FROM mailboxMessageIndex i WHERE "
                      "i.accountId = m.accountId AND i.providerMessageId = m.providerMessageId)"),
            0);
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM messages m WHERE NOT EXISTS (SELECT 1 FROM messagesFts f WHERE "
                      "f.rowid = m.rowid AND f.providerMessageId = m.providerMessageId)"),
            0);
  // The query above finds messages without a full-text row. Equal counts also rule out full-text
  // rows left behind by deleted messages.
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM messagesFts"), raw.count("SELECT COUNT(*) FROM messages"));
  // This insert adds no row: it is a command to the full-text module, which fails if its index is
  // damaged.
  EXPECT_NO_THROW(raw.exec("INSERT INTO messagesFts(messagesFts) VALUES ('integrity-check')"));
}

}  // namespace

TEST(StoreCrash, KilledWriterLeavesEveryMessageWhole) {
  TempDir dir;
  const auto path = dir.file("crash.sqlite");
  const auto id = account_id(1);
  {
    // The store is closed at the end of this block, before the fork, because an SQLite connection
    // must not be carried into a child process.
    auto store = MailStore::open(path);
    store.upsert_account(account(id));
    store.upsert_mailbox(mailbox(id, "INBOX"));
    store.upsert_mailbox(mailbox(id, "Archive"));
  }
  // The writer says when it has written some messages, so a slow machine still kills it mid-run.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    try {
      auto store = MailStore::open(path);
      for (int i = 0;; ++i) {
        // The byte goes out after 50 rounds of writing. The child leaves by _exit so that it does
        // not run the test program's own cleanup.
        if (i == 50 && write(ready[1], "x", 1) != 1) _exit(2);
        // Single upserts and batches; re-upserts move messages between folders.
        auto m = message(id, "m" + std::to_string(i % 500), {i % 2 ? "INBOX" : "Archive"}, 1000 + i);
        if (i % 3 == 0) {
          store.upsert_messages({m, message(id, "b" + std::to_string(i % 700), {"INBOX"})});
        } else {
          store.upsert_message(m);
        }
        // Round 50 deletes m1, round 100 deletes m2 and so on, so the kill can also land in a
        // delete.
        if (i % 50 == 0) store.delete_message(tovrin_domain::MessageId{id, "m" + std::to_string((i / 50) % 500)});
      }
    } catch (...) {
    }
    // The loop has no end, so only an exception leads here. The parent then sees a normal exit
    // instead of a signal and fails.
    _exit(1);
  }
  // The parent must close its own write end. Otherwise the read below would wait for ever if the
  // child died before sending its byte.
  close(ready[1]);
  char byte = 0;
  const bool started = read(ready[0], &byte, 1) == 1;
  close(ready[0]);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  // These checks come after waitpid because a failed ASSERT returns at once and would leave the
  // child running.
  ASSERT_TRUE(started) << "writer failed before writing";
  ASSERT_TRUE(WIFSIGNALED(status)) << "writer stopped on its own";
  // The first open has to cope with what the killed writer left, and the second shows that the
  // file is still good after that.
  for (int i = 0; i < 2; ++i) {
    ASSERT_NO_THROW(MailStore::open(path));
    expect_consistent(path);
  }
  EXPECT_GT(RawDb(path).count("SELECT COUNT(*) FROM messages"), 0);
}

// Two connections writing at once wait for each other instead of failing.
TEST(StoreCrash, TwoWritersOnOneFile) {
  TempDir dir;
  const auto path = dir.file("two.sqlite");
  const auto id = account_id(1);
  {
    auto store = MailStore::open(path);
    store.upsert_account(account(id));
    store.upsert_mailbox(mailbox(id, "INBOX"));
  }
  // An exception that leaves a thread ends the whole program, so a write refused because the file
  // is locked cannot pass unnoticed.
  auto writer = [&](const std::string& prefix) {
    auto store = MailStore::open(path);
    for (int i = 0; i < 200; ++i) store.upsert_message(message(id, prefix + std::to_string(i), {"INBOX"}));
  };
  std::thread a(writer, "a"), b(writer, "b");
  a.join();
  b.join();
  // The prefixes keep the ids apart, so 2 times 200 messages must all be there. A lost write would
  // lower the count.
  EXPECT_EQ(RawDb(path).count("SELECT COUNT(*) FROM messages"), 400);
  expect_consistent(path);
}
