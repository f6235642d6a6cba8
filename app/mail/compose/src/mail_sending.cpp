#include "tovrin_app_compose/mail_sending.hpp"

#include <QPointer>

#include <algorithm>
#include <chrono>
#include <string_view>

#include "tovrin_app/provider_error.hpp"
#include "tovrin_app_adapters/core_mail_store.hpp"
#include "tovrin_app_adapters/login_refusals.hpp"
#include "tovrin_app_adapters/providers.hpp"
#include "tovrin_app_platform/app_clock.hpp"
#include "tovrin_app_compose/compose_session.hpp"
#include "tovrin_app_model/core_pool.hpp"
#include "tovrin_app_model/queued_mail_ops.hpp"
#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app/user_text.hpp"

namespace tovrin_app {

namespace {

// The core's mark of a send that has started and not finished.
constexpr const char* kSendInFlight = "send in progress";
// The core's start of the error of a send the server refused for good; it waits for the user.
constexpr std::string_view kSendRefused = "Not sent: ";
// The core's start of the error of a send the server was reached for and put off (4xx).
constexpr std::string_view kSendPutOff = "The server could not take the message now";
// The core's payload key of a sent message waiting to be filed in Sent (not a send).
constexpr const char* kSentCopyKey = "fileSentCopy";

bool isFilingOfSentCopy(const MailOpRecord& op) {
  return op.type == MailOpType::sendMessage && op.payloadJSON.find(kSentCopyKey) != std::string::npos &&
         !readQueuedSend(op);
}

// The moment a withdraw of the send counts as. A send that waits for its retry (after a failure,
// or after tries that found no server, which leave its count of failures as it was) is withdrawn
// up to its run time, plus the second its stored text may lose. A run time ahead of now may also
// be a run's claim on it (the lease a run takes before it marks the send as going out): the store
// holds a claimed send whatever moment is asked, until the claim's lease ends.
Instant withdrawAt(const MailOpRecord& op, Instant now) {
  return std::max(now, op.nextRunAt + std::chrono::seconds(1));
}

Message outboxCopy(const MessageDraft& draft, const MessageID& id, Instant now) {
  Message m;
  m.id = id;
  m.accountId = draft.accountId;
  m.providerMessageId = id.providerMessageId;
  m.mailboxIds = {MailSending::outboxMailboxId(draft.accountId)};
  m.from = MailAddress{std::nullopt, draft.fromEmail};
  m.to = draft.to;
  m.cc = draft.cc;
  m.bcc = draft.bcc;
  m.subject = draft.subject;
  m.receivedAt = now;
  const QString plain = QString::fromStdString(draft.bodyPlain.value_or(std::string()));
  m.snippet = plain.left(200).toStdString();
  m.bodyPlain = draft.bodyPlain;
  if (draft.bodyHtml) m.bodyHtml = SharedText(*draft.bodyHtml);
  m.attachments = draft.attachments;
  m.internetMessageId = draft.internetMessageId;
  return m;
}

}  // namespace

MailSending::MailSending(std::shared_ptr<CoreMailStore> store, QThreadPool& pool, Services services,
                         QObject* parent)
    : QObject(parent), store_(std::move(store)), pool_(pool), services_(std::move(services)) {}

void MailSending::setLastErrorMessage(const QString& text) {
  if (text == lastError_) return;
  lastError_ = text;
  emit lastErrorMessageChanged();
}

Instant MailSending::now() const {
  return services_.now ? services_.now()
                       : AppClock::now();
}

MailboxID MailSending::outboxMailboxId(const AccountID& accountId) {
  return MailboxID(accountId, kOutboxProviderId);
}

MailSending::ServerMail MailSending::serverMailOf(std::shared_ptr<CoreMailProvider> provider) {
  if (!provider) return {};
  ServerMail s;
  s.holdsMessageId = [provider](const MailboxID& mailbox, const std::string& id) {
    return LoginRefusals::noting(mailbox.accountId, [&] { return provider->mailboxHoldsMessageId(mailbox, id); });
  };
  s.deleteDraft = [provider](const MessageID& id) {
    LoginRefusals::noting(id.accountId, [&] { provider->deleteDraft(id); });
  };
  return s;
}

std::optional<QString> MailSending::missingAttachmentsText(const std::vector<MessageAttachment>& attachments) {
  QStringList missing;
  for (const auto& a : attachments)
    if (!a.dataBase64 || (a.dataBase64->empty() && a.sizeBytes > 0)) missing << QString::fromStdString(a.filename);
  if (missing.isEmpty()) return std::nullopt;
  return QStringLiteral("Could not attach ") + missing.join(QStringLiteral(", ")) +
         QStringLiteral(": the contents were not fetched. Open the message again when online, or remove ") +
         (missing.size() == 1 ? QStringLiteral("it.") : QStringLiteral("them."));
}

std::optional<QString> MailSending::accountCannotSend(const Account& account, bool hasMailProvider) {
  if (hasMailProvider) return std::nullopt;
  switch (account.providerType) {
    case ProviderType::exchangeEws:
      return QStringLiteral(
          "Exchange mail is not connected for this account. Check Settings \u203a Accounts and verify "
          "autodiscover endpoints.");
    case ProviderType::microsoftGraph:
      return QStringLiteral(
          "Microsoft Graph mail is not connected for this account. Sign in again under Settings \u203a "
          "Accounts.");
    case ProviderType::gmail:
      return QStringLiteral("Gmail provider not configured for this account.");
    case ProviderType::imapSmtp:
      return QStringLiteral("SMTP settings missing for this account. Add SMTP settings in Settings.");
    default:
      return QStringLiteral("Sending is not implemented for this account type.");
  }
}

QFuture<MailSending::SendResult> MailSending::sendEmail(SendRequest request) {
  const auto failed = [](QString text) {
    return QtFuture::makeReadyFuture(SendResult{Outcome::failed, std::move(text), MessageID()});
  };
  const auto account = services_.account ? services_.account(request.accountId) : std::nullopt;
  if (!account) return failed(QStringLiteral("Account not found."));
  const bool hasProvider = !services_.hasMailProvider || services_.hasMailProvider(request.accountId);
  if (auto text = accountCannotSend(*account, hasProvider)) return failed(*text);
  // An attachment whose contents never arrived (a forward opened offline) would leave without a
  // word; the user learns which before anything goes out.
  if (auto text = missingAttachmentsText(request.attachments)) return failed(*text);
  if (request.fromDisplayName || !services_.resolveSenderDisplayName) {
    if (!request.fromDisplayName) request.fromDisplayName = account->senderDisplayName;
    return sendAs(std::move(request), *account);
  }
  // Every road (the composer, the automation interface, meeting replies) carries the name. A
  // lookup that ends without an answer (cancelled) still lets the message go, with the stored name.
  auto promise = futures::startedPromise<SendResult>();
  futures::whenSettled(
      this, services_.resolveSenderDisplayName(request.accountId),
      [this, promise, request = std::move(request), stored = *account](QFuture<std::optional<std::string>>& named) mutable {
        std::optional<std::string> name;
        if (named.resultCount() > 0) name = named.result();
        request.fromDisplayName = name ? name : stored.senderDisplayName;
        // Removed while the name was looked up: nothing is sent from it.
        if (!services_.account(request.accountId))
          return futures::finishWith(promise, SendResult{Outcome::failed, QStringLiteral("Account not found."), MessageID()});
        futures::whenSettled(this, sendAs(std::move(request), stored), [promise](QFuture<SendResult>& sent) {
          if (auto error = futures::failureOf(sent)) return futures::fail(promise, error);
          if (sent.resultCount() == 0) {
            promise->future().cancel();
            return promise->finish();
          }
          futures::finishWith(promise, sent.result());
        });
      });
  return promise->future();
}

QFuture<MailSending::SendResult> MailSending::sendAs(SendRequest request, const Account& account) {
  MessageDraft draft;
  draft.accountId = request.accountId;
  draft.fromEmail = account.emailAddress;
  draft.fromDisplayName = std::move(request.fromDisplayName);
  draft.to = std::move(request.to);
  draft.cc = std::move(request.cc);
  draft.bcc = std::move(request.bcc);
  draft.subject = request.subject.isEmpty() ? std::string("(no subject)") : request.subject.toStdString();
  draft.bodyPlain = request.bodyPlain.toStdString();
  if (request.bodyHtml) draft.bodyHtml = request.bodyHtml->toStdString();
  draft.attachments = std::move(request.attachments);
  draft.calendarInviteIcs = std::move(request.calendarInviteIcs);
  draft.serverDraftMessageId = std::move(request.serverDraftMessageId);
  draft.internetMessageId = request.internetMessageId ? std::move(request.internetMessageId) : newOutgoingMessageId();
  draft.inReplyTo = std::move(request.inReplyTo);
  draft.references = std::move(request.references);
  const bool checkSent = request.checkSentFirst;

  const Instant stamp = now();
  const MessageID copyId(request.accountId, "outbox-" + Uuid::random().upperText());
  std::string payload;
  try {
    payload = toPayloadJson(QueuedSendMessage{draft, copyId});
  } catch (const QueuedPayloadError& e) {
    // Refused whole, as every queued change is: nothing leaves with stand-in characters.
    return QtFuture::makeReadyFuture(SendResult{Outcome::failed, QString::fromUtf8(e.what()), MessageID()});
  }
  const MailOpRecord op = queuedMailOp(request.accountId, MailOpType::sendMessage, std::move(payload), std::nullopt, stamp);

  auto store = store_;
  auto runQueue = services_.runQueue;
  ServerMail server;
  if (checkSent && services_.serverMail) server = services_.serverMail(request.accountId);
  // Sent (or not) in two steps on the pool: the message is stored and queued first, then the queue
  // runs; a wait for the queue's session comes between them, so a quit then loses nothing.
  auto stage = [store, draft, copyId, op, stamp, checkSent, server]() -> std::optional<SendResult> {
    if (checkSent && draft.internetMessageId) {
      std::optional<bool> found;
      try {
        found = sentHolds(*store, server, draft.accountId, *draft.internetMessageId);
      } catch (const std::exception&) {
        // Unknown is not "absent": the composer keeps the message and nothing leaves.
        return SendResult{Outcome::failed, QString::fromUtf8(kSentNotCheckedText) + userText(std::current_exception()),
                          MessageID()};
      }
      if (found && *found) {
        if (draft.serverDraftMessageId) {
          try {
            store->deleteMessage(*draft.serverDraftMessageId);
            if (server.deleteDraft) server.deleteDraft(*draft.serverDraftMessageId);
          } catch (const std::exception&) {
            // The draft outlives a sent message; it is not lost and the user can delete it.
          }
        }
        return SendResult{Outcome::sent, QString::fromUtf8(kAlreadyInSentText), MessageID()};
      }
    }
    // Stored before anything leaves: from here on the message is never lost. An account whose
    // folders were never refreshed has no outbox yet; the copy needs one to be seen there.
    const MailboxID outboxId = MailSending::outboxMailboxId(draft.accountId);
    const auto boxes = store->listMailboxes(draft.accountId);
    if (std::none_of(boxes.begin(), boxes.end(), [&](const Mailbox& m) { return m.id == outboxId; }))
      store->upsertMailbox(Mailbox(std::nullopt, draft.accountId, MailSending::kOutboxProviderId, "Outbox", MailboxRole::outbox));
    store->upsertMessage(outboxCopy(draft, copyId, stamp));
    store->enqueueMailOp(op);
    return std::nullopt;
  };
  auto finish = [store, runQueue, draft, copyId, op, stamp](bool reachServer) -> SendResult {
    try {
      if (reachServer && runQueue) runQueue(draft.accountId);
    } catch (const std::exception&) {
      // The queue could not run now (no session, no network): the loop runs it later.
    }
    SendResult result{Outcome::queued, QString::fromUtf8(kQueuedText), copyId};
    try {
      const auto pending = store->fetchAllPendingMailOps(draft.accountId).ops;
      const auto it = std::find_if(pending.begin(), pending.end(), [&](const MailOpRecord& p) { return p.id == op.id; });
      if (it == pending.end()) {
        const bool copyLeft = store->loadMessage(copyId).has_value();
        result = copyLeft ? SendResult{Outcome::unconfirmed, QString::fromUtf8(kUnconfirmedText), copyId}
                          : SendResult{Outcome::sent, QString(), copyId};
      } else if (it->lastError && std::string_view(*it->lastError).starts_with(kSendRefused)) {
        // Refused for good (a refused recipient, a wrong password): the message goes back to the
        // composer with the server's own words, and nothing of it stays to leave later.
        if (store->withdrawMailOp(*it, withdrawAt(*it, stamp)) == CoreMailStore::WithdrawOutcome::withdrawn) {
          store->deleteMessage(copyId);
          return SendResult{Outcome::failed,
                            QString::fromStdString(it->lastError->substr(kSendRefused.size())), MessageID()};
        }
      } else if (it->lastError && std::string_view(*it->lastError).starts_with(kSendPutOff)) {
        // Reached and put off: queued for a retry, and the banner says what the server said.
        result.message = QString::fromUtf8(kNotNowPrefix) + QString::fromStdString(*it->lastError) +
                         QString::fromUtf8(kNotNowSuffix);
      }
    } catch (const std::exception&) {
      // Stored and queued; reading the state back failed. Queued is the safe answer: it is
      // never a failure and never sends again by itself.
    }
    for (const auto* list : {&draft.to, &draft.cc, &draft.bcc})
      for (const auto& a : *list) {
        try {
          store->recordRecentRecipient(a.email, a.name.value_or(std::string()), draft.accountId);
        } catch (const std::exception&) {
        }
      }
    return result;
  };
  const AccountID accountId = request.accountId;
  const Uuid opId = op.id;
  auto deliver = [this, accountId, opId](QFuture<SendResult> done) {
    const QString failure = failureText(done);
    if (!failure.isEmpty()) return SendResult{Outcome::failed, failure, MessageID()};
    SendResult result = done.result();
    if (result.outcome == Outcome::failed) return result;
    if (result.outcome == Outcome::sent) {
      if (services_.afterSent) services_.afterSent(accountId, opId);
      if (!result.message.isEmpty()) setLastErrorMessage(result.message);
    } else {
      setLastErrorMessage(result.message);
    }
    if (services_.outboxChanged) services_.outboxChanged(accountId);
    return result;
  };
  if (!services_.whenQueueReady && !services_.prepareAccount) {
    auto job = [stage = std::move(stage), finish = std::move(finish)]() -> SendResult {
      if (auto early = stage()) return std::move(*early);
      return finish(true);
    };
    return futures::then(this, runOnPool(pool_, std::move(job)), std::move(deliver));
  }
  // An account just added gets its queue's session only when the rebuild under way is done: run
  // before that, its message would wait for the queue loop though the server is there.
  auto promise = futures::startedPromise<SendResult>();
  const auto cancel = [](const std::shared_ptr<QPromise<SendResult>>& p) {
    p->future().cancel();
    p->finish();
  };
  QPointer<MailSending> self(this);
  futures::whenSettled(
      this, runOnPool(pool_, std::move(stage)),
      [self, promise, cancel, finish = std::move(finish), deliver,
       accountId](QFuture<std::optional<SendResult>>& staged) mutable {
        if (auto error = futures::failureOf(staged))
          return futures::finishWith(promise, deliver(futures::failedFuture<SendResult>(error)));
        if (staged.resultCount() == 0) return cancel(promise);
        if (auto early = staged.result()) return futures::finishWith(promise, deliver(futures::readyFuture(*early)));
        // Stored and queued: from here a quit or a lost context leaves it to the queue loop.
        auto ready = [self, promise, cancel, finish = std::move(finish), deliver, accountId]() mutable {
          if (!self) return cancel(promise);
          QFuture<void> prepared = self->services_.prepareAccount ? self->services_.prepareAccount(accountId)
                                                                  : QtFuture::makeReadyFuture();
          futures::whenSettled(
              self.data(), prepared,
              [self, promise, cancel, finish = std::move(finish), deliver](QFuture<void>& preparation) mutable {
                if (!self) return cancel(promise);
                const bool reachServer = !futures::failureOf(preparation);
                futures::whenSettled(self.data(),
                                     runOnPool(self->pool_, [finish = std::move(finish), reachServer]() mutable {
                                       return finish(reachServer);
                                     }),
                                     [promise, cancel, deliver](QFuture<SendResult>& done) mutable {
                                       if (done.resultCount() == 0 && !futures::failureOf(done)) return cancel(promise);
                                       futures::finishWith(promise, deliver(done));
                                     });
              });
        };
        if (self->services_.whenQueueReady)
          self->services_.whenQueueReady(std::move(ready));
        else
          ready();
      });
  return promise->future();
}

QFuture<void> MailSending::sendDraft(MessageDraft draft) {
  SendRequest request;
  request.accountId = draft.accountId;
  request.to = std::move(draft.to);
  request.cc = std::move(draft.cc);
  request.bcc = std::move(draft.bcc);
  request.subject = QString::fromStdString(draft.subject);
  request.bodyPlain = QString::fromStdString(draft.bodyPlain.value_or(std::string()));
  if (draft.bodyHtml) request.bodyHtml = QString::fromStdString(*draft.bodyHtml);
  request.attachments = std::move(draft.attachments);
  request.calendarInviteIcs = std::move(draft.calendarInviteIcs);
  request.serverDraftMessageId = std::move(draft.serverDraftMessageId);
  request.internetMessageId = std::move(draft.internetMessageId);
  request.inReplyTo = std::move(draft.inReplyTo);
  request.references = std::move(draft.references);
  if (draft.fromDisplayName && !QString::fromStdString(*draft.fromDisplayName).trimmed().isEmpty())
    request.fromDisplayName = std::move(draft.fromDisplayName);
  return futures::thenOn(this, sendEmail(std::move(request)), [](QFuture<SendResult>& done) {
    if (auto error = futures::failureOf(done)) std::rethrow_exception(error);
    const SendResult result = done.result();
    if (result.outcome == Outcome::failed) throw ProviderError::serverRejected(result.message.toStdString());
  });
}

std::optional<bool> MailSending::sentHolds(CoreMailStore& store, const ServerMail& server, const AccountID& account,
                                           const std::string& internetMessageId) {
  std::optional<MailboxID> sent;
  for (const auto& m : store.listMailboxes(account))
    if (m.role == MailboxRole::sent) {
      sent = m.id;
      break;
    }
  if (!sent) return std::nullopt;
  // Every row of the folder, ready for the list or not, newest first a page at a time: a copy the
  // send filed is near the top, and the read stops there. The store has no lookup by Message-ID,
  // so an absent one is only known at the folder's end.
  std::optional<DisplayListCursor> after;
  while (true) {
    const auto page = store.listMessagesForDisplayPage(*sent, kSentPageRows, after);
    for (const auto& m : page)
      if (m.internetMessageId && *m.internetMessageId == internetMessageId) return true;
    if (static_cast<std::int64_t>(page.size()) < kSentPageRows) break;
    after = DisplayListCursor::after(page.back());
  }
  if (!server.holdsMessageId) return std::nullopt;
  return server.holdsMessageId(*sent, internetMessageId);
}

MailSending::Withdrawn MailSending::withdrawSendsOf(CoreMailStore& store, const MessageID& outboxId, Instant now,
                                                    std::optional<MessageDraft>* draft) {
  Withdrawn out;
  for (const auto& op : store.fetchAllPendingMailOps(outboxId.accountId).ops) {
    auto payload = readQueuedSend(op);
    if (!payload || payload->outboxMessageId != outboxId) continue;
    out.any = true;
    if (draft && !*draft) *draft = payload->draft;
    if (op.lastError && *op.lastError == kSendInFlight) {
      out.held = true;
      continue;
    }
    // A send a run has claimed (after this read or before it) is reported as held by the store,
    // never deleted under the run.
    // A send gone by the withdraw was finished by a run after the read: it was sent, not withdrawn.
    if (store.withdrawMailOp(op, withdrawAt(op, now)) != CoreMailStore::WithdrawOutcome::withdrawn) out.held = true;
  }
  return out;
}

QFuture<bool> MailSending::cancelOutboxSend(const Message& outboxMessage) {
  auto store = store_;
  const MessageID id = outboxMessage.id;
  const Instant stamp = now();
  return futures::then(this,
                       runOnPool(pool_,
                                 [store, id, stamp] {
                                   const auto w = withdrawSendsOf(*store, id, stamp, nullptr);
                                   if (w.held) return false;
                                   // No send left and no copy: a run sent it before the read (it
                                   // deletes the copy, then ends the send).
                                   if (!w.any && !store->loadMessage(id)) return false;
                                   store->deleteMessage(id);
                                   return true;
                                 }),
                       [this, id](QFuture<bool> done) {
                         const QString failure = failureText(done);
                         const bool withdrawn = failure.isEmpty() && done.result();
                         if (!failure.isEmpty())
                           setLastErrorMessage(QStringLiteral("Cancel Send failed: ") + failure);
                         else if (!withdrawn)
                           setLastErrorMessage(QString::fromUtf8(kAlreadySendingText));
                         if (services_.outboxChanged) services_.outboxChanged(id.accountId);
                         return withdrawn;
                       });
}

QFuture<std::optional<MessageDraft>> MailSending::editOutboxMessage(const Message& outboxMessage) {
  auto store = store_;
  const Message copy = outboxMessage;
  const Instant stamp = now();
  return futures::then(this,
                       runOnPool(pool_,
                                 [store, copy, stamp]() -> std::optional<MessageDraft> {
                                   std::optional<MessageDraft> queued;
                                   const auto w = withdrawSendsOf(*store, copy.id, stamp, &queued);
                                   if (w.held) return std::nullopt;
                                   store->deleteMessage(copy.id);
                                   if (queued) {
                                     // The composer continues the message; the invitation is not carried over.
                                     // Withdrawn before it ever left: the composer gives it a new Message-ID.
                                     queued->calendarInviteIcs.reset();
                                     queued->serverDraftMessageId.reset();
                                     queued->internetMessageId.reset();
                                     return queued;
                                   }
                                   MessageDraft d;
                                   d.accountId = copy.accountId;
                                   d.fromEmail = copy.from.email;
                                   d.to = copy.to;
                                   d.cc = copy.cc;
                                   d.bcc = copy.bcc;
                                   d.subject = copy.subject;
                                   d.bodyPlain = copy.bodyPlain;
                                   if (copy.bodyHtml) d.bodyHtml = copy.bodyHtml->str();
                                   d.attachments = copy.attachments;
                                   // No queued send any more: it was never confirmed, interrupted or given up,
                                   // so it may have left under this Message-ID.
                                   d.internetMessageId = copy.internetMessageId;
                                   return d;
                                 }),
                       [this, account = copy.accountId](QFuture<std::optional<MessageDraft>> done) {
                         const QString failure = failureText(done);
                         std::optional<MessageDraft> draft;
                         if (!failure.isEmpty())
                           setLastErrorMessage(QStringLiteral("Edit failed: ") + failure);
                         else if (!(draft = done.result()))
                           setLastErrorMessage(QString::fromUtf8(kAlreadySendingText));
                         if (services_.outboxChanged) services_.outboxChanged(account);
                         return draft;
                       });
}

QFuture<void> MailSending::emptyOutbox(const AccountID& accountId) {
  auto store = store_;
  const Instant stamp = now();
  return futures::then(this,
                       runOnPool(pool_,
                                 [store, accountId, stamp] {
                                   bool held = false;
                                   for (const auto& m : store->listMessages(outboxMailboxId(accountId))) {
                                     const auto w = withdrawSendsOf(*store, m.id, stamp, nullptr);
                                     if (w.held) {
                                       held = true;
                                       continue;
                                     }
                                     store->deleteMessage(m.id);
                                   }
                                   // Queued sends whose copy is already gone are withdrawn too; sent messages
                                   // waiting to be filed in Sent are not sends and stay.
                                   for (const auto& op : store->fetchAllPendingMailOps(accountId).ops) {
                                     if (op.type != MailOpType::sendMessage || isFilingOfSentCopy(op)) continue;
                                     if (op.lastError && *op.lastError == kSendInFlight) {
                                       held = true;
                                       continue;
                                     }
                                     if (store->withdrawMailOp(op, withdrawAt(op, stamp)) ==
                                         CoreMailStore::WithdrawOutcome::alreadySending)
                                       held = true;
                                   }
                                   return held;
                                 }),
                       [this, accountId](QFuture<bool> done) {
                         const QString failure = failureText(done);
                         if (!failure.isEmpty())
                           setLastErrorMessage(QStringLiteral("Empty Outbox failed: ") + failure);
                         else if (done.result())
                           setLastErrorMessage(QString::fromUtf8(kAlreadySendingText));
                         if (services_.outboxChanged) services_.outboxChanged(accountId);
                       });
}

QFuture<void> MailSending::emptyOutboxForAllAccounts(std::vector<AccountID> accountIds) {
  if (accountIds.empty()) return QtFuture::makeReadyFuture();
  const AccountID first = accountIds.front();
  accountIds.erase(accountIds.begin());
  return futures::then(
             this, emptyOutbox(first),
             [this, rest = std::move(accountIds)]() mutable { return emptyOutboxForAllAccounts(std::move(rest)); })
      .unwrap();
}

}  // namespace tovrin_app
