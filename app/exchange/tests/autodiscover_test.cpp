/*
 * Runs Exchange autodiscovery against two local HTTPS servers that play separate organisations,
 * and tests its parsers on fixed answers. A CONNECT proxy maps the host names to the servers, so
 * the service under test uses ordinary names while the servers record what reaches them. The
 * fixture's options feed each discovery, and tests change them or reset a server between phases.
 * Where a redirect needs a person's answer, the discovery runs on a worker while the test thread
 * handles events.
 */
#include "tovrin_app_exchange/autodiscover.hpp"
#include "tovrin_app_exchange/redirect_approval.hpp"

#include <gtest/gtest.h>

#include <future>

#include <QCoreApplication>
#include <QNetworkProxy>
#include <atomic>
#include <thread>
#include <cstdlib>
#include <fstream>
#include <regex>

#include "tovrin_app/provider_error.hpp"
#include "tovrin_test/connect_proxy.hpp"
#include "tovrin_test/http_fixture.hpp"
#include "tovrin_test/temp_dir.hpp"

using namespace tovrin_app;
using tovrin_test::HttpFixtureServer;
using tovrin_test::RecordedRequest;
using tovrin_test::Reply;

namespace {

// The mailbox address is part of the path, so a handler registered here answers for this mailbox
// only.
const std::string kJsonPath = "/autodiscover/autodiscover.json/v1.0/ann@contoso.test";
// Must match the user name and password that the tests pass to the services; otherwise
// challenged() would refuse every request.
const std::string kBasic = "Basic " + QByteArray("ann:s3cret").toBase64().toStdString();

// Callers give only the inside of the Protocol element; the rest is the wrapping that the POX
// parser walks through.
std::string poxAnswer(const std::string& protocolBody) {
  return "<?xml version=\"1.0\"?><Autodiscover xmlns=\"x\"><Response><Account><Protocol>" + protocolBody +
         "</Protocol></Account></Response></Autodiscover>";
}

// The outer ErrorCode is fixed at NoError, so an error in userResponse is one about the user and
// not about the whole request.
std::string soapAnswer(const std::string& userResponse) {
  return "<s:Envelope xmlns:s=\"s\"><s:Body><GetUserSettingsResponseMessage><Response><ErrorCode>NoError</ErrorCode>"
         "<UserResponses><UserResponse>" +
         userResponse +
         "</UserResponse></UserResponses></Response></GetUserSettingsResponseMessage></s:Body></s:Envelope>";
}

// Adds a UserDN next to the URL, so a test can also check that it comes back as the legacy DN.
std::string ewsSettings(const std::string& url) {
  return "<ErrorCode>NoError</ErrorCode><UserSettings><UserSetting><Name>ExternalEwsUrl</Name><Value>" + url +
         "</Value></UserSetting><UserSetting><Name>UserDN</Name><Value>/o=Org/cn=ann</Value></UserSetting></"
         "UserSettings>";
}

// Answers 401 with a Basic challenge until the request carries the expected credential.
tovrin_test::ReplyHandler challenged(Reply reply) {
  // The reply is captured by value, since the handler runs long after this call. A request with no
  // Authorization header differs from kBasic as well and gets the challenge.
  return [reply](const RecordedRequest& r) {
    if (r.header("Authorization") != kBasic)
      return Reply{401, {{"WWW-Authenticate", "Basic realm=\"contoso\""}}, "", {}};
    return reply;
  };
}

// Cuts off a port: "contoso.test:443" gives "contoso.test". Without a colon, find returns npos and
// the whole name is kept.
std::string hostOf(const RecordedRequest& r) {
  const std::string host = r.header("Host").value_or("");
  return host.substr(0, host.find(':'));
}

// Each server plays several hosts of its organisation, so handlers and checks tell the hosts apart
// by the Host header, through hostOf().
struct Autodiscover : ::testing::Test {
  HttpFixtureServer contoso;   // every contoso.test host
  HttpFixtureServer fabrikam;  // another organisation's hosts
  tovrin_test::ConnectProxy proxy;
  tovrin_test::TempDir dir{"tvr-autodiscover"};
  AutodiscoverOptions options;

  void SetUp() override {
    // Both organisations' servers are trusted, so only the credential rule keeps fabrikam out.
    const auto trust = dir.path() / "trust.pem";
    {
      // The inner block closes the file, and so flushes it, before its path is put into the
      // environment.
      std::ofstream out(trust);
      for (const auto* server : {&contoso, &fabrikam}) out << std::ifstream(server->ca_file()).rdbuf();
    }
    ::setenv("TOVRIN_CA_FILE", trust.c_str(), 1);
    for (const char* host : {"contoso.test", "autodiscover.contoso.test", "mail.contoso.test"})
      proxy.route(host, contoso.port());
    for (const char* host : {"fabrikam.test", "autodiscover.fabrikam.test", "mail.fabrikam.test"})
      proxy.route(host, fabrikam.port());
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", proxy.port()));
    options.cloudHost = "autodiscover.cloud.test";  // not routed: the proxy refuses it
  }
  // The application proxy holds for the whole process, so it is taken away before the fixture's
  // own proxy is destroyed.
  void TearDown() override { QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy)); }

  ExchangePersistedEndpoints discover(const std::optional<std::string>& override = std::nullopt) {
    // A new service for each call, so changes a test makes to options between two calls take
    // effect. The address is padded with a space and a newline, which makes every call check
    // trimming too.
    ExchangeAutodiscoverService service(options);
    return service.discover(" ann@contoso.test\n", std::nullopt, "ann", "s3cret", override);
  }
  // Gives the exception's text, so that tests can compare outcomes as strings; a call that does
  // not throw gives "no failure".
  std::string failure(const std::function<void()>& call) {
    try {
      call();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no failure";
  }
  // Credentials only ever reached contoso hosts over https, and only after a challenge.
  void expectCredentialsOnlyAfterChallenge() {
    for (const auto& r : fabrikam.requests()) EXPECT_EQ(r.header("Authorization"), std::nullopt) << r.path;
    // Maps host and path to whether that place was asked before. The key with "*" stands for a
    // whole host that has already received credentials.
    std::map<std::string, bool> challenged;
    for (const auto& r : contoso.requests()) {
      const std::string key = hostOf(r) + r.path;
      if (r.header("Authorization")) {
        // Credentials are accepted on a path that was asked before, or anywhere on a host that
        // already received them, because a client may then send Basic without waiting for a new
        // challenge.
        EXPECT_TRUE(challenged[key] || challenged[hostOf(r) + "*"]) << key;
      }
      // Marked after the check, so the first request to a path cannot vouch for itself.
      challenged[key] = true;
      if (r.header("Authorization")) challenged[hostOf(r) + "*"] = true;
    }
  }
};

}  // namespace

TEST_F(Autodiscover, JsonAnswerAfterAChallengeOnTheMailboxDomain) {
  contoso.on("GET", kJsonPath,
             challenged(Reply::json(R"({"Protocol":"EWS","Url":"https://mail.contoso.test/EWS/Exchange.asmx"})")));
  const auto endpoints = discover();
  EXPECT_EQ(endpoints.ewsUrl, "https://mail.contoso.test/EWS/Exchange.asmx");
  EXPECT_EQ(endpoints.autodiscoverSource, ExchangeAutodiscoverSource::json);
  EXPECT_EQ(endpoints.email, "ann@contoso.test");
  // The cloud service was asked first (and refused by the proxy); nothing reached it.
  EXPECT_EQ(proxy.connects().at(0), "autodiscover.cloud.test:443");
  const auto requests = contoso.requests();
  // One request without credentials, answered by the challenge, and the same one again with them.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(hostOf(requests[0]), "autodiscover.contoso.test");
  EXPECT_EQ(requests[0].query, "Protocol=Autodiscoverv1");
  EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(requests[0].header("User-Agent"), "TovrinMail/Exchange");
  EXPECT_EQ(requests[1].header("Authorization"), kBasic);
}

// An empty JSON object is no answer, so the discovery goes on to the XML and SOAP endpoints, host
// by host.
TEST_F(Autodiscover, EmptyJsonAnswerGoesOnToPoxWithItsHint) {
  contoso.on("GET", kJsonPath, Reply::json("{}"));
  contoso.on("POST", "/autodiscover/autodiscover.xml", [](const RecordedRequest& r) {
    // Only the bare domain answers, so the autodiscover host has to fail on both endpoints first.
    if (hostOf(r) != "contoso.test") return Reply::text("nope", 404);
    return challenged(
        Reply::text(poxAnswer("<Type>EXCH</Type><EwsUrl>https://contoso.test/ews/x</EwsUrl>"), 200, "text/xml"))(r);
  });
  contoso.on("POST", "/autodiscover/autodiscover.svc", Reply::text("gone", 404));
  const auto endpoints = discover();
  // The answer's path /ews/x is not kept: the result has the standard EWS path on the same host.
  EXPECT_EQ(endpoints.ewsUrl, "https://contoso.test/EWS/Exchange.asmx");
  EXPECT_EQ(endpoints.autodiscoverSource, ExchangeAutodiscoverSource::pox);
  // Only POSTs are listed, which leaves out the JSON attempts.
  std::vector<std::string> asked;
  for (const auto& r : contoso.requests())
    if (r.method == "POST") asked.push_back(hostOf(r) + r.path);
  // The first host is asked for XML and then SOAP, and both give 404. The bare domain then appears
  // twice for one question: the challenge and the repeat with credentials.
  EXPECT_EQ(asked, (std::vector<std::string>{"autodiscover.contoso.test/autodiscover/autodiscover.xml",
                                             "autodiscover.contoso.test/autodiscover/autodiscover.svc",
                                             "contoso.test/autodiscover/autodiscover.xml",
                                             "contoso.test/autodiscover/autodiscover.xml"}));
  EXPECT_NE(contoso.requests().back().body.find("<EMailAddress>ann@contoso.test</EMailAddress>"), std::string::npos);
  expectCredentialsOnlyAfterChallenge();
}

// Three phases with the same JSON answer: a redirect within the host, one to another organisation
// without and then with approval, and an approved one whose target asks for credentials.
TEST_F(Autodiscover, JsonRedirectsStayOnTheirOriginUnlessApproved) {
  const std::string answer = R"({"Protocol":"EWS","Url":"https://mail.contoso.test/EWS/Exchange.asmx"})";
  contoso.on("GET", kJsonPath, [](const RecordedRequest& r) {
    if (hostOf(r) == "autodiscover.contoso.test")
      return Reply{302, {{"Location", "https://autodiscover.contoso.test/moved"}}, "", {}};
    return Reply::text("no", 404);
  });
  contoso.on("GET", "/moved", Reply::json(answer, 500));  // parsed whatever its status
  EXPECT_EQ(discover().ewsUrl, "https://mail.contoso.test/EWS/Exchange.asmx");
  // Request 0 is the one that was redirected and request 1 the one to /moved, which does not carry
  // the client's own User-Agent.
  EXPECT_NE(contoso.requests().at(1).header("User-Agent"), "TovrinMail/Exchange");

  // To another organisation: not followed without approval, and never with credentials.
  contoso.reset();
  // Registered for the path and not for a host, so each contoso host that is asked for JSON
  // redirects the same way.
  contoso.on("GET", kJsonPath, Reply{302, {{"Location", "https://autodiscover.fabrikam.test/steal"}}, "", {}});
  contoso.on("POST", "/autodiscover/autodiscover.xml", Reply::text("no", 404));
  contoso.on("POST", "/autodiscover/autodiscover.svc", Reply::text("no", 404));
  fabrikam.on("GET", "/steal", Reply::json(answer));
  // With the redirect refused, the remaining endpoints are tried and fail; the error names the
  // last host asked.
  EXPECT_EQ(failure([&] { discover(); }), "Exchange autodiscover HTTP 404 for mail.contoso.test");
  EXPECT_EQ(fabrikam.request_count(), 0u);

  int asked = 0;
  // Takes effect with the next discover(), which copies options into a new service. It approves
  // this one host and counts the questions.
  options.approveRedirect = [&](const QUrl&, const QUrl& to) {
    ++asked;
    return to.host() == "autodiscover.fabrikam.test";
  };
  EXPECT_EQ(discover().ewsUrl, "https://mail.contoso.test/EWS/Exchange.asmx");
  EXPECT_GT(asked, 0);
  ASSERT_GE(fabrikam.request_count(), 1u);
  expectCredentialsOnlyAfterChallenge();

  // Approved, but the other organisation's challenge is never answered.
  contoso.reset();
  contoso.on("GET", kJsonPath, Reply{302, {{"Location", "https://autodiscover.fabrikam.test/steal"}}, "", {}});
  contoso.on("POST", "/autodiscover/autodiscover.xml", Reply::text("no", 404));
  contoso.on("POST", "/autodiscover/autodiscover.svc", Reply::text("no", 404));
  fabrikam.on("GET", "/steal", challenged(Reply::json(answer)));
  EXPECT_EQ(failure([&] { discover(); }), "Exchange autodiscover HTTP 404 for mail.contoso.test");
  // fabrikam was not reset, so the count includes the request of the phase before. The second one
  // shows that the redirect was followed again, and the check below that the challenge got no
  // credentials.
  ASSERT_GE(fabrikam.request_count(), 2u);
  expectCredentialsOnlyAfterChallenge();
}

// The person is asked about a redirect to another server, with both host names, while the
// discovery waits on its worker; "Continue" follows it, "Don't continue" and an unanswered question
// do not.
TEST_F(Autodiscover, ARedirectToAnotherServerWaitsForThePersonsAnswer) {
  // The answer is the same in all runs, so only the person's decision separates success from
  // failure.
  const std::string answer = R"({"Protocol":"EWS","Url":"https://mail.contoso.test/EWS/Exchange.asmx"})";
  contoso.on("GET", kJsonPath, Reply{302, {{"Location", "https://autodiscover.fabrikam.test/moved"}}, "", {}});
  contoso.on("POST", "/autodiscover/autodiscover.xml", Reply::text("no", 404));
  contoso.on("POST", "/autodiscover/autodiscover.svc", Reply::text("no", 404));
  fabrikam.on("GET", "/moved", Reply::json(answer));

  ExchangeRedirectApproval approval;
  options.approveRedirect = approval.callback();
  // Every question is answered the same way until the discovery ends.
  const auto run = [&](bool said) {
    // Runs one discovery on a worker, because the approval callback blocks its thread until there
    // is an answer. This thread must keep handling events meanwhile, or the question would never
    // appear.
    std::string outcome;
    std::atomic<bool> done{false};
    std::thread worker([&] {
      outcome = failure([&] { discover(); });
      // Set after outcome is written. The loop below ends on it, and outcome is read only after
      // the join.
      done = true;
    });
    int asked = 0;
    while (!done) {
      QCoreApplication::processEvents();
      // No question yet: a short sleep keeps the loop from spinning while the worker talks to the
      // servers.
      if (!approval.asking()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      ++asked;
      EXPECT_EQ(approval.fromHost().toStdString().find("contoso.test") != std::string::npos, true);
      EXPECT_EQ(approval.toHost(), QString("autodiscover.fabrikam.test"));
      EXPECT_TRUE(approval.question().contains("autodiscover.fabrikam.test"));
      // Each question is answered, not just the first, since the discovery may meet the redirect
      // on more than one host.
      approval.answer(said);
    }
    worker.join();
    EXPECT_GT(asked, 0);
    return outcome;
  };
  // failure() answers "no failure" when the discovery succeeded; the URL was kept before.
  EXPECT_EQ(run(true), "no failure");
  // Only an approved redirect can bring a request to this server.
  EXPECT_GE(fabrikam.request_count(), 1u);
  EXPECT_FALSE(approval.asking());
  // Clears the count, so the zero below belongs to the refused run alone. The handler went with it
  // and is registered again.
  fabrikam.reset();
  fabrikam.on("GET", "/moved", Reply::json(answer));
  EXPECT_EQ(run(false), "Exchange autodiscover HTTP 404 for mail.contoso.test");
  EXPECT_EQ(fabrikam.request_count(), 0u);

  // Nobody answers: refused once the wait runs out, and the question leaves the screen.
  ExchangeRedirectApproval unanswered(nullptr, std::chrono::milliseconds(1));
  options.approveRedirect = unanswered.callback();
  std::string outcome;
  // This thread only waits in join() and handles no events, so the question cannot be shown or
  // answered and the wait of 1 ms runs out.
  std::thread worker([&] { outcome = failure([&] { discover(); }); });
  worker.join();
  EXPECT_EQ(outcome, "Exchange autodiscover HTTP 404 for mail.contoso.test");
  // Runs the calls still queued from the worker: a question that has already been given up must
  // not appear now.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_FALSE(unanswered.asking());
  EXPECT_EQ(fabrikam.request_count(), 0u);

  // Asked on this (the GUI) thread, nobody waits: refused at once.
  EXPECT_FALSE(approval.callback()(QUrl("https://a.test"), QUrl("https://b.test")));
}

// A question posted just before the object goes (its call to the object's thread never runs) is
// settled as refused when it goes: the asking thread does not wait out the person's time.
TEST(RedirectApproval, AQuestionPostedBeforeTheObjectGoesIsRefusedAtOnce) {
  auto approval = std::make_unique<ExchangeRedirectApproval>();  // the person's five minutes
  // The callback is kept apart from the object, because it is called again after the object is
  // gone.
  auto ask = approval->callback();
  std::promise<bool> answered;
  auto answer = answered.get_future();
  std::atomic<bool> posted{false};
  std::thread asker([&] {
    // Set just before asking, as ask() itself blocks. The flag therefore only says that the
    // question is about to be posted, and the pause below gives it time to get there.
    posted = true;
    answered.set_value(ask(QUrl("https://a.test/x"), QUrl("https://b.test/y")));
  });
  // The question is on its way to this thread's event loop, which never runs it.
  while (!posted) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Destroyed without any events handled on this thread, so the posted question is still waiting
  // when the object goes.
  approval.reset();
  // Bounded far below the person's five minutes; a question left unsettled fails here.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_FALSE(answer.get());
  // Joined only after the future is known to be ready, so the thread has nothing left to wait for.
  asker.join();
  // Asked after it went: refused, nobody waits.
  EXPECT_FALSE(ask(QUrl("https://a.test/x"), QUrl("https://b.test/y")));
}

// The application's discovery asks through the approval the window shows; quitting refuses
// every question still asked at once (the discovery then goes on without the redirect and
// ends), and asks nobody afterwards.
TEST_F(Autodiscover, TheApplicationsDiscoveryAsksThePersonAndQuittingRefuses) {
  const std::string answer = R"({"Protocol":"EWS","Url":"https://mail.contoso.test/EWS/Exchange.asmx"})";
  contoso.on("GET", kJsonPath, Reply{302, {{"Location", "https://autodiscover.fabrikam.test/moved"}}, "", {}});
  contoso.on("POST", "/autodiscover/autodiscover.xml", Reply::text("no", 404));
  contoso.on("POST", "/autodiscover/autodiscover.svc", Reply::text("no", 404));
  fabrikam.on("GET", "/moved", Reply::json(answer));
  ExchangeRedirectApproval approval;  // the person's five minutes
  // The service is tied to the approval here once, and the same one serves all three runs, so a
  // refusal caused by quitting has to last from one run to the next.
  auto service = autodiscoverAskingThrough(approval, options);
  // One discovery on its worker; `whileAsked` runs on this thread each time a question shows.
  const auto run = [&](const std::function<void()>& whileAsked) {
    // The result travels through a promise, which also tells the loop below when the worker is
    // done.
    std::promise<std::string> outcome;
    auto finished = outcome.get_future();
    std::thread worker([&] {
      outcome.set_value(failure([&] { service->discoverEndpointsJson("ann@contoso.test", "ann", "s3cret", {}); }));
    });
    int asked = 0;
    // The wait of 2 ms also paces the loop: events are handled and the question looked for between
    // two waits.
    while (finished.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
      QCoreApplication::processEvents();
      if (!approval.asking()) continue;
      ++asked;
      EXPECT_EQ(approval.toHost(), QString("autodiscover.fabrikam.test"));
      whileAsked();
    }
    worker.join();
    // Gives the outcome with the number of questions seen, so a test can tell a refusal by answer
    // from one made without asking.
    return std::make_pair(finished.get(), asked);
  };
  const auto allowed = run([&] { approval.answer(true); });
  EXPECT_EQ(allowed.first, "no failure");
  EXPECT_GT(allowed.second, 0);
  EXPECT_GE(fabrikam.request_count(), 1u);
  fabrikam.reset();
  fabrikam.on("GET", "/moved", Reply::json(answer));

  // The application quits while the question is shown: refused at once, not after five minutes.
  const auto quitting = run([&] {
    // Emits the application's signal by name, without ending the test program. The direct
    // connection runs its receivers before the call returns, while the question is still open.
    ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
  });
  EXPECT_EQ(quitting.first, "Exchange autodiscover HTTP 404 for mail.contoso.test");
  // Exactly one question: the redirects met later in the same discovery are refused without
  // asking.
  EXPECT_EQ(quitting.second, 1);
  EXPECT_FALSE(approval.asking());
  EXPECT_EQ(fabrikam.request_count(), 0u);
  // After it: refused without asking.
  EXPECT_EQ(run([] { ADD_FAILURE() << "asked while quitting"; }).first,
            "Exchange autodiscover HTTP 404 for mail.contoso.test");
  // The run above fails if its callback is ever called, and no request may reach the other
  // organisation either.
  EXPECT_EQ(fabrikam.request_count(), 0u);
}

TEST_F(Autodiscover, SoapRedirectAddressChainsEndAtDepthNine) {
  // Each answer sends the client on to the next address: u0 -> u1 -> ... -> uN answers.
  for (const int links : {9, 10}) {
    // Forgets the shorter chain's requests, so the count for each length starts at zero.
    contoso.reset();
    contoso.on("POST", "/autodiscover/autodiscover.svc", [links](const RecordedRequest& r) {
      if (r.header("Authorization") != kBasic)
        return Reply{401, {{"WWW-Authenticate", "Basic realm=\"contoso\""}}, "", {}};
      std::smatch m;
      // Reads the number from the mailbox that the client asks about, so the server needs no state
      // to know how far the chain has come.
      std::regex_search(r.body, m, std::regex("<a:Mailbox>u(\\d+)@contoso.test</a:Mailbox>"));
      const int k = std::stoi(m[1]);
      // With links at 9, u0 to u8 redirect and u9 answers. With links at 10, u9 sends the client
      // on to u10, and that tenth redirect is the one refused.
      if (k < links)
        return Reply::text(soapAnswer("<ErrorCode>RedirectAddress</ErrorCode><RedirectTarget>u" +
                                      std::to_string(k + 1) + "@contoso.test</RedirectTarget>"),
                           200, "text/xml");
      return Reply::text(soapAnswer(ewsSettings("https://mail.contoso.test/owa")), 200, "text/xml");
    });
    ExchangeSOAPAutodiscover service(options);
    const QUrl endpoint("https://autodiscover.contoso.test/autodiscover/autodiscover.svc");
    if (links == 9) {
      const auto found = service.discoverAtEndpoint(endpoint, "u0@contoso.test", {"ann", "s3cret", std::nullopt});
      // The result carries the address at the end of the chain, not the one asked for at first.
      EXPECT_EQ(found.email, "u9@contoso.test");
      EXPECT_EQ(found.ewsEndpoint.toString().toStdString(), "https://mail.contoso.test/EWS/Exchange.asmx");
      EXPECT_EQ(found.legacyExchangeDN, "/o=Org/cn=ann");
      EXPECT_EQ(contoso.request_count(), 11u);  // one challenge, then ten answers with Basic at once
    } else {
      EXPECT_EQ(failure([&] {
                  service.discoverAtEndpoint(endpoint, "u0@contoso.test", {"ann", "s3cret", std::nullopt});
                }),
                "Exchange autodiscover: too many redirects");
    }
  }
}

TEST_F(Autodiscover, SoapFaultsAndRedirectUrlsThatAreNotFollowed) {
  // failure is the start of the expected text, not all of it, so a case can leave out wording that
  // comes from the XML parser.
  struct Case {
    Reply reply;
    std::string failure;
  };
  // A fault without a text gets a general one, and a fault text is found in either spelling and
  // trimmed. Status 500 is reported as an HTTP error even though the body holds a fault. A
  // RedirectUrl is not followed to http on the same host, nor to https at another organisation. An
  // ftp address does not count as an EWS URL.
  const std::vector<Case> cases = {
      {Reply::text(
           "<soap:Envelope><soap:Body><soap:Fault><faultcode>x</faultcode></soap:Fault></soap:Body></soap:Envelope>",
           200, "text/xml"),
       "Exchange autodiscover SOAP fault: SOAP fault"},
      {Reply::text("<s:Fault><FaultString> bad\n</FaultString></s:Fault>", 200, "text/xml"),
       "Exchange autodiscover SOAP fault: bad"},
      {Reply::text("<s:Fault><faultstring>bad</faultstring></s:Fault>", 500, "text/xml"),
       "Exchange autodiscover HTTP 500 for autodiscover.contoso.test"},
      {Reply::text("<not closed", 200, "text/xml"), "Exchange autodiscover SOAP fault: "},
      {Reply::text(soapAnswer("<ErrorCode>InvalidUser</ErrorCode><ErrorMessage>who?</ErrorMessage>"), 200, "text/xml"),
       "Exchange autodiscover error InvalidUser: who?"},
      {Reply::text(soapAnswer("<ErrorCode>RedirectUrl</ErrorCode><RedirectTarget>http://autodiscover.contoso.test/"
                              "autodiscover/autodiscover.svc</RedirectTarget>"),
                   200, "text/xml"),
       "Exchange autodiscover error RedirectUrl: Redirect to autodiscover.contoso.test was not followed."},
      {Reply::text(soapAnswer("<ErrorCode>RedirectUrl</ErrorCode><RedirectTarget>https://autodiscover.fabrikam.test/"
                              "autodiscover/autodiscover.svc</RedirectTarget>"),
                   200, "text/xml"),
       "Exchange autodiscover error RedirectUrl: Redirect to autodiscover.fabrikam.test was not followed."},
      {Reply::text(soapAnswer("<ErrorCode>NoError</ErrorCode><UserSettings><UserSetting><Name>ExternalEwsUrl</Name>"
                              "<Value>ftp://x/EWS/Exchange.asmx</Value></UserSetting></UserSettings>"),
                   200, "text/xml"),
       "Exchange autodiscover: the server's settings name no EWS URL"},
  };
  for (const auto& c : cases) {
    contoso.reset();
    // Each reply comes after a challenge, so the cases describe what happens once the credentials
    // were accepted.
    contoso.on("POST", "/autodiscover/autodiscover.svc", challenged(c.reply));
    ExchangeSOAPAutodiscover service(options);
    const std::string what = failure([&] {
      service.discoverAtEndpoint(QUrl("https://autodiscover.contoso.test/autodiscover/autodiscover.svc"),
                                 "ann@contoso.test", {"ann", "s3cret", std::nullopt});
    });
    // Compares as many characters as the case gives; for the unclosed document that is just the
    // prefix.
    EXPECT_EQ(what.substr(0, c.failure.size()), c.failure) << c.reply.body;
  }
  // Checked after all cases, so it also covers the redirect that names this server.
  EXPECT_EQ(fabrikam.request_count(), 0u);
}

// All endpoints answer here, but none names an EWS URL, so the error is about the missing setting
// and not about an unreachable host.
TEST_F(Autodiscover, SummaryAndInputErrors) {
  contoso.on("GET", kJsonPath, Reply::json("{}"));
  // POX answers that name no EWS URL are passed over silently.
  contoso.on("POST", "/autodiscover/autodiscover.xml",
             Reply::text(poxAnswer("<Type>EXCH</Type><ASUrl>https://contoso.test/Microsoft-Server-ActiveSync</ASUrl>"),
                         200, "text/xml"));
  contoso.on("POST", "/autodiscover/autodiscover.svc",
             Reply::text(soapAnswer("<ErrorCode>NoError</ErrorCode>"), 200, "text/xml"));
  EXPECT_EQ(failure([&] { discover(); }), "Exchange autodiscover: the server's settings name no EWS URL");

  ExchangeAutodiscoverService service(options);
  EXPECT_EQ(failure([&] { service.discover("no-at-sign", std::nullopt, "u", "p", std::nullopt); }),
            "Exchange autodiscover: invalid email");
  // An empty password is refused with the usual authentication error.
  EXPECT_EQ(failure([&] { service.discover("ann@contoso.test", std::nullopt, "ann", "", std::nullopt); }),
            ProviderError::authFailed().what());
  // "@" passes the check for an at sign but has no domain, so no host can be formed. The count
  // taken here shows that nothing was sent.
  const auto before = contoso.request_count();
  EXPECT_EQ(failure([&] { service.discover("@", std::nullopt, "u", "p", std::nullopt); }),
            "Exchange autodiscover: no discovery hosts for @.");
  EXPECT_EQ(contoso.request_count(), before);
  // An http EWS URL is refused, never stored.
  contoso.on("GET", kJsonPath, Reply::json(R"({"Protocol":"EWS","Url":"http://mail.contoso.test/EWS/Exchange.asmx"})"));
  // The answer is well formed and names EWS, so only its scheme can be the cause of this failure.
  EXPECT_NE(failure([&] { discover(); }).find("uses http"), std::string::npos);
}

// The SOAP service on its own: the address's domain gives its three candidate hosts in turn (or
// the host named alone), the first that answers wins, and when none does the last failure is
// named.
TEST_F(Autodiscover, SoapDiscoveryOnItsOwnTriesTheCandidatesInTurn) {
  // Filled after the credential check in the handler, so each host is listed once and its
  // challenge is left out.
  std::vector<std::string> hosts;
  contoso.on("POST", "/autodiscover/autodiscover.svc", [&](const RecordedRequest& r) {
    if (r.header("Authorization") != kBasic)
      return Reply{401, {{"WWW-Authenticate", "Basic realm=\"contoso\""}}, "", {}};
    hosts.push_back(hostOf(r));
    // The first two candidates give 503, which must not end the search; the third one answers.
    if (hostOf(r) != "mail.contoso.test") return Reply::text("busy", 503);
    return Reply::text(soapAnswer(ewsSettings("https://mail.contoso.test/owa")), 200, "text/xml");
  });
  ExchangeSOAPAutodiscover service(options);
  const ExchangeBasicCredentials ann{"ann", "s3cret", std::nullopt};
  // The padded address is trimmed, as the email in the result shows.
  const auto found = service.discover(" ann@contoso.test ", ann, std::nullopt);
  EXPECT_EQ(found.email, "ann@contoso.test");
  EXPECT_EQ(found.ewsEndpoint.toString().toStdString(), "https://mail.contoso.test/EWS/Exchange.asmx");
  EXPECT_EQ(hosts, (std::vector<std::string>{"autodiscover.contoso.test", "contoso.test", "mail.contoso.test"}));
  expectCredentialsOnlyAfterChallenge();

  // A host named instead of the domain is the only one asked; its failure is named.
  hosts.clear();
  // The address belongs to fabrikam, but the named host takes its place. It is padded too, and its
  // 503 becomes the detail of the error.
  try {
    service.discover("ann@fabrikam.test", ann, "  contoso.test \n");
    ADD_FAILURE() << "discovered";
  } catch (const SoapAutodiscoverError& e) {
    EXPECT_EQ(e.errorCase(), SoapAutodiscoverError::Case::unreachable);
    EXPECT_EQ(e.detail(), "Exchange autodiscover HTTP 503 for contoso.test");
  }
  EXPECT_EQ(hosts, std::vector<std::string>{"contoso.test"});

  // Nothing is sent for an address it cannot use.
  const auto before = contoso.request_count() + fabrikam.request_count();
  // The first address has no at sign. The second has one but nothing except spaces around it, so
  // it gives no candidates.
  const struct {
    const char* email;
    SoapAutodiscoverError::Case error;
  } refused[] = {{"no-at-sign", SoapAutodiscoverError::Case::invalidEmail},
                 {" @ ", SoapAutodiscoverError::Case::noCandidates}};
  for (const auto& c : refused) {
    try {
      service.discover(c.email, ann, std::nullopt);
      ADD_FAILURE() << c.email;
    } catch (const SoapAutodiscoverError& e) {
      EXPECT_EQ(e.errorCase(), c.error) << c.email;
    }
  }
  EXPECT_EQ(contoso.request_count() + fabrikam.request_count(), before);
  // Covers the whole test, including the call with this organisation's address.
  EXPECT_EQ(fabrikam.request_count(), 0u);
}

TEST(AutodiscoverParsing, SoapCandidatesAndRequest) {
  // Turns the URLs into strings, so that a failed comparison prints them readably.
  auto texts = [](const std::vector<QUrl>& urls) {
    std::vector<std::string> out;
    for (const auto& u : urls) out.push_back(u.toString().toStdString());
    return out;
  };
  EXPECT_EQ(texts(ExchangeSOAPAutodiscover::candidateURLs("corp.test", false)),
            (std::vector<std::string>{"https://autodiscover.corp.test/autodiscover/autodiscover.svc",
                                      "https://corp.test/autodiscover/autodiscover.svc",
                                      "https://mail.corp.test/autodiscover/autodiscover.svc"}));
  // With true the name is taken as a host and gives a single URL; with false it is a domain and
  // gives three, in the order they are tried.
  EXPECT_EQ(texts(ExchangeSOAPAutodiscover::candidateURLs("ex.corp.test", true)),
            std::vector<std::string>{"https://ex.corp.test/autodiscover/autodiscover.svc"});
  EXPECT_TRUE(ExchangeSOAPAutodiscover::candidateURLs("", false).empty());
  const std::string body = ExchangeSOAPAutodiscover::buildGetUserSettingsRequest("a&b@corp.test");
  // The address goes into XML, so its ampersand has to be escaped.
  EXPECT_NE(body.find("<a:Mailbox>a&amp;b@corp.test</a:Mailbox>"), std::string::npos);
  const std::string envelope =
      ExchangeSOAPAutodiscover::wrapAutodiscoverEnvelope(body, QUrl("https://h.test/autodiscover/autodiscover.svc"));
  EXPECT_NE(envelope.find("<wsa:To>https://h.test/autodiscover/autodiscover.svc</wsa:To>"), std::string::npos);
  // The body is embedded unchanged, which keeps it from being escaped a second time.
  EXPECT_NE(envelope.find("  <soap:Body>\n    " + body + "\n  </soap:Body>"), std::string::npos);
  const auto parsed = ExchangeSOAPAutodiscover::parseGetUserSettingsResponse(
      "<Response><ErrorCode>Outer</ErrorCode><UserResponse><ErrorCode>NoError</ErrorCode><UserSetting><Value>x"
      "</Value></UserSetting><UserSetting><Name>UserDN</Name><Value>dn</Value></UserSetting></UserResponse></Response>");
  // The code inside UserResponse wins over the outer one, and the setting without a Name is left
  // out of the map.
  EXPECT_EQ(parsed.userErrorCode, "NoError");
  EXPECT_EQ(parsed.settings, (std::map<std::string, std::string>{{"UserDN", "dn"}}));
}

TEST_F(Autodiscover, CancelledDiscoveryStopsAtOnce) {
  options.cancel = std::make_shared<http::CancelToken>();
  // Cancelled before the service exists; options shares the token, so the discovery sees it and
  // sends nothing.
  options.cancel->cancel();
  EXPECT_NE(failure([&] { discover(); }).find("cancelled"), std::string::npos);
  EXPECT_EQ(contoso.request_count(), 0u);
}

TEST(AutodiscoverParsing, JsonAnswers) {
  // A list with uneven entries. The numeric Type does no harm, and the numeric Url of the EWS
  // entry is passed over for its ExternalUrl. The empty Nspi address counts as none, which leaves
  // two protocols. The DN is found although it lies inside a nested object.
  const auto e = ExchangeAutodiscoverService::parseJSON(
      R"([{"Type":7,"Protocol":"MapiHttp","Url":"https://m/mapi/emsmdb"},
          {"Protocol":"EWS","Url":5,"ExternalUrl":"https://e/EWS/Exchange.asmx"},
          {"Protocol":"Nspi","Url":""},{"x":{"MailboxDN":"/o=Org/cn=ann"}}])",
      "ann@contoso.test");
  EXPECT_EQ(e.mapiHttpUrl, "https://m/mapi/emsmdb");
  EXPECT_EQ(e.ewsUrl, "https://e/EWS/Exchange.asmx");
  EXPECT_EQ(e.addressBookHttpUrl, std::nullopt);
  EXPECT_EQ(e.legacyExchangeDN, "/o=Org/cn=ann");
  EXPECT_EQ(e.protocols.size(), 2u);

  const auto empty = ExchangeAutodiscoverService::parseJSON("{}", "a@b");
  // An empty object is not an error: the result holds just the email address.
  EXPECT_EQ(empty, (ExchangePersistedEndpoints{"a@b", {}, {}, {}, {}, {}, {}}));
  const auto onlyAutodiscover = ExchangeAutodiscoverService::parseJSON(
      R"({"Protocol":"AutodiscoverV1","Url":"https://h/autodiscover/autodiscover.xml"})", "a@b");
  EXPECT_EQ(onlyAutodiscover.ewsUrl, std::nullopt);
  // The protocol name becomes a lower-case key. An autodiscover address is listed there but not
  // taken for the EWS URL.
  EXPECT_EQ(onlyAutodiscover.protocols.at("autodiscoverv1"), "https://h/autodiscover/autodiscover.xml");
  // The key LEGACYDN is matched whatever its case, and any value is accepted. A MailboxDN of
  // "cn=x" is ignored, while the one above, starting with "/o=", was taken.
  EXPECT_EQ(ExchangeAutodiscoverService::parseJSON(R"({"LEGACYDN":"anything"})", "a@b").legacyExchangeDN, "anything");
  EXPECT_EQ(ExchangeAutodiscoverService::parseJSON(R"({"MailboxDN":"cn=x"})", "a@b").legacyExchangeDN, std::nullopt);
  EXPECT_THROW(ExchangeAutodiscoverService::parseJSON("{", "a@b"), ProviderError);
}

TEST(AutodiscoverParsing, PoxAnswers) {
  // An empty optional means that the parser must leave that field unset, not that the field goes
  // unchecked.
  struct Case {
    std::string protocols;  // the inside of <Account>
    std::optional<std::string> ews;
    std::optional<std::string> dn;
    std::optional<std::string> mapi;
  };
  const std::vector<Case> cases = {
      {"<Protocol><Type>EXCH</Type><EwsUrl>A</EwsUrl></Protocol><Protocol><EwsUrl>B</EwsUrl></Protocol>", "B", {}, {}},
      {"<Protocol><EwsInternalUrl>A</EwsInternalUrl></Protocol><Protocol><a:EwsUrl>B</a:EwsUrl></Protocol>",
       "B",
       {},
       {}},
      {"<Protocol><EwsExternalUrl>X</EwsExternalUrl><EwsInternalUrl>I</EwsInternalUrl><ServerDN>S</ServerDN>"
       "<MailboxDN>M</MailboxDN><MapiHttpExternalUrl>E</MapiHttpExternalUrl></Protocol>",
       "I", "S", "E"},
      {"<Protocol Type=\"EXCH\"><Server>s</Server></Protocol><LegacyDN>L</LegacyDN><EwsUrl>T</EwsUrl>", "T", "L", {}},
      {"<Protocol><Type>WEB</Type></Protocol><Protocol> </Protocol>", {}, {}, {}},
  };
  for (const auto& c : cases) {
    const auto e = ExchangeAutodiscoverService::parsePOX(
        QByteArray::fromStdString("<Autodiscover><Response><Account>" + c.protocols +
                                  "</Account></Response></Autodiscover>"),
        "a@b");
    EXPECT_EQ(e.ewsUrl, c.ews) << c.protocols;
    EXPECT_EQ(e.legacyExchangeDN, c.dn) << c.protocols;
    EXPECT_EQ(e.mapiHttpUrl, c.mapi) << c.protocols;
  }
  const auto typed =
      ExchangeAutodiscoverService::parsePOX(poxAnswer("<Type>EXCH</Type><Server>srv</Server>").c_str(), "a@b");
  // The type becomes a lower-case key, and the server name serves as its value when there is no
  // URL.
  EXPECT_EQ(typed.protocols.at("exch"), "srv");
  // An external entity is never fetched.
  EXPECT_NO_THROW(ExchangeAutodiscoverService::parsePOX(
      "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e SYSTEM \"https://contoso.test/x\">]><a><EwsUrl>&e;</EwsUrl></a>",
      "a@b"));
  // The b element is never closed, so this is malformed XML and must throw, not give an empty
  // result.
  EXPECT_THROW(ExchangeAutodiscoverService::parsePOX("<a><b></a>", "a@b"), ProviderError);
}
