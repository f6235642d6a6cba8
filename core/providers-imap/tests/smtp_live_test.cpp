// Submission against the real SMTP sink (STARTTLS and implicit TLS, AUTH required).
#include <gtest/gtest.h>

#include "live_support.hpp"
#include "tovrin_providers_common/outcome.hpp"
#include "tovrin_test/smtp_sink.hpp"

using namespace imap_live;
using Kind = tovrin_domain::ProviderError::Kind;

namespace {

// Built on the first call and kept until the process ends, so the tests in this file share one
// sink. Messages from an earlier test or step would still be there, which is why a test calls
// clear() before it counts or indexes messages.
tovrin_test::SmtpSink& sink() {
    static auto s = std::make_unique<tovrin_test::SmtpSink>();
    return *s;
}

// `port` picks the sink's STARTTLS or implicit TLS listener, while `tls` only says whether the
// client may use TLS at all. The CA file is what lets the client accept the sink's certificate;
// the last case below takes it away.
tovrin_providers_imap::ImapConfig smtp_config(int port, bool tls = true) {
    tovrin_providers_imap::ImapConfig c;
    c.host = "imap.invalid";  // SMTP goes to smtpHost
    c.smtp_host = sink().host();
    c.smtp_port = static_cast<std::uint16_t>(port);
    c.smtp_use_tls = tls;
    c.username = sink().user();
    c.transport.ca_file = sink().ca_file();
    return c;
}

// One recipient each in To, Cc and Bcc, so a full send has three envelope addresses. Callers
// change their own copy to narrow a case.
tovrin_domain::MessageDraft invitation() {
    tovrin_domain::MessageDraft d;
    d.account_id = test_account();
    d.from_email = sink().user();
    d.from_display_name = "Zoë Sender";
    d.to = {{std::string("Ann Lee"), "ann@example.org"}};
    d.cc = {{std::nullopt, "carl@example.org"}};
    d.bcc = {{std::string("Hidden"), "hidden@example.org"}};
    d.subject = "Einladung: Größe prüfen";
    d.body_plain = "Hallo zusammen";
    d.body_html = "<p>Hallo zusammen</p>";
    d.attachments = {{"agenda.txt", "text/plain", 5, std::nullopt, std::string("aGVsbG8=")}};
    d.calendar_invite_ics = "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nEND:VCALENDAR\r\n";
    return d;
}

// Matches whole addresses wherever they stand, so the tests don't depend on the order of the
// recipients.
bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

TEST(SmtpLive, StartTlsSendsToEveryRecipientWithoutBccHeader) {
    sink().clear();
    tovrin_providers_imap::ImapMailProvider p(smtp_config(sink().starttls_port()), sink().password());
    auto sent = p.send_message(invitation());
    // ASSERT rather than EXPECT: without a message the test has to stop here, as at(0) on an empty
    // list would throw.
    ASSERT_TRUE(sink().wait_for_messages(1));
    auto got = sink().messages().at(0);
    EXPECT_TRUE(got.tls);
    EXPECT_EQ(got.auth_user, sink().user());
    EXPECT_EQ(got.mail_from, sink().user());
    EXPECT_EQ(got.rcpt_to.size(), 3u);
    EXPECT_TRUE(contains(got.rcpt_to, "hidden@example.org"));  // Bcc receives it
    EXPECT_TRUE(contains(got.rcpt_to, "carl@example.org"));
    const std::string& data = got.data;
    // The headers end at the first blank line; cutting there keeps body text from satisfying or
    // breaking the header checks.
    std::string headers = data.substr(0, data.find("\r\n\r\n"));
    EXPECT_EQ(headers.find("Bcc:"), std::string::npos);
    // Searched in the whole data, not just the headers, so the hidden address may not turn up in a
    // body part either.
    EXPECT_EQ(data.find("hidden@example.org"), std::string::npos);
    EXPECT_NE(headers.find("Message-ID: " + *sent.internet_message_id), std::string::npos);
    EXPECT_NE(data.find("agenda.txt"), std::string::npos);     // attachment kept
    EXPECT_NE(data.find("text/calendar"), std::string::npos);  // invitation kept
    EXPECT_NE(headers.find("Subject: =?"), std::string::npos);  // non-ASCII subject encoded
    // rfind with position 0 matches only at the start, so this tests for a prefix.
    EXPECT_EQ(sent.provider_message_id.rfind("imap-sent:", 0), 0u);
    EXPECT_EQ(sent.subject, "Einladung: Größe prüfen");
    // The returned message still lists the Bcc recipient, though the data on the wire must not.
    EXPECT_EQ(sent.bcc.size(), 1u);
    EXPECT_TRUE(sent.mailbox_ids.empty());
    EXPECT_TRUE(sent.store_has_body_payload);

    auto again = p.send_message(invitation());
    EXPECT_NE(again.provider_message_id, sent.provider_message_id);  // unique within one second
    EXPECT_NE(again.internet_message_id, sent.internet_message_id);
}

TEST(SmtpLive, ImplicitTlsAndFailures) {
    sink().clear();
    tovrin_providers_imap::ImapMailProvider p(smtp_config(sink().tls_port()), sink().password());
    auto d = invitation();
    d.to.clear();
    d.bcc.clear();  // only Cc
    p.send_message(d);
    ASSERT_TRUE(sink().wait_for_messages(1));
    // (The sink marks only STARTTLS sessions as TLS; this port speaks nothing but TLS.)
    EXPECT_EQ(sink().messages().at(0).rcpt_to, std::vector<std::string>{"carl@example.org"});

    std::string message;
    tovrin_providers_imap::ImapMailProvider wrong(smtp_config(sink().tls_port()), "wrong");
    EXPECT_EQ(error_kind_of([&] { wrong.send_message(invitation()); }, &message), Kind::ServerRejected);
    // The server's own words, so the user learns why; refusals for good are marked as such.
    EXPECT_EQ(message.rfind("The server refused the message: 535", 0), 0u) << message;
    // "wrong" is the password given above, so finding it here would mean the error text repeats
    // the password.
    EXPECT_EQ(message.find("wrong"), std::string::npos) << message;
    auto rejected = invitation();
    // Only To is replaced; the Cc and Bcc addresses stay, so one refused recipient out of three
    // fails the whole send.
    rejected.to = {{std::nullopt, "reject@example.org"}};
    EXPECT_EQ(error_kind_of([&] { p.send_message(rejected); }, &message), Kind::ServerRejected);
    EXPECT_EQ(message, "The server refused the message: 550 5.1.1 Mailbox unavailable");
    // Sent once more with a plain try, because is_refused needs the exception itself and not just
    // its kind and text.
    try {
        p.send_message(rejected);
        ADD_FAILURE() << "a refused recipient was accepted";
    } catch (const tovrin_domain::ProviderError& e) {
        EXPECT_TRUE(tovrin_providers_common::is_refused(e));
    }
    auto later = invitation();
    later.to = {{std::nullopt, "tempfail@example.org"}};
    // A temporary 451 gives the same kind as the permanent 550 above; here the wording tells them
    // apart.
    EXPECT_EQ(error_kind_of([&] { p.send_message(later); }, &message), Kind::ServerRejected);
    EXPECT_EQ(message, "The server could not take the message now: 451 4.3.0 Try again later");
    // A name with quotes and backslashes travels in the header, never in the envelope.
    sink().clear();
    auto named = invitation();
    named.to = {{std::string("Bob \"B\" \\ Jones"), "bob@example.org"}};
    named.cc.clear();
    named.bcc.clear();
    // The same provider has just had several sends refused, so this also shows that it can still
    // deliver afterwards.
    p.send_message(named);
    ASSERT_TRUE(sink().wait_for_messages(1));
    EXPECT_EQ(sink().messages().at(0).rcpt_to, std::vector<std::string>{"bob@example.org"});

    // TLS off: no STARTTLS, so no password goes out, and this sink refuses the mail.
    sink().clear();
    tovrin_providers_imap::ImapMailProvider clear(smtp_config(sink().starttls_port(), false), sink().password());
    EXPECT_EQ(error_kind_of([&] { clear.send_message(invitation()); }, &message), Kind::ServerRejected);
    EXPECT_TRUE(sink().messages().empty());

    auto untrusted = smtp_config(sink().tls_port());
    // Port, user and password are those that delivered at the start of this test; only the CA file
    // is gone, so the failure comes from the certificate check. It is reported as ServerRejected
    // too.
    untrusted.transport.ca_file.reset();
    tovrin_providers_imap::ImapMailProvider u(untrusted, sink().password());
    EXPECT_EQ(error_kind_of([&] { u.send_message(invitation()); }, &message), Kind::ServerRejected);
}

}  // namespace
