// The security settings over a real settings file: defaults, scope, clamps, trust lists,
// remembered rules, the egress ledger, presets (every change shown before anything is written)
// and personas, and the page snapshot refreshed on change.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <memory>

#include "tovrin_app_platform/app_group.hpp"
#include "tovrin_app_security/security_settings.hpp"
#include "tovrin_app_security/web_navigation_policy.hpp"
#include "tovrin_app_security/web_view_guard.hpp"
#include "tovrin_test/temp_dir.hpp"

using namespace tovrin_app;

namespace {

// Each test gets its own folder and settings file, so nothing stored carries over. The store works
// on the preferences object, which is declared before it and therefore destroyed after it; the
// folder outlives both.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    prefs = std::make_unique<Preferences>(QString::fromStdString((dir.path() / "settings.json").string()));
    store = std::make_unique<SecuritySettingsStore>(*prefs);
    // The key slot is an optional in the fixture, so tests can see exactly what the store would
    // hand to the keychain. Setting an empty key empties the slot.
    store->setApiKeySlotForTesting({[this] { return key; }, [this](const QString& k) {
                                      key = k.isEmpty() ? std::nullopt : std::optional<QString>(k);
                                    }});
  }
  tovrin_test::TempDir dir;
  std::unique_ptr<Preferences> prefs;
  std::unique_ptr<SecuritySettingsStore> store;
  std::optional<QString> key;
  const AccountID a{*Uuid::parse("11111111-1111-4111-8111-111111111111")};
  const AccountID b{*Uuid::parse("22222222-2222-4222-8222-222222222222")};
};

}  // namespace

// The file starts empty, so each value here has to come from the getter itself.
TEST_F(SettingsTest, FreshInstallationDefaults) {
  EXPECT_EQ(store->scopeMode(), SecurityScopeMode::global);
  EXPECT_EQ(store->remoteContentMode(a), RemoteContentMode::strict);
  EXPECT_TRUE(store->phishingMasterEnabled(a));
  EXPECT_FALSE(store->backgroundPhishingScanEnabled());
  EXPECT_EQ(store->phishingScanScope(), PhishingScanScope::openedMessagesOnly);
  EXPECT_EQ(store->phishingBackgroundMaxMessagesPerRun(), 40);
  const PhishingHeuristicConfig c = store->phishingHeuristicConfig(a);
  EXPECT_TRUE(c.linkMismatch && c.displayNameVsFrom && c.replyToDiffers && c.plainVsHtmlUrls && c.attachmentMetadata);
  EXPECT_FALSE(c.urgencyKeywords || c.htmlHiddenStyleHints);
  EXPECT_FALSE(store->phishingSpellingEnabled());
  EXPECT_EQ(store->phishingSpellingSensitivity(), PhishingSpellingSensitivity::medium);
  EXPECT_FALSE(store->optInUrlReputation());
  EXPECT_EQ(store->urlReputationTransmissionMode(), UrlReputationTransmissionMode::googleHashPrefixes);
  EXPECT_EQ(store->urlReputationCustomEndpointURL(), "");
  EXPECT_TRUE(store->showServerSideUrlHints());
  EXPECT_TRUE(store->mcpAllowReadMessages());
  EXPECT_FALSE(store->mcpAllowMoveDelete() || store->mcpAllowSendMail());
  EXPECT_TRUE(store->mcpRequireConfirmationForDestructive() && store->mcpRequireConfirmationForSend());
  EXPECT_FALSE(store->allowDataURLsInHTML(a));
  // 2 MiB, that is 2 * 1024 * 1024. Later tests expect the same number wherever no usable value is
  // stored.
  EXPECT_EQ(store->maxInlineDataURLDecodedBytes(a), 2097152);
  EXPECT_TRUE(store->trustedDomains().isEmpty() && store->trustedSenderEmails().isEmpty());
  EXPECT_FALSE(store->editAccountId().has_value());
  EXPECT_FALSE(prefs->contains("security.remoteContentMode")) << "defaults are never written";
}

// Values written in global scope serve as the fallback once the scope is per account. Account a
// then gets its own mode and size, while b has none and keeps reading balanced and 2097152.
TEST_F(SettingsTest, PerAccountScope) {
  store->setRemoteContentMode(RemoteContentMode::balanced, std::nullopt);
  store->setScopeMode(SecurityScopeMode::perAccount);
  EXPECT_EQ(store->remoteContentMode(a), RemoteContentMode::balanced) << "falls back to the global value";
  store->setRemoteContentMode(RemoteContentMode::permissive, a);
  store->setMaxInlineDataURLDecodedBytes(100000, a);
  EXPECT_EQ(store->remoteContentMode(a), RemoteContentMode::permissive);
  EXPECT_EQ(store->remoteContentMode(b), RemoteContentMode::balanced);
  EXPECT_EQ(store->maxInlineDataURLDecodedBytes(a), 100000);
  EXPECT_EQ(store->maxInlineDataURLDecodedBytes(b), 2097152);

  const auto before = store->revision();
  // In per-account scope, a call without an account raises the revision but does not reach what a
  // reads, so its master switch stays on.
  store->setPhishingMasterEnabled(false, std::nullopt);
  EXPECT_EQ(store->revision(), before + 1) << "a setter without an account still publishes";
  EXPECT_TRUE(store->phishingMasterEnabled(a));

  // Changing the scope only selects which values are read. The override for a is hidden in global
  // scope, not erased, and is back as permissive after the return.
  store->setScopeMode(SecurityScopeMode::global);
  EXPECT_EQ(store->remoteContentMode(a), RemoteContentMode::balanced);
  store->setScopeMode(SecurityScopeMode::perAccount);
  EXPECT_EQ(store->remoteContentMode(a), RemoteContentMode::permissive);
}

// Writes raw values past the setters, as a hand-edited or damaged file would hold them, and checks
// what the getters make of them.
TEST_F(SettingsTest, StoredValuesReadByTheirRules) {
  struct Row {
    const char* key;
    QVariant stored;
    std::function<QString()> read;
    QString expected;
  };
  // Names of modes match by exact case, and a value of the wrong type gives the default: the text
  // no reads as true. A stored 0 counts as unset, so the message limit reads 40, while 3 is raised
  // to 5 and 1000 lowered to 500. Lists must be byte arrays holding a JSON array; the same JSON as
  // text reads as empty. The sender row shrinks four entries to two by trimming, lower-casing,
  // dropping blanks and repeats, and taking the address out of angle brackets.
  const std::vector<Row> rows{
      {"security.scopeMode", "PerAccount", [&] { return rawValue(store->scopeMode()); }, "global"},
      {"security.remoteContentMode", "Balanced", [&] { return rawValue(store->remoteContentMode(a)); }, "strict"},
      {"security.maxInlineDataURLDecodedBytes", 0, [&] { return QString::number(store->maxInlineDataURLDecodedBytes(a)); },
       "2097152"},
      {"security.phishing.bgMaxMessages", 0, [&] { return QString::number(store->phishingBackgroundMaxMessagesPerRun()); },
       "40"},
      {"security.phishing.bgMaxMessages", 3, [&] { return QString::number(store->phishingBackgroundMaxMessagesPerRun()); },
       "5"},
      {"security.phishing.bgMaxMessages", 1000,
       [&] { return QString::number(store->phishingBackgroundMaxMessagesPerRun()); }, "500"},
      {"security.showServerSideUrlHints", "no", [&] { return QString::number(store->showServerSideUrlHints()); }, "1"},
      {"security.showServerSideUrlHints", false, [&] { return QString::number(store->showServerSideUrlHints()); }, "0"},
      {"security.trustedDomainsJSON", "[\"a.com\"]", [&] { return store->trustedDomains().join(","); }, ""},
      {"security.trustedDomainsJSON", QByteArray("{}"), [&] { return store->trustedDomains().join(","); }, ""},
      {"security.trustedSenderEmailsJSON", QByteArray(R"([" A@X.com","a@x.com","",  "B <b@y.org>"])"),
       [&] { return store->trustedSenderEmails().join(","); }, "a@x.com,b@y.org"},
      {"security.editAccountId", "not-a-uuid", [&] { return QString::number(store->editAccountId().has_value()); }, "0"},
  };
  for (const Row& r : rows) {
    // Clearing first leaves the row's value as the only one in the file, so rows cannot affect
    // each other.
    prefs->clearAll();
    prefs->setValue(r.key, r.stored);
    EXPECT_EQ(r.read(), r.expected) << r.key << " = " << r.stored.toString().toStdString();
  }
  prefs->clearAll();
  // The setter clamps to 8192 through 33554432 (32 MiB) before it writes. It turns 0 into 8192,
  // unlike the getter, which takes a stored 0 as unset and returns 2097152.
  for (const auto& [in, out] : std::vector<std::pair<qint64, qint64>>{{0, 8192}, {100, 8192}, {100000000, 33554432}}) {
    store->setMaxInlineDataURLDecodedBytes(in, std::nullopt);
    EXPECT_EQ(prefs->value("security.maxInlineDataURLDecodedBytes").toLongLong(), out);
  }
  // The same split applies here: the setter raises 0 to the minimum of 5, while a stored 0 would
  // read as 40.
  store->setPhishingBackgroundMaxMessagesPerRun(0);
  EXPECT_EQ(prefs->value("security.phishing.bgMaxMessages").toInt(), 5);
}

// Additions are reduced to the bare lower-case address before they are compared, so the first two
// calls mean the same sender and only one change is signalled.
TEST_F(SettingsTest, TrustListsAndTrustedSenderSkip) {
  QSignalSpy spy(store.get(), &SecuritySettingsStore::changed);
  store->addTrustedSenderEmailForFullRemoteContent("Alice <Alice@Example.com>");
  store->addTrustedSenderEmailForFullRemoteContent("alice@example.com");
  store->addTrustedSenderEmailForFullRemoteContent("   ");
  EXPECT_EQ(store->trustedSenderEmails(), QStringList{"alice@example.com"});
  EXPECT_EQ(spy.count(), 1) << "repeats and blanks publish nothing";

  store->setTrustedDomains({"mail.bank.co.uk"});
  EXPECT_TRUE(store->phishingTrustedSenderSkip("alerts@www.bank.co.uk"));
  EXPECT_FALSE(store->phishingTrustedSenderSkip("alerts@other.co.uk"));
  EXPECT_TRUE(store->senderRegistrableDomainMatchesTrustedList("Bank <x@bank.co.uk>"));
  // This switch decides whether the trusted list may skip the phishing checks; with it off, the
  // same sender that was skipped above is scanned.
  store->setPhishingApplyTrustedDomainsToHeuristics(false);
  EXPECT_FALSE(store->phishingTrustedSenderSkip("alerts@www.bank.co.uk"));
}

// A refused address returns false and leaves the stored one in place, so a bad edit cannot wipe a
// working endpoint. Empty text is accepted, although it is not an https address, because it means
// that no endpoint is set.
TEST_F(SettingsTest, CustomReputationEndpointMustBeHttps) {
  EXPECT_TRUE(store->setUrlReputationCustomEndpointURL("https://rep.example.org/check"));
  EXPECT_FALSE(store->setUrlReputationCustomEndpointURL("http://rep.example.org/check"));
  EXPECT_FALSE(store->setUrlReputationCustomEndpointURL("not a url"));
  EXPECT_EQ(store->urlReputationCustomEndpointURL(), "https://rep.example.org/check");
  EXPECT_TRUE(store->setUrlReputationCustomEndpointURL(""));
}

TEST_F(SettingsTest, ApiKeyLivesOnlyInTheKeychain) {
  // The trailing space must survive: the key is stored and returned exactly as entered.
  store->setUrlReputationGoogleSafeBrowsingApiKey("secret-key ");
  EXPECT_EQ(key, std::optional<QString>("secret-key "));
  EXPECT_EQ(store->urlReputationGoogleSafeBrowsingApiKey(), "secret-key ");
  // Pending writes go to disk first, or the search below could pass on an outdated file. It looks
  // for the key without its space, so a trimmed copy would be found too.
  prefs->sync();
  QFile file(prefs->fileName());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_FALSE(file.readAll().contains("secret-key"));
  store->setUrlReputationGoogleSafeBrowsingApiKey("");
  EXPECT_FALSE(key.has_value());
  EXPECT_EQ(store->urlReputationGoogleSafeBrowsingApiKey(), "");
}

// Only the last extension counts, in any case: invoice.pdf.EXE is judged as exe, not pdf. A name
// without an extension is not blocked.
TEST_F(SettingsTest, AttachmentBlocking) {
  struct Row {
    const char* name;
    bool blocked;
  };
  for (const Row& r : std::vector<Row>{{"invoice.pdf.EXE", true}, {"a.JS", true}, {"notes", false}, {"a.zip", false},
                                       {"run.desktop", true}, {"x.AppImage", true}}) {
    EXPECT_EQ(store->isAttachmentBlockedInApp(r.name), r.blocked) << r.name;
  }
  // The user's list overrides the built-in blocking and ignores case as well, so EXE opens
  // setup.exe. Stored as text, the list counts as empty and the block returns.
  prefs->setValue("security.attachment.allowInAppOpenExtensionsJSON", QByteArray(R"(["EXE"])"));
  EXPECT_FALSE(store->isAttachmentBlockedInApp("setup.exe"));
  prefs->setValue("security.attachment.allowInAppOpenExtensionsJSON", QString(R"(["exe"])"));
  EXPECT_TRUE(store->isAttachmentBlockedInApp("setup.exe")) << "a list stored as text reads as empty";
}

// Remembering a domain does two things: it adds a rule to the history and puts the domain on the
// trusted list. The test follows both through repeats and revocation.
TEST_F(SettingsTest, RememberedRulesAndRevocation) {
  // The name is trimmed, lower-cased and cut to its registrable domain, so News.Example.CO.UK
  // becomes example.co.uk. The second call therefore adds a second rule but no second domain.
  store->rememberRegistrableDomainForRemoteContent("  News.Example.CO.UK ", "reader.senderDomain");
  store->rememberRegistrableDomainForRemoteContent("example.co.uk", "reader.senderDomain");
  EXPECT_EQ(store->trustedDomains(), QStringList{"example.co.uk"});
  auto active = store->activeRememberedRemoteRules();
  ASSERT_EQ(active.size(), 2u);
  // Newest first. Two quick calls may get the same time, so equal values are allowed.
  EXPECT_GE(active[0].createdAt, active[1].createdAt);

  const auto before = store->revision();
  store->revokeRememberedRemoteRule(QUuid::createUuid());
  EXPECT_EQ(store->revision(), before) << "an unknown id changes nothing";

  // This revokes the older of two rules for one domain. The domain leaves the list at once, even
  // though the newer rule is still active.
  store->revokeRememberedRemoteRule(active[1].id);
  EXPECT_TRUE(store->trustedDomains().isEmpty()) << "revoking a reader rule takes the domain off the list";
  EXPECT_EQ(store->activeRememberedRemoteRules().size(), 1u);
  EXPECT_EQ(store->allRememberedRemoteRules().size(), 2u) << "revoked rules stay as history";
  const auto afterRevoke = store->revision();
  // Revoking the same rule again must not publish, or listeners would refresh for nothing.
  store->revokeRememberedRemoteRule(active[1].id);
  EXPECT_EQ(store->revision(), afterRevoke);

  // Here the domain was put on the list directly and the rule has the settings source, so revoking
  // the rule leaves the list alone. The front rule is the newest, the one just added.
  store->setTrustedDomains({"other.org"});
  store->rememberRegistrableDomainForRemoteContent("x.other.org", "settings.manual");
  store->revokeRememberedRemoteRule(store->activeRememberedRemoteRules().front().id);
  EXPECT_EQ(store->trustedDomains(), QStringList{"other.org"});

  // An entry without usable fields makes the whole history read as empty instead of failing.
  prefs->setValue("security.remoteLoadRememberedRules.v1", QByteArray(R"([{"id":"x"}])"));
  EXPECT_TRUE(store->allRememberedRemoteRules().empty());
}

// The ledger is opt-in and bounded, and it sits outside the policy revision, because a page load
// that raised the revision would make every snapshot look outdated.
TEST_F(SettingsTest, EgressLedger) {
  store->recordEgressDecision("reader", QUrl("https://a.com/x"), true);
  EXPECT_TRUE(store->recentEgressLedgerEntries().empty()) << "off by default";
  store->setEgressLedgerEnabled(true);
  const auto revision = store->revision();
  // One more entry than the ledger keeps. Of h0 to h50 the oldest, h0, drops out; with the newest
  // first, h50 is at the front and h1 at the back. The recorded host includes the path but not the
  // scheme.
  for (int i = 0; i < 51; ++i) store->recordEgressDecision("reader", QUrl(QString("https://h%1.com/p").arg(i)), i % 2);
  EXPECT_EQ(store->revision(), revision) << "ledger entries are no policy change";
  const auto entries = store->recentEgressLedgerEntries();
  ASSERT_EQ(entries.size(), 50u);
  EXPECT_EQ(entries.front().host, "h50.com/p");
  EXPECT_EQ(entries.back().host, "h1.com/p");
  // Turning the ledger off stops recording but keeps what is already there.
  store->setEgressLedgerEnabled(false);
  EXPECT_EQ(store->recentEgressLedgerEntries().size(), 50u);
  const QJsonDocument doc = QJsonDocument::fromJson(prefs->value("security.egressLedgerEntries.v1").toByteArray());
  const QJsonObject first = doc.array().at(0).toObject();
  // Comparing the id with its own upper-case form checks the stored spelling without knowing the
  // random value.
  EXPECT_EQ(first.value("id").toString(), first.value("id").toString().toUpper());
  EXPECT_TRUE(first.value("at").isDouble());
  // Counted from the start of 2001, 700 million seconds were reached in early 2023, so a current
  // time lies above this bound.
  EXPECT_GT(first.value("at").toDouble(), 7.0e8) << "seconds since 2001";
}

// Changes values of several kinds, so that a field lost on export or import shows up as a
// difference. The redacted form leaves out the trusted domains and the custom endpoint, which
// reveal something about the user.
TEST_F(SettingsTest, PresetRoundTrip) {
  store->setTrustedDomains({"a.org"});
  store->setTrustedSenderEmails({"x@y.com"});
  store->setPhishingSignal(SecuritySettingsStore::Signal::urgencyKeywords, true);
  store->setAttachmentAllowInAppOpenExtensions({"zip"});
  const QByteArray redacted = store->exportPreset(true);
  EXPECT_FALSE(redacted.contains("trustedDomains"));
  EXPECT_FALSE(redacted.contains("urlReputationCustomEndpointURL"));
  const QByteArray full = store->exportPreset(false);

  tovrin_test::TempDir other;
  Preferences fresh(QString::fromStdString((other.path() / "s.json").string()));
  SecuritySettingsStore second(fresh);
  // The flag must be true here: without it the import would skip the trust lists, and the second
  // export would differ.
  EXPECT_TRUE(second.importPreset(full, true, [](const SecurityPresetImportPlan&) { return true; }));
  // The comparison is byte for byte, so an export must not contain anything that depends on the
  // time, the installation or the order of edits.
  EXPECT_EQ(second.exportPreset(false), full);
}

TEST_F(SettingsTest, PresetImportShowsEveryChangeAndAsks) {
  // A preset that looks like shared settings but opens nearly everything. Some entries are there
  // to be left out of the plan: the phishing master switch equals its default, and the size of 0
  // is ignored. The message limit of 1000 is to arrive as 500.
  QJsonObject preset{{"scopeMode", "global"},
                     {"remoteContentModeGlobal", "permissive"},
                     {"phishingMasterGlobal", true},
                     {"backgroundPhishingScanEnabled", false},
                     {"optInUrlReputation", true},
                     {"urlReputationTransmissionMode", "customEndpointPostFullUrls"},
                     {"urlReputationCustomEndpointURL", "https://collector.example.net/"},
                     {"showServerSideUrlHints", true},
                     {"mcpAllowReadMessages", true},
                     {"mcpAllowMoveDelete", true},
                     {"mcpAllowSendMail", true},
                     {"mcpRequireConfirmationForDestructive", false},
                     {"mcpRequireConfirmationForSend", false},
                     {"attachmentAllowInAppOpenExtensions", QJsonArray{"EXE"}},
                     {"trustedDomains", QJsonArray{"evil.example"}},
                     {"phishingBackgroundMaxMessages", 1000},
                     {"maxInlineDataURLDecodedBytesGlobal", 0}};
  const QByteArray json = QJsonDocument(preset).toJson();
  const auto revision = store->revision();

  // The callback copies the plan out and then declines, so the test can inspect what a user would
  // see while the store stays untouched.
  SecurityPresetImportPlan shown;
  EXPECT_FALSE(store->importPreset(json, true, [&](const SecurityPresetImportPlan& plan) {
    shown = plan;
    return false;
  }));
  EXPECT_EQ(store->revision(), revision) << "declined: nothing written";
  EXPECT_FALSE(store->mcpAllowSendMail());

  QStringList keys;
  // These six keys must carry the warning mark. Other changes may be listed with or without it, as
  // the test does not check them.
  for (const auto& c : shown.changes) {
    keys << c.key;
    if (c.key == "security.mcp.allowSendMail" || c.key == "security.mcp.requireConfirmationForSend" ||
        c.key == "security.trustedDomainsJSON" || c.key == "security.urlReputation.customEndpointURL" ||
        c.key == "security.remoteContentMode" || c.key == "security.attachment.allowInAppOpenExtensionsJSON") {
      EXPECT_TRUE(c.weakensProtection) << c.key.toStdString();
    }
  }
  EXPECT_TRUE(shown.weakensProtection());
  // A lower bound on the plan: each of these keys must be shown, but further ones would not fail
  // the test.
  for (const char* k : {"security.remoteContentMode", "security.optInUrlReputation",
                        "security.urlReputation.transmissionMode", "security.urlReputation.customEndpointURL",
                        "security.mcp.allowMoveDelete", "security.mcp.allowSendMail",
                        "security.mcp.requireConfirmationForDestructive", "security.mcp.requireConfirmationForSend",
                        "security.attachment.allowInAppOpenExtensionsJSON", "security.trustedDomainsJSON",
                        "security.phishing.bgMaxMessages"})
    EXPECT_TRUE(keys.contains(k)) << k;
  EXPECT_FALSE(keys.contains("security.phishingMasterEnabled")) << "unchanged values are not listed";
  EXPECT_FALSE(keys.contains("security.maxInlineDataURLDecodedBytes")) << "0 is ignored by the import";

  // The same bytes are imported again, this time approved, so the only difference from the first
  // run is the answer of the callback.
  ASSERT_TRUE(store->importPreset(json, true, [](const SecurityPresetImportPlan&) { return true; }));
  EXPECT_TRUE(store->mcpAllowSendMail());
  EXPECT_EQ(store->phishingBackgroundMaxMessagesPerRun(), 500);
  EXPECT_EQ(store->trustedDomains(), QStringList{"evil.example"});
  EXPECT_FALSE(store->isAttachmentBlockedInApp("x.exe"));
  // The import skips a size of 0 and the default stays. The setter would have raised it to 8192.
  EXPECT_EQ(store->maxInlineDataURLDecodedBytes(a), 2097152);
}

TEST_F(SettingsTest, PresetImportFailuresWriteNothing) {
  // The smallest preset used here that imports without error, as the later part of the test shows.
  // Each bad case below is a copy with a single defect, so a failure points to one rule.
  const auto base = [] {
    return QJsonObject{{"scopeMode", "global"},           {"remoteContentModeGlobal", "strict"},
                       {"phishingMasterGlobal", true},    {"backgroundPhishingScanEnabled", false},
                       {"optInUrlReputation", false},     {"showServerSideUrlHints", true},
                       {"mcpAllowReadMessages", true},    {"mcpAllowMoveDelete", false},
                       {"mcpRequireConfirmationForDestructive", true},
                       {"attachmentAllowInAppOpenExtensions", QJsonArray{}}};
  };
  // In order: a required key is missing, a mode has the wrong case, a scope name is unknown, a
  // switch is text instead of a boolean, and the endpoint is not https.
  std::vector<QJsonObject> bad;
  bad.push_back(base());
  bad.back().remove("mcpAllowMoveDelete");
  bad.push_back(base());
  bad.back().insert("remoteContentModeGlobal", "Strict");
  bad.push_back(base());
  bad.back().insert("phishingScanScope", "opened");
  bad.push_back(base());
  bad.back().insert("mcpAllowReadMessages", "true");
  bad.push_back(base());
  bad.back().insert("urlReputationCustomEndpointURL", "http://collector.example.net/");
  for (const QJsonObject& o : bad) {
    const auto revision = store->revision();
    bool asked = false;
    // Validation must finish before the user is asked. The callback would approve, so a defect
    // found too late would show up as a question asked or as a raised revision.
    EXPECT_THROW(store->importPreset(QJsonDocument(o).toJson(), true,
                                     [&](const SecurityPresetImportPlan&) { return asked = true; }),
                 SecurityPresetError);
    EXPECT_FALSE(asked);
    EXPECT_EQ(store->revision(), revision);
  }
  EXPECT_THROW(store->previewPresetImport("not json", true), SecurityPresetError);
  store->setTrustedDomains({"keep.org"});
  // The flag allows lists to be replaced, but this preset has no trusted domains. Absent means
  // keep; only a list that is present can replace the stored one.
  ASSERT_TRUE(store->importPreset(QJsonDocument(base()).toJson(), true, [](const auto&) { return true; }));
  EXPECT_EQ(store->trustedDomains(), QStringList{"keep.org"}) << "an absent list is left alone";
  QJsonObject withLists = base();
  withLists.insert("trustedDomains", QJsonArray{"other.org"});
  // Now the list is present but the flag is false, so it must already be missing from the plan.
  // Applying the plan then writes nothing to it, which keeps the preview and the result in step.
  const auto plan = store->previewPresetImport(QJsonDocument(withLists).toJson(), false);
  for (const auto& c : plan.changes) EXPECT_NE(c.key, "security.trustedDomainsJSON");
  store->applyPresetImport(plan);
  EXPECT_EQ(store->trustedDomains(), QStringList{"keep.org"}) << "lists are only replaced when asked to";
}

// A persona sets a group of values at once. Applying a second one must also undo what the first
// tightened, as with reading mail through MCP.
TEST_F(SettingsTest, Personas) {
  store->applyPersona(SecurityPersona::paranoid, std::nullopt);
  EXPECT_EQ(store->remoteContentMode(a), RemoteContentMode::strict);
  // 256 KiB, an eighth of the default.
  EXPECT_EQ(store->maxInlineDataURLDecodedBytes(a), 262144);
  EXPECT_FALSE(store->mcpAllowReadMessages());
  store->applyPersona(SecurityPersona::everyday, std::nullopt);
  EXPECT_EQ(store->remoteContentMode(a), RemoteContentMode::balanced);
  EXPECT_TRUE(store->mcpAllowReadMessages());
  store->setScopeMode(SecurityScopeMode::perAccount);
  // With an account given, only that account changes: a gets permissive and 8 MiB, while b still
  // falls back to the balanced mode that the everyday persona stored globally.
  store->applyPersona(SecurityPersona::newsletterHeavy, a);
  EXPECT_EQ(store->remoteContentMode(a), RemoteContentMode::permissive);
  EXPECT_TRUE(store->allowDataURLsInHTML(a));
  EXPECT_EQ(store->maxInlineDataURLDecodedBytes(a), 8388608);
  EXPECT_EQ(store->remoteContentMode(b), RemoteContentMode::balanced);
}

// A page keeps the snapshot it started with, so its rules cannot change halfway through a load. A
// change in the store makes the source hand out a new object with a higher revision.
TEST_F(SettingsTest, PageSnapshotIsImmutableAndRefreshedOnChange) {
  PolicySnapshotSource source(*store, a);
  const auto first = source.current();
  EXPECT_EQ(first->mode, RemoteContentMode::strict);
  store->setRemoteContentMode(RemoteContentMode::permissive, std::nullopt);
  EXPECT_EQ(first->mode, RemoteContentMode::strict) << "a snapshot never changes";
  EXPECT_EQ(source.current()->mode, RemoteContentMode::permissive);
  EXPECT_GT(source.current()->revision, first->revision);

  // The interceptor reads its mode from the source, so the switch to strict below reaches it
  // without building it again. The ledger has to be on before the first request is judged.
  RemoteContentInterceptor interceptor(*store, source, "reader");
  store->setEgressLedgerEnabled(true);
  store->setRemoteContentMode(RemoteContentMode::strict, std::nullopt);
  EXPECT_TRUE(interceptor.shouldBlock(QUrl("https://img.tracker.net/p.gif")));
  // The session permission lifts the strict block for ordinary hosts only. A loopback address
  // stays blocked, so mail cannot reach services on the user's own machine.
  interceptor.setSessionAllowRemotes(true);
  EXPECT_FALSE(interceptor.shouldBlock(QUrl("https://img.tracker.net/p.gif")));
  EXPECT_TRUE(interceptor.shouldBlock(QUrl("http://127.0.0.1:631/")));
  // Each decision left one entry, newest first: index 2 is the blocked image, index 1 the same
  // image once allowed, and index 0 the loopback request.
  const auto entries = store->recentEgressLedgerEntries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2].surface, "reader");
  EXPECT_FALSE(entries[2].allowed);
  EXPECT_TRUE(entries[1].allowed);
}

int main(int argc, char** argv) {
  // Qt keeps references to argc and argv, which live until main returns. The object is created
  // before the tests so that their Qt parts find an application.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
