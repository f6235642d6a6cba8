#pragma once
// The account's own mail rules, run by the client after any of its mailboxes was refreshed:
// the enabled rules in their stored order decide, per unread message among the mailbox's newest
// 120, one action (mark read, flag, move to a folder named by the rule, delete), carried out
// through the ordinary mail actions so the server hears of it through the queue like any user
// action.
//
// Trash never runs rules: a delete there is for good. A message already flagged is not flagged
// again, so a run never sets off another through its own commits. Candidates are read again
// from the store on the core pool just before they are tested, so a message read, moved or
// deleted meanwhile is left alone. Never touches the store on the GUI thread.

#include <QFuture>
#include <QList>
#include <QObject>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tovrin_app/mail_store.hpp"
#include "tovrin_app/mailbox.hpp"
#include "tovrin_app/message.hpp"
#include "tovrin_app_mail/mail_actions.hpp"
#include "tovrin_app_platform/mail_rules.hpp"

namespace tovrin_app {

class LocalMailRules : public QObject {
  Q_OBJECT

 public:
  static constexpr std::size_t kCandidateLimit = 120;

  struct Hooks {
    // Whether the account exists.
    std::function<bool(const AccountID&)> hasAccount;
    // The account's rules; nothing: the stored rules.
    std::function<QList<MailRule>(const AccountID&)> rules;
    // The account's folders in list order.
    std::function<std::vector<Mailbox>(const AccountID&)> mailboxes;
    // The mailbox's cached list, newest first (nothing: none).
    std::function<std::shared_ptr<const std::vector<Message>>(const MailboxID&)> cachedMessages;
  };

  // What one run did, by provider message id (for logs and tests).
  struct RunResult {
    std::vector<MessageID> markedRead, flagged, deleted;
    std::vector<std::pair<MailboxID, std::vector<MessageID>>> moved;  // per target, in first-seen order
  };

  LocalMailRules(MailActions& actions, std::shared_ptr<MailStore> store, QThreadPool& pool, Hooks hooks,
                 QObject* parent = nullptr);

  QFuture<RunResult> applyMailRulesAfterMailboxRefresh(const MailboxID& mailboxId);

  // The first folder of the account whose name equals `folderName` ignoring case and
  // surrounding white space.
  static std::optional<MailboxID> resolveTargetMailboxId(const std::vector<Mailbox>& mailboxes,
                                                         const QString& folderName);
  // The rule's view of a message, in canonical composed form so that a precomposed accent
  // equals the letter followed by its combining accent.
  static MailRuleMessageFields ruleFields(const Message& message);

 private:
  MailActions& actions_;
  std::shared_ptr<MailStore> store_;
  QThreadPool& pool_;
  Hooks hooks_;
};

}  // namespace tovrin_app
