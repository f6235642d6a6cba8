// A store of generated messages in one inbox, for the application's start-up benches.
#pragma once

#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "tovrin_app_adapters/core_mail_store.hpp"
#include "no_secrets.hpp"

namespace tovrin_app::bench {

// Seeding opens a store through the same helper a caller can use, brings its schema up, writes the
// account and its inbox, then the messages in batches, and lets its own handle go on return.
inline std::shared_ptr<MailStore> openStore(const std::string& path) {
  return std::make_shared<CoreMailStore>(path, std::make_shared<NoSecrets>());
}

// One account with one inbox of `count` short plain messages a minute apart, a third of them read.
inline void seedInbox(const QString& path, int count) {
  const AccountID account(*Uuid::parse("0000000A-0000-4000-8000-00000000000A"));
  auto store = openStore(path.toStdString());
  store->migrate();
  Account a;
  a.id = account;
  a.displayName = "Bench";
  a.emailAddress = "bench@example.test";
  a.authType = AuthType::usernamePassword;
  store->upsertAccount(a);
  store->upsertMailbox(Mailbox(std::nullopt, account, "INBOX", "Inbox", MailboxRole::inbox));
  std::vector<Message> batch;
  for (int i = 0; i < count; ++i) {
    Message m(account, std::to_string(i + 1));
    // Must name the same account and "INBOX" as the mailbox written above, or the messages would
    // not belong to that inbox.
    m.mailboxIds = {MailboxID(account, "INBOX")};
    // Senders repeat after 97: i = 97 is "Sender 0" again.
    m.from = MailAddress{"Sender " + std::to_string(i % 97), "sender" + std::to_string(i % 97) + "@example.test"};
    m.to = {MailAddress{std::nullopt, "bench@example.test"}};
    m.subject = "Message number " + std::to_string(i + 1) + " about the weekly report";
    // A higher i is newer, so the last message generated tops a newest-first list.
    m.receivedAt = instantFromUnixSeconds(1'600'000'000 + i * 60);
    m.bodyPlain = "Hello,\n\nthis is message " + std::to_string(i + 1) + " of the generated inbox.\n";
    m.snippet = "this is message " + std::to_string(i + 1) + " of the generated inbox.";
    m.storeHasBodyPayload = true;
    m.attachmentMetadataConfirmed = true;
    // Starts with the first message: a count of 10 marks i = 0, 3, 6 and 9.
    if (i % 3 == 0) m.flags = {MessageFlag::read};
    batch.push_back(std::move(m));
    if (batch.size() == 1000) {
      store->upsertMessages(batch);
      batch.clear();
    }
  }
  // Writes the remainder: 2,500 messages make two full batches and one of 500, while 2,000 or zero
  // leave nothing here.
  if (!batch.empty()) store->upsertMessages(batch);
}

}  // namespace tovrin_app::bench
