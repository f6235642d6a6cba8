// Graph automatic replies on the beta root against the fixture server.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "graph_fixture.hpp"
#include "tovrin_providers_graph/oof_provider.hpp"

using namespace tovrin_providers_graph;
using namespace tovrin_providers_graph::graph::oof;
using namespace graph_test;
using namespace std::chrono;
using tovrin_domain::OutOfOfficeAudience;
using tovrin_domain::OutOfOfficeSettings;
using tovrin_domain::ProviderError;
using tovrin_domain::Timestamp;
using tovrin_test::Reply;
using Kind = ProviderError::Kind;

namespace {

// Checks how automatic-reply settings are read from and written to JSON, and how the provider
// carries them over HTTP. Decode and Encode call the two conversion functions directly, without a
// server. The last test makes a round trip: the settings it fetches are sent back with PATCH, and
// the body must equal what encode_settings() gives for them. Decoding accepts missing or null
// settings but rejects malformed JSON. The time cases share this one instant, 2024-06-01 at 08:00
// UTC.
const Timestamp kJune1At8 = Timestamp{sys_days{2024y / 6 / 1}} + 8h;

// Wraps an inner object in the outer key, so that a case states just the part under test. The
// argument is pasted in as text and must be valid JSON by itself.
OutOfOfficeSettings decoded(const std::string& setting) {
  return decode_settings(R"({"automaticRepliesSetting":)" + setting + "}");
}

}  // namespace

TEST(GraphAutomaticReplies, Decode) {
  for (const char* body : {"{}", R"({"automaticRepliesSetting":null})", " {} \n"}) {
    EXPECT_EQ(decode_settings(body), OutOfOfficeSettings{}) << body;
  }
  struct Case {
    std::string status;
    bool enabled;
  };
  // Status is compared without regard to case but is not trimmed: "AlwaysENABLED" turns replies
  // on, while " scheduled" with its leading space counts as off.
  for (const Case& c : std::vector<Case>{{"AlwaysENABLED", true}, {"scheduled", true}, {" scheduled", false},
                                         {"disabled", false}}) {
    EXPECT_EQ(decoded(R"({"status":")" + c.status + "\"}").is_enabled, c.enabled) << c.status;
  }
  EXPECT_EQ(decoded(R"({"externalAudience":"NONE"})").audience, OutOfOfficeAudience::internalOnly);
  EXPECT_EQ(decoded(R"({"externalAudience":"contactsOnly"})").audience, OutOfOfficeAudience::all);

  struct Time {
    std::string json;
    std::optional<Timestamp> expected;
  };
  // An offset is applied, so 10:00 at +02:00 is 08:00 UTC. Without one the text is read as UTC,
  // whatever timeZone says. Unreadable or missing text gives no value and no error.
  for (const Time& t : std::vector<Time>{
           {R"({"dateTime":"2024-06-01T08:00:00Z"})", kJune1At8},
           {R"({"dateTime":"2024-06-01T10:00:00+02:00"})", kJune1At8},
           {R"({"dateTime":"2024-06-01T08:00:00","timeZone":"Tokyo Standard Time"})", kJune1At8},
           {R"({"dateTime":"2024-06-01T08:00:00.0000000","timeZone":"UTC"})", kJune1At8},
           {R"({"dateTime":"2024-06-01T08:00:00 PST"})", std::nullopt},
           {R"({"timeZone":"UTC"})", std::nullopt},
           {R"({})", std::nullopt},
       }) {
    EXPECT_EQ(decoded(R"({"status":"disabled","scheduledStartDateTime":)" + t.json + "}").starts_at, t.expected)
        << t.json;
  }
  OutOfOfficeSettings full = decoded(
      R"({"status":"alwaysEnabled","internalReplyMessage":"in","externalReplyMessage":"out",)"
      R"("scheduledEndDateTime":{"dateTime":"2024-06-01T08:00:00Z"},"declineMeetingRequests":true,)"
      R"("declineMeetingRequestMessage":" no "})");
  EXPECT_TRUE(full.is_enabled);
  EXPECT_EQ(full.internal_message, "in");
  EXPECT_EQ(full.external_message, "out");
  EXPECT_EQ(full.ends_at, kJune1At8);
  EXPECT_TRUE(full.decline_meeting_invitations);
  // Decoding keeps the spaces; they are trimmed when settings are encoded.
  EXPECT_EQ(full.decline_meeting_invitation_message, " no ");

  // Malformed in four ways: a number for a string, a repeated key even though its first value is
  // null, text after the end of the document, and an empty body, which unlike {} does not give
  // defaults.
  for (const char* bad : {R"({"automaticRepliesSetting":{"status":1}})",
                          R"({"automaticRepliesSetting":{"status":null,"status":"x"}})", "{} {}", ""}) {
    try {
      decode_settings(bad);
      // Reached when nothing was thrown; it records a failure and lets the remaining inputs run.
      ADD_FAILURE() << bad;
    } catch (const ProviderError& e) {
      EXPECT_EQ(e.kind(), Kind::ParseFailed) << bad;
    }
  }
}

TEST(GraphAutomaticReplies, Encode) {
  // Enabled with no times means alwaysEnabled. No external message was set, so the internal one is
  // sent for both.
  OutOfOfficeSettings s;
  s.is_enabled = true;
  s.internal_message = "in";
  EXPECT_EQ(encode_settings(s),
            R"({"automaticRepliesSetting":{"status":"alwaysEnabled","externalAudience":"all",)"
            R"("internalReplyMessage":"in","externalReplyMessage":"in","scheduledStartDateTime":null,)"
            R"("scheduledEndDateTime":null,"declineMeetingRequests":false,"declineMeetingRequestMessage":null}})");

  // One time is enough to make the status scheduled. The 750 ms are cut off, not rounded up, so
  // the text still ends in 08:00:00Z.
  s.ends_at = kJune1At8 + 750ms;
  s.audience = OutOfOfficeAudience::internalOnly;
  // A single space counts as a message, so the internal text does not take its place.
  s.external_message = " ";
  s.decline_meeting_invitations = true;
  s.decline_meeting_invitation_message = "  busy  ";
  EXPECT_EQ(encode_settings(s),
            R"({"automaticRepliesSetting":{"status":"scheduled","externalAudience":"none",)"
            R"("internalReplyMessage":"in","externalReplyMessage":" ","scheduledStartDateTime":null,)"
            R"("scheduledEndDateTime":{"dateTime":"2024-06-01T08:00:00Z","timeZone":"UTC"},)"
            R"("declineMeetingRequests":true,"declineMeetingRequestMessage":"busy"}})");

  // Disabled wins over the times, which are still sent. The text "x" becomes null because
  // declining is off.
  OutOfOfficeSettings off;
  off.starts_at = kJune1At8;
  off.ends_at = kJune1At8;
  off.audience = OutOfOfficeAudience::externalOnly;
  off.decline_meeting_invitation_message = "x";
  EXPECT_EQ(encode_settings(off),
            R"({"automaticRepliesSetting":{"status":"disabled","externalAudience":"all",)"
            R"("internalReplyMessage":"","externalReplyMessage":"",)"
            R"("scheduledStartDateTime":{"dateTime":"2024-06-01T08:00:00Z","timeZone":"UTC"},)"
            R"("scheduledEndDateTime":{"dateTime":"2024-06-01T08:00:00Z","timeZone":"UTC"},)"
            R"("declineMeetingRequests":false,"declineMeetingRequestMessage":null}})");
  // Declining is now on, but a message that is blank after trimming is still sent as null.
  off.decline_meeting_invitations = true;
  off.decline_meeting_invitation_message = "   ";
  EXPECT_NE(encode_settings(off).find(R"("declineMeetingRequests":true,"declineMeetingRequestMessage":null)"),
            std::string::npos);
}

TEST_F(GraphTest, AutomaticRepliesUseTheBetaRoot) {
  GraphOutOfOfficeProvider provider(graph_context());
  auto account = graph_context().account_id;
  server->on("GET", "/beta/me/mailboxSettings",
             Reply::json(R"({"timeZone":"UTC","automaticRepliesSetting":{"status":"scheduled",)"
                         R"("scheduledStartDateTime":{"dateTime":"2024-06-01T08:00:00.0000000","timeZone":"UTC"}}})"));
  OutOfOfficeSettings s = provider.fetch_out_of_office(account);
  EXPECT_TRUE(s.is_enabled);
  EXPECT_EQ(s.starts_at, kJune1At8);
  server->on("PATCH", "/beta/me/mailboxSettings", Reply::json(R"({"ignored":true})"));
  provider.apply_out_of_office(account, s);
  auto r = server->requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].target, "/beta/me/mailboxSettings");
  EXPECT_EQ(r[1].method, "PATCH");
  EXPECT_EQ(r[1].body, encode_settings(s));
  EXPECT_EQ(r[1].header("Content-Type"), "application/json");
  EXPECT_FALSE(r[1].header("Prefer"));

  server->reset();
  // A write answered with 429 is reported at once, after a single request.
  server->on("PATCH", "/beta/me/mailboxSettings", Reply::json("{}", 429));
  EXPECT_EQ(error_of([&] { provider.apply_out_of_office(account, s); }).message(), "HTTP 429: {}");
  EXPECT_EQ(server->request_count(), 1u);
  // Shared ownership keeps the counter alive as long as the handler and lets copies of the handler
  // count together. The first GET gets 429 and the second succeeds, so one PATCH and two GETs make
  // three requests.
  auto calls = std::make_shared<int>(0);
  server->on("GET", "/beta/me/mailboxSettings", [calls](const tovrin_test::RecordedRequest&) {
    return ++*calls == 1 ? Reply::json("{}", 429) : Reply::json("{}");
  });
  EXPECT_EQ(provider.fetch_out_of_office(account), OutOfOfficeSettings{});
  EXPECT_EQ(server->request_count(), 3u);

  // An empty access token fails before a request is made, so the count stays at three.
  GraphOutOfOfficeProvider no_token(context_with({{"graph_access", ""}}));
  EXPECT_EQ(error_of([&] { no_token.fetch_out_of_office(account); }).kind(), Kind::AuthFailed);
  EXPECT_EQ(server->request_count(), 3u);
}
