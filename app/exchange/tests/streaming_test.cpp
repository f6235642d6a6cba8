/*
 * Drives EWS streaming with scripted replies, from the envelope reader through the service's
 * subscribe, stream and reconnect loop up to the transport and coordinator. A stream script gets
 * the number of the stream request, counted from 1, and picks the reply by it, which makes a test
 * a fixed series of connections. The two reconnect tests give the service a recorder and a clock
 * that never waits, and compare what was recorded only after waitFinished(). The coordinator test
 * instead processes Qt events until the queued reports have arrived.
 */
#include "tovrin_app_exchange/streaming.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFuture>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "tovrin_app_exchange/streaming_coordinator.hpp"
#include "tovrin_app_exchange/streaming_transport.hpp"
#include "tovrin_test/ews_fixture.hpp"
#include "tovrin_test/http_fixture.hpp"
#include "wait_until.hpp"

using namespace tovrin_app;
using tovrin_test::EwsFixture;
using Ews = tovrin_test::EwsFixture;
using tovrin_test::HttpFixtureServer;
using tovrin_test::Reply;

namespace {

// Pauses return at once and are recorded; the test decides when the loop should stop.
struct RecordingClock final : StreamingClock {
  std::mutex lock;
  std::vector<long long> sleeps;
  // Gets the count of pauses so far, this one included. It is read without the lock, so it has to
  // be set before the service starts.
  std::function<void(std::size_t)> onSleep;
  bool sleepFor(std::chrono::milliseconds d, const http::CancelToken& cancel) override {
    std::size_t n;
    {
      std::lock_guard<std::mutex> guard(lock);
      sleeps.push_back(d.count());
      n = sleeps.size();
    }
    // Called with the lock released and before the token is asked, so a hook that stops the
    // service makes this same pause answer false.
    if (onSleep) onSleep(n);
    return !cancel.isCancelled();
  }
  double random() override { return 0.0; }
};

// Collects what a service reports. The callbacks capture this object, so it is declared before the
// service and outlives it. The lists need the lock because reports come from the service's thread;
// tests read events directly only after waitFinished() has returned.
struct Recorder {
  std::mutex lock;
  std::vector<EwsNotificationEvent> events;
  std::vector<std::string> logs;
  std::atomic<int> heartbeats{0}, reconnects{0}, credentialsNeeded{0};
  EwsStreamingService::Callbacks callbacks() {
    EwsStreamingService::Callbacks c;
    c.onEvent = [this](const EwsNotificationEvent& e) {
      std::lock_guard<std::mutex> guard(lock);
      events.push_back(e);
    };
    c.onLog = [this](const std::string& level, const std::string& message) {
      std::lock_guard<std::mutex> guard(lock);
      logs.push_back(level + " " + message);
    };
    c.onHeartbeat = [this] { ++heartbeats; };
    c.onReconnected = [this] { ++reconnects; };
    c.onCredentialsNeeded = [this] { ++credentialsNeeded; };
    return c;
  }
  bool logged(const std::string& line) {
    std::lock_guard<std::mutex> guard(lock);
    return std::find(logs.begin(), logs.end(), line) != logs.end();
  }
};

struct Streaming : ::testing::Test {
  HttpFixtureServer server;
  EwsFixture script{server};
  QUrl endpoint;
  void SetUp() override {
    ::setenv("TOVRIN_CA_FILE", server.ca_file().c_str(), 1);
    endpoint = QUrl(QString::fromStdString(script.endpoint()));
  }
};

}  // namespace

TEST(StreamReader, EnvelopesAreTheSameWhateverTheChunkSizes) {
  // Three envelopes back to back: a heartbeat, a notification with three events and a close. The
  // item ids hold multi-byte UTF-8 characters and a closing angle bracket inside quotes, both easy
  // to break when a chunk ends in their middle.
  const std::string stream =
      Ews::heartbeat() + "\r\n" +
      Ews::notification(Ews::event("CreatedEvent", "F1") + Ews::event("NewMailEvent", "F2", "Ä\xe2\x82\xacZ") +
                        "<t:MovedEvent><t:OldParentFolderId Id=\"OLD\"/><t:ParentFolderId Id=\"NEW\"/>"
                        "<t:ItemId Id=\"x:Fault>\"/></t:MovedEvent>") +
      Ews::closed();
  auto read = [&](std::size_t piece) {
    EwsStreamReader reader;
    std::vector<EwsStreamEnvelope> out;
    for (std::size_t i = 0; i < stream.size(); i += piece)
      for (auto& e : reader.feed(QByteArray::fromStdString(stream.substr(i, piece)))) out.push_back(std::move(e));
    return out;
  };
  const auto whole = read(stream.size());
  ASSERT_EQ(whole.size(), 3u);
  EXPECT_EQ(whole[0].connectionStatus, "OK");
  EXPECT_EQ(whole[2].connectionStatus, "Closed");
  const auto& events = whole[1].events;
  ASSERT_EQ(events.size(), 3u);
  // New mail is listed first although the stream has the created event before it, so the reader's
  // order is not the order of the text.
  EXPECT_EQ(events[0],
            (EwsNotificationEvent{EwsNotificationEventType::newMail, "F2", "Ä\xe2\x82\xacZ", "2026-12-16T20:00:00Z"}));
  EXPECT_EQ(events[1].type, EwsNotificationEventType::created);
  EXPECT_EQ(events[2].folderId, "NEW");
  EXPECT_EQ(events[2].itemId, "x:Fault>");
  EXPECT_FALSE(whole[1].fault);  // ":Fault" inside a value is not a fault
  for (std::size_t piece : {1u, 7u, 64u}) {
    const auto split = read(piece);
    ASSERT_EQ(split.size(), 3u) << piece;
    EXPECT_EQ(split[1].events, events) << piece;
  }
}

// One feed brings four envelopes and each gives a result in its place: the unreadable one is
// marked and does not stop the heartbeat after it.
TEST(StreamReader, FaultsErrorResponsesAndUnreadableEnvelopes) {
  EwsStreamReader reader;
  const auto out = reader.feed(QByteArray::fromStdString(
      Ews::fault("boom") +
      "<soap:Envelope><soap:Body><m:R ResponseClass=\"Error\"><m:MessageText>gone</m:MessageText>"
      "<m:ResponseCode>ErrorInvalidSubscription</m:ResponseCode></m:R></soap:Body></soap:Envelope>" +
      "<soap:Envelope><broken></soap:Envelope>" + Ews::heartbeat()));
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].fault, "boom");
  EXPECT_EQ(out[1].fault, "ErrorInvalidSubscription: gone");
  EXPECT_TRUE(out[2].unreadable);
  EXPECT_EQ(out[3].connectionStatus, "OK");
}

TEST(StreamingRequests, SubscribeNamesEachFolderByItsKind) {
  // The known name is recognised in either case and sent as it was spelled; the other id becomes a
  // FolderId with its ampersand escaped.
  const std::string xml = EwsStreamingService::subscribeXml({"Inbox", "inbox", "AAMk&Id"});
  EXPECT_NE(xml.find("<t:DistinguishedFolderId Id=\"Inbox\"/>\n            <t:DistinguishedFolderId Id=\"inbox\"/>\n"
                     "            <t:FolderId Id=\"AAMk&amp;Id\"/>"),
            std::string::npos);
  EXPECT_NE(EwsStreamingService::subscribeXml({}).find("<t:FolderIds>\n      \n    </t:FolderIds>"), std::string::npos);
  EwsStreamingService capped(QUrl(), {}, {}, 45, {}, {});
  EXPECT_EQ(capped.connectionTimeoutMinutes(), 30);
}

// A service that waits for the one before it: the cancel of the wait may run its wake on
// another thread after the wait has returned and the service before it is gone. The wake must
// not touch that service (its memory is overwritten here, as a later allocation would).
TEST(StreamingWait, ACancelArrivingLateDoesNotTouchTheServiceWaitedFor) {
  // Pauses until the loop is stopped.
  struct StoppedClock final : StreamingClock {
    bool sleepFor(std::chrono::milliseconds, const http::CancelToken& cancel) override {
      while (!cancel.isCancelled()) std::this_thread::yield();
      return false;
    }
    double random() override { return 0.0; }
  };
  // Raw storage lets the test end the service's life by hand and still own the memory, so writing
  // over it afterwards is allowed.
  alignas(EwsStreamingService) unsigned char storage[sizeof(EwsStreamingService)];
  // Nothing answers there: the loop fails its subscribe and pauses until stopped.
  auto* before = new (storage) EwsStreamingService(QUrl(QStringLiteral("https://127.0.0.1:1/EWS/Exchange.asmx")),
                                                   [] { return EwsAuthentication::basic("ann", "pw"); }, {"inbox"},
                                                   30, {}, {}, std::make_shared<StoppedClock>());
  before->start();

  http::CancelToken cancel;
  // Keeps the canceller inside the first callback until the service is gone, which fixes the order
  // the test needs.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Runs first on cancel and holds back the wakes after it.
  const int first = cancel.subscribe([released] { released.wait(); });
  std::atomic<bool> waited{false};
  std::thread waiter([&] {
    before->waitFinished(cancel);
    waited = true;
  });
  // The waiter has subscribed once the ids handed out skip one.
  for (int last = first;;) {
    // Relies on ids that grow by one and are not handed out again. With first = 1 the probes get 2
    // and 3; if the waiter then takes 4, the next probe gets 5, which is more than 3 + 1, and the
    // loop ends.
    const int probe = cancel.subscribe([] {});
    cancel.unsubscribe(probe);
    if (probe > last + 1) break;
    last = probe;
    std::this_thread::yield();
  }
  std::atomic<bool> cancelled{false};
  // Needs its own thread, as cancel() is held up in the first callback until release is set, and
  // the test has to destroy the service meanwhile.
  std::thread canceller([&] {
    cancel.cancel();
    cancelled = true;
  });
  // The wait ends because the service finished; the cancel's wake for it has not run yet.
  before->stop();
  waiter.join();
  EXPECT_TRUE(waited);
  before->~EwsStreamingService();
  std::memset(storage, 0xA5, sizeof storage);
  release.set_value();
  // A bounded wait instead of a plain join, so a cancel that hangs gives a failure and not a stuck
  // test. A std::thread destroyed while joinable would end the process, hence the detach.
  const bool done = app_test::waitUntil([&] { return cancelled.load(); });
  EXPECT_TRUE(done);
  if (done) canceller.join();
  else canceller.detach();
}

TEST_F(Streaming, ReconnectEndsTheOldSubscriptionAndARefusedPasswordStops) {
  script.set_stream([](int n, const std::string&) {
    if (n == 1)
      return Reply::text(
          Ews::heartbeat() +
              Ews::notification(Ews::event("CreatedEvent", "REAL-INBOX") + Ews::event("NewMailEvent", "REAL-INBOX")) +
              Ews::closed(),
          200, "text/xml");
    return Reply::text("", 401);
  });
  Recorder recorder;
  auto clock = std::make_shared<RecordingClock>();
  EwsStreamingService service(
      endpoint, [] { return EwsAuthentication::basic("ann", "pw"); }, {"inbox"}, 30, {}, recorder.callbacks(), clock);
  service.start();
  service.waitFinished();
  // GetFolder is asked only in the first round. The old subscription is given up before the second
  // Subscribe, and after the 401 nothing further is sent.
  EXPECT_EQ(script.actions(), (std::vector<std::string>{"Subscribe", "GetFolder", "GetStreamingEvents", "Unsubscribe",
                                                        "Subscribe", "GetStreamingEvents"}));
  EXPECT_EQ(script.unsubscribed(), (std::vector<std::string>{"SUB1"}));
  ASSERT_EQ(recorder.events.size(), 2u);
  EXPECT_EQ(recorder.events[0].type, EwsNotificationEventType::newMail);
  // Counted although the second stream request is refused, so it does not prove that the new
  // stream delivers.
  EXPECT_EQ(recorder.reconnects, 1);
  EXPECT_EQ(recorder.credentialsNeeded, 1);
  EXPECT_GE(recorder.heartbeats, 1);
  EXPECT_TRUE(clock->sleeps.empty());  // a normal close reconnects at once; a 401 is never retried
  EXPECT_TRUE(recorder.logged("info EWS streaming: connection closed normally, reconnecting"));
}

TEST_F(Streaming, BackOffStartsOverOnlyAfterAHeartbeat) {
  script.set_stream([](int n, const std::string&) {
    if (n == 3) return Reply::text(Ews::heartbeat(), 200, "text/xml");  // then the server ends the answer
    if (n == 4)
      return Reply::text(Ews::notification(Ews::event("NewMailEvent", "F")) + Ews::fault("boom"), 200, "text/xml");
    return Reply::text("busy", 503);
  });
  Recorder recorder;
  auto clock = std::make_shared<RecordingClock>();
  EwsStreamingService service(
      endpoint, [] { return EwsAuthentication::basic("ann", "pw"); }, {"F-ID"}, 30, {}, recorder.callbacks(), clock);
  // Runs inside the loop's own pause, so stop() has to return without waiting for the loop;
  // waitFinished() below does the waiting.
  clock->onSleep = [&](std::size_t n) {
    if (n == 3) service.stop();
  };
  service.start();
  service.waitFinished();
  // Requests 1 and 2 get 503 and pause 1000 and 2000 ms. Request 3 brings a heartbeat, which
  // resets the delay, and its end is followed by request 4 with no pause. The fault in 4 therefore
  // starts again at 1000, the third pause, where the hook stops the service.
  EXPECT_EQ(clock->sleeps, (std::vector<long long>{1000, 2000, 1000}));
  EXPECT_TRUE(
      recorder.logged("warning EWS streaming: error — Exchange server returned HTTP 503: Streaming response status "
                      "503; reconnecting in 1s"));
  EXPECT_TRUE(recorder.logged("warning EWS streaming: error — boom; reconnecting in 1s"));
  EXPECT_EQ(recorder.events.size(), 1u);
  // Every subscription was ended: before the next one, and the last when the loop stopped.
  EXPECT_EQ(static_cast<int>(script.unsubscribed().size()), script.subscribes());
  EXPECT_TRUE(recorder.logged("info EWS streaming: unsubscribed"));
}

TEST(StreamingTransport, FolderReferencesAndTheirMailboxes) {
  EXPECT_EQ(EwsStreamingTransport::ewsFolderRef("ewsdf:sentitems"), "sentitems");
  EXPECT_EQ(EwsStreamingTransport::ewsFolderRef("ewsfid:AAMk"), "AAMk");
  // An id with neither prefix means the inbox. This is no lower-casing: "x1" further down ends up
  // at the inbox too.
  EXPECT_EQ(EwsStreamingTransport::ewsFolderRef("INBOX"), "inbox");
  EXPECT_EQ(EwsStreamingTransport::ewsFolderRef("ewsdf:"), "");
  const AccountID account(*Uuid::parse("00000001-0000-4000-8000-000000000001"));
  const AccountID other(*Uuid::parse("00000002-0000-4000-8000-000000000002"));
  EwsStreamingTransport transport(account, QUrl("https://h/EWS/Exchange.asmx"), {});
  auto mailbox = [](const AccountID& a, const std::string& id) {
    Mailbox m;
    m.accountId = a;
    m.providerMailboxId = id;
    return m;
  };
  const std::vector<Mailbox> boxes{mailbox(account, "ewsdf:inbox"), mailbox(account, "x1"),
                                   mailbox(account, "ewsfid:F9"), mailbox(account, "ewsdf:"),
                                   mailbox(other, "ewsdf:drafts")};
  // "ewsdf:inbox" and "x1" both give inbox, which is listed once, and the other account's box is
  // left out. This call also fills the table the lookups below read, so it has to come first.
  EXPECT_EQ(transport.streamingFolderIds(boxes), (std::vector<std::string>{"inbox", "F9", ""}));
  EXPECT_EQ(transport.mailboxIdForEwsFolderId(" F9\n"), MailboxID(account, "ewsfid:F9"));
  EXPECT_EQ(transport.mailboxIdForEwsFolderId("inbox"), MailboxID(account, "x1"));  // the later one
  EXPECT_EQ(transport.mailboxIdForEwsFolderId("drafts"), std::nullopt);
}

TEST_F(Streaming, CoordinatorDebouncesMapsRealFolderIdsAndRefreshesAfterReconnecting) {
  script.set_stream([](int n, const std::string&) {
    if (n == 1)
      return Reply::text(
          Ews::heartbeat() +
              Ews::notification(Ews::event("NewMailEvent", "REAL-INBOX") + Ews::event("CreatedEvent", "UNKNOWN") +
                                Ews::event("ModifiedEvent", "UNKNOWN")) +
              Ews::closed(),
          200, "text/xml");
    return Reply::text("", 401);
  });
  // Holds the calls back until the test runs them. A second schedule under the same key replaces
  // the first, so pending has one entry for each key.
  struct ManualDebouncer final : Debouncer {
    std::map<std::string, std::function<void()>>* pending;
    void schedule(const std::string& key, std::chrono::milliseconds, std::function<void()> call) override {
      (*pending)[key] = std::move(call);
    }
    void cancelAll() override { pending->clear(); }
  };
  std::map<std::string, std::function<void()>> pending;
  auto debouncer = std::make_unique<ManualDebouncer>();
  debouncer->pending = &pending;

  const AccountID account(*Uuid::parse("00000003-0000-4000-8000-000000000003"));
  Mailbox inbox, sent;
  inbox.accountId = sent.accountId = account;
  inbox.providerMailboxId = "ewsdf:inbox";
  sent.providerMailboxId = "ewsdf:sentitems";
  auto transport = std::make_shared<EwsStreamingTransport>(
      account, endpoint,
      EwsStreamingTransport::CredentialSource{
          {}, [] { return std::optional(std::pair<std::string, std::string>("ann", "pw")); }});
  std::vector<std::string> logs;
  std::vector<MailboxID> changed;
  int heartbeats = 0, credentialsNeeded = 0;
  EwsStreamingCoordinator::Callbacks callbacks;
  callbacks.onMailboxChanged = [&](const AccountID&, const MailboxID& m) { changed.push_back(m); };
  callbacks.onHeartbeat = [&](const AccountID&) { ++heartbeats; };
  callbacks.onCredentialsNeeded = [&](const AccountID&) { ++credentialsNeeded; };
  EwsStreamingCoordinator coordinator(
      account, transport,
      [&](const AccountID&) {
        // Ready at once and the same list at each reading, so UNKNOWN stays unmapped even after
        // the list is read again.
        return QtFuture::makeReadyFuture(std::vector<Mailbox>{inbox, sent});
      },
      [&](const std::string& level, const std::string& message) { logs.push_back(level + " " + message); }, callbacks,
      std::move(debouncer));
  coordinator.start();
  coordinator.start();  // one session only
  auto unmappedLogs = [&] {
    return std::count_if(logs.begin(), logs.end(), [](const std::string& l) {
      return l.starts_with("debug Streaming event for unmapped EWS folder id UNKNOWN");
    });
  };
  // The reports arrive as queued calls from the service's thread; an event for a folder not yet
  // mapped is handled once the folder list is read again, which can come after the closed
  // stream's report.
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Waits for all three signs, as their order is not fixed: the refused second stream, the log of
  // the unknown folder and a pending call for each mailbox. The deadline keeps a lost report from
  // blocking the run.
  while ((credentialsNeeded == 0 || unmappedLogs() == 0 || pending.size() < 2) &&
         std::chrono::steady_clock::now() < bound)
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
  ASSERT_EQ(credentialsNeeded, 1);
  EXPECT_EQ(logs.front(), "info Starting EWS streaming for account 00000003… (2 folder(s))");
  EXPECT_GE(heartbeats, 1);
  // The new-mail event in the inbox's real id and the reconnection's refresh: one call per mailbox.
  EXPECT_EQ(pending.size(), 2u);
  // Goes over a copy, so a call that schedules or clears entries cannot disturb the iteration.
  for (auto& [key, call] : std::map(pending)) call();
  EXPECT_EQ(changed.size(), 2u);
  EXPECT_EQ(std::count(changed.begin(), changed.end(), MailboxID(account, "ewsdf:inbox")), 1);
  // Two events name UNKNOWN but only one line is logged for them.
  EXPECT_EQ(unmappedLogs(), 1);
  // Running the copy removed nothing from pending; stop() empties it through cancelAll().
  coordinator.stop();
  EXPECT_TRUE(pending.empty());
}
