// The automation interface over a real model and store file, reached with curl on an ephemeral
// loopback port: the read routes and their shapes, the access switches, the 403 -> 428 -> confirm
// sequence of the write routes (checked in the store), the send checks and limit, and the
// server's life cycle from its three settings.
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include "child_program.hpp"
#include "wait_until.hpp"
#include "tovrin_app_adapters/account_secrets.hpp"
#include "tovrin_app_adapters/core_mail_store.hpp"
#include "tovrin_app_automation/automation_operations.hpp"
#include "tovrin_app_automation/automation_service.hpp"
#include "tovrin_app_mail/mail_actions.hpp"
#include "tovrin_app_mail/mail_lists.hpp"
#include "tovrin_app_model/app_model.hpp"
#include "tovrin_app_security/security_settings.hpp"
#include "forwarding_store_handle.hpp"
#include "no_secrets.hpp"

using namespace tovrin_app;

namespace {

const AccountID kAccount(*Uuid::parse("0A1B2C3D-0000-4000-8000-00000000ABCD"));

using app_test::await;
using app_test::waitUntil;

quint16 freePort() {
  // Port 0 lets the system pick. The probe closes when the function returns, which leaves the
  // number free for the service to bind.
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

// A storage key holds the character U+001E between its parts, which cannot stand in a URL as it
// is: it becomes %1E here.
QByteArray key(const std::string& storageKey) { return QUrl::toPercentEncoding(QString::fromStdString(storageKey)); }

Message message(const std::string& id, std::int64_t at, const MailboxID& box) {
  Message m(kAccount, id);
  m.receivedAt = instantFromUnixSeconds(at);
  m.mailboxIds = {box};
  m.subject = "Subject " + id;
  m.from = MailAddress{std::string("Sender"), "sender" + id + "@example.test"};
  m.to = {MailAddress{std::string("Me"), "user@example.test"}, MailAddress{std::nullopt, "other@example.test"}};
  m.bodyPlain = "Body of " + id + " with lantern";
  m.snippet = "Body of " + id;
  m.storeHasBodyPayload = true;
  m.attachmentMetadataConfirmed = true;
  return m;
}

// The store operations asked of the real handle, with their payloads.
class WatchingHandle : public app_test::ForwardingStoreHandle {
 public:
  using ForwardingStoreHandle::ForwardingStoreHandle;
  std::string invokeJson(const std::string& op, const std::optional<std::string>& payload) const override {
    {
      // Recorded before the call is passed on, so a call that throws is still listed; the lock
      // ends with this block and is not held while the store works.
      QMutexLocker lock(&mutex_);
      calls_.push_back({op, payload.value_or(std::string())});
    }
    return ForwardingStoreHandle::invokeJson(op, payload);
  }
  // The calls since the last take.
  std::vector<std::pair<std::string, std::string>> take() {
    QMutexLocker lock(&mutex_);
    return std::exchange(calls_, {});
  }

 private:
  // Mutable because invokeJson is const; locked because the model runs store calls off the test's
  // thread.
  mutable QMutex mutex_;
  mutable std::vector<std::pair<std::string, std::string>> calls_;
};

struct Reply {
  int status = 0;
  QByteArray body;
  QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

}  // namespace

// The tests share one store and run in the order of their declaration, each on what the ones
// before it left. The list tests need messages 41 to 44 in the inbox, so they come before the
// delete takes 42 and the move takes 43; readRoutes counts three folders, so it comes before Bulk
// is made. lifeCycleFollowsTheSettings comes last because it replaces the token and the port and
// leaves the server off.
class AutomationRoutesTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir;
  std::unique_ptr<Preferences> preferences;
  std::unique_ptr<AppModel> model;
  std::unique_ptr<SecuritySettingsStore> security;
  std::unique_ptr<AppModelMailLists> lists;
  std::unique_ptr<MailActions> actions;
  std::unique_ptr<AutomationService> service;
  MailboxID inbox{kAccount, "INBOX"};
  MailboxID archive{kAccount, "Archive"};
  MailboxID trash{kAccount, "Trash"};
  MailboxID bulk{kAccount, "Bulk"};
  std::shared_ptr<WatchingHandle> watching;
  // What call() sends unless a test names another token; the service gets it through the
  // preferences.
  QString token = QStringLiteral("7D3F0E4A-2B6C-4D8E-9F10-A1B2C3D4E5F6");

  Reply call(const QString& method, const QByteArray& target, const QByteArray& body = {},
             const std::optional<QString>& bearer = std::nullopt) {
    QStringList args{"-s", "--max-time", "60", "-o", "-", "-w", "\n%{http_code}", "-X", method,
                     "-H", "Authorization: Bearer " + bearer.value_or(token)};
    if (!body.isEmpty()) args << "-H" << "Content-Type: application/json" << "--data-binary" << "@-";
    args << QStringLiteral("http://127.0.0.1:%1").arg(service->runningPort()) + QString::fromLatin1(target);
    const QByteArray out = app_test::runProgram(QStringLiteral("curl"), args, body, 90000).out;
    // The body stays as raw bytes up to the last line break, so tests can compare escapes and key
    // order exactly.
    const qsizetype cut = out.lastIndexOf('\n');
    return Reply{out.mid(cut + 1).toInt(), out.left(cut)};
  }
  // The account's queued server changes of one type for one message.
  std::size_t queued(MailOpType type, const std::string& providerMessageId) {
    auto store = model->store();
    auto read = model->runOnCore([store, type, providerMessageId] {
      std::size_t n = 0;
      for (const auto& op : store->fetchAllPendingMailOps(kAccount).ops)
        n += op.type == type && op.dedupKey == providerMessageId ? 1 : 0;
      return n;
    });
    // A failed read gives the largest size_t, which cannot be mistaken for an expected 0 or 1.
    return await(read) ? read.result() : std::size_t(-1);
  }
  std::optional<Message> stored(const MessageID& id) {
    auto store = model->store();
    auto f = model->runOnCore([store, id] { return store->loadMessage(id); });
    return await(f) ? f.result() : std::nullopt;
  }
  bool sync() { return await(service->syncAutomationAPIServerWithDefaults()); }
  void useFreshServer() {
    preferences->setValue(AutomationService::kEnabledKey, true);
    preferences->setValue(AutomationService::kPortKey, freePort());
    preferences->setValue(AutomationService::kTokenKey, token);
    QVERIFY(sync());
    QVERIFY(service->isRunning());
  }

 private slots:
  void initTestCase() {
    QVERIFY(dir.isValid());
    // Set before the first Preferences or model exists, so that look-ups of the user's directories
    // end in the temporary one.
    qputenv("XDG_CONFIG_HOME", dir.filePath("xdg-config").toUtf8());
    qputenv("XDG_DATA_HOME", dir.filePath("xdg-data").toUtf8());
    preferences = std::make_unique<Preferences>(dir.filePath("config/TovrinMail.json"));
    const QString path = dir.filePath("tovrinmail.sqlite");
    {
      // Seeds the file through a store of its own, closed at the end of this block, before the
      // model opens the same file. migrate() comes first, as the tables must exist for the writes.
      CoreMailStore store(path.toStdString(), std::make_shared<NoSecrets>());
      store.migrate();
      Account a;
      a.id = kAccount;
      a.displayName = "Account";
      a.emailAddress = "user@example.test";
      a.providerType = ProviderType::imapSmtp;
      store.upsertAccount(a);
      store.upsertMailbox(Mailbox(std::nullopt, kAccount, "INBOX", "Inbox", MailboxRole::inbox));
      store.upsertMailbox(Mailbox(std::nullopt, kAccount, "Archive", "Arch/ive", MailboxRole::archive));
      store.upsertMailbox(Mailbox(std::nullopt, kAccount, "Trash", "Trash", MailboxRole::trash));
      // Oldest of the four, and the only one with flags and raw bytes; the raw text is what the
      // detail test expects back as base64.
      auto first = message("41", 1741000000, inbox);
      first.flags = {MessageFlag::starred, MessageFlag::read};
      first.rawRFC822 = Bytes{'R', 'a', 'w'};
      store.upsertMessage(first);
      store.upsertMessage(message("42", 1741000100, inbox));
      store.upsertMessage(message("43", 1741000100, inbox));  // same time as 42
      store.upsertMessage(message("44", 1741000200, inbox));
    }
    AppModelOptions o;
    o.databasePath = path;
    o.preferences = preferences.get();
    o.openStore = [this](const std::string& p) -> std::shared_ptr<MailStore> {
      watching = std::make_shared<WatchingHandle>(tovrin_bindings::CoreMailStoreHandle::open(p));
      return std::make_shared<CoreMailStore>(watching, std::make_shared<NoSecrets>());
    };
    model = std::make_unique<AppModel>(std::move(o));
    QSignalSpy started(model.get(), &AppModel::bootstrapFinished);
    model->start();
    QVERIFY(started.wait(app_test::kWaitBound));
    QCOMPARE(model->accounts()->accountCount(), 1);
    security = std::make_unique<SecuritySettingsStore>(*preferences);
    lists = std::make_unique<AppModelMailLists>(*model);
    actions = std::make_unique<MailActions>(model->store(), model->corePool(), *lists);
    AutomationServices services;
    // Only the mail actions are supplied. With no sending service, a send that passes its checks
    // ends in 503, which sendChecksConfirmationAndLimit uses as its mark of success.
    services.actions = [this] { return actions.get(); };
    service = std::make_unique<AutomationService>(*model, *security, makeAutomationOperations(*model, services));
    useFreshServer();
  }

  void cleanupTestCase() {
    // Users go before what they use: the service reaches the actions through this object, and the
    // actions work on the model's store and pool.
    service.reset();
    actions.reset();
    model.reset();
  }

  void readRoutes() {
    const QByteArray inboxKey = key(inbox.storageKey());
    const QByteArray account = QByteArray::fromStdString(kAccount.uuidString());
    struct Case {
      QString method;
      QByteArray target;
      int status;
      QByteArray body;  // empty: not compared
    };
    // Bodies are compared byte for byte, with keys in alphabetical order. An id that cannot be
    // read is 400, a readable one that is not stored is 404; a missing q is 400, while a q of two
    // blanks is a valid search without hits; a known path with the wrong method is 404.
    const QList<Case> cases{
        {"GET", "/v1/accounts", 200,
         "{\"items\":[{\"displayName\":\"Account\",\"emailAddress\":\"user@example.test\",\"id\":\"" + account +
             "\",\"providerType\":\"imapSmtp\"}]}"},
        {"GET", "/v1/mailboxes?accountId=00000000-0000-4000-8000-000000000001", 200, "{\"items\":[]}"},
        {"GET", "/v1/mailboxes", 400, "{\"error\":\"accountId query required\"}"},
        {"GET", "/v1/messages", 400, "{\"error\":\"mailboxId query required (mailbox storageKey)\"}"},
        {"GET", "/v1/message?id=nonsense", 400, "{\"error\":\"id query required (message storageKey)\"}"},
        {"GET", "/v1/message?id=" + key(MessageID(kAccount, "nope").storageKey()), 404,
         "{\"error\":\"message not found\"}"},
        {"GET", "/v1/search?accountId=" + account + "&mailboxId=" + inboxKey, 400,
         "{\"error\":\"accountId, mailboxId (storageKey), q query params required\"}"},
        {"GET", "/v1/search?accountId=" + account + "&mailboxId=" + inboxKey + "&q=%20%20", 200, "{\"items\":[]}"},
        {"POST", "/v1/accounts", 404, "{\"error\":\"not found\"}"},
        {"GET", "/v1/send", 404, "{\"error\":\"not found\"}"},
    };
    for (const auto& c : cases) {
      const Reply r = call(c.method, c.target);
      QVERIFY2(r.status == c.status, c.target.constData());
      if (!c.body.isEmpty()) QCOMPARE(r.body, c.body);
    }
    // Folders: lower-case account text finds the account; keys written with the escaped separator.
    const Reply boxes = call("GET", "/v1/mailboxes?accountId=" + account.toLower());
    QCOMPARE(boxes.status, 200);
    QVERIFY(boxes.body.contains("\"id\":\"" + account + "\\u001eArchive\""));
    QVERIFY(boxes.body.contains("\"name\":\"Arch\\/ive\""));
    QCOMPARE(boxes.json()["items"].toArray().size(), 3);
  }

  void messageListsLimitsAndOrder() {
    const QByteArray target = "/v1/messages?mailboxId=" + key(inbox.storageKey());
    const Reply all = call("GET", target);
    QStringList ids;
    // section() takes what follows the separator: the account id, U+001E and 44 give 44.
    for (const auto& item : all.json()["items"].toArray()) ids << item.toObject()["id"].toString().section(QChar(0x1e), 1);
    QCOMPARE(ids, (QStringList{"44", "43", "42", "41"}));  // newest first, equal times by descending id
    const QJsonObject oldest = all.json()["items"].toArray().last().toObject();
    // List items leave out the bodies and the recipients; keys() is sorted, so this is the exact
    // set of fields.
    QCOMPARE(oldest.keys(), (QStringList{"accountId", "flags", "fromEmail", "id", "mailboxIds", "receivedAt", "snippet",
                                         "subject"}));
    QCOMPARE(oldest["flags"].toArray(), (QJsonArray{"read", "starred"}));
    // Message 41 was stored at 1741000000, which is 40000 seconds into its day in UTC: 11 hours, 6
    // minutes and 40 seconds.
    QCOMPARE(oldest["receivedAt"].toString(), QString("2025-03-03T11:06:40Z"));
    struct Case {
      const char* limit;
      int count;
    };
    // Whole numbers below 1 become 1. Text that is no whole number (abc, nothing, 2.5) falls back
    // to the default, which is above the four messages here. %2B2 decodes to +2 and is read as 2.
    for (const Case& c : {Case{"0", 1}, Case{"-3", 1}, Case{"1000", 4}, Case{"abc", 4}, Case{"", 4}, Case{"2.5", 4},
                          Case{"%2B2", 2}}) {
      const Reply r = call("GET", target + "&limit=" + c.limit);
      QVERIFY2(r.json()["items"].toArray().size() == c.count, c.limit);
    }
    // Search: every word a prefix, within the one folder.
    const Reply found = call("GET", "/v1/search?accountId=" + QByteArray::fromStdString(kAccount.uuidString()) +
                                        "&mailboxId=" + key(inbox.storageKey()) + "&q=lant&limit=2");
    QCOMPARE(found.status, 200);
    // lant begins lantern in all four bodies, so it is the limit that leaves two.
    QCOMPARE(found.json()["items"].toArray().size(), 2);
  }

  // A mailbox larger than a page, of messages with their bodies and messages still waiting for
  // them, with equal times: each reply is the newest page of the whole mailbox, read as one page
  // of the reply's size, never as the whole folder.
  void messagesReadOnlyThePageTheyReturn() {
    std::vector<Message> many;
    for (int k = 0; k < 130; ++k) {
      // Two messages share each time: 4 and 5 both get 1742000120. Padding to three digits makes
      // b009 sort before b010, so text order and number order agree.
      auto m = message(QStringLiteral("b%1").arg(k, 3, 10, QChar(u'0')).toStdString(), 1742000000 + (k / 2) * 60, bulk);
      if (k % 2 == 0) {
        // No body stored yet, and of the same time as one with its body.
        m.bodyPlain.reset();
        // Even numbers lack the body, so each pair of equal times has one message of either kind,
        // and a reply that listed the kinds one after the other would be out of order.
        m.storeHasBodyPayload = false;
        m.attachmentMetadataConfirmed = false;
      }
      many.push_back(m);
    }
    auto store = model->store();
    // The folder is written before its messages, and the reference list is read straight from the
    // store, past the routes under test.
    auto written = model->runOnCore([store, many, box = Mailbox(std::nullopt, kAccount, "Bulk", "Bulk",
                                                                 MailboxRole::custom)] {
      store->upsertMailbox(box);
      store->upsertMessages(many);
      auto whole = store->listMessages(box.id);
      const auto waiting = store->listMessagesPendingListDisplay(box.id, 500).size();
      return std::make_pair(whole, waiting);
    });
    QVERIFY(await(written));
    auto [whole, waiting] = written.result();
    QCOMPARE(whole.size(), std::size_t(130));
    QVERIFY(waiting > 50 && waiting < 130);  // both kinds, each more than a page
    // The expected order, built without the route: newest first, then the larger id, so the list
    // begins b129, b128, b127.
    std::sort(whole.begin(), whole.end(), [](const Message& a, const Message& b) {
      return a.receivedAt != b.receivedAt ? a.receivedAt > b.receivedAt
                                          : a.id.providerMessageId > b.id.providerMessageId;
    });
    const QByteArray target = "/v1/messages?mailboxId=" + key(bulk.storageKey());
    const std::string boxJson = "\"providerMailboxId\":\"Bulk\"";
    // No limit means 50; 500 is more than the folder holds, so all 130 come back.
    for (const auto& [query, count] : {std::pair<QByteArray, int>{"", 50}, {"&limit=7", 7}, {"&limit=500", 130}}) {
      watching->take();
      const Reply r = call("GET", target + query);
      QCOMPARE(r.status, 200);
      QStringList got;
      for (const auto& item : r.json()["items"].toArray())
        got << item.toObject()["id"].toString().section(QChar(0x1e), 1);
      QStringList expected;
      for (int k = 0; k < count; ++k) expected << QString::fromStdString(whole[std::size_t(k)].id.providerMessageId);
      QCOMPARE(got, expected);
      // The folder's lists the store was asked for: one page, of the reply's size.
      std::vector<std::string> asked;
      for (const auto& [op, payload] : watching->take()) {
        if (op.rfind("listMessages", 0) != 0 || payload.find(boxJson) == std::string::npos) continue;
        asked.push_back(op);
        // The store is asked for the size the client asked for: with 130 expected the request said
        // 500, and so must the payload.
        QVERIFY2(payload.find("\"limit\":" + std::to_string(count == 130 ? 500 : count)) != std::string::npos,
                 payload.c_str());
      }
      std::sort(asked.begin(), asked.end());
      // One entry is required, not just this name: a second page or a listing of the whole folder
      // would add another.
      QCOMPARE(asked, (std::vector<std::string>{"listMessagesForDisplayPage"}));
    }
  }

  void messageDetailAndRawOnRequest() {
    const QByteArray target = "/v1/message?id=" + key(MessageID(kAccount, "41").storageKey());
    const QJsonObject plain = call("GET", target).json();
    QVERIFY(!plain.contains("rawRFC822Base64"));
    QCOMPARE(plain["bodyPlain"].toString(), QString("Body of 41 with lantern"));
    // A recipient without a name has no name key, rather than an empty or null one.
    QCOMPARE(plain["to"].toArray().at(1).toObject().keys(), QStringList{"email"});
    QCOMPARE(plain["to"].toArray().at(0).toObject()["name"].toString(), QString("Me"));
    // UmF3 is the base64 of the three bytes R, a, w.
    QCOMPARE(call("GET", target + "&raw=1").json()["rawRFC822Base64"].toString(), QString("UmF3"));
  }

  void readSwitchOff() {
    security->setMcpAllowReadMessages(false);
    // No mailboxId is given, and the answer is still 403 and not 400: the switch is looked at
    // before the parameters.
    const Reply r = call("GET", "/v1/messages");
    QCOMPARE(r.status, 403);
    QCOMPARE(r.json()["error"].toString(), QString::fromUtf8(AutomationRouter::kReadDisabled));
    QCOMPARE(call("GET", "/v1/search").status, 403);
    // Accounts and folders are metadata of the mail: refused as well.
    QCOMPARE(call("GET", "/v1/accounts").status, 403);
    QCOMPARE(call("GET", "/v1/mailboxes").status, 403);
    // lifeCycleFollowsTheSettings reads /v1/accounts later and needs the switch on.
    security->setMcpAllowReadMessages(true);
  }

  void deleteGoesThrough403Then428ThenConfirm() {
    // Lets Qt write the escape for U+001E: the key is put in a one-item array, mid(2) takes off
    // the opening bracket and quote, chopped(2) the closing ones, and what is left can stand
    // between quotes.
    const QByteArray body = "{\"messageId\":\"" + QJsonDocument(QJsonArray{QString::fromStdString(
                                                      MessageID(kAccount, "42").storageKey())})
                                                      .toJson(QJsonDocument::Compact)
                                                      .mid(2)
                                                      .chopped(2) +
                            "\"}";
    // The switch is still off from the start, and that is told before a confirmation is asked for.
    QCOMPARE(call("POST", "/v1/message/delete", body).json()["error"].toString(),
             QString::fromUtf8(AutomationRouter::kMoveDeleteDisabled));
    security->setMcpAllowMoveDelete(true);
    const Reply ask = call("POST", "/v1/message/delete", body);
    QCOMPARE(ask.status, 428);
    QCOMPARE(ask.json()["error"].toString(), QString("confirmation_required"));
    QCOMPARE(ask.json()["humanSummary"].toString(),
             QString::fromUtf8("Delete \u201cSubject 42\u201d from sender42@example.test?"));
    QCOMPARE(stored(MessageID(kAccount, "42"))->mailboxIds, std::vector<MailboxID>{inbox});
    QCOMPARE(call("POST", "/v1/message/delete?confirm=yes", body).status, 428);
    const Reply done = call("POST", "/v1/message/delete?confirm=1", body);
    QCOMPARE(done.body, QByteArray("{\"ok\":true}"));
    // Trash replaces the inbox in the stored message; nothing has to be synchronised first.
    QCOMPARE(stored(MessageID(kAccount, "42"))->mailboxIds, std::vector<MailboxID>{trash});
    // An id that is not stored: named by its text, then not found.
    const QByteArray missing = "{\"messageId\":\"0A1B2C3D-0000-4000-8000-00000000ABCD\\u001egone\"}";
    // \x1e ends before the g, which is no hexadecimal digit. The question can be put without the
    // message; only the confirmed call reports that it is missing.
    QCOMPARE(call("POST", "/v1/message/delete", missing).json()["humanSummary"].toString(),
             QString::fromUtf8("Delete message 0A1B2C3D-0000-4000-8000-00000000ABCD\x1egone?"));
    QCOMPARE(call("POST", "/v1/message/delete?confirm=1", missing).status, 404);
    // A body without messageId is refused with 400 even unconfirmed, so the body is checked before
    // the question.
    QCOMPARE(call("POST", "/v1/message/delete", "{}").status, 400);
  }

  void moveAndMarkRead() {
    security->setMcpAllowMoveDelete(true);
    // With the requirement off, the enabled switch alone is enough and the move below runs without
    // confirm=1.
    security->setMcpRequireConfirmationForDestructive(false);
    const QByteArray body = "{\"messageId\":\"0A1B2C3D-0000-4000-8000-00000000ABCD\\u001e43\","
                            "\"targetMailboxId\":\"0A1B2C3D-0000-4000-8000-00000000ABCD\\u001eArchive\"}";
    QCOMPARE(call("POST", "/v1/message/move", body).body, QByteArray("{\"ok\":true}"));
    QCOMPARE(stored(MessageID(kAccount, "43"))->mailboxIds, std::vector<MailboxID>{archive});
    security->setMcpRequireConfirmationForDestructive(true);
    QCOMPARE(call("POST", "/v1/message/move", body).json()["humanSummary"].toString(),
             QString::fromUtf8("Move \u201cSubject 43\u201d to another folder?"));

    // Needs no confirm=1 although the requirement is on again: marking read is not treated as
    // destructive.
    const QByteArray read = "{\"messageId\":\"0A1B2C3D-0000-4000-8000-00000000ABCD\\u001e44\",\"read\":true}";
    QCOMPARE(call("POST", "/v1/message/mark_read", read).status, 200);
    QVERIFY(stored(MessageID(kAccount, "44"))->flags.contains(MessageFlag::read));
    // Asked for a message already read: written and queued all the same, so the server ends up
    // read too.
    QCOMPARE(queued(MailOpType::updateFlags, "41"), std::size_t(0));
    QCOMPARE(call("POST", "/v1/message/mark_read",
                  "{\"messageId\":\"0A1B2C3D-0000-4000-8000-00000000ABCD\\u001e41\",\"read\":true}")
                 .status,
             200);
    // From 0 to 1: the change was queued although the flag in the store stayed the same.
    QCOMPARE(queued(MailOpType::updateFlags, "41"), std::size_t(1));
    QCOMPARE(call("POST", "/v1/message/mark_read", "{\"messageId\":\"0A1B2C3D-0000-4000-8000-00000000ABCD\\u001e44\",\"read\":1}")
                 .status,
             400);
    const Reply missing =
        call("POST", "/v1/message/mark_read", "{\"messageId\":\"0A1B2C3D-0000-4000-8000-00000000ABCD\\u001eno\",\"read\":true}");
    // Here the operation itself fails, which gives 502 with its text, unlike the delete route,
    // which answers 404 for an id that is not stored. The same text goes to the banner.
    QCOMPARE(missing.status, 502);
    QCOMPARE(missing.body, QByteArray("{\"error\":\"Message not found.\"}"));
    QCOMPARE(model->logging()->lastErrorMessageText(), QString("Message not found."));
  }

  void sendChecksConfirmationAndLimit() {
    const QByteArray account = QByteArray::fromStdString(kAccount.uuidString());
    const QByteArray nobody = "{\"accountId\":\"" + account + "\",\"to\":[\"nobody\"],\"subject\":\"Hi\"}";
    // The switch comes first, then the confirmation, and the addresses last: this one bad
    // recipient is met by the switch's text, a 428 and the address error in turn.
    QCOMPARE(call("POST", "/v1/send", nobody).json()["error"].toString(),
             QString::fromUtf8(AutomationRouter::kSendDisabled));
    security->setMcpAllowSendMail(true);
    QCOMPARE(call("POST", "/v1/send", nobody).status, 428);
    QCOMPARE(call("POST", "/v1/send?confirm=1", nobody).json()["error"].toString(),
             QString("to must include at least one valid email address"));
    // One array item may hold several addresses, and a null cc counts as none.
    const QByteArray two = "{\"accountId\":\"" + account +
                           "\",\"to\":[\"Ann <ann@example.test>, bob@example.test\"],\"cc\":null,\"subject\":\"Plan\"}";
    QCOMPARE(call("POST", "/v1/send", two).json()["humanSummary"].toString(),
             QString::fromUtf8("Send \u201cPlan\u201d to ann@example.test, bob@example.test via automation?"));
    struct Case {
      QByteArray body;
      QString error;
    };
    // Line breaks in the subject or a recipient are refused because they would start a header of
    // their own, here a Bcc. The other rows lack the recipients or attach text that is no
    // calendar.
    const QList<Case> refused{
        {"{\"accountId\":\"" + account + "\",\"to\":[\"a@example.test\"],\"subject\":\"Hi\\r\\nBcc: x@evil.test\"}",
         "header fields must not contain CR, LF or NUL"},
        {"{\"accountId\":\"" + account + "\",\"to\":[\"a@example.test\\nBcc: x@evil.test\"],\"subject\":\"Hi\"}",
         "header fields must not contain CR, LF or NUL"},
        {"{\"accountId\":\"" + account + "\",\"subject\":\"Hi\"}",
         "JSON body {accountId, to, subject, bodyPlain?, bodyHtml?, cc?, bcc?, calendarInviteIcs?} required"},
        {"{\"accountId\":\"" + account + "\",\"to\":[\"a@example.test\"],\"subject\":\"Hi\",\"calendarInviteIcs\":\"nonsense\"}",
         "calendarInviteIcs must be iCalendar whose organizer is the sending account"},
    };
    for (const auto& c : refused) {
      const Reply r = call("POST", "/v1/send?confirm=1", c.body);
      QCOMPARE(r.status, 400);
      QCOMPARE(r.json()["error"].toString(), c.error);
    }
    // No sending service here: each send reaches the operation (503) until the limit answers 429.
    auto now = std::chrono::steady_clock::now();
    // The router asks this lambda for the time, so the test can pass a minute without waiting. It
    // refers to the local now and is therefore taken out again before the function ends.
    service->router().setClockForTesting([&now] { return now; });
    const QByteArray ok = "{\"accountId\":\"" + account + "\",\"to\":[\"a@example.test\"],\"subject\":\"Hi\"}";
    // Sends that end in 503 use up the limit as well; the full number is expected here even after
    // the refused sends above.
    for (int k = 0; k < AutomationRouter::kSendsPerMinute; ++k) QCOMPARE(call("POST", "/v1/send?confirm=1", ok).status, 503);
    QCOMPARE(call("POST", "/v1/send?confirm=1", ok).status, 429);
    now += std::chrono::seconds(61);
    QCOMPARE(call("POST", "/v1/send?confirm=1", ok).status, 503);
    // An attached calendar must name the sending account as its organizer.
    const auto withInvite = [&](const QString& organizer) {
      const QString ics = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\n"
                          "UID:plan-1\r\nDTSTAMP:20261215T100000Z\r\nDTSTART:20261220T100000Z\r\n"
                          "DTEND:20261220T110000Z\r\nSUMMARY:Plan\r\nORGANIZER:mailto:" + organizer +
                          "\r\nATTENDEE:mailto:a@example.test\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
      QJsonObject o{{"accountId", QString::fromLatin1(account)}, {"to", QJsonArray{"a@example.test"}},
                    {"subject", "Plan"}, {"calendarInviteIcs", ics}};
      return call("POST", "/v1/send?confirm=1", QJsonDocument(o).toJson(QJsonDocument::Compact));
    };
    QCOMPARE(withInvite("boss@example.test").status, 400);
    QCOMPARE(withInvite("User@Example.test").status, 503);  // reaches the (absent) sending service
    service->router().setClockForTesting(nullptr);
    // A meeting reply names no organizer when the message holds no invitation.
    const Reply meeting = call("POST", "/v1/meeting_reply",
                               "{\"messageId\":\"0A1B2C3D-0000-4000-8000-00000000ABCD\\u001e41\",\"response\":\"accept\"}");
    QCOMPARE(meeting.status, 428);
    QCOMPARE(meeting.json()["humanSummary"].toString(), QString("Send this meeting response to the organizer?"));
    security->setMcpAllowSendMail(false);
  }

  // A failure answers with its own description, without the secrets or paths it may hold.
  void failureRepliesKeepTheDescriptionWithoutSecretsOrPaths_data() {
    // Qt runs the test once for each row and names the row in a failure. The web address shows
    // that slashes alone do not make a path.
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("reply");
    QTest::newRow("plain") << "Message not found." << "Message not found.";
    QTest::newRow("refused recipient") << "The server refused the recipient (550 No such user)"
                                       << "The server refused the recipient (550 No such user)";
    QTest::newRow("path") << "unable to open database file /home/ann/.local/share/TovrinMail/tovrinmail.sqlite"
                          << "unable to open database file [path]";
    QTest::newRow("web address kept") << "Could not reach https://mail.example.test/EWS/Exchange.asmx"
                                      << "Could not reach https://mail.example.test/EWS/Exchange.asmx";
    QTest::newRow("empty") << "" << "internal error";
  }
  void failureRepliesKeepTheDescriptionWithoutSecretsOrPaths() {
    QFETCH(QString, description);
    QFETCH(QString, reply);
    QCOMPARE(AutomationRouter::failureReply(description), reply);
    const QString secret = AutomationRouter::failureReply(QStringLiteral("login failed: password=hunter2"));
    QVERIFY2(!secret.contains(QStringLiteral("hunter2")), qPrintable(secret));
  }

  void lifeCycleFollowsTheSettings() {
    // On without a token: nothing runs and the banner says why; switching on makes a token.
    preferences->remove(AutomationService::kTokenKey);
    // The sync succeeds although nothing starts: a missing token is told by the banner, not by a
    // failed future.
    QVERIFY(sync());
    QVERIFY(!service->isRunning());
    QCOMPARE(model->logging()->lastErrorMessageText(), QString::fromLatin1(AutomationService::kNoTokenText));
    QVERIFY(await(service->setAutomationAPIEnabled(true)));
    const QString made = preferences->value(AutomationService::kTokenKey).toString();
    // A version 4 UUID in upper case: the third group begins with 4 and the fourth with 8, 9, A or
    // B.
    QVERIFY(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$").match(made).hasMatch());
    QVERIFY(service->isRunning());
    QCOMPARE(call("GET", "/v1/accounts", {}, made).status, 200);

    // A new token: the old one is refused once the operation returns.
    auto renewed = service->regenerateAutomationAPIToken();
    QVERIFY(await(renewed));
    QVERIFY(renewed.result() != made);
    QCOMPARE(call("GET", "/v1/accounts", {}, made).status, 401);
    QCOMPARE(call("GET", "/v1/accounts", {}, renewed.result()).status, 200);

    // Ports outside the range are not stored; the server restarts on the stored one.
    const int port = service->runningPort();
    // Just below and well above the valid 1 to 65535. The argument is 64 bits wide, so 70000
    // arrives whole; in 16 bits it would turn into 4464.
    for (qint64 bad : {qint64(0), qint64(70000)}) {
      QVERIFY(await(service->setAutomationAPIPort(bad)));
      QCOMPARE(preferences->value(AutomationService::kPortKey).toInt(), port);
      QCOMPARE(service->runningPort(), port);
    }
    // Values that no setter stopped, because they are in the settings file already, give the
    // default port. A file of its own keeps the running service out of it.
    for (const QVariant& stored : {QVariant(0), QVariant(-1), QVariant(65536), QVariant(70000), QVariant("x")}) {
      Preferences scratch(dir.filePath("scratch.json"));
      scratch.setValue(AutomationService::kPortKey, stored);
      QCOMPARE(AutomationService::effectivePort(scratch), AutomationService::kDefaultPort);
    }

    // Overlapping syncs leave one server.
    std::vector<QFuture<void>> syncs;
    for (int k = 0; k < 4; ++k) syncs.push_back(service->syncAutomationAPIServerWithDefaults());
    for (auto& f : syncs) QVERIFY(await(f));
    QVERIFY(service->isRunning());
    QCOMPARE(call("GET", "/v1/accounts", {}, renewed.result()).status, 200);

    // A taken port: the banner names the failure and nothing runs; the next sync tries again.
    model->logging()->setLastErrorMessage(std::nullopt);
    QTcpServer squatter;
    QVERIFY(squatter.listen(QHostAddress::LocalHost, 0));
    // The change itself completes; only the start fails, because squatter still holds the port.
    QVERIFY(await(service->setAutomationAPIPort(squatter.serverPort())));
    QVERIFY(!service->isRunning());
    QCOMPARE(model->logging()->lastErrorMessageText(),
             QString("Automation API failed to start: Could not create listener"));
    squatter.close();
    // The refused port is still the stored one, now free, so the same settings work.
    QVERIFY(sync());
    QVERIFY(service->isRunning());

    // Off: stopped when the operation returns; token and last error stay.
    const quint16 last = service->runningPort();
    QVERIFY(await(service->setAutomationAPIEnabled(false)));
    QVERIFY(!service->isRunning());
    QTcpServer probe;
    // Binding the port proves that the listener is really closed, not only reported as stopped.
    QVERIFY(probe.listen(QHostAddress::LocalHost, last));
    QCOMPARE(preferences->value(AutomationService::kTokenKey).toString(), renewed.result());
    // Still the text of the taken port: neither the later start nor the stop clears it.
    QCOMPARE(model->logging()->lastErrorMessageText(),
             QString("Automation API failed to start: Could not create listener"));
    // Keeps call() in step with the stored token.
    token = renewed.result();
  }
};

// No display is needed: the macro runs the tests under QCoreApplication. The .moc include after it
// is required since the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(AutomationRoutesTest)
#include "automation_routes_test.moc"
