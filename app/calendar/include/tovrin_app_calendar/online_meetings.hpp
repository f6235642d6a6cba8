#pragma once
// Teams and Zoom for the composer's meeting requests: per account whether each is enabled (an
// account configuration entry), its tokens (keychain secrets through the store), and meetings
// created and deleted through the core's meeting session.
//
// Every store and core call runs on the model's core pool; the GUI thread never waits. A new
// meeting provider (and core session) is made for each call, on the pool, because opening the
// session is itself a core call. The session asks for tokens through the account's secrets
// bridge, whose token functions run on threads of their own and never on the GUI thread, so a
// token refresh can never wait on a thread that waits on the core.

#include <QFuture>
#include <QObject>
#include <QTimeZone>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "tovrin_app_adapters/providers.hpp"
#include "tovrin_app_adapters/secrets_bridge.hpp"
#include "tovrin_app_model/app_model.hpp"
#include "tovrin_app_signin/credentials.hpp"

namespace tovrin_app {

// What a sign-in handed over: the access token, perhaps a refresh token and an expiry.
struct OnlineMeetingTokens {
  std::string accessToken;
  std::optional<std::string> refreshToken;
  std::optional<Instant> expiresAt;
};

class OnlineMeetingNotConnected : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct OnlineMeetingHooks {
  // Whether the core library is there; nothing: the platform's answer.
  std::function<bool()> coreAvailable;
  // The account's secrets bridge with its Gmail and Graph token functions (called on a pool
  // thread); nothing: a bridge over the store without token functions.
  std::function<std::shared_ptr<CoreAccountSecretsBridge>(const Account&)> secrets;
  // Asks the user for the online-meetings permission of a Microsoft 365 account and stores
  // the Teams token; fails when refused.
  std::function<QFuture<void>(const AccountID&)> requestOnlineMeetingsConsent;
  // The machine's time zone; nothing: the system's.
  std::function<QTimeZone()> timeZone;
};

class OnlineMeetings : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kTeamsNotConnected = "Teams is not connected for this account.";
  static constexpr const char* kZoomNotConnected = "Zoom is not connected for this account.";

  OnlineMeetings(AppModel& model, OnlineMeetingHooks hooks = {}, QObject* parent = nullptr);

  // ---- Teams
  QFuture<std::optional<TeamsIntegrationConfig>> loadTeamsConfig(const AccountID& id);
  QFuture<void> saveTeamsConfig(const AccountID& id, TeamsIntegrationConfig config);
  QFuture<void> saveTeamsTokens(const AccountID& id, OnlineMeetingTokens tokens);
  QFuture<void> disconnectTeams(const AccountID& id);
  QFuture<void> connectTeamsForGraphAccount(const AccountID& id);
  QFuture<TeamsMeetingResponse::MeetingResponse> createTeamsMeeting(const AccountID& id, const std::string& subject,
                                                                    Instant start, Instant end);
  QFuture<void> deleteTeamsMeeting(const AccountID& id, const std::string& meetingId);

  // ---- Zoom
  QFuture<std::optional<ZoomIntegrationConfig>> loadZoomConfig(const AccountID& id);
  QFuture<void> saveZoomConfig(const AccountID& id, ZoomIntegrationConfig config);
  QFuture<void> saveZoomTokens(const AccountID& id, OnlineMeetingTokens tokens);
  QFuture<void> disconnectZoom(const AccountID& id);
  QFuture<ZoomMeetingResponse::MeetingResponse> createZoomMeeting(const AccountID& id, const std::string& topic,
                                                                  Instant start, Instant end,
                                                                  const std::optional<std::string>& agenda);
  QFuture<void> deleteZoomMeeting(const AccountID& id, std::int64_t meetingId);
  // The same meeting (its link kept) moved to the new time and topic; a failure reaches the
  // caller and the log.
  QFuture<void> updateZoomMeeting(const AccountID& id, std::int64_t meetingId, const std::string& topic, Instant start,
                                  Instant end);

  // Whole minutes from start to end, at least one.
  static std::int64_t zoomDurationMinutes(Instant start, Instant end);
  // A stored text that does not read as a configuration counts as none.
  static std::optional<TeamsIntegrationConfig> teamsConfigFromJson(const std::string& json);
  static std::optional<ZoomIntegrationConfig> zoomConfigFromJson(const std::string& json);

 private:
  std::optional<Account> account(const AccountID& id) const;
  bool coreAvailable() const;
  // Runs on a pool thread: a new provider for the account, or nothing.
  std::function<std::shared_ptr<CoreMeetingProvider>()> providerFactory(const AccountID& id,
                                                                        CoreMeetingProvider::Service service) const;
  QFuture<void> saveConfigJson(const AccountID& id, const std::string& key, std::string json);
  QFuture<void> saveTokens(const AccountID& id, const char* access, const char* refresh, const char* expires,
                           OnlineMeetingTokens tokens, QString logSource, QString logMessage);
  QFuture<void> deleteSecrets(const AccountID& id, std::vector<std::string> keys);
  void log(AppLogLevel level, const QString& source, const QString& message);

  AppModel& model_;
  OnlineMeetingHooks hooks_;
};

}  // namespace tovrin_app
