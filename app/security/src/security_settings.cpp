/*
 * Keeps the security settings in a key/value preference store and turns them into typed values and
 * policy snapshots. A read takes the stored value, then usually a built-in default, and falls back
 * to a fixed choice when the text is not recognised. A setter stores first and then raises
 * revision_ and emits changed, so listeners read the new value. Four settings can also hold one
 * copy per account, chosen by the scope mode. The API key goes through apiKeySlot_ to the keychain
 * instead, and listLock_ guards the read, edit and write-back of the remembered rules and the
 * egress ledger.
 */
#include "tovrin_app_security/security_settings.hpp"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaType>
#include <algorithm>

#include "tovrin_app_platform/app_clock.hpp"
#include "tovrin_app_platform/app_group.hpp"
#include "tovrin_app_platform/keychain.hpp"
#include "tovrin_app_platform/public_suffix.hpp"
#include "tovrin_app_security/web_url_policy.hpp"

namespace tovrin_app {

namespace {

namespace K {
// These texts are the stored names, so altering one cuts existing users off from the value they
// saved under it. In per-account mode some of them also serve as prefixes, followed by a dot and
// the account's UUID.
const QString scopeMode = QStringLiteral("security.scopeMode");
const QString editAccountId = QStringLiteral("security.editAccountId");
const QString remoteContentMode = QStringLiteral("security.remoteContentMode");
const QString phishingMaster = QStringLiteral("security.phishingMasterEnabled");
const QString backgroundScan = QStringLiteral("security.backgroundPhishingScanEnabled");
const QString trustedDomains = QStringLiteral("security.trustedDomainsJSON");
const QString optInReputation = QStringLiteral("security.optInUrlReputation");
const QString showHints = QStringLiteral("security.showServerSideUrlHints");
const QString mcpRead = QStringLiteral("security.mcp.allowReadMessages");
const QString mcpMoveDelete = QStringLiteral("security.mcp.allowMoveDelete");
const QString mcpSend = QStringLiteral("security.mcp.allowSendMail");
const QString mcpConfirmDestructive = QStringLiteral("security.mcp.requireConfirmationForDestructive");
const QString mcpConfirmSend = QStringLiteral("security.mcp.requireConfirmationForSend");
const QString attachmentAllow = QStringLiteral("security.attachment.allowInAppOpenExtensionsJSON");
const QString rememberedRules = QStringLiteral("security.remoteLoadRememberedRules.v1");
const QString ledgerEnabled = QStringLiteral("security.egressLedgerEnabled");
const QString ledgerEntries = QStringLiteral("security.egressLedgerEntries.v1");
const QString scanScope = QStringLiteral("security.phishing.scanScope");
const QString bgMax = QStringLiteral("security.phishing.bgMaxMessages");
const QString bgWiFi = QStringLiteral("security.phishing.bgWiFiOnly");
const QString applyTrusted = QStringLiteral("security.phishing.applyTrustedDomains");
const QString sigLink = QStringLiteral("security.phishing.sig.linkMismatch");
const QString sigDisplay = QStringLiteral("security.phishing.sig.displayName");
const QString sigReplyTo = QStringLiteral("security.phishing.sig.replyTo");
const QString sigUrgency = QStringLiteral("security.phishing.sig.urgency");
const QString sigPlainVsHtml = QStringLiteral("security.phishing.sig.plainVsHtml");
const QString sigHidden = QStringLiteral("security.phishing.sig.hiddenHtml");
const QString sigAttachment = QStringLiteral("security.phishing.sig.attachment");
const QString spellingEnabled = QStringLiteral("security.phishing.spellingEnabled");
const QString spellingSensitivity = QStringLiteral("security.phishing.spellingSensitivity");
const QString transmission = QStringLiteral("security.urlReputation.transmissionMode");
const QString customEndpoint = QStringLiteral("security.urlReputation.customEndpointURL");
const QString allowDataURLs = QStringLiteral("security.allowDataURLsInHTML");
const QString maxInline = QStringLiteral("security.maxInlineDataURLDecodedBytes");
const QString trustedSenders = QStringLiteral("security.trustedSenderEmailsJSON");
}  // namespace K

// The registered defaults (answered when nothing is stored; never written).
QVariant registeredDefault(const QString& key) {
  // Built once, on the first call. A key without an entry, such as editAccountId or
  // trustedDomains, yields an invalid QVariant, which the readers turn into an empty or fallback
  // result.
  static const QHash<QString, QVariant> table{
      {K::scopeMode, QStringLiteral("global")},
      {K::remoteContentMode, QStringLiteral("strict")},
      {K::phishingMaster, true},
      {K::backgroundScan, false},
      {K::optInReputation, false},
      {K::showHints, true},
      {K::mcpRead, true},
      {K::mcpMoveDelete, false},
      {K::mcpSend, false},
      {K::mcpConfirmDestructive, true},
      {K::mcpConfirmSend, true},
      {K::attachmentAllow, QByteArray("[]")},
      {K::ledgerEnabled, false},
      {K::scanScope, QStringLiteral("opened_only")},
      {K::bgMax, 40},
      {K::bgWiFi, false},
      {K::applyTrusted, true},
      {K::sigLink, true},
      {K::sigDisplay, true},
      {K::sigReplyTo, true},
      {K::sigUrgency, false},
      {K::sigPlainVsHtml, true},
      {K::sigHidden, false},
      {K::sigAttachment, true},
      {K::spellingEnabled, false},
      {K::spellingSensitivity, QStringLiteral("medium")},
      {K::transmission, QStringLiteral("googleHashPrefixes")},
      {K::customEndpoint, QString()},
      {K::allowDataURLs, false},
      {K::maxInline, qint64(SecuritySettingsStore::defaultInlineDataURLBytes)},
  };
  return table.value(key);
}

// Accepts text as well as real booleans, because a preference may come back as a string. " Yes "
// and "1" read as true, while "0", "off" and "2x" read as false, since text that is not a whole
// number converts to 0. An invalid variant is false.
bool variantToBool(const QVariant& v) {
  if (v.metaType().id() == QMetaType::QString) {
    const QString s = v.toString().trimmed().toLower();
    return s == QLatin1String("true") || s == QLatin1String("yes") || (s.toLongLong() != 0);
  }
  return v.toBool();
}

// Separates "no usable number" from a stored 0, so the caller picks the fallback. Text such as
// "12" converts, while "abc" gives nullopt.
std::optional<qint64> variantToInt(const QVariant& v) {
  if (!v.isValid()) return std::nullopt;
  bool ok = false;
  const qint64 n = v.toLongLong(&ok);
  return ok ? std::optional<qint64>(n) : std::nullopt;
}

// The list must be a byte array holding a JSON array made up of strings alone. The same JSON
// stored as a QString is refused by the type check, and one non-string item rejects the whole
// list: ["a", 1] gives nullopt, not a list with "a".
std::optional<QStringList> decodeStringArray(const QVariant& v) {
  if (v.metaType().id() != QMetaType::QByteArray) return std::nullopt;
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(v.toByteArray(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isArray()) return std::nullopt;
  QStringList out;
  for (const QJsonValue& item : doc.array()) {
    if (!item.isString()) return std::nullopt;
    out.append(item.toString());
  }
  return out;
}

// toJson returns a QByteArray, which is the one type decodeStringArray accepts. Converting the
// result to QString before storing it would make the list unreadable.
QByteArray encodeStringArray(const QStringList& list) {
  return QJsonDocument(QJsonArray::fromStringList(list)).toJson(QJsonDocument::Compact);
}

// Drops addresses with no canonical form and keeps the first of several that share one, so the
// order of the input survives.
QStringList canonicalSenders(const QStringList& in) {
  QStringList out;
  for (const QString& e : in) {
    const QString c = canonicalTrustEmail(e);
    if (!c.isEmpty() && !out.contains(c)) out.append(c);
  }
  return out;
}

// Dates of the remembered rules and the ledger: seconds since 2001-01-01 00:00:00 UTC.
constexpr qint64 kReferenceEpochSeconds = 978307200;
// For example 2001-01-01 00:00:01.500 UTC is 978307201500 ms in Unix time. Taking away
// 978307200000 leaves 1500 ms, which is stored as 1.5.
double toReferenceSeconds(const QDateTime& t) {
  return static_cast<double>(t.toMSecsSinceEpoch() - kReferenceEpochSeconds * 1000) / 1000.0;
}
// Scales to milliseconds before the cast, so the fraction of a second is kept: 1.5 becomes 1500
// and then 978307201500. Anything finer than a millisecond is cut off.
QDateTime fromReferenceSeconds(double s) {
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(s * 1000.0) + kReferenceEpochSeconds * 1000, Qt::UTC);
}
// Ids are written in capitals without braces. The QUuid constructor used when decoding takes
// either letter case.
QString uuidUpper(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

// Nothing stored, a value of another type, broken JSON and a JSON object at the top level all end
// as nullopt, which the callers treat as an empty list. The items themselves are checked later, by
// decodeRule or decodeEntry.
std::optional<QJsonArray> storedArray(const QVariant& v) {
  if (v.metaType().id() != QMetaType::QByteArray) return std::nullopt;
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(v.toByteArray(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isArray()) return std::nullopt;
  return doc.array();
}

// Rebuilds one rule and insists on the right JSON type for each field rather than filling gaps. A
// nullopt here makes allRememberedRemoteRules give up the whole list, so a newly required field
// would make rules already stored without it unreadable.
std::optional<RememberedRemoteContentRule> decodeRule(const QJsonValue& v) {
  if (!v.isObject()) return std::nullopt;
  const QJsonObject o = v.toObject();
  const QJsonValue id = o.value(QStringLiteral("id")), created = o.value(QStringLiteral("createdAt")),
                   domain = o.value(QStringLiteral("registrableDomain")), note = o.value(QStringLiteral("note")),
                   revoked = o.value(QStringLiteral("revokedAt"));
  if (!id.isString() || !created.isDouble() || !domain.isString() || !note.isString()) return std::nullopt;
  const QUuid uuid(id.toString());
  // QUuid turns malformed text into the null id instead of reporting an error, so this test is
  // what catches a bad id.
  if (uuid.isNull()) return std::nullopt;
  RememberedRemoteContentRule r{uuid, fromReferenceSeconds(created.toDouble()), domain.toString(), note.toString(), {}};
  // A missing or null revokedAt means the rule is still in force. A value that is present but not
  // a number rejects the rule, so damaged data is not read as an active rule.
  if (!revoked.isUndefined() && !revoked.isNull()) {
    if (!revoked.isDouble()) return std::nullopt;
    r.revokedAt = fromReferenceSeconds(revoked.toDouble());
  }
  return r;
}

QJsonObject encodeRule(const RememberedRemoteContentRule& r) {
  QJsonObject o{{QStringLiteral("id"), uuidUpper(r.id)},
                {QStringLiteral("createdAt"), toReferenceSeconds(r.createdAt)},
                {QStringLiteral("registrableDomain"), r.registrableDomain},
                {QStringLiteral("note"), r.note}};
  // The field is left out for a rule in force, matching decodeRule, which reads its absence as not
  // revoked.
  if (r.revokedAt) o.insert(QStringLiteral("revokedAt"), toReferenceSeconds(*r.revokedAt));
  return o;
}

// Strict in the same way as decodeRule: all five fields must be present with the right type, and
// the id must parse. One failure empties the list that recentEgressLedgerEntries returns.
std::optional<EgressLedgerEntry> decodeEntry(const QJsonValue& v) {
  if (!v.isObject()) return std::nullopt;
  const QJsonObject o = v.toObject();
  const QJsonValue id = o.value(QStringLiteral("id")), at = o.value(QStringLiteral("at")),
                   allowed = o.value(QStringLiteral("allowed")), host = o.value(QStringLiteral("host")),
                   surface = o.value(QStringLiteral("surface"));
  if (!id.isString() || !at.isDouble() || !allowed.isBool() || !host.isString() || !surface.isString())
    return std::nullopt;
  const QUuid uuid(id.toString());
  if (uuid.isNull()) return std::nullopt;
  return EgressLedgerEntry{uuid, fromReferenceSeconds(at.toDouble()), allowed.toBool(), host.toString(),
                           surface.toString()};
}

QJsonObject encodeEntry(const EgressLedgerEntry& e) {
  return QJsonObject{{QStringLiteral("id"), uuidUpper(e.id)},
                     {QStringLiteral("at"), toReferenceSeconds(e.at)},
                     {QStringLiteral("allowed"), e.allowed},
                     {QStringLiteral("host"), e.host},
                     {QStringLiteral("surface"), e.surface}};
}

// Pulls a size outside the permitted range to the nearest bound. It is applied when the value is
// written.
qint64 clampInline(qint64 v) {
  return std::clamp(v, SecuritySettingsStore::minInlineDataURLBytes, SecuritySettingsStore::maxInlineDataURLBytes);
}

// Maps a signal to its stored key. The returned references point at constants that live as long as
// the program, so callers may hold them.
const QString& signalKey(SecuritySettingsStore::Signal s) {
  using S = SecuritySettingsStore::Signal;
  switch (s) {
    case S::linkMismatch:
      return K::sigLink;
    case S::displayNameVsFrom:
      return K::sigDisplay;
    case S::replyToDiffers:
      return K::sigReplyTo;
    case S::urgencyKeywords:
      return K::sigUrgency;
    case S::plainVsHtmlUrls:
      return K::sigPlainVsHtml;
    case S::hiddenHtmlStyles:
      return K::sigHidden;
    case S::attachmentMetadata:
      return K::sigAttachment;
  }
  // Reached only by a value outside the listed enumerators. A new enumerator needs its own case
  // above, or it would share the linkMismatch key and overwrite that setting.
  return K::sigLink;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

SecuritySettingsStore::SecuritySettingsStore(Preferences& preferences, QObject* parent)
    : QObject(parent), prefs_(preferences) {
  // The key is reached through a pair of functions so that a test can swap them and leave the real
  // keychain alone.
  apiKeySlot_.load = [] {
    return KeychainStore::loadPassword(urlReputationKeychainAccountId, urlReputationKeychainKeyName);
  };
  // Saving an empty key deletes the keychain item instead of storing an empty password.
  apiKeySlot_.save = [](const QString& key) {
    if (key.isEmpty())
      KeychainStore::deletePassword(urlReputationKeychainAccountId, urlReputationKeychainKeyName);
    else
      KeychainStore::savePassword(urlReputationKeychainAccountId, urlReputationKeychainKeyName, key);
  };
}

// The function-level static makes creation happen once, even when several threads ask together.
// The object is never deleted, so references to it stay valid through shutdown. moveToThread has
// to be called from the object's current thread, which holds here because the creating thread
// makes the call. Without an application object the store stays on that thread.
SecuritySettingsStore& SecuritySettingsStore::shared() {
  static SecuritySettingsStore* store = [] {
    auto* s = new SecuritySettingsStore(TovrinAppGroup::preferences());
    // Lives with the application object whichever thread asked first.
    if (auto* app = QCoreApplication::instance()) s->moveToThread(app->thread());
    return s;
  }();
  return *store;
}

// Replaces load and save together. Either may be left empty: an empty load reads as no key, and an
// empty save does nothing.
void SecuritySettingsStore::setApiKeySlotForTesting(ApiKeySlot slot) { apiKeySlot_ = std::move(slot); }

// A stored value wins over the built-in default, which is answered without being written. A
// default changed later therefore reaches everyone who has not stored a choice.
QVariant SecuritySettingsStore::raw(const QString& key) const {
  const QVariant v = prefs_.value(key);
  return v.isValid() ? v : registeredDefault(key);
}

bool SecuritySettingsStore::readBool(const QString& key) const { return variantToBool(raw(key)); }

// Accepts only a value stored as a real boolean and answers true for anything else. The text
// "false" gives true here, while readBool would give false. Settings whose protective state is
// "on" use it, so an odd stored value cannot switch them off.
bool SecuritySettingsStore::readBoolObjectOrTrue(const QString& key) const {
  const QVariant v = prefs_.value(key);
  return v.metaType().id() == QMetaType::Bool ? v.toBool() : true;
}

void SecuritySettingsStore::writeBool(const QString& key, bool on) {
  prefs_.setValue(key, on);
  bump();
}

// fetch_add returns the number before the increment, so 1 is added to get the revision this call
// made: from 7 it emits 8. Calls on different threads get different numbers. Call it after the
// write, or a listener could still read the old value.
void SecuritySettingsStore::bump() {
  const std::uint64_t now = revision_.fetch_add(1) + 1;
  emit changed(static_cast<quint64>(now));
}

// Gives "security.remoteContentMode.<uuid>" in per-account mode with an account, and the plain key
// otherwise. An unchanged key is how readScoped knows there is no separate copy to look for.
QString SecuritySettingsStore::scopedKey(const QString& key, const std::optional<AccountID>& account) const {
  if (scopeMode() == SecurityScopeMode::perAccount && account)
    return key + QLatin1Char('.') + QString::fromStdString(account->uuidString());
  return key;
}

// Looks in up to three places: the account's own value, the shared value, then the built-in
// default. An account without its own choice thus follows the shared setting, even in per-account
// mode.
QVariant SecuritySettingsStore::readScoped(const QString& key, const AccountID& account) const {
  const QString scoped = scopedKey(key, account);
  if (scoped != key) {
    const QVariant v = prefs_.value(scoped);
    if (v.isValid()) return v;
  }
  return raw(key);
}

// In per-account mode a call without an account stores nothing, which leaves the shared value that
// other accounts fall back on untouched. In global mode the account is ignored.
void SecuritySettingsStore::writeScoped(const QString& key, const QVariant& value,
                                        const std::optional<AccountID>& account) {
  if (scopeMode() == SecurityScopeMode::perAccount) {
    if (account) prefs_.setValue(scopedKey(key, account), value);
  } else {
    prefs_.setValue(key, value);
  }
  // Runs in each case, including the one where nothing was stored.
  bump();
}

// Reads the preference directly, without the default table. A missing or undecodable list is
// treated as empty.
QStringList SecuritySettingsStore::readStringList(const QString& key) const {
  return decodeStringArray(prefs_.value(key)).value_or(QStringList{});
}

void SecuritySettingsStore::writeStringList(const QString& key, const QStringList& list) {
  prefs_.setValue(key, encodeStringArray(list));
  bump();
}

// ---- scope ----

SecurityScopeMode SecuritySettingsStore::scopeMode() const {
  // Text that names no known mode counts as global. The scoped reads and writes depend on this
  // answer, so changing the mode redirects them at once. Values stored for accounts stay where
  // they are and apply again when per-account mode returns.
  return securityScopeModeFromRaw(raw(K::scopeMode).toString()).value_or(SecurityScopeMode::global);
}
void SecuritySettingsStore::setScopeMode(SecurityScopeMode mode) {
  prefs_.setValue(K::scopeMode, rawValue(mode));
  bump();
}
// Text that does not parse as a UUID reads as no account chosen. Clearing the choice removes the
// key rather than storing an empty text.
std::optional<AccountID> SecuritySettingsStore::editAccountId() const {
  const auto uuid = Uuid::parse(prefs_.value(K::editAccountId).toString().toStdString());
  return uuid ? std::optional<AccountID>(AccountID(*uuid)) : std::nullopt;
}
void SecuritySettingsStore::setEditAccountId(const std::optional<AccountID>& id) {
  if (id)
    prefs_.setValue(K::editAccountId, QString::fromStdString(id->uuidString()));
  else
    prefs_.remove(K::editAccountId);
  bump();
}

// ---- per-account values ----

RemoteContentMode SecuritySettingsStore::remoteContentMode(const AccountID& account) const {
  const QVariant v = readScoped(K::remoteContentMode, account);
  // Text that names no known mode falls back to strict, the same mode as the built-in default.
  return remoteContentModeFromRaw(v.toString()).value_or(RemoteContentMode::strict);
}
void SecuritySettingsStore::setRemoteContentMode(RemoteContentMode mode, const std::optional<AccountID>& account) {
  writeScoped(K::remoteContentMode, rawValue(mode), account);
}
bool SecuritySettingsStore::phishingMasterEnabled(const AccountID& account) const {
  return variantToBool(readScoped(K::phishingMaster, account));
}
void SecuritySettingsStore::setPhishingMasterEnabled(bool on, const std::optional<AccountID>& account) {
  writeScoped(K::phishingMaster, on, account);
}
bool SecuritySettingsStore::allowDataURLsInHTML(const AccountID& account) const {
  return variantToBool(readScoped(K::allowDataURLs, account));
}
void SecuritySettingsStore::setAllowDataURLsInHTML(bool on, const std::optional<AccountID>& account) {
  writeScoped(K::allowDataURLs, on, account);
}
qint64 SecuritySettingsStore::maxInlineDataURLDecodedBytes(const AccountID& account) const {
  const qint64 v = variantToInt(readScoped(K::maxInline, account)).value_or(0);
  // A value that is not a number has become 0 by now, so it gets the default size, as does any
  // stored number below 1.
  return v < 1 ? defaultInlineDataURLBytes : v;
}
void SecuritySettingsStore::setMaxInlineDataURLDecodedBytes(qint64 bytes, const std::optional<AccountID>& account) {
  writeScoped(K::maxInline, clampInline(bytes), account);
}

// ---- trust lists ----

QStringList SecuritySettingsStore::trustedSenderEmails() const { return canonicalSenders(readStringList(K::trustedSenders)); }
void SecuritySettingsStore::setTrustedSenderEmails(const QStringList& emails) {
  writeStringList(K::trustedSenders, canonicalSenders(emails));
}
QStringList SecuritySettingsStore::trustedDomains() const { return readStringList(K::trustedDomains); }
void SecuritySettingsStore::setTrustedDomains(const QStringList& domains) { writeStringList(K::trustedDomains, domains); }

// Returns without writing or raising the revision when the address has no canonical form or is
// already listed.
void SecuritySettingsStore::addTrustedSenderEmailForFullRemoteContent(const QString& email) {
  const QString c = canonicalTrustEmail(email);
  if (c.isEmpty()) return;
  QStringList list = trustedSenderEmails();
  if (list.contains(c)) return;
  list.append(c);
  setTrustedSenderEmails(list);
}

bool SecuritySettingsStore::senderRegistrableDomainMatchesTrustedList(const QString& senderEmail) const {
  // The trusted domains put into a policy do not depend on the account, so a default-built id is
  // enough here.
  return remoteContentPolicy(AccountID(Uuid{}))->senderDomainIsTrusted(senderEmail);
}

// ---- the gate ----

RemoteContentPolicyPtr SecuritySettingsStore::remoteContentPolicy(const AccountID& account) const {
  // Gathers the settings into one object, so a caller can test many URLs without reading the
  // preferences each time. The object does not follow later changes, so a new one is needed after
  // changed.
  auto p = std::make_shared<RemoteContentPolicy>();
  // Read before the other values on purpose of order: if a setting changes while the object is
  // being filled, the object carries the older number and comparing it with revision() shows it is
  // out of date.
  p->revision = revision();
  p->mode = remoteContentMode(account);
  p->trustedSenderEmails = trustedSenderEmails();
  for (const QString& entry : trustedDomains()) {
    const QString key = HostRules::comparisonKey(entry);
    // Entries without a comparison key are skipped, so an empty key never enters the set of
    // trusted ones.
    if (!key.isEmpty()) p->trustedDomainKeys.insert(key);
  }
  p->allowDataURLs = allowDataURLsInHTML(account);
  p->maxInlineDataURLDecodedBytes = maxInlineDataURLDecodedBytes(account);
  p->egressLedgerEnabled = egressLedgerEnabled();
  return p;
}

bool SecuritySettingsStore::shouldAllowRemoteResourceURL(const QUrl& url, const AccountID& account, bool sessionAllow,
                                                         const QString& senderEmail) const {
  // Builds a fresh policy on each call, so the answer reflects the current settings. For many URLs
  // in one message, take a single policy and query that.
  return remoteContentPolicy(account)->allowsRemoteResource(url, sessionAllow, senderEmail);
}

bool SecuritySettingsStore::htmlReferencesPolicyBlockedRemoteHttp(const std::optional<QString>& html,
                                                                  const AccountID& account,
                                                                  const QString& senderEmail) const {
  // Missing or empty HTML refers to nothing, so the answer is false before any policy is built.
  if (!html || html->isEmpty()) return false;
  return remoteContentPolicy(account)->htmlReferencesBlockedRemoteHttp(*html, senderEmail);
}

// ---- phishing ----

bool SecuritySettingsStore::backgroundPhishingScanEnabled() const { return readBool(K::backgroundScan); }
void SecuritySettingsStore::setBackgroundPhishingScanEnabled(bool on) { writeBool(K::backgroundScan, on); }
PhishingScanScope SecuritySettingsStore::phishingScanScope() const {
  return phishingScanScopeFromRaw(raw(K::scanScope).toString()).value_or(PhishingScanScope::openedMessagesOnly);
}
void SecuritySettingsStore::setPhishingScanScope(PhishingScanScope scope) {
  prefs_.setValue(K::scanScope, rawValue(scope));
  bump();
}
int SecuritySettingsStore::phishingBackgroundMaxMessagesPerRun() const {
  const qint64 v = variantToInt(raw(K::bgMax)).value_or(0);
  // Tested before the clamp, which would otherwise turn 0 into 5. A stored 0 or unreadable text
  // gives 40, a stored 3 gives 5 and a stored 900 gives 500.
  if (v < 1) return 40;
  return static_cast<int>(std::clamp<qint64>(v, 5, 500));
}
void SecuritySettingsStore::setPhishingBackgroundMaxMessagesPerRun(int n) {
  // The setter has no 40 fallback: passing 0 stores 5, the lower bound.
  prefs_.setValue(K::bgMax, std::clamp(n, 5, 500));
  bump();
}
bool SecuritySettingsStore::phishingBackgroundWiFiOnly() const { return readBool(K::bgWiFi); }
void SecuritySettingsStore::setPhishingBackgroundWiFiOnly(bool on) { writeBool(K::bgWiFi, on); }
bool SecuritySettingsStore::phishingApplyTrustedDomainsToHeuristics() const { return readBool(K::applyTrusted); }
void SecuritySettingsStore::setPhishingApplyTrustedDomainsToHeuristics(bool on) { writeBool(K::applyTrusted, on); }
bool SecuritySettingsStore::phishingSignal(Signal s) const { return readBool(signalKey(s)); }
void SecuritySettingsStore::setPhishingSignal(Signal s, bool on) { writeBool(signalKey(s), on); }
bool SecuritySettingsStore::phishingSpellingEnabled() const { return readBool(K::spellingEnabled); }
void SecuritySettingsStore::setPhishingSpellingEnabled(bool on) { writeBool(K::spellingEnabled, on); }
PhishingSpellingSensitivity SecuritySettingsStore::phishingSpellingSensitivity() const {
  return spellingSensitivityFromRaw(raw(K::spellingSensitivity).toString()).value_or(PhishingSpellingSensitivity::medium);
}
void SecuritySettingsStore::setPhishingSpellingSensitivity(PhishingSpellingSensitivity s) {
  prefs_.setValue(K::spellingSensitivity, rawValue(s));
  bump();
}

// Signals are stored under shared keys only, so each account gets the same configuration and the
// parameter needs no name.
PhishingHeuristicConfig SecuritySettingsStore::phishingHeuristicConfig(const AccountID&) const {
  PhishingHeuristicConfig c;
  c.linkMismatch = phishingSignal(Signal::linkMismatch);
  c.displayNameVsFrom = phishingSignal(Signal::displayNameVsFrom);
  c.replyToDiffers = phishingSignal(Signal::replyToDiffers);
  c.urgencyKeywords = phishingSignal(Signal::urgencyKeywords);
  c.plainVsHtmlUrls = phishingSignal(Signal::plainVsHtmlUrls);
  c.htmlHiddenStyleHints = phishingSignal(Signal::hiddenHtmlStyles);
  c.attachmentMetadata = phishingSignal(Signal::attachmentMetadata);
  return c;
}

// Reduces the trusted domains to comparison keys. Different spellings with the same key become one
// entry, and entries without a key are left out.
QSet<QString> SecuritySettingsStore::registrableTrustedDomainsForPhishing() const {
  QSet<QString> out;
  for (const QString& entry : trustedDomains()) {
    const QString key = HostRules::comparisonKey(entry);
    if (!key.isEmpty()) out.insert(key);
  }
  return out;
}

bool SecuritySettingsStore::phishingTrustedSenderSkip(const QString& fromEmail) const {
  if (!phishingApplyTrustedDomainsToHeuristics()) return false;
  const QString c = canonicalTrustEmail(fromEmail);
  const qsizetype at = c.lastIndexOf(QLatin1Char('@'));
  if (at < 0) return false;
  const QString key = HostRules::comparisonKey(c.mid(at + 1));
  return !key.isEmpty() && registrableTrustedDomainsForPhishing().contains(key);
}

// ---- URL reputation ----

bool SecuritySettingsStore::optInUrlReputation() const { return readBool(K::optInReputation); }
void SecuritySettingsStore::setOptInUrlReputation(bool on) { writeBool(K::optInReputation, on); }
// Uses the strict reading, so only a stored boolean false hides the hints.
bool SecuritySettingsStore::showServerSideUrlHints() const { return readBoolObjectOrTrue(K::showHints); }
void SecuritySettingsStore::setShowServerSideUrlHints(bool on) { writeBool(K::showHints, on); }
UrlReputationTransmissionMode SecuritySettingsStore::urlReputationTransmissionMode() const {
  return transmissionModeFromRaw(raw(K::transmission).toString())
      .value_or(UrlReputationTransmissionMode::googleHashPrefixes);
}
void SecuritySettingsStore::setUrlReputationTransmissionMode(UrlReputationTransmissionMode mode) {
  prefs_.setValue(K::transmission, rawValue(mode));
  bump();
}
QString SecuritySettingsStore::urlReputationCustomEndpointURL() const { return prefs_.value(K::customEndpoint).toString(); }

bool SecuritySettingsStore::isAcceptableCustomEndpoint(const QString& url) {
  const QString t = url.trimmed();
  if (t.isEmpty()) return true;
  const QUrl u(t, QUrl::StrictMode);
  return u.isValid() && u.scheme().toLower() == QLatin1String("https") && !u.host().isEmpty();
}

bool SecuritySettingsStore::setUrlReputationCustomEndpointURL(const QString& url) {
  // On refusal the earlier endpoint stays, no change is announced, and the caller learns of it
  // only through the return value.
  if (!isAcceptableCustomEndpoint(url)) return false;
  prefs_.setValue(K::customEndpoint, url);
  bump();
  return true;
}

// An unset loader, an absent key and a load that throws all come back as an empty string, so
// callers cannot tell them apart.
QString SecuritySettingsStore::urlReputationGoogleSafeBrowsingApiKey() const {
  try {
    return apiKeySlot_.load ? apiKeySlot_.load().value_or(QString()) : QString();
  } catch (const std::exception&) {
    return {};
  }
}

void SecuritySettingsStore::setUrlReputationGoogleSafeBrowsingApiKey(const QString& key) {
  try {
    if (apiKeySlot_.save) apiKeySlot_.save(key);
  } catch (const std::exception&) {
    // A keychain failure leaves the earlier item; the key is never kept anywhere else.
  }
  // Runs after a failed save too, so listeners should read the key again rather than assume the
  // new one was kept.
  bump();
}

// ---- automation ----

bool SecuritySettingsStore::mcpAllowReadMessages() const { return readBool(K::mcpRead); }
void SecuritySettingsStore::setMcpAllowReadMessages(bool on) { writeBool(K::mcpRead, on); }
bool SecuritySettingsStore::mcpAllowMoveDelete() const { return readBool(K::mcpMoveDelete); }
void SecuritySettingsStore::setMcpAllowMoveDelete(bool on) { writeBool(K::mcpMoveDelete, on); }
bool SecuritySettingsStore::mcpAllowSendMail() const { return readBool(K::mcpSend); }
void SecuritySettingsStore::setMcpAllowSendMail(bool on) { writeBool(K::mcpSend, on); }
// Confirmation stays on unless a real boolean false is stored. The permission switches above use
// readBool instead, which takes their defaults from the table: reading allowed, moving, deleting
// and sending not.
bool SecuritySettingsStore::mcpRequireConfirmationForDestructive() const {
  return readBoolObjectOrTrue(K::mcpConfirmDestructive);
}
void SecuritySettingsStore::setMcpRequireConfirmationForDestructive(bool on) { writeBool(K::mcpConfirmDestructive, on); }
bool SecuritySettingsStore::mcpRequireConfirmationForSend() const { return readBoolObjectOrTrue(K::mcpConfirmSend); }
void SecuritySettingsStore::setMcpRequireConfirmationForSend(bool on) { writeBool(K::mcpConfirmSend, on); }

// ---- attachments ----

const QSet<QString>& SecuritySettingsStore::defaultBlockedAttachmentExtensions() {
  // Entries are lower case and carry no dot, because isAttachmentBlockedInApp looks them up in
  // that form. One written as "EXE" or ".exe" would never match.
  static const QSet<QString> set{
      QStringLiteral("exe"), QStringLiteral("dll"),    QStringLiteral("bat"),  QStringLiteral("cmd"),
      QStringLiteral("com"), QStringLiteral("msi"),    QStringLiteral("scr"),  QStringLiteral("pif"),
      QStringLiteral("vbs"), QStringLiteral("js"),     QStringLiteral("jse"),  QStringLiteral("ws"),
      QStringLiteral("wsf"), QStringLiteral("wsh"),    QStringLiteral("ps1"),  QStringLiteral("ps1xml"),
      QStringLiteral("psc1"), QStringLiteral("psc2"),  QStringLiteral("msc"),  QStringLiteral("msp"),
      QStringLiteral("hta"), QStringLiteral("cpl"),    QStringLiteral("jar"),  QStringLiteral("app"),
      QStringLiteral("dmg"), QStringLiteral("pkg"),    QStringLiteral("deb"),  QStringLiteral("rpm"),
      // Launchers of this desktop.
      QStringLiteral("desktop"), QStringLiteral("sh"), QStringLiteral("run"), QStringLiteral("appimage"),
      QStringLiteral("py")};
  return set;
}

QSet<QString> SecuritySettingsStore::attachmentAllowInAppOpenExtensions() const {
  QSet<QString> out;
  // Lower-cased here, since the setter stores the extensions as given. A list that cannot be
  // decoded allows nothing extra.
  for (const QString& e : decodeStringArray(raw(K::attachmentAllow)).value_or(QStringList{})) out.insert(e.toLower());
  return out;
}

void SecuritySettingsStore::setAttachmentAllowInAppOpenExtensions(const QSet<QString>& extensions) {
  // A QSet has no fixed order, so the stored order may vary between writes. It makes no
  // difference, as the reader puts the items back into a set.
  QStringList list(extensions.begin(), extensions.end());
  writeStringList(K::attachmentAllow, list);
}

// Judges by the last extension of the bare file name: "report.pdf.EXE" gives "exe" and is blocked,
// while "notes.txt" is not. Dots in folder names do not count, because the path is removed first.
bool SecuritySettingsStore::isAttachmentBlockedInApp(const QString& filename) const {
  const QString base = QFileInfo(filename).fileName();
  const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
  if (dot < 0 || dot + 1 >= base.size()) return false;
  const QString ext = base.mid(dot + 1).toLower();
  // The user's allow list is asked first, so an extension found in both lists opens.
  if (attachmentAllowInAppOpenExtensions().contains(ext)) return false;
  return defaultBlockedAttachmentExtensions().contains(ext);
}

QString SecuritySettingsStore::blockedAttachmentMessage(const QString& filename) {
  return QStringLiteral("Opening \u201c") + filename +
         QStringLiteral("\u201d in the app is blocked by Settings \u203a Security & privacy (high-risk file types). "
                        "Use Save As\u2026, then open from the file manager only if you trust the sender.");
}

// ---- remembered rules and egress ledger ----

std::vector<RememberedRemoteContentRule> SecuritySettingsStore::allRememberedRemoteRules() const {
  // Returns active and revoked rules in stored order, which is oldest first because new ones are
  // appended.
  std::vector<RememberedRemoteContentRule> out;
  const auto array = storedArray(prefs_.value(K::rememberedRules));
  if (!array) return out;
  for (const QJsonValue& v : *array) {
    auto r = decodeRule(v);
    // One undecodable rule yields an empty list, not the rules read so far.
    if (!r) return {};
    out.push_back(std::move(*r));
  }
  return out;
}

std::vector<RememberedRemoteContentRule> SecuritySettingsStore::activeRememberedRemoteRules() const {
  std::vector<RememberedRemoteContentRule> out;
  for (auto& r : allRememberedRemoteRules())
    if (r.isActive()) out.push_back(r);
  // Newest first. The stable sort keeps the stored order for rules with the same creation time.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.createdAt > b.createdAt; });
  return out;
}

// Adds the domain to the trusted list and records a rule with its note and time. A host that is
// blank or has no registrable domain is ignored, with no change announced.
void SecuritySettingsStore::rememberRegistrableDomainForRemoteContent(const QString& host, const QString& note) {
  const QString trimmed = host.trimmed();
  const QString domain = trimmed.isEmpty() ? QString() : PublicSuffixList::shared().registrableHost(trimmed);
  if (domain.isEmpty()) return;
  // Held from the first read to the last write. Without it, two calls could start from the same
  // list and the later write would lose the other's rule.
  std::lock_guard lock(listLock_);
  const QString key = HostRules::comparisonKey(domain);
  QStringList domains = trustedDomains();
  // Compares by key, so a domain already listed in another spelling is not added again. The rule
  // below is still recorded, so one domain can have several rules.
  const bool already = std::any_of(domains.begin(), domains.end(),
                                   [&](const QString& e) { return HostRules::comparisonKey(e) == key; });
  if (!already) {
    domains.append(domain);
    setTrustedDomains(domains);
  }
  auto rules = allRememberedRemoteRules();
  rules.push_back({QUuid::createUuid(), AppClock::nowUtc(), domain, note, std::nullopt});
  QJsonArray a;
  for (const auto& r : rules) a.append(encodeRule(r));
  prefs_.setValue(K::rememberedRules, QJsonDocument(a).toJson(QJsonDocument::Compact));
  bump();
}

// Marks a rule as revoked and keeps it in the stored list with the date. An unknown id or a rule
// already revoked changes nothing, so the first revocation date stands.
void SecuritySettingsStore::revokeRememberedRemoteRule(const QUuid& id) {
  std::lock_guard lock(listLock_);
  auto rules = allRememberedRemoteRules();
  auto it = std::find_if(rules.begin(), rules.end(), [&](const auto& r) { return r.id == id; });
  if (it == rules.end() || !it->isActive()) return;
  it->revokedAt = AppClock::nowUtc();
  // Only rules whose note begins with "reader." also take their domain off the trusted list. For
  // any other note the domain stays trusted and just the rule is closed. This makes the prefix
  // part of the stored format, so code that writes such notes must keep it.
  if (it->note.startsWith(QLatin1String("reader."))) {
    const QString key = HostRules::comparisonKey(it->registrableDomain);
    QStringList kept;
    for (const QString& e : trustedDomains())
      if (HostRules::comparisonKey(e) != key) kept.append(e);
    setTrustedDomains(kept);
  }
  QJsonArray a;
  for (const auto& r : rules) a.append(encodeRule(r));
  prefs_.setValue(K::rememberedRules, QJsonDocument(a).toJson(QJsonDocument::Compact));
  bump();
}

bool SecuritySettingsStore::egressLedgerEnabled() const { return readBool(K::ledgerEnabled); }
// Switching the ledger off stops new entries but leaves the recorded ones stored and readable.
void SecuritySettingsStore::setEgressLedgerEnabled(bool on) { writeBool(K::ledgerEnabled, on); }

// Newest first, and empty when any single entry fails to decode.
std::vector<EgressLedgerEntry> SecuritySettingsStore::recentEgressLedgerEntries() const {
  std::vector<EgressLedgerEntry> out;
  const auto array = storedArray(prefs_.value(K::ledgerEntries));
  if (!array) return out;
  for (const QJsonValue& v : *array) {
    auto e = decodeEntry(v);
    if (!e) return {};
    out.push_back(std::move(*e));
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.at > b.at; });
  return out;
}

void SecuritySettingsStore::recordEgressDecision(const QString& surface, const QUrl& url, bool allowed) {
  // With the ledger off nothing is recorded, and the lock is not taken.
  if (!egressLedgerEnabled()) return;
  std::lock_guard lock(listLock_);
  auto entries = recentEgressLedgerEntries();
  // Placed at the front because the list is sorted newest first. Trimming to egressLedgerCap then
  // cuts from the end, where the oldest entries are.
  entries.insert(entries.begin(), {QUuid::createUuid(), AppClock::nowUtc(), allowed,
                                   WebUrlPolicy::egressLedgerDisplayKey(url), surface});
  if (entries.size() > static_cast<std::size_t>(egressLedgerCap)) entries.resize(egressLedgerCap);
  QJsonArray a;
  for (const auto& e : entries) a.append(encodeEntry(e));
  prefs_.setValue(K::ledgerEntries, QJsonDocument(a).toJson(QJsonDocument::Compact));
  // Sends its own signal and leaves the revision alone. A logged request alters no setting, so
  // policies built earlier stay current.
  emit egressLedgerChanged();
}

// ---- personas ----

void SecuritySettingsStore::applyPersona(SecurityPersona persona, const std::optional<AccountID>& editingAccount) {
  // Decides where the four scoped settings go. In per-account mode without an account being
  // edited, those four are not stored, while the shared settings below still are.
  const std::optional<AccountID> target =
      scopeMode() == SecurityScopeMode::perAccount ? editingAccount : std::optional<AccountID>();
  // These starting values are the everyday persona, which is why its case only breaks. The other
  // cases change just what differs.
  RemoteContentMode mode = RemoteContentMode::balanced;
  bool data = false, read = true;
  qint64 limit = defaultInlineDataURLBytes;
  switch (persona) {
    case SecurityPersona::paranoid:
      mode = RemoteContentMode::strict;
      // Sizes are in bytes: 262144 is 256 × 1024, and the newsletter value 8388608 is 8 × 1024 ×
      // 1024. Both still pass through the clamp in the setter.
      limit = 262144;
      read = false;
      break;
    case SecurityPersona::everyday:
      break;
    case SecurityPersona::newsletterHeavy:
      mode = RemoteContentMode::permissive;
      data = true;
      limit = 8388608;
      break;
  }
  // Each setter announces its own change, so listeners see several half-applied states on the way.
  // Trust lists, remembered rules, the ledger, the API key, the single phishing signals and the
  // attachment allow list are not touched.
  setRemoteContentMode(mode, target);
  setPhishingMasterEnabled(true, target);
  setBackgroundPhishingScanEnabled(false);
  setOptInUrlReputation(false);
  setShowServerSideUrlHints(true);
  setUrlReputationTransmissionMode(UrlReputationTransmissionMode::googleHashPrefixes);
  setUrlReputationCustomEndpointURL(QString());
  setMcpAllowReadMessages(read);
  setMcpAllowMoveDelete(false);
  setMcpAllowSendMail(false);
  setMcpRequireConfirmationForDestructive(true);
  setMcpRequireConfirmationForSend(true);
  setAllowDataURLsInHTML(data, target);
  setMaxInlineDataURLDecodedBytes(limit, target);
  // By now every value is in place, so the last changed signal describes the finished persona.
  bump();
}

}  // namespace tovrin_app
