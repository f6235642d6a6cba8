// The account window's calendar notice and meeting technologies: Zoom and Teams switches that
// sign in and store at once, or disconnect. Failures show in the status line and the log, never
// in the banner.
#include "tovrin_app/provider_error.hpp"
#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app_accounts/accounts_service.hpp"
#include "tovrin_app_calendar/calendar_model.hpp"
#include "tovrin_app_calendar/online_meetings.hpp"
#include "tovrin_app_model/app_model.hpp"
#include "tovrin_app_ui_accounts/account_management_form.hpp"
#include "tovrin_app_ui_accounts/account_views.hpp"

namespace tovrin_app {

namespace {

const QString kZoomAuth = QStringLiteral("zoom.auth");
const QString kTeamsAuth = QStringLiteral("teams.auth");
const QString kConnecting = QString::fromUtf8("Connecting\u2026");
const QString kConnected = QStringLiteral("Connected");
const QString kConnectionFailed = QStringLiteral("Connection failed: ");

QString upper(const AccountID& id) { return QString::fromStdString(id.uuidString()).toUpper(); }

// The description of a finished future's failure; empty when it succeeded.
template <class R>
QString failureOf(QFuture<R>& future) {
  // The namespace has to be spelled out: this function bears the same name, and the qualified call
  // is what reaches the shared helper instead of itself.
  const auto error = futures::failureOf(future);
  return error ? QString::fromStdString(ProviderError::translated(error).userFacingDescription()) : QString();
}

// Copies the three fields the token store takes, for both the Zoom and the Teams sign-in.
template <class T>
OnlineMeetingTokens meetingTokens(const T& tokens) {
  return OnlineMeetingTokens{tokens.accessToken, tokens.refreshToken, tokens.expiresAt};
}

}  // namespace

// The messages are kept by account id in the calendar model. No calendar, no selection and no
// message for the account all give an empty text.
QString AccountManagementForm::integrationMessage() const {
  CalendarModel* calendar = AccountViews::calendarModel();
  if (!calendar || !selected_) return {};
  const auto& messages = calendar->accountIntegrationMessages();
  const auto it = messages.find(*selected_);
  return it == messages.end() ? QString() : it->second;
}

// Removes the message of the selected account only; those of other accounts stay in the calendar
// model.
void AccountManagementForm::dismissIntegrationMessage() {
  if (CalendarModel* calendar = AccountViews::calendarModel(); calendar && selected_)
    calendar->clearAccountIntegrationMessage(*selected_);
}

bool AccountManagementForm::meetingsAvailable() const { return AccountViews::onlineMeetings() && service(); }

// Puts both switches to off and then starts two independent loads. Each answer sets its own switch
// and signals for itself, so they may arrive in either order.
void AccountManagementForm::loadMeetings(quint64 generation, const AccountID& id) {
  // The busy flags are reset as well: a sign-in still running for the account shown before must
  // not lock the switches of this one. Its late answer is held back by the generation tests in the
  // connect methods.
  zoomEnabled_ = teamsEnabled_ = zoomConnecting_ = teamsConnecting_ = false;
  zoomStatus_.clear();
  teamsStatus_.clear();
  OnlineMeetings* meetings = AccountViews::onlineMeetings();
  if (!meetings) return;
  auto zoom = meetings->loadZoomConfig(id);
  futures::then(this, zoom, [this, generation](QFuture<std::optional<ZoomIntegrationConfig>> f) {
    // The order of the tests matters. result() may only be called once the future is known to have
    // neither failed nor ended without a result, and the optional may only be read when it holds a
    // config. In each of these cases the switch stays off.
    if (generation != generation_ || !failureOf(f).isEmpty() || f.resultCount() == 0 || !f.result()) return;
    const ZoomIntegrationConfig config = *f.result();
    zoomEnabled_ = config.enabled;
    // The address is shown when the config carries one. The config that connectZoom stores has
    // none, so after a reload the switch is on and the status line is empty.
    zoomStatus_ = config.zoomEmail ? QStringLiteral("Connected as ") + QString::fromStdString(*config.zoomEmail)
                                   : QString();
    emit changed();
  });
  auto teams = meetings->loadTeamsConfig(id);
  futures::then(this, teams, [this, generation](QFuture<std::optional<TeamsIntegrationConfig>> f) {
    if (generation != generation_ || !failureOf(f).isEmpty() || f.resultCount() == 0 || !f.result()) return;
    // The Teams status follows from the enabled mark alone.
    teamsEnabled_ = f.result()->enabled;
    teamsStatus_ = teamsEnabled_ ? kConnected : QString();
    emit changed();
  });
}

// Turning on hands over to connectZoom; turning off disconnects and clears the status afterwards.
// A switch that is busy or already in the wanted position changes nothing.
void AccountManagementForm::setZoomEnabled(bool on) {
  OnlineMeetings* meetings = AccountViews::onlineMeetings();
  if (!meetings || !service() || !selected_ || zoomConnecting_ || on == zoomEnabled_) return;
  zoomEnabled_ = on;
  const AccountID id = *selected_;
  if (on) {
    // Set before the signal and the sign-in, so the switch is locked by the time a view reads it.
    zoomConnecting_ = true;
    zoomStatus_ = kConnecting;
    emit changed();
    connectZoom(id);
    return;
  }
  // The switch shows off at once, while the old status text stays until the disconnect has
  // finished.
  emit changed();
  const quint64 generation = generation_;
  futures::then(this, meetings->disconnectZoom(id), [this, generation](QFuture<void>) {
    // By now the window may show another account, whose status line must not be cleared.
    if (generation != generation_) return;
    zoomStatus_.clear();
    emit changed();
  });
}

// Does for Teams what setZoomEnabled does for Zoom, but leaves the busy flag and the connecting
// text to connectTeams.
void AccountManagementForm::setTeamsEnabled(bool on) {
  OnlineMeetings* meetings = AccountViews::onlineMeetings();
  if (!meetings || !service() || !selected_ || teamsConnecting_ || on == teamsEnabled_) return;
  teamsEnabled_ = on;
  const AccountID id = *selected_;
  if (on) {
    emit changed();
    connectTeams(id);
    return;
  }
  emit changed();
  const quint64 generation = generation_;
  futures::then(this, meetings->disconnectTeams(id), [this, generation](QFuture<void>) {
    if (generation != generation_) return;
    teamsStatus_.clear();
    emit changed();
  });
}

// An answer that comes back after another account was chosen is that account's no more: it is
// stored for its own account but not shown over the one now in the window.
void AccountManagementForm::connectZoom(const AccountID& id) {
  AccountsService* s = service();
  OnlineMeetings* meetings = AccountViews::onlineMeetings();
  // Taken at the start and compared before each change to the form. If the sign-in began at 7 and
  // generation_ is 8 when it ends, the tokens are still saved under id, but switch and status stay
  // as the newer load left them.
  const quint64 generation = generation_;
  s->model().logging()->log(AppLogLevel::info, kZoomAuth,
                            QStringLiteral("Starting Zoom sign-in for account ") + upper(id) + QStringLiteral("."));
  // The service may be destroyed while the user is signing in, so the failure branch reaches the
  // log through this guard and not through s.
  QPointer<AccountsService> guard(s);
  futures::then(this, s->signInZoom(), [this, guard, meetings, id, generation](QFuture<MeetingSignInTokens> f) {
    const QString failure = failureOf(f);
    if (!failure.isEmpty()) {
      // Logged before the generation test, so a failure leaves its line in the log even when the
      // window has moved on to another account.
      if (guard)
        guard->model().logging()->log(AppLogLevel::error, kZoomAuth, QStringLiteral("Zoom sign-in failed: ") + failure);
      if (generation != generation_) return;
      zoomEnabled_ = false;
      zoomStatus_ = kConnectionFailed + failure;
      zoomConnecting_ = false;
      emit changed();
      return;
    }
    // No generation test stands before the two saves, since both are made under the captured id
    // and not under the current selection.
    auto tokensSaved = meetings->saveZoomTokens(id, meetingTokens(f.result()));
    futures::then(this, tokensSaved, [this, meetings, id, generation](QFuture<void>) {
      // Started only when the token save has finished, so the enabled mark does not get ahead of
      // the tokens.
      auto configSaved = meetings->saveZoomConfig(id, ZoomIntegrationConfig{true, std::nullopt});
      futures::then(this, configSaved, [this, generation](QFuture<void>) {
        if (generation != generation_) return;
        zoomStatus_ = kConnected;
        zoomConnecting_ = false;
        emit changed();
      });
    });
  });
}

// Chooses between the account's own Microsoft sign-in and a separate Teams sign-in, and ends both
// routes in the same two lambdas. The caller has already made sure that the service, the meetings
// object and a selection exist.
void AccountManagementForm::connectTeams(const AccountID& id) {
  AccountsService* s = service();
  OnlineMeetings* meetings = AccountViews::onlineMeetings();
  const quint64 generation = generation_;
  // Read before anything asynchronous starts, while the selected account is still the one id
  // names. When it is not found, the separate sign-in is used.
  const Account* account = selectedAccount();
  const bool graph = account && account->providerType == ProviderType::microsoftGraph;
  // Set here for both routes; failed and connected are the places that clear it, provided the
  // generation still matches.
  teamsConnecting_ = true;
  teamsStatus_ = kConnecting;
  emit changed();
  QPointer<AccountsService> guard(s);
  // Writes the log line first and tests the generation second, so only the display depends on
  // which account is shown.
  const auto failed = [this, guard, generation](const QString& logText, const QString& failure) {
    if (guard) guard->model().logging()->log(AppLogLevel::error, kTeamsAuth, logText + failure);
    if (generation != generation_) return;
    teamsEnabled_ = false;
    teamsStatus_ = kConnectionFailed + failure;
    teamsConnecting_ = false;
    emit changed();
  };
  // Needs no guard for the service because it touches only the form's own fields.
  const auto connected = [this, generation] {
    if (generation != generation_) return;
    teamsStatus_ = kConnected;
    teamsConnecting_ = false;
    emit changed();
  };
  // On this route the form stores nothing itself and only waits for the one future from the
  // meetings object.
  if (graph) {
    // The account's own Microsoft sign-in asks for the meetings permission.
    futures::then(this, meetings->connectTeamsForGraphAccount(id), [failed, connected](QFuture<void> f) {
      const QString failure = failureOf(f);
      if (!failure.isEmpty()) return failed(QStringLiteral("Teams consent failed: "), failure);
      connected();
    });
    return;
  }
  s->model().logging()->log(AppLogLevel::info, kTeamsAuth,
                            QStringLiteral("Starting Teams sign-in for account ") + upper(id) + QStringLiteral("."));
  futures::then(this, s->signInTeamsOnly(), [this, meetings, id, failed, connected](QFuture<MeetingSignInTokens> f) {
    const QString failure = failureOf(f);
    if (!failure.isEmpty()) return failed(QStringLiteral("Teams sign-in failed: "), failure);
    // The id was captured at the start, so the tokens are filed under the account that signed in
    // even if the selection has changed.
    auto tokensSaved = meetings->saveTeamsTokens(id, meetingTokens(f.result()));
    futures::then(this, tokensSaved, [this, meetings, id, connected](QFuture<void>) {
      // On the window's thread: the status line is the window's, not the storing thread's.
      futures::then(this, meetings->saveTeamsConfig(id, TeamsIntegrationConfig{true}),
                    [connected](QFuture<void>) { connected(); });
    });
  });
}

}  // namespace tovrin_app
