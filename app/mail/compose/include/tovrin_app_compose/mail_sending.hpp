#pragma once
// Sending and the local outbox. Every message goes out through the mail-operation queue: its
// outbox copy and one queued send are stored first, then the account's queue runs at once.
// The core's queue claims the operation atomically in the store and marks it in flight
// durably before the message leaves, so a second run, the background queue loop or a crash
// can never send it again; a failure after the server may have taken the message is "outcome
// unknown": the message stays in the Outbox and is never retried by itself. Every attempt of a
// message carries the same Message-ID; before a message that may have left goes out again,
// Sent is searched for it (the store, then the server where the provider can search) and a
// message found there counts as sent and is not sent again. Withdrawing from the outbox goes
// through the same claim: a send already held by a run is "already sending".
//
// One send: storing (pool) -> running the queue (pool) -> sent | queued (retried later by the
//           queue loop) | unconfirmed (kept in the Outbox, the user checks Sent) | failed
//           (nothing stored, the error is the caller's).
// GUI thread only; store and core calls run on the given pool.

#include <QFuture>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "tovrin_app/account.hpp"
#include "tovrin_app/mail_store.hpp"
#include "tovrin_app/message.hpp"
#include "tovrin_app/providers.hpp"

namespace tovrin_app {

class CoreMailProvider;
class CoreMailStore;

class MailSending : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString lastErrorMessage READ lastErrorMessage NOTIFY lastErrorMessageChanged)

 public:
  static constexpr const char* kOutboxProviderId = "local-outbox";
  static constexpr const char* kQueuedText = "Message queued \u2014 will send when online";
  // The server was reached and said "not now" (4xx): its words, not "when online".
  static constexpr const char* kNotNowPrefix = "Not sent yet: ";
  static constexpr const char* kNotNowSuffix = " \u2014 the message stays in the Outbox and is tried again later.";
  static constexpr const char* kUnconfirmedText =
      "The server did not confirm the message, so it may or may not have been sent. It stays in "
      "the Outbox: check Sent before sending it again.";
  static constexpr const char* kAlreadySendingText = "The message is already being sent.";
  static constexpr const char* kAlreadyInSentText = "The message is already in Sent, so it was not sent again.";
  static constexpr const char* kSentNotCheckedText = "Sent could not be checked, so the message was not sent again: ";
  // Rows a page of the stored Sent folder holds while it is searched for a Message-ID.
  static constexpr std::int64_t kSentPageRows = 200;

  struct ServerMail {
    // Whether the server's folder holds a message with this Message-ID; nothing when the
    // provider cannot search. Throws when the search failed.
    std::function<std::optional<bool>(const MailboxID&, const std::string&)> holdsMessageId;
    // Removes a server draft.
    std::function<void(const MessageID&)> deleteDraft;
  };

  struct Services {
    std::function<std::optional<Account>(const AccountID&)> account;
    // Whether the account has a mail provider; nothing: every account has one.
    std::function<bool(const AccountID&)> hasMailProvider;
    // GUI thread: the name outgoing mail of the account carries (the stored one, else the one
    // its provider knows, stored once found); never fails. Nothing: the stored one.
    std::function<QFuture<std::optional<std::string>>(const AccountID&)> resolveSenderDisplayName;
    // Blocking, run on the pool: hands the account's due queued operations to the core's
    // queue. Its failure leaves the send queued for the queue loop.
    std::function<void(const AccountID&)> runQueue;
    // GUI thread: runs `next` once runQueue can reach the account (a provider rebuild under way,
    // one that adds a new account, has put its provider in place); nothing: at once.
    std::function<void(std::function<void()> next)> whenQueueReady;
    // GUI thread, once the queue can reach the account and before it runs: what the account's
    // provider needs first (a current access token). A failure leaves the send queued, with the
    // server not asked; nothing: no preparation.
    std::function<QFuture<void>(const AccountID&)> prepareAccount;
    // GUI thread, after a confirmed send (its queued operation): refresh Sent and Drafts, play
    // the sent sound.
    std::function<void(const AccountID&, const Uuid& sendOpId)> afterSent;
    // GUI thread, after the outbox of the account changed: counts and the list on screen.
    std::function<void(const AccountID&)> outboxChanged;
    std::function<Instant()> now;
    // GUI thread: the account's server calls, run later on the pool; empty ones are skipped.
    std::function<ServerMail(const AccountID&)> serverMail;
  };

  enum class Outcome { sent, queued, unconfirmed, failed };
  struct SendResult {
    Outcome outcome = Outcome::failed;
    QString message;  // the banner text, or the error of a failed send
    MessageID outboxMessageId;
  };
  struct SendRequest {
    AccountID accountId{Uuid{}};
    std::vector<MailAddress> to;
    std::vector<MailAddress> cc;
    std::vector<MailAddress> bcc;
    QString subject;
    QString bodyPlain;
    std::optional<QString> bodyHtml;
    std::vector<MessageAttachment> attachments;
    std::optional<std::string> calendarInviteIcs;
    std::optional<MessageID> serverDraftMessageId;
    // The message's Message-ID for every attempt; nothing: a new one.
    std::optional<std::string> internetMessageId;
    // The message may have left before: Sent is searched for its Message-ID first.
    bool checkSentFirst = false;
    // The thread it answers (In-Reply-To, References).
    std::optional<std::string> inReplyTo;
    std::vector<std::string> references;
    // The sender's name when the caller has one (a meeting reply's); nothing: resolved.
    std::optional<std::string> fromDisplayName;
  };

  MailSending(std::shared_ptr<CoreMailStore> store, QThreadPool& pool, Services services,
              QObject* parent = nullptr);

  QString lastErrorMessage() const { return lastError_; }
  void setLastErrorMessage(const QString& text);

  // Never throws; a failure before anything was stored comes back as `failed`.
  QFuture<SendResult> sendEmail(SendRequest request);
  // A message made elsewhere (a meeting reply) on the same road: sent, queued or unconfirmed
  // completes it; a failed send fails it with its text (a refusal: the server's words).
  QFuture<void> sendDraft(MessageDraft draft);

  // Withdraws every queued send of the message (the whole queue is read), then deletes the
  // copy. When a run already holds one, nothing is deleted and "already sending" is reported.
  // True when the message was withdrawn.
  QFuture<bool> cancelOutboxSend(const Message& outboxMessage);
  // Withdraws the message and answers its draft for a new composer; none when it was already
  // sending (or is no longer queued and its copy is gone). The draft keeps its Message-ID only
  // when the message may have left (its send was not withdrawn from the queue: never
  // confirmed, interrupted or given up), so the composer checks Sent before sending it again.
  QFuture<std::optional<MessageDraft>> editOutboxMessage(const Message& outboxMessage);
  // Withdraws every queued send of the account and deletes the copies that were withdrawn (or
  // whose send no longer exists); copies whose send is running stay.
  QFuture<void> emptyOutbox(const AccountID& accountId);
  // One account after another, in the order given.
  QFuture<void> emptyOutboxForAllAccounts(std::vector<AccountID> accountIds);

  static MailboxID outboxMailboxId(const AccountID& accountId);
  // The server calls of a mail provider (none for no provider); the provider is held by them.
  static ServerMail serverMailOf(std::shared_ptr<CoreMailProvider> provider);
  // Which attachments have no contents at hand (never fetched; an empty file is not one of
  // them), as the error of a send that does not leave; none when every one is there.
  static std::optional<QString> missingAttachmentsText(const std::vector<MessageAttachment>& attachments);
  // The account's own error when it cannot send at all; none when it can.
  static std::optional<QString> accountCannotSend(const Account& account, bool hasMailProvider);

 signals:
  void lastErrorMessageChanged();

 private:
  // sendEmail once the sender's name is known.
  QFuture<SendResult> sendAs(SendRequest request, const Account& account);
  struct Withdrawn {
    bool held = false;   // a run holds one of the sends
    bool any = false;    // at least one send was found
  };
  // Whether Sent holds the Message-ID: the store's copy of the folder first, then the server.
  // Nothing when no Sent folder is known or the provider cannot search; throws when the
  // server's search failed.
  static std::optional<bool> sentHolds(CoreMailStore& store, const ServerMail& server, const AccountID& account,
                                       const std::string& internetMessageId);
  static Withdrawn withdrawSendsOf(CoreMailStore& store, const MessageID& outboxId, Instant now,
                                   std::optional<MessageDraft>* draft);
  Instant now() const;

  std::shared_ptr<CoreMailStore> store_;
  QThreadPool& pool_;
  Services services_;
  QString lastError_;
};

}  // namespace tovrin_app
