// The remote-content gate, host comparison, scheme outcomes, data-URL bounds, ledger keys and
// navigation decisions: tables over pure functions.

#include <gtest/gtest.h>

#include <QString>
#include <QUrl>
#include <vector>

#include "tovrin_app_security/remote_content_policy.hpp"
#include "tovrin_app_security/web_navigation_policy.hpp"
#include "tovrin_app_security/web_parts.hpp"
#include "tovrin_app_security/web_view_guard.hpp"
#include "tovrin_app_security/web_url_policy.hpp"

using namespace tovrin_app;

namespace {

// Builds a policy the way the gate expects it: trusted domains are stored as comparison keys, not
// as typed, so that they can be matched against the key of a URL's host. Sender addresses are
// passed on unchanged. The ledger and data-URL switches keep their defaults unless a test sets
// them.
RemoteContentPolicy policy(RemoteContentMode mode, QStringList domains = {}, QStringList senders = {}) {
  RemoteContentPolicy p;
  p.mode = mode;
  for (const QString& d : domains) {
    const QString key = HostRules::comparisonKey(d);
    // An entry that yields no key, such as one of spaces only, is dropped. An empty key in the set
    // could otherwise equal that of another host without one.
    if (!key.isEmpty()) p.trustedDomainKeys.insert(key);
  }
  p.trustedSenderEmails = senders;
  return p;
}

}  // namespace

TEST(HostRules, ComparisonKeys) {
  struct Row {
    const char* a;
    const char* b;
    bool same;
  };
  const std::vector<Row> rows{
      {"news.example.co.uk", "www.example.co.uk", true},
      {"example.co.uk", "other.co.uk", false},
      {"a.github.io", "b.github.io", false},        // a public suffix with private registrations
      {"WWW.Example.COM", "example.com", true},
      {"10.0.0.1", "192.168.0.1", false},           // the last two labels agree; addresses do not
      {"1.2.3.4", "5.6.3.4", false},
      {"1.2.3.4", "1.2.3.4", true},
      {"127.1", "127.0.0.1", true},                  // shorthand forms are the same address
      {"[2001:db8::1]", "2001:DB8:0::1", true},
      {"2001:db8::1", "2001:db8::2", false},
      {"::ffff:1.2.3.4", "1.2.3.4", false},          // different literal families stay apart
      {"3.4", "1.2.3.4", false},
  };
  for (const Row& r : rows)
    EXPECT_EQ(HostRules::comparisonKey(QString::fromUtf8(r.a)) == HostRules::comparisonKey(QString::fromUtf8(r.b)),
              r.same)
        << r.a << " vs " << r.b;
}

TEST(HostRules, LocalAndPrivateHosts) {
  struct Row {
    const char* host;
    bool local;
  };
  const std::vector<Row> rows{
      {"127.0.0.1", true},   {"127.8.9.10", true},       {"2130706433", true},     {"0x7f.1", true},
      {"10.1.2.3", true},    {"172.16.0.1", true},       {"172.31.255.255", true}, {"172.32.0.1", false},
      {"192.168.1.1", true}, {"169.254.169.254", true},  {"100.64.0.1", true},     {"0.0.0.0", true},
      {"8.8.8.8", false},    {"::1", true},              {"[::1]", true},          {"fe80::1", true},
      {"fd12:3456::1", true}, {"::ffff:192.168.0.1", true}, {"::ffff:8.8.8.8", false}, {"2001:db8::1", false},
      {"localhost", true},   {"LOCALHOST.", true},       {"a.localhost", true},    {"example.com", false},
      {"localhost.example.com", false},
  };
  for (const Row& r : rows) EXPECT_EQ(HostRules::isLocalOrPrivateHost(QString::fromUtf8(r.host)), r.local) << r.host;
}

TEST(RemoteContentGate, Table) {
  using M = RemoteContentMode;
  struct Row {
    M mode;
    QStringList domains;
    QStringList senders;
    bool session;
    const char* sender;
    const char* url;
    bool allowed;
  };
  const QStringList none;
  // The gate judges http and https only, so the cid, data, mailto and relative rows pass even in
  // strict mode. For remote URLs, strict needs the session permission, a trusted domain or a
  // trusted sender, while balanced also accepts the sender's own registrable domain. "
  // Shop.Example.CO.UK  " lets cdn.example.co.uk through because both reduce to example.co.uk.
  // Under balanced, a sender without a host gets nothing, not even from a listed domain.
  const std::vector<Row> rows{
      {M::strict, none, none, true, "a@x.com", "https://cdn.tracker.net/p.gif", true},
      {M::strict, none, none, false, "a@x.com", "cid:part1", true},
      {M::strict, none, none, false, "a@x.com", "data:image/png;base64,AA==", true},
      {M::strict, none, none, false, "a@x.com", "mailto:a@b.c", true},
      {M::strict, none, none, false, "a@x.com", "relative/path.png", true},
      {M::strict, none, none, false, "a@x.com", "HTTPS://img.x.com/a.png", false},
      {M::strict, none, none, false, "a@x.com", "http://img.x.com/a.png", false},
      {M::strict, {" Shop.Example.CO.UK  "}, none, false, "a@y.com", "https://cdn.example.co.uk/a.png", true},
      {M::strict, {"   "}, none, false, "a@y.com", "https://cdn.example.co.uk/a.png", false},
      {M::strict, none, {"a@x.com"}, false, "Alice <A@X.com>", "https://anything.net/a.png", true},
      {M::balanced, none, none, false, "a@x.com", "https://img.x.com/a.png", true},
      {M::balanced, none, none, false, "a@x.com", "https://img.y.com/a.png", false},
      {M::balanced, {"y.com"}, none, false, "no-at-sign", "https://img.y.com/a.png", false},
      {M::strict, {"y.com"}, none, false, "no-at-sign", "https://img.y.com/a.png", true},
      {M::permissive, none, none, false, "a@x.com", "https://any.where/a.png", true},
      // Local and private addresses: never, whatever the mode, list or session says.
      {M::permissive, none, none, true, "a@x.com", "http://127.0.0.1:8080/a.png", false},
      {M::permissive, none, {"a@x.com"}, false, "a@x.com", "http://192.168.1.1/router", false},
      {M::strict, {"10.0.0.1"}, none, false, "a@x.com", "http://10.0.0.1/a.png", false},
      {M::permissive, none, none, false, "a@x.com", "http://[::1]/a.png", false},
      {M::permissive, none, none, false, "a@x.com", "http://169.254.169.254/latest/meta-data", false},
      {M::permissive, none, none, false, "a@x.com", "http://localhost/a.png", false},
      // IP literals trusted by exact address only.
      {M::strict, {"203.0.113.9"}, none, false, "a@x.com", "http://203.0.113.9/a.png", true},
      {M::strict, {"198.51.113.9"}, none, false, "a@x.com", "http://203.0.113.9/a.png", false},
      {M::balanced, none, none, false, "a@[203.0.113.9]", "http://198.51.113.9/a.png", false},
  };
  for (const Row& r : rows) {
    // Every row gets a policy of its own, so no trusted entry carries over from one row to the
    // next.
    const auto p = policy(r.mode, r.domains, r.senders);
    EXPECT_EQ(p.allowsRemoteResource(QUrl(QString::fromUtf8(r.url)), r.session, QString::fromUtf8(r.sender)), r.allowed)
        << r.url << " sender " << r.sender;
  }
}

TEST(RemoteContentGate, BlockedReferencesInHtml) {
  const auto strict = policy(RemoteContentMode::strict, {"trusted.org"});
  // A null string stands for a message without HTML and refers to nothing remote.
  EXPECT_FALSE(strict.htmlReferencesBlockedRemoteHttp(QString(), "a@x.com"));
  EXPECT_FALSE(strict.htmlReferencesBlockedRemoteHttp(R"(<img src="https://cdn.trusted.org/a.png">)", "a@x.com"));
  // A reference starting with "//" takes its scheme from the page and can load remotely, so it
  // counts as blocked although it names neither http nor https.
  EXPECT_TRUE(strict.htmlReferencesBlockedRemoteHttp(R"(<img src="//cdn.other.net/a.png">)", "a@x.com"));
  // Neither "https:x" in the link text nor the loose "//" after it is a reference to a host, so a
  // plain search for these strings would give a false alarm.
  EXPECT_FALSE(strict.htmlReferencesBlockedRemoteHttp(R"(<a href="x">https:x</a> //)", "a@x.com"));
  EXPECT_TRUE(strict.htmlReferencesBlockedRemoteHttp(R"(<img src="HTTP://Cdn.Other.Net/a.png">)", "a@x.com"));
  // The answer follows the same trust rules as the gate: once the sender is trusted, the image
  // from a foreign host is no longer reported as blocked.
  const auto trustedSender = policy(RemoteContentMode::strict, {}, {"a@x.com"});
  EXPECT_FALSE(trustedSender.htmlReferencesBlockedRemoteHttp(R"(<img src="https://cdn.other.net/a.png">)", "a@x.com"));
  const auto permissive = policy(RemoteContentMode::permissive);
  EXPECT_FALSE(permissive.htmlReferencesBlockedRemoteHttp(R"(<img src="https://cdn.other.net/a.png">)", "a@x.com"));
}

// The canonical form is the address between the angle brackets, or the whole text if there are
// none, trimmed and in lower case. In "> odd <" the brackets are the wrong way round and enclose
// nothing, so the text stays as it is. Blank input gives an empty string.
TEST(CanonicalTrustEmail, Forms) {
  EXPECT_EQ(canonicalTrustEmail("  Alice <Alice@Example.COM> "), "alice@example.com");
  EXPECT_EQ(canonicalTrustEmail("Bob@X.org\n"), "bob@x.org");
  EXPECT_EQ(canonicalTrustEmail("> odd <"), "> odd <");
  EXPECT_EQ(canonicalTrustEmail("   "), "");
}

TEST(WebUrlPolicy, SchemeOutcomes) {
  using O = WebUrlPolicy::SubresourceOutcome;
  // The caller decides which documents are its own. Only "doc-1" is accepted here, so the row with
  // the same scheme and "doc-2" shows that the scheme alone is not enough.
  const WebUrlPolicy::TrustedDocumentTest ours = [](const QUrl& u) { return u.path() == QLatin1String("doc-1"); };
  struct Row {
    const char* url;
    bool dataAllowed;
    O outcome;
  };
  const std::vector<Row> rows{
      {"relative/img.png", false, O::requireNetworkGate},
      {"JavaScript:alert(1)", false, O::denyDangerousScheme},
      {"file:///etc/passwd", false, O::denyDangerousScheme},
      {"tovrin-reader:doc-1", false, O::allowWithoutNetworkGate},
      {"tovrin-reader:doc-2", false, O::denyDangerousScheme},
      {"cid:part1@x", false, O::allowWithoutNetworkGate},
      {"about:blank", false, O::allowWithoutNetworkGate},
      {"mailto:a@b.c", false, O::allowWithoutNetworkGate},
      {"tel:+123", false, O::allowWithoutNetworkGate},
      {"data:image/png;base64,AAAA", false, O::denyDataPolicy},
      {"data:image/png;base64,AAAA", true, O::allowWithoutNetworkGate},
      {"https://x.com/a", false, O::requireNetworkGate},
      {"HTTP://x.com/a", false, O::requireNetworkGate},
      {"ftp://x.com/a", false, O::allowWithoutNetworkGate},
  };
  for (const Row& r : rows)
    EXPECT_EQ(WebUrlPolicy::subresourceOutcome(QUrl(QString::fromUtf8(r.url)), r.dataAllowed, 2097152, ours), r.outcome)
        << r.url;
}

TEST(WebUrlPolicy, DataUrlBounds) {
  // Base64 turns four characters into three bytes, so 4000 characters give at most 4000 / 4 * 3 =
  // 3000 bytes. That is why a limit of 3000 passes and one of 2999 fails.
  const QString payload4000(4000, QLatin1Char('A'));
  struct Row {
    QString url;
    std::optional<qint64> bound;
    qint64 max;
    bool allowed;
  };
  // The limit is inclusive. Escaped line breaks and spaces inside base64 add nothing, so the split
  // payload still has a bound of 3000. In plain data an escape such as %41 counts as one byte
  // rather than three characters. Without a comma there is no payload to measure, and the URL is
  // refused however high the limit is.
  const std::vector<Row> rows{
      {"data:image/png;base64," + payload4000, 3000, 3000, true},
      {"data:image/png;base64," + payload4000, 3000, 2999, false},
      {"data:image/png;base64," + payload4000.left(2000) + "%0A%20" + payload4000.left(2000), 3000, 3000, true},
      {"data:text/plain,hello", 5, 5, true},
      {"data:text/plain,hello", 5, 4, false},
      {"data:text/plain;nocomma", std::nullopt, 1000000, false},
      {"data:text/plain,%41", 1, 1, true},
  };
  for (const Row& r : rows) {
    const QUrl url(r.url);
    EXPECT_EQ(WebUrlPolicy::dataURLDecodedPayloadUpperBoundBytes(url), r.bound) << r.url.left(60).toStdString();
    EXPECT_EQ(WebUrlPolicy::allowsDataURL(url, true, r.max), r.allowed) << r.url.left(60).toStdString();
    // With data URLs switched off, size no longer matters, even for rows that fit their limit.
    EXPECT_FALSE(WebUrlPolicy::allowsDataURL(url, false, r.max));
  }
  // The function restricts data URLs only. Any other scheme passes it, even with the switch off,
  // and has to be judged elsewhere.
  EXPECT_TRUE(WebUrlPolicy::allowsDataURL(QUrl("https://x.com/a"), false, 1));
}

TEST(WebUrlPolicy, LedgerDisplayKeys) {
  const QString long200(200, QLatin1Char('p'));
  struct Row {
    QString url;
    QString key;
  };
  // A key is the lower-case host and the path, without query or fragment. The path is decoded
  // twice: "A%2520B" becomes "A%20B" and then "A B". It is cut after 120 characters, here the
  // slash and 119 letters, and closed with an ellipsis. "100%25" decodes to "100%", whose lone
  // percent sign is no valid escape, and the key falls back to the host. URLs without a host never
  // show their content.
  const std::vector<Row> rows{
      {"https://IMG.Example.com/", "img.example.com"},
      {"https://img.example.com", "img.example.com"},
      {"https://img.example.com/A%2520B?q=1#f", "img.example.com/A B"},
      {"https://img.example.com/" + long200, "img.example.com/" + long200.left(119) + QChar(0x2026)},
      {"https://img.example.com/100%25", "img.example.com"},
      {"data:text/plain,hi", QStringLiteral("data:") + QChar(0x2026)},
      {"mailto:a@b.c", "mailto:opaque"},
      {"nothing", "opaque:opaque"},
  };
  for (const Row& r : rows) EXPECT_EQ(WebUrlPolicy::egressLedgerDisplayKey(QUrl(r.url)), r.key) << r.url.toStdString();
}

TEST(WebNavigationPolicy, Table) {
  using D = WebNavigationPolicy::Disposition;
  using N = WebNavigationPolicy::NavigationKind;
  auto p = std::make_shared<RemoteContentPolicy>(policy(RemoteContentMode::strict, {"ok.org"}));
  // The ledger has to be on for the record counts in the table to mean anything.
  p->egressLedgerEnabled = true;
  // Data URLs are allowed here so that cancelling the clicked data link must come from the rule
  // for links, not from this switch.
  p->allowDataURLs = true;
  WebNavigationPolicy::Context context;
  context.policy = p;
  context.senderEmail = "a@x.com";
  context.surface = "reader";
  context.trustedDocument = [](const QUrl& u) { return u.path() == QLatin1String("doc"); };
  struct Row {
    std::optional<QString> url;
    N kind;
    D disposition;
    int records;
  };
  // The same URL can end differently depending on its kind. A clicked https link leaves for the
  // browser without a ledger entry, while a load inside the view goes through the remote gate and
  // is recorded once, whether it is refused (frame.other.net) or let through (cdn.ok.org).
  // Navigations that reach no remote host, including one without a URL, record nothing.
  const std::vector<Row> rows{
      {std::nullopt, N::other, D::allow, 0},
      {"https://x.com/a", N::linkActivated, D::openInBrowser, 0},
      {"mailto:a@b.c", N::linkActivated, D::openInComposer, 0},
      {"JavaScript:alert(1)", N::linkActivated, D::cancel, 0},
      {"file:///etc/passwd", N::linkActivated, D::cancel, 0},
      {"data:text/plain,hi", N::linkActivated, D::cancel, 0},
      {"tel:+123", N::linkActivated, D::askBeforeOpening, 0},
      {"tovrin-reader:doc", N::other, D::allow, 0},
      {"about:blank", N::other, D::allow, 0},
      {"javascript:x", N::other, D::cancel, 0},
      {"https://frame.other.net/", N::other, D::cancel, 1},
      {"https://cdn.ok.org/a.png", N::other, D::allow, 1},
      {"relative.png", N::other, D::allow, 0},
  };
  for (const Row& r : rows) {
    // Reset for each row, so the count belongs to a single decision. The callback also checks that
    // the surface name from the context reaches the ledger unchanged.
    int records = 0;
    const auto d = WebNavigationPolicy::decide(r.url ? std::optional<QUrl>(QUrl(*r.url)) : std::nullopt, r.kind, context,
                                               [&](const QString& s, const QUrl&, bool) {
                                                 EXPECT_EQ(s, "reader");
                                                 ++records;
                                               });
    EXPECT_EQ(d, r.disposition) << (r.url ? r.url->toStdString() : "none");
    EXPECT_EQ(records, r.records) << (r.url ? r.url->toStdString() : "none");
  }
}

TEST(WebNavigationPolicy, ApplyHandsLinksOver) {
  using D = WebNavigationPolicy::Disposition;
  std::vector<std::string> opened;
  // The openers are given by position: browser, composer, then the one that asks first. Each puts
  // its own word in front of the URL, so a mix-up would show in the recorded list.
  const WebNavigationPolicy::Openers openers{
      [&](const QUrl& u) { opened.push_back("browser " + u.toString().toStdString()); },
      [&](const QUrl& u) { opened.push_back("composer " + u.toString().toStdString()); },
      [&](const QUrl& u) { opened.push_back("ask " + u.toString().toStdString()); }};
  // The result tells the web view whether to go on with the navigation itself. Only allow returns
  // true; a link handed to an opener returns false, or it would open outside and load in the view
  // as well.
  EXPECT_TRUE(WebNavigationPolicy::apply(D::allow, QUrl("about:blank"), openers));
  EXPECT_FALSE(WebNavigationPolicy::apply(D::cancel, QUrl("javascript:x"), openers));
  EXPECT_FALSE(WebNavigationPolicy::apply(D::openInBrowser, QUrl("https://x.com/"), openers));
  EXPECT_FALSE(WebNavigationPolicy::apply(D::openInComposer, QUrl("mailto:a@b.c"), openers));
  EXPECT_FALSE(WebNavigationPolicy::apply(D::askBeforeOpening, QUrl("tel:+1"), openers));
  // Exactly three entries in call order: each hand-over reached its opener once, and neither allow
  // nor cancel called one.
  EXPECT_EQ(opened, (std::vector<std::string>{"browser https://x.com/", "composer mailto:a@b.c", "ask tel:+1"}));
  EXPECT_EQ(WebNavigationPolicy::kindOf(QWebEnginePage::NavigationTypeLinkClicked),
            WebNavigationPolicy::NavigationKind::linkActivated);
  // Only a real click counts as an activated link. Redirects, form posts, reloads and the rest are
  // treated as loads inside the view, so they face the remote gate and cannot open the browser or
  // the composer.
  for (auto t : {QWebEnginePage::NavigationTypeTyped, QWebEnginePage::NavigationTypeFormSubmitted,
                 QWebEnginePage::NavigationTypeBackForward, QWebEnginePage::NavigationTypeReload,
                 QWebEnginePage::NavigationTypeRedirect, QWebEnginePage::NavigationTypeOther})
    EXPECT_EQ(WebNavigationPolicy::kindOf(t), WebNavigationPolicy::NavigationKind::other);
}

// Without the web parts' library the program still runs: no parts (and so no profile: the HTML
// views never load a document), never a crash.
TEST(WebParts, AMissingLibraryGivesNoParts) {
  // The path has to be set before the parts are first asked for, so that this file, which does not
  // exist, is the one the loader tries.
  tovrin_app::setWebPartsLibrary(QStringLiteral("/nonexistent/libtovrin-mail-web.so"));
  EXPECT_EQ(tovrin_app::webParts(), nullptr);
  // Asked a second time because a failed load must stay a plain null answer, not turn into a crash
  // or a half-loaded state on the next call.
  EXPECT_EQ(tovrin_app::webParts(), nullptr);
  EXPECT_FALSE(tovrin_app::webPartsLoaded());
}
