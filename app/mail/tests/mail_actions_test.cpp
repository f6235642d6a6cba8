// The mail actions over a real store file and the real core library: delete to the trash and
// then for good, move, read state and flags, the de-duplication of queued operations, and a
// store that fails on its Nth call leaving nothing half done.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <mutex>
#include <set>
#include <unordered_set>
#include <stdexcept>

#include "test_messages.hpp"
#include "tovrin_app/json.hpp"
#include "tovrin_app_adapters/account_secrets.hpp"
#include "tovrin_app_adapters/core_mail_store.hpp"
#include "tovrin_app_mail/mail_actions.hpp"
#include "tovrin_app_mail/mail_list_binding.hpp"
#include "tovrin_app_mail/mail_list_controller.hpp"
#include "tovrin_app_mail/mailbox_counts.hpp"
#include "tovrin_app_mail_reading/model_reading.hpp"
#include "tovrin_app_model/app_model.hpp"
#include "tovrin_app_model/queued_mail_ops.hpp"
#include "tovrin_app_platform/sound_settings.hpp"
#include "tovrin_bindings/objects.hpp"
#include "tovrin_test/temp_dir.hpp"
#include "forwarding_store_handle.hpp"
#include "no_secrets.hpp"
#include "wait_bound.hpp"

using namespace mail_test;

namespace {

// The real store handle, failing its Nth operation (counted from arm()) before the core sees it;
// the operations' names are kept.
class FailingHandle final : public app_test::ForwardingStoreHandle {
 public:
  using ForwardingStoreHandle::ForwardingStoreHandle;
  void arm(int n) {
    calls_ = 0;
    failAt_ = n;
  }
  int calls() const { return calls_; }
  std::string invokeJson(const std::string& op, const std::optional<std::string>& payload) const override {
    if (++calls_ == failAt_) throw std::runtime_error("disk I/O error");
    note(op);
    return ForwardingStoreHandle::invokeJson(op, payload);
  }
  std::string loadMessageJson(const std::string& m) const override {
    note("loadMessage");
    return ForwardingStoreHandle::loadMessageJson(m);
  }
  std::vector<std::string> operations() const {
    std::lock_guard lock(mutex_);
    return operations_;
  }
  void forgetOperations() {
    std::lock_guard lock(mutex_);
    operations_.clear();
  }

 private:
  void note(const std::string& op) const {
    std::lock_guard lock(mutex_);
    operations_.push_back(op);
  }
  mutable std::atomic<int> calls_{0};
  int failAt_ = 0;
  mutable std::mutex mutex_;
  mutable std::vector<std::string> operations_;
};

// The one account of these tests.
Account testAccount() {
  Account a;
  a.id = account();
  a.displayName = "Account";
  a.emailAddress = "user@example.test";
  return a;
}

Mailbox folder(const char* id, const char* name, MailboxRole role) {
  return Mailbox(std::nullopt, account(), id, name, role);
}

// One account with an inbox, an archive and (optionally) a trash, three stored messages.
struct World {
  explicit World(bool withTrash = true) {
    handle = std::make_shared<FailingHandle>(
        tovrin_bindings::CoreMailStoreHandle::open((dir.path() / "tovrinmail.sqlite").string()));
    store = std::make_shared<CoreMailStore>(handle, std::make_shared<NoSecrets>());
    store->upsertAccount(testAccount());
    folders = {folder("INBOX", "Inbox", MailboxRole::inbox), folder("Archive", "Archive", MailboxRole::archive)};
    if (withTrash) folders.push_back(folder("Trash", "Trash", MailboxRole::trash));
    for (const auto& f : folders) store->upsertMailbox(f);
    std::vector<Message> inbox;
    for (auto [id, at] : {std::pair{"41", 100}, {"42", 200}, {"43", 300}}) {
      auto m = make(M{.id = id, .at = at});
      m.mailboxIds = {inbox_};
      m.flags.insert(MessageFlag::starred);
      store->upsertMessage(m);
      inbox.push_back(m);
    }
    lists.setMailboxes(account(), folders);
    lists.setMessages(inbox_, inbox);
    lists.selectMailbox(inbox_);
    pool.setMaxThreadCount(2);
    MailActions::Hooks hooks;
    hooks.drainMailOpQueue = [this] { ++drains; };
    hooks.playDeleteSound = [this](const AccountID& id) { sounds.push_back(id); };
    actions = std::make_unique<MailActions>(store, pool, lists, &list, hooks);
  }
  ~World() { pool.waitForDone(); }

  std::vector<MailOpRecord> queued() { return store->fetchDueMailOps(100, instantFromUnixSeconds(4102444800)).ops; }
  std::vector<std::string> shown() {
    std::vector<std::string> out;
    for (const auto& m : *lists.messages(inbox_)) out.push_back(m.providerMessageId);
    return out;
  }
  static bool finish(QFuture<void> f) { return QTest::qWaitFor([&] { return f.isFinished(); }, app_test::kWaitBound); }

  tovrin_test::TempDir dir;
  std::shared_ptr<FailingHandle> handle;
  std::shared_ptr<CoreMailStore> store;
  std::vector<Mailbox> folders;
  MailboxID inbox_{account(), "INBOX"};
  MailboxID archive{account(), "Archive"};
  MailboxID trash{account(), "Trash"};
  MailListController list;
  InMemoryMailLists lists{&list};
  QThreadPool pool;
  int drains = 0;
  std::vector<AccountID> sounds;
  std::unique_ptr<MailActions> actions;
};

QJsonObject payloadOf(const MailOpRecord& op) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(op.payloadJSON)).object();
}

bool settle(MailListProxyModel& model) {
  QSignalSpy applied(&model, &MailListProxyModel::layoutApplied);
  return model.computing() ? applied.wait(app_test::kWaitBound) : true;
}

}  // namespace

// The application model over a real store file seeded with the account, its folders and
// messages; once started it lists the folders.
struct SeededModel {
  void seed(std::vector<Mailbox> accountFolders, const std::vector<Message>& messages) {
    folders = std::move(accountFolders);
    const auto path = dir.filePath(QStringLiteral("tovrinmail.sqlite")).toStdString();
    const auto openStore = [](const std::string& p) {
      return std::shared_ptr<MailStore>(std::make_shared<CoreMailStore>(p, std::make_shared<NoSecrets>()));
    };
    {
      auto store = openStore(path);
      store->migrate();
      store->upsertAccount(testAccount());
      for (const auto& f : folders) store->upsertMailbox(f);
      store->upsertMessages(messages);
    }
    AppModelOptions options;
    options.databasePath = QString::fromStdString(path);
    options.openStore = openStore;
    options.preferences = &preferences;
    model = std::make_unique<AppModel>(options);
  }
  // An inbox and a trash; the messages are filed in the inbox.
  void seedInbox(std::vector<Message>& messages) {
    for (auto& m : messages) m.mailboxIds = {MailboxID(account(), "INBOX")};
    seed({folder("INBOX", "Inbox", MailboxRole::inbox), folder("Trash", "Trash", MailboxRole::trash)}, messages);
  }
  bool start() {
    QSignalSpy finished(model.get(), &AppModel::bootstrapFinished);
    model->start();
    if (!finished.wait(app_test::kWaitBound)) return false;
    model->replaceMailboxesInPlace(account(), folders);
    return true;
  }

  QTemporaryDir dir;
  Preferences preferences{dir.filePath(QStringLiteral("config/TovrinMail.json"))};
  std::vector<Mailbox> folders;
  std::unique_ptr<AppModel> model;
};

// One message in the inbox and a label, one in the inbox alone, both lists in memory.
struct TwoFolderModel : SeededModel {
  TwoFolderModel() {
    both.mailboxIds = {inbox, label};
    one.mailboxIds = {inbox};
    seed({folder("INBOX", "Inbox", MailboxRole::inbox), folder("Label", "Label", MailboxRole::custom)}, {both, one});
  }
  bool start() {
    if (!SeededModel::start()) return false;
    model->commitMailboxMessageList(inbox, {both, one}, nullptr);
    model->commitMailboxMessageList(label, {both}, nullptr);
    return true;
  }
  // The copies of a message the inbox and the label hold.
  std::vector<Message> copies(const MessageID& id = mid("1")) const {
    std::vector<Message> out;
    for (const auto& box : {inbox, label})
      for (const auto& m : *model->messagesInMailbox(box))
        if (m.id == id) out.push_back(m);
    return out;
  }

  MailboxID inbox{account(), "INBOX"};
  MailboxID label{account(), "Label"};
  Message both = make(M{.id = "1", .at = 200});
  Message one = make(M{.id = "2", .at = 100});
};

class MailActionsTest : public QObject {
  Q_OBJECT

 private slots:
  // A delete moves to the trash; deleting it there expunges it, and the permanent delete
  // replaces the queued move to the trash (same account, type and key: the last one wins).
  void deleteMovesToTrashThenExpunges() {
    World w;
    QVERIFY(settle(*w.list.messages()));
    w.list.selectMessage(QString::fromStdString(mid("42").storageKey()));
    w.actions->deleteSelectedMessages();
    QTRY_COMPARE(w.drains, 1);
    QVERIFY(w.actions->lastErrorMessage().isEmpty());
    QCOMPARE(w.list.selection().selected, std::optional<MessageID>(mid("41")));  // the row below
    QCOMPARE(w.shown(), (std::vector<std::string>{"41", "43"}));
    const auto moved = w.store->loadMessage(mid("42")).value();
    QCOMPARE(moved.mailboxIds, std::vector<MailboxID>{w.trash});
    QCOMPARE(moved.subject, std::string("Subject 42"));
    auto ops = w.queued();
    QCOMPARE(ops.size(), std::size_t(1));
    QCOMPARE(ops[0].type, MailOpType::deleteMessage);
    QCOMPARE(ops[0].dedupKey, std::optional<std::string>("42"));
    auto payload = payloadOf(ops[0]);
    QCOMPARE(payload["uid"].toInt(), 42);
    QCOMPARE(payload["targetTrashMailboxId"].toObject()["providerMailboxId"].toString(), QString("Trash"));
    QCOMPARE(payload["mailboxId"].toObject()["providerMailboxId"].toString(), QString("INBOX"));
    QVERIFY(!payload.contains("permanent"));

    QVERIFY(World::finish(w.actions->deleteMessages({mid("42")})));
    QVERIFY(!w.store->loadMessage(mid("42")));
    ops = w.queued();
    QCOMPARE(ops.size(), std::size_t(1));
    payload = payloadOf(ops[0]);
    QCOMPARE(payload["permanent"].toBool(), true);
    QVERIFY(!payload.contains("targetTrashMailboxId"));
    QCOMPARE(payload["mailboxId"].toObject()["providerMailboxId"].toString(), QString("Trash"));

    // An account without a trash deletes for good at once.
    World bare(false);
    QVERIFY(World::finish(bare.actions->deleteMessages({mid("41")})));
    QVERIFY(!bare.store->loadMessage(mid("41")));
    QCOMPARE(payloadOf(bare.queued().at(0))["permanent"].toBool(), true);
  }

  // A delete keeps to the decision made for it (the question asked or not) where the store
  // differs by then: a message decided as a trash move that another client put in the trash is
  // not deleted for good, and one decided for good that lies elsewhere only goes to the trash.
  // Without a decision the store's copy decides. The inbox list's copy stays in the inbox.
  void aDeleteKeepsToItsDecision() {
    struct Case {
      const char* name;
      std::vector<const char*> lyingIn;
      std::optional<bool> decidedForGood;
      std::vector<const char*> after;  // empty: gone from the store
      bool queued;
      bool permanent;
    };
    const std::vector<Case> cases{
        {"in the trash, decided as a trash move", {"Trash"}, false, {"Trash"}, false, false},
        {"in the trash, decided for good", {"Trash"}, true, {}, true, true},
        {"in the trash, undecided", {"Trash"}, std::nullopt, {}, true, true},
        {"in the inbox, decided for good", {"INBOX"}, true, {"Trash"}, true, false},
        {"in the inbox and the trash, decided as a trash move", {"INBOX", "Trash"}, false, {"Trash"}, true, false},
    };
    for (const auto& c : cases) {
      World w;
      Message m = w.store->loadMessage(mid("42")).value();
      m.mailboxIds.clear();
      for (const char* f : c.lyingIn) m.mailboxIds.emplace_back(account(), f);
      w.store->upsertMessage(m);
      MailActions::ForGood forGood;
      if (c.decidedForGood) forGood.emplace();
      if (c.decidedForGood.value_or(false)) forGood->insert(mid("42"));
      QVERIFY2(World::finish(w.actions->deleteMessages({mid("42")}, false, forGood)), c.name);
      QVERIFY2(w.actions->lastErrorMessage().isEmpty(), c.name);
      const auto stored = w.store->loadMessage(mid("42"));
      std::vector<MailboxID> expected;
      for (const char* f : c.after) expected.emplace_back(account(), f);
      QVERIFY2(stored.has_value() == !expected.empty(), c.name);
      if (stored) QVERIFY2(stored->mailboxIds == expected, c.name);
      const auto ops = w.queued();
      QVERIFY2(ops.size() == (c.queued ? 1u : 0u), c.name);
      if (c.queued) QVERIFY2(payloadOf(ops[0])["permanent"].toBool() == c.permanent, c.name);
      QVERIFY2(w.shown() == (std::vector<std::string>{"41", "43"}), c.name);  // it leaves the inbox either way
    }
  }

  // Whatever takes the message shown out of the list, the selection goes to the next row down
  // (the row above at the end): a move, a one-row delete, a delete of the selection.
  void theSelectionMovesDownAfterEveryRemoval() {
    const struct {
      const char* name;
      std::function<QFuture<void>(World&)> run;
    } cases[] = {
        {"move", [](World& w) { return QFuture<void>(w.actions->moveSelectedMessages({mid("42")}, w.archive)); }},
        {"row move", [](World& w) { return w.actions->moveMessages({mid("42")}, w.archive); }},
        {"row delete", [](World& w) { return w.actions->deleteMessages({mid("42")}); }},
        {"delete", [](World& w) {
           w.actions->deleteSelectedMessages();
           return QtFuture::makeReadyFuture();
         }},
    };
    for (const auto& c : cases) {
      World w;
      QVERIFY(settle(*w.list.messages()));
      w.list.selectMessage(QString::fromStdString(mid("42").storageKey()));
      QVERIFY2(World::finish(c.run(w)), c.name);
      QTRY_COMPARE(w.shown(), (std::vector<std::string>{"41", "43"}));
      QVERIFY2(w.list.selection().selected == std::optional<MessageID>(mid("41")), c.name);
    }
  }

  // The delete sound plays once per committed delete the user asked for, for the account of
  // the first message; deletes without it (rules), failed deletes and deletes of messages the
  // store no longer holds stay silent.
  void deleteSoundPlaysOncePerCommittedUserDelete() {
    struct Case {
      const char* name;
      std::vector<std::string> ids;
      bool sound;
      int failAt;
      int plays;
    };
    const std::vector<Case> cases = {
        {"one message", {"42"}, true, 0, 1},
        {"three at once", {"41", "42", "43"}, true, 0, 1},
        {"a rule's delete", {"42"}, false, 0, 0},
        {"the store fails", {"42"}, true, 1, 0},
        {"nothing left to delete", {"99"}, true, 0, 0},
    };
    for (const auto& c : cases) {
      World w;
      std::vector<MessageID> ids;
      for (const auto& id : c.ids) ids.push_back(mid(id));
      w.handle->arm(c.failAt);
      QVERIFY2(World::finish(w.actions->deleteMessages(ids, c.sound)), c.name);
      QCOMPARE(static_cast<int>(w.sounds.size()), c.plays);
      for (const auto& account : w.sounds) QCOMPARE(account, ids.front().accountId);
    }
    // The list's Delete (the menu command and the key) sounds too.
    World w;
    QVERIFY(settle(*w.list.messages()));
    w.list.selectMessage(QString::fromStdString(mid("43").storageKey()));
    w.actions->deleteSelectedMessages();
    QTRY_COMPARE(w.sounds.size(), std::size_t(1));
  }

  // Deleting or moving the selection when the store holds none of its messages (another change
  // removed them) says so, and nothing changes: no sound, nothing queued, the selection and the
  // lists as they were. With some found, those are acted on and nothing is said.
  void aSelectionTheStoreNoLongerHoldsIsSaid() {
    World w;
    QVERIFY(settle(*w.list.messages()));
    w.store->deleteMessage(mid("42"));
    w.list.selectMessage(QString::fromStdString(mid("42").storageKey()));
    const ListSelection before = w.list.selection();
    w.actions->deleteSelectedMessages();
    QTRY_COMPARE(w.actions->lastErrorMessage(), QStringLiteral("Could not load the selected message to delete."));
    QCOMPARE(w.list.selection(), before);
    QCOMPARE(w.shown(), (std::vector<std::string>{"41", "42", "43"}));
    QVERIFY(w.sounds.empty());
    QVERIFY(w.queued().empty());

    w.actions->setLastErrorMessage({});
    QVERIFY(World::finish(QFuture<void>(w.actions->moveSelectedMessages({mid("42")}, w.archive))));
    QCOMPARE(w.actions->lastErrorMessage(), QStringLiteral("Could not load the selected message to move."));
    QCOMPARE(w.list.selection(), before);
    QVERIFY(w.queued().empty());

    w.actions->setLastErrorMessage({});
    QVERIFY(World::finish(QFuture<void>(w.actions->moveSelectedMessages({mid("42"), mid("43")}, w.archive))));
    QVERIFY(w.actions->lastErrorMessage().isEmpty());
    QCOMPARE(w.store->loadMessage(mid("43"))->mailboxIds, std::vector<MailboxID>{w.archive});
  }

  // A row the window still shows whose message the store has lost is deleted all the same from
  // the window's copy: the server's copy is queued for deletion, the lists drop it, nothing is said.
  void aShownRowTheStoreLostIsStillDeleted() {
    World w;
    QVERIFY(settle(*w.list.messages()));
    MailActions::Hooks hooks;
    hooks.drainMailOpQueue = [&w] { ++w.drains; };
    hooks.messageInMemory = [&w](const MessageID& id) -> std::optional<Message> {
      for (const auto& m : *w.lists.messages(w.inbox_))
        if (m.id == id) return m;
      return std::nullopt;
    };
    w.actions = std::make_unique<MailActions>(w.store, w.pool, w.lists, &w.list, hooks);
    w.store->deleteMessage(mid("42"));
    w.list.selectMessage(QString::fromStdString(mid("42").storageKey()));
    QVERIFY(World::finish(w.actions->deleteSelectedMessages()));
    QVERIFY(w.actions->lastErrorMessage().isEmpty());
    QCOMPARE(w.shown(), (std::vector<std::string>{"41", "43"}));
    const auto ops = w.queued();
    QCOMPARE(ops.size(), std::size_t(1));
    QCOMPARE(ops[0].type, MailOpType::deleteMessage);
    QCOMPARE(ops[0].dedupKey, std::optional<std::string>("42"));
    // Into the trash from the inbox, as the row showed it.
    QCOMPARE(payloadOf(ops[0])["targetTrashMailboxId"].toObject()["providerMailboxId"].toString(), QString("Trash"));
    QCOMPARE(payloadOf(ops[0])["mailboxId"].toObject()["providerMailboxId"].toString(), QString("INBOX"));
    QVERIFY(!w.store->loadMessage(mid("42")));
    QCOMPARE(w.drains, 1);
  }

  // A message waiting in the outbox exists only here: reading it or flagging it changes the
  // stored copy and asks nothing of the server, which could never find it.
  void aQueuedMessageChangesHereOnly() {
    World w;
    const MailboxID outbox(account(), "local-outbox");
    w.store->upsertMailbox(folder("local-outbox", "Outbox", MailboxRole::outbox));
    auto queued = make(M{.id = "outbox-6F1C0E2A-4B7D-4C55-9E0A-2F4D8A1B3C5E", .at = 400});
    queued.mailboxIds = {outbox};
    w.store->upsertMessage(queued);
    QVERIFY(World::finish(w.actions->setRead({queued.id}, true)));
    QVERIFY(World::finish(w.actions->setFlag({queued.id}, MessageFlag::starred, true)));
    QVERIFY(w.actions->lastErrorMessage().isEmpty());
    const auto stored = w.store->loadMessage(queued.id).value();
    QVERIFY(stored.flags.contains(MessageFlag::read));
    QVERIFY(stored.flags.contains(MessageFlag::starred));
    QVERIFY(w.queued().empty());

    // A message of a server folder still has its change queued.
    QVERIFY(World::finish(w.actions->setRead({mid("41")}, true)));
    QCOMPARE(w.queued().size(), std::size_t(1));
  }

  // A change of flags or folders reads the stored messages' text copies: a large source is not
  // read through the store's answer (several copies of it), and stays whole in the store.
  void changesOfFlagsAndFoldersReadNoSource() {
    World w;
    auto large = w.store->loadMessage(mid("42")).value();
    const std::string source =
        "From: sender@example.test\r\nSubject: Subject 42\r\n\r\n" + std::string(3 * 1024 * 1024, 'x') + "\r\n";
    large.rawRFC822 = Bytes(source.begin(), source.end());
    large.bodyPlain = "The text.";
    w.store->upsertMessage(large);
    w.handle->forgetOperations();
    QVERIFY(World::finish(w.actions->setRead({mid("42")}, true)));
    QVERIFY(World::finish(w.actions->setFlag({mid("42")}, MessageFlag::starred, false)));
    QVERIFY(World::finish(w.actions->markReadIfUnread(mid("43"))));
    QVERIFY(World::finish(w.actions->moveMessages({mid("42")}, w.archive)));
    QVERIFY(World::finish(w.actions->deleteMessages({mid("42")})));
    QVERIFY(w.actions->lastErrorMessage().isEmpty());
    std::string whole;
    for (const auto& op : w.handle->operations())
      if (op == "loadMessage" || op == "loadMessages") whole += op + " ";
    QVERIFY2(whole.empty(), whole.c_str());
    const auto stored = w.store->loadMessage(mid("42")).value();
    QVERIFY(stored.flags.contains(MessageFlag::read));
    QVERIFY(!stored.flags.contains(MessageFlag::starred));
    QCOMPARE(stored.mailboxIds, std::vector<MailboxID>{w.trash});
    QVERIFY(stored.rawRFC822 == large.rawRFC822);
    QVERIFY(w.store->loadMessage(mid("43"))->flags.contains(MessageFlag::read));
    std::set<MailOpType> types;
    for (const auto& op : w.queued()) types.insert(op.type);
    QCOMPARE(types, (std::set<MailOpType>{MailOpType::updateFlags, MailOpType::moveMessage, MailOpType::deleteMessage}));
  }

  // Each action reads the stored copy afresh and writes only what it changes: a field that
  // sync changed meanwhile survives, and a second request replaces the queued first one (of the
  // same flag: a star and a read mark are changes of their own).
  void lastRequestWinsAndOnlyChangedFieldsAreWritten() {
    World w;
    auto synced = w.store->loadMessage(mid("43")).value();
    synced.subject = "Changed by sync";
    synced.category = MessageColorCategory::green;
    w.store->upsertMessage(synced);

    QVERIFY(World::finish(w.actions->setRead({mid("43")}, true)));
    QVERIFY(World::finish(w.actions->setRead({mid("43")}, false)));
    QVERIFY(World::finish(w.actions->setFlag({mid("43")}, MessageFlag::starred, false)));
    QVERIFY(World::finish(w.actions->moveMessages({mid("41")}, w.archive)));
    QVERIFY(World::finish(w.actions->moveMessages({mid("41")}, w.trash)));
    QVERIFY(w.actions->lastErrorMessage().isEmpty());

    const auto stored = w.store->loadMessage(mid("43")).value();
    QCOMPARE(stored.subject, std::string("Changed by sync"));
    QCOMPARE(stored.category, std::optional<MessageColorCategory>(MessageColorCategory::green));
    QVERIFY(stored.flags.empty());
    QCOMPARE(w.store->loadMessage(mid("41"))->mailboxIds, std::vector<MailboxID>{w.trash});

    std::map<MailOpType, std::vector<MailOpRecord>> byType;
    for (const auto& op : w.queued()) byType[op.type].push_back(op);
    // One change per flag, the last request of each: it names its flag, so that the server's
    // other flags stay as they are there; the whole set goes along.
    std::map<QString, MailOpRecord> byFlag;
    for (const auto& op : byType[MailOpType::updateFlags])
      byFlag[payloadOf(op)["changedFlags"].toArray().first().toString()] = op;
    QCOMPARE(byType[MailOpType::updateFlags].size(), std::size_t(2));
    QCOMPARE(byFlag.size(), std::size_t(2));
    QCOMPARE(payloadOf(byFlag["read"])["flags"].toArray(), QJsonArray({"starred"}));
    QCOMPARE(payloadOf(byFlag["read"])["changedFlags"].toArray(), QJsonArray({"read"}));
    QCOMPARE(byFlag["read"].dedupKey, std::optional<std::string>("43"));
    QCOMPARE(payloadOf(byFlag["starred"])["flags"].toArray(), QJsonArray());
    QCOMPARE(byFlag["starred"].dedupKey, std::optional<std::string>("43|starred"));
    QCOMPARE(byType[MailOpType::moveMessage].size(), std::size_t(1));
    const auto move = payloadOf(byType[MailOpType::moveMessage][0]);
    QCOMPARE(move["targetMailboxId"].toObject()["providerMailboxId"].toString(), QString("Trash"));
    QCOMPARE(move["fromMailboxId"].toObject()["providerMailboxId"].toString(), QString("Archive"));
    // The in-memory list follows the committed change.
    QCOMPARE(w.shown(), (std::vector<std::string>{"42", "43"}));
    QVERIFY(!(*w.lists.messages(w.inbox_))[1].flags.contains(MessageFlag::starred));
  }

  // Mark all as read reads the whole folder from the store (past its first page), marks what is
  // unread and queues one operation for the folder, which a repeat replaces; other flags and
  // folders stay. An account without a mail provider is refused before anything changes.
  void markAllReadIsOneFolderOperation() {
    World w;
    std::vector<Message> more;
    for (int i = 0; i < 1005; ++i) {
      auto m = make(M{.id = "m" + std::to_string(i), .at = 1000 + i, .read = i % 2 == 0});
      m.mailboxIds = {w.inbox_};
      more.push_back(m);
    }
    auto archived = make(M{.id = "a1", .at = 50});
    archived.mailboxIds = {w.archive};
    more.push_back(archived);
    w.store->upsertMessages(more);

    MailActions::Hooks noProvider;
    noProvider.hasMailProvider = [](const AccountID&) { return false; };
    MailActions refused(w.store, w.pool, w.lists, nullptr, noProvider);
    QVERIFY(World::finish(refused.markAllRead(w.inbox_)));
    QCOMPARE(refused.lastErrorMessage(), QStringLiteral("Mark all as read is not available for this account."));
    QVERIFY(w.queued().empty());
    QVERIFY(!w.store->loadMessage(mid("m1"))->flags.contains(MessageFlag::read));

    for (int round = 0; round < 2; ++round) {
      QVERIFY(World::finish(w.actions->markAllRead(w.inbox_)));
      QVERIFY(w.actions->lastErrorMessage().isEmpty());
      const auto stored = w.store->listMessagesForDisplay(w.inbox_);
      QCOMPARE(stored.size(), std::size_t(1008));
      for (const auto& m : stored) QVERIFY2(m.flags.contains(MessageFlag::read), m.providerMessageId.c_str());
      const auto ops = w.queued();
      QCOMPARE(ops.size(), std::size_t(1));
      QCOMPARE(ops[0].type, MailOpType::markAllRead);
      QCOMPARE(ops[0].dedupKey, std::optional<std::string>("INBOX"));
      QCOMPARE(payloadOf(ops[0])["mailboxId"].toObject()["providerMailboxId"].toString(), QString("INBOX"));
    }
    QVERIFY(w.store->loadMessage(mid("42"))->flags.contains(MessageFlag::starred));
    QVERIFY(!w.store->loadMessage(mid("a1"))->flags.contains(MessageFlag::read));
    // The rows in memory follow.
    for (const auto& m : *w.lists.messages(w.inbox_)) QVERIFY(m.flags.contains(MessageFlag::read));
  }

  // A store failing on its Nth call: the whole change is rolled back, the view stays as it
  // was and the banner names the action; the first N that does not fail commits everything.
  void storeFailingOnItsNthCall() {
    struct Action {
      const char* prefix;
      std::function<QFuture<void>(World&)> run;
      std::function<bool(World&)> committed;
    };
    const std::vector<Action> actions = {
        {"Delete failed: ", [](World& w) { return w.actions->deleteMessages({mid("42"), mid("43")}); },
         [](World& w) { return w.store->loadMessage(mid("43"))->mailboxIds == std::vector<MailboxID>{w.trash}; }},
        {"Move failed: ", [](World& w) { return w.actions->moveMessages({mid("42")}, w.archive); },
         [](World& w) { return w.store->loadMessage(mid("42"))->mailboxIds == std::vector<MailboxID>{w.archive}; }},
        {"Mark read/unread failed: ", [](World& w) { return w.actions->setRead({mid("42")}, true); },
         [](World& w) { return w.store->loadMessage(mid("42"))->flags.contains(MessageFlag::read); }},
        {"Mark read failed: ", [](World& w) { return w.actions->markReadIfUnread(mid("42")); },
         [](World& w) { return w.store->loadMessage(mid("42"))->flags.contains(MessageFlag::read); }},
        {"Update flags failed: ",
         [](World& w) { return w.actions->setFlag({mid("42")}, MessageFlag::starred, false); },
         [](World& w) { return !w.store->loadMessage(mid("42"))->flags.contains(MessageFlag::starred); }},
        {"Mark all as read failed: ", [](World& w) { return w.actions->markAllRead(w.inbox_); },
         [](World& w) { return w.store->loadMessage(mid("42"))->flags.contains(MessageFlag::read); }},
    };
    for (const auto& action : actions) {
      int failures = 0;
      for (int n = 1;; ++n) {
        World w;
        w.handle->arm(n);
        QVERIFY(World::finish(action.run(w)));
        const auto banner = w.actions->lastErrorMessage();
        w.handle->arm(0);
        if (banner.isEmpty()) {
          QVERIFY2(action.committed(w), action.prefix);
          QCOMPARE(w.queued().empty(), false);
          QCOMPARE(w.drains, 1);
          break;
        }
        ++failures;
        QCOMPARE(banner, QString(action.prefix) + "disk I/O error");
        QVERIFY2(!action.committed(w), action.prefix);
        QVERIFY(w.queued().empty());
        QCOMPARE(w.shown(), (std::vector<std::string>{"41", "42", "43"}));
        QCOMPARE(w.drains, 0);
        QVERIFY(n < 10);
      }
      QVERIFY2(failures >= 2, action.prefix);  // the read and the commit both failed once
    }
  }

  // Through the application model's own lists: a committed delete and read change are
  // published as the model's mailbox lists.
  void actionsChangeTheApplicationModelsLists() {
    const MailboxID inbox(account(), "INBOX");
    std::vector<Message> messages;
    for (auto id : {"1", "2"}) messages.push_back(make(M{.id = id, .at = 100}));
    SeededModel w;
    w.seedInbox(messages);
    QVERIFY(w.start());
    AppModel& model = *w.model;
    model.commitMailboxMessageList(inbox, messages, nullptr);

    AppModelMailLists lists(model);
    MailListController list;
    MailActions actions(model.store(), model.corePool(), lists, &list);
    bindMailList(model, list, &actions);
    model.mailSelection()->selectMailbox(inbox);
    QTRY_COMPARE(list.messages()->rowCount(), 2);
    QTRY_VERIFY(list.selection().selected.has_value());  // the first row
    // Delete on the list deletes the selection; the row leaves once the store committed.
    list.selectMessage(QString::fromStdString(mid("1").storageKey()));
    QVERIFY(list.routeKey(Qt::Key_Delete, 0, false));
    QTRY_COMPARE(list.messages()->rowCount(), 1);
    QCOMPARE(list.selection().selected, std::optional<MessageID>(mid("2")));
    QVERIFY(World::finish(actions.setRead({mid("2")}, true)));
    QVERIFY(actions.lastErrorMessage().isEmpty());
    const auto shown = model.messagesInMailbox(inbox);
    QVERIFY(shown);
    QCOMPARE(shown->size(), std::size_t(1));
    QCOMPARE(shown->front().providerMessageId, std::string("2"));
    QVERIFY(shown->front().flags.contains(MessageFlag::read));
  }

  // An inbox larger than a page: a delete here shortens the list in memory below a page, and the
  // next reload brings the row below the page up into it. That row is old mail, not new: no
  // sound. Mail delivered afterwards still sounds.
  void aDeleteHereDoesNotAnnounceTheRowBelowThePage() {
    const MailboxID inbox(account(), "INBOX");
    std::vector<Message> messages;
    for (int i = 0; i < 201; ++i) messages.push_back(make(M{.id = "m" + std::to_string(i), .at = 1000 + i}));
    SeededModel w;
    w.seedInbox(messages);
    QVERIFY(w.start());
    AppModel& model = *w.model;
    QList<QUrl> played;
    TovrinMailSoundSettings::setPlayerForTesting([&played](const QUrl& url) { played << url; });
    const auto reload = [&] { return World::finish(model.hydrateLocalMailStateFromStore()); };
    const auto holds = [&](const std::string& id) {
      const auto list = model.messagesInMailbox(inbox);
      return list && std::any_of(list->begin(), list->end(), [&](const Message& m) { return m.providerMessageId == id; });
    };
    QVERIFY(reload());  // the first reload with a list before it only primes
    QVERIFY(!holds("m0"));
    QVERIFY(model.mailboxHasMoreInStore(inbox));

    AppModelMailLists lists(model);
    MailActions actions(model.store(), model.corePool(), lists, nullptr);
    QVERIFY(World::finish(actions.deleteMessages({mid("m200")})));
    QVERIFY(actions.lastErrorMessage().isEmpty());
    QCOMPARE(model.messagesInMailbox(inbox)->size(), std::size_t(199));
    QVERIFY(reload());
    QVERIFY(holds("m0"));  // the row below the page came up
    QCOMPARE(played.size(), 0);

    auto arrived = make(M{.id = "n1", .at = 5000});
    arrived.mailboxIds = {inbox};
    model.store()->upsertMessage(arrived);
    QVERIFY(reload());
    QCOMPARE(played.size(), 1);
    TovrinMailSoundSettings::setPlayerForTesting(nullptr);
  }

  // A message two folders hold (the inbox and a label): a flag change and a fetched body reach
  // both copies and the unified inbox at once, patched in place - the store is not read again,
  // so a subject changed there meanwhile does not show.
  void everyCachedCopyFollowsAFlagChangeAndAFetchedBody() {
    TwoFolderModel w;
    QVERIFY(w.start());
    auto behind = w.both;
    behind.subject = "Changed in the store";
    w.model->store()->upsertMessage(behind);

    AppModelMailLists lists(*w.model);
    MailListController list;
    MailActions actions(w.model->store(), w.model->corePool(), lists, &list);
    bindMailList(*w.model, list, &actions);
    w.model->mailSelection()->selectUnifiedMailboxRole(MailboxRole::inbox);
    QTRY_COMPARE(list.messages()->rowCount(), 2);
    const auto shown = [&list] { return list.messages()->messageAt(list.messages()->rowOf(mid("1"))); };

    QVERIFY(World::finish(actions.setFlag({mid("1")}, MessageFlag::starred, true)));
    QCOMPARE(w.copies().size(), std::size_t(2));
    for (const auto& m : w.copies()) {
      QVERIFY(m.flags.contains(MessageFlag::starred));
      QCOMPARE(m.subject, std::string("Subject 1"));
    }
    QTRY_VERIFY(shown() && shown()->flags.contains(MessageFlag::starred));

    // A body fetched for reading: only the body fields change, in every copy.
    auto fetched = w.both;
    fetched.bodyHtml = "<p>Fetched</p>";
    fetched.bodyPlain = "Fetched";
    fetched.subject = "Subject as fetched";
    modelReadingHooks(*w.model).applyBodyUpdate(fetched);
    QCOMPARE(w.copies().size(), std::size_t(2));
    for (const auto& m : w.copies()) {
      QCOMPARE(m.bodyHtml, std::optional<std::string>("<p>Fetched</p>"));
      QCOMPARE(m.bodyPlain, std::optional<std::string>("Fetched"));
      QVERIFY(m.flags.contains(MessageFlag::starred));
      QCOMPARE(m.subject, std::string("Subject 1"));
    }
    QTRY_VERIFY(shown() && shown()->bodyHtml == std::optional<std::string>("<p>Fetched</p>"));
    QCOMPARE(w.model->messagesInMailbox(w.inbox)->back().bodyPlain, w.one.bodyPlain);  // the other message untouched
  }

  // While a batch is open (a folder's body download) changes of cached messages are gathered:
  // no list is published, a lookup sees the newest copy; when the outer of two nested batches
  // closes, every list holding the message is published once with all changes. A move still
  // takes the message out of the folder it left at once; changes gathered for a message the
  // server renamed reach it under its new id; closing with no batch open does nothing.
  void cachedUpdatesGatheredInABatchApplyWhenItCloses() {
    TwoFolderModel w;
    QVERIFY(w.start());
    AppModelMailLists lists(*w.model);
    MailActions actions(w.model->store(), w.model->corePool(), lists);
    QSignalSpy committed(w.model.get(), &AppModel::mailboxMessagesCommitted);

    w.model->endCachedMessageUpdateBatch();
    QCOMPARE(w.model->cachedMessageUpdateBatchDepth(), 0);
    w.model->beginCachedMessageUpdateBatch();
    w.model->beginCachedMessageUpdateBatch();
    QVERIFY(World::finish(actions.setFlag({mid("1")}, MessageFlag::starred, true)));
    QVERIFY(World::finish(actions.setRead({mid("1")}, true)));
    QVERIFY(World::finish(actions.setFlag({mid("1")}, MessageFlag::starred, false)));
    QVERIFY(World::finish(actions.setFlag({mid("1")}, MessageFlag::starred, true)));
    QVERIFY(actions.lastErrorMessage().isEmpty());
    // A body the reading road fetched meanwhile waits with them.
    auto fetched = w.both;
    fetched.bodyHtml = "<p>Fetched</p>";
    modelReadingHooks(*w.model).applyBodyUpdate(fetched);
    QCOMPARE(committed.count(), 0);
    for (const auto& m : w.copies())
      QVERIFY(!m.flags.contains(MessageFlag::starred) && !m.flags.contains(MessageFlag::read) && !m.bodyHtml);
    const auto seen = modelReadingHooks(*w.model).messageById(mid("1"));
    QVERIFY(seen && seen->flags.contains(MessageFlag::starred) && seen->flags.contains(MessageFlag::read));
    QCOMPARE(seen->bodyHtml, std::optional<std::string>("<p>Fetched</p>"));

    // Moved to the label: the inbox shows it no more, before the batch closes.
    QVERIFY(World::finish(actions.moveMessages({mid("2")}, w.label)));
    QCOMPARE(w.model->messagesInMailbox(w.inbox)->size(), std::size_t(1));

    w.model->endCachedMessageUpdateBatch();
    QCOMPARE(w.model->cachedMessageUpdateBatchDepth(), 1);
    QCOMPARE(w.copies().size(), std::size_t(2));
    QVERIFY(!w.copies().front().flags.contains(MessageFlag::read));
    committed.clear();
    w.model->endCachedMessageUpdateBatch();
    QCOMPARE(w.model->cachedMessageUpdateBatchDepth(), 0);
    QCOMPARE(committed.count(), 2);  // the inbox and the label, once each
    QCOMPARE(w.copies().size(), std::size_t(2));
    for (const auto& m : w.copies()) {
      QVERIFY(m.flags.contains(MessageFlag::starred));
      QVERIFY(m.flags.contains(MessageFlag::read));
      QCOMPARE(m.bodyHtml, std::optional<std::string>("<p>Fetched</p>"));
    }
    w.model->endCachedMessageUpdateBatch();
    QCOMPARE(w.model->cachedMessageUpdateBatchDepth(), 0);

    // Renamed by the server while a change waits: the change reaches the new id.
    w.model->beginCachedMessageUpdateBatch();
    lists.applyPatches({MessagePatch{mid("1"), std::nullopt, {MessageFlag::answered}, {}}});
    const MessageID renamed(account(), "Label:9");
    for (const auto& box : {w.inbox, w.label}) {
      auto list = *w.model->messagesInMailbox(box);
      for (auto& m : list)
        if (m.id == mid("1")) {
          m.id = renamed;
          m.providerMessageId = renamed.providerMessageId;
        }
      w.model->commitMailboxMessageList(box, std::move(list), nullptr);
    }
    emit w.model->messageIdentityChanged(mid("1"), renamed);
    QVERIFY(w.model->cachedMessage(renamed) && w.model->cachedMessage(renamed)->flags.contains(MessageFlag::answered));
    w.model->endCachedMessageUpdateBatch();
    QVERIFY(w.copies(renamed).size() == 2);
    for (const auto& m : w.copies(renamed)) QVERIFY(m.flags.contains(MessageFlag::answered));
  }

  // A folder not in memory is read a page at a time: the newest page when it is shown, the
  // next when the view reaches the last row, until the store has no more; an empty folder
  // shows as an empty list.
  void listReadsTheStoreAPageAtATime() {
    const MailboxID archive(account(), "Archive");
    const MailboxID empty(account(), "Empty");
    std::vector<Message> stored;
    for (int i = 0; i < 450; ++i) {
      auto m = make(M{.id = std::to_string(i), .at = 1000 + i / 3});  // ties in time across pages
      m.mailboxIds = {archive};
      stored.push_back(m);
    }
    SeededModel w;
    w.seed({folder("INBOX", "Inbox", MailboxRole::inbox), folder("Archive", "Archive", MailboxRole::archive),
            folder("Empty", "Empty", MailboxRole::custom)},
           stored);
    QVERIFY(w.start());
    AppModel& model = *w.model;

    {
      MailListController list;
      bindMailList(model, list, nullptr);
      auto* rows = list.messages();
      model.mailSelection()->selectMailbox(archive);
      QTRY_COMPARE(rows->rowCount(), 200);
      for (const int next : {400, 450}) {
        QVERIFY(rows->canFetchMore());
        rows->fetchMore();
        QTRY_COMPARE(rows->rowCount(), next);
    }
    QTRY_VERIFY(!rows->canFetchMore());
    std::unordered_set<MessageID> seen(rows->messageIdsInListOrder().begin(), rows->messageIdsInListOrder().end());
    QCOMPARE(seen.size(), std::size_t(450));  // each row once

    model.mailSelection()->selectMailbox(empty);
    QTRY_VERIFY(model.messagesInMailbox(empty) != nullptr);
    QTRY_COMPARE(rows->rowCount(), 0);
    QVERIFY(!rows->canFetchMore());
    }

    // A read already answered when its request returns (the pool was quicker than the caller):
    // the folder shows that answer, never the empty list shown while it was asked for. This
    // list alone asks for the folder.
    MailListController quick;
    bindMailList(model, quick, nullptr, [&model](const MailboxID& id) {
      auto m = make(M{.id = "q1", .at = 5});
      m.mailboxIds = {id};
      model.commitMailboxMessageList(id, {m}, nullptr);
    });
    model.mailSelection()->selectMailbox(MailboxID(account(), "Fresh"));
    QTRY_COMPARE(quick.messages()->rowCount(), 1);
  }

  // Offline, with no sync to follow: each committed action recounts the folders it touched from
  // the store at once (the unread badge follows the inbox), one step after the other.
  void countsFollowEachActionAtOnce() {
    World w;
    MailboxCounts counts(w.store, w.pool, w.lists);
    MailActions::Hooks hooks;
    std::vector<std::vector<MailboxID>> touched;
    hooks.mailboxesTouched = [&](const AccountID& account, std::vector<MailboxID> boxes) {
      QCOMPARE(account, mail_test::account());
      touched.push_back(boxes);
      counts.refreshMailboxCountsFromStore(account, std::move(boxes));
    };
    w.actions = std::make_unique<MailActions>(w.store, w.pool, w.lists, &w.list, hooks);
    const auto countOf = [&w](const MailboxID& id) {
      for (const auto& m : w.lists.mailboxes(account()))
        if (m.id == id) return std::pair{m.unreadCount, m.totalCount};
      return std::pair<std::int64_t, std::int64_t>{-1, -1};
    };
    using C = std::pair<std::int64_t, std::int64_t>;
    struct Step {
      const char* name;
      std::function<QFuture<void>()> run;
      std::vector<MailboxID> touched;
      C inbox, archive, trash;
    };
    const std::vector<Step> steps = {
        {"read", [&] { return w.actions->setRead({mid("41")}, true); }, {w.inbox_}, {2, 3}, {0, 0}, {0, 0}},
        {"delete", [&] { return w.actions->deleteMessages({mid("42")}); }, {w.inbox_, w.trash}, {1, 2}, {0, 0}, {1, 1}},
        {"move", [&] { return w.actions->moveMessages({mid("43")}, w.archive); }, {w.inbox_, w.archive}, {0, 1}, {1, 1}, {1, 1}},
        {"mark all read", [&] { return w.actions->markAllRead(w.archive); }, {w.archive}, {0, 1}, {0, 1}, {1, 1}},
        {"delete for good", [&] { return w.actions->deleteMessages({mid("42")}); }, {w.trash}, {0, 1}, {0, 1}, {0, 0}},
    };
    for (const auto& step : steps) {
      touched.clear();
      QVERIFY2(World::finish(step.run()), step.name);
      QVERIFY2(w.actions->lastErrorMessage().isEmpty(), step.name);
      QCOMPARE(touched, std::vector<std::vector<MailboxID>>{step.touched});
      QTRY_COMPARE_WITH_TIMEOUT(countOf(w.inbox_), step.inbox, app_test::kWaitBound);
      QTRY_COMPARE_WITH_TIMEOUT(countOf(w.archive), step.archive, app_test::kWaitBound);
      QTRY_COMPARE_WITH_TIMEOUT(countOf(w.trash), step.trash, app_test::kWaitBound);
    }
    // A change that changes nothing touches nothing.
    touched.clear();
    QVERIFY(World::finish(w.actions->setRead({mid("41")}, true)));
    QVERIFY(touched.empty());
  }

  // Importance, category and follow-up: stored and shown at once, pushed once each (never
  // queued); a refused push only reports; a store failure reports, changes nothing and sends
  // nothing; a message the store does not hold changes nothing and says nothing.
  void userMetadataIsStoredShownAndPushedOnce() {
    struct Pushes {
      std::vector<Message> sent;
      QString refuse;
    };
    const auto withPushes = [](World& w, Pushes& pushes) {
      MailActions::Hooks hooks;
      hooks.pushUserMetadata = [&pushes](const Message& m) {
        pushes.sent.push_back(m);
        if (pushes.refuse.isEmpty()) return QtFuture::makeReadyFuture(true);
        return QtFuture::makeExceptionalFuture<bool>(std::make_exception_ptr(std::runtime_error(pushes.refuse.toStdString())));
      };
      w.actions = std::make_unique<MailActions>(w.store, w.pool, w.lists, &w.list, hooks);
    };
    const auto shownCopy = [](World& w, const char* id) {
      for (const auto& m : *w.lists.messages(w.inbox_))
        if (m.id == mid(id)) return m;
      return Message(account(), "missing");
    };
    World w;
    Pushes pushes;
    withPushes(w, pushes);
    const Instant at = instantFromUnixSeconds(1800000000);
    struct Step {
      const char* name;
      std::function<QFuture<void>()> run;
      std::function<bool(const Message&)> holds;
    };
    const std::vector<Step> steps = {
        {"important", [&] { return w.actions->toggleImportant(mid("42")); }, [](const Message& m) { return m.isImportant; }},
        {"not important", [&] { return w.actions->toggleImportant(mid("42")); },
         [](const Message& m) { return !m.isImportant; }},
        {"green", [&] { return w.actions->setCategory(mid("42"), MessageColorCategory::green); },
         [](const Message& m) { return m.category == MessageColorCategory::green; }},
        {"no category", [&] { return w.actions->setCategory(mid("42"), std::nullopt); },
         [](const Message& m) { return !m.category; }},
        {"follow up", [&] { return w.actions->setFollowUp(mid("42"), at); },
         [&](const Message& m) { return m.followUpAt == std::optional<Instant>(at); }},
        {"no follow up", [&] { return w.actions->setFollowUp(mid("42"), std::nullopt); },
         [](const Message& m) { return !m.followUpAt; }},
    };
    for (const auto& step : steps) {
      pushes.sent.clear();
      QVERIFY2(World::finish(step.run()), step.name);
      QVERIFY2(w.actions->lastErrorMessage().isEmpty(), step.name);
      QVERIFY2(step.holds(*w.store->loadMessage(mid("42"))), step.name);
      QVERIFY2(step.holds(shownCopy(w, "42")), step.name);
      QTRY_COMPARE(pushes.sent.size(), std::size_t(1));
      QVERIFY2(step.holds(pushes.sent[0]), step.name);
      // The rest of the message is the stored one, flags included.
      QVERIFY(pushes.sent[0].flags.contains(MessageFlag::starred));
      QCOMPARE(pushes.sent[0].subject, std::string("Subject 42"));
    }
    QVERIFY(w.queued().empty());
    QCOMPARE(w.drains, 0);

    pushes.sent.clear();
    QVERIFY(World::finish(w.actions->toggleImportant(mid("nope"))));
    QVERIFY(w.actions->lastErrorMessage().isEmpty());
    QVERIFY(pushes.sent.empty());

    // The server refuses: the change stays here, the banner says so.
    pushes.refuse = QStringLiteral("Message metadata sync not supported for this mail provider");
    QVERIFY(World::finish(w.actions->setCategory(mid("43"), MessageColorCategory::red)));
    QTRY_COMPARE(w.actions->lastErrorMessage(),
                 QStringLiteral("Could not update message on the server: Message metadata sync not supported for this mail provider"));
    QCOMPARE(w.store->loadMessage(mid("43"))->category, std::optional(MessageColorCategory::red));
    QCOMPARE(pushes.sent.size(), std::size_t(1));

    // A store failing on its Nth call: reported, nothing changed here or sent.
    int failures = 0;
    for (int n = 1;; ++n) {
      World f;
      Pushes sent;
      withPushes(f, sent);
      f.handle->arm(n);
      QVERIFY(World::finish(f.actions->toggleImportant(mid("41"))));
      const auto banner = f.actions->lastErrorMessage();
      f.handle->arm(0);
      if (banner.isEmpty()) {
        QVERIFY(f.store->loadMessage(mid("41"))->isImportant);
        QCOMPARE(sent.sent.size(), std::size_t(1));
        break;
      }
      ++failures;
      QCOMPARE(banner, QStringLiteral("Could not update message: disk I/O error"));
      QVERIFY(!f.store->loadMessage(mid("41"))->isImportant);
      QVERIFY(!shownCopy(f, "41").isImportant);
      QVERIFY(sent.sent.empty());
      QVERIFY(n < 10);
    }
    QCOMPARE(failures, 2);  // the read and the write
  }

  void payloadUidTable() {
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {"42", 42}, {"-7", -7}, {"+5", 5}, {"4a", std::nullopt}, {"4 2", std::nullopt}, {"--1", std::nullopt},
        {"", std::nullopt}, {"99999999999999999999", std::nullopt}, {"-9223372036854775808", INT64_MIN}};
    for (const auto& [text, uid] : cases) QCOMPARE(providerMessageUid(text), uid);
  }

  // What a delete, a move and a flag change queue is the queued-operation record of its kind,
  // read back whole (with the Internet message id and the changed flag the core needs), and
  // text that is not UTF-8 is refused with nothing changed or queued, not sent with stand-ins.
  void queuedChangesCarryTheirOwnRecords() {
    World w;
    QVERIFY(settle(*w.list.messages()));
    for (const char* id : {"41", "42", "43"}) {
      auto m = w.store->loadMessage(mid(id)).value();
      m.internetMessageId = std::string("<m") + id + "@example.org>";
      m.syncVersion = std::string("v-") + id;
      w.store->upsertMessage(m);
    }
    const auto stored = [&w](const char* id) { return w.store->loadMessage(mid(id)).value(); };
    const Message before41 = stored("41"), before43 = stored("43");
    QVERIFY(World::finish(w.actions->setFlag({mid("42")}, MessageFlag::starred, false)));
    QVERIFY(World::finish(w.actions->moveMessages({mid("41")}, w.archive)));
    QVERIFY(World::finish(w.actions->deleteMessages({mid("43")})));
    QVERIFY2(w.actions->lastErrorMessage().isEmpty(), qPrintable(w.actions->lastErrorMessage()));
    std::map<MailOpType, MailOpRecord> byType;
    for (const auto& op : w.queued()) byType[op.type] = op;
    QCOMPARE(byType.size(), std::size_t(3));

    const auto flags = payloadFromJson<QueuedUpdateFlags>(byType[MailOpType::updateFlags].payloadJSON);
    QCOMPARE(flags, queuedUpdateFlags(stored("42"), {MessageFlag::starred}));
    QCOMPARE(flags.internetMessageId, std::optional<std::string>("<m42@example.org>"));
    QCOMPARE(flags.changedFlags, std::set<MessageFlag>{MessageFlag::starred});
    QVERIFY(flags.flags.empty());  // the whole set after the change
    QCOMPARE(byType[MailOpType::updateFlags].dedupKey, std::optional<std::string>("42|starred"));

    const auto move = payloadFromJson<QueuedMove>(byType[MailOpType::moveMessage].payloadJSON);
    QCOMPARE(move, queuedMove(before41, w.inbox_, w.archive));
    QCOMPARE(move.internetMessageId, std::optional<std::string>("<m41@example.org>"));
    QCOMPARE(byType[MailOpType::moveMessage].dedupKey, std::optional<std::string>("41"));

    const auto removed = payloadFromJson<QueuedDelete>(byType[MailOpType::deleteMessage].payloadJSON);
    QCOMPARE(removed, queuedDelete(before43, false, w.trash, w.folders));
    QCOMPARE(removed.internetMessageId, std::optional<std::string>("<m43@example.org>"));
    QCOMPARE(byType[MailOpType::deleteMessage].dedupKey, std::optional<std::string>("43"));
    for (const auto& [type, op] : byType) {
      QCOMPARE(op.attempts, 0);
      QVERIFY(!op.lastError);
      QCOMPARE(op.nextRunAt, op.createdAt);
    }

    // A row shown here whose Message-ID is not UTF-8 (stored as a server gave it, and the store
    // has lost the message meanwhile): the id came from other mail and never stops the change;
    // it is queued with the id read by the rule ids are read by where they enter.
    MailActions::Hooks hooks;
    hooks.messageInMemory = [&w](const MessageID& id) -> std::optional<Message> {
      if (id != mid("44")) return std::nullopt;
      Message m = make(M{.id = "44", .at = 400});
      m.mailboxIds = {w.inbox_};
      m.internetMessageId = std::string("<bad\xff\xfe@example.org>");
      return m;
    };
    w.actions = std::make_unique<MailActions>(w.store, w.pool, w.lists, &w.list, hooks);
    const auto queuedBefore = w.queued().size();
    QVERIFY(World::finish(w.actions->deleteMessages({mid("44")})));
    QVERIFY2(w.actions->lastErrorMessage().isEmpty(), qPrintable(w.actions->lastErrorMessage()));
    const auto queued = w.queued();
    QCOMPARE(queued.size(), queuedBefore + 1);
    const auto op = std::find_if(queued.begin(), queued.end(), [](const MailOpRecord& r) {
      return r.type == MailOpType::deleteMessage && r.dedupKey == std::optional<std::string>("44");
    });
    QVERIFY(op != queued.end());
    const auto deleted = payloadFromJson<QueuedDelete>(op->payloadJSON);
    QCOMPARE(deleted.internetMessageId, std::optional<std::string>("<bad\xc3\xbf\xc3\xbe@example.org>"));
    const auto moved =
        payloadFromJson<QueuedMove>(toPayloadJson(queuedMove(*hooks.messageInMemory(mid("44")), w.inbox_, w.trash)));
    QCOMPARE(moved.internetMessageId, deleted.internetMessageId);
  }
};

QTEST_GUILESS_MAIN(MailActionsTest)
#include "mail_actions_test.moc"
