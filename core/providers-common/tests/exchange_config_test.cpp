/*
 * Checks how Exchange settings are turned into usable EWS and ActiveSync addresses. The first
 * tests cover the URL helpers alone: trimming, recognising a service and rebuilding its path. The
 * later ones feed whole JSON documents, either a nested one with an endpoints object or a flat
 * one, and check which address is chosen, which user name comes with it and the exact error when
 * none can be.
 */
#include "tovrin_providers_common/exchange_config.hpp"

#include <gtest/gtest.h>

#include "tovrin_test/provider_error_matchers.hpp"

using namespace tovrin_providers_common::exchange_config;
using tovrin_test::fails_with;
using tovrin_test::Kind;

TEST(ExchangeConfig, TrimEndpoint) {
  EXPECT_EQ(trim_endpoint("https://x/EWS//"), "https://x/EWS");
  EXPECT_EQ(trim_endpoint("///"), "");
}

TEST(ExchangeConfig, ServiceUrlTests) {
  // The path is matched without regard to case.
  EXPECT_TRUE(is_active_sync_service_url("https://m.example.com/MICROSOFT-server-ActiveSync"));
  // Containing the word activesync is not enough: this path ends in the EWS service file and is
  // not accepted.
  EXPECT_FALSE(is_active_sync_service_url("https://m.example.com/activesync/exchange.asmx"));
  EXPECT_TRUE(is_active_sync_service_url("https://m.example.com/ActiveSync"));
  EXPECT_FALSE(is_active_sync_service_url("  "));
  EXPECT_TRUE(is_likely_ews_service_url("https://m.example.com/EWS/Exchange.asmx"));
  EXPECT_TRUE(is_likely_ews_service_url("https://m.example.com/owa"));
  EXPECT_FALSE(is_likely_ews_service_url("https://autodiscover.example.com/autodiscover/autodiscover.json"));
  // Without a scheme the address is not accepted, although its path is that of EWS.
  EXPECT_FALSE(is_likely_ews_service_url("mail.example.com/EWS/Exchange.asmx"));
  EXPECT_FALSE(is_likely_ews_service_url("https://m.example.com/Microsoft-Server-ActiveSync"));
}

TEST(ExchangeConfig, ResolveEwsUrl) {
  // Spaces and the trailing slash go, and the host is lowercased while the path keeps its case.
  EXPECT_EQ(resolve_ews_url(" https://Mail.Example.com/EWS/Exchange.asmx/ "), "https://mail.example.com/EWS/Exchange.asmx");
  // A web mail path is replaced by the EWS one, query and fragment are dropped, and so is port
  // 443, the https default. The next case shows that another port is kept.
  EXPECT_EQ(resolve_ews_url("https://mail.example.com:443/owa?x=1#frag"), "https://mail.example.com/EWS/Exchange.asmx");
  EXPECT_EQ(resolve_ews_url("https://mail.example.com:8443/owa"), "https://mail.example.com:8443/EWS/Exchange.asmx");
  // Plain http is accepted at this stage, and a path that already names the service keeps its
  // lower case.
  EXPECT_EQ(resolve_ews_url("http://mail.example.com/ews/exchange.asmx"), "http://mail.example.com/ews/exchange.asmx");
  EXPECT_TRUE(fails_with([] { resolve_ews_url("   "); }, Kind::ParseFailed, "missing EWS URL"));
  EXPECT_TRUE(fails_with([] { resolve_ews_url("mail.example.com"); }, Kind::ParseFailed,
                         "URL is not a valid EWS service endpoint"));
  EXPECT_TRUE(fails_with([] { resolve_ews_url("ftp://mail.example.com/EWS/Exchange.asmx"); }, Kind::ParseFailed,
                         "invalid EWS URL scheme"));
}

TEST(ExchangeConfig, ActiveSyncUrls) {
  EXPECT_EQ(normalize_active_sync_url("https://m.example.com"), "https://m.example.com/Microsoft-Server-ActiveSync");
  EXPECT_EQ(normalize_active_sync_url("https://m.example.com/"), "https://m.example.com/Microsoft-Server-ActiveSync");
  // Just an empty or root path is filled in. Another path stays, even one for a different service,
  // and loses only its query.
  EXPECT_EQ(normalize_active_sync_url("https://m.example.com/EWS/Exchange.asmx?x"), "https://m.example.com/EWS/Exchange.asmx");
  EXPECT_TRUE(fails_with([] { normalize_active_sync_url("m.example.com"); }, Kind::ParseFailed,
                         "relative URL without a base"));
  EXPECT_TRUE(fails_with([] { normalize_active_sync_url("ftp://m.example.com/"); }, Kind::ParseFailed,
                         "invalid ActiveSync URL scheme"));
  // Unlike normalize_active_sync_url this keeps scheme, host and port alone, dropping credentials,
  // path and query. Unusable input gives no value instead of an error.
  EXPECT_EQ(active_sync_from_host_url("https://u:p@m.example.com:444/mapi/x?y"),
            "https://m.example.com:444/Microsoft-Server-ActiveSync");
  EXPECT_EQ(active_sync_from_host_url("nonsense"), std::nullopt);
}

TEST(ExchangeConfig, PersistedEwsDocument) {
  auto r = parse_exchange_ews_config(
      R"({"emailAddress":"me@example.com","endpoints":{"ewsUrl":"https://mail.example.com/EWS/Exchange.asmx/"},"basicUsername":"DOMAIN\\me","oauthClientId":"x"})");
  EXPECT_EQ(r.first, "https://mail.example.com/EWS/Exchange.asmx");
  // The doubled backslash in the raw JSON is an escape for one, as it is in this C++ literal, so
  // the name holds a single backslash.
  EXPECT_EQ(r.second, "DOMAIN\\me");

  r = parse_exchange_ews_config(
      R"({"emailAddress":"me@example.com","endpoints":{"ewsUrl":"https://autodiscover.example.com/autodiscover/autodiscover.svc","protocols":{"z":"https://b.example.com/EWS/Exchange.asmx","a":"https://c.example.com/EWS/Exchange.asmx","m":"https://a.example.com/EWS/Exchange.asmx"}},"basicUsername":"  "})");
  // The autodiscover address is passed over and the protocols are searched. The winner is the
  // lowest address, not the first entry: document order would give host b and key order host c,
  // but a is chosen. The blank user name falls back to the email address.
  EXPECT_EQ(r.first, "https://a.example.com/EWS/Exchange.asmx");
  EXPECT_EQ(r.second, "me@example.com");

  EXPECT_TRUE(fails_with(
      [] { parse_exchange_ews_config(R"({"emailAddress":"me@x","endpoints":{"ewsUrl":"https://autodiscover.x/autodiscover"}})"); },
      Kind::ParseFailed, "no EWS endpoint in Exchange autodiscover config"));
  // The ewsUrl has an EWS path, so it is chosen and then fails on its scheme. The valid protocol
  // entry is not tried in its place.
  EXPECT_TRUE(fails_with(
      [] {
        parse_exchange_ews_config(
            R"({"emailAddress":"me@x","endpoints":{"ewsUrl":"ftp://m.x/EWS/Exchange.asmx","protocols":{"a":"https://ok.x/EWS/Exchange.asmx"}}})");
      },
      Kind::ParseFailed, "invalid EWS URL scheme"));
}

TEST(ExchangeConfig, FlatEwsDocument) {
  auto r = parse_exchange_ews_config(R"({"ewsUrl":"https://m.x/EWS/Exchange.asmx","username":""})");
  EXPECT_EQ(r.first, "https://m.x/EWS/Exchange.asmx");
  // In the flat form an empty user name is returned as it is, with no email address to fall back
  // on.
  EXPECT_EQ(r.second, "");
  // An empty ewsUrl does not count as the flat form, so the text is read as the nested one and
  // fails on its first required field. Column 13 is the closing brace.
  EXPECT_TRUE(fails_with([] { parse_exchange_ews_config(R"({"ewsUrl":""})"); }, Kind::ParseFailed,
                         "missing field `emailAddress` at line 1 column 13"));
  // Spaces are not empty, so this does count as the flat form and fails later, when the address is
  // resolved.
  EXPECT_TRUE(fails_with([] { parse_exchange_ews_config(R"({"ewsUrl":"   "})"); }, Kind::ParseFailed, "missing EWS URL"));
  // Column 34 is the closing quote of the second key, so the repeat is reported before its value
  // is read.
  EXPECT_TRUE(fails_with([] { parse_exchange_ews_config(R"({"emailAddress":"a","emailAddress":"b","endpoints":{}})"); },
                         Kind::ParseFailed, "duplicate field `emailAddress` at line 1 column 34"));
}

TEST(ExchangeConfig, ActiveSyncDocuments) {
  auto r = parse_active_sync_url_from_ews_config(R"({"activeSyncUrl":"https://a.x","easUrl":"https://b.x","username":"u"})");
  EXPECT_EQ(r.first, "https://a.x/Microsoft-Server-ActiveSync");
  EXPECT_EQ(r.second, "u");
  // A null activeSyncUrl lets easUrl take over, and an absent user name gives no value rather than
  // an empty string.
  r = parse_active_sync_url_from_ews_config(R"({"activeSyncUrl":null,"easUrl":"https://b.x/"})");
  EXPECT_EQ(r.first, "https://b.x/Microsoft-Server-ActiveSync");
  EXPECT_EQ(r.second, std::nullopt);
  // An empty string, unlike null, does not give way to easUrl. The text is then read as the nested
  // form, which lacks its email address.
  EXPECT_TRUE(fails_with([] { parse_active_sync_url_from_ews_config(R"({"activeSyncUrl":"","easUrl":"https://b.x/"})"); },
                         Kind::ParseFailed, "missing field `emailAddress` at line 1 column 44"));

  r = parse_active_sync_url_from_ews_config(
      R"({"emailAddress":"me@x","endpoints":{"ewsUrl":"https://e.x/EWS/Exchange.asmx","mapiHttpUrl":"https://m.x:8443/mapi/emsmdb","protocols":{"p":"https://o.x/owa"}}})");
  // The MAPI address is preferred to the EWS one and to the protocols as the source of the host,
  // and its port 8443 is carried over.
  EXPECT_EQ(r.first, "https://m.x:8443/Microsoft-Server-ActiveSync");
  r = parse_active_sync_url_from_ews_config(
      R"({"emailAddress":"me@x","endpoints":{"ewsUrl":"https://e.x:443/EWS/Exchange.asmx"}})");
  EXPECT_EQ(r.first, "https://e.x/Microsoft-Server-ActiveSync");
  r = parse_active_sync_url_from_ews_config(
      R"({"emailAddress":"me@x","endpoints":{"protocols":{"a":"https://s.x/ActiveSync","b":"https://t.x/Microsoft-Server-ActiveSync"}}})");
  // The entry with the full Microsoft-Server-ActiveSync path wins over the shorter one, although
  // the shorter comes first by key and by address.
  EXPECT_EQ(r.first, "https://t.x/Microsoft-Server-ActiveSync");
  EXPECT_TRUE(fails_with([] { parse_active_sync_url_from_ews_config(R"({"emailAddress":"me@x","endpoints":{}})"); },
                         Kind::ParseFailed, "no ActiveSync endpoint in Exchange autodiscover config"));
}
