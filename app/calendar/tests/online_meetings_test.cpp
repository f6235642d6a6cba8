// Teams and Zoom through the core's real meeting session against the HTTPS fixture server: the
// tokens saved for the account reach the service, meetings are created, moved and deleted off
// the GUI thread, and an account that is not there or a refusal is logged and handed back.
#include "tovrin_app_calendar/online_meetings.hpp"

#include <nlohmann/json.hpp>

#include "provider_fixture_support.hpp"

using namespace calendar_test;

class OnlineMeetingsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    server_ = startProviderFixture({{"TOVRIN_BASE_URL_GRAPH", "/v1.0"}, {"TOVRIN_BASE_URL_ZOOM", "/zoom/v2"}});
  }

  void meetingsAreMadeWithTheSavedTokensOffTheGuiThread() {
    const Account graph = makeAccount(1, ProviderType::microsoftGraph, "me@example.test");
    Profile profile({graph});
    auto secrets = std::make_shared<MemorySecrets>();
    AppModelOptions options = profile.options();
    // Replaces the profile's openStore, which has no secrets. The test keeps its own pointer to
    // the same MemorySecrets and can look at what the model saved.
    options.openStore = [secrets](const std::string& path) -> std::shared_ptr<MailStore> {
      return std::make_shared<CoreMailStore>(path, secrets);
    };
    AppModel model(options);
    model.logging()->setLogMinimumLevel(AppLogLevel::debug);
    OnlineMeetingHooks hooks;
    // This zone has to appear in the Zoom requests below, whatever zone the machine is in.
    hooks.timeZone = [] { return QTimeZone("Europe/Berlin"); };
    OnlineMeetings meetings(model, hooks);
    QVERIFY(startModel(model));
    gGuiThreadCoreCalls = 0;

    // Tokens without refresh token or expiry leave earlier ones alone.
    secrets->items["zoom_refresh"] = "old-refresh";
    waitFor(meetings.saveTeamsTokens(graph.id, {"teams-token", std::nullopt, std::nullopt}));
    // The expiry is stored as seconds counted from Unix second 978307200, so 978307210 becomes
    // 10.0. The missing refresh token must not erase old-refresh.
    waitFor(meetings.saveZoomTokens(graph.id, {"zoom-token", std::nullopt, instantFromUnixSeconds(978307200 + 10)}));
    auto stored = secrets->snapshot();
    QCOMPARE(stored["teams_access"], std::string("teams-token"));
    QCOMPARE(stored["zoom_refresh"], std::string("old-refresh"));
    QCOMPARE(stored["zoom_access_expires"], std::string("10.0"));
    // Looked up with count, since operator[] would create the entry it is asked about.
    QVERIFY(!stored.count("teams_refresh"));

    server_->reset();
    // Built, not written as a raw string: the meta-object compiler reads "//" in one as a comment.
    server_->enqueue(tovrin_test::Reply::json(
        nlohmann::json{{"id", "meet-1"}, {"joinWebUrl", "https://teams.example/join/1"}, {"subject", "Plan"}}.dump(),
        201));
    const auto start = instantFromUnixSeconds(1797000000);
    const auto teams = waitFor(meetings.createTeamsMeeting(graph.id, "Plan", start, start + std::chrono::minutes(30)));
    QCOMPARE(teams.joinUrl, std::string("https://teams.example/join/1"));
    auto requests = server_->requests();
    QCOMPARE(requests.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(requests[0].path), QStringLiteral("/v1.0/me/onlineMeetings"));
    // The Teams token is used here and the Zoom token further down, although both were saved for
    // the same account.
    QCOMPARE(requests[0].header("Authorization").value_or(""), std::string("Bearer teams-token"));

    struct Case {
      std::chrono::seconds length;
      std::int64_t minutes;
    };
    // Minutes are whole, rounded down and at least 1: 59 min 59 s gives 59, 30 s would give 0 and
    // is raised to 1, and an end ten minutes before the start gives 1 as well.
    for (const auto& c : {Case{std::chrono::minutes(45), 45}, Case{std::chrono::seconds(30), 1},
                          Case{std::chrono::seconds(59 * 60 + 59), 59}, Case{std::chrono::seconds(-600), 1}}) {
      server_->reset();
      server_->enqueue(tovrin_test::Reply::json(
          nlohmann::json{
              {"id", 98765}, {"join_url", "https://zoom.example/j/98765"}, {"password", "pw"}, {"topic", "Review"}}
              .dump(),
          201));
      const auto zoom = waitFor(meetings.createZoomMeeting(graph.id, "Review", start, start + c.length, std::nullopt));
      QCOMPARE(zoom.id, std::int64_t(98765));
      requests = server_->requests();
      QCOMPARE(requests.size(), std::size_t(1));
      QCOMPARE(QString::fromStdString(requests[0].path), QStringLiteral("/zoom/v2/users/me/meetings"));
      QCOMPARE(requests[0].header("Authorization").value_or(""), std::string("Bearer zoom-token"));
      const auto body = nlohmann::json::parse(requests[0].body);
      QCOMPARE(body["duration"].get<std::int64_t>(), c.minutes);
      QCOMPARE(body["timezone"].get<std::string>(), std::string("Europe/Berlin"));
      // The agenda was passed as nullopt and must be left out of the body altogether.
      QVERIFY(!body.contains("agenda"));
    }

    // A new time moves the same meeting (its link kept): one PATCH of that meeting.
    server_->reset();
    // A successful move is answered with 204 and no body, so the update must not depend on JSON
    // coming back.
    server_->enqueue(tovrin_test::Reply::json("", 204));
    // The new start is one hour later and the new end 90 minutes after the old start, which leaves
    // a duration of 30 minutes.
    waitFor(meetings.updateZoomMeeting(graph.id, 98765, "Review", start + std::chrono::hours(1),
                                       start + std::chrono::minutes(90)));
    requests = server_->requests();
    QCOMPARE(requests.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(requests[0].method), QStringLiteral("PATCH"));
    QCOMPARE(QString::fromStdString(requests[0].path), QStringLiteral("/zoom/v2/meetings/98765"));
    QCOMPARE(requests[0].header("Authorization").value_or(""), std::string("Bearer zoom-token"));
    const auto moved = nlohmann::json::parse(requests[0].body);
    QCOMPARE(moved["duration"].get<std::int64_t>(), std::int64_t(30));
    QCOMPARE(moved["topic"].get<std::string>(), std::string("Review"));
    QCOMPARE(moved["timezone"].get<std::string>(), std::string("Europe/Berlin"));
    server_->reset();
    server_->enqueue(tovrin_test::Reply::json(R"({"code":3001,"message":"Meeting does not exist."})", 404));
    // The 404 must reach the caller as a failure and not pass for a finished move.
    QVERIFY(!failureOf(meetings.updateZoomMeeting(graph.id, 98765, "Review", start, start)).isEmpty());

    // A refusal and an account that is not there: logged and handed back.
    server_->reset();
    server_->enqueue(tovrin_test::Reply::json(R"({"code":124,"message":"Invalid access token."})", 401));
    QVERIFY(!failureOf(meetings.createZoomMeeting(graph.id, "Review", start, start, std::string("x"))).isEmpty());
    // This account is not in the profile, so it has no tokens; the text compared below is the one
    // handed back for it.
    const auto gone = makeAccount(7, ProviderType::microsoftGraph, "gone@example.test");
    QCOMPARE(failureOf(meetings.createTeamsMeeting(gone.id, "Plan", start, start)),
             QStringLiteral("Teams is not connected for this account."));
    server_->reset();
    // Deleting for an account that is not there settles without a request to the service, as the
    // empty request list shows.
    waitFor(meetings.deleteZoomMeeting(gone.id, 5));
    QVERIFY(server_->requests().empty());

    // Disconnecting stores "off" and removes the tokens.
    waitFor(meetings.saveZoomConfig(graph.id, {true, std::string("me@zoom.example")}));
    QCOMPARE(waitFor(meetings.loadZoomConfig(graph.id)),
             std::optional(ZoomIntegrationConfig{true, std::string("me@zoom.example")}));
    waitFor(meetings.disconnectZoom(graph.id));
    // The config is still there after disconnecting, with enabled false and the address gone; a
    // removed one would load as nullopt.
    QCOMPARE(waitFor(meetings.loadZoomConfig(graph.id)), std::optional(ZoomIntegrationConfig{false, std::nullopt}));
    stored = secrets->snapshot();
    QVERIFY(!stored.count("zoom_access") && !stored.count("zoom_refresh") && !stored.count("zoom_access_expires"));
    // Saving Teams tokens earlier did not create a Teams config, so loading it gives nothing.
    QVERIFY(!waitFor(meetings.loadTeamsConfig(graph.id)));
    // Covers the whole run since start-up: saving tokens, the meeting calls, and loading and
    // clearing the configs.
    QCOMPARE(gGuiThreadCoreCalls.load(), 0);
  }

  void storedConfigsReadStrictly() {
    struct Case {
      std::string json;
      std::optional<ZoomIntegrationConfig> zoom;
    };
    // enabled must be present and a boolean, while zoomEmail may be missing. A text such as "yes",
    // a missing enabled or input that is not JSON gives nullopt instead of a config with defaults.
    const std::vector<Case> cases{{R"({"enabled":true})", ZoomIntegrationConfig{true, std::nullopt}},
                                  {R"({"enabled":false,"zoomEmail":"a@b"})", ZoomIntegrationConfig{false, "a@b"}},
                                  {R"({"zoomEmail":"a@b"})", std::nullopt},
                                  {R"({"enabled":"yes"})", std::nullopt},
                                  {"not json", std::nullopt}};
    for (const auto& c : cases) QCOMPARE(OnlineMeetings::zoomConfigFromJson(c.json), c.zoom);
    // An address that is not set is left out of the JSON, not written as null.
    QCOMPARE((ZoomIntegrationConfig{false, std::nullopt}).toJson(), std::string(R"({"enabled":false})"));
  }

 private:
  // Created once in initTestCase and reset before each group of requests that is counted.
  std::unique_ptr<tovrin_test::HttpFixtureServer> server_;
};

QTEST_GUILESS_MAIN(OnlineMeetingsTest)
#include "online_meetings_test.moc"
