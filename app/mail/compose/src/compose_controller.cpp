/*
 * Keeps one compose session saved as a server draft while it is edited, and sends it on request.
 * An edit arms a timer whose timeout runs startSave, saveAs and saveFinished; the id of the saved
 * draft returns to the session, so the next save continues that draft. One save runs at a time,
 * and a request made meanwhile is kept in saveAgain_. Store and recipient lookups run on the pool,
 * and their continuations update the controller's fields. send stops autosave and waits for
 * autosaveIdle before it copies the session, so a draft just made is part of what it sends.
 */
#include "tovrin_app_compose/compose_controller.hpp"

#include <QPromise>

#include "tovrin_app_compose/compose_text.hpp"
#include "tovrin_app_model/core_pool.hpp"
#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app/user_text.hpp"

namespace tovrin_app {

namespace {

// Blanks count as nothing, so a composer holding only spaces makes no draft, while a single
// attachment is enough. bodyHtml is not consulted: markup without any plain text does not count as
// content.
bool hasDraftableContent(const ComposeSession& s) {
  return !s.subject.trimmed().isEmpty() || !s.bodyText.trimmed().isEmpty() || !s.to.trimmed().isEmpty() ||
         !s.cc.trimmed().isEmpty() || !s.bcc.trimmed().isEmpty() || !s.attachments.empty();
}

// What a server draft carries.
bool sameDraftContent(const ComposeSession& a, const ComposeSession& b) {
  // edit compares with this list to decide whether the user changed anything worth saving. A
  // change outside it, such as a new meeting time, leaves editGeneration_ as it was.
  return a.to == b.to && a.cc == b.cc && a.bcc == b.bcc && a.subject == b.subject && a.bodyText == b.bodyText &&
         a.bodyHtml == b.bodyHtml && a.isHtmlEnabled == b.isHtmlEnabled && a.attachments == b.attachments &&
         a.sendingAccountId == b.sendingAccountId;
}

constexpr const char* kNoServerDraftsText = "This account cannot keep drafts on its server.";
constexpr const char* kNoAccountText = "Select an account to save a draft.";

// Carries a save's result from the pool back to the controller. saved and error can both be set:
// the server took the draft, but writing the local copy failed. With unsupported set, no save was
// tried.
struct SaveOutcome {
  std::optional<Message> saved;
  QString error;
  bool unsupported = false;
};

struct Resolved {
  RecipientResolution to, cc, bcc;
};

// Removes a server draft and its stored copy on the pool; a draft already gone is no failure.
QFuture<void> deleteDraft(QThreadPool& pool, std::shared_ptr<MailStore> store,
                          std::function<void(const MessageID&)> remove, MessageID id) {
  // The work owns its store, callback and id, so it does not depend on the controller outliving
  // it. The two steps have separate try blocks, so the stored copy is removed even when the server
  // call throws.
  return runOnPool(pool, [store = std::move(store), remove = std::move(remove), id = std::move(id)] {
    try {
      if (remove) remove(id);
    } catch (const std::exception&) {
    }
    try {
      store->deleteMessage(id);
    } catch (const std::exception&) {
    }
  });
}

}  // namespace

ComposeController::ComposeController(ComposeSession session, std::shared_ptr<MailStore> store, QThreadPool& pool,
                                     MailSending& sending, Services services, QObject* parent)
    : QObject(parent),
      session_(std::move(session)),
      store_(std::move(store)),
      pool_(pool),
      sending_(sending),
      services_(std::move(services)) {
  // A single-shot timer restarted by each scheduling edit fires once, kAutosaveDelayMs after the
  // last of them, so steady typing does not start a save per keystroke.
  timer_.setSingleShot(true);
  timer_.setInterval(kAutosaveDelayMs);
  connect(&timer_, &QTimer::timeout, this, &ComposeController::startSave);
}

ComposeController::~ComposeController() {
  // Finishing here lets waiting futures complete normally; a QPromise destroyed unfinished would
  // cancel its future instead.
  for (auto& w : idleWaiters_) w->finish();
}

void ComposeController::setState(SendState state) {
  // The answer of sending() is taken before and after the change, so a step between two states
  // that give the same answer emits nothing.
  const bool was = sending();
  state_ = state;
  if (was != sending()) emit sendingChanged();
}

void ComposeController::setErrorText(const QString& text) {
  if (text == errorText_) return;
  errorText_ = text;
  emit errorTextChanged();
}

void ComposeController::edit(ComposeSession session, bool scheduleAutosave, bool byUser) {
  // The server id is the last save's, whatever the view's copy still says.
  session.serverDraftMessageId = session_.serverDraftMessageId;
  // The session's identity also stays with the controller, whatever the incoming copy holds.
  session.id = session_.id;
  // Must run before the move below, while session_ still holds the old content. Changes not made
  // by the user do not count as unsaved edits, though they may still arm the timer.
  if (byUser && !sameDraftContent(session, session_)) ++editGeneration_;
  session_ = std::move(session);
  if (scheduleAutosave && !autosaveStopped_) timer_.start();
}

// Recipients that do not parse as deliverable are left out, so a half-typed address does not stop
// a draft from being saved. The sender's name and address come from the account passed in, which
// may carry a looked-up display name.
MessageDraft ComposeController::draftOf(const ComposeSession& s, const Account& account) const {
  MessageDraft d;
  d.accountId = account.id;
  d.fromEmail = account.emailAddress;
  d.fromDisplayName = account.senderDisplayName;
  d.to = compose::parseDeliverable(s.to);
  d.cc = compose::parseDeliverable(s.cc);
  d.bcc = compose::parseDeliverable(s.bcc);
  d.subject = s.subject.toStdString();
  d.bodyPlain = s.bodyText.toStdString();
  // Left unset when HTML is off, even if the session still holds markup from before.
  if (s.isHtmlEnabled) d.bodyHtml = s.bodyHtml.toStdString();
  d.attachments = s.attachments;
  d.serverDraftMessageId = s.serverDraftMessageId;
  d.inReplyTo = s.inReplyTo;
  d.references = s.references;
  return d;
}

void ComposeController::flushAutosave() {
  // Acts only on a pending edit; with the timer idle there is nothing to bring forward.
  if (!timer_.isActive()) return;
  timer_.stop();
  startSave();
}

bool ComposeController::hasUnsavedEdits() const {
  // Generations tell edits made during a save from those it carried. If a save starts at
  // generation 3 and the user types, editGeniration_ becomes 4 while savedGeneration_ becomes 3,
  // so the edits still count as unsaved.
  return editGeneration_ != savedGeneration_ && hasDraftableContent(session_);
}

QFuture<bool> ComposeController::saveForClose() {
  // True means nothing would be lost by closing. The future gives false when edits remain unsaved
  // after the attempt, with the reason left in lastSaveError_.
  if (!hasUnsavedEdits()) return QtFuture::makeReadyFuture(true);
  lastSaveError_.clear();
  // An active timer counts as busy in autosaveIdle, so it is stopped and the save is started
  // directly.
  timer_.stop();
  // A save already running with every edit needs no second one.
  if (!saving_ || savingGeneration_ != editGeneration_) startSave();
  return futures::then(this, autosaveIdle(), [this] { return !hasUnsavedEdits(); });
}

QFuture<void> ComposeController::autosaveIdle() {
  // Idle means neither a running save nor a pending timer. Otherwise the promise waits in
  // idleWaiters_ until saveFinished or the destructor finishes it.
  if (!saving_ && !timer_.isActive()) return QtFuture::makeReadyFuture();
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  idleWaiters_.push_back(promise);
  return promise->future();
}

ComposeController::Services ComposeController::draftCalls() const {
  // Asked anew for each save or deletion, so a replacement set from current() is used from the
  // next call on.
  return services_.current ? services_.current() : services_;
}

void ComposeController::startSave() {
  if (saving_) {
    // One save at a time: the next one continues the draft this one makes.
    saveAgain_ = true;
    return;
  }
  // The account is looked up per save, so a change of sending account takes effect with the next
  // one.
  const auto accountId = session_.sendingAccountId;
  const auto account = accountId && services_.account ? services_.account(*accountId) : std::nullopt;
  const Services calls = draftCalls();
  if (autosaveStopped_ || !hasDraftableContent(session_) || !account || !calls.saveServerDraft) {
    // An empty composer or a stopped autosave is no error and leaves no message. Only content that
    // cannot be kept, for want of an account or of a save call, sets one.
    if (!autosaveStopped_ && hasDraftableContent(session_))
      lastSaveError_ = QString::fromUtf8(account ? kNoServerDraftsText : kNoAccountText);
    saveFinished();
    return;
  }
  // Set before the name lookup, so that a second startSave during the lookup is queued rather than
  // run beside this one.
  saving_ = true;
  const bool named = account->senderDisplayName && !QString::fromStdString(*account->senderDisplayName).trimmed().isEmpty();
  if (named || !services_.resolveSenderDisplayName) return saveAs(*account, calls);
  // The draft's From carries the name a sent message would. The save goes on whatever the
  // lookup's outcome: a composer closed meanwhile still has its last edits saved.
  futures::whenSettled(this, services_.resolveSenderDisplayName(account->id),
                       [this, stored = *account, calls](QFuture<std::optional<std::string>>& found) {
                         Account account = stored;
                         // A failed or cancelled lookup has no result, and calling result() on it
                         // would not give a name. The account then goes on as it was stored.
                         if (found.resultCount() > 0 && found.result()) account.senderDisplayName = found.result();
                         saveAs(account, calls);
                       });
}

void ComposeController::saveAs(const Account& account, const Services& calls) {
  // Taken together with the draft copy below: this generation describes exactly the content being
  // saved. Edits made during the name lookup are therefore still included.
  savingGeneration_ = editGeneration_;
  const MessageDraft draft = draftOf(session_, account);
  auto store = store_;
  auto save = calls.saveServerDraft;
  auto supported = calls.supportsServerDrafts;
  QThreadPool* pool = &pool_;
  const auto onPool = [pool](auto work) { return runOnPool(*pool, std::move(work)); };
  // Wraps pool work so that account preparation, where there is any, comes first. The continuation
  // itself returns a future, and unwrap flattens the two into one that ends with the work.
  const auto prepared = [this, prepare = calls.prepareAccount, onPool, id = account.id](auto work) {
    if (!prepare) return onPool(std::move(work));
    return futures::then(this, prepare(id),
                         [onPool, work = std::move(work)]() mutable { return onPool(std::move(work)); })
        .unwrap();
  };
  futures::then(this, prepared([store, save, supported, draft]() -> SaveOutcome {
                  SaveOutcome out;
                  // An account that cannot hold drafts is never asked to.
                  try {
                    if (supported && !supported(draft.accountId)) {
                      out.unsupported = true;
                      return out;
                    }
                  } catch (const std::exception&) {
                    out.error = userText(std::current_exception());
                    return out;
                  }
                  try {
                    out.saved = save(draft);
                  } catch (const std::exception&) {
                    out.error = userText(std::current_exception());
                    return out;
                  }
                  const auto& previous = draft.serverDraftMessageId;
                  // When the server stores the new version under another id, the old local copy
                  // would remain as a second draft. With the same id, the upsert below simply
                  // replaces it.
                  if (previous && *previous != out.saved->id) {
                    try {
                      store->deleteMessage(*previous);
                    } catch (const std::exception&) {
                    }
                  }
                  try {
                    // A failure here keeps out.saved, so the controller still learns the new
                    // server id and the next save continues that draft.
                    store->upsertMessage(*out.saved);
                  } catch (const std::exception&) {
                    out.error = userText(std::current_exception());
                  }
                  return out;
                }),
                [this, accountId = account.id](QFuture<SaveOutcome> done) {
                  saving_ = false;
                  const QString failure = failureText(done);
                  // result() would rethrow a failure from preparation or the pool, so it is turned
                  // into an outcome with only an error.
                  const SaveOutcome out = failure.isEmpty() ? done.result() : SaveOutcome{std::nullopt, failure};
                  if (out.unsupported) lastSaveError_ = QString::fromUtf8(kNoServerDraftsText);
                  if (!out.error.isEmpty())
                    lastSaveError_ = QStringLiteral("The draft could not be saved: ") + out.error;
                  if (out.saved && out.error.isEmpty()) {
                    // Advances to the generation the save carried, not to the current one, so
                    // later edits stay unsaved.
                    savedGeneration_ = savingGeneration_;
                    lastSaveError_.clear();
                  }
                  if (out.saved) {
                    // The new draft is deleted only if autosave was stopped without adopting the
                    // save and the id is not the one being kept. An empty keepDraftId_ equals no
                    // id, so after discard has cleared it any late draft is removed.
                    if (autosaveStopped_ && !adoptRunningSave_ && out.saved->id != keepDraftId_) {
                      // Sent or discarded while this save ran: the draft it made must not stay behind.
                      deleteDraft(pool_, store_, draftCalls().deleteServerDraft, out.saved->id);
                    } else {
                      session_.serverDraftMessageId = out.saved->id;
                      emit serverDraftSaved(out.saved->id);
                    }
                    if (services_.draftsChanged) services_.draftsChanged(accountId, out.saved->mailboxIds);
                  }
                  if (!out.error.isEmpty() && services_.logDraftFailure) services_.logDraftFailure(out.error);
                  saveFinished();
                });
}

void ComposeController::saveFinished() {
  if (saveAgain_ && !autosaveStopped_) {
    // Cleared before startSave, which may come straight back here when there is nothing to save; a
    // flag still set would make the two call each other without end.
    saveAgain_ = false;
    startSave();
    return;
  }
  saveAgain_ = false;
  if (saving_ || timer_.isActive()) return;
  // The list is moved out first because finishing a promise can run a continuation that asks for
  // autosaveIdle again and adds to idleWaiters_.
  auto waiters = std::move(idleWaiters_);
  idleWaiters_.clear();
  for (auto& w : waiters) w->finish();
}

// With adoptRunningSave the result of a save in progress enters the session, as send needs.
// Without it, that result is dropped unless it has the id the session already had.
void ComposeController::stopAutosave(bool adoptRunningSave) {
  autosaveStopped_ = true;
  adoptRunningSave_ = adoptRunningSave;
  saveAgain_ = false;
  timer_.stop();
  keepDraftId_ = session_.serverDraftMessageId;
  // With no save running, nothing else would release the waiters. A running save releases them
  // when it ends.
  if (!saving_) saveFinished();
}

QFuture<void> ComposeController::discard(bool deleteServerDraft) {
  stopAutosave(false);
  if (!deleteServerDraft || !session_.serverDraftMessageId) return QtFuture::makeReadyFuture();
  // stopAutosave has just marked this id as kept. Unless that is cleared, a running save that
  // returns the same id would put the discarded draft back into the session.
  keepDraftId_.reset();
  const MessageID id = *session_.serverDraftMessageId;
  session_.serverDraftMessageId.reset();
  return deleteDraft(pool_, store_, draftCalls().deleteServerDraft, id);
}

QFuture<MailSending::Outcome> ComposeController::send(SendGate gate) {
  // While a send is under way, and after it has succeeded, further calls get the same future. A
  // failure returns the state to idle, so the next call starts a new attempt.
  if (state_ != SendState::idle && sendFuture_) return *sendFuture_;
  // Marked before anything else: a second press finds the composer sending.
  setState(SendState::resolving);
  setErrorText(QString());
  auto promise = std::make_shared<QPromise<MailSending::Outcome>>();
  promise->start();
  sendFuture_ = promise->future();

  // Common exit for every failure: autosave is allowed again, and the state is idle before the
  // promise finishes, so code waiting on the future can send again.
  auto fail = [this, promise](const QString& text, MailSending::Outcome outcome = MailSending::Outcome::failed) {
    setErrorText(text);
    autosaveStopped_ = false;
    setState(SendState::idle);
    promise->addResult(outcome);
    promise->finish();
  };

  const auto accountId = session_.sendingAccountId;
  if (!accountId) {
    fail(QStringLiteral("Select an account first."));
    return *sendFuture_;
  }
  // Equal times are refused too, so an invite lasts longer than zero.
  if (session_.isMeetingInvite && session_.meetingEnd <= session_.meetingStart) {
    fail(QStringLiteral("End time must be after start time."));
    return *sendFuture_;
  }

  stopAutosave(true);
  // A save still running finishes first, so the send continues the draft it made.
  futures::then(this, autosaveIdle(), [this, promise, fail, gate, accountId = *accountId] {
    // The adopted save may have given the session a new draft id after stopAutosave noted the old
    // one.
    keepDraftId_ = session_.serverDraftMessageId;
    auto store = store_;
    // Resolution, the gate and the request all use this copy, so edits made meanwhile do not
    // change what is sent.
    const ComposeSession s = session_;
    std::function<std::vector<Contact>(const QString&)> directory;
    if (services_.searchDirectory)
      directory = [search = services_.searchDirectory, accountId](const QString& query) {
        return search(accountId, query);
      };
    futures::then(
        this,
        runOnPool(
            pool_,
            [store, s, accountId, directory] {
              RecipientResolver resolver(*store, accountId, directory);
              return Resolved{resolver.resolveField(s.to), resolver.resolveField(s.cc), resolver.resolveField(s.bcc)};
            }),
        [this, promise, fail, gate, accountId, s](QFuture<Resolved> done) {
          const QString failure = failureText(done);
          if (!failure.isEmpty()) {
            fail(failure);
            return;
          }
          const Resolved r = done.result();
          // Stops at the first field with a problem, in the order To, Cc, Bcc, so the user is
          // asked about one token at a time.
          for (const auto* field : {&r.to, &r.cc, &r.bcc}) {
            if (field->problem == RecipientResolution::Problem::none) continue;
            fail(field->message());
            emit recipientChoiceNeeded(field->token, field->message());
            return;
          }
          // Cc or Bcc recipients alone are not enough to send.
          if (r.to.addresses.empty()) {
            fail(QStringLiteral("Please enter at least one recipient in To."));
            return;
          }
          auto go = [this, promise, fail, accountId, s, r](std::optional<std::string> ics) {
            setState(SendState::sending);
            MailSending::SendRequest request;
            request.accountId = accountId;
            request.to = r.to.addresses;
            request.cc = r.cc.addresses;
            request.bcc = r.bcc.addresses;
            request.subject = s.subject;
            request.bodyPlain = s.bodyText;
            if (s.isHtmlEnabled) request.bodyHtml = s.bodyHtml;
            request.attachments = s.attachments;
            request.calendarInviteIcs = std::move(ics);
            request.serverDraftMessageId = s.serverDraftMessageId;
            // The id comes from the session and is not made here, so a retry of the same session
            // carries the same id.
            request.internetMessageId = s.internetMessageId;
            request.inReplyTo = s.inReplyTo;
            request.references = s.references;
            request.checkSentFirst = s.checkSentBeforeSending;
            futures::then(this, sending_.sendEmail(std::move(request)),
                          [this, promise, fail](MailSending::SendResult result) {
                            // Only this outcome reopens the composer. Any other one moves it to
                            // done and is passed on through the future and finished.
                            if (result.outcome == MailSending::Outcome::failed) {
                              sending_.setLastErrorMessage(QStringLiteral("Send failed: ") + result.message);
                              fail(result.message);
                              emit sendFailed(result.message);
                              return;
                            }
                            setState(SendState::done);
                            promise->addResult(result.outcome);
                            promise->finish();
                            emit finished(result.outcome);
                          });
          };
          if (!gate) {
            go(std::nullopt);
            return;
          }
          futures::then(this, gate(accountId, s), [fail, go](QFuture<GateResult> decided) {
            const QString failure = failureText(decided);
            if (!failure.isEmpty()) {
              fail(failure);
              return;
            }
            GateResult g = decided.result();
            // A gate stops the send either by holding it or by giving an error. If it holds
            // without a text, the send ends as failed with an empty error text.
            if (g.held || !g.error.isEmpty()) {
              fail(g.error);
              return;
            }
            go(std::move(g.calendarInviteIcs));
          });
        });
  });
  return *sendFuture_;
}

}  // namespace tovrin_app
