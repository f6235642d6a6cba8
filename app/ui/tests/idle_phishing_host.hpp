#pragma once
// The phishing actions' view of a model with nothing selected or cached, for view tests: an
// action that fell back to the selection would do nothing. The last error goes to `lastError`
// when one is given.

#include <functional>
#include <optional>

#include "tovrin_app_security/phishing_model.hpp"

namespace view_test {

class IdlePhishingHost final : public tovrin_app::PhishingModelHost {
 public:
  using AccountID = tovrin_app::AccountID;
  using MailboxID = tovrin_app::MailboxID;
  using Message = tovrin_app::Message;

  std::function<void(const std::optional<QString>&)> lastError;

  std::vector<tovrin_app::Account> accounts() const override { return {}; }
  std::vector<tovrin_app::Mailbox> cachedMailboxes(const AccountID&) const override { return {}; }
  std::vector<Message> cachedMessages() const override { return {}; }
  std::optional<Message> selectedMessage() const override { return std::nullopt; }
  void deselect(const tovrin_app::MessageID&) override {}
  void moveMessagesLocally(const std::vector<Message>&, const MailboxID&) override {}
  void moveReportedMessageLocally(const Message&, const MailboxID&) override {}
  void setLastError(const std::optional<QString>& message) override {
    if (lastError) lastError(message);
  }
  void log(tovrin_app::AppLogLevel, const QString&, const QString&) override {}
  void reportPhishingOnServer(const Message&, std::function<void(std::optional<QString>)> done) override {
    done(std::nullopt);
  }
  void refreshMessages(const AccountID&, const MailboxID&) override {}
  std::vector<MailboxID> mailboxReloadIds(const Message&) const override { return {}; }
};

}  // namespace view_test
