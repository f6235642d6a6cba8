#pragma once
// One open composer's work with the outside: its server-draft autosave and its Send.
//
// Autosave: idle -> scheduled (2 s after the last edit) -> saving -> idle. A save is never
//   started while another of this composer is running: an edit during a save schedules one
//   more save after it, so the first save of a draft cannot overlap a second one and create
//   two drafts. Each save continues the server draft the previous one made (its id, and the
//   attachments with it). Send and Discard cancel the autosave; a save already on the server
//   when they come is removed again unless the send continues that very draft.
// Close: edits not yet on the server are saved first (saveForClose); only once nothing typed
//   is left unsaved does the composer go (close), otherwise the user is asked.
// Send: idle -> sending (set before anything else, so a second press does nothing) ->
//   resolving recipients (pool) -> the caller's gate (advisory, invitation) -> sending through
//   MailSending -> done (sent, queued or unconfirmed: the composer closes) | back to idle with
//   the error shown (failed, a recipient the user must pick, or held by the gate).
// GUI thread only.

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "tovrin_app/account.hpp"
#include "tovrin_app/mail_store.hpp"
#include "tovrin_app_compose/compose_session.hpp"
#include "tovrin_app_compose/mail_sending.hpp"
#include "tovrin_app_compose/recipient_resolution.hpp"

namespace tovrin_app {

class ComposeController : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool sending READ sending NOTIFY sendingChanged)
  Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)

 public:
  static constexpr int kAutosaveDelayMs = 2000;

  struct Services {
    std::function<std::optional<Account>(const AccountID&)> account;
    // Blocking, on the pool: whether the account keeps drafts on its server (nothing: yes).
    std::function<bool(const AccountID&)> supportsServerDrafts;
    // Blocking, on the pool: saves the draft on the server and answers the saved message.
    std::function<Message(const MessageDraft&)> saveServerDraft;
    // GUI thread, before each save reaches the server: readies the account for it (a Gmail
    // account's access token); a failure fails the save. Nothing: nothing to ready.
    std::function<QFuture<void>(const AccountID&)> prepareAccount;
    // Blocking, on the pool: removes a server draft (its stored copy is removed here).
    std::function<void(const MessageID&)> deleteServerDraft;
    // The account's directory search (blocking); nothing: no directory.
    std::function<std::vector<Contact>(const AccountID&, const QString&)> searchDirectory;
    // A failed save, for the log ("Server draft save failed.").
    std::function<void(const QString& error)> logDraftFailure;
    // GUI thread, after a saved draft was stored: the folders it is in, for the list on screen.
    std::function<void(const AccountID&, const std::vector<MailboxID>&)> draftsChanged;
    // GUI thread: the sender's name for the draft's From (stored, else found and stored); never
    // fails. Nothing: the stored one.
    std::function<QFuture<std::optional<std::string>>(const AccountID&)> resolveSenderDisplayName;
    // GUI thread, as each save or removal of a server draft starts: the services of this moment,
    // whose three server-draft calls are used (nothing: the ones above). The accounts' providers
    // are made again when an account is added, so calls taken when the composer opened would
    // never reach an account added since, or one whose providers were still being made.
    std::function<Services()> current;
  };

  ComposeController(ComposeSession session, std::shared_ptr<MailStore> store, QThreadPool& pool,
                    MailSending& sending, Services services, QObject* parent = nullptr);
  ~ComposeController() override;

  const ComposeSession& session() const { return session_; }
  // An edit from the view: the session replaces the held one (the server id stays the one
  // the last save made) and, unless told otherwise, the autosave is scheduled. A changed
  // draft content counts as unsaved unless `byUser` is false (the editor's own rewrite of a
  // loaded body).
  void edit(ComposeSession session, bool scheduleAutosave = true, bool byUser = true);
  bool sending() const { return state_ != SendState::idle; }
  QString errorText() const { return errorText_; }

  // Starts the pending autosave now (tests, window close); nothing when none is pending.
  void flushAutosave();
  // Completes once no save of this composer is running or scheduled.
  QFuture<void> autosaveIdle();

  // Something the user wrote (with content to keep) is not yet in a server draft.
  bool hasUnsavedEdits() const;
  // The whole session is the user's and kept nowhere else (a message taken back from the Outbox).
  void markUnsaved() { ++editGeneration_; }
  // Grows with every change of the user's; the same number: nothing was changed in between.
  quint64 editGeneration() const { return editGeneration_; }
  // Saves what is unsaved now; answers whether nothing is left unsaved. When not, the reason
  // is lastSaveError().
  QFuture<bool> saveForClose();
  QString lastSaveError() const { return lastSaveError_; }
  // The composer goes keeping its server draft: nothing more is saved.
  void close() { stopAutosave(true); }

  // What the caller decides once the recipients are resolved, before anything is sent: hold
  // the send (a non-empty `error`, or `held` with nothing to show), or let it go with an
  // optional invitation attached. Runs on the GUI thread; its future may finish later.
  struct GateResult {
    bool held = false;
    QString error;
    std::optional<std::string> calendarInviteIcs;
  };
  using SendGate = std::function<QFuture<GateResult>(const AccountID&, const ComposeSession&)>;

  // Ctrl+Return. A second call while the first runs does nothing and answers the same future.
  QFuture<MailSending::Outcome> send(SendGate gate = {});
  // Cancels the autosave; the server draft stays unless `deleteServerDraft`. Completes once
  // the removal has run.
  QFuture<void> discard(bool deleteServerDraft = false);

 signals:
  void sendingChanged();
  void errorTextChanged();
  // The message went out, was queued or kept in the Outbox: the composer closes.
  void finished(tovrin_app::MailSending::Outcome outcome);
  // A recipient needs the user (ambiguous or unknown).
  void recipientChoiceNeeded(const QString& token, const QString& message);
  void serverDraftSaved(const tovrin_app::MessageID& id);
  // The send itself failed (not a check): the error's text.
  void sendFailed(const QString& error);

 private:
  enum class SendState { idle, resolving, sending, done };
  void setState(SendState state);
  void setErrorText(const QString& text);
  void startSave();
  // The save once the sender's name is known.
  void saveAs(const Account& account, const Services& calls);
  void saveFinished();
  // A save still running is adopted (a send continues its draft) or removed (discard).
  void stopAutosave(bool adoptRunningSave);
  MessageDraft draftOf(const ComposeSession& s, const Account& account) const;
  // The server-draft calls to use now (GUI thread).
  Services draftCalls() const;

  ComposeSession session_;
  std::shared_ptr<MailStore> store_;
  QThreadPool& pool_;
  MailSending& sending_;
  Services services_;
  QTimer timer_;
  bool saving_ = false;
  bool saveAgain_ = false;
  bool autosaveStopped_ = false;
  bool adoptRunningSave_ = false;
  std::optional<MessageID> keepDraftId_;  // the draft a send continues (not removed)
  // Edits counted, the count the running save carries and the count last saved.
  quint64 editGeneration_ = 0;
  quint64 savingGeneration_ = 0;
  quint64 savedGeneration_ = 0;
  QString lastSaveError_;
  std::vector<std::shared_ptr<QPromise<void>>> idleWaiters_;
  SendState state_ = SendState::idle;
  std::optional<QFuture<MailSending::Outcome>> sendFuture_;
  QString errorText_;
};

}  // namespace tovrin_app
