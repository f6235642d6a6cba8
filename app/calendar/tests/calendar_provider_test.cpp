// Meeting replies through the real provider sessions of the core against the HTTPS fixture
// server: the provider answers first (Microsoft Graph, Google Calendar, Exchange Web Services),
// a failed native reply for one occurrence falls back to the REPLY mail, and a range never does.
#include "provider_fixture_support.hpp"

#include <nlohmann/json.hpp>

#include "tovrin_app_adapters/providers.hpp"

using namespace calendar_test;

namespace {

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}


}  // namespace

class CalendarProviderTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    server_ = startProviderFixture(
        {{"TOVRIN_BASE_URL_GRAPH", "/v1.0"}, {"TOVRIN_BASE_URL_GOOGLE_CALENDAR", "/calendar/v3"}});
  }

  void theProviderAnswersFirstAndTheMailOnlyStandsInForOneOccurrence() {
    const Account graph = makeAccount(1, ProviderType::microsoftGraph, "me@example.test");
    const Account google = makeAccount(2, ProviderType::gmail, "me@gmail.example");
    const Account exchange = makeAccount(3, ProviderType::exchangeEws, "me@corp.example");
    Profile profile({graph, google, exchange});
    auto bridgeStore = std::make_shared<CoreMailStore>(profile.databasePath.toStdString(), std::make_shared<MemorySecrets>());
    std::map<AccountID, std::shared_ptr<CalendarProvider>> providers;
    tovrin_bindings::setCoreEntryCheck(nullptr);
    for (const auto& a : {graph, google}) providers[a.id] = std::make_shared<CoreCalendarProvider>(a, tokenBridge(a, bridgeStore));
    {
      const nlohmann::json ews{{"ewsUrl", server_->base_url() + "/EWS/Exchange.asmx"}, {"username", "me@corp.example"}};
      auto bridge = std::make_shared<CoreAccountSecretsBridge>(
          exchange.id, bridgeStore, nullptr, nullptr,
          std::map<std::string, std::string>{{"ews_basic_password", "pw"}, {"ews_password", "pw"}},
          std::map<std::string, std::string>{{"email", exchange.emailAddress}, {"ews", ews.dump()}});
      providers[exchange.id] = std::make_shared<CoreCalendarProvider>(exchange, bridge);
    }
    tovrin_bindings::setCoreEntryCheck(&countGuiThreadCoreCalls);

    AppModel model(profile.options());
    std::vector<MessageDraft> mails;
    CalendarModelHooks hooks;
    hooks.calendarProvider = [&](const AccountID& id) { return providers.count(id) ? providers[id] : nullptr; };
    hooks.sendEmail = [&](MessageDraft draft) {
      mails.push_back(std::move(draft));
      QPromise<void> done;
      done.start();
      done.finish();
      return done.future();
    };
    CalendarModel calendar(model, hooks);
    QVERIFY(startModel(model));
    gGuiThreadCoreCalls = 0;

    const auto start = instantFromUnixSeconds(1'797'000'000);
    struct Case {
      const char* name;
      Account account;
      std::string calendarId;
      std::string word;
      int status;
      std::string method;
      std::string pathTail;
      std::string bodyNeedle;
      std::string mailPartstat;  // empty: no mail
    };
    const std::vector<Case> cases{
        {"graph accept", graph, "cal-g", "accept", 202, "POST", "/v1.0/me/events/ev-1/accept", "\"sendResponse\":true", ""},
        {"graph tentative", graph, "cal-g", "tentative", 202, "POST", "/v1.0/me/events/ev-1/tentativelyAccept", "", ""},
        {"graph refuses: mail", graph, "cal-g", "decline", 500, "POST", "/v1.0/me/events/ev-1/decline", "",
         "PARTSTAT=DECLINED"},
        {"google accept", google, "primary", "accepted", 200, "PATCH", "/calendar/v3/calendars/primary/events/ev-1",
         "\"responseStatus\":\"accepted\"", ""},
        {"google refuses: mail", google, "primary", "tentative", 403, "PATCH",
         "/calendar/v3/calendars/primary/events/ev-1", "", "PARTSTAT=TENTATIVE"},
    };
    for (const auto& c : cases) {
      server_->reset();
      mails.clear();
      server_->enqueue(tovrin_test::Reply::json(c.status < 300 ? "{}" : R"({"error":{"message":"refused"}})", c.status));
      auto e = meeting(c.account, "ev-1", start, "uid-provider@example.org");
      e.calendarId = c.calendarId;
      e.id = CalendarEventID(c.account.id, c.calendarId, "ev-1");
      const auto failure = failureOf(
          calendar.sendMeetingReplyForCalendarEvent(e, c.word, MeetingInvitationReplyScope::singleOccurrence(), std::nullopt));
      QVERIFY2(failure.isEmpty(), qPrintable(QString::fromUtf8(c.name) + ": " + failure));
      const auto requests = server_->requests();
      QVERIFY2(requests.size() == 1, c.name);
      QCOMPARE(QString::fromStdString(requests[0].method), QString::fromStdString(c.method));
      QVERIFY2(endsWith(requests[0].path, c.pathTail), requests[0].path.c_str());
      QCOMPARE(requests[0].header("Authorization").value_or(""), "Bearer token-" + c.account.id.uuidString());
      if (!c.bodyNeedle.empty()) QVERIFY2(requests[0].body.find(c.bodyNeedle) != std::string::npos, requests[0].body.c_str());
      QVERIFY2(mails.size() == (c.mailPartstat.empty() ? 0u : 1u), c.name);
      if (!mails.empty()) {
        QVERIFY(mails[0].calendarInviteIcs->find(c.mailPartstat) != std::string::npos);
        QCOMPARE(mails[0].to.size(), std::size_t(1));
      }
    }

    // Exchange: the item's change key first, then the answer that refers to it.
    server_->reset();
    mails.clear();
    server_->enqueue(tovrin_test::Reply::text(
        R"(<s:Envelope><s:Body><m:GetItemResponse><m:ResponseMessages><m:GetItemResponseMessage ResponseClass="Success">)"
        R"(<m:ResponseCode>NoError</m:ResponseCode><m:Items><t:CalendarItem><t:ItemId Id="ews-1" ChangeKey="ck-7"/>)"
        R"(</t:CalendarItem></m:Items></m:GetItemResponseMessage></m:ResponseMessages></m:GetItemResponse></s:Body></s:Envelope>)",
        200, "text/xml"));
    server_->enqueue(tovrin_test::Reply::text(
        R"(<s:Envelope><s:Body><m:CreateItemResponse><m:ResponseMessages><m:CreateItemResponseMessage ResponseClass="Success">)"
        R"(<m:ResponseCode>NoError</m:ResponseCode></m:CreateItemResponseMessage></m:ResponseMessages></m:CreateItemResponse></s:Body></s:Envelope>)",
        200, "text/xml"));
    {
      auto e = meeting(exchange, "ews-1", start, "uid-ews@example.org");
      const auto failure = failureOf(calendar.sendMeetingReplyForCalendarEvent(
          e, "accept", MeetingInvitationReplyScope::singleOccurrence(), std::nullopt));
      QVERIFY2(failure.isEmpty(), qPrintable(failure));
      const auto requests = server_->requests();
      QCOMPARE(requests.size(), std::size_t(2));
      QCOMPARE(QString::fromStdString(requests[1].path), QStringLiteral("/EWS/Exchange.asmx"));
      QVERIFY2(requests[1].body.find("<t:AcceptItem>") != std::string::npos, requests[1].body.c_str());
      QVERIFY(requests[1].body.find("ChangeKey=\"ck-7\"") != std::string::npos);
      QVERIFY(mails.empty());
    }

    // A range: the provider answers occurrence by occurrence; a refusal part-way is reported
    // with what was answered, and no mail stands in.
    server_->reset();
    mails.clear();
    std::vector<CalendarEvent> series;
    for (int i = 0; i < 3; ++i) {
      auto e = meeting(graph, "occ-" + std::to_string(i), start + std::chrono::hours(24 * i), "series@example.org");
      series.push_back(e);
    }
    calendar.commitCalendarEvents(graph.id, series);
    server_->enqueue(tovrin_test::Reply::json("{}", 202));
    server_->enqueue(tovrin_test::Reply::json(R"({"error":{"message":"throttled"}})", 429));
    const auto failure = failureOf(calendar.sendMeetingReplyForCalendarEvent(
        series[0], "decline", MeetingInvitationReplyScope::dateRange(start, start + std::chrono::hours(48)), std::nullopt));
    QVERIFY2(failure.startsWith(QStringLiteral("Answered 1 of 3 occurrences")), qPrintable(failure));
    QCOMPARE(server_->requests().size(), std::size_t(2));
    QVERIFY(mails.empty());
    QCOMPARE(gGuiThreadCoreCalls.load(), 0);
  }

 private:
  std::unique_ptr<tovrin_test::HttpFixtureServer> server_;
};

QTEST_GUILESS_MAIN(CalendarProviderTest)
#include "calendar_provider_test.moc"
