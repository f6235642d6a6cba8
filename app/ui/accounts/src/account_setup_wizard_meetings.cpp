// The success step's meeting technologies: Zoom and Teams switches for the account the wizard
// added, signing in and storing at once, or disconnecting. Failures show in the status line and
// the log, never in the banner.
#include "tovrin_app/provider_error.hpp"
#include "tovrin_app_accounts/accounts_service.hpp"
#include "tovrin_app_calendar/online_meetings.hpp"
#include "tovrin_app_model/app_model.hpp"
#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app_ui_accounts/account_setup_wizard.hpp"
#include "tovrin_app_ui_accounts/account_views.hpp"

namespace tovrin_app {

namespace {

// The two auth names are the log sources for these sign-ins, while the texts below them go to the
// status line.
const QString kZoomAuth = QStringLiteral("zoom.auth");
const QString kTeamsAuth = QStringLiteral("teams.auth");
const QString kConnecting = QString::fromUtf8("Connecting\u2026");
const QString kNoAccount = QStringLiteral("No account found.");
const QString kFailed = QStringLiteral("Failed: ");

QString upper(const AccountID& id) { return QString::fromStdString(id.uuidString()).toUpper(); }

// The description of a finished future's failure; empty when it succeeded.
template <class R>
QString userFacingFailure(QFuture<R>& future) {
  // The error is first translated into a ProviderError, so the status line and the log share one
  // wording. Callers test only whether the text is empty and call result() on the future only
  // after that test.
  const auto error = futures::failureOf(future);
  return error ? QString::fromStdString(ProviderError::translated(error).userFacingDescription()) : QString();
}

// A null service drops the line, because the log is reached through the service's model. The
// continuations ask for service() again when they run instead of keeping the pointer from the
// start of the sign-in.
void logLine(AccountsService* s, AppLogLevel level, const QString& source, const QString& message) {
  if (s) s->model().logging()->log(level, source, message);
}

// Takes whatever token type has these three fields; both the Zoom and the Teams sign-in results
// pass through here before they are stored.
template <class T>
OnlineMeetingTokens meetingTokens(const T& tokens) {
  return OnlineMeetingTokens{tokens.accessToken, tokens.refreshToken, tokens.expiresAt};
}

}  // namespace

// Both setters test this first, which lets the connect methods use the meetings object and the
// service without testing them again at the start.
bool AccountSetupWizard::meetingsAvailable() const { return AccountViews::onlineMeetings() && service(); }

// The switch moves at once and the sign-in follows; connectZoom puts it back to off when there is
// no account or the sign-in fails.
void AccountSetupWizard::setZoomEnabled(bool on) {
  OnlineMeetings* meetings = AccountViews::onlineMeetings();
  // While a sign-in runs the switch is locked, so turning it off cannot cross the storing of
  // tokens that is still to come. A value equal to the present one ends here too, without a
  // changed signal.
  if (!meetingsAvailable() || zoomConnecting_ || on == zoomEnabled_) return;
  zoomEnabled_ = on;
  if (on) {
    // The busy flag and the status are set before the signal, so a view that reads them on changed
    // already finds the switch locked.
    zoomConnecting_ = true;
    zoomStatus_ = kConnecting;
    emit changed();
    connectZoom();
    return;
  }
  zoomStatus_.clear();
  emit changed();
  // The disconnect is started and not waited for: the status line was already cleared above.
  // Without an added account there is nothing to disconnect.
  if (connectedAccountId_) meetings->disconnectZoom(*connectedAccountId_);
}

// Works like the Zoom switch, except that connectTeams sets the busy flag and the connecting text
// itself, after it has made sure there is an account.
void AccountSetupWizard::setTeamsEnabled(bool on) {
  OnlineMeetings* meetings = AccountViews::onlineMeetings();
  if (!meetingsAvailable() || teamsConnecting_ || on == teamsEnabled_) return;
  teamsEnabled_ = on;
  if (on) {
    emit changed();
    connectTeams();
    return;
  }
  teamsStatus_.clear();
  emit changed();
  if (connectedAccountId_) meetings->disconnectTeams(*connectedAccountId_);
}

// Runs as a chain: sign in, store the tokens, store the config, then show the result. Each step is
// started from the continuation of the one before, and zoomConnecting_ stays set until the chain
// ends.
void AccountSetupWizard::connectZoom() {
  if (!connectedAccountId_) {
    zoomStatus_ = kNoAccount;
    zoomConnecting_ = zoomEnabled_ = false;
    emit changed();
    return;
  }
  // The id is copied here, so the later steps store under the account the sign-in began for,
  // whatever connectedAccountId_ holds by then.
  const AccountID id = *connectedAccountId_;
  OnlineMeetings* meetings = AccountViews::onlineMeetings();
  logLine(service(), AppLogLevel::info, kZoomAuth, QStringLiteral("Wizard: Zoom sign-in for account ") + upper(id) + QStringLiteral("."));
  futures::then(this, service()->signInZoom(), [this, meetings, id](QFuture<MeetingSignInTokens> f) {
    const QString failure = userFacingFailure(f);
    if (!failure.isEmpty()) {
      // Switch, status and busy flag change together before the one signal, so no view sees the
      // failure text beside a switch that is still on.
      zoomEnabled_ = false;
      zoomStatus_ = kFailed + failure;
      zoomConnecting_ = false;
      emit changed();
      logLine(service(), AppLogLevel::error, kZoomAuth, QStringLiteral("Wizard: Zoom sign-in failed: ") + failure);
      return;
    }
    // The tokens go first and the config that marks Zoom as enabled second, so the enabled mark is
    // not written while the tokens are still being stored.
    auto tokensSaved = meetings->saveZoomTokens(id, meetingTokens(f.result()));
    futures::then(this, tokensSaved, [this, meetings, id](QFuture<void>) {
      auto configSaved = meetings->saveZoomConfig(id, ZoomIntegrationConfig{true, std::nullopt});
      futures::then(this, configSaved, [this](QFuture<void>) {
        zoomStatus_ = QStringLiteral("Zoom connected");
        zoomConnecting_ = false;
        emit changed();
      });
    });
  });
}

// Takes one of two routes, chosen by the account's provider: a Microsoft Graph account extends its
// own sign-in, any other account signs in to Teams separately and has tokens and config stored
// here.
void AccountSetupWizard::connectTeams() {
  if (!connectedAccountId_) {
    teamsStatus_ = kNoAccount;
    teamsConnecting_ = teamsEnabled_ = false;
    emit changed();
    return;
  }
  const AccountID id = *connectedAccountId_;
  AccountsService* s = service();
  OnlineMeetings* meetings = AccountViews::onlineMeetings();
  // Stays false when the id is not in the account list, which leads to the separate Teams sign-in.
  bool graph = false;
  for (const Account& a : s->model().accounts()->accounts())
    if (a.id == id) graph = a.providerType == ProviderType::microsoftGraph;
  teamsConnecting_ = true;
  teamsStatus_ = kConnecting;
  emit changed();
  // Both endings are small lambdas that the continuations copy, since this method has returned
  // long before a sign-in is answered. Each one clears teamsConnecting_, which unlocks the switch
  // again.
  const auto failed = [this](const QString& logText, const QString& failure) {
    teamsEnabled_ = false;
    teamsStatus_ = kFailed + failure;
    teamsConnecting_ = false;
    emit changed();
    logLine(service(), AppLogLevel::error, kTeamsAuth, logText + failure);
  };
  const auto connected = [this] {
    teamsStatus_ = QStringLiteral("Teams connected");
    teamsConnecting_ = false;
    emit changed();
  };
  // On this route no tokens pass through the wizard: connectTeamsForGraphAccount does the work,
  // and its future alone decides between the two endings.
  if (graph) {
    // The account's own Microsoft sign-in asks for the meetings permission.
    futures::then(this, meetings->connectTeamsForGraphAccount(id), [failed, connected](QFuture<void> f) {
      const QString failure = userFacingFailure(f);
      if (!failure.isEmpty()) return failed(QStringLiteral("Wizard: Teams consent failed: "), failure);
      connected();
    });
    return;
  }
  logLine(service(), AppLogLevel::info, kTeamsAuth, QStringLiteral("Wizard: Teams sign-in for account ") + upper(id) + QStringLiteral("."));
  futures::then(this, s->signInTeamsOnly(), [this, meetings, id, failed, connected](QFuture<MeetingSignInTokens> f) {
    const QString failure = userFacingFailure(f);
    if (!failure.isEmpty()) return failed(QStringLiteral("Wizard: Teams sign-in failed: "), failure);
    // Same order as for Zoom: tokens first, then the config with the enabled mark.
    auto tokensSaved = meetings->saveTeamsTokens(id, meetingTokens(f.result()));
    futures::then(this, tokensSaved, [this, meetings, id, connected](QFuture<void>) {
      futures::then(this, meetings->saveTeamsConfig(id, TeamsIntegrationConfig{true}),
                    [connected](QFuture<void>) { connected(); });
    });
  });
}

}  // namespace tovrin_app
