/*
 * Expands short M descriptions into complete Message values, so a test spells out just the fields
 * it cares about. Accounts are named by small integers: make and mid both go through account(), so
 * the same number and id string lead to matching message ids. The list overload keeps the order of
 * its input.
 */
#pragma once
// Small message builders for the list tests.
#include <optional>
#include <string>
#include <vector>

#include "tovrin_app/message.hpp"

namespace mail_test {

using namespace tovrin_app;

inline AccountID account(int n = 1) {
  char text[40];
  // The text is 36 characters plus the terminator, so it fits. The number is written in
  // hexadecimal at both ends: 10 gives 0000000A-0000-4000-8000-00000000000A.
  std::snprintf(text, sizeof text, "%08X-0000-4000-8000-%012X", n, n);
  return AccountID(*Uuid::parse(text));
}

struct M {
  std::string id;
  // Seconds since the Unix epoch, as is followUp.
  std::int64_t at = 0;
  std::optional<MessageColorCategory> category = std::nullopt;
  bool read = false;
  bool important = false;
  std::optional<std::int64_t> followUp = std::nullopt;
  std::optional<std::string> thread = std::nullopt;
  std::optional<std::string> imid = std::nullopt;
  std::optional<std::string> inReplyTo = std::nullopt;
  std::vector<std::string> references = {};
  int accountNo = 1;
};

inline Message make(const M& d) {
  Message m(account(d.accountNo), d.id);
  m.receivedAt = instantFromUnixSeconds(d.at);
  m.category = d.category;
  if (d.read) m.flags.insert(MessageFlag::read);
  m.isImportant = d.important;
  if (d.followUp) m.followUpAt = instantFromUnixSeconds(*d.followUp);
  m.threadId = d.thread;
  m.internetMessageId = d.imid;
  m.inReplyTo = d.inReplyTo;
  m.references = d.references;
  m.subject = "Subject " + d.id;
  m.from = MailAddress{std::string("Sender"), "sender@example.test"};
  // A complete message, so the store lists and counts it.
  m.bodyPlain = "Body of " + d.id;
  m.snippet = "Body of " + d.id;
  m.storeHasBodyPayload = true;
  m.attachmentMetadataConfirmed = true;
  return m;
}

inline std::vector<Message> make(const std::vector<M>& list) {
  std::vector<Message> out;
  for (const auto& d : list) out.push_back(make(d));
  return out;
}

inline MessageID mid(const std::string& id, int accountNo = 1) { return MessageID(account(accountNo), id); }

}  // namespace mail_test
