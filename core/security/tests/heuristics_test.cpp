/*
 * Tests the phishing heuristics through the engine's public calls: a body as HTML, plain text or
 * both goes in with a message and its switches, and severity, signal ids, notes and link
 * mismatches come out. Two tests run whole fixture mails, one harmless and one that fires all the
 * checks; the others isolate one rule each with short literals. The helpers build the message and
 * run a new engine for each scan, so no state passes between cases. Expected ids and notes are
 * compared as exact text and in order, so rewording or reordering them breaks these tests.
 */
#include "tovrin_security/heuristics.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include "test_paths.hpp"

using tovrin_domain::MailAddress;
using tovrin_domain::Message;
using tovrin_security::PhishingHeuristicConfig;
using tovrin_security::PhishingScanFindings;
using tovrin_security::PhishingSeverity;
using tovrin_security::heuristics::implied_host;
using tovrin_security::heuristics::PhishingHeuristicsEngine;

namespace {

// Read in binary so that line breaks reach the engine as stored. A file that cannot be opened
// yields an empty string, not an error, so a wrong path shows up in the caller's expectations.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(TOVRIN_FIXTURES_DIR) + "/mime/phishing/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

Message message_from(std::string email, std::optional<std::string> name = std::nullopt) {
    Message m;
    m.from.email = std::move(email);
    m.from.name = std::move(name);
    return m;
}

// Without a config the default switches apply: the link, sender, style and attachment checks run,
// the urgency check does not.
PhishingScanFindings scan(const std::optional<std::string>& html, const std::optional<std::string>& plain,
                          const Message& m, PhishingHeuristicConfig config = {}) {
    return PhishingHeuristicsEngine{}.analyze(html, plain, m, config);
}

// The host comes back in lower case and without a port, and may be found in the middle of a
// sentence. "report.pdf" has the form of a host and is taken for one, while "Shop now" has no
// dotted name and gives nothing.
TEST(ImpliedHost, Cases) {
    struct Case { const char* text; std::optional<std::string> host; };
    const Case cases[] = {
        {" https://WWW.Example.com/path ", "www.example.com"},
        {"http://[::1]:8080/", "[::1]"},
        {"Go to Login.Example.CO.UK now", "login.example.co.uk"},
        {"report.pdf", "report.pdf"},
        {"Shop now", std::nullopt},
        {"mailto:help@example.org", "example.org"},
    };
    for (const auto& c : cases) EXPECT_EQ(implied_host(c.text), c.host) << c.text;
}

TEST(Phishing, NewsletterIsNotFlagged) {
    auto m = message_from("news@example-shop.co.uk", "Example Shop");
    // Differs from the sender's address in case only, which must not count as another reply
    // address.
    m.reply_to.push_back({std::nullopt, "News@Example-Shop.co.uk"});
    PhishingHeuristicConfig all;
    // This switch is off by default, so it is turned on to show that the urgency check stays quiet
    // too.
    all.urgency_keywords = true;
    const std::string json =
        PhishingHeuristicsEngine{}.analyze_json(fixture("newsletter_ok.html"), fixture("newsletter_ok.txt"), m, all);
    EXPECT_EQ(json, "{\"severity\":\"none\"}");
}

TEST(Phishing, BankPhishFiresEveryCheckInOrder) {
    auto m = message_from("Alerts@Mailer.Bulk-Sender.net", "example-bank.com Security");
    m.reply_to.push_back({std::nullopt, "Collect@Evil.example"});
    // Only the first reply address is compared: this one also differs from the sender, yet the
    // expected notes do not mention it.
    m.reply_to.push_back({std::nullopt, "ignored@else.example"});
    m.attachments.emplace_back();
    // One name breaks two rules, a double extension and an executable one. That gives two notes
    // but a single attachment signal id.
    m.attachments.back().filename = "Invoice.PDF.exe";
    PhishingHeuristicConfig all;
    all.urgency_keywords = true;
    const auto f = scan(fixture("phish_bank.html"), fixture("phish_bank.txt"), m, all);
    EXPECT_EQ(f.severity, PhishingSeverity::high);
    EXPECT_EQ(f.signal_ids, (std::vector<std::string>{"link.anchorMismatch", "sender.displayVsFrom",
                                                      "sender.replyToDiffers", "content.urgencyKeywords",
                                                      "link.plainVsHtmlHosts", "html.hiddenStyleHints",
                                                      "attachment.metadataRisk"}));
    // Notes follow the order of the checks, as the ids do. The addresses are lower-cased, the
    // attachment's name keeps its case, and the differing hosts are joined in alphabetical order.
    EXPECT_EQ(f.sender_notes,
              (std::vector<std::string>{"displayName.suggests.example-bank.com.butFromIs.alerts@mailer.bulk-sender.net",
                                        "replyTo.differs.from.collect@evil.example",
                                        "content.matchedUrgencyTemplate",
                                        "link.plainVsHtml.registrableHostsDiffer.badhost.net,example.net,verify-now.ru",
                                        "html.suspiciousHidingStyle",
                                        "attachment.doubleExtensionRisk.Invoice.PDF.exe",
                                        "attachment.executableExtension.exe"}));
    // ASSERT stops the test here when the count is wrong, so the indexing below stays within the
    // vector.
    ASSERT_EQ(f.link_mismatches.size(), 2u);
    EXPECT_EQ(f.link_mismatches[0].href, "http://secure-login.example-bank.verify-now.ru/login");
    EXPECT_EQ(f.link_mismatches[0].anchor_preview, "https://www.example-bank.com/login");
    EXPECT_EQ(f.link_mismatches[0].reason,
              "Visible host \u201cwww.example-bank.com\u201d differs from link host "
              "\u201csecure-login.example-bank.verify-now.ru\u201d.");
    // The double spaces are expected: white space inside the preview is not collapsed.
    EXPECT_EQ(f.link_mismatches[1].anchor_preview, "Your  statement at  statements.example-bank.com");
}

TEST(Phishing, AnchorRules) {
    const auto m = message_from("a@example.com");
    struct Case { std::string html; std::size_t mismatches; };
    const std::string long_text(130, 'x');
    const Case cases[] = {
        {"<a href=\"https://evil.example.net/\">www.example.com</a>", 1},
        {"<a href=\"https://login.example.com/\">www.example.com</a>", 0},
        {"<a href=\"https://www.example.com/\">www.example.com</a>", 0},
        {"<a href=\"mailto:x@evil.net\">www.example.com</a>", 0},
        {"<a href=\"javascript:alert(1)\">www.example.com</a>", 0},
        {"<a href=\"https://evil.net/\">a.io</a>", 1},
        {"<a href=\"https://evil.net/\"> <b>a.i</b> </a>", 0},
        {"<a href=\"https://evil.net/\">Click me</a>", 0},
        {"<a href=\"https://files.example.com/x\">report.pdf</a>", 1},
        {"<A class=x HREF = 'https://evil.net/Q?A=B'>example.com</A> <a href='https://evil.org'>example.com</a>", 2},
    };
    for (const auto& c : cases) {
        const auto f = scan(c.html, std::nullopt, m);
        EXPECT_EQ(f.link_mismatches.size(), c.mismatches) << c.html;
        // One mismatch alone is enough for the highest severity.
        EXPECT_EQ(f.severity, c.mismatches ? PhishingSeverity::high : PhishingSeverity::none) << c.html;
        if (c.mismatches) {
            EXPECT_EQ(f.signal_ids, std::vector<std::string>{"link.anchorMismatch"});
        }
    }
    const std::string preview = "\u00e9\u00e9\u00e9 example.com " + long_text;
    const auto f = scan("<a href=\" https://evil.net/Path?Q=1 \">" + preview + "</a>", std::nullopt, m);
    ASSERT_EQ(f.link_mismatches.size(), 1u);
    // The blanks around the link are trimmed, but the case of its path and query is kept.
    EXPECT_EQ(f.link_mismatches[0].href, "https://evil.net/Path?Q=1");
    EXPECT_EQ(f.link_mismatches[0].anchor_preview, preview.substr(0, 6 + 117));
}

// Megabytes of anchors that never close or whose tag never ends: each missing end is looked for
// once, not once per anchor, and the link before them is still found.
TEST(Phishing, UnendedAnchorsAreReadOnce) {
    const auto m = message_from("a@example.com");
    const std::string link = "<a href=\"https://evil.example.net/\">www.example.com</a>";
    struct Shape { const char* piece; const char* tail; };
    // In turn: tags with no '>' at all, closed tags without "</a>", hrefs in tags that never end,
    // the same with one '>' at the very end that all of them share, and values whose quote is
    // closed only by the opening quote of the next piece.
    const Shape shapes[] = {
        {"<a ", ""},
        {"<a href=\"x\">y", ""},
        {"<a href=\"x\" ", ""},
        {"<a href=\"x\" ", ">"},
        {"<a href='x>", ""},
    };
    // No clock is read: a search repeated for each anchor would still give the right answers, but
    // show as a very long run on these 4 MiB texts.
    for (const auto& shape : shapes) {
        std::string html = link;
        const std::string piece = shape.piece;
        while (html.size() < (std::size_t{4} << 20)) html += piece;
        html += shape.tail;
        const auto f = scan(html, std::nullopt, m);
        ASSERT_EQ(f.link_mismatches.size(), 1u) << shape.piece << shape.tail;
        EXPECT_EQ(f.link_mismatches[0].href, "https://evil.example.net/");
        EXPECT_EQ(f.link_mismatches[0].anchor_preview, "www.example.com");
    }
}

TEST(Phishing, SenderChecks) {
    // The display name looks like a host other than the sender's, but both belong to example.com,
    // so nothing is noted.
    auto same_site = message_from("billing@mail.example.com", "billing.example.com");
    EXPECT_TRUE(scan(std::nullopt, std::nullopt, same_site).sender_notes.empty());
    auto case_only = message_from("A@Example.com");
    case_only.reply_to.push_back({std::nullopt, "a@example.COM"});
    EXPECT_EQ(scan(std::nullopt, std::nullopt, case_only).severity, PhishingSeverity::none);
    auto reply = message_from("a@example.com");
    // Another mailbox at the same domain still counts as a different reply address, though only
    // with low severity.
    reply.reply_to.push_back({std::nullopt, "b@example.com"});
    const auto low = scan(std::nullopt, std::nullopt, reply);
    EXPECT_EQ(low.severity, PhishingSeverity::low);
    EXPECT_EQ(low.signal_ids, std::vector<std::string>{"sender.replyToDiffers"});
    // The reply address alone gives low and the white text alone medium; together the higher one
    // stands.
    EXPECT_EQ(scan("<p style='color:#FFF'>x</p>", std::nullopt, reply).severity, PhishingSeverity::medium);
}

TEST(Phishing, UrgencyNeedsTheSwitchAndLength) {
    const auto m = message_from("a@example.com");
    EXPECT_EQ(scan(std::nullopt, "Urgent action required", m).severity, PhishingSeverity::none);
    PhishingHeuristicConfig on;
    on.urgency_keywords = true;
    // Case is ignored, and a line break between the words matches like a space.
    EXPECT_EQ(scan(std::nullopt, "URGENT action\nrequired", m, on).severity, PhishingSeverity::medium);
    // A tag between the words breaks the phrase, while the next case shows that runs of spaces and
    // a tab do not.
    EXPECT_EQ(scan("<b>verify</b> your account", std::nullopt, m, on).severity, PhishingSeverity::none);
    EXPECT_EQ(scan("<i>verify   your\taccount</i>", std::nullopt, m, on).severity, PhishingSeverity::medium);
    EXPECT_EQ(scan(std::nullopt, "within 24 hours", m, on).severity, PhishingSeverity::medium);
    EXPECT_EQ(scan(std::nullopt, "x", m, on).severity, PhishingSeverity::none);
}

TEST(Phishing, PlainVsHtmlHosts) {
    const auto m = message_from("a@example.com");
    const std::string html_same = "<a href='https://www.example.com/a'>a</a> https://cdn.example.com/x";
    EXPECT_EQ(scan(html_same, "see https://example.com/b", m).severity, PhishingSeverity::none);
    // A further host in the HTML alone is no finding as long as the plain text's host is there as
    // well.
    EXPECT_EQ(scan(html_same + " https://extra.org/", "see https://example.com/b", m).severity,
              PhishingSeverity::none);
    // A port stays part of the host, so example.com:8443 and example.com count as different even
    // though the name is the same.
    const auto ported = scan("https://example.com:8443/x", "https://example.com/y", m);
    ASSERT_EQ(ported.sender_notes.size(), 1u);
    EXPECT_EQ(ported.sender_notes[0], "link.plainVsHtml.registrableHostsDiffer.example.com,example.com:8443");
}

TEST(Phishing, HiddenStylePattern) {
    const auto m = message_from("a@example.com");
    struct Case { const char* html; bool hit; };
    // For opacity and font size only the first character of the value counts, so 0.5 and 0.9em hit
    // and 12px does not. A colour needs three to six f's and then no further word character:
    // #ffffffff has eight, and #fff000 goes on with a 0 after three.
    const Case cases[] = {
        {"<p style=\"opacity: 0.5\">", true}, {"font-size:0.9em", true},    {"color:#fff;", true},
        {"COLOR : #FFFFFF", true},            {"color:#ffffffff", false},   {"color:#fff000", false},
        {"visibility:hidden", true},          {"font-size: 12px", false},
    };
    for (const auto& c : cases) {
        const auto f = scan(c.html, std::nullopt, m);
        EXPECT_EQ(f.severity == PhishingSeverity::medium, c.hit) << c.html;
    }
}

TEST(Phishing, AttachmentNames) {
    auto m = message_from("a@example.com");
    // A name without a dot is taken as its own extension, so "EXE" is reported as exe. The
    // extension is lower-cased, and the notes follow the order of the attachments.
    for (const char* name : {"EXE", "notes.txt", "setup.MSI"}) {
        m.attachments.emplace_back();
        m.attachments.back().filename = name;
    }
    const auto f = scan(std::nullopt, std::nullopt, m);
    EXPECT_EQ(f.sender_notes, (std::vector<std::string>{"attachment.executableExtension.exe",
                                                        "attachment.executableExtension.msi"}));
    EXPECT_EQ(f.severity, PhishingSeverity::medium);
}

TEST(BodyHash, Rules) {
    const auto h = PhishingHeuristicsEngine::compute_body_hash(std::nullopt, std::nullopt, "a@b.c");
    // A missing body and an empty one must give the same hash.
    EXPECT_EQ(h, PhishingHeuristicsEngine::compute_body_hash(std::string(), std::string(), "a@b.c"));
    // SHA-256 of "a@b.c\n\n".
    EXPECT_EQ(h, "ae7a6d8c434ea612efa3e21ee8f84942da7b5194cfca90a0befbcca1df11f342");
    // The same two texts in swapped places must differ, so the hash depends on which argument
    // holds which text.
    EXPECT_NE(PhishingHeuristicsEngine::compute_body_hash("x", "y", "a@b.c"),
              PhishingHeuristicsEngine::compute_body_hash("y", "x", "a@b.c"));
    // The address is hashed as given, without lower-casing, unlike in the sender checks.
    EXPECT_NE(h, PhishingHeuristicsEngine::compute_body_hash(std::nullopt, std::nullopt, "A@b.c"));
    EXPECT_EQ(h.size(), 64u);
    EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Pins the version, so raising it means changing this line as well.
    EXPECT_EQ(PhishingHeuristicsEngine::kEngineVersion, 2);
}

}  // namespace
