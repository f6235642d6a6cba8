// A queued send goes out through the IMAP account's SMTP submission to the real SMTP sink.
#include <gtest/gtest.h>

#include <memory>

#include "sync_fixtures.hpp"
#include "test_clock.hpp"
#include "tovrin_providers_imap/provider.hpp"
#include "tovrin_sync/mail_op.hpp"
#include "tovrin_test/smtp_sink.hpp"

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
  auto service = [&] {
    auto store = tovrin_store::MailStore::open(temp.path());
    store.set_clock(clock.clock());
    return MailOpReconciliationService(
        std::move(store), [&](const AccountId&) { return provider; }, std::make_shared<DefaultMailOpExecutor>());
  };

  sink().clear();
  queue_send("out-1", "ann@example.org", "Queued hello");
  service().drain_mail_op_queue_for_account(account);
  ASSERT_TRUE(sink().wait_for_messages(1));
  const auto sent = sink().messages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].tls);
  EXPECT_EQ(sent[0].rcpt_to, std::vector<std::string>{"ann@example.org"});
  EXPECT_NE(sent[0].data.find("Subject: Queued hello"), std::string::npos);
  EXPECT_TRUE(temp.store().fetch_pending_mail_ops_for_account(account).empty());
  EXPECT_FALSE(temp.store().load_message(tovrin_domain::MessageId{account, "out-1"}));
  // A second pass finds nothing to send.
  service().drain_mail_op_queue_for_account(account);
  EXPECT_EQ(sink().messages().size(), 1u);

  // A refused recipient: the send stays queued for a later try and its outbox copy stays.
  queue_send("out-2", "tempfail@example.org", "Try later");
  service().process_mail_op_queue_once_for_account(account);
  auto left = temp.store().fetch_pending_mail_ops_for_account(account);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].last_error && *left[0].last_error != kSendInFlightText);
  EXPECT_TRUE(temp.store().load_message(tovrin_domain::MessageId{account, "out-2"}));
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
  auto service = [&] {
    auto store = tovrin_store::MailStore::open(temp.path());
    store.set_clock(clock.clock());
    return MailOpReconciliationService(
        std::move(store), [&](const AccountId&) { return provider; }, std::make_shared<DefaultMailOpExecutor>());
  };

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

}  // namespace
}  // namespace tovrin_sync::testing
