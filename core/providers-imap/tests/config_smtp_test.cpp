/*
 * Checks how account settings are parsed from JSON, how a mail provider is built from them, and
 * what outgoing SMTP would do with them. The parser tests pass JSON strings straight in, and the
 * provider test reaches the same settings through loader callbacks. The SMTP tests skip JSON and
 * fill the config struct by hand. Transport plans are only inspected and bad messages must be
 * refused early, so no mail server takes part. Errors are told apart by the ProviderError kind,
 * not just by the fact that something was thrown.
 */
#include <gtest/gtest.h>

#include <map>

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_common/context.hpp"
#include "tovrin_providers_common/outcome.hpp"
#include "tovrin_providers_imap/config.hpp"
#include "tovrin_providers_imap/provider.hpp"
#include "tovrin_providers_imap/smtp.hpp"

using tovrin_domain::ProviderError;
using tovrin_providers_imap::ImapConfig;
using tovrin_providers_imap::ImapMailProvider;
namespace smtp = tovrin_providers_imap::smtp;

namespace {

// Returns the parser's message, or the text "no error" when parsing succeeds, so callers must
// compare against that text. A wrong kind is recorded as a failure but the message still comes
// back; any other exception type escapes and fails the calling test.
std::string parse_error(const std::string& json) {
    try {
        ImapConfig::parse(json);
    } catch (const ProviderError& e) {
        EXPECT_EQ(e.kind(), ProviderError::Kind::ParseFailed);
        return e.message();
    }
    return "no error";
}

TEST(ImapConfig, DefaultsAndAliases) {
    auto c = ImapConfig::parse(R"({"hostname": "h", "username": "u"})");
    EXPECT_EQ(c.host, "h");
    EXPECT_EQ(c.port, 993);
    EXPECT_EQ(c.username, "u");
    EXPECT_TRUE(c.use_tls);
    // Stays unset instead of being filled with the IMAP host; that fallback is applied later, when
    // SmtpClient builds its plans.
    EXPECT_FALSE(c.smtp_host);
    EXPECT_EQ(c.smtp_port, 587);
    EXPECT_TRUE(c.smtp_use_tls);
    EXPECT_FALSE(c.transport.ca_file);

    auto full = ImapConfig::parse(
        R"({"host":"imap.x","port":143,"username":"me","use_tls":false,"smtpHost":"smtp.x","smtpPort":465,)"
        R"("smtpUseTls":false,"authMethod":"password"})");
    EXPECT_EQ(full.port, 143);
    EXPECT_FALSE(full.use_tls);
    EXPECT_EQ(full.smtp_host, "smtp.x");
    EXPECT_EQ(full.smtp_port, 465);
    EXPECT_FALSE(full.smtp_use_tls);
    // An explicit null counts the same as leaving the field out.
    EXPECT_FALSE(ImapConfig::parse(R"({"host":"h","username":"u","smtpHost":null})").smtp_host);
}

TEST(ImapConfig, Faults) {
    // Both spellings fill one field, so giving the two together is an error even before their
    // values are compared.
    EXPECT_NE(parse_error(R"({"host":"a","hostname":"b","username":"u"})").find("duplicate field `host`"),
              std::string::npos);
    // Both required fields are absent here, and host is the one reported.
    EXPECT_NE(parse_error(R"({})").find("missing field `host`"), std::string::npos);
    EXPECT_NE(parse_error(R"({"host":"h"})").find("missing field `username`"), std::string::npos);
    // 70000 and -1 lie outside the 0 to 65535 a port can hold. A quoted "587" is not converted to
    // a number, nor "yes" to a flag.
    for (const char* bad : {R"({"host":"h","username":"u","port":70000})", R"({"host":"h","username":"u","port":-1})",
                            R"({"host":"h","username":"u","smtpPort":"587"})", R"({"host":1,"username":"u"})",
                            R"({"host":"h","username":"u","useTLS":"yes"})", "not json", ""})
        EXPECT_NE(parse_error(bad), "no error") << bad;
}

// Both maps are captured by value because the loaders live on in the returned context after the
// parameters are gone. A key that is absent gives nullopt, while one stored as "" gives an empty
// string, and the provider test uses both.
tovrin_providers_common::ProviderContext context(std::map<std::string, std::string> secrets,
                                                 std::map<std::string, std::string> config) {
    tovrin_providers_common::ProviderContext ctx;
    ctx.account_id = tovrin_domain::AccountId::parse("6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b");
    ctx.secret_loader = [secrets](const std::string& k) -> std::optional<std::string> {
        auto it = secrets.find(k);
        if (it == secrets.end()) return std::nullopt;
        return it->second;
    };
    ctx.config_loader = [config](const std::string& k) -> std::optional<std::string> {
        auto it = config.find(k);
        if (it == config.end()) return std::nullopt;
        return it->second;
    };
    return ctx;
}

TEST(ImapProvider, BuiltFromContext) {
    const std::string cfg = R"({"host":"h","username":"u"})";
    // An empty imap_password next to a filled imap entry must still build a provider; with no
    // secrets at all the same config fails below.
    auto p = ImapMailProvider::create(context({{"imap_password", ""}, {"imap", "fallback"}}, {{"imap", cfg}}));
    EXPECT_EQ(p.config().host, "h");
    try {
        ImapMailProvider::create(context({}, {{"imap", cfg}}));
        // Reached only when create did not throw; without it a missing exception would pass
        // unnoticed.
        ADD_FAILURE();
    } catch (const ProviderError& e) {
        EXPECT_EQ(e.kind(), ProviderError::Kind::AuthFailed);
    }
    try {
        // The secret is present this time, so the absent config is the sole cause and the kind
        // changes from AuthFailed to ParseFailed.
        ImapMailProvider::create(context({{"imap_password", "x"}}, {}));
        ADD_FAILURE();
    } catch (const ProviderError& e) {
        EXPECT_EQ(e.kind(), ProviderError::Kind::ParseFailed);
        EXPECT_EQ(e.message(), "missing config key imap");
    }
    auto caps = p.discover_capabilities(tovrin_domain::AccountId{});
    tovrin_domain::ProviderCapabilities expected;
    expected.supports_server_drafts = true;
    // Comparing the whole struct means that switching on another capability also breaks this test.
    EXPECT_EQ(caps, expected);
}

TEST(Smtp, AddressTexts) {
    EXPECT_EQ(smtp::format_address({std::string("Ann Lee"), "ann@x.org"}), "\"Ann Lee\" <ann@x.org>");
    EXPECT_EQ(smtp::format_address({std::nullopt, "ann@x.org"}), "ann@x.org");
    // A name that is present but empty still gets its quotes, unlike nullopt, which leaves the
    // bare address.
    EXPECT_EQ(smtp::format_address({std::string(""), "ann@x.org"}), "\"\" <ann@x.org>");
    EXPECT_EQ(smtp::parse_mailbox("\"Ann Lee\" <ann@x.org>"), "ann@x.org");
    EXPECT_EQ(smtp::parse_mailbox("ann@x.org"), "ann@x.org");
    EXPECT_EQ(smtp::parse_mailbox("\"Jürgen\" <j@x.org>"), "j@x.org");
    // A line break matters most here: an address is written into an SMTP command line, where CRLF
    // would begin a second command.
    for (const char* bad : {"\"Say \"hi\"\" <a@x.org>", "no-at-sign", "a@b@c", "<a@x.org", "a@x.org>\r\nRCPT TO:<b@y>",
                            "\"A\" <a b@x.org>", "", "@x.org", "a@"})
        EXPECT_THROW(smtp::parse_mailbox(bad), ProviderError) << bad;
}

TEST(Smtp, TransportPlan) {
    ImapConfig c;
    c.host = "imap.example.org";
    c.username = "u";
    auto plans = smtp::SmtpClient(c, "pw").plans();
    ASSERT_EQ(plans.size(), 1u);
    auto p587 = plans[0];
    EXPECT_EQ(p587.url, "smtp://imap.example.org:587/[127.0.0.1]");  // no smtpHost: the IMAP host
    EXPECT_TRUE(p587.require_tls);                                   // STARTTLS required
    EXPECT_TRUE(p587.send_credentials);
    c.smtp_host = "smtp.example.org";
    c.smtp_port = 465;
    // Port 465 speaks TLS from the first byte, hence smtps, while 587 starts as smtp and upgrades.
    EXPECT_EQ(smtp::SmtpClient(c, "pw").plans().at(0).url, "smtps://smtp.example.org:465/[127.0.0.1]");
    c.smtp_port = 2525;  // unknown port: TLS at once, then STARTTLS
    plans = smtp::SmtpClient(c, "pw").plans();
    ASSERT_EQ(plans.size(), 2u);
    EXPECT_EQ(plans[0].url, "smtps://smtp.example.org:2525/[127.0.0.1]");
    EXPECT_EQ(plans[1].url, "smtp://smtp.example.org:2525/[127.0.0.1]");
    // The second attempt must still insist on TLS, or falling back from the first would send the
    // password in clear.
    EXPECT_TRUE(plans[1].require_tls);
    c.smtp_use_tls = false;
    c.smtp_port = 25;
    auto plain = smtp::SmtpClient(c, "pw").plans().at(0);
    EXPECT_FALSE(plain.require_tls);
    EXPECT_FALSE(plain.send_credentials);  // never a password in clear
}

TEST(Smtp, RefusesBeforeConnecting) {
    ImapConfig c;
    c.host = "127.0.0.1";
    // Port 1 on loopback keeps a send that wrongly goes ahead from reaching a real mail server.
    c.smtp_port = 1;
    c.username = "u";
    ImapMailProvider p(c, "pw");
    tovrin_domain::MessageDraft d;
    d.from_email = "me@x.org";
    d.subject = "s";
    try {
        p.send_message(d);  // no recipient at all
        ADD_FAILURE();
    } catch (const ProviderError& e) {
        EXPECT_EQ(e.kind(), ProviderError::Kind::ParseFailed);
    }
    // An address that cannot be one is refused for good (no retry mends it). A name is no
    // reason: it goes only into the header, quoted there.
    for (const char* bad : {"ann@x.org\r\nRCPT TO:<evil@x.org>", "not an address", "a@b@c"}) {
        d.to = {{std::string("Say \"hi\""), bad}};
        try {
            p.send_message(d);
            ADD_FAILURE() << bad;
        } catch (const ProviderError& e) {
            EXPECT_EQ(e.kind(), ProviderError::Kind::ParseFailed) << bad;
            // The kind alone does not say that a retry is pointless, so the refusal mark is
            // checked as well.
            EXPECT_TRUE(tovrin_providers_common::is_refused(e)) << bad;
        }
    }
}

TEST(Smtp, SentIdsAreUniqueWithinOneSecond) {
    // One fixed time serves both calls, so the difference between the ids has to come from
    // something other than the clock.
    auto now = tovrin_domain::timestamp_from_unix(1700000000);
    auto a = smtp::make_sent_message_id(now);
    auto b = smtp::make_sent_message_id(now);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.rfind("imap-sent:1700000000", 0), 0u);
}

}  // namespace
