// The reader's detail snapshot over the real core iCalendar reader and MIME parser: fingerprints,
// banners from invitation and cancellation mail, gateway hints and the remote-content flag read
// from a real settings file.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>

#include "tovrin_app_platform/app_group.hpp"
#include "tovrin_app_security/security_settings.hpp"
#include "tovrin_app_services/message_detail_presentation.hpp"
#include "tovrin_test/temp_dir.hpp"
#include "test_paths.hpp"

using namespace tovrin_app;
namespace P = tovrin_app::MessageDetailPresentation;

namespace {

const AccountID kAccount(*Uuid::parse("0000000B-0000-4000-8000-00000000000B"));
// What the storage key holds before the message id: the account's UUID and a separator byte. It
// must spell the same UUID as kAccount, or the expected fingerprints no longer match.
const std::string kKey = "0000000B-0000-4000-8000-00000000000B\x1E";

std::string ics(const std::string& name) {
  QFile f(QStringLiteral(TOVRIN_FIXTURES_DIR "/ics/") + QString::fromStdString(name));
  // EXPECT rather than ASSERT, because ASSERT needs a function returning void. A missing fixture
  // is still reported, and the test goes on with empty text.
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
  return f.readAll().toStdString();
}

// A message whose calendars travel as base64 parts, as mail clients send them.
Message mailWith(const std::string& id, const std::vector<std::string>& calendars) {
  // Only the raw message is filled in; bodyPlain and bodyHtml stay unset, so the calendars can be
  // found nowhere but in the MIME parts.
  Message m(kAccount, id);
  m.subject = "Quarterly review";
  m.from = MailAddress{std::nullopt, "olga@example.org"};
  std::string raw = "From: olga@example.org\r\nSubject: Quarterly review\r\nMIME-Version: 1.0\r\n"
                    "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
                    "--b1\r\nContent-Type: text/plain\r\n\r\nSee the calendar.\r\n";
  // One part per calendar, in the order given; an empty list leaves just the text part.
  for (const auto& calendar : calendars)
    raw += "--b1\r\nContent-Type: text/calendar; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           QByteArray::fromStdString(calendar).toBase64().toStdString() + "\r\n";
  // The closing delimiter follows the last part, whatever the number of calendars.
  raw += "--b1--\r\n";
  m.rawRFC822 = Bytes(raw.begin(), raw.end());
  return m;
}

// Fixes the locale and, by default, UTC, so banner texts do not depend on the machine running the
// test. `blocked` stands in for a scan result without any settings store.
MessageDetailPresentationSnapshot build(const Message& m, bool blocked = false,
                                        const QTimeZone& zone = QTimeZone::utc()) {
  return P::build(m, RemoteContentPolicyScan{blocked}, QLocale(QLocale::English, QLocale::UnitedStates), zone);
}

}  // namespace

TEST(MessageDetailPresentation, FingerprintCountsLengthsOnly) {
  Message empty(kAccount, "m0");
  Message example(kAccount, "m1");
  example.snippet = "Hi";
  example.bodyPlain = "Hello";
  Message accented(kAccount, "m2");
  accented.bodyPlain = "\xC3\xA9";  // one character, two bytes
  Message full(kAccount, "m3");
  full.bodyHtml = SharedText("<p>x</p>");
  full.rawRFC822 = Bytes(10, 'a');
  full.attachments.resize(2);
  // Rows refer to the messages above instead of copying them, so those must stay alive until the
  // loop is done.
  struct Row {
    const Message& message;
    std::string expected;
  } rows[] = {
      {empty, kKey + "m0|snippet=0|html=0|plain=0|rfc=0|attachments=0"},
      {example, kKey + "m1|snippet=2|html=0|plain=5|rfc=0|attachments=0"},
      {accented, kKey + "m2|snippet=0|html=0|plain=2|rfc=0|attachments=0"},
      {full, kKey + "m3|snippet=0|html=8|plain=0|rfc=10|attachments=2"},
  };
  for (const auto& row : rows) EXPECT_EQ(P::fingerprint(row.message), row.expected);

  // The body arriving makes a cached snapshot stale; reading the message does not.
  Message read = example;
  // Flags are no part of the fingerprint, so marking as read keeps the cached snapshot usable.
  read.flags.insert(MessageFlag::read);
  EXPECT_EQ(P::fingerprint(read), P::fingerprint(example));
  Message loaded = example;
  // The html count goes from 0 to 12 here while the other counts stay the same.
  loaded.bodyHtml = SharedText("<p>Hello</p>");
  EXPECT_NE(P::fingerprint(loaded), P::fingerprint(example));
}

TEST(MessageDetailPresentation, BannersComeFromTheCalendarsInTheMessage) {
  // The last two columns say which banners must appear. "both" shows that a cancellation does not
  // suppress an invitation in the same message; a reply and the two forged calendars must give
  // neither.
  struct Row {
    const char* name;
    std::vector<std::string> calendars;
    bool invite;
    bool cancellation;
  } rows[] = {
      {"none", {}, false, false},
      {"request", {ics("request.ics")}, true, false},
      {"cancel", {ics("cancel.ics")}, false, true},
      {"both", {ics("cancel.ics"), ics("request.ics")}, true, true},
      {"reply", {ics("reply.ics")}, false, false},
      {"forged request", {ics("forged-request-no-uid.ics")}, false, false},
      {"forged cancel", {ics("forged-cancel-no-organizer.ics")}, false, false},
  };
  for (const auto& row : rows) {
    // The row's name makes each message id distinct and labels the failures.
    const auto snapshot = build(mailWith(std::string("m-") + row.name, row.calendars));
    EXPECT_EQ(snapshot.inviteBanner.has_value(), row.invite) << row.name;
    EXPECT_EQ(snapshot.cancellationBanner.has_value(), row.cancellation) << row.name;
    if (snapshot.cancellationBanner) {
      EXPECT_EQ(snapshot.cancellationBanner->title, "Quarterly review");
      EXPECT_EQ(snapshot.cancellationBanner->parsedEvent.uid, std::optional<std::string>("review-1@example.org"));
      // ASSERT stops the test here, since the next line dereferences the subtitle.
      ASSERT_TRUE(snapshot.cancellationBanner->subtitle);
      EXPECT_NE(snapshot.cancellationBanner->subtitle->find("This message cancels a meeting."), std::string::npos);
    }
    if (snapshot.inviteBanner) {
      EXPECT_TRUE(snapshot.inviteBanner->rsvpEvent.uid.has_value()) << row.name;
    }
  }
}

TEST(MessageDetailPresentation, SnapshotsCompareFieldByField) {
  const auto invitation = mailWith("m-eq", {ics("request.ics")});
  const auto a = build(invitation);
  // Two separate builds of one message must be equal, so a rebuilt snapshot does not look like a
  // change.
  EXPECT_EQ(a, build(invitation));
  EXPECT_EQ(a.fingerprint, P::fingerprint(invitation));
  // Another zone moves only the banner's times.
  const auto elsewhere = build(invitation, false, QTimeZone("Asia/Tokyo"));
  // Both banners are dereferenced below, so a missing one has to end the test.
  ASSERT_TRUE(elsewhere.inviteBanner && a.inviteBanner);
  EXPECT_EQ(elsewhere.inviteBanner->title, a.inviteBanner->title);
  // Tokyo is nine hours ahead of UTC, so the same meeting shows another time in the subtitle.
  EXPECT_NE(elsewhere.inviteBanner->subtitle, a.inviteBanner->subtitle);
  EXPECT_NE(elsewhere, a);
  // Only the scan flag differs here; the fingerprints are equal, so equality has to look at the
  // flag itself.
  EXPECT_NE(build(invitation, true), a);
}

TEST(MessageDetailPresentation, HtmlHintsAndTheRemoteContentFlag) {
  // Declared in order of dependence: the preferences file lies in the directory and the store
  // works on the preferences. Destruction runs backwards, so the directory goes last.
  tovrin_test::TempDir dir;
  Preferences prefs(QString::fromStdString((dir.path() / "settings.json").string()));
  SecuritySettingsStore settings(prefs);
  // Strict mode is set explicitly, so the blocked image below does not hang on a default.
  settings.setRemoteContentMode(RemoteContentMode::strict, std::nullopt);

  Message m(kAccount, "m-html");
  m.from = MailAddress{std::nullopt, "news@example.org"};
  m.bodyHtml = SharedText(
      "<p>Read <a href=\"https://eur01.safelinks.protection.outlook.com/?url=x\">this</a>"
      "<img src=\"https://tracker.example.net/p.gif\"></p>");
  // The first build is only for the resolved HTML, so an empty scan will do. That HTML then feeds
  // the scan, and the scan feeds the second build.
  const auto html = P::build(m, {}).resolvedBodyHtml;
  ASSERT_TRUE(html);
  EXPECT_NE(html->find("tracker.example.net"), std::string::npos);

  // Passing the store keeps the process's shared settings out of the test.
  const auto scan = RemoteContentPolicyScan::make(m, html, &settings);
  EXPECT_TRUE(scan.htmlReferencesPolicyBlockedRemoteHttp);
  const auto snapshot = build(m, scan.htmlReferencesPolicyBlockedRemoteHttp);
  EXPECT_TRUE(snapshot.htmlReferencesPolicyBlockedRemoteHttp);
  // One link gives both hints, and the list comparison also fixes their order.
  EXPECT_EQ(snapshot.serverSideRewriteHints,
            (QStringList{"This message may contain Microsoft Safe Links wrapped links.",
                         "This message may contain Outlook link protection wrapped links."}));

  Message plain(kAccount, "m-plain");
  plain.bodyPlain = "Nothing remote here.";
  // Without HTML there is nothing to block, even in strict mode.
  const auto quiet = P::build(plain, RemoteContentPolicyScan::make(plain, std::nullopt, &settings));
  EXPECT_FALSE(quiet.htmlReferencesPolicyBlockedRemoteHttp);
  EXPECT_TRUE(quiet.serverSideRewriteHints.isEmpty());
  EXPECT_FALSE(quiet.inviteBanner || quiet.cancellationBanner);
}
