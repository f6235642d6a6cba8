#include "tovrin_app_exchange/soap_client.hpp"

#include <gtest/gtest.h>

#include <QByteArray>
#include <cstdlib>
#include <future>
#include <thread>

#include "tovrin_app/provider_error.hpp"
#include "tovrin_app_adapters/exchange_throttle.hpp"
#include "tovrin_test/http_fixture.hpp"

using namespace tovrin_app;
using tovrin_test::HttpFixtureServer;
using tovrin_test::Reply;

namespace {

struct SoapClient : ::testing::Test {
  HttpFixtureServer server;
  QUrl endpoint;
  EwsSoapClient client;
  void SetUp() override {
    ::setenv("TOVRIN_CA_FILE", server.ca_file().c_str(), 1);
    endpoint = QUrl(QString::fromStdString(server.base_url() + "/EWS/Exchange.asmx"));
  }
  std::string failure(const std::function<void()>& call) {
    try {
      call();
    } catch (const EwsError& e) {
      return ewsErrorDescription(e);
    } catch (const ProviderError& e) {
      return e.message();
    }
    return "no failure";
  }
  std::string hostKey() const { return ExchangeEndpointThrottle::hostKey(endpoint); }
};

}  // namespace

TEST_F(SoapClient, SendsTheEnvelopeWithItsHeaders) {
  server.on("POST", "/EWS/Exchange.asmx", Reply::text("<m:SubscribeResponse/>", 200, "text/xml"));
  const auto answer = client.send(endpoint, "Subscribe", "<m:Subscribe/>", EwsAuthentication::basic("user", "pa:ss"));
  EXPECT_EQ(answer, "<m:SubscribeResponse/>");
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.header("SOAPAction"), "http://schemas.microsoft.com/exchange/services/2006/messages/Subscribe");
  EXPECT_EQ(request.header("Authorization"), "Basic " + QByteArray("user:pa:ss").toBase64().toStdString());
  EXPECT_EQ(request.header("Content-Type"), "text/xml; charset=utf-8");
  const std::string envelope = EwsSoapClient::wrapEnvelope("");
  EXPECT_EQ(envelope.size(), 355u + 32u);
  EXPECT_EQ(request.body, EwsSoapClient::wrapEnvelope("<m:Subscribe/>"));
  EXPECT_EQ(ExchangeEndpointThrottle::shared().inFlight(hostKey()), 0);
}

TEST_F(SoapClient, AnswersAreCheckedForStatusFaultsAndErrorResponses) {
  struct Case {
    int status;
    std::string body;
    std::string description;
  };
  const std::vector<Case> cases = {
      {500, "<s:Envelope><s:Body><s:Fault><faultstring> boom </faultstring></s:Fault></s:Body></s:Envelope>", "boom"},
      {500, "", "Exchange server returned HTTP 500."},
      {401, "nope", "Exchange server returned HTTP 401: nope"},
      {500, std::string(2047, 'a') + "\xc3\xa9", "Exchange server returned HTTP 500."},
      {200, "<SOAP-ENV:Fault>x</SOAP-ENV:Fault>", "EWS SOAP fault"},
      {200, "text with :fault> inside", "EWS SOAP fault"},
      {200, "<soap:Fault><faultstring>  </faultstring></soap:Fault>", "Exchange rejected the request."},
      {200, "<m:R ResponseClass=\"Error\"><m:ResponseCode>ErrorX</m:ResponseCode></m:R>", "ErrorX"},
      {200,
       "<m:R ResponseClass=\"Error\"><m:MessageText>why</m:MessageText><m:ResponseCode>ErrorX</m:ResponseCode></m:R>",
       "ErrorX: why"},
      {200, "<m:R ResponseClass=\"Error\"/>", "Error"},
      {200, "\xff\xfe", "EWS: response not UTF-8"},
  };
  for (const auto& c : cases) {
    server.reset();
    server.enqueue(Reply::text(c.body, c.status, "text/xml"));
    EXPECT_EQ(failure([&] { client.send(endpoint, "Subscribe", "", EwsAuthentication::bearer("t")); }), c.description)
        << c.status << " " << c.body.substr(0, 40);
  }
}

TEST_F(SoapClient, PlainHttpAndHostlessEndpointsSendNothing) {
  const QUrl plain(QString::fromStdString("http://127.0.0.1:" + std::to_string(server.port()) + "/EWS/Exchange.asmx"));
  EXPECT_EQ(failure([&] { client.send(plain, "Subscribe", "", EwsAuthentication::basic("u", "p")); }),
            kEwsHttpRefusedText);
  EXPECT_EQ(failure([&] {
              client.streamBytes(plain, "GetStreamingEvents", "", EwsAuthentication::basic("u", "p"),
                                 std::chrono::seconds(5), [](const QByteArray&) { return true; });
            }),
            kEwsHttpRefusedText);
  EXPECT_EQ(
      failure([&] { client.send(QUrl("/EWS/Exchange.asmx"), "Subscribe", "", EwsAuthentication::basic("u", "p")); }),
      "Exchange EWS endpoint URL is invalid.");
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(SoapClient, StreamsTakeNoPermitAndReportRefusedStatus) {
  // Four requests in flight on the host: a stream still opens, a plain request waits.
  std::vector<ExchangeEndpointThrottle::Permit> held;
  for (int i = 0; i < 4; ++i)
    held.push_back(ExchangeEndpointThrottle::shared().acquire(hostKey(), std::chrono::seconds(1)));
  server.on("POST", "/EWS/Exchange.asmx", Reply::text("<m:Notification>n</m:Notification>", 200, "text/xml"));
  QByteArray received;
  client.streamBytes(endpoint, "GetStreamingEvents", "", EwsAuthentication::basic("u", "p"), std::chrono::seconds(10),
                     [&](const QByteArray& chunk) {
                       received += chunk;
                       return true;
                     });
  EXPECT_EQ(received, "<m:Notification>n</m:Notification>");

  // A plain request waiting for a permit ends when its token is cancelled, and leaves the queue.
  http::CancelToken cancel;
  auto waiting = std::async(std::launch::async, [&] {
    return failure([&] { client.send(endpoint, "Subscribe", "", EwsAuthentication::basic("u", "p"), &cancel); });
  });
  while (ExchangeEndpointThrottle::shared().waiting(hostKey()) == 0) std::this_thread::yield();
  cancel.cancel();
  EXPECT_EQ(waiting.get(), "Exchange streaming connection was cancelled.");
  EXPECT_EQ(ExchangeEndpointThrottle::shared().waiting(hostKey()), 0);
  EXPECT_EQ(server.request_count(), 1u);
  held.clear();

  server.on("POST", "/EWS/Exchange.asmx", Reply::text("busy", 503));
  EXPECT_EQ(failure([&] {
              client.streamBytes(endpoint, "GetStreamingEvents", "", EwsAuthentication::basic("u", "p"),
                                 std::chrono::seconds(10), [](const QByteArray&) { return true; });
            }),
            "Exchange server returned HTTP 503: Streaming response status 503");
}

TEST(ExchangeThrottle, PermitsGoToWaitersInArrivalOrder) {
  auto& throttle = ExchangeEndpointThrottle::shared();
  const std::string key = "order.example.test:4443";
  std::vector<ExchangeEndpointThrottle::Permit> held;
  for (int i = 0; i < 4; ++i) held.push_back(throttle.acquire(key, std::chrono::seconds(1)));
  EXPECT_EQ(throttle.inFlight(key), 4);
  EXPECT_EQ(throttle.inFlight("order.example.test"), 0);  // another port is another host

  std::mutex lock;
  std::vector<std::string> order;
  auto waiter = [&](std::string name) {
    return std::async(std::launch::async, [&, name] {
      auto permit = throttle.acquire(key, std::chrono::seconds(30));
      std::lock_guard<std::mutex> guard(lock);
      order.push_back(name);
    });
  };
  auto a = waiter("A");
  while (throttle.waiting(key) < 1) std::this_thread::yield();
  auto b = waiter("B");
  while (throttle.waiting(key) < 2) std::this_thread::yield();
  held.pop_back();
  a.get();
  held.pop_back();
  b.get();
  EXPECT_EQ(order, (std::vector<std::string>{"A", "B"}));
  held.clear();
  EXPECT_EQ(throttle.inFlight(key), 0);
  EXPECT_EQ(throttle.waiting(key), 0);
}
