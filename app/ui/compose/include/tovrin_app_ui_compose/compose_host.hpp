#pragma once
// Where composers come from and where they live: new mail, reply, reply to all and forward of the
// selected message, and meeting requests, from the menu commands; one inline composer in the
// mail window's reading pane; composers popped out into "compose" windows, keyed by their
// session id in the window registry. A composer goes when it closes (sent, queued, cancelled)
// or when its window closes. GUI thread only; nothing here touches the store.

#include <QtQml/qqmlregistration.h>

#include <QDateTime>
#include <QEvent>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "tovrin_app_compose/compose_session.hpp"
#include "tovrin_app_ui_compose/compose_editor_state.hpp"

class QQmlEngine;
class QJSEngine;

namespace tovrin_app {

class AccountProviderRegistry;
class MailReading;
class WindowManager;

// A composer's server-draft and directory calls over the registry's providers as it holds them
// now (GUI thread; the registry is refilled there). The calls run on the pool and hold the
// providers they were given, so a refill meanwhile frees none under them.
ComposeController::Services registryComposeServices(const AccountProviderRegistry& registry);

class ComposeHost : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(tovrin_app::ComposeEditorState* inlineComposer READ inlineComposer NOTIFY inlineComposerChanged)
  Q_PROPERTY(int popOutCount READ popOutCount NOTIFY popOutsChanged)

 public:
  struct Services {
    // Made once the accounts are loaded; nothing yet: no composer opens.
    std::function<MailSending*()> sending;
    // The message the mail list has selected, and the list on screen (the quoted conversation).
    std::function<std::optional<Message>()> selectedMessage;
    std::function<std::vector<Message>()> shownMessages;
    std::function<QFuture<std::optional<QString>>(const AccountID&, const std::optional<std::string>&,
                                                  const std::string&)>
        advisory;
    // The autosave and directory services for each composer.
    std::function<ComposeController::Services()> controller;
    // Zoom and Teams for meeting requests.
    ComposeEditorState::Services::Meetings meetings;
    // An account's calendar for availability (GUI thread); nothing: none.
    std::function<std::shared_ptr<CalendarProvider>(const AccountID&)> calendarProvider;
    // Warms the sender-name cache of the given accounts, one after another; called when a
    // composer opens. Nothing: names are resolved when sending.
    std::function<void(const std::vector<AccountID>&)> prefetchSenderDisplayNames;
    // Signatures of an account (plain, HTML); nothing: the stored settings.
    std::function<std::pair<QString, QString>(const AccountID&)> signatures;
    // The reading road: a list row rarely holds a body, so a reply, forward or edited draft is
    // built once its message is loaded. Nothing: built from the message as given.
    std::function<MailReading*()> reading;
  };

  // The model (and the window manager, when given) outlive the host.
  ComposeHost(AppModel& model, WindowManager* windows, Services services, QObject* parent = nullptr);
  ~ComposeHost() override;

  // Pop-outs open once a window manager is given (main makes it after the host).
  void setWindowManager(WindowManager* windows);

  // The host QML sees; set by main() before the engine first asks for it.
  static void setInstance(ComposeHost* host);
  static ComposeHost* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);

  ComposeEditorState* inlineComposer() const { return inline_.data(); }
  Q_INVOKABLE tovrin_app::ComposeEditorState* popOutComposer(const QString& sessionId) const;
  int popOutCount() const { return static_cast<int>(popOuts_.size()); }
  QStringList popOutSessionIds() const { return popOuts_.keys(); }

  // Opens the inline composer (replacing one that is open: its draft stays on the server).
  ComposeEditorState* openCompose(const ComposeDraftKind& kind,
                                  std::optional<MeetingInviteComposeSeed> meetingSeed = std::nullopt);
  Q_INVOKABLE void openNew();
  // A new message to a mailto: link's addresses, with its subject and body.
  void openMailto(const QUrl& url);
  // A new message with the account as its sender (the account menu of the mail sidebar).
  void openNewFrom(const AccountID& accountId);
  // "reply", "replyAll", "forward" or "editDraft" of the selected message; nothing without one.
  Q_INVOKABLE void openForSelection(const QString& kind);
  // The same for a given message (the list's row menu), opened once its body and attachments are
  // loaded, unless another composer was asked for meanwhile; for a queued message of the outbox
  // "editOutbox" withdraws it into a composer and "cancelSend" withdraws it. Completes when done.
  QFuture<void> openForMessage(const QString& kind, const Message& message);
  void openMeetingInvite(const QDateTime& proposedStart, const QString& accountId);
  void openMeetingInviteRange(const QDateTime& proposedStart, const QDateTime& proposedEnd, const QString& accountId);
  Q_INVOKABLE void closeInline();
  // Quitting: every open composer that is not sending saves its pending edits as its draft now,
  // and composers stay (saving) when their windows close from here on. Completes once no
  // composer's save is running.
  QFuture<void> flushDrafts();
  // Asked to quit: composers with edits not yet saved save them first, as closing them does, and
  // the quit waits (answers true); with nothing to save it goes on (false). A composer whose save
  // fails stays open with its not-saved message and its window raised. Asked again while those
  // saves run, or when every unsaved composer is one a refused quit left, unchanged since, it goes
  // on; a composer changed since or opened since is held again.
  bool holdQuit();

 signals:
  void inlineComposerChanged();
  void popOutsChanged();
  // The saves a held quit waited for have ended; `saved`: every one worked, so the quit may go on.
  void heldQuitSaved(bool saved);

 private:
  ComposeEditorState* make(ComposeSession session, bool popOut);
  ComposeEditorState* openInline(ComposeSession session);
  // `shown`: the list's rows with the conversation's bodies filled in; nothing: the list as it is.
  void openLoaded(const ComposeDraftKind& kind, Message loaded, std::optional<std::vector<Message>> shown = std::nullopt);
  void adoptInline(ComposeEditorState* state);
  void popOut(ComposeEditorState* state);
  void dropPopOut(const QString& sessionId);
  void registryChanged();
  ComposeContext context() const;
  // A pop-out window asked to close: its composer saves or asks first.
  bool eventFilter(QObject* watched, QEvent* event) override;

  AppModel& model_;
  QPointer<WindowManager> windows_;
  Services services_;
  QPointer<ComposeEditorState> inline_;
  // A new inline composer waiting while the one shown saves its edits or asks.
  QPointer<ComposeEditorState> pendingInline_;
  QHash<QString, QPointer<ComposeEditorState>> popOuts_;
  QPointer<MailSending> sendingShown_;
  // Bumped by every request for a composer: a load that finishes after a newer one opens nothing.
  quint64 openTicket_ = 0;
  bool quitting_ = false;
  // The saves of a held quit are running.
  bool quitHolding_ = false;
  // The composers the last refused quit could not save, each with its edit generation then.
  QList<std::pair<QPointer<ComposeEditorState>, quint64>> refusedUnsaved_;
};

}  // namespace tovrin_app
