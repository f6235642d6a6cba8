// The reading road over a real store file and the real core: the full-message fetch against
// Dovecot while a sync changes the same message's flags (nothing of the sync's change is lost),
// a message synced without its body opened through the account's provider registry, a failed
// fetch, and a body cached as a raw dump repaired and written (at once, or queued while
// sync writes and flushed after).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTemporaryDir>
#include <QThreadPool>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>

#include <fcntl.h>
#include <unistd.h>

#include "tovrin_app/provider_error.hpp"
#include "tovrin_app_accounts/provider_registry.hpp"
#include "tovrin_app_adapters/core_mail_store.hpp"
#include "tovrin_app_adapters/providers.hpp"
#include "tovrin_app_adapters/secrets_bridge.hpp"
#include "tovrin_app_mail/mail_list_binding.hpp"
#include "tovrin_app_mail/mail_list_controller.hpp"
#include "tovrin_app_mail_reading/mail_reading.hpp"
#include "tovrin_app_mail_reading/mime_parser.hpp"
#include "tovrin_app_mail_reading/model_reading.hpp"
#include "tovrin_app_model/app_model.hpp"
#include "tovrin_app_platform/app_group.hpp"
#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app_security/phishing_scan_service.hpp"
#include "tovrin_app_security/security_settings.hpp"
#include "tovrin_bindings/objects.hpp"
#include "tovrin_bindings/runtime.hpp"
#include "tovrin_test/dovecot_peer.hpp"
#include "tovrin_test/temp_dir.hpp"
#include "forwarding_store_handle.hpp"
#include "large_allocations.hpp"
#include "wait_until.hpp"
#include "test_paths.hpp"

using namespace tovrin_app;

namespace {

class Secrets final : public AccountSecretStore {
 public:
  std::optional<std::string> load(const AccountID& id, const std::string& key) override {
    std::lock_guard lock(mutex);
    auto it = map.find(id.uuidString() + key);
    if (it == map.end()) return std::nullopt;
    return it->second;
  }
  void save(const AccountID& id, const std::string& key, const std::string& secret) override {
    std::lock_guard lock(mutex);
    map[id.uuidString() + key] = secret;
  }
  void remove(const AccountID& id, const std::string& key) override {
    std::lock_guard lock(mutex);
    map.erase(id.uuidString() + key);
  }
  void removeAll(const AccountID&) override {}
  std::mutex mutex;
  std::map<std::string, std::string> map;
};

std::atomic<int> gCoreCalls{0};
void countCoreCall() { ++gCoreCalls; }

template <class T>
T await(QFuture<T> future) {
  app_test::settleOrAbort(future);
  if constexpr (!std::is_void_v<T>) return future.result();
}

const char* const kMessage =
    "From: Ana <ana@example.org>\r\nTo: tester@example.org\r\nSubject: Quarterly figures\r\n"
    "Message-ID: <road1@example.org>\r\nDate: Tue, 15 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n"
    "--m\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>The figures are attached.</p>\r\n"
    "--m\r\nContent-Type: text/csv; name=\"q.csv\"\r\nContent-Disposition: attachment; filename=\"q.csv\"\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nYSxiCjEsMgo=\r\n--m--\r\n";

// The lists in memory: list data only; body updates touch body fields only.
struct Lists {
  std::map<std::string, Message> byKey;
  std::optional<Message> get(const MessageID& id) const {
    auto it = byKey.find(id.storageKey());
    if (it == byKey.end()) return std::nullopt;
    return it->second;
  }
  void applyBody(const Message& m) {
    auto it = byKey.find(m.id.storageKey());
    if (it != byKey.end()) it->second = MailReading::withBodyFieldsOf(it->second, m);
  }
  void applyRepaired(const Message& m) {
    auto it = byKey.find(m.id.storageKey());
    if (it != byKey.end()) it->second = MailReading::withBodyFieldsOf(it->second.mergingRicherListHeaders(m), m);
  }
};

Message listRowOf(Message m) {
  m.bodyHtml.reset();
  m.bodyPlain.reset();
  m.rawRFC822.reset();
  m.attachments.clear();
  m.storeHasBodyPayload = false;
  m.attachmentMetadataConfirmed = false;
  return m;
}

class ReadingRoad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "reading_road_test";
    static char* argv[] = {name, nullptr};
    app = new QCoreApplication(argc, argv);
  }

  void SetUp() override {
    path = (dir.path() / "tovrinmail.sqlite").string();
    secrets = std::make_shared<Secrets>();
    store = std::make_shared<CoreMailStore>(path, secrets);
    account.id = accountId;
    account.providerType = ProviderType::imapSmtp;
    account.displayName = "Tester";
    account.emailAddress = "tester@example.org";
    store->upsertAccount(account);
  }

  // The account on the Dovecot peer: its settings and password stored, and the secrets bridge.
  std::shared_ptr<CoreAccountSecretsBridge> useDovecot(tovrin_test::DovecotPeer& dovecot) {
    ::setenv("SSL_CERT_FILE", dovecot.ca_file().c_str(), 1);
    ::setenv("TOVRIN_CA_FILE", dovecot.ca_file().c_str(), 1);
    nlohmann::json config{{"host", dovecot.host()}, {"port", dovecot.tls_port()}, {"username", dovecot.user()},
                          {"smtpHost", dovecot.host()}, {"smtpPort", 1}, {"smtpUseTls", true}};
    store->upsertAccountConfig(accountId, "imap", ProviderType::imapSmtp, config.dump());
    store->saveAccountSecret(accountId, "imap", dovecot.password());
    return std::make_shared<CoreAccountSecretsBridge>(accountId, store, nullptr, nullptr);
  }

  std::string inboxJson() const {
    return nlohmann::json{{"accountId", accountId.rawValue.lowerText()}, {"providerMailboxId", "INBOX"}}.dump();
  }

  // One sync of the folder list and the inbox, as the application's first refresh makes.
  void syncInbox(const std::shared_ptr<CoreAccountSecretsBridge>& bridge) {
    tovrin_bindings::CoreSyncSession sync(path, sessionAccountIdText(accountId), "imapSmtp", bridge);
    sync.refreshMailboxesJson();
    sync.refreshMailboxJson(inboxJson());
  }

  // The application model over this test's store, started.
  std::unique_ptr<AppModel> startModel(Preferences& preferences) {
    AppModelOptions options;
    options.databasePath = QString::fromStdString(path);
    options.openStore = [this](const std::string&) { return std::shared_ptr<MailStore>(store); };
    options.preferences = &preferences;
    auto model = std::make_unique<AppModel>(options);
    bool finished = false;
    QObject::connect(model.get(), &AppModel::bootstrapFinished, [&finished] { finished = true; });
    model->start();
    app_test::waitOrAbort([&finished] { return finished; });
    return model;
  }

  MailReading::Hooks hooks() {
    MailReading::Hooks h;
    h.messageById = [this](const MessageID& id) { return lists.get(id); };
    h.applyBodyUpdate = [this](const Message& m) { lists.applyBody(m); };
    h.applyRepairedListRow = [this](const Message& m) { lists.applyRepaired(m); };
    h.hasMailProvider = [](const AccountID&) { return true; };
    h.log = [this](AppLogLevel level, const QString& source, const QString& message,
                   const std::optional<QString>& context) {
      logs.push_back({level, source, message, context.value_or(QString())});
    };
    return h;
  }

  // The store alone must serve: a fetch from the server is counted and fails.
  MailReading::Hooks hooksWithoutFetches(int& fetches) {
    auto h = hooks();
    h.fetchFullMessage = [&fetches](const MessageID&) -> Message {
      ++fetches;
      throw std::runtime_error("no fetch expected");
    };
    return h;
  }

  struct Log {
    AppLogLevel level;
    QString source, message, context;
  };

  static inline QCoreApplication* app = nullptr;
  tovrin_test::TempDir dir;
  std::string path;
  std::shared_ptr<Secrets> secrets;
  std::shared_ptr<CoreMailStore> store;
  AccountID accountId{*Uuid::parse("0000000A-0000-4000-8000-00000000000A")};
  Account account;
  Lists lists;
  std::vector<Log> logs;
  QThreadPool pool;
};

// The roads that reach a server, on each server layout: folders at the top, under "INBOX.", and
// on a bare IMAP4rev1 server.
class ReadingRoadOnServer : public ReadingRoad,
                            public ::testing::WithParamInterface<tovrin_test::DovecotPeer::Layout> {
 protected:
  tovrin_test::DovecotPeer::Options server() const {
    tovrin_test::DovecotPeer::Options options;
    options.layout = GetParam();
    return options;
  }
  // The one message of the server's inbox as the sync lists it, its row holding list data only
  // (its body not fetched yet), as after a headers-first sync, and shown in the lists.
  Message listedWithoutBody(tovrin_bindings::CoreSyncSession& sync) {
    sync.refreshMailboxesJson();
    sync.refreshMailboxJson(inboxJson());
    auto rows = store->listMessages(MailboxID(accountId, "INBOX"));
    EXPECT_EQ(rows.size(), 1u);
    const Message row = listRowOf(rows.at(0));
    store->deleteMessage(row.id);
    store->upsertMessage(row);
    lists.byKey[row.id.storageKey()] = row;
    return row;
  }
};

INSTANTIATE_TEST_SUITE_P(Layouts, ReadingRoadOnServer,
                         ::testing::Values(tovrin_test::DovecotPeer::Layout::plain,
                                           tovrin_test::DovecotPeer::Layout::inbox,
                                           tovrin_test::DovecotPeer::Layout::minimal),
                         [](const auto& info) {
                           using Layout = tovrin_test::DovecotPeer::Layout;
                           return info.param == Layout::inbox     ? "InboxNamespace"
                                  : info.param == Layout::minimal ? "Minimal"
                                                                  : "Plain";
                         });

}  // namespace

TEST_P(ReadingRoadOnServer, FetchWritesOnlyTheBodyWhileASyncChangesTheFlags) {
  tovrin_test::DovecotPeer dovecot(server());
  dovecot.seed_message("INBOX", kMessage);
  auto bridge = useDovecot(dovecot);

  tovrin_bindings::CoreSyncSession sync(path, sessionAccountIdText(accountId), "imapSmtp", bridge);
  const std::string inbox = inboxJson();
  sync.refreshMailboxesJson();
  sync.refreshMailboxJson(inbox);
  auto rows = store->listMessages(MailboxID(accountId, "INBOX"));
  ASSERT_EQ(rows.size(), 1u);
  const Message row = rows[0];
  ASSERT_FALSE(row.flags.count(MessageFlag::read));
  // The row holds list data only, as after a headers-first sync.
  store->deleteMessage(row.id);
  store->upsertMessage(listRowOf(row));
  ASSERT_FALSE(store->loadMessage(row.id)->bodyHtml);
  lists.byKey[row.id.storageKey()] = listRowOf(row);

  CoreMailProvider provider(account, bridge);
  auto h = hooks();
  h.fetchFullMessage = [&](const MessageID& id) {
    Message fetched = provider.fetchMessage(id);
    // Meanwhile the message is read elsewhere and a full sync of the folder brings that to the
    // store (an incremental one only asks for new mail); and the user files it away.
    provider.updateFlags(id, {MessageFlag::read});
    store->saveSyncToken(MailboxID(accountId, "INBOX"), "");
    sync.refreshMailboxJson(inbox);
    const auto synced = store->loadMessage(id).value();
    EXPECT_TRUE(synced.flags.count(MessageFlag::read)) << "the sync did not bring the change";
    store->commitMailChange(MailChange{
        {MessagePatch{id, std::vector<MailboxID>{MailboxID(accountId, "Archive")}, {MessageFlag::starred}, {}}},
        {},
        {}});
    return fetched;
  };
  std::vector<MessageID> bodiesStored;
  h.bodyStored = [&](const MessageID& id) { bodiesStored.push_back(id); };
  MailReading reading(store, pool, h);
  const auto loaded = await(reading.loadForReading(row.id));

  ASSERT_TRUE(loaded);
  EXPECT_EQ(reading.lastErrorMessage(), QString());
  // The list-only row has its body stored now: it is reported once, for the phishing checks.
  EXPECT_EQ(bodiesStored, std::vector<MessageID>{row.id});
  const auto stored = store->loadMessage(row.id).value();
  EXPECT_TRUE(stored.flags.count(MessageFlag::read)) << "the sync's change was undone";
  EXPECT_TRUE(stored.flags.count(MessageFlag::starred)) << "the user's flag was undone";
  EXPECT_EQ(stored.mailboxIds, std::vector<MailboxID>{MailboxID(accountId, "Archive")}) << "the move was undone";
  ASSERT_TRUE(stored.bodyHtml);
  EXPECT_NE(stored.bodyHtml->str().find("The figures are attached."), std::string::npos);
  ASSERT_EQ(stored.attachments.size(), 1u);
  EXPECT_EQ(stored.attachments[0].filename, "q.csv");
  EXPECT_TRUE(stored.storeHasBodyPayload);

  // The copy in memory took the body and kept its own flags; it reads complete now.
  const auto memory = lists.get(row.id).value();
  EXPECT_TRUE(MailReading::isCompleteForReading(memory));
  EXPECT_FALSE(memory.flags.count(MessageFlag::read));  // the lists learn flags from the sync, not here
  ASSERT_EQ(memory.attachments.size(), 1u);
  // Stored, the source stays in the store: the lists hold an empty one, and the attachment is
  // read from the stored source when opened.
  ASSERT_TRUE(memory.rawRFC822);
  EXPECT_TRUE(memory.rawRFC822->empty());
  ASSERT_TRUE(stored.rawRFC822);
  const auto csv = mime::decodeAttachment(*stored.rawRFC822, memory.attachments[0].partIndex.value_or(-1));
  ASSERT_TRUE(csv);
  EXPECT_EQ(std::string(csv->data.begin(), csv->data.end()), "a,b\n1,2\n");
}

TEST_F(ReadingRoad, StoredBodyIsReadWithoutAFetch) {
  Message m(accountId, "stored-1");
  m.subject = "Stored";
  m.mailboxIds = {MailboxID(accountId, "INBOX")};
  m.bodyHtml = SharedText("<p>kept in the store</p>");
  m.storeHasBodyPayload = true;
  store->upsertMessage(m);
  lists.byKey[m.id.storageKey()] = listRowOf(m);
  int fetches = 0;
  auto h = hooksWithoutFetches(fetches);
  MailReading reading(store, pool, h);
  const auto loaded = await(reading.loadForReading(m.id));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->bodyHtml->str(), "<p>kept in the store</p>");
  EXPECT_EQ(fetches, 0);
  EXPECT_EQ(lists.get(m.id)->bodyHtml->str(), "<p>kept in the store</p>");

  // The background read of stored bodies: the same, into the lists, never the server, with one
  // store read for all of them; ids not listed, or listed and not stored, are passed over.
  std::vector<MessageID> ids;
  for (int n = 2; n <= 5; ++n) {
    Message other(accountId, "stored-" + std::to_string(n));
    other.subject = "Stored too";
    other.mailboxIds = m.mailboxIds;
    other.bodyPlain = "also in the store " + std::to_string(n);
    other.storeHasBodyPayload = true;
    if (n != 4) store->upsertMessage(other);
    lists.byKey[other.id.storageKey()] = listRowOf(other);
    ids.push_back(other.id);
  }
  ids.insert(ids.begin() + 1, MessageID(accountId, "not-listed"));
  gCoreCalls = 0;
  tovrin_bindings::setCoreEntryCheck(&countCoreCall);
  await(reading.hydrateMessageBodiesFromStore(ids));
  tovrin_bindings::setCoreEntryCheck(nullptr);
  // One store round trip for the lot, then the merge rule once for each stored row.
  EXPECT_EQ(gCoreCalls.load(), 1 + 3);
  for (int n : {2, 3, 5})
    EXPECT_EQ(lists.get(MessageID(accountId, "stored-" + std::to_string(n)))->bodyPlain,
              std::optional<std::string>("also in the store " + std::to_string(n)));
  EXPECT_FALSE(lists.get(MessageID(accountId, "stored-4"))->bodyPlain);
  EXPECT_EQ(fetches, 0);
}

// A plain-text message is whole with its plain body: once stored it opens from the store, or the
// reader fetched it again at every opening (a large one for as long as it took to come).
TEST_F(ReadingRoad, StoredPlainBodyIsReadWithoutAFetch) {
  const std::string raw =
      "From: a@example.org\r\nSubject: Photo\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe photo is attached.\r\n"
      "--b\r\nContent-Type: image/jpeg; name=\"photo.jpg\"\r\nContent-Disposition: attachment; "
      "filename=\"photo.jpg\"\r\nContent-Transfer-Encoding: base64\r\n\r\n/9j/4AAQSkZJRg==\r\n--b--\r\n";
  struct Case {
    const char* name;
    bool withAttachment;
  };
  for (const Case c : {Case{"plain only", false}, Case{"plain with an attachment", true}}) {
    SCOPED_TRACE(c.name);
    Message m(accountId, std::string("plain-") + c.name);
    m.subject = "Photo";
    m.mailboxIds = {MailboxID(accountId, "INBOX")};
    m.bodyPlain = "The photo is attached.";
    if (c.withAttachment) {
      m.rawRFC822 = Bytes(raw.begin(), raw.end());
      MessageAttachment a;
      a.filename = "photo.jpg";
      a.mimeType = "image/jpeg";
      a.sizeBytes = 10;
      a.partIndex = 1;
      m.attachments = {a};
    }
    m.storeHasBodyPayload = true;
    m.attachmentMetadataConfirmed = true;
    store->upsertMessage(m);
    lists.byKey[m.id.storageKey()] = listRowOf(m);
    int fetches = 0;
    auto h = hooksWithoutFetches(fetches);
    MailReading reading(store, pool, h);
    for (int opening = 0; opening < 2; ++opening) {
      const auto loaded = await(reading.loadForReading(m.id));
      ASSERT_TRUE(loaded);
      EXPECT_EQ(loaded->bodyPlain, std::optional<std::string>("The photo is attached."));
      EXPECT_EQ(loaded->attachments.size(), c.withAttachment ? 1u : 0u);
      EXPECT_TRUE(MailReading::isCompleteForReading(*loaded));
    }
    EXPECT_EQ(fetches, 0);
  }
}

// The background read of stored bodies reads whole messages with their sources: many large ones
// come a few to a store read, so their answers, parses and records are never held all at once.
TEST_F(ReadingRoad, StoredBodiesOfManyLargeMessagesAreReadAFewAtATime) {
  // The real store's handle, with the size of each answer to a read of several messages.
  class Sizes final : public app_test::ForwardingStoreHandle {
   public:
    using ForwardingStoreHandle::ForwardingStoreHandle;
    std::string invokeJson(const std::string& op, const std::optional<std::string>& payload) const override {
      auto answer = ForwardingStoreHandle::invokeJson(op, payload);
      if (op == "loadMessages") {
        std::lock_guard lock(mutex);
        largest = std::max(largest, answer.size());
      }
      return answer;
    }
    mutable std::mutex mutex;
    mutable std::size_t largest = 0;
  };
  auto handle = std::make_shared<Sizes>(tovrin_bindings::CoreMailStoreHandle::open(path));
  auto sized = std::make_shared<CoreMailStore>(handle, secrets);
  constexpr int kMessages = 40;
  std::string raw = std::string(kMessage);
  raw.insert(raw.rfind("--m--"), "--m\r\nContent-Type: application/octet-stream; name=\"a.bin\"\r\n"
                                 "Content-Transfer-Encoding: base64\r\n\r\n" +
                                     [] {
                                       std::string lines;
                                       for (int k = 0; k < 2600; ++k) lines += std::string(76, 'Q') + "\r\n";
                                       return lines;
                                     }());
  std::vector<MessageID> ids;
  for (int n = 0; n < kMessages; ++n) {
    Message m(accountId, "large-" + std::to_string(n));
    m.subject = "Large";
    m.mailboxIds = {MailboxID(accountId, "INBOX")};
    m.rawRFC822 = Bytes(raw.begin(), raw.end());
    m.storeHasBodyPayload = true;
    sized->upsertMessage(m);
    lists.byKey[m.id.storageKey()] = listRowOf(m);
    ids.push_back(m.id);
  }
  MailReading reading(sized, pool, hooks());
  await(reading.hydrateMessageBodiesFromStore(ids));
  for (const auto& id : ids) {
    const auto shown = lists.get(id);
    ASSERT_TRUE(shown && shown->rawRFC822) << id.providerMessageId;
    EXPECT_EQ(shown->rawRFC822->size(), raw.size());
  }
  // A source travels as base64, four characters for three bytes.
  const std::size_t oneSource = raw.size() * 4 / 3;
  EXPECT_LE(handle->largest, 9 * oneSource) << "one store answer carried " << handle->largest / oneSource
                                            << " sources' worth";
}

// The stored row is the fresher copy: its header, body and raw source come through, and what only
// the shown copy knows (a follow-up, a category, a sender's name the row lacks) stays.
TEST_F(ReadingRoad, StoredRowComesThroughWithWhatOnlyTheShownCopyKnows) {
  Message m(accountId, "merged-1");
  m.subject = "Quarterly figures";
  m.from = MailAddress{std::nullopt, "ana@example.org"};
  m.to = {MailAddress{std::nullopt, "tester@example.org"}};
  m.mailboxIds = {MailboxID(accountId, "INBOX")};
  m.bodyHtml = SharedText("<p>The figures are attached.</p>");
  m.rawRFC822 = Bytes(kMessage, kMessage + std::strlen(kMessage));
  m.storeHasBodyPayload = true;
  store->upsertMessage(m);
  ASSERT_TRUE(store->loadMessage(m.id)->rawRFC822);
  // The list still shows what a headers-first sync gave, with the user's own marks on it.
  Message row = listRowOf(m);
  row.subject = "(No subject)";
  row.from = MailAddress{std::string("Ana Example"), "ANA@example.org"};
  row.followUpAt = instantFromUnixSeconds(1'900'000'000);
  row.category = MessageColorCategory::red;
  lists.byKey[row.id.storageKey()] = row;

  auto h = hooks();
  h.fetchFullMessage = [](const MessageID&) -> Message { throw std::runtime_error("no fetch expected"); };
  MailReading reading(store, pool, h);
  const auto loaded = await(reading.loadForReading(m.id));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->subject, "Quarterly figures");
  EXPECT_EQ(loaded->from.name, std::optional<std::string>("Ana Example"));
  EXPECT_EQ(loaded->from.email, "ana@example.org");
  EXPECT_EQ(loaded->followUpAt, row.followUpAt);
  EXPECT_EQ(loaded->category, std::optional(MessageColorCategory::red));
  ASSERT_TRUE(loaded->bodyHtml);
  EXPECT_EQ(loaded->bodyHtml->str(), "<p>The figures are attached.</p>");
  // The raw source, which the merge rule's interface leaves out, is kept: the reader's repair
  // and invitation paths read it.
  EXPECT_EQ(loaded->rawRFC822, m.rawRFC822);
  EXPECT_EQ(lists.get(m.id)->rawRFC822, m.rawRFC822);
}

// A message waiting in the outbox lives only here: its list row carries no body, the store keeps
// it, and the server is never asked for it.
TEST_F(ReadingRoad, AQueuedMessageOpensWithItsStoredBody) {
  const MailboxID outbox(accountId, "local-outbox");
  store->upsertMailbox(Mailbox(std::nullopt, accountId, "local-outbox", "Outbox", MailboxRole::outbox));
  Message m(accountId, "outbox-6F1C0E2A-4B7D-4C55-9E0A-2F4D8A1B3C5E");
  m.subject = "Waiting to go";
  m.mailboxIds = {outbox};
  m.bodyPlain = "Plain words of the queued message.";
  m.bodyHtml = SharedText("<p>Queued words.</p>");
  m.snippet = "Plain words of the queued message.";
  store->upsertMessage(m);
  const auto listed = store->listMessages(outbox);
  ASSERT_EQ(listed.size(), 1u);
  lists.byKey[m.id.storageKey()] = listRowOf(listed[0]);
  auto h = hooks();
  int fetches = 0;
  h.fetchFullMessage = [&](const MessageID&) -> Message {
    ++fetches;
    throw std::runtime_error("an outbox message is never fetched");
  };
  MailReading reading(store, pool, h);
  const auto loaded = await(reading.loadForReading(m.id));
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(loaded->bodyHtml);
  EXPECT_EQ(loaded->bodyHtml->str(), "<p>Queued words.</p>");
  EXPECT_EQ(loaded->bodyPlain, std::optional<std::string>("Plain words of the queued message."));
  EXPECT_EQ(fetches, 0);
  EXPECT_EQ(lists.get(m.id)->bodyHtml->str(), "<p>Queued words.</p>");

  // Gone from the store (sent meanwhile): the row as it is, still without a fetch.
  store->deleteMessage(m.id);
  lists.byKey[m.id.storageKey()] = listRowOf(listed[0]);
  const auto gone = await(reading.loadForReading(m.id));
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->bodyHtml || gone->bodyPlain);
  EXPECT_EQ(fetches, 0);
}

// A search answers list rows: the hit the list shows opens with the body the store keeps.
TEST_F(ReadingRoad, SearchHitOpensWithItsStoredBody) {
  Message m(accountId, "hit-1");
  m.subject = "Quarterly figures";
  m.mailboxIds = {MailboxID(accountId, "INBOX")};
  m.bodyHtml = SharedText("<p>the figures</p>");
  m.attachmentMetadataConfirmed = true;
  store->upsertMessage(m);
  const auto hits = store->searchMessages(accountId, std::nullopt, std::string("quarterly"), 10);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_FALSE(hits[0].bodyPlain || hits[0].bodyHtml || hits[0].rawRFC822);
  EXPECT_TRUE(hits[0].storeHasBodyPayload);
  lists.byKey[m.id.storageKey()] = hits[0];
  int fetches = 0;
  auto h = hooksWithoutFetches(fetches);
  MailReading reading(store, pool, h);
  const auto loaded = await(reading.loadForReading(m.id));
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(loaded->bodyHtml);
  EXPECT_EQ(loaded->bodyHtml->str(), "<p>the figures</p>");
  EXPECT_EQ(fetches, 0);
}

TEST_F(ReadingRoad, FailedFetchShowsTheBannerLogsAndKeepsTheLocalCopy) {
  Message m(accountId, "remote-1");
  m.subject = "  \n ";
  m.mailboxIds = {MailboxID(accountId, "INBOX"), MailboxID(accountId, "Work")};
  lists.byKey[m.id.storageKey()] = m;
  auto h = hooks();
  h.fetchFullMessage = [](const MessageID&) -> Message {
    throw ProviderError::unknown("No mail provider for account");
  };
  int bodiesStored = 0;
  h.bodyStored = [&](const MessageID&) { ++bodiesStored; };
  MailReading reading(store, pool, h);
  const auto loaded = await(reading.loadForReading(m.id));
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->bodyHtml);
  EXPECT_EQ(reading.lastErrorMessage(),
            QStringLiteral("Body fetch failed for \"(No subject)\" id=remote-1: No mail provider for account"));
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].source, QStringLiteral("mail.body.fetch"));
  EXPECT_EQ(logs[0].level, AppLogLevel::warning);
  const auto context = nlohmann::json::parse(logs[0].context.toStdString());
  EXPECT_EQ(context["mailboxProviderIds"], "INBOX,Work");
  EXPECT_EQ(context["accountId"], accountId.rawValue.upperText());
  EXPECT_FALSE(store->loadMessage(m.id)) << "a failed fetch writes nothing";
  EXPECT_EQ(bodiesStored, 0);

  // Without network the copy comes back as it is and nothing is reported.
  MailReading offline(store, pool, hooks());
  EXPECT_TRUE(await(offline.loadForReading(m.id, false)));
  EXPECT_EQ(offline.lastErrorMessage(), QString());
}

// Both roads to the server (opening a message, the background download) ready the account
// first (a Gmail account's token): the fetch waits for it, and a readying that fails asks the
// server nothing and fails as the fetch would.
TEST_F(ReadingRoad, FetchesReadyTheAccountFirst) {
  for (const bool ready : {true, false}) {
    SCOPED_TRACE(ready ? "ready" : "readying fails");
    logs.clear();
    Message opened(accountId, ready ? "open-ready" : "open-fails");
    opened.subject = "Opened";
    opened.mailboxIds = {MailboxID(accountId, "INBOX")};
    Message background(accountId, ready ? "background-ready" : "background-fails");
    background.subject = "Background";
    background.mailboxIds = {MailboxID(accountId, "INBOX")};
    for (const auto& m : {opened, background}) {
      store->upsertMessage(m);
      lists.byKey[m.id.storageKey()] = m;
    }
    std::vector<std::string> order;
    auto h = hooks();
    h.prepareAccount = [&order, ready](const AccountID& id) {
      order.push_back("ready " + id.uuidString());
      if (ready) return QtFuture::makeReadyFuture();
      return futures::failedFuture<void>(ProviderError::authFailed());
    };
    h.fetchFullMessage = [&order](const MessageID& id) {
      order.push_back("fetch " + id.providerMessageId);
      Message fetched(id.accountId, id.providerMessageId);
      fetched.subject = id.providerMessageId == "open-ready" ? "Opened" : "Background";
      fetched.bodyHtml = SharedText("<p>from the server</p>");
      return fetched;
    };
    MailReading reading(store, pool, h);
    const auto loaded = await(reading.loadForReading(opened.id));
    ASSERT_TRUE(loaded);
    await(reading.persistFullMessageBodyToStore(background.id, background));
    const std::string me = "ready " + accountId.uuidString();
    if (ready) {
      EXPECT_EQ(order, (std::vector<std::string>{me, "fetch open-ready", me, "fetch background-ready"}));
      EXPECT_TRUE(loaded->bodyHtml);
      EXPECT_EQ(reading.lastErrorMessage(), QString());
      EXPECT_TRUE(store->loadMessage(background.id)->bodyHtml);
      continue;
    }
    EXPECT_EQ(order, (std::vector<std::string>{me, me})) << "the server was asked without a token";
    EXPECT_FALSE(loaded->bodyHtml);
    EXPECT_EQ(reading.lastErrorMessage(), QStringLiteral("Body fetch failed for \"Opened\" id=open-fails: ") +
                                              QString::fromUtf8(kSignInFailedText));
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[1].message, QStringLiteral("Background body prefetch failed for background-fails"));
    EXPECT_FALSE(store->loadMessage(background.id)->bodyHtml);
  }
}

// A fetched raw source whose only body is itself a multipart dump the parser cannot turn into
// HTML: the plain part is cut out of the dump and one info line says so.
TEST_F(ReadingRoad, AFetchedDumpIsRescuedAndLogged) {
  const std::string words(420, 'w');
  const auto rawWith = [&words](const char* type) {
    return std::string("From: ana@example.org\r\nSubject: Dump\r\nMIME-Version: 1.0\r\nContent-Type: ") + type +
           "; charset=utf-8\r\n\r\n--abc\r\nContent-Type: text/plain; charset=utf-8\r\n"
           "Content-Transfer-Encoding: 7bit\r\n\r\nrescued " + words + "\r\n--abc--\r\n";
  };
  struct Case {
    const char* id;
    const char* type;
    const char* line;
  };
  const Case cases[] = {{"dump-plain", "text/plain", "Rescued body from raw MIME dump for "},
                        {"dump-html", "text/html", "Rescued body from raw MIME dump in bodyHtml for "}};
  for (const auto& c : cases) {
    logs.clear();
    Message m(accountId, c.id);
    m.mailboxIds = {MailboxID(accountId, "INBOX")};
    lists.byKey[m.id.storageKey()] = m;
    store->upsertMessage(m);
    auto h = hooks();
    const std::string raw = rawWith(c.type);
    h.fetchFullMessage = [&raw](const MessageID& id) {
      Message fetched(id.accountId, id.providerMessageId);
      fetched.rawRFC822 = Bytes(raw.begin(), raw.end());
      return fetched;
    };
    MailReading reading(store, pool, h);
    const auto loaded = await(reading.loadForReading(m.id));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->bodyPlain.value_or("").rfind("rescued w", 0), 0u) << c.id;
    ASSERT_EQ(logs.size(), 1u) << c.id;
    EXPECT_EQ(logs[0].level, AppLogLevel::info);
    EXPECT_EQ(logs[0].source, QStringLiteral("mime.rescue"));
    EXPECT_EQ(logs[0].message, QString::fromLatin1(c.line) + QString::fromStdString(m.id.storageKey()));
    EXPECT_EQ(logs[0].context, QString());
  }
}

TEST_F(ReadingRoad, DumpRepairIsWrittenAtOnceOrQueuedWhileSyncWrites) {
  const std::string raw = std::string(
      "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"dump-1\"\r\n\r\n"
      "--dump-1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nplain words ") + std::string(400, 'p') +
      "\r\n--dump-1\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
      "<p>caf=C3=A9</p>\r\n--dump-1--\r\n";
  for (const bool contention : {false, true}) {
    Message m(accountId, contention ? "dump-queued" : "dump-now");
    m.subject = "Dump";
    m.mailboxIds = {MailboxID(accountId, "INBOX")};
    m.flags = {MessageFlag::starred};
    m.bodyHtml = SharedText(raw);  // the whole source cached as the body
    store->upsertMessage(m);
    lists.byKey[m.id.storageKey()] = m;
    auto h = hooks();
    bool busy = contention;
    h.writeContentionLikely = [&busy] { return busy; };
    std::vector<MessageID> bodiesStored;
    h.bodyStored = [&](const MessageID& id) { bodiesStored.push_back(id); };
    MailReading reading(store, pool, h);
    const auto loaded = await(reading.loadForReading(m.id, false));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->bodyHtml->str(), "<p>caf\xC3\xA9</p>");
    EXPECT_EQ(lists.get(m.id)->bodyHtml->str(), "<p>caf\xC3\xA9</p>");
    if (contention) {
      EXPECT_EQ(reading.deferredBodyRepairCount(), 1u);
      EXPECT_EQ(store->loadMessage(m.id)->bodyHtml->str(), raw);
      await(reading.flushDeferredBodyRepairPersists());  // still busy: nothing written
      EXPECT_EQ(reading.deferredBodyRepairCount(), 1u);
      EXPECT_TRUE(bodiesStored.empty());
      busy = false;
      await(reading.flushDeferredBodyRepairPersists());
      EXPECT_EQ(reading.deferredBodyRepairCount(), 0u);
    } else {
      // The write runs on the pool; wait for it.
      pool.waitForDone();
      QCoreApplication::processEvents();
    }
    const auto stored = store->loadMessage(m.id).value();
    EXPECT_EQ(stored.bodyHtml->str(), "<p>caf\xC3\xA9</p>");
    EXPECT_EQ(stored.flags, m.flags);
    EXPECT_EQ(bodiesStored, std::vector<MessageID>{m.id}) << "reported once it was written";
  }
}

// Wired to the application model: the message is found in the model's published list, the
// repaired body is published there with the list's own flags kept, and written to the store.
TEST_F(ReadingRoad, ModelListsTakeTheRepairedBody) {
  QTemporaryDir config;
  Preferences preferences(config.filePath(QStringLiteral("config/TovrinMail.json")));
  const MailboxID inbox(accountId, "INBOX");
  const std::vector<Mailbox> folders{Mailbox(std::nullopt, accountId, "INBOX", "Inbox", MailboxRole::inbox)};
  const std::string raw = std::string(
      "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"dump-2\"\r\n\r\n"
      "--dump-2\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>model</p>\r\n--dump-2--\r\n") +
      std::string(400, ' ');
  Message m(accountId, "model-1");
  m.subject = "Model";
  m.mailboxIds = {inbox};
  m.bodyHtml = SharedText(raw);
  store->upsertMailbox(folders[0]);
  store->upsertMessage(m);
  m.flags = {MessageFlag::starred};  // the list's own state, newer than the store's

  auto started = startModel(preferences);
  AppModel& model = *started;
  model.replaceMailboxesInPlace(accountId, folders);
  model.commitMailboxMessageList(inbox, {m}, nullptr);

  auto reading = makeModelMailReading(model);
  const auto loaded = await(reading->loadForReading(m.id, false));
  ASSERT_TRUE(loaded);
  const auto shown = model.messagesInMailbox(inbox);
  ASSERT_TRUE(shown);
  ASSERT_EQ(shown->size(), 1u);
  EXPECT_EQ(shown->front().bodyHtml->str(), "<p>model</p>");
  EXPECT_EQ(shown->front().flags, m.flags);
  model.corePool().waitForDone();
  EXPECT_EQ(store->loadMessage(m.id)->bodyHtml->str(), "<p>model</p>");
}

// Wired to the model and the account's provider registry: a message whose row holds list data
// only (as after a headers-first sync) opens with its body fetched from Dovecot, and the body
// is stored; an account without a provider is never fetched for.
TEST_P(ReadingRoadOnServer, ModelRoadFetchesAMissingBodyThroughTheProviderRegistry) {
  tovrin_test::DovecotPeer dovecot(server());
  dovecot.seed_message("INBOX", kMessage);
  auto bridge = useDovecot(dovecot);
  const MailboxID inbox(accountId, "INBOX");
  syncInbox(bridge);
  auto rows = store->listMessages(inbox);
  ASSERT_EQ(rows.size(), 1u);
  const Message row = listRowOf(rows[0]);
  store->deleteMessage(row.id);
  store->upsertMessage(row);
  ASSERT_FALSE(store->loadMessage(row.id)->bodyHtml);

  QTemporaryDir configDir;
  Preferences preferences(configDir.filePath(QStringLiteral("config/TovrinMail.json")));
  auto started = startModel(preferences);
  AppModel& model = *started;
  const std::vector<Mailbox> folders{Mailbox(std::nullopt, accountId, "INBOX", "Inbox", MailboxRole::inbox)};
  model.replaceMailboxesInPlace(accountId, folders);
  model.commitMailboxMessageList(inbox, {row}, nullptr);

  AccountProviderRegistry registry;
  auto reading = makeModelMailReading(model, providerFetchHooks(registry));
  // No provider yet (the registry is still empty): the list copy as it is, no error.
  auto loaded = await(reading->loadForReading(row.id));
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->bodyHtml);
  EXPECT_EQ(reading->lastErrorMessage(), QString());

  ProviderBuildContext context;
  context.accounts = {account};
  context.store = store;
  registry.replaceContent(AccountProviderBootstrapService::buildProviders(context));
  ASSERT_TRUE(registry.primaryMailProvider(accountId));
  loaded = await(reading->loadForReading(row.id));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(reading->lastErrorMessage(), QString());
  ASSERT_TRUE(loaded->bodyHtml);
  EXPECT_NE(loaded->bodyHtml->str().find("The figures are attached."), std::string::npos);
  ASSERT_EQ(loaded->attachments.size(), 1u);
  const auto shown = model.messagesInMailbox(inbox);
  ASSERT_TRUE(shown && shown->size() == 1u);
  ASSERT_TRUE(shown->front().bodyHtml);
  const auto stored = store->loadMessage(row.id).value();
  ASSERT_TRUE(stored.bodyHtml);
  EXPECT_NE(stored.bodyHtml->str().find("The figures are attached."), std::string::npos);
  EXPECT_EQ(stored.flags, row.flags);
}

// Exchange rows through the model's lists: a row listed under an encoded Exchange id whose
// fetch answers under the canonical id (or whose canonical row is already stored) moves to that
// id - one list row, the old stored row gone, the selection told first; a body without a
// confirmed attachment list is fetched for an Exchange account and never for IMAP.
TEST_F(ReadingRoad, ExchangeIdentityAndAttachmentListsFollowTheServer) {
  QTemporaryDir config;
  Preferences preferences(config.filePath(QStringLiteral("config/TovrinMail.json")));
  Account ews;
  ews.id = AccountID(*Uuid::parse("0000000B-0000-4000-8000-00000000000B"));
  ews.providerType = ProviderType::exchangeEws;
  ews.displayName = "Exchange";
  ews.emailAddress = "tester@exchange.example";
  store->upsertAccount(ews);
  const auto encoded = [](const std::string& item) {
    const QByteArray json = QByteArray("{\"i\":\"") + QByteArray::fromStdString(item) + "\",\"c\":\"ck\"}";
    return "ewsitem:" + json.toBase64().toStdString();
  };
  const MailboxID ewsInbox(ews.id, "inbox");
  const MailboxID imapInbox(accountId, "INBOX");
  store->upsertMailbox(Mailbox(std::nullopt, ews.id, "inbox", "Inbox", MailboxRole::inbox));
  store->upsertMailbox(Mailbox(std::nullopt, accountId, "INBOX", "Inbox", MailboxRole::inbox));
  const auto row = [](const AccountID& account, const std::string& id, const MailboxID& box) {
    Message m(account, id);
    m.subject = "Row " + id;
    m.mailboxIds = {box};
    m.flags = {MessageFlag::starred};
    return m;
  };
  // Fetched under the canonical id.
  const Message fetchedRow = row(ews.id, encoded("AAA"), ewsInbox);
  // Stored under the canonical id already, with its body.
  const Message storedRow = row(ews.id, encoded("BBB"), ewsInbox);
  Message canonicalStored = row(ews.id, "ewsitem:BBB", ewsInbox);
  canonicalStored.bodyHtml = SharedText("<p>stored under the canonical id</p>");
  canonicalStored.storeHasBodyPayload = true;
  canonicalStored.attachmentMetadataConfirmed = true;
  // A body, no attachment list yet.
  Message ewsBody = row(ews.id, "ewsitem:CCC", ewsInbox);
  ewsBody.bodyHtml = SharedText("<p>see the attachment</p>");
  ewsBody.storeHasBodyPayload = true;
  Message imapBody = row(accountId, "imap-1", imapInbox);
  imapBody.bodyHtml = SharedText("<p>no attachment</p>");
  imapBody.storeHasBodyPayload = true;
  for (const auto& m : {fetchedRow, storedRow, canonicalStored, ewsBody, imapBody}) store->upsertMessage(m);

  auto started = startModel(preferences);
  AppModel& model = *started;
  model.replaceMailboxesInPlace(ews.id, {Mailbox(std::nullopt, ews.id, "inbox", "Inbox", MailboxRole::inbox)});
  model.replaceMailboxesInPlace(accountId, {Mailbox(std::nullopt, accountId, "INBOX", "Inbox", MailboxRole::inbox)});
  model.commitMailboxMessageList(ewsInbox, {fetchedRow, storedRow, listRowOf(ewsBody)}, nullptr);
  model.commitMailboxMessageList(imapInbox, {listRowOf(imapBody)}, nullptr);

  std::vector<std::string> fetched;
  MailReading::Hooks extra;
  extra.hasMailProvider = [](const AccountID&) { return true; };
  extra.fetchFullMessage = [&fetched, &ews](const MessageID& id) {
    fetched.push_back(id.providerMessageId);
    Message m(ews.id, id.providerMessageId == "ewsitem:CCC" ? "ewsitem:CCC" : "ewsitem:AAA");
    m.bodyHtml = SharedText("<p>from the server</p>");
    m.attachments = {MessageAttachment{"plan.pdf", "application/pdf", 3, std::nullopt, std::string("YWJj")}};
    return m;
  };
  auto reading = makeModelMailReading(model, extra);
  std::vector<std::pair<std::string, std::string>> moves;
  QObject::connect(reading.get(), &MailReading::messageIdentityChanged,
                   [&moves, &model](const MessageID& previous, const MessageID& current) {
                     // Told before the lists change: the list still holds the old row.
                     const auto shown = model.messagesInMailbox(MailboxID(previous.accountId, "inbox"));
                     EXPECT_TRUE(shown && std::any_of(shown->begin(), shown->end(),
                                                      [&](const Message& m) { return m.id == previous; }));
                     moves.emplace_back(previous.providerMessageId, current.providerMessageId);
                   });
  const auto idsShown = [&model, &ewsInbox] {
    std::vector<std::string> ids;
    for (const auto& m : *model.messagesInMailbox(ewsInbox)) ids.push_back(m.providerMessageId);
    return ids;
  };
  // A unified inbox on screen: made of the folders' lists, it follows them (joined on the pool).
  MailListController unified;
  model.mailSelection()->selectUnifiedMailboxRole(MailboxRole::inbox);
  bindMailList(model, unified, nullptr);
  const auto unifiedIds = [&unified] {
    std::vector<std::string> ids;
    for (int row = 0; row < unified.messages()->rowCount(); ++row)
      if (const Message* m = unified.messages()->messageAt(row)) ids.push_back(m->providerMessageId);
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  const auto unifiedShows = [&unifiedIds](std::vector<std::string> expected) {
    std::sort(expected.begin(), expected.end());
    // processEvents returns at once when nothing is queued: the join on the pool is waited for
    // by the clock, not by a count of passes.
    QElapsedTimer waited;
    waited.start();
    while (unifiedIds() != expected && waited.elapsed() < app_test::kWaitBound) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
      QThread::yieldCurrentThread();
    }
    return unifiedIds() == expected;
  };
  EXPECT_TRUE(unifiedShows({encoded("AAA"), encoded("BBB"), "ewsitem:CCC", "imap-1"}));

  struct Case {
    Message listed;
    std::string expectedId;
    std::string expectedBody;
  };
  const Case cases[] = {{fetchedRow, "ewsitem:AAA", "<p>from the server</p>"},
                        {storedRow, "ewsitem:BBB", "<p>stored under the canonical id</p>"}};
  for (const auto& c : cases) {
    const auto loaded = await(reading->loadForReading(c.listed.id));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->providerMessageId, c.expectedId);
    ASSERT_TRUE(loaded->bodyHtml);
    EXPECT_EQ(loaded->bodyHtml->str(), c.expectedBody);
    ASSERT_FALSE(moves.empty());
    EXPECT_EQ(moves.back(), std::make_pair(c.listed.providerMessageId, c.expectedId));
    model.corePool().waitForDone();
    EXPECT_FALSE(store->loadMessage(c.listed.id)) << "the old row stays behind";
    const auto moved = store->loadMessage(MessageID(ews.id, c.expectedId));
    ASSERT_TRUE(moved);
    ASSERT_TRUE(moved->bodyHtml);
    EXPECT_EQ(moved->flags, c.listed.flags);
    const auto shown = model.messagesInMailbox(ewsInbox);
    const auto it = std::find_if(shown->begin(), shown->end(), [&](const Message& m) { return m.id == moved->id; });
    ASSERT_NE(it, shown->end());
    EXPECT_EQ(it->flags, c.listed.flags);
    ASSERT_TRUE(it->bodyHtml);
  }
  EXPECT_EQ(fetched, std::vector<std::string>{encoded("AAA")}) << "a stored canonical row needs no fetch";
  EXPECT_EQ(idsShown(), (std::vector<std::string>{"ewsitem:AAA", "ewsitem:BBB", "ewsitem:CCC"}));
  EXPECT_TRUE(unifiedShows({"ewsitem:AAA", "ewsitem:BBB", "ewsitem:CCC", "imap-1"})) << "one row each, under the new ids";

  // The attachment list: fetched for Exchange, never for IMAP.
  fetched.clear();
  const auto exchange = await(reading->loadForReading(ewsBody.id));
  ASSERT_TRUE(exchange);
  ASSERT_EQ(exchange->attachments.size(), 1u);
  EXPECT_EQ(exchange->attachments[0].filename, "plan.pdf");
  EXPECT_TRUE(exchange->attachmentMetadataConfirmed);
  EXPECT_EQ(fetched, std::vector<std::string>{"ewsitem:CCC"});
  EXPECT_TRUE(moves.size() == 2u) << "the same id is no move";
  const auto imap = await(reading->loadForReading(imapBody.id));
  ASSERT_TRUE(imap);
  EXPECT_TRUE(imap->attachments.empty());
  EXPECT_EQ(fetched.size(), 1u);
}

// The background download of list rows, route by route over a real store: what the store holds
// decides whether the server is asked; only body fields are written (a repaired header only
// where the stored row still holds the placeholder); the lists learn only that the store holds a
// body, or take a header repaired from the store; failures are logged, never shown.
TEST_F(ReadingRoad, BackgroundPrefetchAsksTheServerOnlyWhenTheStoreCannotServe) {
  enum class Server { none, body, sameHeaders, namedSender, fails };
  struct Case {
    const char* id;
    std::string subject;
    std::optional<std::string> senderName;
    bool listedWithStoredBody;  // the list row's storeHasBodyPayload
    enum { nothing, noBody, rawOnly, realHeaders } stored;
    Server server;
    bool provider;
    // Expected
    int fetches;
    std::optional<std::string> storedBody;  // the body the store holds after
    bool reportedForScan;
    bool markedInMemory;
    std::string subjectInMemory;
    std::optional<std::string> storedSenderName;
    bool logged;
  };
  const std::string raw = "From: Ana <ana@example.org>\r\nSubject: Raw\r\n\r\nonly the source\r\n";
  const Case cases[] = {
      // A row whose store holds only its raw source: confirmed from the store.
      {"raw-only", "Raw", "Ana", true, Case::rawOnly, Server::fails, true, 0, std::nullopt, false, true, "Raw", "Ana", false},
      // The store claims a body it does not have: the server, once.
      {"claimed", "Claimed", "Ana", true, Case::noBody, Server::body, true, 1, "<p>from the server</p>", true, true,
       "Claimed", "Ana", false},
      // A placeholder subject repaired from the store's own copy, no request.
      {"placeholder", "(No subject)", "Ana", false, Case::realHeaders, Server::fails, true, 0, "stored text", false, true,
       "Real subject", "Ana", false},
      // A nameless sender the server cannot name either: fetched, nothing written.
      {"nameless", "Hello", std::nullopt, false, Case::noBody, Server::sameHeaders, true, 1, std::nullopt, false, false,
       "Hello", std::nullopt, false},
      // A nameless sender the server names: the body and the name are written.
      {"named-later", "Hello", std::nullopt, false, Case::noBody, Server::namedSender, true, 1,
       "<p>from the server</p>", true, true, "Hello", "Bob Server", false},
      // No mail provider: nothing at all.
      {"no-provider", "Quiet", "Ana", false, Case::noBody, Server::body, false, 0, std::nullopt, false, false, "Quiet",
       "Ana", false},
      // A failed fetch: one warning, no banner, the row as it was.
      {"failing", "Fails", "Ana", false, Case::noBody, Server::fails, true, 1, std::nullopt, false, false, "Fails", "Ana",
       true},
      // Deleted from the store while the list still showed it: not written back.
      {"gone", "Gone", "Ana", false, Case::nothing, Server::body, true, 1, std::nullopt, false, false, "Gone", "Ana",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    logs.clear();
    Message listed(accountId, c.id);
    listed.subject = c.subject;
    listed.from = MailAddress{c.senderName, "ana@example.org"};
    listed.mailboxIds = {MailboxID(accountId, "INBOX")};
    listed.storeHasBodyPayload = c.listedWithStoredBody;
    if (c.stored != Case::nothing) {
      Message stored = listed;
      stored.storeHasBodyPayload = c.stored != Case::noBody;
      if (c.stored == Case::rawOnly) stored.rawRFC822 = Bytes(raw.begin(), raw.end());
      if (c.stored == Case::realHeaders) {
        stored.subject = "Real subject";
        stored.bodyPlain = "stored text";
      }
      // A flag a sync wrote after the row was listed.
      stored.flags = {MessageFlag::starred};
      store->upsertMessage(stored);
    }
    lists.byKey[listed.id.storageKey()] = listed;

    auto h = hooks();
    h.hasMailProvider = [&c](const AccountID&) { return c.provider; };
    int fetches = 0;
    h.fetchFullMessage = [&](const MessageID& id) {
      ++fetches;
      if (c.server == Server::fails) throw ProviderError::networkTimeout();
      Message fetched(id.accountId, id.providerMessageId);
      fetched.subject = listed.subject;
      fetched.from = listed.from;
      if (c.server == Server::namedSender) fetched.from.name = "Bob Server";
      fetched.bodyHtml = SharedText("<p>from the server</p>");
      return fetched;
    };
    std::vector<MessageID> reported;
    h.bodyStored = [&reported](const MessageID& id) { reported.push_back(id); };
    MailReading reading(store, pool, h);
    await(reading.persistFullMessageBodyToStore(listed.id, listed));

    EXPECT_EQ(fetches, c.fetches);
    EXPECT_EQ(reading.lastErrorMessage(), QString()) << "background work shows no banner";
    EXPECT_EQ(reported.size(), c.reportedForScan ? 1u : 0u);
    const auto memory = lists.get(listed.id).value();
    EXPECT_EQ(memory.storeHasBodyPayload, c.markedInMemory || c.listedWithStoredBody);
    EXPECT_EQ(memory.subject, c.subjectInMemory);
    if (c.stored != Case::realHeaders) {
      EXPECT_FALSE(memory.bodyHtml || memory.bodyPlain || memory.rawRFC822) << "heavy fields stay in the store";
    }
    const auto stored = store->loadMessage(listed.id);
    if (c.stored == Case::nothing) {
      EXPECT_FALSE(stored) << "a deleted message is not written back";
    } else {
      ASSERT_TRUE(stored);
      EXPECT_EQ(stored->flags, std::set<MessageFlag>{MessageFlag::starred}) << "the sync's flag was undone";
      const std::optional<std::string> body = stored->bodyHtml ? std::optional(stored->bodyHtml->str()) : stored->bodyPlain;
      EXPECT_EQ(body, c.storedBody);
      EXPECT_EQ(stored->from.name, c.storedSenderName);
    }
    if (c.logged) {
      ASSERT_EQ(logs.size(), 1u);
      EXPECT_EQ(logs[0].level, AppLogLevel::warning);
      EXPECT_EQ(logs[0].source, QStringLiteral("mail.body.prefetch"));
      EXPECT_EQ(logs[0].message, QStringLiteral("Background body prefetch failed for failing"));
      EXPECT_EQ(logs[0].context, QString());
    } else {
      EXPECT_TRUE(logs.empty());
    }
  }
}

// Against Dovecot, wired to the model and the provider registry: a row synced without its body
// is downloaded in the background, its body stored with the sync's flags kept; the shown row
// only learns that the store holds it; opening it then asks no server, and the phishing checks
// find on the background copy what they find on the opened one.
TEST_P(ReadingRoadOnServer, BackgroundDownloadStoresTheBodyAndScansItAsOpeningWould) {
  std::string raw =
      "From: \"Example Bank security@example-bank.com\" <alerts@notify-mailer.example.net>\r\n"
      "Reply-To: support@verify-now.example.ru\r\nTo: tester@example.org\r\nSubject: Account suspended\r\n"
      "Message-ID: <phish1@notify-mailer.example.net>\r\nDate: Tue, 15 Dec 2026 11:00:00 +0000\r\n"
      "MIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n";
  {
    std::ifstream html(std::string(TOVRIN_FIXTURES_DIR) + "/mime/phishing/phish_bank.html", std::ios::binary);
    raw += std::string(std::istreambuf_iterator<char>(html), {});
  }
  tovrin_test::DovecotPeer dovecot(server());
  dovecot.seed_message("INBOX", raw);
  auto bridge = useDovecot(dovecot);
  const MailboxID inbox(accountId, "INBOX");
  syncInbox(bridge);
  auto rows = store->listMessages(inbox);
  ASSERT_EQ(rows.size(), 1u);
  // Stored as a headers-first sync leaves it, with a flag set since.
  Message row = listRowOf(rows[0]);
  store->deleteMessage(row.id);
  Message storedRow = row;
  storedRow.flags.insert(MessageFlag::starred);
  store->upsertMessage(storedRow);
  ASSERT_FALSE(store->loadMessage(row.id)->bodyHtml);

  QTemporaryDir configDir;
  Preferences preferences(configDir.filePath(QStringLiteral("config/TovrinMail.json")));
  auto started = startModel(preferences);
  AppModel& model = *started;
  model.replaceMailboxesInPlace(accountId, {Mailbox(std::nullopt, accountId, "INBOX", "Inbox", MailboxRole::inbox)});
  model.commitMailboxMessageList(inbox, {row}, nullptr);

  AccountProviderRegistry registry;
  ProviderBuildContext context;
  context.accounts = {account};
  context.store = store;
  registry.replaceContent(AccountProviderBootstrapService::buildProviders(context));
  auto extra = providerFetchHooks(registry);
  std::atomic<int> fetches{0};
  extra.mailFetcher = [&registry, &fetches](const AccountID& id) -> std::function<Message(const MessageID&)> {
    auto provider = registry.primaryMailProvider(id);
    if (!provider) return nullptr;
    return [provider, &fetches](const MessageID& m) {
      ++fetches;
      return provider->fetchMessage(m);
    };
  };
  // The fetch that stores the body itself counts the same.
  extra.storingFetcher = [&registry, &fetches](const AccountID& id) -> MailReading::Hooks::StoringFetch {
    auto provider = registry.primaryMailProvider(id);
    if (!provider) return nullptr;
    return [provider, &fetches](const MessageID& m, const std::string& storePath) {
      ++fetches;
      return provider->fetchAndStoreMessage(m, storePath);
    };
  };
  std::vector<MessageID> reported;
  extra.bodyStored = [&reported](const MessageID& id) { reported.push_back(id); };
  auto reading = makeModelMailReading(model, extra);

  await(reading->persistFullMessageBodyToStore(row.id, row));
  EXPECT_EQ(fetches.load(), 1);
  EXPECT_EQ(reported, std::vector<MessageID>{row.id}) << "the fetched body goes to the phishing checks";
  const auto stored = store->loadMessage(row.id).value();
  ASSERT_TRUE(stored.bodyHtml);
  EXPECT_NE(stored.bodyHtml->str().find("urgent action required"), std::string::npos);
  EXPECT_TRUE(stored.storeHasBodyPayload);
  EXPECT_EQ(stored.flags, storedRow.flags) << "the flag set since the listing was undone";
  auto shown = model.messagesInMailbox(inbox);
  ASSERT_TRUE(shown && shown->size() == 1u);
  EXPECT_TRUE(shown->front().storeHasBodyPayload);
  EXPECT_FALSE(shown->front().bodyHtml || shown->front().rawRFC822) << "the body stays in the store";

  SecuritySettingsStore settings(preferences);
  const auto background = PhishingScanService::scanAndPersist(stored, *store, settings);
  EXPECT_NE(background.severity, PhishingSeverity::none);

  // Opened: from the store, no second request; the checks see the same message.
  const auto opened = await(reading->loadForReading(row.id));
  ASSERT_TRUE(opened && opened->bodyHtml);
  EXPECT_EQ(fetches.load(), 1);
  EXPECT_EQ(PhishingScanService::scanAndPersist(*opened, *store, settings), background);
}

// An Exchange row fetched in the background whose answer carries the canonical id: the body is
// stored under that id, the old row goes, the lists are told to follow, and the body goes to the
// phishing checks under the new id.
TEST_F(ReadingRoad, BackgroundFetchUnderTheCanonicalExchangeIdMovesTheRow) {
  Account ews;
  ews.id = AccountID(*Uuid::parse("0000000C-0000-4000-8000-00000000000C"));
  ews.providerType = ProviderType::exchangeEws;
  ews.displayName = "Exchange";
  ews.emailAddress = "tester@exchange.example";
  store->upsertAccount(ews);
  const QByteArray json = QByteArray("{\"i\":\"DDD\",\"c\":\"ck\"}");
  Message listed(ews.id, "ewsitem:" + json.toBase64().toStdString());
  listed.subject = "Moved";
  listed.from = MailAddress{std::string("Ana"), "ana@example.org"};
  listed.mailboxIds = {MailboxID(ews.id, "inbox")};
  listed.flags = {MessageFlag::starred};
  store->upsertMessage(listed);
  lists.byKey[listed.id.storageKey()] = listed;
  auto h = hooks();
  h.fetchFullMessage = [](const MessageID& id) {
    Message m(id.accountId, "ewsitem:DDD");
    m.bodyHtml = SharedText("<p>canonical</p>");
    return m;
  };
  std::vector<MessageID> reported;
  h.bodyStored = [&reported](const MessageID& id) { reported.push_back(id); };
  MailReading reading(store, pool, h);
  std::vector<std::pair<std::string, std::string>> moves;
  QObject::connect(&reading, &MailReading::messageIdentityChanged, [&moves](const MessageID& from, const MessageID& to) {
    moves.emplace_back(from.providerMessageId, to.providerMessageId);
  });
  await(reading.persistFullMessageBodyToStore(listed.id, listed));

  const MessageID canonical(ews.id, "ewsitem:DDD");
  EXPECT_EQ(moves, (std::vector<std::pair<std::string, std::string>>{{listed.providerMessageId, "ewsitem:DDD"}}));
  EXPECT_EQ(reported, std::vector<MessageID>{canonical});
  EXPECT_FALSE(store->loadMessage(listed.id)) << "the old row stays behind";
  const auto moved = store->loadMessage(canonical);
  ASSERT_TRUE(moved && moved->bodyHtml);
  EXPECT_EQ(moved->bodyHtml->str(), "<p>canonical</p>");
  EXPECT_EQ(moved->flags, listed.flags);
  EXPECT_TRUE(lists.get(listed.id)->storeHasBodyPayload);
  EXPECT_FALSE(lists.get(listed.id)->bodyHtml);
}

// A message opened while a sync fetches its body: the reader waits for that fetch and reads the
// stored copy instead of asking the server a second time; when the sync's fetch stored nothing,
// the reader fetches it itself, once. A reader that began first claims its fetch: the sync's run
// meanwhile leaves that message to it (through the core's own claim).
TEST_P(ReadingRoadOnServer, AMessageASyncIsFetchingIsReadFromTheStoreAfterIt) {
  enum class Sync { storesTheBody, fails, afterTheReader };
  struct Case {
    const char* name;
    Sync sync;
    int fetches;
  };
  const Case cases[] = {
      {"the sync stores the body", Sync::storesTheBody, 0},
      {"the sync's fetch fails", Sync::fails, 1},
      {"the sync runs while the reader fetches", Sync::afterTheReader, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tovrin_test::TempDir caseDir;
    path = (caseDir.path() / "tovrinmail.sqlite").string();
    store = std::make_shared<CoreMailStore>(path, secrets);
    store->upsertAccount(account);
    lists.byKey.clear();
    tovrin_test::DovecotPeer dovecot(server());
    dovecot.seed_message("INBOX", kMessage);
    auto bridge = useDovecot(dovecot);
    tovrin_bindings::CoreSyncSession sync(path, sessionAccountIdText(accountId), "imapSmtp", bridge);
    const Message row = listedWithoutBody(sync);
    ASSERT_FALSE(store->loadMessage(row.id)->bodyHtml);
    // The folder's sync, fetching the bodies the list waits for.
    const auto syncTheFolder = [&] {
      store->saveSyncToken(MailboxID(accountId, "INBOX"), "");
      sync.refreshMailboxJson(inboxJson());
    };

    auto provider = std::make_shared<CoreMailProvider>(account, bridge);
    auto h = hooks();
    int fetches = 0;
    bool syncLeftItToTheReader = false;
    h.mailFetcher = [&, provider](const AccountID&) -> std::function<Message(const MessageID&)> {
      return [&, provider](const MessageID& id) {
        ++fetches;
        if (c.sync == Sync::afterTheReader) {
          syncTheFolder();
          syncLeftItToTheReader = !store->loadMessage(id)->bodyHtml;
        }
        return provider->fetchMessage(id);
      };
    };
    h.syncFetches = [&, provider](const AccountID&) {
      MailReading::SyncFetches syncs;
      if (c.sync == Sync::afterTheReader) {
        syncs.awaitOrClaim = [provider](const MessageID& id) { return provider->awaitOrClaimBodyFetch(id); };
        syncs.release = [provider](const MessageID& id) { provider->releaseBodyFetch(id); };
        return syncs;
      }
      syncs.awaitOrClaim = [&](const MessageID&) {
        if (c.sync == Sync::storesTheBody) syncTheFolder();
        return true;
      };
      return syncs;
    };
    MailReading reading(store, pool, h);
    const auto loaded = await(reading.loadForReading(row.id));

    EXPECT_EQ(fetches, c.fetches);
    if (c.sync == Sync::afterTheReader) {
      EXPECT_TRUE(syncLeftItToTheReader) << "the sync fetched it too";
    }
    EXPECT_EQ(reading.lastErrorMessage(), QString());
    ASSERT_TRUE(loaded && loaded->bodyHtml);
    EXPECT_NE(loaded->bodyHtml->str().find("The figures are attached."), std::string::npos);
    ASSERT_EQ(loaded->attachments.size(), 1u);
    EXPECT_EQ(loaded->attachments[0].filename, "q.csv");
    EXPECT_TRUE(MailReading::isCompleteForReading(*loaded));
    const auto memory = lists.get(row.id).value();
    ASSERT_TRUE(memory.bodyHtml) << "the lists did not learn the body";
    const auto stored = store->loadMessage(row.id).value();
    ASSERT_TRUE(stored.rawRFC822);
    const auto csv = mime::decodeAttachment(*stored.rawRFC822, loaded->attachments[0].partIndex.value_or(-1));
    ASSERT_TRUE(csv);
    EXPECT_EQ(std::string(csv->data.begin(), csv->data.end()), "a,b\n1,2\n");
    ASSERT_TRUE(pool.waitForDone(app_test::kWaitBound));
    // The claim ended with the reader's write: the next sync finds the message stored.
    syncTheFolder();
    EXPECT_TRUE(store->listMessagesPendingListDisplay(MailboxID(accountId, "INBOX"), 10).empty());
  }
}

// A reader's fetch that fails ends its claim: the folder's next sync fetches the body.
TEST_P(ReadingRoadOnServer, AFailedFetchLeavesTheMessageToTheSync) {
  tovrin_test::DovecotPeer dovecot(server());
  dovecot.seed_message("INBOX", kMessage);
  auto bridge = useDovecot(dovecot);
  tovrin_bindings::CoreSyncSession sync(path, sessionAccountIdText(accountId), "imapSmtp", bridge);
  const Message row = listedWithoutBody(sync);

  auto provider = std::make_shared<CoreMailProvider>(account, bridge);
  auto h = hooks();
  h.mailFetcher = [](const AccountID&) -> std::function<Message(const MessageID&)> {
    return [](const MessageID&) -> Message { throw ProviderError::networkTimeout(); };
  };
  h.syncFetches = [provider](const AccountID&) {
    MailReading::SyncFetches syncs;
    syncs.awaitOrClaim = [provider](const MessageID& id) { return provider->awaitOrClaimBodyFetch(id); };
    syncs.release = [provider](const MessageID& id) { provider->releaseBodyFetch(id); };
    return syncs;
  };
  MailReading reading(store, pool, h);
  const auto loaded = await(reading.loadForReading(row.id));
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->bodyHtml);
  EXPECT_NE(reading.lastErrorMessage(), QString());
  ASSERT_TRUE(pool.waitForDone(app_test::kWaitBound));

  store->saveSyncToken(MailboxID(accountId, "INBOX"), "");
  sync.refreshMailboxJson(inboxJson());
  const auto stored = store->loadMessage(row.id).value();
  ASSERT_TRUE(stored.bodyHtml) << "the sync left the message to a reader that failed";
  EXPECT_NE(stored.bodyHtml->str().find("The figures are attached."), std::string::npos);
}

// A large message the reader fetches itself (no sync has it) is fetched and stored by the core in
// one call and crosses back as its text: neither its source nor a JSON text of it is held on this
// side (fetched as JSON and written back as JSON, it was held several times over). Its stored
// source is the one sent, and its attachment, written from the store, the one attached.
TEST_P(ReadingRoadOnServer, ALargeMessageTheReaderFetchesIsStoredByTheCoreAndCrossesAsItsText) {
  std::string attached(3 * 1024 * 1024 + 5, '\0');
  std::uint32_t seed = 2463534242u;
  for (char& c : attached) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    c = static_cast<char>(seed);
  }
  const QByteArray base64 = QByteArray::fromRawData(attached.data(), qsizetype(attached.size())).toBase64();
  std::string encoded;
  for (qsizetype at = 0; at < base64.size(); at += 76) encoded += base64.mid(at, 76).toStdString() + "\r\n";
  const std::string raw =
      "From: Scanner <scanner@example.org>\r\nTo: tester@example.org\r\nSubject: Large scan\r\n"
      "Message-ID: <large-scan@example.org>\r\nDate: Mon, 4 Jan 2027 09:00:00 +0000\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"large\"\r\n\r\n--large\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n\r\nLARGE-SCAN-MARKER attached.\r\n--large\r\n"
      "Content-Type: application/pdf; name=\"scan.pdf\"\r\nContent-Disposition: attachment; filename=\"scan.pdf\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n" +
      encoded + "--large--\r\n";
  tovrin_test::DovecotPeer dovecot(server());
  dovecot.seed_message("INBOX", raw);
  auto bridge = useDovecot(dovecot);
  tovrin_bindings::CoreSyncSession sync(path, sessionAccountIdText(accountId), "imapSmtp", bridge);
  const Message row = listedWithoutBody(sync);
  ASSERT_FALSE(store->loadMessageText(row.id)->bodyPlain);

  AccountProviderRegistry registry;
  ProviderBuildContext context;
  context.accounts = {account};
  context.store = store;
  registry.replaceContent(AccountProviderBootstrapService::buildProviders(context));
  MailReading::Hooks h = providerFetchHooks(registry);
  const MailReading::Hooks shown = hooks();
  h.messageById = shown.messageById;
  h.applyBodyUpdate = shown.applyBodyUpdate;
  h.hasMailProvider = shown.hasMailProvider;
  h.log = shown.log;
  std::optional<Message> loaded;
  {
    MailReading reading(store, pool, h);
    large_allocations::watch(raw.size() / 2);
    loaded = await(reading.loadForReading(row.id));
    ASSERT_TRUE(pool.waitForDone(app_test::kWaitBound));
    large_allocations::gWatchedSize = 0;
    EXPECT_EQ(reading.lastErrorMessage(), QString());
  }
  // The fetch's literal, kept as the stored source, with room to spare; none of it in JSON (the
  // JSON road held 2.3 times the source).
  EXPECT_LE(large_allocations::gLargeBytesPeak.load(), std::int64_t(raw.size() * 3 / 2))
      << "held " << large_allocations::gLargeBytesPeak.load() / 1024 << " KB in "
      << large_allocations::gLargeAllocations.load() << " large blocks for a source of " << raw.size() / 1024 << " KB";
  ASSERT_TRUE(loaded && loaded->bodyPlain);
  EXPECT_NE(loaded->bodyPlain->find("LARGE-SCAN-MARKER"), std::string::npos);
  ASSERT_EQ(loaded->attachments.size(), 1u);
  EXPECT_EQ(loaded->attachments[0].filename, "scan.pdf");
  ASSERT_TRUE(loaded->attachments[0].partIndex);
  EXPECT_TRUE(MailReading::isCompleteForReading(*loaded));
  EXPECT_TRUE(!loaded->rawRFC822 || loaded->rawRFC822->empty()) << "the reader keeps the source";
  const auto listed = lists.get(row.id);
  ASSERT_TRUE(listed);
  EXPECT_TRUE(!listed->rawRFC822 || listed->rawRFC822->empty()) << "the lists keep the source";

  const auto stored = store->loadMessage(row.id).value();
  ASSERT_TRUE(stored.rawRFC822);
  EXPECT_TRUE(std::equal(stored.rawRFC822->begin(), stored.rawRFC822->end(), raw.begin(), raw.end()));
  ASSERT_TRUE(stored.bodyPlain);
  EXPECT_NE(stored.bodyPlain->find("LARGE-SCAN-MARKER"), std::string::npos);
  EXPECT_EQ(stored.flags, row.flags);
  EXPECT_EQ(store->searchMessages(accountId, std::nullopt, "LARGE-SCAN-MARKER", 10).size(), 1u);
  // Written from the stored source, the attachment is the one sent, byte for byte.
  const auto file = dir.path() / "scan.pdf";
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const auto written = store->writeSourcePart(row.id, *loaded->attachments[0].partIndex, fd);
  ::close(fd);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, std::int64_t(attached.size()));
  std::ifstream in(file, std::ios::binary);
  const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(saved == attached) << "the saved attachment differs from the one sent";
}
