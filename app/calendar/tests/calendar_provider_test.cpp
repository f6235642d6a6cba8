// Meeting replies and new all-day events through the real provider sessions of the core against
// the HTTPS fixture server: the provider answers first (Microsoft Graph, Google Calendar, Exchange
// Web Services), a failed native reply for one occurrence falls back to the REPLY mail, and a
// range never does; an all-day day reaches each service as that day in any zone.
#include "provider_fixture_support.hpp"

#include <nlohmann/json.hpp>

#include "tovrin_app_adapters/providers.hpp"
#include "tovrin_app_platform/app_clock.hpp"

using namespace calendar_test;

namespace {

// The size check comes first because the subtraction is unsigned and would wrap for a tail longer
// than s.
bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}


// The core's own provider sessions of the three accounts, talking to the fixture server.
std::map<AccountID, std::shared_ptr<CalendarProvider>> realProviders(const Profile& profile, const Account& graph,
                                                                     const Account& google, const Account& exchange,
                                                                     const std::string& baseUrl) {
  // A second store object on the profile's database file, separate from the one the model opens.
  // Its secrets live in memory, and the bridges of the three accounts are made from it.
  auto bridgeStore = std::make_shared<CoreMailStore>(profile.databasePath.toStdString(), std::make_shared<MemorySecrets>());
  std::map<AccountID, std::shared_ptr<CalendarProvider>> providers;
  // Off while the sessions are built on the test's own thread, so that no core entry made by this
  // set-up is counted. It goes back on before the application does any work.
  tovrin_bindings::setCoreEntryCheck(nullptr);
  for (const auto& a : {graph, google}) providers[a.id] = std::make_shared<CoreCalendarProvider>(a, tokenBridge(a, bridgeStore));
  // Exchange is given the fixture's address through its account settings, as JSON text under the
  // key ews; initTestCase sets base addresses for Graph and Google alone.
  const nlohmann::json ews{{"ewsUrl", baseUrl + "/EWS/Exchange.asmx"}, {"username", "me@corp.example"}};
  auto bridge = std::make_shared<CoreAccountSecretsBridge>(
      exchange.id, bridgeStore, nullptr, nullptr,
      std::map<std::string, std::string>{{"ews_basic_password", "pw"}, {"ews_password", "pw"}},
      std::map<std::string, std::string>{{"email", exchange.emailAddress}, {"ews", ews.dump()}});
  providers[exchange.id] = std::make_shared<CoreCalendarProvider>(exchange, bridge);
  tovrin_bindings::setCoreEntryCheck(&countGuiThreadCoreCalls);
  return providers;
}

// One account of each service in one profile, with the core's provider sessions of each.
struct ThreeServices {
  // Members are built in the order written, and the constructor relies on it: the accounts go into
  // the profile, the profile seeds the database file, and then realProviders opens that file.
  // Destruction runs the other way, so the sessions go before the temporary folder is removed.
  const Account graph = makeAccount(1, ProviderType::microsoftGraph, "me@example.test");
  const Account google = makeAccount(2, ProviderType::gmail, "me@gmail.example");
  const Account exchange = makeAccount(3, ProviderType::exchangeEws, "me@corp.example");
  Profile profile{{graph, google, exchange}};
  std::map<AccountID, std::shared_ptr<CalendarProvider>> providers;

  explicit ThreeServices(const std::string& baseUrl)
      : providers(realProviders(profile, graph, google, exchange, baseUrl)) {}
};

}  // namespace

// Both tests share one fixture server, so each case resets it before queueing its replies;
// requests left from an earlier case would upset the exact counts.
class CalendarProviderTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    server_ = startProviderFixture(
        {{"TOVRIN_BASE_URL_GRAPH", "/v1.0"}, {"TOVRIN_BASE_URL_GOOGLE_CALENDAR", "/calendar/v3"}});
  }

  void theProviderAnswersFirstAndTheMailOnlyStandsInForOneOccurrence() {
    ThreeServices three(server_->base_url());
    const Account &graph = three.graph, &google = three.google, &exchange = three.exchange;
    auto& profile = three.profile;
    auto& providers = three.providers;

    AppModel model(profile.options());
    std::vector<MessageDraft> mails;
    CalendarModelHooks hooks;
    // An account without a session gets nullptr. The count comes first because operator[] would
    // add an empty entry for an unknown id. The map belongs to three, which must therefore outlive
    // the calendar model.
    hooks.calendarProvider = [&](const AccountID& id) { return providers.count(id) ? providers[id] : nullptr; };
    // Keeps the draft for the checks and hands back a future that is already finished, as if the
    // mail had left. finish() must come before the promise goes out of scope, since a QPromise
    // destroyed unfinished cancels its future.
    hooks.sendEmail = [&](MessageDraft draft) {
      mails.push_back(std::move(draft));
      QPromise<void> done;
      done.start();
      done.finish();
      return done.future();
    };
    CalendarModel calendar(model, hooks);
    QVERIFY(startModel(model));
    // Zeroed after start-up, so the check at the end covers the replies alone.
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
    // The status steers the path a row takes. Graph's 500 on a decline must end in one mail with
    // PARTSTAT=DECLINED and Google's 403 in one with PARTSTAT=TENTATIVE, while the rows answered
    // with 200 or 202 must send no mail. An empty bodyNeedle skips the body check.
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
      // meeting() files the event under cal-1. Google's request path contains the calendar id and
      // the event's own id is made from it, so both are set again together.
      e.calendarId = c.calendarId;
      e.id = CalendarEventID(c.account.id, c.calendarId, "ev-1");
      const auto failure = failureOf(
          calendar.sendMeetingReplyForCalendarEvent(e, c.word, MeetingInvitationReplyScope::singleOccurrence(), std::nullopt));
      // No failure is expected in the refused rows either: once the mail has stood in, the reply
      // counts as given.
      QVERIFY2(failure.isEmpty(), qPrintable(QString::fromUtf8(c.name) + ": " + failure));
      const auto requests = server_->requests();
      // One request even after a refusal: the 500 or 403 is not tried again before the mail goes
      // out.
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
    // The replies are queued in the order the requests are expected: the item lookup, which hands
    // out ChangeKey ck-7, and then the creation that has to quote it.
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
      // requests[1] is the answer itself. The event built above carries no change key, so ck-7 in
      // this body can have come from the first reply alone.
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
    // The call below passes one event and two instants, so the other occurrences must already be
    // in the model to be found.
    calendar.commitCalendarEvents(graph.id, series);
    server_->enqueue(tovrin_test::Reply::json("{}", 202));
    // Two replies serve three occurrences: the first is accepted, the second refused, and the
    // third is not asked about, as the count of two requests confirms.
    server_->enqueue(tovrin_test::Reply::json(R"({"error":{"message":"throttled"}})", 429));
    // The third occurrence starts exactly at start + 48 hours, the end of the range. The expected
    // text says 1 of 3, so an occurrence that starts on the end still belongs to the range.
    const auto failure = failureOf(calendar.sendMeetingReplyForCalendarEvent(
        series[0], "decline", MeetingInvitationReplyScope::dateRange(start, start + std::chrono::hours(48)), std::nullopt));
    QVERIFY2(failure.startsWith(QStringLiteral("Answered 1 of 3 occurrences")), qPrintable(failure));
    QCOMPARE(server_->requests().size(), std::size_t(2));
    QVERIFY(mails.empty());
    QCOMPARE(gGuiThreadCoreCalls.load(), 0);
  }

  // A day picked as all-day reaches each service as that day in a zone ahead of UTC and in one
  // behind it: Graph and Google as plain dates, Exchange as the instants of the zone's midnights.
  // The event kept holds the dates themselves (midnight UTC), whichever service made it, and an
  // all-day item Exchange sends is read back as its days.
  void anAllDayEventReachesEachServiceAsItsDays() {
    // ewsStart and ewsEnd are the zone's midnights of 21 and 22 December 2026, written in UTC.
    // Auckland is then 13 hours ahead, so its 21st begins at 11:00Z on the 20th; New York is 5
    // hours behind, so its 21st begins at 05:00Z. Taking the day from the UTC date would be one
    // day off in Auckland.
    struct Zone {
      QByteArray id;
      std::string ewsStart, ewsEnd;
    };
    for (const Zone& z : {Zone{"Pacific/Auckland", "2026-12-20T11:00:00Z", "2026-12-21T11:00:00Z"},
                          Zone{"America/New_York", "2026-12-21T05:00:00Z", "2026-12-22T05:00:00Z"}}) {
      // Declared before the profile and the model, so it outlives them in each pass. It takes the
      // same zone id as the midnights worked out below, which have to agree with the application's
      // own zone.
      PinnedAppClock clock(QDate(2026, 12, 10), QTime(9, 0), z.id);
      const QTimeZone zone(z.id);
      // A new profile for each zone starts without events, which the check for exactly one kept
      // event per account depends on.
      ThreeServices three(server_->base_url());
      const Account &graph = three.graph, &google = three.google, &exchange = three.exchange;
      auto& profile = three.profile;
      auto& providers = three.providers;
      AppModel model(profile.options());
      CalendarModelHooks hooks;
      hooks.calendarProvider = [&](const AccountID& id) { return providers.count(id) ? providers[id] : nullptr; };
      CalendarModel calendar(model, hooks);
      QVERIFY(startModel(model));
      gGuiThreadCoreCalls = 0;

      // What the forms hand over for 21 December: the zone's midnights of it and of the next day.
      const auto midnight = [&](int day) {
        // startOfDay gives the first instant of the date in that zone: for day 21,
        // 2026-12-20T11:00:00Z in Auckland and 2026-12-21T05:00:00Z in New York.
        return instantFromUnixMillis(QDate(2026, 12, day).startOfDay(zone).toMSecsSinceEpoch());
      };
      struct Case {
        Account account;
        std::string calendarId;
        tovrin_test::Reply reply;
        std::vector<std::string> sent;
      };
      // The end is exclusive throughout, so one day runs from the 21st to the 22nd. The Graph and
      // Google replies repeat the day, but the Exchange reply holds just an id and a change key,
      // so the event kept for it has to take its days from what was asked for.
      const std::vector<Case> cases{
          {graph, "cal-g",
           tovrin_test::Reply::json(R"({"id":"m-1","subject":"Holiday","isAllDay":true,)"
                                    R"("start":{"dateTime":"2026-12-21T00:00:00.0000000","timeZone":"UTC"},)"
                                    R"("end":{"dateTime":"2026-12-22T00:00:00.0000000","timeZone":"UTC"}})",
                                    201),
           {R"("start":{"dateTime":"2026-12-21","timeZone":null})", R"("end":{"dateTime":"2026-12-22","timeZone":null})",
            R"("isAllDay":true)"}},
          {google, "primary",
           tovrin_test::Reply::json(R"({"id":"g-1","summary":"Holiday","start":{"date":"2026-12-21"},)"
                                    R"("end":{"date":"2026-12-22"}})"),
           {R"("start":{"date":"2026-12-21")", R"("end":{"date":"2026-12-22")"}},
          {exchange, "calendar",
           tovrin_test::Reply::text(
               R"(<s:Envelope><s:Body><m:CreateItemResponse><m:ResponseMessages><m:CreateItemResponseMessage ResponseClass="Success">)"
               R"(<m:ResponseCode>NoError</m:ResponseCode><m:Items><t:CalendarItem><t:ItemId Id="ews-9" ChangeKey="ck-1"/>)"
               R"(</t:CalendarItem></m:Items></m:CreateItemResponseMessage></m:ResponseMessages></m:CreateItemResponse>)"
               R"(</s:Body></s:Envelope>)",
               200, "text/xml"),
           {"<t:Start>" + z.ewsStart + "</t:Start>", "<t:End>" + z.ewsEnd + "</t:End>",
            "<t:IsAllDayEvent>true</t:IsAllDayEvent>"}},
      };
      for (const auto& c : cases) {
        const QString label = QString::fromUtf8(z.id) + QStringLiteral(" ") +
                              QString::fromUtf8(rawValue(c.account.providerType).data());
        calendar.applyAccountSync(
            c.account.id, {CalendarListEntry{c.calendarId, "Work", {}, {}, true, true, CalendarListKind::owned}}, {}, {});
        server_->reset();
        server_->enqueue(c.reply);
        // The future yields an optional text: empty when the event was made, otherwise the reason
        // it was refused.
        const auto refused = waitFor(calendar.createCalendarEventInteractive(
            "Holiday", midnight(21), midnight(22), true, CalendarEventShowAs::busy, c.account.id, c.calendarId));
        QVERIFY2(!refused, qPrintable(label + QStringLiteral(": ") + refused.value_or(QString())));
        const auto requests = server_->requests();
        QVERIFY2(requests.size() == 1, qPrintable(label));
        for (const auto& needle : c.sent)
          QVERIFY2(requests[0].body.find(needle) != std::string::npos,
                   qPrintable(label + QStringLiteral(" sent no ") + QString::fromStdString(needle) +
                              QStringLiteral(":\n") + QString::fromStdString(requests[0].body)));
        const auto& kept = calendar.calendarEventsByAccount().at(c.account.id);
        QVERIFY2(kept.size() == 1, qPrintable(label));
        QVERIFY(kept[0].allDay);
        // The same two instants are expected in both zones and for the three services. The form
        // hands over 05:00Z for New York, so keeping its instants unchanged would fail here.
        QCOMPARE(kept[0].start, instantFromUnixSeconds(1'797'811'200));  // 2026-12-21T00:00:00Z
        QCOMPARE(kept[0].end, instantFromUnixSeconds(1'797'897'600));    // 2026-12-22T00:00:00Z
      }
      QCOMPARE(gGuiThreadCoreCalls.load(), 0);

      // Exchange's own all-day item, at the zone's midnights, is read back as its days.
      server_->reset();
      server_->enqueue(tovrin_test::Reply::text(
          R"(<s:Envelope><s:Body><m:FindItemResponse><m:ResponseMessages><m:FindItemResponseMessage ResponseClass="Success">)"
          R"(<m:ResponseCode>NoError</m:ResponseCode><m:RootFolder TotalItemsInView="1" IncludesLastItemInRange="true">)"
          R"(<t:Items><t:CalendarItem><t:ItemId Id="ews-7" ChangeKey="ck-2"/><t:Subject>Holiday</t:Subject><t:Start>)" +
              z.ewsStart + "</t:Start><t:End>" + z.ewsEnd +
              R"(</t:End><t:IsAllDayEvent>true</t:IsAllDayEvent></t:CalendarItem></t:Items></m:RootFolder>)"
              R"(</m:FindItemResponseMessage></m:ResponseMessages></m:FindItemResponse></s:Body></s:Envelope>)",
          200, "text/xml"));
      tovrin_bindings::setCoreEntryCheck(nullptr);  // the test's own call, not the application's
      // Asks the session directly, past the model, and without a sync token. For Auckland, the
      // item's start at 11:00Z on the 20th must come back as midnight UTC of the 21st.
      const auto synced = providers[exchange.id]->syncCalendar("calendar", std::nullopt);
      tovrin_bindings::setCoreEntryCheck(&countGuiThreadCoreCalls);
      QCOMPARE(synced.events.size(), std::size_t(1));
      QVERIFY(synced.events[0].allDay);
      QCOMPARE(synced.events[0].start, instantFromUnixSeconds(1'797'811'200));
      QCOMPARE(synced.events[0].end, instantFromUnixSeconds(1'797'897'600));
    }
  }

 private:
  std::unique_ptr<tovrin_test::HttpFixtureServer> server_;
};

// The class with Q_OBJECT is defined in this .cpp file, so the moc output has to be included below
// it.
QTEST_GUILESS_MAIN(CalendarProviderTest)
#include "calendar_provider_test.moc"
