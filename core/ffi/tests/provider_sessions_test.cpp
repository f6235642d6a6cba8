// The calendar, contact, task, rules, directory, out-of-office and meeting sessions and the
// phishing scanner through the real shared library. REST requests go to the TLS fixture
// server (named to the library through its environment settings); Exchange requests go to
// this host's post callback.
#include <openssl/evp.h>
#include <stdlib.h>

#include <deque>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "library_settings.hpp"
#include "message_record.hpp"
#include "session_host.hpp"
#include "tovrin_test/http_fixture.hpp"
#include "test_paths.hpp"

using namespace tovrin_ffi_test;
using nlohmann::json;
using tovrin_test::HttpFixtureServer;
using tovrin_test::RecordedRequest;
using tovrin_test::Reply;

namespace {

constexpr const char* kAccount = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
// The text expected wherever a session has no access token, whichever service it talks to.
constexpr const char* kAuthText = "Sign in failed or expired. Reconnect this account in Settings.";

using Ctor = TovrinHandle (*)(TovrinString, TovrinString, TovrinCallbackHandle, TovrinCoreCallStatus*);
using Invoke = TovrinString (*)(TovrinHandle, TovrinString, TovrinString, TovrinCoreCallStatus*);
using Clone = TovrinHandle (*)(TovrinHandle, TovrinCoreCallStatus*);
using Free = void (*)(TovrinHandle, TovrinCoreCallStatus*);

// The four entry points of one session type. All types share these signatures, which is what
// allows a single Session class to drive each of them.
struct Kind {
  const char* name;
  Ctor ctor;
  Invoke invoke;
  Clone clone;
  Free release;
};

// Builds the exported names by pasting: core_task_session leads to
// tovrin_core_fn_constructor_core_task_session_new and its siblings. The object name is also kept
// as text for failure messages.
#define KIND(object)                                                                                         \
  Kind {                                                                                                     \
    #object, CORE_FN(tovrin_core_fn_constructor_##object##_new), CORE_FN(tovrin_core_fn_method_##object##_invoke_json), \
        CORE_FN(tovrin_core_fn_clone_##object), CORE_FN(tovrin_core_fn_free_##object)                        \
  }

// The values serve as positions in the table inside kind(), so the order here and there must be
// the same: calendar is 0 and meeting is 6.
enum K { calendar, contact, task, rules, directory, oof, meeting };

// The table is built on the first call and does not change afterwards, so the returned reference
// stays valid and a Session can hold on to it. A value past the end throws instead of reading
// beyond the table.
const Kind& kind(K k) {
  static const std::vector<Kind> kinds = {KIND(core_calendar_session),  KIND(core_contact_session),
                                          KIND(core_task_session),      KIND(core_rules_session),
                                          KIND(core_directory_session), KIND(core_out_of_office_session),
                                          KIND(core_meeting_session)};
  return kinds.at(static_cast<std::size_t>(k));
}

// One session object as the application holds it: every call on a fresh reference.
class Session {
 public:
  // A failed construction does not throw. The handle stays null and the outcome is kept, so a test
  // can look at the error through the object. The callback number is what the host later finds in
  // its freed list.
  Session(K k, const std::string& type_or_service, uint64_t callback = 1, const std::string& account = kAccount)
      : kind_(kind(k)) {
    auto st = fresh_status();
    h_ = kind_.ctor(arg(account), arg(type_or_service), callback, &st);
    construction = outcome_of(st);
  }
  // A null handle is skipped because freeing it is reported as a failure, as the last test of this
  // group shows.
  ~Session() {
    if (h_ == nullptr) return;
    auto st = fresh_status();
    kind_.release(h_, &st);
  }
  // The object owns one reference; a copy would free the same handle a second time.
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The call runs on a clone and the clone is not freed here, because invoke takes over the
  // reference it is given. The session's own handle stays usable for further calls, also from
  // another thread.
  Outcome call(const std::string& operation, const std::string& payload) const {
    auto st = fresh_status();
    auto ref = kind_.clone(h_, &st);
    auto r = kind_.invoke(ref, arg(operation), arg(payload), &st);
    return outcome_of(st, r);
  }
  // The answer text of a call that must succeed.
  std::string ok(const std::string& operation, const std::string& payload) const {
    // On an error this records the failure and returns the error text, so the comparison or JSON
    // parse that follows in the test fails as well.
    auto o = call(operation, payload);
    EXPECT_EQ(o.code, 0) << kind_.name << " " << operation << ": " << o.text;
    return o.text;
  }

  Outcome construction;

 private:
  const Kind& kind_;
  TovrinHandle h_ = nullptr;
};

// The application's Exchange post: answers queued SOAP replies and records each post.
struct ExchangeHost {
  // Guards both queues. A test must let go of it before it calls a session that posts to Exchange,
  // because exchange_post takes the same lock and would wait forever.
  std::mutex mu;
  std::deque<std::string> replies;  // "!" followed by a text: fail with RequestFailed(text)
  // Each entry holds endpoint, action, envelope and authorization, so index 1 is the SOAP action
  // and index 3 the authorization value.
  std::vector<std::vector<std::string>> posts;
};
ExchangeHost& exchange() {
  static ExchangeHost host;
  return host;
}

void exchange_post(uint64_t, TovrinString endpoint, TovrinString action, TovrinString envelope,
                   TovrinString authorization, TovrinCoreBuffer* result, TovrinCoreCallStatus* st) {
  // The four buffers are taken before the lock and whatever the answer will be. Inside braces the
  // calls run from left to right, which gives the entry its fixed order.
  std::vector<std::string> post{take(endpoint), take(action), take(envelope), take(authorization)};
  std::string reply;
  {
    std::lock_guard lock(exchange().mu);
    exchange().posts.push_back(post);
    // A post that no test prepared for is answered with an error at once, so an unexpected request
    // shows up as a wrong result and not as a hang.
    if (exchange().replies.empty()) {
      reply = "!no scripted reply";
    } else {
      reply = exchange().replies.front();
      exchange().replies.pop_front();
    }
  }
  // Turns a scripted text such as "!The request timed out." into the declared host error: code 1,
  // and a buffer with variant number 1 followed by the text without its exclamation mark.
  if (!reply.empty() && reply[0] == '!') {
    st->code = 1;
    st->error_buf = arg(std::string("\0\0\0\1", 4) + be_string(reply.substr(1)));
    return;
  }
  *result = arg(reply);
}

const TovrinAccountSecretsCallbackVTable kTable{host_load_secret, host_load_config, exchange_post,
                                                host_no_eas,      host_no_bearer,   host_free, nullptr, nullptr};

// The prefixes m and t are declared on the Body element, so the scripted replies can use them
// without declarations of their own.
std::string soap(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
         "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body "
         "xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\" "
         "xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\">" +
         body + "</s:Body></s:Envelope>";
}

// Two of the payload tests expect error columns that depend on the length of this text. With a
// one-letter id it has 500 characters, so the wrapping {"event": and } end at column 9 + 500 + 1 =
// 510. A change to any field here moves those numbers.
std::string event_json(const std::string& id) {
  return R"({"id":{"accountId":")" + std::string(kAccount) + R"(","calendarId":"c1","providerEventId":")" + id +
         R"("},"accountId":")" + kAccount + R"(","calendarId":"c1","providerEventId":")" + id +
         R"(","title":"t","description":null,"location":null,"start":"2027-01-15T08:00:00Z","end":"2027-01-15T09:00:00Z","allDay":false,"showAs":"busy","timeZone":null,"recurrenceRule":null,"recurrenceExceptions":[],"calendarMethod":null,"eventStatus":null,"organizer":null,"attendees":[],"icalUid":null,"icalSequence":null})";
}

// The account can be replaced, to try a malformed id or one that belongs to another account.
std::string task_json(const std::string& account = kAccount) {
  return R"({"accountId":")" + account + R"(","providerTaskId":"T","listId":"L","title":"Call"})";
}

// One server for the whole group of tests. It exists between SetUpTestSuite and TearDownTestSuite,
// so nothing at namespace scope may use it earlier.
HttpFixtureServer* server = nullptr;

class ProviderSessionsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new HttpFixtureServer(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    // The callback table has to be in place before the first session is built, since sessions
    // reach the host through it.
    CORE_FN(tovrin_core_fn_init_callback_vtable_account_secrets_callback)(&kTable);
    SessionHost::get().reset();
    {
      // Replies that an earlier test scripted but did not use would otherwise answer the first
      // post of this one.
      std::lock_guard lock(exchange().mu);
      exchange().replies.clear();
      exchange().posts.clear();
    }
    server->reset();
    // Read by the library at each request: its REST services are the fixture server here.
    point_core_at(server->base_url(), server->ca_file());
  }
  // Takes back the settings made in SetUp, so that tests running later in the same process are not
  // sent to the fixture server.
  void TearDown() override { clear_core_settings(); }
  // May be called after a session was built: the tests below rely on sessions reading secrets at
  // the time of the call.
  static void secret(const std::string& key, const std::string& value) {
    std::lock_guard lock(SessionHost::get().mu);
    SessionHost::get().secrets[key] = value;
  }
  static void config(const std::string& key, const std::string& value) {
    std::lock_guard lock(SessionHost::get().mu);
    SessionHost::get().configs[key] = value;
  }
  // Returns a copy made under the lock, so that the caller can look through it while the host goes
  // on recording.
  std::vector<uint64_t> freed() {
    std::lock_guard lock(SessionHost::get().mu);
    return SessionHost::get().freed;
  }
};

TEST_F(ProviderSessionsTest, ConstructorsReadAccountIdThenTheExactProviderType) {
  // Each attempt gets its own number, so the last entry in the freed list proves which callback
  // was released.
  uint64_t callback = 100;
  struct Case {
    std::string account, type;
    std::string text_start;
  };
  // In the first row both arguments are wrong and the account error is reported, so the account id
  // is read first. The others show that the type must match exactly: case, blanks, quotes and
  // escapes all count.
  const std::vector<Case> cases = {
      {"not-a-uuid", "Gmail", "UUID parsing failed: "},
      {kAccount, "Gmail", "unknown variant `Gmail`, expected one of `microsoftGraph`, `gmail`, `imapSmtp`, `exchangeEws`"},
      {kAccount, " gmail", "unknown variant ` gmail`"},
      {kAccount, "gm\"ail", "unknown variant `gm\"ail`"},
      // An escape spelling a name is not that name.
      {kAccount, "gma\\u0069l", "unknown variant `gma\\u0069l`"},
      {kAccount, "", "unknown variant ``"},
  };
  for (K k : {calendar, contact, task, rules, directory, oof}) {
    for (const auto& c : cases) {
      Session s(k, c.type, ++callback, c.account);
      EXPECT_EQ(s.construction.code, 1) << kind(k).name;
      EXPECT_EQ(s.construction.index, 1) << kind(k).name;
      // Only the beginning is compared, so the rows may stop before the end of a long message.
      EXPECT_EQ(s.construction.text.rfind(c.text_start, 0), 0u) << kind(k).name << ": " << s.construction.text;
      // The session object is still alive at this point, so the release comes from the failed
      // constructor and not from the destructor.
      EXPECT_EQ(freed().back(), callback) << "a failed constructor releases the callback";
    }
  }
}

TEST_F(ProviderSessionsTest, MeetingSessionAcceptsTeamsAndZoomOnly) {
  // The service name has to be in lower case without blanks, and the error repeats it unchanged,
  // so an empty name leaves the message ending after the colon and blank.
  for (const char* service : {"Zoom", "TEAMS", " zoom", ""}) {
    Session s(meeting, service, 7);
    EXPECT_EQ(s.construction.index, 1);
    EXPECT_EQ(s.construction.text, std::string("unsupported meeting service: ") + service);
  }
  auto st = fresh_status();
  // Here the service is right and the account is wrong. The constructor is called directly to show
  // that it hands back a null handle on failure.
  auto h = CORE_FN(tovrin_core_fn_constructor_core_meeting_session_new)(arg("x"), arg("teams"), 8, &st);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(outcome_of(st).text.rfind("UUID parsing failed: ", 0), 0u);
  // The complete list is compared: four rejected services and one rejected account give five
  // releases, so none is missing and none happens twice.
  EXPECT_EQ(freed(), (std::vector<uint64_t>{7, 7, 7, 7, 8}));
}

// The provider is built first, so a kind that has no such capability answers the same for
// every name and payload.
TEST_F(ProviderSessionsTest, AccountKindsWithoutTheCapability) {
  struct Case {
    K k;
    const char* type;
    int32_t index;
    std::string text;
  };
  // Index 2 marks a failed operation, against index 1 for the constructor errors tested above. The
  // expected text depends on the session and account type alone.
  const std::vector<Case> cases = {
      {calendar, "imapSmtp", 2, "Calendar not supported for this provider type"},
      {contact, "imapSmtp", 2, "Contacts not supported for this provider type"},
      {contact, "exchangeEws", 2, "Contacts not supported for this provider type"},
      {directory, "imapSmtp", 2, "Directory search not supported for this provider type"},
      {task, "gmail", 2, "Tasks not supported for this provider type"},
      {task, "imapSmtp", 2, "Tasks not supported for this provider type"},
      {task, "exchangeEws", 2, "Tasks not supported for this provider type"},
      {rules, "imapSmtp", 2, "Mail rules not supported for this provider type"},
      {oof, "imapSmtp", 2, "Out of office not supported for this provider type"},
      // Exchange accounts without server settings: the provider cannot be made.
      {calendar, "exchangeEws", 2, "missing config key ews"},
      {rules, "exchangeEws", 2, "missing config key ews"},
      {directory, "exchangeEws", 2, "missing config key ews"},
      {oof, "exchangeEws", 2, "missing config key ews"},
  };
  uint64_t callback = 300;
  for (const auto& c : cases) {
    {
      // Building succeeds even for a combination that cannot work; the lack shows at the first
      // call. The inner braces end the session before the freed list is read after them.
      Session s(c.k, c.type, ++callback);
      ASSERT_EQ(s.construction.code, 0) << s.construction.text;
      // A real operation of one session type, an unknown name with a broken payload, and two empty
      // texts. The same answer to all three shows that neither the name nor the payload was looked
      // at.
      for (const auto& [op, payload] : std::vector<std::pair<std::string, std::string>>{
               {"listCalendars", "{}"}, {"no such operation", "not json"}, {"", ""}}) {
        auto o = s.call(op, payload);
        EXPECT_EQ(o.code, 1) << kind(c.k).name << " " << c.type;
        EXPECT_EQ(o.index, c.index) << kind(c.k).name << " " << c.type;
        EXPECT_EQ(o.text, c.text) << kind(c.k).name << " " << c.type;
      }
    }
    EXPECT_EQ(freed().back(), callback) << "the last reference releases the callback";
  }
  EXPECT_EQ(server->request_count(), 0u);
}

// Names and payloads are checked before any request: a Microsoft 365 account of each kind.
TEST_F(ProviderSessionsTest, OperationNamesAndPayloadErrors) {
  // All tokens are present, so that none of the errors below can come from a failed sign-in.
  secret("graph_access", "G");
  secret("teams_access", "T");
  secret("zoom_access", "Z");
  struct Case {
    K k;
    std::string op, payload, text;
  };
  // Complete but for one field. The text has 77 characters, which is why the error is expected at
  // column 77, its closing brace.
  const std::string rule_without_sequence =
      R"({"id":"r","providerType":"microsoftGraph","displayName":"d","isEnabled":true})";
  // Columns count the characters read so far. A missing field is noticed at the closing brace, so
  // {} gives column 2, while a repeated key is noticed as soon as it is read: the second
  // calendarId ends at column 30. Several rows pair an unknown operation with an empty payload,
  // which shows that the name is checked first.
  const std::vector<Case> cases = {
      {calendar, "listcalendars", "{}", "unknown calendar operation: listcalendars"},
      {calendar, "listCalendars ", "{}", "unknown calendar operation: listCalendars "},
      {calendar, "listCalendars", "{}", "missing field `accountEmail` at line 1 column 2"},
      {calendar, "listCalendars", "", "EOF while parsing a value at line 1 column 0"},
      {calendar, "listCalendars", "null", "invalid type: null, expected struct Payload at line 1 column 4"},
      {calendar, "syncCalendar", "{}", "missing field `calendarId` at line 1 column 2"},
      {calendar, "syncCalendar", R"({"calendarId":"a","calendarId":"b"})",
       "duplicate field `calendarId` at line 1 column 30"},
      {calendar, "getFreeBusy", R"({"attendees":[],"start":"tomorrow","end":"2027-01-01T00:00:00Z"})",
       "input contains invalid characters at line 1 column 34"},
      {calendar, "respondToMeetingInvitation", R"({"event":)" + event_json("E") + R"(,"response":"Accept"})",
       "unknown variant `Accept`, expected one of `accept`, `tentative`, `decline` at line 1 column 529"},
      {calendar, "declineInvitationProposingNewTime", R"({"event":)" + event_json("E") + "}",
       "missing field `proposedStart` at line 1 column 510"},
      {contact, "SyncContacts", "{}", "unknown contact operation: SyncContacts"},
      {contact, "searchContacts", "{}", "missing field `query` at line 1 column 2"},
      {contact, "createContact", R"({"emails":"a@x"})", "invalid type: string \"a@x\", expected a sequence at line 1 column 15"},
      {contact, "syncContacts", "[]", "invalid length 0, expected struct Payload with 1 element at line 1 column 2"},
      {directory, "searchdirectory", "{}", "unknown directory operation: searchdirectory"},
      {directory, "searchDirectory", R"({"limit":5})", "missing field `query` at line 1 column 11"},
      {task, "synctasks", "{}", "unknown task operation: synctasks"},
      {task, "syncTasks", R"({"syncToken":"x"})", "missing field `listId` at line 1 column 17"},
      {task, "createTask", task_json("not-a-uuid"), "UUID parsing failed"},
      {rules, "listrules", "", "unknown rules operation: listrules"},
      {rules, "reorderRules", R"({"orderedRuleIds":"a"})",
       "invalid type: string \"a\", expected a sequence at line 1 column 21"},
      {rules, "createRule", rule_without_sequence, "missing field `sequence` at line 1 column 77"},
      {rules, "deleteRule", "{}", "missing field `ruleId` at line 1 column 2"},
      {oof, "fetchOutofOffice", "", "unknown out-of-office operation: fetchOutofOffice"},
      {oof, "applyOutOfOffice", R"({"audience":"everyone"})",
       "unknown variant `everyone`, expected one of `all`, `internalOnly`, `externalOnly` at line 1 column 22"},
      {oof, "applyOutOfOffice", "null", "invalid type: null, expected struct OutOfOfficeSettings at line 1 column 4"},
  };
  for (const auto& c : cases) {
    Session s(c.k, "microsoftGraph");
    auto o = s.call(c.op, c.payload);
    EXPECT_EQ(o.code, 1) << c.op;
    EXPECT_EQ(o.index, 2) << c.op;
    // Compares the beginning, so rows without a column, such as the account id error, may leave
    // the rest of the message open.
    EXPECT_EQ(o.text.rfind(c.text, 0), 0u) << kind(c.k).name << " " << c.op << ": " << o.text;
  }

  // Meeting sessions take a service in place of an account type, so they need a table of their
  // own. The two services also differ in what they offer: updateMeeting exists for zoom and is
  // unknown for teams.
  struct MeetingCase {
    std::string service, op, payload, text;
  };
  for (const auto& c : std::vector<MeetingCase>{
           {"teams", "updateMeeting", "{}", "unknown teams meeting operation: updateMeeting"},
           {"teams", "createmeeting", "{}", "unknown teams meeting operation: createmeeting"},
           {"zoom", "patchMeeting", "{}", "unknown zoom meeting operation: patchMeeting"},
           {"teams", "createMeeting", R"({"subject":"s","start":"2025-03-01T09:00:00Z"})",
            "missing field `end` at line 1 column 46"},
           {"teams", "deleteMeeting", "{}", "missing field `meetingId` at line 1 column 2"},
           {"zoom", "createMeeting", R"({"topic":"t","start":"2025-03-01T09:00:00Z"})",
            "missing field `durationMinutes` at line 1 column 44"},
           {"zoom", "updateMeeting", R"({"meetingId":"7"})", "invalid type: string \"7\", expected i64"},
           {"zoom", "deleteMeeting", "[]", "invalid length 0, expected struct Payload with 1 element"},
       }) {
    Session s(meeting, c.service);
    auto o = s.call(c.op, c.payload);
    EXPECT_EQ(o.index, 2) << c.op;
    EXPECT_EQ(o.text.rfind(c.text, 0), 0u) << c.service << " " << c.op << ": " << o.text;
  }
  EXPECT_EQ(server->request_count(), 0u) << "nothing is sent for a bad name or payload";
}

TEST_F(ProviderSessionsTest, CalendarResults) {
  secret("graph_access", "G1");
  Session s(calendar, "microsoftGraph");
  server->on("GET", "/v1.0/me/calendars",
             Reply::json(R"({"value":[{"id":"c1","name":"Calendar","canEdit":true,"isDefaultCalendar":true,)"
                         R"("owner":{"name":"Me","address":"me@example.org"}}]})"));
  // The additional field in the payload is ignored, not refused.
  auto list = json::parse(s.ok("listCalendars", R"({"accountEmail":"me@example.org","extra":1})"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], "c1");
  EXPECT_EQ(list[0]["displayName"], "Calendar");
  EXPECT_EQ(list[0]["isPrimary"], true);
  // Counting the keys catches a field that was added to the answer without a change to this test.
  EXPECT_EQ(list[0].size(), 7u);
  auto req = server->requests().at(0);
  EXPECT_EQ(req.header("Authorization"), "Bearer G1");

  server->on("DELETE", "/v1.0/me/events/E1", Reply::json("", 204));
  // Operations with nothing to return answer an empty object, so the application can parse every
  // success as JSON. This one takes the event itself as its payload, whereas the meeting response
  // wraps it in an event field.
  EXPECT_EQ(s.ok("deleteEvent", event_json("E1")), "{}");
  server->on("DELETE", "/v1.0/me/calendars/c2", Reply::json("", 204));
  EXPECT_EQ(s.ok("unsubscribeFromCalendar", R"({"calendarId":"c2"})"), "{}");
  server->on("POST", "/v1.0/me/events/E1/accept", Reply::json("", 202));
  EXPECT_EQ(s.ok("respondToMeetingInvitation", R"({"event":)" + event_json("E1") + R"(,"response":"accept"})"), "{}");

  // A provider failure reaches the host as its user-facing text.
  server->on("POST", "/v1.0/me/calendar/getSchedule", Reply::json(R"({"error":{"code":"ErrorAccessDenied"}})", 403));
  auto denied = s.call("getFreeBusy", R"({"attendees":["a@example.org"],"start":"2027-01-15T08:00:00+01:00",)"
                                      R"("end":"2027-01-15T09:00:00Z"})");
  EXPECT_EQ(denied.index, 2);
  // The message is made of the status code and the unchanged body of the server's answer.
  EXPECT_EQ(denied.text, R"(HTTP 403: {"error":{"code":"ErrorAccessDenied"}})");

  // Removes the token while the session lives on. The next call fails, so the token is looked up
  // for each call and not remembered from the earlier ones.
  SessionHost::get().reset();
  auto no_token = s.call("listCalendars", R"({"accountEmail":"me@example.org"})");
  EXPECT_EQ(no_token.index, 2);
  EXPECT_EQ(no_token.text, kAuthText);
}

TEST_F(ProviderSessionsTest, ContactAndDirectoryResults) {
  secret("graph_access", "G1");
  Session contacts(contact, "microsoftGraph");
  server->on("GET", "/v1.0/me/contacts",
             Reply::json(R"({"value":[{"id":"c1","displayName":"Alpha","emailAddresses":[{"address":"a@x.test"}]}]})"));
  // The raw text is kept because the parsed object does not preserve the order of its keys, and
  // the order is part of what is checked.
  const std::string synced_text = contacts.ok("syncContacts", "{}");
  EXPECT_EQ(synced_text.rfind(R"({"contacts":[{)", 0), 0u) << synced_text;
  auto synced = json::parse(synced_text);
  // This count must come before the lookup of nextSyncToken: indexing a JSON object with an absent
  // key inserts a null, so the null check alone would also pass for a missing field.
  ASSERT_EQ(synced.size(), 2u);
  EXPECT_EQ(synced["contacts"].size(), 1u);
  EXPECT_EQ(synced["contacts"][0]["providerContactId"], "c1");
  EXPECT_EQ(synced["contacts"][0]["accountId"], kAccount);
  EXPECT_TRUE(synced["nextSyncToken"].is_null());
  // A null token is treated like one that was not given at all.
  EXPECT_TRUE(json::parse(contacts.ok("syncContacts", R"({"syncToken":null})"))["nextSyncToken"].is_null());
  // A query made of blanks is answered with an empty list and is not an error.
  EXPECT_EQ(contacts.ok("searchContacts", R"({"query":"   "})"), "[]");
  server->on("POST", "/v1.0/me/contacts",
             Reply::json(R"({"id":"new1","displayName":"Ann Lee","emailAddresses":[{"address":"ann@x.test"}]})", 201));
  auto created = json::parse(contacts.ok("createContact", R"({"displayName":"Ann Lee","emails":["ann@x.test"]})"));
  EXPECT_EQ(created["providerContactId"], "new1");
  EXPECT_EQ(created["accountId"], kAccount);
  EXPECT_EQ(created["emails"], json::parse(R"(["ann@x.test"])"));
  // Fields that were not given are left out of the request instead of being sent empty.
  EXPECT_EQ(server->requests().back().body, R"({"displayName":"Ann Lee","emailAddresses":[{"address":"ann@x.test"}]})");

  Session people(directory, "microsoftGraph");
  server->on("GET", "/v1.0/me/people", Reply::json(R"({"value":[{"id":"p1","displayName":"Ab Cd"}]})"));
  auto hits = json::parse(people.ok("searchDirectory", R"({"query":"ab cd","limit":3})"));
  ASSERT_EQ(hits.size(), 1u);
  // Directory hits get a prefix in front of the server's id, which keeps p1 apart from a contact
  // with the same id.
  EXPECT_EQ(hits[0]["providerContactId"], "graph-people:p1");
  EXPECT_EQ(hits[0]["displayName"], "Ab Cd");
  // The people route would still offer an entry whose name contains the letter, so the empty list
  // is the library's own decision for a query of one character.
  EXPECT_EQ(people.ok("searchDirectory", R"({"query":"a"})"), "[]");
}

TEST_F(ProviderSessionsTest, TaskResults) {
  secret("graph_access", "G1");
  Session s(task, "microsoftGraph");
  server->on("GET", "/v1.0/me/todo/lists", Reply::json(R"({"value":[{"id":"L1"},{"id":"L2"}]})"));
  // This operation needs no input, and a payload that is not JSON does not disturb it.
  EXPECT_EQ(s.ok("listTaskLists", "not json"), R"(["L1","L2"])");
  server->on("GET", "/v1.0/me/todo/lists/L/tasks", Reply::json(R"({"value":[{"id":"t1","title":"a"}]})"));
  const std::string synced_text = s.ok("syncTasks", R"({"listId":"L","syncToken":null})");
  EXPECT_EQ(synced_text.rfind(R"({"tasks":[{)", 0), 0u) << synced_text;
  auto synced = json::parse(synced_text);
  ASSERT_EQ(synced.size(), 2u);
  EXPECT_EQ(synced["tasks"][0]["providerTaskId"], "t1");
  EXPECT_EQ(synced["tasks"][0]["listId"], "L");
  EXPECT_TRUE(synced["nextSyncToken"].is_null());

  // The two replies carry different titles, which makes it visible that updateTask returns what
  // the PATCH answered and not what was read before or sent.
  server->on("GET", "/v1.0/me/todo/lists/L/tasks/T", Reply::json(R"({"id":"T","title":"Call earlier"})"));
  server->on("PATCH", "/v1.0/me/todo/lists/L/tasks/T", Reply::json(R"({"id":"T","title":"Call back"})"));
  auto updated = json::parse(s.ok("updateTask", task_json()));
  EXPECT_EQ(updated["title"], "Call back") << "the task as the server answered";
  // Served by the same routes, yet the answer is an empty object: the task that the server returns
  // is not passed on.
  EXPECT_EQ(s.ok("completeTask", task_json()), "{}");
  server->on("DELETE", "/v1.0/me/todo/lists/L/tasks/T", Reply::json("", 204));
  // Another account's id in the record is passed on unchanged.
  EXPECT_EQ(s.ok("deleteTask", task_json("11111111-2222-4333-8444-555555555555")), "{}");
}

TEST_F(ProviderSessionsTest, RulesResults) {
  secret("graph_access", "G1");
  Session s(rules, "microsoftGraph");
  server->on("GET", "/v1.0/me/mailFolders/inbox/messageRules",
             Reply::json(R"({"value":[{"id":"a","displayName":"A","sequence":1,"isEnabled":true}]})"));
  // An empty payload is accepted because listing takes no arguments.
  auto list = json::parse(s.ok("listRules", ""));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], "a");
  EXPECT_EQ(list[0]["providerType"], "microsoftGraph");
  server->on("DELETE", "/v1.0/me/mailFolders/inbox/messageRules/a", Reply::json("", 204));
  EXPECT_EQ(s.ok("deleteRule", R"({"ruleId":"a"})"), "{}");
  // Clears the recorded requests, so that the two updates below are at positions 0 and 1.
  server->reset();
  server->on("PATCH", "/v1.0/me/mailFolders/inbox/messageRules/r2", Reply::json("{}"));
  server->on("PATCH", "/v1.0/me/mailFolders/inbox/messageRules/r1", Reply::json("{}"));
  // The position in the list becomes the sequence, counted from zero: r2 is first and gets 0, r1
  // gets 1. There is one request per rule, sent in the order of the list.
  EXPECT_EQ(s.ok("reorderRules", R"({"orderedRuleIds":["r2","r1"]})"), "{}");
  auto r = server->requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].path, "/v1.0/me/mailFolders/inbox/messageRules/r2");
  EXPECT_NE(r[0].body.find(R"("sequence":0)"), std::string::npos) << r[0].body;
  EXPECT_NE(r[1].body.find(R"("sequence":1)"), std::string::npos) << r[1].body;
  server->reset();
  // With nothing to order the call succeeds without contacting the server.
  EXPECT_EQ(s.ok("reorderRules", R"({"orderedRuleIds":[]})"), "{}");
  EXPECT_EQ(server->request_count(), 0u);
}

TEST_F(ProviderSessionsTest, OutOfOfficeResults) {
  secret("graph_access", "G1");
  Session graph(oof, "microsoftGraph");
  server->on("GET", "/beta/me/mailboxSettings",
             Reply::json(R"({"automaticRepliesSetting":{"status":"alwaysEnabled","externalAudience":"none",)"
                         R"("internalReplyMessage":"Away","externalReplyMessage":""}})"));
  // The whole text is compared, which fixes the order of the keys and the defaults too. The status
  // alwaysEnabled gives isEnabled without dates, and the external audience none becomes
  // internalOnly.
  EXPECT_EQ(graph.ok("fetchOutOfOffice", ""),
            R"({"isEnabled":true,"internalMessage":"Away","externalMessage":"","audience":"internalOnly",)"
            R"("startsAt":null,"endsAt":null,"declineMeetingInvitations":false,"declineMeetingInvitationMessage":""})");
  server->on("PATCH", "/beta/me/mailboxSettings", Reply::json("{}"));
  // All settings have defaults, and replies are off by default, so an empty object switches the
  // automatic reply off.
  EXPECT_EQ(graph.ok("applyOutOfOffice", "{}"), "{}");
  auto patch = server->requests().back();
  EXPECT_EQ(patch.method, "PATCH");
  EXPECT_NE(patch.body.find(R"("status":"disabled")"), std::string::npos) << patch.body;

  // Exchange: through the application's post callback.
  Session ews(oof, "exchangeEws");
  // The session is made before its settings exist and the same object works once they are added,
  // so a failed call leaves nothing behind that blocks the next one.
  auto missing = ews.call("fetchOutOfOffice", "");
  EXPECT_EQ(missing.index, 2);
  EXPECT_EQ(missing.text, "missing config key ews");
  config("ews", R"({"emailAddress":"me@example.org","username":"me@example.org",)"
                R"("endpoints":{"ewsUrl":"https://ews.example.org/EWS/Exchange.asmx"}})");
  secret("ews_password", "pw");
  {
    // The lock lives in its own braces, because the calls that follow lead to exchange_post, which
    // needs it. The replies are used in the order in which they are queued here.
    std::lock_guard lock(exchange().mu);
    exchange().replies.push_back(soap(
        "<m:GetUserOofSettingsResponse><m:ResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError"
        "</m:ResponseCode></m:ResponseMessage><t:OofSettings><t:OofState>Enabled</t:OofState>"
        "<t:ExternalAudience>All</t:ExternalAudience><t:InternalReply><t:Message>Out</t:Message></t:InternalReply>"
        "</t:OofSettings></m:GetUserOofSettingsResponse>"));
    exchange().replies.push_back("!The request timed out.");
  }
  auto fetched = json::parse(ews.ok("fetchOutOfOffice", "x"));
  EXPECT_EQ(fetched["isEnabled"], true);
  EXPECT_EQ(fetched["internalMessage"], "Out");
  // Receives the second scripted reply, a host failure, whose text reaches the caller unchanged.
  auto timed_out = ews.call("applyOutOfOffice", R"({"isEnabled":false})");
  EXPECT_EQ(timed_out.index, 2);
  EXPECT_EQ(timed_out.text, "The request timed out.");
  // Held until the end of the test, so no call that posts to Exchange may be added after this
  // line.
  std::lock_guard lock(exchange().mu);
  ASSERT_EQ(exchange().posts.size(), 2u);
  EXPECT_EQ(exchange().posts[0][0], "https://ews.example.org/EWS/Exchange.asmx");
  EXPECT_EQ(exchange().posts[0][1], "GetUserOofSettings");
  EXPECT_EQ(exchange().posts[1][1], "SetUserOofSettings");
  // The two requests are the GET and the PATCH of the Microsoft 365 part above; the server was not
  // reset in between.
  EXPECT_EQ(server->request_count(), 2u) << "no REST request for Exchange";
}

TEST_F(ProviderSessionsTest, GoogleResults) {
  secret("gmail_access", "tok");
  Session cal(calendar, "gmail");
  server->on("GET", "/calendar/v3/users/me/calendarList",
             Reply::json(R"({"items":[{"id":"me@example.org","summary":"Me","accessRole":"owner","primary":true}]})"));
  auto list = json::parse(cal.ok("listCalendars", R"({"accountEmail":"me@example.org"})"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], "me@example.org");
  // The access role owner of the server's entry is what becomes the kind owned.
  EXPECT_EQ(list[0]["kind"], "owned");
  EXPECT_EQ(server->requests().at(0).header("Authorization"), "Bearer tok");

  Session filters(rules, "gmail");
  server->on("GET", "/gmail/v1/users/me/settings/filters",
             Reply::json(R"({"filter":[{"id":"a","criteria":{"from":"x"}}]})"));
  auto rule_list = json::parse(filters.ok("listRules", ""));
  ASSERT_EQ(rule_list.size(), 1u);
  EXPECT_EQ(rule_list[0]["providerType"], "gmail");
  server->reset();
  // Gmail filters have no order: accepted, nothing sent.
  EXPECT_EQ(filters.ok("reorderRules", R"({"orderedRuleIds":["a"]})"), "{}");
  EXPECT_EQ(server->request_count(), 0u);

  Session people(contact, "gmail");
  server->on("GET", "/v1/people/me/connections", Reply::json("{}"));
  const std::string synced = people.ok("syncContacts", "{}");
  // Stops before the value of the token, so whether it is null or a text is left open here.
  EXPECT_EQ(synced.rfind(R"({"contacts":[],"nextSyncToken":)", 0), 0u) << synced;
  server->on("POST", "/v1/people:createContact", Reply::json(R"({"resourceName":"people/c9","names":[{"displayName":"Bo"}]})"));
  EXPECT_EQ(json::parse(people.ok("createContact", R"({"givenName":"Bo"})"))["providerContactId"], "people/c9");
  Session dir(directory, "gmail");
  server->on("GET", "/v1/people:searchDirectoryPeople", Reply::json("{}"));
  EXPECT_EQ(dir.ok("searchDirectory", R"({"query":"ab"})"), "[]");

  Session replies(oof, "gmail");
  server->on("GET", "/gmail/v1/users/me/settings/vacation",
             Reply::json(R"({"enableAutoReply":true,"responseBodyPlainText":"Away"})"));
  server->on("GET", "/calendar/v3/calendars/primary/events", Reply::json(R"({"items":[]})"));
  auto settings = json::parse(replies.ok("fetchOutOfOffice", ""));
  EXPECT_EQ(settings["isEnabled"], true);

  // The calendar session from the beginning of the test is still open and fails for lack of a
  // token, as the Microsoft one does.
  SessionHost::get().reset();
  EXPECT_EQ(cal.call("listCalendars", R"({"accountEmail":"me@example.org"})").text, kAuthText);
}

TEST_F(ProviderSessionsTest, ExchangeCalendarKeepsTheDefaultOperations) {
  config("ews", R"({"ewsUrl":"https://ews.example.org/EWS/Exchange.asmx","username":"me@example.org"})");
  secret("ews_password", "pw");
  Session s(calendar, "exchangeEws");
  // The account is fully configured, so this is the answer for a working Exchange calendar: an
  // empty list instead of an error. Subscribing and unsubscribing are refused by name below.
  EXPECT_EQ(s.ok("getFreeBusy", R"({"attendees":["a@example.org"],"start":"2027-01-15T08:00:00Z",)"
                                R"("end":"2027-01-15T09:00:00Z"})"),
            "[]");
  EXPECT_EQ(s.call("subscribeToSharedCalendar", R"({"calendarIdOrOwnerEmail":"b@example.org","accountEmail":"me"})").text,
            "Subscribe to shared calendar not supported for this calendar provider");
  EXPECT_EQ(s.call("unsubscribeFromCalendar", R"({"calendarId":"c"})").text,
            "Remove calendar subscription not supported for this calendar provider");
  std::lock_guard lock(exchange().mu);
  // No reply was scripted either. The empty list of posts shows that all three answers were made
  // without asking the Exchange server.
  EXPECT_TRUE(exchange().posts.empty());
}

TEST_F(ProviderSessionsTest, ExchangeRules) {
  config("ews", R"({"ewsUrl":"https://ews.example.org/EWS/Exchange.asmx","username":"me@example.org"})");
  secret("ews_password", "pw");
  Session s(rules, "exchangeEws");
  {
    // Released before listRules runs, since the post callback takes the same lock.
    std::lock_guard lock(exchange().mu);
    exchange().replies.push_back(
        soap("<m:GetInboxRulesResponse ResponseClass=\"Success\"><m:ResponseCode>NoError</m:ResponseCode>"
             "<m:OutlookRuleBlobExists>false</m:OutlookRuleBlobExists><m:InboxRules><t:Rule><t:RuleId>R1</t:RuleId>"
             "<t:DisplayName>Junk</t:DisplayName><t:Priority>1</t:Priority><t:IsEnabled>true</t:IsEnabled>"
             "<t:Actions><t:Delete>true</t:Delete></t:Actions></t:Rule></m:InboxRules></m:GetInboxRulesResponse>"));
  }
  // The payload is not JSON and is not read, as for the other kinds of account.
  auto list = json::parse(s.ok("listRules", "ignored"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], "R1");
  EXPECT_EQ(list[0]["providerType"], "exchangeEws");
  EXPECT_EQ(list[0]["displayName"], "Junk");
  std::lock_guard lock(exchange().mu);
  // Exactly one post, so listing the rules needs no further round trip to the server.
  ASSERT_EQ(exchange().posts.size(), 1u);
  EXPECT_EQ(exchange().posts[0][1], "GetInboxRules");
}

TEST_F(ProviderSessionsTest, ExchangeDirectory) {
  Session s(directory, "exchangeEws");
  // Settings are checked when the operation runs, so this first call fails and the same session
  // succeeds after they are added.
  EXPECT_EQ(s.call("searchDirectory", R"({"query":"ab"})").text, "missing config key ews");
  config("ews", R"({"ewsUrl":"https://ews.example.org/EWS/Exchange.asmx","username":"me@example.org"})");
  secret("ews_password", "pw");
  {
    std::lock_guard lock(exchange().mu);
    exchange().replies.push_back(
        soap("<m:ResolveNamesResponse><m:ResponseMessages><m:ResolveNamesResponseMessage ResponseClass=\"Success\">"
             "<m:ResponseCode>NoError</m:ResponseCode><m:ResolutionSet><t:Resolution><t:Mailbox><t:Name>Ab Cd</t:Name>"
             "<t:EmailAddress>ab@example.org</t:EmailAddress></t:Mailbox></t:Resolution></m:ResolutionSet>"
             "</m:ResolveNamesResponseMessage></m:ResponseMessages></m:ResolveNamesResponse>"));
  }
  auto hits = json::parse(s.ok("searchDirectory", R"({"query":"ab"})"));
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["emails"], json::array({"ab@example.org"}));
  std::lock_guard lock(exchange().mu);
  ASSERT_EQ(exchange().posts.size(), 1u);
  EXPECT_EQ(exchange().posts[0][1], "ResolveNames");
  // Only the scheme is compared. With a stored password the post carries basic authentication
  // rather than a bearer token.
  EXPECT_EQ(exchange().posts[0][3].rfind("Basic ", 0), 0u);
}

TEST_F(ProviderSessionsTest, TeamsMeetings) {
  // An empty Teams token counts as missing, so the Graph token is used in its place, as the
  // Authorization header below confirms.
  secret("teams_access", "");
  secret("graph_access", "G1");
  Session s(meeting, "teams");
  server->on("POST", "/v1.0/me/onlineMeetings",
             Reply::json(R"({"id":"MSo1","joinWebUrl":"https://teams.example/l/1"})", 201));
  // The two times use different offsets on purpose: 10:00+01:00 is sent as 09:00:00+00:00, half an
  // hour before the end.
  EXPECT_EQ(s.ok("createMeeting", R"({"subject":"Sync","start":"2025-03-01T10:00:00+01:00","end":"2025-03-01T09:30:00Z"})"),
            R"({"id":"MSo1","joinUrl":"https://teams.example/l/1","subject":"Sync"})");
  auto req = server->requests().at(0);
  EXPECT_EQ(req.header("Authorization"), "Bearer G1");
  // Compared as text, so the order of the keys matters and a field added to the request would be
  // noticed.
  EXPECT_EQ(req.body,
            R"({"endDateTime":"2025-03-01T09:30:00+00:00","startDateTime":"2025-03-01T09:00:00+00:00","subject":"Sync"})");

  struct Case {
    int status;
    int32_t code;
    std::string text;
  };
  // A meeting that is already gone counts as deleted, so 404 answers like 204. Another refusal
  // such as 403 becomes an error that names the status.
  for (const auto& c : std::vector<Case>{{204, 0, "{}"}, {404, 0, "{}"}, {403, 1, "Teams delete meeting failed 403"}}) {
    server->reset();
    server->on("DELETE", "/v1.0/me/onlineMeetings/MSo1=", Reply::text(c.status == 204 ? "" : "x", c.status));
    auto o = s.call("deleteMeeting", R"({"meetingId":"MSo1="})");
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.text, c.text);
    ASSERT_EQ(server->request_count(), 1u);
    // The route is registered with the plain id, while the target shows what was sent: the equals
    // sign has to be escaped as %3D in the path.
    EXPECT_EQ(server->requests().at(0).target, "/v1.0/me/onlineMeetings/MSo1%3D");
  }

  // A reply without a join link: the created meeting is removed again before the call fails.
  server->reset();
  server->on("POST", "/v1.0/me/onlineMeetings", Reply::json(R"({"id":"M2"})", 201));
  server->on("DELETE", "/v1.0/me/onlineMeetings/M2", Reply::json("", 204));
  auto o = s.call("createMeeting", R"({"subject":"S","start":"2025-03-01T09:00:00Z","end":"2025-03-01T09:30:00Z"})");
  EXPECT_EQ(o.index, 2);
  EXPECT_EQ(o.text, "No joinWebUrl in Teams response");
  // One POST and one DELETE, in that order. Without the second request a meeting that the caller
  // knows nothing about would stay behind on the server.
  ASSERT_EQ(server->request_count(), 2u);
  EXPECT_EQ(server->requests().at(1).method, "DELETE");

  SessionHost::get().reset();
  EXPECT_EQ(s.call("deleteMeeting", R"({"meetingId":"x"})").text, kAuthText);
}

TEST_F(ProviderSessionsTest, ZoomMeetings) {
  secret("zoom_access", "Z1");
  Session s(meeting, "zoom");
  server->on("POST", "/v2/users/me/meetings",
             Reply::json(R"({"id":85746065432,"join_url":"https://zoom.example/j/1","password":"a1b2"})", 201));
  // The id is a number here and must remain one; as a text it would not be accepted by
  // updateMeeting. The empty agenda is left out of the request checked below.
  EXPECT_EQ(s.ok("createMeeting", R"({"topic":"Review","start":"2025-03-01T09:00:00Z","durationMinutes":30,"agenda":""})"),
            R"({"id":85746065432,"joinUrl":"https://zoom.example/j/1","password":"a1b2","topic":"Review"})");
  EXPECT_EQ(server->requests().at(0).body,
            R"({"duration":30,"start_time":"2025-03-01T09:00:00+00:00","timezone":"UTC","topic":"Review","type":2})");

  server->on("PATCH", "/v2/meetings/85746065432", Reply::json("", 204));
  // With no field to change the request is still sent, with an empty object as its body.
  EXPECT_EQ(s.ok("updateMeeting", R"({"meetingId":85746065432})"), "{}");
  EXPECT_EQ(server->requests().back().body, "{}");
  // A null means that the field was not given, but an empty text is a value and is sent. This
  // differs from createMeeting, which drops an empty agenda.
  EXPECT_EQ(s.ok("updateMeeting", R"({"meetingId":85746065432,"agenda":"","durationMinutes":null})"), "{}");
  EXPECT_EQ(server->requests().back().body, R"({"agenda":""})");
  server->on("PATCH", "/v2/meetings/1", Reply::json("{}", 404));
  // Updating a meeting that does not exist is an error, while deleting the same one below
  // succeeds.
  EXPECT_EQ(s.call("updateMeeting", R"({"meetingId":1})").text, "Zoom update meeting failed 404");
  server->on("DELETE", "/v2/meetings/1", Reply::json("{}", 404));
  EXPECT_EQ(s.ok("deleteMeeting", R"({"meetingId":1})"), "{}");

  SessionHost::get().reset();
  server->reset();
  EXPECT_EQ(s.call("createMeeting", R"({"topic":"t","start":"2025-03-01T09:00:00Z","durationMinutes":1})").text,
            kAuthText);
  // The token is looked up before anything is sent, so the server sees no request at all.
  EXPECT_EQ(server->request_count(), 0u);
}

TEST_F(ProviderSessionsTest, CallsOnOneSessionFromTwoThreads) {
  secret("graph_access", "G1");
  server->on("GET", "/v1.0/me/todo/lists", Reply::json(R"({"value":[{"id":"L1"}]})"));
  Session s(task, "microsoftGraph");
  // Sized before the threads start, so that each of them writes to its own element and neither
  // makes the vector grow.
  std::vector<std::string> answers(2);
  {
    // Each call clones the handle for itself, so the two threads share the session but not a
    // reference. The jthread destructors join at the closing brace, before the answers are
    // compared.
    std::jthread a([&] { answers[0] = s.call("listTaskLists", "").text; });
    std::jthread b([&] { answers[1] = s.call("listTaskLists", "").text; });
  }
  EXPECT_EQ(answers, (std::vector<std::string>{R"(["L1"])", R"(["L1"])"}));
}

// A missing file gives an empty string rather than an error, which is why the test checks that the
// first page is not empty.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(TOVRIN_FIXTURES_DIR) + "/mime/phishing/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Computes the expected hash independently of the library under test. Each byte gives two digits,
// the high half first, so 0xAF becomes "af" and the 32 bytes of the digest become 64 characters.
std::string sha256_hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

// Starts from the common message record and replaces what the scanner tests vary. The bodies are
// passed as JSON values, so that a caller may give a text or null.
json message_json(const std::string& from, const std::optional<std::string>& name, const json& html,
                  const json& plain) {
  json m = message_record(kAccount, "", "m1", true);
  m["mailboxIds"] = json::array();
  m["from"] = {{"name", name ? json(*name) : json(nullptr)}, {"email", from}};
  m["subject"] = "Notice";
  m["bodyPlain"] = plain;
  m["bodyHtml"] = html;
  return m;
}

// Owns one scanner handle in the way Session owns a session handle. A scanner is made without an
// account or a callback, so it does not fit the table of session kinds.
class Scanner {
 public:
  Scanner() {
    auto st = fresh_status();
    h_ = CORE_FN(tovrin_core_fn_constructor_core_security_scanner_new)(&st);
  }
  ~Scanner() {
    auto st = fresh_status();
    CORE_FN(tovrin_core_fn_free_core_security_scanner)(h_, &st);
  }
  // Every method call gets a new reference, which the call uses up; the handle held here is freed
  // in the destructor.
  TovrinHandle ref() const {
    auto st = fresh_status();
    return CORE_FN(tovrin_core_fn_clone_core_security_scanner)(h_, &st);
  }
  Outcome scan(const std::string& message, const std::string& config) const {
    auto st = fresh_status();
    auto r = CORE_FN(tovrin_core_fn_method_core_security_scanner_scan_message)(ref(), arg(message), arg(config), &st);
    return outcome_of(st, r);
  }
  std::string hash(const std::optional<std::string>& html, const std::optional<std::string>& plain,
                   const std::string& from) const {
    auto st = fresh_status();
    // The bodies are encoded as optionals and the sender as plain text, so an absent body and an
    // empty one reach the library in different forms.
    auto r = CORE_FN(tovrin_core_fn_method_core_security_scanner_compute_body_hash)(
        ref(), arg(html ? some(*html) : none()), arg(plain ? some(*plain) : none()), arg(from), &st);
    auto o = outcome_of(st, r);
    EXPECT_EQ(o.code, 0) << o.text;
    return o.text;
  }
  TovrinHandle handle() const { return h_; }

 private:
  TovrinHandle h_ = nullptr;
};

TEST_F(ProviderSessionsTest, ScannerOnThePhishingFixtures) {
  Scanner scanner;
  const std::string html = fixture("phish_bank.html");
  const std::string plain = fixture("phish_bank.txt");
  // Guards against a fixture that was not found: without this check the missing signals would look
  // like a fault of the scanner.
  ASSERT_FALSE(html.empty());
  json phish = message_json("alerts@mailer.bulk-sender.net", "example-bank.com Security", html, plain);
  // The reply address belongs to another domain than the sender, and this is what leads to the
  // signal sender.replyToDiffers.
  phish["replyTo"] = json::array({{{"name", nullptr}, {"email", "collect@evil.example"}}});

  auto found = scanner.scan(phish.dump(), R"({"urgencyKeywords":true})");
  ASSERT_EQ(found.code, 0) << found.text;
  auto findings = json::parse(found.text);
  EXPECT_EQ(findings["severity"], "high");
  // The order of the signals is compared as well, since both sides are JSON arrays.
  EXPECT_EQ(findings["signalIds"], json::array({"link.anchorMismatch", "sender.displayVsFrom", "sender.replyToDiffers",
                                                "content.urgencyKeywords", "link.plainVsHtmlHosts",
                                                "html.hiddenStyleHints"}));
  ASSERT_EQ(findings["linkMismatches"].size(), 2u);
  EXPECT_EQ(findings["linkMismatches"][0]["href"], "http://secure-login.example-bank.verify-now.ru/login");

  // Switches off: fewer signals.
  auto quiet = json::parse(scanner.scan(phish.dump(), R"({"linkMismatch":false,"htmlHiddenStyleHints":false})").text);
  // The keyword signal is gone although it was not switched off: it is off by default and needs
  // the explicit true used above. The link and hidden style checks are on unless disabled.
  EXPECT_EQ(quiet["signalIds"],
            json::array({"sender.displayVsFrom", "sender.replyToDiffers", "link.plainVsHtmlHosts"}));

  json newsletter = message_json("news@example.com", std::nullopt, fixture("newsletter_ok.html"),
                                 fixture("newsletter_ok.txt"));
  // Without findings the answer holds the severity alone; empty lists are left out.
  EXPECT_EQ(scanner.scan(newsletter.dump(), "{}").text, R"({"severity":"none"})");
  // A null HTML body is scanned as none.
  newsletter["bodyHtml"] = nullptr;
  EXPECT_EQ(scanner.scan(newsletter.dump(), "{}").code, 0);

  struct Bad {
    std::string message, config, text;
  };
  json without_subject = newsletter;
  without_subject.erase("subject");
  // In the first row both texts are broken and the error is the one for the message: after the n
  // of not, the letter o is wrong at column 2. So the message is parsed before the configuration.
  for (const auto& c : std::vector<Bad>{
           {"not json", "also not json", "expected ident at line 1 column 2"},
           {without_subject.dump(), "{}", "missing field `subject`"},
           {newsletter.dump() + " x", "{}", "trailing characters"},
           {newsletter.dump(), R"({"linkMismatch":1})", "invalid type: integer `1`, expected a boolean"},
       }) {
    auto o = scanner.scan(c.message, c.config);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.index, 1);
    // Searches the whole text, because some of the rows leave out what stands before or after the
    // part that matters.
    EXPECT_NE(o.text.find(c.text), std::string::npos) << o.text;
  }

  // The body hash: SHA-256 of sender, LF, HTML, LF, plain text.
  EXPECT_EQ(scanner.hash(html, plain, "alerts@mailer.bulk-sender.net"),
            sha256_hex("alerts@mailer.bulk-sender.net\n" + html + "\n" + plain));
  // Absent and empty bodies give the same hash. Both line feeds are hashed even then, so the input
  // is the sender followed by two of them.
  EXPECT_EQ(scanner.hash(std::nullopt, std::nullopt, "a@example.org"), sha256_hex("a@example.org\n\n"));
  EXPECT_EQ(scanner.hash(std::string(), std::string(), "a@example.org"), sha256_hex("a@example.org\n\n"));

  // Repeating the call on new references shows that a method uses up the clone and leaves the
  // scanner itself intact.
  for (int i = 0; i < 3; ++i) {
    auto st = fresh_status();
    EXPECT_EQ(CORE_FN(tovrin_core_fn_method_core_security_scanner_scan_engine_version)(scanner.ref(), &st), 2);
  }
  // A malformed optional is reported naming its argument.
  auto st = fresh_status();
  // A single byte with the value 5, where an absent optional or a presence mark with a text is
  // expected. Code 2 sets this apart from the code 1 of a message that cannot be parsed.
  auto r = CORE_FN(tovrin_core_fn_method_core_security_scanner_compute_body_hash)(scanner.ref(), arg("\x05"),
                                                                                  arg(none()), arg("a@x"), &st);
  auto o = outcome_of(st, r);
  EXPECT_EQ(o.code, 2);
  EXPECT_NE(o.text.find("'html'"), std::string::npos) << o.text;
}

TEST_F(ProviderSessionsTest, FreeWithoutHandleIsACaughtFailure) {
  for (K k : {calendar, contact, task, rules, directory, oof, meeting}) {
    auto st = fresh_status();
    // Calls the free function directly, since the destructor of Session would skip a null handle.
    // The failure has to come back in the status and must not end the process.
    kind(k).release(nullptr, &st);
    EXPECT_EQ(outcome_of(st).code, 2) << kind(k).name;
  }
}

}  // namespace
