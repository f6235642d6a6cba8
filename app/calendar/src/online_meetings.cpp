/*
 * Stores Teams and Zoom settings and tokens for an account and creates, updates and deletes online
 * meetings on its behalf. Store and provider calls run as jobs on the model's core pool; a
 * continuation tied to this object then logs and finishes a promise whose future the caller
 * already holds. Configs are kept as JSON under the keys "teams" and "zoom", tokens as separate
 * account secrets. A meeting job builds its provider from a factory prepared beforehand, so the
 * job itself doesn't touch this object. Creation and Zoom updates pass a failure on to the caller,
 * while deletions and config or token writes finish without an error.
 */
#include "tovrin_app_calendar/online_meetings.hpp"

#include "async_support.hpp"
#include "tovrin_app_platform/app_clock.hpp"
#include "tovrin_app_platform/app_group.hpp"

namespace tovrin_app {

using namespace calendar_async;

namespace {

const QString kTeamsAuth = QStringLiteral("teams.auth");
const QString kTeamsMeeting = QStringLiteral("teams.meeting");
const QString kZoomAuth = QStringLiteral("zoom.auth");
const QString kZoomMeeting = QStringLiteral("zoom.meeting");

QString upper(const AccountID& id) { return QString::fromStdString(id.uuidString()); }

}  // namespace

// Hooks may be left empty: each use tests the function first and falls back to the real library,
// the store bridge or the application clock's zone. Only the consent hook has no fallback, and
// connecting Teams fails without it.
OnlineMeetings::OnlineMeetings(AppModel& model, OnlineMeetingHooks hooks, QObject* parent)
    : QObject(parent), model_(model), hooks_(std::move(hooks)) {}

// Returns a copy, so the account stays usable after the list changes. Nullopt means the id is not
// in the list now, for example because the account was removed.
std::optional<Account> OnlineMeetings::account(const AccountID& id) const {
  for (const auto& a : model_.accounts()->accounts())
    if (a.id == id) return a;
  return std::nullopt;
}

// A set hook decides alone; the library is asked only when there is none.
bool OnlineMeetings::coreAvailable() const {
  return hooks_.coreAvailable ? hooks_.coreAvailable() : TovrinCoreLibrary::isAvailable();
}

void OnlineMeetings::log(AppLogLevel level, const QString& source, const QString& message) {
  model_.logging()->log(level, source, message);
}

// ---------------------------------------------------------------- configuration

std::optional<TeamsIntegrationConfig> OnlineMeetings::teamsConfigFromJson(const std::string& json) {
  // Unreadable JSON becomes nullopt, so a damaged config looks to callers just like one that was
  // never stored.
  try {
    return TeamsIntegrationConfig::fromJson(json);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<ZoomIntegrationConfig> OnlineMeetings::zoomConfigFromJson(const std::string& json) {
  try {
    return ZoomIntegrationConfig::fromJson(json);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The future carries no error: a failed read, a missing row and unreadable JSON all arrive as
// nullopt.
QFuture<std::optional<TeamsIntegrationConfig>> OnlineMeetings::loadTeamsConfig(const AccountID& id) {
  auto store = model_.store();
  auto promise = startedPromise<std::optional<TeamsIntegrationConfig>>();
  // The job holds its own copies of the store pointer and the id and does not use this object.
  futures::then(this, model_.runOnCore([store, id] { return store->loadAccountConfig(id, "teams"); }),
                [promise](QFuture<std::optional<StoredAccountConfig>> done) {
                  std::optional<TeamsIntegrationConfig> config;
                  // The order matters: result() rethrows a stored exception and must not be called
                  // on a future without a result, so both are ruled out before the optional itself
                  // is looked at.
                  if (!failureOf(done) && done.resultCount() > 0 && done.result())
                    config = teamsConfigFromJson(done.result()->configJSON);
                  finishWith(promise, config);
                });
  return promise->future();
}

// Follows the same steps as loadTeamsConfig with the "zoom" key, and likewise reports each kind of
// failure as nullopt.
QFuture<std::optional<ZoomIntegrationConfig>> OnlineMeetings::loadZoomConfig(const AccountID& id) {
  auto store = model_.store();
  auto promise = startedPromise<std::optional<ZoomIntegrationConfig>>();
  futures::then(this, model_.runOnCore([store, id] { return store->loadAccountConfig(id, "zoom"); }),
                [promise](QFuture<std::optional<StoredAccountConfig>> done) {
                  std::optional<ZoomIntegrationConfig> config;
                  if (!failureOf(done) && done.resultCount() > 0 && done.result())
                    config = zoomConfigFromJson(done.result()->configJSON);
                  finishWith(promise, config);
                });
  return promise->future();
}

QFuture<void> OnlineMeetings::saveConfigJson(const AccountID& id, const std::string& key, std::string json) {
  // The stored row needs the account's provider type, so an unknown id writes nothing and returns
  // a future that is already finished. The account list is read here, before the job starts, and
  // only the type travels into it.
  const auto acc = account(id);
  if (!acc) return readyVoid();
  auto store = model_.store();
  auto promise = startedPromise<void>();
  auto written = model_.runOnCore(
      [store, id, key, json, type = acc->providerType] { store->upsertAccountConfig(id, key, type, json); });
  futures::then(this, written, [promise](QFuture<void>) { promise->finish(); });  // a failed write is dropped
  return promise->future();
}

QFuture<void> OnlineMeetings::saveTeamsConfig(const AccountID& id, TeamsIntegrationConfig config) {
  return saveConfigJson(id, "teams", config.toJson());
}

QFuture<void> OnlineMeetings::saveZoomConfig(const AccountID& id, ZoomIntegrationConfig config) {
  return saveConfigJson(id, "zoom", config.toJson());
}

// ---------------------------------------------------------------- tokens

QFuture<void> OnlineMeetings::saveTokens(const AccountID& id, const char* access, const char* refresh,
                                         const char* expires, OnlineMeetingTokens tokens, QString logSource,
                                         QString logMessage) {
  auto store = model_.store();
  auto promise = startedPromise<void>();
  // The key names arrive as bare pointers and are copied into strings, so the job owns everything
  // it reads when it runs later.
  auto saved = model_.runOnCore([store, id, access = std::string(access), refresh = std::string(refresh),
                                 expires = std::string(expires), tokens] {
    // Each write on its own: a failed one does not stop the next. Absent values leave the
    // stored ones as they are.
    auto save = [&](const std::string& key, const std::string& value) {
      try {
        store->saveAccountSecret(id, key, value);
      } catch (const std::exception&) {
      }
    };
    // The access token is written each time, the other two only when present. An answer with an
    // access token and an expiry but no refresh token therefore makes two writes and keeps the
    // earlier refresh token.
    save(access, tokens.accessToken);
    if (tokens.refreshToken) save(refresh, *tokens.refreshToken);
    if (tokens.expiresAt) save(expires, ExpiryText::format(*tokens.expiresAt));
  });
  // Completion means that the writes were attempted. Store exceptions were already swallowed
  // inside the job, so callers cannot learn of them from this future.
  futures::then(this, saved, [this, promise, logSource, logMessage](QFuture<void>) {
    log(AppLogLevel::info, logSource, logMessage);
    promise->finish();
  });
  return promise->future();
}

QFuture<void> OnlineMeetings::deleteSecrets(const AccountID& id, std::vector<std::string> keys) {
  auto store = model_.store();
  return model_.runOnCore([store, id, keys] {
    // Each key has its own try block, so one that cannot be removed does not keep the remaining
    // ones in the store.
    for (const auto& key : keys) {
      try {
        store->saveAccountSecret(id, key, "");  // the empty text deletes
      } catch (const std::exception&) {
      }
    }
  });
}

// Only the account id goes into the log text; token values must stay out of it.
QFuture<void> OnlineMeetings::saveTeamsTokens(const AccountID& id, OnlineMeetingTokens tokens) {
  return saveTokens(id, CredentialKeys::teamsAccess, CredentialKeys::teamsRefresh, CredentialKeys::teamsAccessExpires,
                    std::move(tokens), kTeamsAuth,
                    QStringLiteral("Teams tokens saved for account ") + upper(id) + QStringLiteral("."));
}

QFuture<void> OnlineMeetings::saveZoomTokens(const AccountID& id, OnlineMeetingTokens tokens) {
  return saveTokens(id, CredentialKeys::zoomAccess, CredentialKeys::zoomRefresh, CredentialKeys::zoomAccessExpires,
                    std::move(tokens), kZoomAuth,
                    QStringLiteral("Zoom tokens saved for account ") + upper(id) + QStringLiteral("."));
}

QFuture<void> OnlineMeetings::disconnectTeams(const AccountID& id) {
  auto promise = startedPromise<void>();
  // The config is switched off first and the secrets are removed in its continuation, so the two
  // steps cannot overlap. Neither step's failure stops the disconnect. For an id no longer in the
  // account list the config step does nothing, yet the secrets are still deleted.
  futures::then(this, saveTeamsConfig(id, TeamsIntegrationConfig{false}), [this, promise, id](QFuture<void>) {
    auto deleted = deleteSecrets(
        id, {CredentialKeys::teamsAccess, CredentialKeys::teamsRefresh, CredentialKeys::teamsAccessExpires});
    futures::then(this, deleted, [this, promise, id](QFuture<void>) {
      log(AppLogLevel::info, kTeamsAuth,
          QStringLiteral("Teams disconnected for account ") + upper(id) + QStringLiteral("."));
      promise->finish();
    });
  });
  return promise->future();
}

QFuture<void> OnlineMeetings::disconnectZoom(const AccountID& id) {
  auto promise = startedPromise<void>();
  // Writing nullopt as the second value drops whatever the earlier config held there, so nothing
  // of it survives the disconnect.
  auto saved = saveZoomConfig(id, ZoomIntegrationConfig{false, std::nullopt});
  futures::then(this, saved, [this, promise, id](QFuture<void>) {
    auto deleted =
        deleteSecrets(id, {CredentialKeys::zoomAccess, CredentialKeys::zoomRefresh, CredentialKeys::zoomAccessExpires});
    futures::then(this, deleted, [this, promise, id](QFuture<void>) {
      log(AppLogLevel::info, kZoomAuth,
          QStringLiteral("Zoom disconnected for account ") + upper(id) + QStringLiteral("."));
      promise->finish();
    });
  });
  return promise->future();
}

QFuture<void> OnlineMeetings::connectTeamsForGraphAccount(const AccountID& id) {
  // Without a consent hook there is no way to ask, so the caller gets a not-connected error and no
  // config is written.
  if (!hooks_.requestOnlineMeetingsConsent) return failedFuture<void>(OnlineMeetingNotConnected(kTeamsNotConnected));
  auto promise = startedPromise<void>();
  futures::then(this, hooks_.requestOnlineMeetingsConsent(id), [this, promise, id](QFuture<void> done) {
    // A failed consent request goes to the caller unchanged and leaves the stored config as it
    // was; the config is enabled only after consent succeeded.
    if (auto error = failureOf(done)) return fail(promise, error);
    futures::then(this, saveTeamsConfig(id, TeamsIntegrationConfig{true}), [this, promise, id](QFuture<void>) {
      log(AppLogLevel::info, kTeamsAuth,
          QStringLiteral("Teams enabled for Graph account ") + upper(id) + QStringLiteral("."));
      promise->finish();
    });
  });
  return promise->future();
}

// ---------------------------------------------------------------- meetings

std::function<std::shared_ptr<CoreMeetingProvider>()> OnlineMeetings::providerFactory(
    const AccountID& id, CoreMeetingProvider::Service service) const {
  // The account and the library are checked now, on the calling side, so the returned function can
  // run on the core pool without reading the account list. When either is missing, the function
  // yields null and each job has to test for that.
  const auto acc = account(id);
  if (!coreAvailable() || !acc) return [] { return std::shared_ptr<CoreMeetingProvider>(); };
  auto store = model_.store();
  auto makeSecrets = hooks_.secrets;
  // Everything is captured by value, and each call builds a new provider with its own secrets
  // object.
  return [acc = *acc, service, store, makeSecrets] {
    auto secrets =
        makeSecrets ? makeSecrets(acc) : std::make_shared<CoreAccountSecretsBridge>(acc.id, store, nullptr, nullptr);
    return std::make_shared<CoreMeetingProvider>(acc, service, secrets);
  };
}

std::int64_t OnlineMeetings::zoomDurationMinutes(Instant start, Instant end) {
  // Whole minutes, rounded toward zero and never below 1. For example, 1859 seconds give 30, 45
  // seconds give 0 and become 1, and an end 600 seconds before the start gives -10 and also
  // becomes 1.
  const auto minutes = std::chrono::duration_cast<std::chrono::seconds>(end - start).count() / 60;
  return std::max<std::int64_t>(minutes, 1);
}

QFuture<TeamsMeetingResponse::MeetingResponse> OnlineMeetings::createTeamsMeeting(const AccountID& id,
                                                                                  const std::string& subject,
                                                                                  Instant start, Instant end) {
  log(AppLogLevel::info, kTeamsMeeting,
      QStringLiteral("Creating Teams meeting: \"") + QString::fromStdString(subject) + QStringLiteral("\"."));
  // Prepared before the job because it reads the account list and the hooks, which belong to the
  // calling side.
  auto make = providerFactory(id, CoreMeetingProvider::Service::teams);
  using R = TeamsMeetingResponse::MeetingResponse;
  auto promise = startedPromise<R>();
  auto work = model_.runOnCore([make, subject, start, end] {
    auto provider = make();
    // Thrown inside the job so that a missing provider reaches the caller by the same path, and
    // with the same log line, as a failed request.
    if (!provider) throw OnlineMeetingNotConnected(kTeamsNotConnected);
    return provider->createTeamsMeeting(subject, start, end);
  });
  futures::then(this, work, [this, promise](QFuture<R> done) {
    // A cancelled job can end with neither an exception nor a result. The not-connected error is
    // put in its place, so the promise still gets a real failure and result() is never called on
    // an empty future.
    if (auto error = failureOf(done); error || done.resultCount() == 0) {
      const auto failure = error ? error : std::make_exception_ptr(OnlineMeetingNotConnected(kTeamsNotConnected));
      log(AppLogLevel::error, kTeamsMeeting, QStringLiteral("Teams meeting creation failed: ") + describe(failure));
      return fail(promise, failure);
    }
    const R created = done.result();
    log(AppLogLevel::info, kTeamsMeeting,
        QStringLiteral("Teams meeting created: ID=") + QString::fromStdString(created.id));
    finishWith(promise, created);
  });
  return promise->future();
}

QFuture<void> OnlineMeetings::deleteTeamsMeeting(const AccountID& id, const std::string& meetingId) {
  // With no library or no such account there is nothing to ask the service, and the deletion
  // counts as done without a log line.
  if (!coreAvailable() || !account(id)) return readyVoid();
  auto make = providerFactory(id, CoreMeetingProvider::Service::teams);
  auto promise = startedPromise<void>();
  auto work = model_.runOnCore([make, meetingId] {
    auto provider = make();
    // The factory repeats the availability check and may still return null, which is passed over
    // quietly here instead of being thrown as in creation.
    if (provider) provider->deleteTeamsMeeting(meetingId);
  });
  futures::then(this, work, [this, promise, meetingId](QFuture<void> done) {
    const QString idText = QString::fromStdString(meetingId);
    // A failed deletion is only a warning in the log. The future finishes normally either way, so
    // callers must not take it as proof that the meeting is gone.
    if (auto error = failureOf(done))
      log(AppLogLevel::warning, kTeamsMeeting,
          QStringLiteral("Teams meeting ") + idText + QStringLiteral(" delete failed: ") + describe(error));
    else
      log(AppLogLevel::info, kTeamsMeeting, QStringLiteral("Teams meeting ") + idText + QStringLiteral(" deleted."));
    promise->finish();
  });
  return promise->future();
}

QFuture<ZoomMeetingResponse::MeetingResponse> OnlineMeetings::createZoomMeeting(
    const AccountID& id, const std::string& topic, Instant start, Instant end,
    const std::optional<std::string>& agenda) {
  const auto duration = zoomDurationMinutes(start, end);
  log(AppLogLevel::info, kZoomMeeting,
      QStringLiteral("Creating Zoom meeting: \"") + QString::fromStdString(topic) + QStringLiteral("\"."));
  // The zone is read before the job starts, and the provider receives its id as text, for example
  // "Europe/Paris".
  const QTimeZone zone = hooks_.timeZone ? hooks_.timeZone() : AppClock::zone();
  const std::string timezone = zone.id().toStdString();
  auto make = providerFactory(id, CoreMeetingProvider::Service::zoom);
  using R = ZoomMeetingResponse::MeetingResponse;
  auto promise = startedPromise<R>();
  auto work = model_.runOnCore([make, topic, start, duration, timezone, agenda] {
    auto provider = make();
    if (!provider) throw OnlineMeetingNotConnected(kZoomNotConnected);
    return provider->createZoomMeeting(topic, start, duration, timezone, agenda);
  });
  futures::then(this, work, [this, promise](QFuture<R> done) {
    // As for Teams, a job that ended without a result is turned into a not-connected error, so the
    // caller always gets either a meeting or a failure.
    if (auto error = failureOf(done); error || done.resultCount() == 0) {
      const auto failure = error ? error : std::make_exception_ptr(OnlineMeetingNotConnected(kZoomNotConnected));
      log(AppLogLevel::error, kZoomMeeting, QStringLiteral("Zoom meeting creation failed: ") + describe(failure));
      return fail(promise, failure);
    }
    const R created = done.result();
    log(AppLogLevel::info, kZoomMeeting, QStringLiteral("Zoom meeting created: ID=") + QString::number(created.id));
    finishWith(promise, created);
  });
  return promise->future();
}

QFuture<void> OnlineMeetings::updateZoomMeeting(const AccountID& id, std::int64_t meetingId, const std::string& topic,
                                                Instant start, Instant end) {
  // The same rounding as in creation, so an unchanged time range gives the same length in both
  // calls.
  const auto duration = zoomDurationMinutes(start, end);
  const QTimeZone zone = hooks_.timeZone ? hooks_.timeZone() : AppClock::zone();
  const std::string timezone = zone.id().toStdString();
  auto make = providerFactory(id, CoreMeetingProvider::Service::zoom);
  auto promise = startedPromise<void>();
  auto work = model_.runOnCore([make, meetingId, topic, start, duration, timezone] {
    auto provider = make();
    // Unlike a deletion, an update without a provider is an error, because the meeting would
    // otherwise keep its old time unnoticed.
    if (!provider) throw OnlineMeetingNotConnected(kZoomNotConnected);
    // Nullopt stands where creation passes the agenda: an update hands over no agenda text.
    provider->updateZoomMeeting(meetingId, topic, start, duration, timezone, std::nullopt);
  });
  futures::whenFinished(this, work, [this, promise, meetingId](QFuture<void> done) {
    const QString idText = QString::number(meetingId);
    // The failure is logged and also passed on, so the caller can tell that the meeting was not
    // changed.
    if (auto error = failureOf(done)) {
      log(AppLogLevel::error, kZoomMeeting,
          QStringLiteral("Zoom meeting ") + idText + QStringLiteral(" update failed: ") + describe(error));
      return fail(promise, error);
    }
    log(AppLogLevel::info, kZoomMeeting, QStringLiteral("Zoom meeting ") + idText + QStringLiteral(" updated."));
    promise->finish();
  });
  return promise->future();
}

QFuture<void> OnlineMeetings::deleteZoomMeeting(const AccountID& id, std::int64_t meetingId) {
  // Returns as finished, as for Teams, when the library or the account is missing.
  if (!coreAvailable() || !account(id)) return readyVoid();
  auto make = providerFactory(id, CoreMeetingProvider::Service::zoom);
  auto promise = startedPromise<void>();
  auto work = model_.runOnCore([make, meetingId] {
    auto provider = make();
    if (provider) provider->deleteZoomMeeting(meetingId);
  });
  futures::then(this, work, [this, promise, meetingId](QFuture<void> done) {
    const QString idText = QString::number(meetingId);
    // Only the log tells a failed deletion from a successful one; the promise below is finished in
    // both cases.
    if (auto error = failureOf(done))
      log(AppLogLevel::warning, kZoomMeeting,
          QStringLiteral("Zoom meeting ") + idText + QStringLiteral(" delete failed: ") + describe(error));
    else
      log(AppLogLevel::info, kZoomMeeting, QStringLiteral("Zoom meeting ") + idText + QStringLiteral(" deleted."));
    promise->finish();
  });
  return promise->future();
}

}  // namespace tovrin_app
