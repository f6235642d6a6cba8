// Folder order, and folder counts from the store (within the sync window) and from the
// server, over a real store file and the real core library.
#include <QSignalSpy>
#include <QTest>

#include "test_messages.hpp"
#include "tovrin_app_adapters/account_secrets.hpp"
#include "tovrin_app_adapters/core_mail_store.hpp"
#include "tovrin_app_mail/mail_lists.hpp"
#include "tovrin_app_mail/mailbox_counts.hpp"
#include "tovrin_test/temp_dir.hpp"
#include "no_secrets.hpp"

using namespace mail_test;

namespace {

// With no name given the id serves as the name, so folder("INBOX", MailboxRole::inbox) is also
// called "INBOX". Two calls with the same id stand for the same folder, which the rename step
// relies on.
Mailbox folder(const std::string& id, MailboxRole role, std::string name = {}) {
  return Mailbox(std::nullopt, account(), id, name.empty() ? id : name, role);
}

QStringList names(const std::vector<Mailbox>& list) {
  QStringList out;
  for (const auto& m : list) out << QString::fromStdString(m.name);
  return out;
}

}  // namespace

// Qt Test runs each private slot as a test. The class holds no members, so the pure ordering and
// wording checks and the store-backed counts share no state.
class MailboxCountsTest : public QObject {
  Q_OBJECT

 private slots:
  void folderOrder() {
    using R = MailboxRole;
    std::vector<Mailbox> list;
    // Added one at a time in shuffled order, so the final order can only come from withMailbox.
    // The custom folder "Inbox" shows that the role decides the rank, not the name.
    for (const auto& m : {folder("z", R::custom, "Zeta"), folder("t", R::trash, "Trash"), folder("i", R::custom, "Inbox"),
                          folder("sp", R::spam, "Junk"), folder("a", R::archive, "Archive"),
                          folder("o", R::outbox, "Outbox"), folder("d", R::drafts, "Drafts"),
                          folder("s", R::sent, "Sent"), folder("in", R::inbox, "INBOX"), folder("b", R::custom, "beta")})
      list = withMailbox(std::move(list), m);
    // The custom folders sort without regard to case: a plain byte comparison would put "Inbox"
    // and "Zeta" before "beta".
    QCOMPARE(names(list), QStringList({"INBOX", "Sent", "Drafts", "Outbox", "Archive", "Junk", "Trash", "beta", "Inbox",
                                       "Zeta"}));
    // Adding "Alpha" puts it first among the custom folders; a rename re-sorts.
    list = withMailbox(std::move(list), folder("al", R::custom, "Alpha"));
    // Skips the seven folders that have a role, leaving the custom ones.
    QCOMPARE(names(list).mid(7), QStringList({"Alpha", "beta", "Inbox", "Zeta"}));
    // The id "al" is already listed, so its entry is replaced and moved; four custom names remain,
    // not five.
    list = withMailbox(std::move(list), folder("al", R::custom, "Omega"));
    QCOMPARE(names(list).mid(7), QStringList({"beta", "Inbox", "Omega", "Zeta"}));

    auto box = folder("x", R::custom);
    box.totalCount = 300;
    // A positive total wins over the second argument. A total of 0 falls back to it, and -1 with
    // nothing to fall back to gives 0, not a negative count.
    QCOMPARE(quickMessageCountForDeleteWarning(box, 12), 300);
    box.totalCount = 0;
    QCOMPARE(quickMessageCountForDeleteWarning(box, 12), 12);
    box.totalCount = -1;
    QCOMPARE(quickMessageCountForDeleteWarning(box, std::nullopt), 0);

    // Before a folder is deleted: its messages go to Deleted Items, or a Gmail label's stay.
    const struct {
      // A count of 0 gets wording without a number, and 1 takes the singular "message".
      std::int64_t count;
      bool deletes;
      const char* text;
    } cases[] = {
        {0, true, "Delete \u201CProjects\u201D? Messages in this folder will be moved to Deleted Items."},
        {0, false, "Remove the label \u201CProjects\u201D? Messages will stay in your mailbox."},
        {1, true, "Delete \u201CProjects\u201D and all 1 message inside it? Messages will be moved to Deleted Items."},
        {300, true, "Delete \u201CProjects\u201D and all 300 messages inside it? Messages will be moved to Deleted Items."},
        {1, false, "Remove the label \u201CProjects\u201D from 1 message? Messages will stay in your mailbox."},
        {2, false, "Remove the label \u201CProjects\u201D from 2 messages? Messages will stay in your mailbox."},
    };
    for (const auto& c : cases)
      QCOMPARE(deleteFolderConfirmationMessage("Projects", c.count, c.deletes), QString::fromUtf8(c.text));
  }

  void countsFromStoreAndServer() {
    // Declared before the store so that the directory is destroyed after the test's other objects.
    tovrin_test::TempDir dir;
    auto store = std::make_shared<CoreMailStore>((dir.path() / "tovrinmail.sqlite").string(), std::make_shared<NoSecrets>());
    Account a;
    a.id = account();
    a.displayName = "Account";
    a.emailAddress = "user@example.test";
    store->upsertAccount(a);
    const auto inbox = folder("INBOX", MailboxRole::inbox);
    const auto archive = folder("Archive", MailboxRole::archive);
    store->upsertMailbox(inbox);
    store->upsertMailbox(archive);
    // With the window starting at 150, message 1 (at 100) falls outside; message 2 is read and
    // message 3 unread, hence a total of 2 with 1 unread.
    for (auto [id, at, read] : {std::tuple{"1", 100, false}, {"2", 200, true}, {"3", 300, false}}) {
      auto m = make(M{.id = id, .at = at, .read = read});
      m.mailboxIds = {inbox.id};
      store->upsertMessage(m);
    }
    InMemoryMailLists lists;
    lists.setMailboxes(a.id, {inbox, archive});
    QThreadPool pool;
    int badges = 0;
    MailboxCounts counts(store, pool, lists,
                         {[](const AccountID&) { return std::optional(instantFromUnixSeconds(150)); },
                          [&] { ++badges; }});
    // Attached after setMailboxes, so filling the list is not counted.
    QSignalSpy published(&lists, &InMemoryMailLists::foldersChanged);

    // Within the sync window only: two of the three messages, one unread.
    auto done = counts.refreshAllMailboxCountsFromStore(a.id, ProviderType::imapSmtp);
    // Waiting this way keeps the event loop running, which a blocking wait on the future would
    // not.
    QVERIFY(QTest::qWaitFor([&] { return done.isFinished(); }, app_test::kWaitBound));
    QCOMPARE(lists.mailboxes(a.id)[0].totalCount, 2);
    QCOMPARE(lists.mailboxes(a.id)[0].unreadCount, 1);
    QCOMPARE(published.count(), 1);  // the archive had nothing to change
    QCOMPARE(badges, 1);
    // The unread count comes first, then the total; both equal what the list holds, so the call
    // returns false and publishes nothing.
    QVERIFY(!counts.applyMailboxCountsIfChanged(a.id, inbox.id, 1, 2));
    QCOMPARE(published.count(), 1);
    // Reads the store itself, not the in-memory list; -1 marks a folder that is not there,
    // distinct from a real count of 0.
    const auto storedTotal = [&](const MailboxID& id) {
      for (const auto& m : store->listMailboxes(a.id))
        if (m.id == id) return m.totalCount;
      return std::int64_t(-1);
    };
    // Polled because the store may be written after the list has already changed.
    QTRY_COMPARE(storedTotal(inbox.id), std::int64_t(2));

    // Server counts: nothing matching changes nothing; one change writes every reported folder.
    counts.applyServerMailboxCounts(a.id, {{"Nowhere", {5, 5}}});
    QCOMPARE(published.count(), 1);
    // INBOX already has 1 unread of 2, so only Archive differs; the two entries together cause one
    // publication and one badge update.
    counts.applyServerMailboxCounts(a.id, {{"Archive", {4, 40}}, {"INBOX", {1, 2}}});
    QCOMPARE(published.count(), 2);
    QCOMPARE(lists.mailboxes(a.id)[1].totalCount, 40);
    QCOMPARE(badges, 2);
    // Work still queued must end here, because counts is destroyed before the pool.
    pool.waitForDone();
  }
};

QTEST_GUILESS_MAIN(MailboxCountsTest)
#include "mailbox_counts_test.moc"
