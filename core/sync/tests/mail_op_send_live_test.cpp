// A queued send goes out through the IMAP account's SMTP submission to the real SMTP sink.
#include <gtest/gtest.h>

#include <memory>

#include "sync_fixtures.hpp"
#include "test_clock.hpp"
#include "tovrin_providers_imap/provider.hpp"
#include "tovrin_sync/mail_op.hpp"
#include "tovrin_test/smtp_sink.hpp"
#include "tovrin_wire/records.hpp"

#include <nlohmann/json.hpp>

namespace tovrin_sync::testing {
namespace {

using namespace tovrin_sync::mail_op;
using tovrin_domain::MailOpType;

tovrin_test::SmtpSink& sink() {
  static const auto instance = std::make_unique<tovrin_test::SmtpSink>();
  return *instance;
}

std::shared_ptr<const tovrin_providers_common::MailProvider> smtp_provider() {
  tovrin_providers_imap::ImapConfig c;
  c.host = "imap.invalid";  // a send never opens IMAP
  c.smtp_host = sink().host();
  c.smtp_port = static_cast<std::uint16_t>(sink().starttls_port());
  c.smtp_use_tls = true;
  c.username = sink().user();
  c.transport.ca_file = sink().ca_file();
  return std::make_shared<tovrin_providers_imap::ImapMailProvider>(c, sink().password());
}

// A service on the test's store file, opened afresh for each drain as the application does.
MailOpReconciliationService service_on(TempStore& temp, TestClock& clock,
                                       std::shared_ptr<const tovrin_providers_common::MailProvider> provider) {
  auto store = tovrin_store::MailStore::open(temp.path());
  store.set_clock(clock.clock());
  return MailOpReconciliationService(
      std::move(store), [provider = std::move(provider)](const AccountId&) { return provider; },
      std::make_shared<DefaultMailOpExecutor>());
}

// The queue's sends, without the filings of sent messages in Sent.
auto pending_sends(tovrin_store::MailStore& store, const AccountId& account) {
  auto ops = store.fetch_pending_mail_ops_for_account(account);
  std::erase_if(ops, [](const auto& op) { return op.payload_json.find(kSentCopyKey) != std::string::npos; });
  return ops;
}

TEST(MailOpSendLive, QueuedSendReachesTheSinkOnceAndLeavesTheOutbox) {
  TempStore temp;
  TestClock clock;
  const auto account = temp.add_account(ProviderType::imapSmtp);
  const auto outbox = temp.add_mailbox(account, "Outbox", MailboxRole::outbox);
  auto queue_send = [&](const std::string& outbox_id, const std::string& to, const std::string& subject) {
    temp.store().upsert_message(full(outbox, outbox_id, at(1'700'000'000)));
    const std::string payload = R"({"outboxMessageId":")" + outbox_id + R"(","draft":{"accountId":")" +
                                account.to_string() + R"(","fromEmail":")" + sink().user() +
                                R"(","to":[{"email":")" + to + R"("}],"cc":[],"bcc":[],"subject":")" + subject +
                                R"(","bodyPlain":"Hello","attachments":[]}})";
    auto op = tovrin_domain::MailOpRecord::create(account, MailOpType::sendMessage, payload, clock.clock());
    clock.advance(1);
    temp.store().enqueue_mail_op(op);
  };
  const auto provider = smtp_provider();
  auto service = [&] { return service_on(temp, clock, provider); };

  sink().clear();
  queue_send("out-1", "ann@example.org", "Queued hello");
  service().drain_mail_op_queue_for_account(account);
  ASSERT_TRUE(sink().wait_for_messages(1));
  const auto sent = sink().messages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].tls);
  EXPECT_EQ(sent[0].rcpt_to, std::vector<std::string>{"ann@example.org"});
  EXPECT_NE(sent[0].data.find("Subject: Queued hello"), std::string::npos);
  // What stays is the filing of the sent message in Sent (this account's IMAP server is not
  // there), never the send: it carries the exact message that went out.
  auto sends = [&] { return pending_sends(temp.store(), account); };
  EXPECT_TRUE(sends().empty());
  const auto filing = temp.store().fetch_pending_mail_ops_for_account(account);
  ASSERT_EQ(filing.size(), 1u);
  const auto filed = tovrin_wire::from_json<tovrin_domain::Message>(
      nlohmann::json::parse(filing[0].payload_json).at(std::string(kSentCopyKey)).dump());
  ASSERT_TRUE(filed.raw_rfc822);
  EXPECT_EQ(std::string(filed.raw_rfc822->begin(), filed.raw_rfc822->end()), sent[0].data);
  EXPECT_FALSE(temp.store().load_message(tovrin_domain::MessageId{account, "out-1"}));
  // A second pass finds nothing to send.
  service().drain_mail_op_queue_for_account(account);
  EXPECT_EQ(sink().messages().size(), 1u);

  // A refused recipient: the send stays queued for a later try and its outbox copy stays.
  queue_send("out-2", "tempfail@example.org", "Try later");
  service().process_mail_op_queue_once_for_account(account);
  auto left = sends();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].last_error, "The server could not take the message now: 451 4.3.0 Try again later");
  EXPECT_EQ(left[0].attempts, 1) << "one failed try counts once";
  EXPECT_TRUE(temp.store().load_message(tovrin_domain::MessageId{account, "out-2"}));
  EXPECT_EQ(sink().messages().size(), 1u);
  temp.store().mark_mail_op_completed(left[0].id);

  // Refused for good: set aside with the server's words and never tried again by itself.
  queue_send("out-3", "reject@example.org", "Refused");
  service().process_mail_op_queue_once_for_account(account);
  for (int pass = 0; pass < 3; ++pass) {
    clock.advance(3600);
    service().drain_mail_op_queue_for_account(account);
  }
  left = sends();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].last_error,
            std::string(kSendRefusedPrefix) + "The server refused the message: 550 5.1.1 Mailbox unavailable");
  EXPECT_TRUE(temp.store().load_message(tovrin_domain::MessageId{account, "out-3"}));
  EXPECT_EQ(sink().messages().size(), 1u);
}

// The server takes the message and drops the connection before its reply: the send is set
// aside for the user instead of being retried, and the message arrives exactly once.
TEST(MailOpSendLive, ASendWhoseOutcomeIsUnknownIsNotRepeated) {
  TempStore temp;
  TestClock clock;
  const auto account = temp.add_account(ProviderType::imapSmtp);
  const auto outbox = temp.add_mailbox(account, "Outbox", MailboxRole::outbox);
  temp.store().upsert_message(full(outbox, "out-9", at(1'700'000'000)));
  const std::string payload = R"({"outboxMessageId":"out-9","draft":{"accountId":")" + account.to_string() +
                              R"(","fromEmail":")" + sink().user() +
                              R"(","to":[{"email":"hangup@example.org"}],"cc":[],"bcc":[],"subject":"Once",)"
                              R"("bodyPlain":"Hello","attachments":[]}})";
  temp.store().enqueue_mail_op(
      tovrin_domain::MailOpRecord::create(account, MailOpType::sendMessage, payload, clock.clock()));
  const auto provider = smtp_provider();
  auto service = [&] { return service_on(temp, clock, provider); };

  sink().clear();
  for (int pass = 0; pass < 5; ++pass) {
    clock.advance(3600);
    service().drain_mail_op_queue_for_account(account);
  }
  ASSERT_TRUE(sink().wait_for_messages(1));
  EXPECT_EQ(sink().messages().size(), 1u);
  EXPECT_NE(sink().messages()[0].data.find("Subject: Once"), std::string::npos);
  EXPECT_TRUE(temp.store().fetch_pending_mail_ops_for_account(account).empty());
  // The copy stays in the Outbox for the user to check against Sent.
  EXPECT_TRUE(temp.store().load_message(tovrin_domain::MessageId{account, "out-9"}));
}

// A message sent while the SMTP server is away waits in the Outbox for as long as it stays away,
// past the tries after which a failing operation is given up, and goes out once when it is back.
TEST(MailOpSendLive, ASendWaitsForAServerThatIsAwayPastItsRetries) {
  TempStore temp;
  TestClock clock;
  const auto account = temp.add_account(ProviderType::imapSmtp);
  const auto outbox = temp.add_mailbox(account, "Outbox", MailboxRole::outbox);
  temp.store().upsert_message(full(outbox, "out-away", at(1'700'000'000)));
  const std::string payload = R"({"outboxMessageId":"out-away","draft":{"accountId":")" + account.to_string() +
                              R"(","fromEmail":")" + sink().user() +
                              R"(","to":[{"email":"ann@example.org"}],"cc":[],"bcc":[],"subject":"While away",)"
                              R"("bodyPlain":"Hello","attachments":[]}})";
  auto op = tovrin_domain::MailOpRecord::create(account, MailOpType::sendMessage, payload, clock.clock());
  op.attempts = 19;  // one try short of being given up
  temp.store().enqueue_mail_op(op);
  const auto provider = smtp_provider();
  auto service = [&] { return service_on(temp, clock, provider); };
  auto sends = [&] { return pending_sends(temp.store(), account); };

  sink().clear();
  sink().stop();
  for (int pass = 0; pass < 3; ++pass) {
    clock.advance(3600);
    service().drain_mail_op_queue_for_account(account);
  }
  sink().start();
  auto left = sends();
  ASSERT_EQ(left.size(), 1u);
  ASSERT_TRUE(left[0].last_error);
  EXPECT_TRUE(left[0].last_error->starts_with("SMTP: ")) << *left[0].last_error;
  EXPECT_EQ(left[0].attempts, 19) << "a try that reached no server is none of the message's own";
  EXPECT_TRUE(temp.store().load_message(tovrin_domain::MessageId{account, "out-away"}));
  EXPECT_TRUE(sink().messages().empty());

  clock.advance(3600);
  service().drain_mail_op_queue_for_account(account);
  ASSERT_TRUE(sink().wait_for_messages(1));
  EXPECT_TRUE(sends().empty());
  EXPECT_FALSE(temp.store().load_message(tovrin_domain::MessageId{account, "out-away"}));
  service().drain_mail_op_queue_for_account(account);
  ASSERT_EQ(sink().messages().size(), 1u);
  EXPECT_NE(sink().messages()[0].data.find("Subject: While away"), std::string::npos);
}

}  // namespace
}  // namespace tovrin_sync::testing
