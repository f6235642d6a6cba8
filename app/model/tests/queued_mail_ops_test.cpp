// Queued mail-operation payloads: their JSON, their keys, and what the store does with the keys
// (a real store file behind the real core).
#include "tovrin_app_model/queued_mail_ops.hpp"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "tovrin_app_adapters/core_mail_store.hpp"

using namespace tovrin_app;

namespace {

// The UUID text is uppercase here, while kAccountLower spells the same digits in lowercase. The
// payload checks compare against the lowercase form, so they also pin the letter case in which
// account ids are written.
const AccountID kAccount(*Uuid::parse("0000000A-0000-4000-8000-00000000000A"));
const std::string kAccountLower = "0000000a-0000-4000-8000-00000000000a";

MailboxID box(const std::string& id) { return MailboxID(kAccount, id); }

Message message(const std::string& providerId, std::vector<MailboxID> folders = {}) {
  Message m(kAccount, providerId);
  m.mailboxIds = std::move(folders);
  return m;
}

nlohmann::json parsed(const std::string& text) { return nlohmann::json::parse(text); }

// Returns the top-level keys in the order they stand in the text. This needs ordered_json: the
// default nlohmann::json object sorts its keys, which would hide a change in the writer's order.
std::vector<std::string> keys(const std::string& text) {
  std::vector<std::string> out;
  const auto object = nlohmann::ordered_json::parse(text);
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

}  // namespace

TEST(QueuedMailOps, FlagChangeWithNothingOptionalHasTwoKeys) {
  // This message has no folder, no sync version and an id that is not a number, so mailboxId,
  // syncVersion and uid have nothing to hold. Their keys must then be left out, not written as
  // null.
  auto m = message("not-a-number");
  m.flags = {MessageFlag::read, MessageFlag::starred};
  const auto json = toPayloadJson(queuedUpdateFlags(m));
  EXPECT_EQ(keys(json), (std::vector<std::string>{"messageId", "flags"}));
  const auto j = parsed(json);
  EXPECT_EQ(j["messageId"]["accountId"], kAccountLower);
  EXPECT_EQ(j["messageId"]["providerMessageId"], "not-a-number");
  EXPECT_EQ(j["flags"].size(), 2u);

  // An empty flag set must still be written as an empty array. Were the key left out, the lookup
  // would yield null, which does not equal [].
  m.flags.clear();
  EXPECT_EQ(parsed(toPayloadJson(queuedUpdateFlags(m)))["flags"], nlohmann::json::array());
}

TEST(QueuedMailOps, FlagChangeCarriesFolderUidAndVersionInOrder) {
  // With two folders on the message, the first one becomes mailboxId, and the id "4711" also
  // yields the number 4711 as uid.
  auto m = message("4711", {box("INBOX"), box("Archive")});
  m.syncVersion = "v9";
  const auto json = toPayloadJson(queuedUpdateFlags(m));
  EXPECT_EQ(keys(json), (std::vector<std::string>{"messageId", "mailboxId", "uid", "flags", "syncVersion"}));
  EXPECT_EQ(parsed(json)["mailboxId"]["providerMailboxId"], "INBOX");
  EXPECT_EQ(parsed(json)["uid"], 4711);
  EXPECT_EQ(payloadFromJson<QueuedUpdateFlags>(json), queuedUpdateFlags(m));
}

TEST(QueuedMailOps, ProviderIdsReadAsUids) {
  // The whole string must be a signed decimal number that fits in 64 bits. A leading plus is
  // accepted, but a lone sign, a leading space, trailing letters or empty text give nullopt.
  // 9223372036854775808 is one above INT64_MAX and must be refused, not wrapped or clamped.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases{
      {"4711", 4711},
      {"+12", 12},
      {"-3", -3},
      {"9223372036854775807", INT64_MAX},
      {"12a", std::nullopt},
      {"+", std::nullopt},
      {" 12", std::nullopt},
      {"", std::nullopt},
      {"9223372036854775808", std::nullopt},
  };
  for (const auto& [id, expected] : cases) EXPECT_EQ(providerMessageUid(id), expected) << id;
}

TEST(QueuedMailOps, DeleteKeysPermanentAndTrashAsTheWriterHasThem) {
  const std::vector<Mailbox> folders{Mailbox(std::nullopt, kAccount, "INBOX", "Inbox", MailboxRole::inbox),
                                     Mailbox(std::nullopt, kAccount, "Trash", "Trash", MailboxRole::trash)};
  const auto m = message("7", {box("INBOX")});

  // Permanent deletion wins over the trash folder: box("Trash") is passed in, yet no target is
  // written.
  const auto permanent = parsed(toPayloadJson(queuedDelete(m, true, box("Trash"), folders)));
  EXPECT_EQ(permanent["permanent"], true);
  EXPECT_FALSE(permanent.contains("targetTrashMailboxId"));

  // A false permanent flag is expressed by the missing key, so a reader must take absence as
  // false.
  const auto toTrash = parsed(toPayloadJson(queuedDelete(m, false, box("Trash"), folders)));
  EXPECT_FALSE(toTrash.contains("permanent"));
  EXPECT_EQ(toTrash["targetTrashMailboxId"]["providerMailboxId"], "Trash");

  // The folder list still holds a mailbox with the trash role, but it is not used to fill in a
  // target the caller did not give.
  const auto noTrash = parsed(toPayloadJson(queuedDelete(m, false, std::nullopt, folders)));
  EXPECT_FALSE(noTrash.contains("permanent"));
  EXPECT_FALSE(noTrash.contains("targetTrashMailboxId"));
}

TEST(QueuedMailOps, FolderOfADeletedMessage) {
  const std::vector<Mailbox> folders{Mailbox(std::nullopt, kAccount, "INBOX", "Inbox", MailboxRole::inbox),
                                     Mailbox(std::nullopt, kAccount, "Trash", "Trash", MailboxRole::trash),
                                     Mailbox(std::nullopt, kAccount, "Archive", "Archive", MailboxRole::archive)};
  struct Case {
    std::vector<std::string> folders;
    std::optional<std::string> expected;
  };
  // A known folder other than trash is preferred, whatever its position: {"Trash", "INBOX"} gives
  // INBOX, and {"Unknown", "Archive"} skips the id that is not in the list. When no such folder
  // exists, the message's own folder is still returned, even if it is trash or unknown. Only a
  // message without folders gives nullopt.
  const std::vector<Case> cases{
      {{"Trash", "INBOX"}, "INBOX"},
      {{"Trash"}, "Trash"},
      {{"Unknown", "Archive"}, "Archive"},
      {{"Unknown"}, "Unknown"},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<MailboxID> ids;
    for (const auto& f : c.folders) ids.push_back(box(f));
    const auto got = folderOfDeletedMessage(message("1", ids), folders);
    EXPECT_EQ(got ? std::optional<std::string>(got->providerMailboxId) : std::nullopt, c.expected);
  }
}

TEST(QueuedMailOps, NewFolderKeys) {
  // The name is trimmed and lowercased for the key, and "root" takes the place of a missing
  // parent. The local id is not part of the key, so two creations of the same name under the same
  // parent share one.
  QueuedCreateMailbox top{"  Reports \n", std::nullopt, "local:X"};
  EXPECT_EQ(top.mailOpDedupKey(), "create:root:reports");
  // Only the name is lowercased; the parent id keeps its case, as "Projects" shows.
  QueuedCreateMailbox child{"REPORTS", box("Projects"), "local:Y"};
  EXPECT_EQ(child.mailOpDedupKey(), "create:Projects:reports");
  // Lowercasing must cover letters outside ASCII, so a bytewise ASCII conversion would fail here.
  QueuedCreateMailbox unicode{"ÄRGER", std::nullopt, "local:Z"};
  EXPECT_EQ(unicode.mailOpDedupKey(), "create:root:ärger");
}

TEST(QueuedMailOps, EveryRecordReadsBackWhatItWrote) {
  MessageDraft draft;
  draft.accountId = kAccount;
  draft.fromEmail = "me@example.test";
  draft.to = {MailAddress{std::nullopt, "you@example.test"}};
  draft.subject = "Hello";
  draft.bodyPlain = "Hi";
  draft.serverDraftMessageId = MessageID(kAccount, "d1");
  const QueuedSendMessage send{draft, MessageID(kAccount, "outbox-1")};
  EXPECT_EQ(payloadFromJson<QueuedSendMessage>(toPayloadJson(send)), send);

  const QueuedMove move{MessageID(kAccount, "5"), box("INBOX"), 5, box("Archive"), "v1", "<m5@example.org>"};
  EXPECT_EQ(payloadFromJson<QueuedMove>(toPayloadJson(move)), move);
  const QueuedRenameMailbox rename{box("Old"), "New", "Old"};
  EXPECT_EQ(payloadFromJson<QueuedRenameMailbox>(toPayloadJson(rename)), rename);
  const QueuedDeleteMailbox drop{box("Old"), "Old", MailboxRole::custom};
  EXPECT_EQ(payloadFromJson<QueuedDeleteMailbox>(toPayloadJson(drop)), drop);
  EXPECT_EQ(parsed(toPayloadJson(drop))["role"], "custom");
  const QueuedCreateMailbox create{"Reports", box("Projects"), "local:ABC"};
  EXPECT_EQ(payloadFromJson<QueuedCreateMailbox>(toPayloadJson(create)), create);
  EXPECT_EQ(payloadFromJson<QueuedMarkAllRead>(toPayloadJson(QueuedMarkAllRead{box("INBOX")})).mailboxId, box("INBOX"));
  // Hashing a separate copy shows that the hash follows the payload's contents, not the identity
  // of the object.
  EXPECT_EQ(payloadHash(move), payloadHash(QueuedMove(move)));
}

TEST(QueuedMailOps, NullOptionalsReadAsAbsentAndMissingRequiredKeysFail) {
  // The raw string is closed and reopened around kAccountLower so that the account id can be
  // spliced into the JSON.
  const std::string withNulls = R"({"messageId":{"accountId":")" + kAccountLower +
                                R"(","providerMessageId":"9"},"mailboxId":null,"uid":null,"flags":[],"syncVersion":null})";
  const auto read = payloadFromJson<QueuedUpdateFlags>(withNulls);
  EXPECT_FALSE(read.mailboxId);
  EXPECT_FALSE(read.uid);
  EXPECT_FALSE(read.syncVersion);
  EXPECT_EQ(read, payloadFromJson<QueuedUpdateFlags>(R"({"messageId":{"accountId":")" + kAccountLower +
                                                     R"(","providerMessageId":"9"},"flags":[]})"));

  EXPECT_THROW(payloadFromJson<QueuedUpdateFlags>(R"({"flags":[]})"), JsonDecodeError);
  // Null counts as absent only for optional fields; for the required targetMailboxId it is an
  // error.
  EXPECT_THROW(payloadFromJson<QueuedMove>(R"({"messageId":{"accountId":")" + kAccountLower +
                                           R"(","providerMessageId":"9"},"targetMailboxId":null})"),
               JsonDecodeError);
  // Malformed text must surface as JsonDecodeError too, so callers need not catch the JSON
  // library's own parse exception.
  EXPECT_THROW(payloadFromJson<QueuedSendMessage>("not json"), JsonDecodeError);
}

// The keys do their work in the store: a newer operation of the same kind and key replaces an
// older one; sends never replace each other; the outbox cancel finds sends by their outbox copy.
TEST(QueuedMailOps, TheStoreKeepsOneOperationPerKey) {
  // Declared before the store so that it is destroyed after it: the store goes away before its
  // directory is removed.
  QTemporaryDir dir;
  CoreMailStore store(dir.filePath(QStringLiteral("store.sqlite")).toStdString());
  store.migrate();
  Account account;
  account.id = kAccount;
  account.displayName = "A";
  account.emailAddress = "a@example.test";
  store.upsertAccount(account);
  const Instant now = instantFromUnixSeconds(1'700'000'000);

  auto m = message("11", {box("INBOX")});
  m.flags = {MessageFlag::read};
  store.enqueueMailOp(queuedMailOp(kAccount, MailOpType::updateFlags, toPayloadJson(queuedUpdateFlags(m)),
                                   m.providerMessageId, now));
  // Same type and same message id as the operation above, so this one replaces it. The move below
  // shares the id but has another type, so it is kept beside it.
  m.flags = {MessageFlag::read, MessageFlag::starred};
  store.enqueueMailOp(queuedMailOp(kAccount, MailOpType::updateFlags, toPayloadJson(queuedUpdateFlags(m)),
                                   m.providerMessageId, now));
  store.enqueueMailOp(queuedMailOp(kAccount, MailOpType::moveMessage,
                                   toPayloadJson(queuedMove(m, box("INBOX"), box("Archive"))), m.providerMessageId,
                                   now));
  MessageDraft draft;
  draft.accountId = kAccount;
  draft.fromEmail = "a@example.test";
  const QueuedSendMessage first{draft, MessageID(kAccount, "outbox-1")};
  const QueuedSendMessage second{draft, MessageID(kAccount, "outbox-2")};
  // The first send is queued twice with an identical payload. Sends are given no key, so both
  // copies must remain.
  for (const auto* send : {&first, &first, &second})
    store.enqueueMailOp(queuedMailOp(kAccount, MailOpType::sendMessage, toPayloadJson(*send), std::nullopt, now));

  // The cut-off lies far after the queueing time and the limit of 100 exceeds the six operations
  // queued, so neither can hide one from the counts.
  const auto due = store.fetchDueMailOps(100, instantFromUnixSeconds(4'000'000'000));
  // Stops the test here if an operation was set aside, since the counts below look only at
  // due.ops.
  ASSERT_TRUE(due.setAside.empty());
  int flagOps = 0, moves = 0, sendsOfFirst = 0, sends = 0;
  for (const auto& op : due.ops) {
    EXPECT_EQ(op.attempts, 0);
    EXPECT_FALSE(op.lastError);
    if (op.type == MailOpType::updateFlags) {
      ++flagOps;
      // Checks that the surviving payload is the newer one; a store that kept the older operation
      // would also pass the count but would hold only the read flag.
      EXPECT_EQ(payloadFromJson<QueuedUpdateFlags>(op.payloadJSON).flags,
                (std::set<MessageFlag>{MessageFlag::read, MessageFlag::starred}));
    }
    if (op.type == MailOpType::moveMessage) ++moves;
    // Called for every operation, whatever its type. The total of three sends therefore also shows
    // that flag changes and moves are not read as sends.
    if (const auto send = readQueuedSend(op)) {
      ++sends;
      if (send->outboxMessageId == first.outboxMessageId) ++sendsOfFirst;
    }
  }
  // Six operations went in and five remain: one flag change, one move and three sends, two of them
  // sharing the outbox id "outbox-1".
  EXPECT_EQ(flagOps, 1);
  EXPECT_EQ(moves, 1);
  EXPECT_EQ(sends, 3);
  EXPECT_EQ(sendsOfFirst, 2);
}
