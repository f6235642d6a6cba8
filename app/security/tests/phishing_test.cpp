// Phishing findings, spelling density, the scan service on a real store with the core's
// scanner over the project's fixtures, and the trust texts.

#include <gtest/gtest.h>

#include <QString>
#include <functional>
#include <vector>

#include "security_fixture.hpp"
#include "tovrin_app_security/phishing_engine.hpp"
#include "tovrin_app_security/phishing_scan_service.hpp"
#include "tovrin_app_security/spelling_density.hpp"
#include "tovrin_app_security/trust_texts.hpp"
#include "tovrin_app_security/url_reputation.hpp"

using namespace tovrin_app;
using security_test::Fixture;

// The reader accepts only a complete, exactly spelled object. The refused inputs cover a missing
// list, a null list, an unknown severity, a severity in the wrong case, a mismatch entry with only
// its href, an empty object and text that is not JSON. Each must give no value rather than empty
// findings, since empty findings mean that nothing was found.
TEST(PhishingFindings, JsonIsStrict) {
  EXPECT_EQ(PhishingScanFindings::fromJson(R"({"severity":"none","signalIds":[],"linkMismatches":[],"senderNotes":[]})"),
            PhishingScanFindings::empty());
  for (const char* bad : {R"({"severity":"none","signalIds":[],"linkMismatches":[]})",
                          R"({"severity":"none","signalIds":[],"linkMismatches":[],"senderNotes":null})",
                          R"({"severity":"critical","signalIds":[],"linkMismatches":[],"senderNotes":[]})",
                          R"({"severity":"High","signalIds":[],"linkMismatches":[],"senderNotes":[]})",
                          R"({"severity":"low","signalIds":[],"linkMismatches":[{"href":"x"}],"senderNotes":[]})", "{}",
                          "not json"})
    EXPECT_FALSE(PhishingScanFindings::fromJson(bad).has_value()) << bad;
  PhishingScanFindings a{PhishingSeverity::low, {"x", "y"}, {{"a", "https://b", "r"}}, {"n"}};
  EXPECT_EQ(PhishingScanFindings::fromJson(a.toJson()), a);
  PhishingScanFindings b = a;
  // Equality depends on the order of the signal ids: {"x","y"} and {"y","x"} hold the same ids and
  // still compare unequal. Code that compares findings to decide whether anything changed
  // therefore needs a stable signal order.
  std::swap(b.signalIds[0], b.signalIds[1]);
  EXPECT_NE(a, b);
}

TEST(PhishingEngine, BodyHashMatchesTheCore) {
  // The rows vary what the two hash functions could treat differently: both bodies absent, both
  // present with capitals in the address, and an HTML body that is present but empty. Stored
  // records are matched by this hash, so a difference between the functions would make current
  // results look stale.
  const std::vector<std::tuple<std::optional<std::string>, std::optional<std::string>, std::string>> rows{
      {std::nullopt, std::nullopt, "a@b.c"}, {"<p>x</p>", "x", "A@B.c"}, {"", "plain", "a@b.c"}};
  for (const auto& [html, plain, from] : rows)
    EXPECT_EQ(PhishingHeuristicsEngine::computeBodyHash(html, plain, from),
              PhishingHeuristicsEngine::localBodyHash(html, plain, from));
  EXPECT_NE(PhishingHeuristicsEngine::localBodyHash(std::nullopt, std::nullopt, "a@b.c"),
            PhishingHeuristicsEngine::localBodyHash(std::nullopt, std::nullopt, "A@b.c"));
  // Pins the scanner version. Tests further down write the literal 2 for a current record and 1
  // for an old one, so raising the version means changing those as well.
  EXPECT_EQ(PhishingHeuristicsEngine::currentScanEngineVersion(), 2);
}

TEST(SpellingDensity, Rule) {
  // Thirteen words, of which ten count: "and", "so" and "on" are left out of the density. Three
  // misspelled words therefore give 3/10 and a note ending in 0.30, where counting all thirteen
  // would give 0.23.
  const QString tenWords = "alpha bravo charlie delta foxtrot hotel india juliet kilo lima and so on";
  // Stands in for the dictionary, so that a row decides for itself which words are wrong. The set
  // is captured by value because the returned predicate outlives the call that made it.
  const auto misspelled = [](std::set<QString> bad) {
    return [bad](const QString& w) { return bad.count(w) > 0; };
  };
  struct Row {
    QString text;
    PhishingSpellingSensitivity sensitivity;
    bool structural;
    std::set<QString> bad;
    std::optional<std::string> note;
  };
  using S = PhishingSpellingSensitivity;
  // The first two rows show the two ways to get no note despite a density of 0.30: no structural
  // finding, even at high sensitivity, or low sensitivity, even with one. Nine counted words with
  // two wrong give 2/9, written as 0.22. In the next row the single letters do not count, which
  // leaves seven words with one wrong and no note. The last text is 39 characters long once its
  // surrounding whitespace is trimmed.
  const std::vector<Row> rows{
      {tenWords, S::high, false, {"alpha", "bravo", "charlie"}, std::nullopt},
      {tenWords, S::low, true, {"alpha", "bravo", "charlie"}, std::nullopt},
      {tenWords, S::medium, true, {"alpha", "bravo", "charlie"}, "content.spellingDensity.0.30"},
      {tenWords, S::high, true, {"alpha", "bravo", "charlie"}, "content.spellingDensity.0.30"},
      {"alpha bravo charlie delta foxtrot hotel india juliet kilo", S::medium, true, {"alpha", "bravo"},
       "content.spellingDensity.0.22"},
      {"alpha bravo charlie delta foxtrot hotel india a b c d e f g h i j", S::high, true, {"alpha"}, std::nullopt},
      {"  \n  " + QString(39, QLatin1Char('x')) + " \n", S::high, true, {}, std::nullopt},
  };
  for (const Row& r : rows)
    EXPECT_EQ(PhishingSpellingDensity::note(r.text, r.sensitivity, r.structural, misspelled(r.bad)), r.note)
        << r.text.toStdString();
  int calls = 0;
  // The predicate counts its calls and reports every word as misspelled. Without a structural
  // finding the function must return before it looks up any word, so the count stays at zero and
  // no dictionary work is done for such a message.
  PhishingSpellingDensity::note(tenWords, S::high, false, [&](const QString&) { return ++calls, true; });
  EXPECT_EQ(calls, 0);
}

TEST(SpellingDensity, MeasuresTextNotMarkup) {
  Message m;
  // The style rules, the script, the class names and the data attribute are full of letter runs
  // that are no words, while the two visible sentences are spelled correctly. If markup leaked
  // into the measured text, an ordinary HTML message would be reported for its spelling.
  m.bodyHtml = SharedText(
      R"(<html><head><style>.qzxv { bkgrnd: #fff } .xqwz { mrgn: 0 }</style><script>var zzqx = 1;</script></head>)"
      R"(<body><div class="qzxvbn xqwzlk wvxqzp" data-trkng="qwzx"><p>Please review your account statement today.</p>)"
      R"(<p>Your monthly summary is ready.</p></div></body></html>)");
  const QString text = PhishingSpellingDensity::measuredText(m);
  EXPECT_TRUE(text.contains("Please review your account statement today."));
  for (const char* markup : {"qzxv", "bkgrnd", "zzqx", "class", "trkng", "div"}) EXPECT_FALSE(text.contains(markup)) << markup;
  // Uses the real dictionary at the highest sensitivity with the structural condition met, so
  // neither of those gates can be the reason for the missing note.
  auto& checker = HunspellChecker::forThisThread();
  EXPECT_EQ(PhishingSpellingDensity::note(text, PhishingSpellingSensitivity::high, true,
                                          [&](const QString& w) { return checker.isMisspelled(w); }),
            std::nullopt);
  // Shows that the dictionary is loaded and tells right from wrong. A checker that accepted every
  // word would let the check above pass for no good reason.
  EXPECT_TRUE(checker.isMisspelled("acount"));
  EXPECT_FALSE(checker.isMisspelled("account"));
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own store,
// settings and write count. That is why the tests can compare scanWrites() with absolute numbers
// such as 1 or 2.
class ScanServiceTest : public ::testing::Test {
 protected:
  Fixture f;
  UrlReputationService reputation;
};

TEST_F(ScanServiceTest, PhishingFixtureIsFoundAndStored) {
  const Message m = security_test::fixtureMessage(f.account, f.inbox, "phish_bank", "p1");
  f.store.upsertMessage(m);
  // The first scan finds no record, so it runs the scanner and writes one. The assertions that
  // follow tie that record to the message: its body hash, the scanner version, and findings that
  // parse back to exactly what was returned.
  const PhishingScanFindings found = PhishingScanService::scanAndPersist(m, f.store, *f.settings, reputation);
  EXPECT_NE(found.severity, PhishingSeverity::none);
  EXPECT_TRUE(found.hasSignal("link.anchorMismatch"));
  ASSERT_FALSE(found.linkMismatches.empty());
  const auto record = f.store.loadPhishingScanResult(f.account, m.id);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->bodyHash, PhishingHeuristicsEngine::localBodyHash(m.bodyHtml->str(), m.bodyPlain, m.from.email));
  EXPECT_EQ(record->scanEngineVersion, 2);
  EXPECT_EQ(PhishingScanFindings::fromJson(record->findingsJSON), found);
  EXPECT_EQ(f.scanWrites(), 1u);

  // The record now matches both the text and the scanner version, so the second call answers from
  // the store. The unchanged write count is what tells reuse from a new scan with an equal result.
  EXPECT_EQ(PhishingScanService::scanAndPersist(m, f.store, *f.settings, reputation), found);
  EXPECT_EQ(f.scanWrites(), 1u) << "a current result is reused without a write";
  EXPECT_EQ(PhishingScanService::loadPersistedFindingsIfCurrent(m, f.store, *f.settings, reputation), found);

  Message edited = m;
  // A single space added to the plain body changes the hash. The stored findings then belong to
  // another text, and the lookup must answer with no value instead of the old verdict.
  edited.bodyPlain = *m.bodyPlain + " ";
  EXPECT_EQ(PhishingScanService::loadPersistedFindingsIfCurrent(edited, f.store, *f.settings, reputation), std::nullopt);
}

// A copy that carries only the headers (a first listing's, a list row) is judged on the text the
// store holds: before the body is stored its findings are kept nowhere, since a verdict on the
// headers alone would stand once the body came while the scan ran; after, the verdict is the
// stored body's.
TEST_F(ScanServiceTest, ACopyWithoutItsBodyIsJudgedOnTheStoredText) {
  const Message full = security_test::fixtureMessage(f.account, f.inbox, "phish_bank", "h1");
  Message headers = full;
  headers.bodyPlain.reset();
  headers.bodyHtml.reset();
  headers.rawRFC822.reset();
  // Guards the premise of the test: if a body were still in memory, the scan would judge that copy
  // and the stored text would play no part.
  ASSERT_FALSE(headers.hasRenderableBodyInMemory());
  f.store.upsertMessage(headers);
  PhishingScanService::scanAndPersist(headers, f.store, *f.settings, reputation);
  EXPECT_FALSE(f.store.loadPhishingScanResult(f.account, full.id).has_value());
  EXPECT_EQ(f.scanWrites(), 0u);

  f.store.upsertMessage(full);
  const PhishingScanFindings found = PhishingScanService::scanAndPersist(headers, f.store, *f.settings, reputation);
  EXPECT_NE(found.severity, PhishingSeverity::none);
  EXPECT_EQ(f.scanWrites(), 1u);
  const auto stored = f.store.loadMessageText(full.id);
  ASSERT_TRUE(stored.has_value());
  // The scan was given the headers-only copy, but its record must be current for the message as
  // the store holds it. This lookup succeeds only if the hash was taken over the stored body and
  // not over the empty copy.
  EXPECT_EQ(PhishingScanService::loadPersistedFindingsIfCurrent(*stored, f.store, *f.settings, reputation), found);
}

TEST_F(ScanServiceTest, CleanNewsletterAndHeuristicSwitches) {
  // Scanner output is read less strictly than stored findings: a list left out counts as empty
  // here, while fromJson refuses the same text. A list that is present but null is refused by
  // both.
  EXPECT_EQ(PhishingScanFindings::fromScannerJson(R"({"severity":"none"})"), PhishingScanFindings::empty());
  EXPECT_FALSE(PhishingScanFindings::fromScannerJson(R"({"severity":"none","senderNotes":null})").has_value());
  const Message ok = security_test::fixtureMessage(f.account, f.inbox, "newsletter_ok", "n1");
  EXPECT_EQ(PhishingScanService::scanAndPersist(ok, f.store, *f.settings, reputation).severity, PhishingSeverity::none);
  const Message bad = security_test::fixtureMessage(f.account, f.inbox, "phish_bank", "p2");
  // With every signal in this list switched off, the bank fixture that other tests expect to be
  // flagged comes back with empty findings. A new structural signal that this fixture triggers
  // needs its switch added here, or the final comparison fails.
  for (auto s : {SecuritySettingsStore::Signal::linkMismatch, SecuritySettingsStore::Signal::displayNameVsFrom,
                 SecuritySettingsStore::Signal::replyToDiffers, SecuritySettingsStore::Signal::urgencyKeywords,
                 SecuritySettingsStore::Signal::plainVsHtmlUrls, SecuritySettingsStore::Signal::hiddenHtmlStyles,
                 SecuritySettingsStore::Signal::attachmentMetadata})
    f.settings->setPhishingSignal(s, false);
  EXPECT_EQ(PhishingScanService::scanAndPersist(bad, f.store, *f.settings, reputation), PhishingScanFindings::empty());
}

TEST_F(ScanServiceTest, FailedAnalysisIsNeverStoredAsClean) {
  Message m = security_test::message(f.account, f.inbox, "broken", 1700000000);
  // The bytes 0xFF and 0xFE cannot occur in valid UTF-8, so the analysis fails for certain and
  // does not depend on any rule about the content.
  m.bodyPlain = std::string("\xff\xfe not text");
  // The message is not in the store yet, so its failure leaves no record behind and the next call
  // has to scan again.
  EXPECT_THROW(PhishingScanService::scanAndPersist(m, f.store, *f.settings, reputation), PhishingAnalysisError);
  EXPECT_FALSE(f.store.loadPhishingScanResult(f.account, m.id).has_value());
  // Kept, the failure is a failure: never findings, and never clean.
  f.store.upsertMessage(m);
  // Now that the message is stored, the same failure is both thrown and recorded.
  EXPECT_THROW(PhishingScanService::scanAndPersist(m, f.store, *f.settings, reputation), PhishingAnalysisError);
  ASSERT_TRUE(f.store.loadPhishingScanResult(f.account, m.id).has_value());
  // The kept text must not parse as findings. If it did, a reader that knew nothing of failures
  // would take it for a verdict, and an empty one would read as clean.
  EXPECT_FALSE(PhishingScanFindings::fromJson(f.store.loadPhishingScanResult(f.account, m.id)->findingsJSON));
  // A recorded failure has an answer of its own. Returning no value would look like a message that
  // was never scanned, and returning findings would look like a judged one.
  EXPECT_THROW(PhishingScanService::loadPersistedFindingsIfCurrent(m, f.store, *f.settings, reputation),
               PhishingScanFailedBefore);
}

// A message the scanner cannot judge is tried once for its text and this scanner: looked at again
// it fails as before without a scan or a write, and is tried again once its text or the scanner changed.
TEST_F(ScanServiceTest, AFailureIsTriedAgainOnlyForAnotherTextOrScanner) {
  Message m = security_test::message(f.account, f.inbox, "broken-2", 1700000000);
  m.bodyPlain = std::string("\xff\xfe not text");
  f.store.upsertMessage(m);
  // Written with try and catch because the kind of exception matters, not just that one is thrown.
  // C++ takes the first handler that matches, so the earlier-failure type is named ahead of the
  // general analysis error.
  try {
    PhishingScanService::scanAndPersist(m, f.store, *f.settings, reputation);
    FAIL() << "the scan did not fail";
  } catch (const PhishingScanFailedBefore&) {
    FAIL() << "the first failure was taken for an earlier one";
  } catch (const PhishingAnalysisError& e) {
    EXPECT_NE(std::string(e.what()).find("not UTF-8"), std::string::npos) << e.what();
  }
  // Taken after the first failure has been recorded. Any later increase would mean that a repeated
  // look scanned or wrote again.
  const auto writes = f.scanWrites();
  const auto record = f.store.loadPhishingScanResult(f.account, m.id);
  ASSERT_TRUE(record.has_value());

  // Looked at again, and again: the same failure, no new scan, nothing written.
  for (int look = 0; look < 2; ++look) {
    try {
      PhishingScanService::scanAndPersist(m, f.store, *f.settings, reputation);
      FAIL() << "a failed text was taken as judged";
    } catch (const PhishingScanFailedBefore& e) {
      // The repeated failure still carries its original reason, so a caller can explain it without
      // running the scanner again.
      EXPECT_NE(std::string(e.what()).find("not UTF-8"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(f.scanWrites(), writes);

  struct Case {
    const char* name;
    std::function<Message()> change;
  };
  const Case cases[] = {
      {"another text",
       [&] {
         // As a copy with its body holds it; the store keeps the failure of the text it had.
         Message edited = m;
         edited.bodyPlain = std::string("Now it reads as plain text.");
         return edited;
       }},
      {"another scanner",
       [&] {
         // Undoes what the case before may have left: the stored text is the broken one again, and
         // the record is replaced by the first failure with its version lowered by one. Text and
         // hash agree, which leaves the version as the only reason to try again.
         f.store.upsertMessage(m);
         auto older = *record;
         older.scanEngineVersion = PhishingHeuristicsEngine::currentScanEngineVersion() - 1;
         f.store.upsertPhishingScanResult(older);
         return m;
       }},
  };
  for (const auto& c : cases) {
    const Message now = c.change();
    // Read after change() has run, because the second case writes to the store itself. Counting
    // earlier could let that write pass for one made by the scan.
    const auto before = f.scanWrites();
    try {
      PhishingScanService::scanAndPersist(now, f.store, *f.settings, reputation);
    } catch (const PhishingScanFailedBefore&) {
      // Uses ADD_FAILURE rather than FAIL, which would return from the test and skip the remaining
      // case.
      ADD_FAILURE() << c.name << ": not tried again";
    } catch (const PhishingAnalysisError&) {
      // still not judged: tried, and its failure kept anew
    }
    EXPECT_GT(f.scanWrites(), before) << c.name;
  }
}

TEST_F(ScanServiceTest, FinishingAgainChangesNothing) {
  Message m = security_test::fixtureMessage(f.account, f.inbox, "phish_bank", "p3");
  m.bodyPlain = std::string("Dear custmer, yuor acount has ben suspnded. Plese verfy yuor detals imediately at "
                            "https://www.example-bank.com/login or it wil be clsed permanantly todday.");
  f.store.upsertMessage(m);
  const PhishingScanFindings first = PhishingScanService::scanAndPersist(m, f.store, *f.settings, reputation);
  // Switching spelling on after the first scan leaves a current record that lacks the spelling
  // result. The next call has to add the new signal and one sender note to it, and may raise the
  // severity but not lower it.
  f.settings->setPhishingSpellingEnabled(true);
  const PhishingScanFindings spelled = PhishingScanService::scanAndPersist(m, f.store, *f.settings, reputation);
  ASSERT_TRUE(spelled.hasSignal("content.spellingDensity"));
  EXPECT_EQ(spelled.senderNotes.size(), first.senderNotes.size() + 1);
  EXPECT_GE(static_cast<int>(spelled.severity), static_cast<int>(first.severity));
  EXPECT_EQ(f.scanWrites(), 2u) << "the grown findings are written once";
  // The spelling step runs over findings that already contain its result. Were it not repeatable,
  // each round would add another note or another write. The total stays at two: one for the scan
  // and one for the grown findings.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(PhishingScanService::scanAndPersist(m, f.store, *f.settings, reputation), spelled);
    EXPECT_EQ(PhishingScanService::loadPersistedFindingsIfCurrent(m, f.store, *f.settings, reputation), spelled);
  }
  EXPECT_EQ(f.scanWrites(), 2u);
}

TEST_F(ScanServiceTest, ExemptionsAndStaleRecords) {
  const Message m = security_test::fixtureMessage(f.account, f.inbox, "phish_bank", "p4");
  f.store.upsertMessage(m);
  f.settings->setPhishingMasterEnabled(false, std::nullopt);
  // Storing the message has already left calls in the log. Clearing it here makes an empty log
  // afterwards mean that the scan itself did not reach the store.
  f.real.handle->clear();
  EXPECT_EQ(PhishingScanService::scanAndPersist(m, f.store, *f.settings, reputation), PhishingScanFindings::empty());
  EXPECT_TRUE(f.real.handle->calls().empty()) << "the store is not touched";
  f.settings->setPhishingMasterEnabled(true, std::nullopt);

  // A trusted domain is decided from the settings alone, so the log, not cleared since the master
  // switch test, is still empty. The list is emptied afterwards so that the next exemption is
  // tested by itself.
  f.settings->setTrustedDomains({"mail.notify-mailer.example.net"});
  EXPECT_EQ(PhishingScanService::scanAndPersist(m, f.store, *f.settings, reputation), PhishingScanFindings::empty());
  EXPECT_TRUE(f.real.handle->calls().empty());
  f.settings->setTrustedDomains({});

  f.store.insertPhishingNotPhishingSender(f.account, "alerts@notify-mailer.example.net");
  // The sender rule was stored in lower case and must match an address written with capitals.
  Message upper = m;
  upper.from.email = "Alerts@Notify-Mailer.example.net";
  EXPECT_EQ(PhishingScanService::scanAndPersist(upper, f.store, *f.settings, reputation), PhishingScanFindings::empty());
  // Removes the sender rule again. Left in place, it would exempt the message and the rescan below
  // would come back empty.
  for (const auto& rule : f.store.listPhishingNotPhishingRules(f.account)) f.store.deletePhishingNotPhishingRule(rule.id);

  // An old record with the right hash, an empty verdict and version 1. Since only the version is
  // out of date, accepting it would hide the real findings behind "none". The lookup refuses it,
  // and the full scan replaces it with a version 2 record.
  PhishingScanPersistedRecord old{f.account, m.id,
                                  PhishingHeuristicsEngine::computeBodyHash(m.bodyHtml->str(), m.bodyPlain, m.from.email),
                                  PhishingScanFindings::empty().toJson(), instantFromUnixSeconds(1), 1};
  f.store.upsertPhishingScanResult(old);
  EXPECT_EQ(PhishingScanService::loadPersistedFindingsIfCurrent(m, f.store, *f.settings, reputation), std::nullopt);
  EXPECT_NE(PhishingScanService::scanAndPersist(m, f.store, *f.settings, reputation).severity, PhishingSeverity::none);
  EXPECT_EQ(f.store.loadPhishingScanResult(f.account, m.id)->scanEngineVersion, 2);

  // Now version and hash are both current, but "{}" is not complete findings. The lookup treats
  // such a record as absent, neither as a clean result nor as an earlier failure.
  old.scanEngineVersion = 2;
  old.findingsJSON = "{}";
  f.store.upsertPhishingScanResult(old);
  EXPECT_EQ(PhishingScanService::loadPersistedFindingsIfCurrent(m, f.store, *f.settings, reputation), std::nullopt);

  // An exemption by message id returns empty findings without replacing the record. The unreadable
  // "{}" planted above serves as a marker: any rescan would have overwritten it.
  f.store.insertPhishingNotPhishingRule(f.account, m.id);
  EXPECT_EQ(PhishingScanService::scanAndPersist(m, f.store, *f.settings, reputation), PhishingScanFindings::empty());
  EXPECT_EQ(f.store.loadPhishingScanResult(f.account, m.id)->findingsJSON, "{}") << "an exempt message keeps its record";
}

TEST(TrustTexts, RewriteHints) {
  // The wrapper hosts are spread over the message's HTML, its plain text and the HTML passed in,
  // and one is written in mixed case. Although Safe Links and Proofpoint each occur twice, every
  // hint appears once and in a fixed order.
  Message m;
  m.bodyHtml = SharedText(R"(<a href="https://EUR01.SafeLinks.Protection.Outlook.com/?url=x">x</a>)");
  m.bodyPlain = "see https://urldefense.com/v3/x and https://urldefense.proofpoint.com/v2/y";
  const QStringList hints = MailDerivedTrustHints::serverSideRewriteHints(
      QString(R"(<a href="https://eur01.safelinks.protection.outlook.com/?url=y">)"), m);
  EXPECT_EQ(hints, (QStringList{"This message may contain Microsoft Safe Links wrapped links.",
                                "This message may contain Proofpoint URL Defense wrapped links.",
                                "This message may contain Outlook link protection wrapped links."}));
  // The bare word is no hint; a wrapper has to be recognised by more than its name.
  EXPECT_TRUE(MailDerivedTrustHints::serverSideRewriteHints(QString("urldefense")).isEmpty());
}

TEST(TrustTexts, TranscriptAndJoinLinks) {
  Fixture f;
  Message m = security_test::message(f.account, f.inbox, "t1", 1700000000);
  m.from.email = "News@Shop.example.com";
  // Six image hosts under three registrable domains. The two under example.com share the sender's
  // domain and are not external, which leaves tracker.net and other.org, hence the count of 2
  // below.
  m.bodyHtml = SharedText(R"(<img src="https://cdn.shop.example.com/a"><img src="https://img.shop.example.com/b">)"
                          R"(<img src="https://a.tracker.net/1"><img src="https://b.tracker.net/2">)"
                          R"(<img src="https://x.other.org/1"><img src="https://y.other.org/2">)");
  f.settings->setRemoteContentMode(RemoteContentMode::balanced, std::nullopt);
  f.settings->addTrustedSenderEmailForFullRemoteContent("news@shop.example.com");
  PhishingScanFindings findings{PhishingSeverity::medium, {"url.reputation.match", "content.spellingDensity"}, {}, {"n1"}};
  // Nine mismatches exceed the six that are listed in full. The last section then has ten lines,
  // six of them mismatches, and ends by saying that 9 - 6 = 3 more exist.
  for (int i = 0; i < 9; ++i) findings.linkMismatches.push_back({"text" + std::to_string(i), "https://h/" + std::to_string(i), "r"});
  auto sections = TrustTranscript::build(m, findings, *f.settings, false, true);
  // Fatal on purpose: the lines below index into the sections, and reading past the end of a
  // vector is undefined behaviour.
  ASSERT_EQ(sections.size(), 3u);
  EXPECT_EQ(sections[0].lines[5], "Trusted sender (full remote HTML): Yes \u2014 news@shop.example.com");
  EXPECT_EQ(sections[1].lines[1], "Distinct external http(s) registrable domains referenced (approx.): 2");
  EXPECT_TRUE(sections[1].lines[2].startsWith("This From address is on your trusted-sender list"));
  // Spelling is named first although its id comes second in the findings, so the wording does not
  // simply follow the order of the ids.
  EXPECT_EQ(sections[2].lines[1], "Warning signs: unusual spelling; a link is on a list of unsafe sites");
  // Internal names never reach the user: every family in words, an unknown one said plainly.
  EXPECT_EQ(TrustTranscript::warningSignsLine({"link.anchorMismatch", "sender.replyToDiffers", "x.new"}),
            QString::fromUtf8("Warning signs: a link\u2019s text names another address than it opens; replies would go to "
                              "another address; another warning sign"));
  // The two ids differ only in the file extension and belong to one family, so the phrase appears
  // once.
  EXPECT_EQ(TrustTranscript::warningSignsLine({"attachment.executableExtension.exe", "attachment.executableExtension.bat"}),
            "Warning signs: an attachment can run a program");
  EXPECT_EQ(TrustTranscript::warningSignsLine({}), QString());
  for (const auto& line : sections[0].lines) EXPECT_FALSE(line.contains("id:")) << line.toStdString();
  EXPECT_EQ(sections[2].lines.size(), 1 + 1 + 1 + 6 + 1);
  EXPECT_EQ(sections[2].lines.back(), "\u2026 and 3 more mismatches.");
  // With the first flag set, the second section ends after two lines and the trusted-sender line
  // seen at index 2 is gone.
  EXPECT_EQ(TrustTranscript::build(m, findings, *f.settings, true, true)[1].lines.size(), 2);
  // Without findings, and with both flags off, the remote-content section is left out. The
  // advisory section moves up to index 1 and says that nothing fired.
  sections = TrustTranscript::build(m, std::nullopt, *f.settings, false, false);
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[1].lines, QStringList{"No advisory heuristics fired for this message (or scanning is off)."});
  EXPECT_EQ(TrustTranscript::whyBrokenBullets(false, RemoteContentMode::strict, false).size(), 1);
  EXPECT_EQ(TrustTranscript::whyBrokenBullets(true, RemoteContentMode::strict, false).size(), 5);

  // The link stands in brackets and is followed by a full stop. Neither may end up in the host,
  // which is also shown in lower case.
  const auto lines = JoinUrlIntegrity::chipLines(std::nullopt, "me@example.test", std::nullopt,
                                                 QString("Join here (https://Meet.Example.org/j/123).") );
  ASSERT_EQ(lines.size(), 4);
  EXPECT_EQ(lines[0], "Meeting / join link host: meet.example.org");
  EXPECT_EQ(lines[1], "Organizer is not shown \u2014 compare the link with who invited you.");
  // A known organizer is not enough: without a link in either text there is nothing to compare, so
  // no lines are produced.
  EXPECT_TRUE(JoinUrlIntegrity::chipLines(MailAddress{std::nullopt, "o@Corp.example"}, "me", QString("room 4"),
                                          std::nullopt)
                  .isEmpty());
}
