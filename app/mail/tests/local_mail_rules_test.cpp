// The account's own mail rules over a real store file and the real mail actions: which rule
// decides for a message (a table of conditions and actions), folder names, one move per target,
// and that rules act on the unread mail of any refreshed mailbox but Trash, read again from the
// store first.
#include "tovrin_app_mail/local_mail_rules.hpp"

#include <QSignalSpy>
#include <QTest>
#include <sqlite3.h>

#include "test_messages.hpp"
#include "wait_bound.hpp"
#include "tovrin_app_adapters/core_mail_store.hpp"
#include "tovrin_app_mail/mail_list_controller.hpp"
#include "tovrin_test/temp_dir.hpp"
#include "no_secrets.hpp"

using namespace mail_test;

namespace {

// Builds a rule with one condition and one action. The target matters for moveToFolder alone, so
// the other actions leave it unset.
MailRule rule(MailRule::Field field, MailRule::Match match, QString value, MailRule::ActionType type,
              std::optional<QString> target = std::nullopt, bool enabled = true) {
  MailRule r;
  r.id = QUuid::createUuid();
  r.name = QStringLiteral("rule");
  r.isEnabled = enabled;
  r.condition = {field, match, std::move(value)};
  r.action = {type, std::move(target)};
  return r;
}

using F = MailRule::Field;
using Mt = MailRule::Match;
using A = MailRule::ActionType;

// One account: Inbox, Archive, two folders named "Projects" (the first listed wins), Trash.
struct World {
  // Builds a complete account on a store file of its own, so nothing carries over from one World
  // to the next. The file name matters: some tests open the same file a second time to make the
  // store refuse writes.
  World() {
    store = std::make_shared<CoreMailStore>((dir.path() / "tovrinmail.sqlite").string(), std::make_shared<NoSecrets>());
    Account a;
    a.id = account();
    a.displayName = "Account";
    a.emailAddress = "user@example.test";
    store->upsertAccount(a);
    // P1 and P2 have names that differ only in case, and names are matched ignoring case, so a
    // rule for "PROJECTS" fits both and the order of this list decides.
    folders = {Mailbox(std::nullopt, a.id, "INBOX", "Inbox", MailboxRole::inbox),
               Mailbox(std::nullopt, a.id, "Archive", "Archive", MailboxRole::archive),
               Mailbox(std::nullopt, a.id, "P1", "Projects", MailboxRole::custom),
               Mailbox(std::nullopt, a.id, "P2", "projects", MailboxRole::custom),
               Mailbox(std::nullopt, a.id, "Trash", "Trash", MailboxRole::trash)};
    for (const auto& f : folders) store->upsertMailbox(f);
    // The folders go into the store and into the lists in memory, since the actions work with
    // both.
    lists.setMailboxes(a.id, folders);
    pool.setMaxThreadCount(2);
    actions = std::make_unique<MailActions>(store, pool, lists, nullptr, MailActions::Hooks{});
    LocalMailRules::Hooks hooks;
    hooks.hasAccount = [](const AccountID& id) { return id == account(); };
    // The hook reads the member at the time of the call, so a test can replace `rules` after
    // construction and the next run uses the new ones.
    hooks.rules = [this](const AccountID&) { return rules; };
    hooks.mailboxes = [this](const AccountID&) { return folders; };
    // Hands out a copy of the list, which stays unchanged while a run uses it even if the lists
    // are replaced meanwhile. A mailbox that is not in memory gives null, which differs from an
    // empty list.
    hooks.cachedMessages = [this](const MailboxID& id) -> std::shared_ptr<const std::vector<Message>> {
      const auto* list = lists.messages(id);
      return list ? std::make_shared<const std::vector<Message>>(*list) : nullptr;
    };
    runner = std::make_unique<LocalMailRules>(*actions, store, pool, hooks);
    // Kept so that withoutMailProvider can build a second runner with the same hooks.
    ruleHooks = hooks;
  }
  // The same account, as one without a mail provider.
  void withoutMailProvider() {
    MailActions::Hooks none;
    none.hasMailProvider = [](const AccountID&) { return false; };
    // The runner was built on *actions, so it has to go before the actions it works with are
    // replaced.
    runner.reset();
    actions = std::make_unique<MailActions>(store, pool, lists, nullptr, none);
    runner = std::make_unique<LocalMailRules>(*actions, store, pool, ruleHooks);
  }
  // The members declared after the pool, the actions and the runner among them, are destroyed
  // before it. Waiting here lets running tasks end while everything they use still exists.
  ~World() { pool.waitForDone(); }

  // Stores the messages in `box` (newest first as given) and shows them there.
  void arrive(const MailboxID& box, std::vector<Message> messages) {
    // Takes the shown list as a copy before it is replaced below. The new messages go in front
    // without sorting, so a caller must pass messages newer than those already shown to keep the
    // list newest first.
    const auto* shown = lists.messages(box);
    std::vector<Message> list = shown ? *shown : std::vector<Message>{};
    for (auto& m : messages) {
      // Overrides whatever folder the message came with, so the stored copy and the shown copy
      // agree on where it lies.
      m.mailboxIds = {box};
      store->upsertMessage(m);
    }
    messages.insert(messages.end(), list.begin(), list.end());
    lists.setMessages(box, messages);
  }
  // Runs the rules as after a refresh of `box` and returns once the future and the pool's tasks
  // are done, so a test can read the store straight afterwards.
  LocalMailRules::RunResult run(const MailboxID& box) {
    auto f = runner->applyMailRulesAfterMailboxRefresh(box);
    // qWaitFor processes events while it waits, so work delivered through the event loop can go
    // on. The QVERIFY macros return without a value and cannot be used in a function that returns
    // a result, hence qFatal.
    if (!QTest::qWaitFor([&] { return f.isFinished(); }, app_test::kWaitBound)) qFatal("rule run did not finish");
    pool.waitForDone();
    return f.result();
  }
  // Reads the store's copy, not the one in memory. value() throws when the message is gone, so
  // this suits messages that must still exist.
  Message stored(const std::string& id) { return store->loadMessage(mid(id)).value(); }

  // Declared first and so destroyed last: the directory outlives the store that has its file in
  // it.
  tovrin_test::TempDir dir;
  std::shared_ptr<CoreMailStore> store;
  std::vector<Mailbox> folders;
  MailboxID inbox{account(), "INBOX"};
  MailboxID archive{account(), "Archive"};
  MailboxID projects{account(), "P1"};
  MailboxID trash{account(), "Trash"};
  // Must come before `lists`, which is given its address.
  MailListController list;
  InMemoryMailLists lists{&list};
  QThreadPool pool;
  std::unique_ptr<MailActions> actions;
  QList<MailRule> rules;
  std::unique_ptr<LocalMailRules> runner;
  LocalMailRules::Hooks ruleHooks;
};

// An empty sender name becomes an unset one, since a sender without a name is matched on the
// address alone. The recipient is the same for all messages, and the table's recipient row relies
// on it.
Message mail(const std::string& id, std::int64_t at, const std::string& fromName, const std::string& fromEmail,
             const std::string& subject, const std::string& body = {}) {
  auto m = make(M{.id = id, .at = at});
  m.from = MailAddress{fromName.empty() ? std::nullopt : std::optional(fromName), fromEmail};
  m.to = {MailAddress{std::string("Me"), "user@example.test"}};
  m.subject = subject;
  // An empty body leaves the body as make() set it.
  if (!body.empty()) m.bodyPlain = body;
  return m;
}

}  // namespace

class LocalMailRulesTest : public QObject {
  Q_OBJECT

 private slots:
  void theFirstMatchingRuleDecides() {
    struct Case {
      const char* name;
      QList<MailRule> rules;
      Message message;
      // "read", "starred", "unchanged", or the provider id of the folder it ends up in.
      std::string outcome;
    };
    // The same sender and subject with and without a sender name. The line break and tab in the
    // first body are there for the row that matches it with a single space.
    const auto ann = mail("1", 100, "Ann Lee", "ann@example.org", "Weekly report", "Numbers\r\n\tattached");
    const auto bare = mail("1", 100, "", "ann@example.org", "Weekly report");
    // Addresses are matched as name, space, address, so equals with the bare address fits `bare`
    // but not `ann`. Case is ignored and runs of white space count as one space. A blank target
    // passes the message on to the next rule, while a folder name that is not found ends the
    // search: the markRead rule behind "Nowhere" is not reached.
    const std::vector<Case> cases{
        {"contains the address", {rule(F::from, Mt::contains, "ANN@example.org", A::markRead)}, ann, "read"},
        {"equals needs the name", {rule(F::from, Mt::equals, "ann@example.org", A::markRead)}, ann, "unchanged"},
        {"equals without a name", {rule(F::from, Mt::equals, "ann@example.org", A::markRead)}, bare, "read"},
        {"equals name and address", {rule(F::from, Mt::equals, "ann lee  ann@example.org", A::flag)}, ann, "starred"},
        {"subject starts with", {rule(F::subject, Mt::startsWith, " weekly ", A::flag)}, ann, "starred"},
        {"body with breaks and tabs", {rule(F::body, Mt::contains, "numbers attached", A::markRead)}, ann, "read"},
        {"recipient", {rule(F::to, Mt::equals, "me user@example.test", A::delete_)}, ann, "Trash"},
        {"folder ignoring case",
         {rule(F::subject, Mt::contains, "report", A::moveToFolder, " ARCHIVE\n")},
         ann,
         "Archive"},
        {"first of two folders", {rule(F::subject, Mt::contains, "report", A::moveToFolder, "PROJECTS")}, ann, "P1"},
        {"empty value never matches",
         {rule(F::subject, Mt::contains, "  \t", A::delete_), rule(F::subject, Mt::contains, "x", A::flag)},
         ann,
         "unchanged"},
        {"disabled rule", {rule(F::subject, Mt::contains, "report", A::delete_, {}, false)}, ann, "unchanged"},
        {"empty target tries the next",
         {rule(F::subject, Mt::contains, "report", A::moveToFolder, "  "),
          rule(F::subject, Mt::contains, "report", A::flag)},
         ann,
         "starred"},
        {"unknown folder stops",
         {rule(F::subject, Mt::contains, "report", A::moveToFolder, "Nowhere"),
          rule(F::subject, Mt::contains, "report", A::markRead)},
         ann,
         "unchanged"},
        {"first rule wins",
         {rule(F::subject, Mt::contains, "weekly", A::flag), rule(F::subject, Mt::contains, "report", A::delete_)},
         ann,
         "starred"},
    };
    for (const auto& c : cases) {
      // A new World per row, because each row uses the message id "1" again and expects an empty
      // queue at the start.
      World w;
      w.rules = c.rules;
      w.arrive(w.inbox, {c.message});
      w.run(w.inbox);
      const auto m = w.store->loadMessage(mid("1")).value();
      // Later checks override earlier ones: a folder change hides a flag, and starred hides read.
      // A row therefore names the strongest effect.
      std::string got = "unchanged";
      if (m.flags.count(MessageFlag::read)) got = "read";
      if (m.flags.count(MessageFlag::starred)) got = "starred";
      if (m.mailboxIds != std::vector<MailboxID>{w.inbox}) got = m.mailboxIds.front().providerMailboxId;
      QVERIFY2(got == c.outcome, (std::string(c.name) + ": " + got).c_str());
      // Whatever changed is queued for the server.
      const auto ops = w.store->fetchDueMailOps(100, instantFromUnixSeconds(4102444800)).ops;
      // Checked in both directions: a changed message must have something queued, and an unchanged
      // one must have nothing.
      QVERIFY2(ops.empty() == (c.outcome == "unchanged"), c.name);
    }
  }

  // A rule's mark read or flag that cannot be stored says which rule action failed, and the
  // message stays as it was.
  void aFailedRuleFlagSaysSo() {
    // The table pairs each flag action with the start of its own message, so that mark read and
    // flag cannot swap texts unnoticed.
    const struct {
      A action;
      const char* prefix;
    } cases[] = {{A::markRead, "Rule mark-read failed: "}, {A::flag, "Rule flag failed: "}};
    for (const auto& c : cases) {
      World w;
      w.rules = {rule(F::subject, Mt::contains, "report", c.action)};
      w.arrive(w.inbox, {mail("1", 100, "", "ann@example.org", "Weekly report")});
      // Nothing can be queued for the server from here on.
      sqlite3* db = nullptr;
      // A second connection to the file the store has open. The trigger becomes part of the
      // database, so it also applies to the store's own inserts after this connection is closed.
      QCOMPARE(sqlite3_open((w.dir.path() / "tovrinmail.sqlite").string().c_str(), &db), SQLITE_OK);
      const int rc = sqlite3_exec(db, "CREATE TRIGGER refuse BEFORE INSERT ON mailOpQueue BEGIN "
                                      "SELECT RAISE(ABORT, 'the disk is full'); END;", nullptr, nullptr, nullptr);
      // Closed before the result is checked, because QCOMPARE leaves the function on a failure and
      // the connection would stay open.
      sqlite3_close(db);
      QCOMPARE(rc, SQLITE_OK);
      w.run(w.inbox);
      // Compares the start only; what follows is the store's own error text.
      QVERIFY2(w.actions->lastErrorMessage().startsWith(QString::fromLatin1(c.prefix)),
               qPrintable(w.actions->lastErrorMessage()));
      // The refused insert concerns the queue, not the message, so an unset flag here shows that
      // the flag change and its queue entry are stored together or not at all.
      QVERIFY(!w.stored("1").flags.count(MessageFlag::read));
      QVERIFY(!w.stored("1").flags.count(MessageFlag::starred));
    }
  }

  // Rule flag changes go message by message: one the store refuses fails alone, the others
  // change and are queued; an account without a mail provider says that flags cannot be updated,
  // for a mark read as for a flag, and nothing changes.
  void ruleFlagsGoMessageByMessage() {
    const struct {
      A action;
      MessageFlag flag;
      const char* prefix;
    } cases[] = {{A::markRead, MessageFlag::read, "Rule mark-read failed: "},
                 {A::flag, MessageFlag::starred, "Rule flag failed: "}};
    for (const auto& c : cases) {
      World w;
      w.rules = {rule(F::subject, Mt::contains, "report", c.action)};
      // The refused message stands between the two others, so message 3 shows that the run goes on
      // after a failure and message 1 that earlier changes are not taken back.
      w.arrive(w.inbox, {mail("1", 300, "", "ann@example.org", "Weekly report"),
                         mail("refused", 200, "", "ann@example.org", "Weekly report"),
                         mail("3", 100, "", "ann@example.org", "Weekly report")});
      sqlite3* db = nullptr;
      QCOMPARE(sqlite3_open((w.dir.path() / "tovrinmail.sqlite").string().c_str(), &db), SQLITE_OK);
      // The pattern ends in % because the key depends on the flag: the plain message id for read,
      // and the id followed by "|starred" for a star. Both forms for this message are refused.
      const int rc = sqlite3_exec(db, "CREATE TRIGGER refuse BEFORE INSERT ON mailOpQueue WHEN NEW.dedupKey LIKE 'refused%' "
                                      "BEGIN SELECT RAISE(ABORT, 'the disk is full'); END;", nullptr, nullptr, nullptr);
      sqlite3_close(db);
      QCOMPARE(rc, SQLITE_OK);
      w.run(w.inbox);
      QVERIFY2(w.actions->lastErrorMessage().startsWith(QString::fromLatin1(c.prefix)),
               qPrintable(w.actions->lastErrorMessage()));
      QVERIFY(w.stored("1").flags.count(c.flag));
      QVERIFY(!w.stored("refused").flags.count(c.flag));
      QVERIFY(w.stored("3").flags.count(c.flag));
      const auto ops = w.store->fetchDueMailOps(100, instantFromUnixSeconds(4102444800)).ops;
      // One operation for message 1 and one for message 3; the refused one leaves no entry.
      QCOMPARE(ops.size(), std::size_t(2));
    }
    for (const auto& c : cases) {
      World w;
      // Replaces the actions and the runner, so it has to come before the run; the store and
      // folders stay the same.
      w.withoutMailProvider();
      w.rules = {rule(F::subject, Mt::contains, "report", c.action)};
      w.arrive(w.inbox, {mail("1", 300, "", "ann@example.org", "Weekly report"),
                         mail("2", 200, "", "ann@example.org", "Weekly report")});
      w.run(w.inbox);
      // The text is compared whole and carries no rule prefix: this refusal concerns the account
      // and reads the same for both actions.
      QCOMPARE(w.actions->lastErrorMessage(), QStringLiteral("Update flags is not available for this account."));
      QVERIFY(!w.stored("1").flags.count(c.flag));
      QVERIFY(!w.stored("2").flags.count(c.flag));
      QVERIFY(w.store->fetchDueMailOps(100, instantFromUnixSeconds(4102444800)).ops.empty());
    }
  }

  // The rule holds é as one code point, U+00E9, and the subject holds e followed by the combining
  // accent U+0301. The bytes differ, so a match needs both texts brought to one normal form first.
  void composedAndDecomposedAccentsMatch() {
    World w;
    w.rules = {rule(F::subject, Mt::contains, QString::fromUtf8("caf\u00e9"), A::markRead)};
    w.arrive(w.inbox, {mail("1", 100, "", "a@example.org", "Le cafe\xcc\x81 du coin")});
    w.run(w.inbox);
    QVERIFY(w.stored("1").flags.count(MessageFlag::read));
  }

  void severalRulesToOneFolderMoveTogether() {
    World w;
    // "Archive" and "archive" name the same folder. Moves are grouped by the folder found and not
    // by the rule or by the name as typed.
    w.rules = {rule(F::from, Mt::contains, "ann@", A::moveToFolder, "Archive"),
               rule(F::subject, Mt::contains, "invoice", A::moveToFolder, "archive")};
    w.arrive(w.inbox, {mail("1", 300, "", "bob@example.org", "Invoice 7"), mail("2", 200, "", "ann@example.org", "Hi"),
                       mail("3", 100, "", "cy@example.org", "Other")});
    const auto result = w.run(w.inbox);
    QCOMPARE(result.moved.size(), std::size_t(1));
    QCOMPARE(result.moved[0].first, w.archive);
    // The ids follow the list and not the rules: message 1 comes first although the second rule
    // caught it.
    QCOMPARE(result.moved[0].second, (std::vector<MessageID>{mid("1"), mid("2")}));
    QCOMPARE(w.stored("2").mailboxIds, std::vector<MailboxID>{w.archive});
    QCOMPARE(w.stored("3").mailboxIds, std::vector<MailboxID>{w.inbox});
  }

  void theUnreadOfAnyRefreshedMailboxButTrashAsTheyAreNow() {
    World w;
    w.rules = {rule(F::subject, Mt::contains, "promo", A::delete_)};
    // Trash never runs rules: a delete there would be for good.
    w.arrive(w.trash, {mail("t1", 50, "", "x@example.org", "Promo old")});
    // The message is unread and fits the rule, so the mailbox alone is the reason that nothing
    // happens.
    QVERIFY(w.run(w.trash).deleted.empty());
    QVERIFY(w.store->loadMessage(mid("t1")));

    // The first run looks at the unread among the newest 120 only.
    std::vector<Message> many;
    // The times fall from 10000 for m0 to 9871 for m129, so m0 to m119 are the newest 120.
    for (int i = 0; i < 130; ++i)
      many.push_back(mail("m" + std::to_string(i), 10'000 - i, "", "x@example.org", "Promo"));
    many[3].flags.insert(MessageFlag::read);
    w.arrive(w.inbox, many);
    auto result = w.run(w.inbox);
    // 120 messages less the read m3 gives 119. The limit is applied before read messages are
    // dropped, so m120 does not move up to fill the gap.
    QCOMPARE(result.deleted.size(), std::size_t(119));
    // m125 is unread and fits the rule, but lies beyond the first 120.
    QCOMPARE(w.stored("m125").mailboxIds, std::vector<MailboxID>{w.inbox});
    QCOMPARE(w.stored("m3").mailboxIds, std::vector<MailboxID>{w.inbox});

    // The next run takes the unread among the newest 120 again, old and new alike.
    w.rules = {rule(F::subject, Mt::contains, "promo", A::flag)};
    // After the deletes the inbox holds m3 and m120 to m129. With these two it has 13 messages, so
    // m125 now falls within the newest 120.
    w.arrive(w.inbox, {mail("n1", 20'000, "", "x@example.org", "Promo new"),
                       mail("n2", 19'999, "", "x@example.org", "Promo new")});
    // One arrival was read on another device before the run: the store's copy says so.
    auto readMeanwhile = w.stored("n2");
    readMeanwhile.flags.insert(MessageFlag::read);
    w.store->upsertMessage(readMeanwhile);
    result = w.run(w.inbox);
    // Counting to exactly one also rules out a message being reported twice.
    QVERIFY(std::count(result.flagged.begin(), result.flagged.end(), mid("n1")) == 1);
    QVERIFY(std::count(result.flagged.begin(), result.flagged.end(), mid("m125")) == 1);
    QVERIFY(std::count(result.flagged.begin(), result.flagged.end(), mid("n2")) == 0);
    QVERIFY(std::count(result.flagged.begin(), result.flagged.end(), mid("m3")) == 0);
    QVERIFY(w.stored("m125").flags.count(MessageFlag::starred));
    // What is flagged already is left as it is: a run never starts another through its commits.
    QVERIFY(w.run(w.inbox).flagged.empty());

    // Any other refreshed mailbox runs them too.
    w.arrive(w.archive, {mail("a1", 30'000, "", "x@example.org", "Promo archived")});
    // Compared as a whole list: a run on the archive reports its own message and none from the
    // inbox.
    QCOMPARE(w.run(w.archive).flagged, std::vector<MessageID>{mid("a1")});
  }
};

// Runs the private slots as tests under a QCoreApplication, which gives the waits above their
// event loop without needing a display.
QTEST_GUILESS_MAIN(LocalMailRulesTest)
#include "local_mail_rules_test.moc"
