/*
 * Connects the security settings page to SecuritySettingsStore. Most values are read from the
 * store at each call, and most setters just write to it: the store's changed signal comes back
 * through the constructor's connection, raises the revision and makes the page read again. The
 * pane itself keeps the API key, the not-phishing list, an endpoint error, and the bytes or plan
 * of a preset export or import. Key access, rule listing and import reading run on other threads;
 * QPointer guards and generation counters drop results that arrive too late.
 */
#include "tovrin_app_ui_settings/security_pane.hpp"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QSaveFile>
#include <QThreadPool>
#include <algorithm>
#include <chrono>

#include "tovrin_app_adapters/phishing_records.hpp"
#include "tovrin_app_model/core_pool.hpp"
#include "tovrin_app_platform/dialog_files.hpp"
#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app_security/phishing_model.hpp"
#include "tovrin_app/user_text.hpp"

namespace tovrin_app {

namespace {

// Null selects SecuritySettingsStore::shared(). The pointer is not owned here, so a store set this
// way has to outlive the panes and the key jobs that use it.
SecuritySettingsStore* gStore = nullptr;

// Holds a function instead of a pointer, so the model is looked up at each use. Both the function
// and its result may be empty, which is why callers test twice.
std::function<PhishingModel*()>& phishingSource() {
  static std::function<PhishingModel*()> source;
  return source;
}

// One thread: keychain reads and saves run one after another, in the order they were asked.
QThreadPool& keyWorker() {
  // The pool is never deleted, so no static destructor waits for its thread at exit. Code that
  // needs pending key saves to finish calls waitForKeyWorker.
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool;
    p->setMaxThreadCount(1);
    // A negative timeout keeps the single thread alive between jobs.
    p->setExpiryTimeout(-1);
    return p;
  }();
  return *pool;
}

using Signal = SecuritySettingsStore::Signal;

// Ties the name the page uses to one getter and one setter of the store. The lambdas capture
// nothing, so they convert to plain function pointers and the table needs no allocation.
struct FlagEntry {
  const char* name;
  bool (*read)(const SecuritySettingsStore&);
  void (*write)(SecuritySettingsStore&, bool);
};

#define TOVRIN_FLAG(name, getter, setter)                                             \
  FlagEntry {                                                                         \
    name, [](const SecuritySettingsStore& s) { return s.getter(); },                 \
        [](SecuritySettingsStore& s, bool on) { s.setter(on); }                       \
  }
// Signals share one getter and setter pair in the store, so this variant fixes the enumerator
// inside the lambdas.
#define TOVRIN_SIGNAL(name, sig)                                                      \
  FlagEntry {                                                                         \
    name, [](const SecuritySettingsStore& s) { return s.phishingSignal(Signal::sig); }, \
        [](SecuritySettingsStore& s, bool on) { s.setPhishingSignal(Signal::sig, on); } \
  }

// The name strings are the keys passed to flag and setFlag, so renaming one here cuts off callers
// that still use the old text. A new switch needs just one more row.
const FlagEntry kFlags[] = {
    TOVRIN_FLAG("backgroundScan", backgroundPhishingScanEnabled, setBackgroundPhishingScanEnabled),
    TOVRIN_FLAG("backgroundWiFiOnly", phishingBackgroundWiFiOnly, setPhishingBackgroundWiFiOnly),
    TOVRIN_FLAG("applyTrustedDomains", phishingApplyTrustedDomainsToHeuristics,
                setPhishingApplyTrustedDomainsToHeuristics),
    TOVRIN_SIGNAL("signal.linkMismatch", linkMismatch),
    TOVRIN_SIGNAL("signal.displayName", displayNameVsFrom),
    TOVRIN_SIGNAL("signal.replyTo", replyToDiffers),
    TOVRIN_SIGNAL("signal.urgency", urgencyKeywords),
    TOVRIN_SIGNAL("signal.plainVsHtml", plainVsHtmlUrls),
    TOVRIN_SIGNAL("signal.hiddenHtml", hiddenHtmlStyles),
    TOVRIN_SIGNAL("signal.attachment", attachmentMetadata),
    TOVRIN_FLAG("spelling", phishingSpellingEnabled, setPhishingSpellingEnabled),
    TOVRIN_FLAG("optInReputation", optInUrlReputation, setOptInUrlReputation),
    TOVRIN_FLAG("serverHints", showServerSideUrlHints, setShowServerSideUrlHints),
    TOVRIN_FLAG("automationRead", mcpAllowReadMessages, setMcpAllowReadMessages),
    TOVRIN_FLAG("automationMoveDelete", mcpAllowMoveDelete, setMcpAllowMoveDelete),
    TOVRIN_FLAG("automationConfirmDestructive", mcpRequireConfirmationForDestructive,
                setMcpRequireConfirmationForDestructive),
    TOVRIN_FLAG("automationSend", mcpAllowSendMail, setMcpAllowSendMail),
    TOVRIN_FLAG("automationConfirmSend", mcpRequireConfirmationForSend, setMcpRequireConfirmationForSend),
    TOVRIN_FLAG("egressLedger", egressLedgerEnabled, setEgressLedgerEnabled),
};

#undef TOVRIN_FLAG
#undef TOVRIN_SIGNAL

// A linear search is enough for a table this short. The result points into static data and stays
// valid; null means an unknown name.
const FlagEntry* flagNamed(const QString& name) {
  for (const FlagEntry& f : kFlags)
    if (name == QLatin1String(f.name)) return &f;
  return nullptr;
}

// In this and the following tables the position is the index that the page reads and sends.
// Reordering a table changes what an index means, and the first entry is also what indexOf falls
// back to.
constexpr RemoteContentMode kRemoteModes[] = {RemoteContentMode::strict, RemoteContentMode::balanced,
                                              RemoteContentMode::permissive};
constexpr PhishingScanScope kScanScopes[] = {PhishingScanScope::openedMessagesOnly,
                                             PhishingScanScope::backgroundRecentMailbox};
constexpr PhishingSpellingSensitivity kSensitivities[] = {
    PhishingSpellingSensitivity::low, PhishingSpellingSensitivity::medium, PhishingSpellingSensitivity::high};
constexpr UrlReputationTransmissionMode kTransmissions[] = {UrlReputationTransmissionMode::googleHashPrefixes,
                                                            UrlReputationTransmissionMode::googleFullUrls,
                                                            UrlReputationTransmissionMode::customEndpointPostFullUrls};
constexpr SecurityPersona kPersonas[] = {SecurityPersona::paranoid, SecurityPersona::everyday,
                                         SecurityPersona::newsletterHeavy};

// A value missing from the table gives 0, so the page shows the first choice instead of an empty
// selection. The result alone cannot tell that case from a real match on the first entry.
template <class E, std::size_t N>
int indexOf(const E (&table)[N], E value) {
  for (std::size_t i = 0; i < N; ++i)
    if (table[i] == value) return static_cast<int>(i);
  return 0;
}

template <class E, std::size_t N>
std::optional<E> atIndex(const E (&table)[N], int index) {
  // The negative test comes first, so the cast to an unsigned type sees valid values only. Setters
  // ignore an empty result, so a page reporting -1 for no selection changes nothing.
  if (index < 0 || static_cast<std::size_t>(index) >= N) return std::nullopt;
  return table[index];
}

QString uuidText(const AccountID& id) { return QString::fromStdString(id.uuidString()); }

bool isLineBreak(QChar c) {
  const char16_t u = c.unicode();
  // Covers LF, vertical tab, form feed and CR as one range, then next line, line separator and
  // paragraph separator, so pasted text splits whichever break it uses.
  return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// Each break character ends a line, so a CR LF pair yields an extra empty entry: "a", CR, LF, "b"
// gives "a", "" and "b". Both callers trim entries and skip empty ones.
QStringList splitLines(const QString& text) {
  QStringList lines;
  QString current;
  for (QChar c : text) {
    if (isLineBreak(c)) {
      lines.append(current);
      current.clear();
    } else {
      current.append(c);
    }
  }
  // The text after the last break is a line too, so an empty input returns one empty entry, not an
  // empty list.
  lines.append(current);
  return lines;
}

QString shortDateTime(const QDateTime& at) {
  return QLocale().toString(at.toLocalTime(), QLocale::ShortFormat);
}

QDateTime fromInstant(Instant t) {
  // The cast drops anything finer than a millisecond, and the result is right only while Instant
  // counts from the Unix epoch.
  return QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
}

}  // namespace

// These connections go to the store and phishing model in effect now. setStore and
// setPhishingModelSource must run before a pane is built; a later call changes what the methods
// read but leaves the signals attached to the old objects.
SecurityPaneSettings::SecurityPaneSettings(QObject* parent) : QObject(parent) {
  connect(&store(), &SecuritySettingsStore::changed, this, [this] {
    bumpRevision();
    // Every security change reloads the overrides of the (possibly new) policy account.
    refreshNotPhishingRules();
  });
  // A new ledger entry does not touch the policy account, so it refreshes the page without listing
  // the overrides again.
  connect(&store(), &SecuritySettingsStore::egressLedgerChanged, this, &SecurityPaneSettings::bumpRevision);
  if (auto* phishing = phishingSource() ? phishingSource()() : nullptr)
    progressConnection_ = connect(phishing, &PhishingModel::backgroundProgressChanged, this,
                                  &SecurityPaneSettings::bumpRevision);
}

SecurityPaneSettings::~SecurityPaneSettings() = default;

void SecurityPaneSettings::setStore(SecuritySettingsStore* store) { gStore = store; }

void SecurityPaneSettings::setPhishingModelSource(std::function<PhishingModel*()> source) {
  phishingSource() = std::move(source);
}

SecuritySettingsStore& SecurityPaneSettings::store() const {
  return gStore ? *gStore : SecuritySettingsStore::shared();
}

void SecurityPaneSettings::setModel(AppModel* model) {
  if (model == model_) return;
  // Only the stored account connection is dropped, which leaves the store and progress connections
  // in place. On the first call the handle is empty and disconnecting it does nothing.
  disconnect(accountsConnection_);
  model_ = model;
  if (model_)
    accountsConnection_ =
        connect(model_->accounts(), &AccountState::accountsChanged, this, &SecurityPaneSettings::bumpRevision);
  bumpRevision();
  // The policy account and the mail store both come from the model, so the overrides shown for the
  // old one no longer apply.
  refreshNotPhishingRules();
}

void SecurityPaneSettings::bumpRevision() {
  ++revision_;
  emit changed();
}

void SecurityPaneSettings::setError(const QString& text) {
  // Errors appear as the model's last error message; without a model the text is dropped.
  if (model_) model_->logging()->setLastErrorMessage(text);
}

// ---- scope ----

bool SecurityPaneSettings::perAccountScope() const { return store().scopeMode() == SecurityScopeMode::perAccount; }

void SecurityPaneSettings::setPerAccountScope(bool on) {
  store().setScopeMode(on ? SecurityScopeMode::perAccount : SecurityScopeMode::global);
}

QVariantList SecurityPaneSettings::accountChoices() const {
  QVariantList out;
  if (!model_) return out;
  for (const Account& a : model_->accounts()->accounts())
    out.append(QVariantMap{{"id", uuidText(a.id)},
                           {"label", QString::fromStdString(a.displayName) + QStringLiteral(" \u2014 ") +
                                         QString::fromStdString(a.emailAddress)}});
  return out;
}

// With no stored choice this returns the first account, matching the fallback in policyAccountId.
// It returns -1 when there is no model or no account to offer.
int SecurityPaneSettings::editAccountIndex() const {
  if (!model_) return -1;
  const auto& accounts = model_->accounts()->accounts();
  const auto stored = store().editAccountId();
  if (!stored) return accounts.empty() ? -1 : 0;
  for (std::size_t i = 0; i < accounts.size(); ++i)
    if (accounts[i].id == *stored) return static_cast<int>(i);
  return -1;  // a removed account: no matching choice
}

void SecurityPaneSettings::setEditAccountIndex(int index) {
  if (!model_) return;
  const auto& accounts = model_->accounts()->accounts();
  if (index < 0 || static_cast<std::size_t>(index) >= accounts.size()) return;
  store().setEditAccountId(accounts[static_cast<std::size_t>(index)].id);
}

// Chooses the account whose settings the page shows. Per-account scope prefers the stored choice,
// even if that account is no longer in the list; otherwise the first account stands in. Global
// scope uses the first account too, because the store's getters need an id. Empty means there is
// neither a usable stored choice nor an account.
std::optional<AccountID> SecurityPaneSettings::policyAccountId() const {
  std::optional<AccountID> first;
  if (model_ && !model_->accounts()->accounts().empty()) first = model_->accounts()->accounts().front().id;
  if (store().scopeMode() == SecurityScopeMode::perAccount)
    if (auto stored = store().editAccountId()) return stored;
  return first;
}

// Carries out the writes that depend on scope. In per-account scope the callback receives the
// policy account, in global scope an empty id. With no policy account nothing is written, not even
// a global value. The callback runs before this returns, so callers may capture locals by
// reference.
void SecurityPaneSettings::scopedWrite(const std::function<void(const std::optional<AccountID>&)>& write) {
  const auto account = policyAccountId();
  if (!account) return;
  // Global scope writes the global value.
  write(store().scopeMode() == SecurityScopeMode::perAccount ? account : std::nullopt);
}

int SecurityPaneSettings::remoteModeIndex() const {
  const auto a = policyAccountId();
  // Without a policy account the page shows index 0, the strict mode.
  return a ? indexOf(kRemoteModes, store().remoteContentMode(*a)) : 0;
}

void SecurityPaneSettings::setRemoteModeIndex(int index) {
  const auto mode = atIndex(kRemoteModes, index);
  if (!mode) return;
  scopedWrite([&](const std::optional<AccountID>& a) { store().setRemoteContentMode(*mode, a); });
}

bool SecurityPaneSettings::allowDataUrls() const {
  const auto a = policyAccountId();
  return a && store().allowDataURLsInHTML(*a);
}

void SecurityPaneSettings::setAllowDataUrls(bool on) {
  scopedWrite([&](const std::optional<AccountID>& a) { store().setAllowDataURLsInHTML(on, a); });
}

int SecurityPaneSettings::maxDataUrlBytes() const {
  const auto a = policyAccountId();
  return static_cast<int>(a ? store().maxInlineDataURLDecodedBytes(*a) : SecuritySettingsStore::defaultInlineDataURLBytes);
}

void SecurityPaneSettings::setMaxDataUrlBytes(int bytes) {
  // Keeps the limit between 64 KB and 16 MB. The upper bound also fits the int that
  // maxDataUrlBytes returns.
  const qint64 clamped = std::clamp<qint64>(bytes, 65536, 16777216);
  scopedWrite([&](const std::optional<AccountID>& a) { store().setMaxInlineDataURLDecodedBytes(clamped, a); });
}

QString SecurityPaneSettings::maxDataUrlLabel() const {
  // Integer division rounds down to whole kilobytes: 65536 shows as 64 and 100000 as 97.
  return QStringLiteral("Max estimated data: payload size: %1 KB (when data: URLs are allowed)")
      .arg(static_cast<qint64>(maxDataUrlBytes()) / 1024);
}

bool SecurityPaneSettings::phishingMaster() const {
  const auto a = policyAccountId();
  return a && store().phishingMasterEnabled(*a);
}

void SecurityPaneSettings::setPhishingMaster(bool on) {
  scopedWrite([&](const std::optional<AccountID>& a) { store().setPhishingMasterEnabled(on, a); });
}

// ---- flags ----

bool SecurityPaneSettings::flag(const QString& name) const {
  const FlagEntry* f = flagNamed(name);
  // An unknown name reads as off, and setFlag ignores it, so a misspelt key on the page shows up
  // as a switch that never turns on.
  return f && f->read(store());
}

void SecurityPaneSettings::setFlag(const QString& name, bool on) {
  if (const FlagEntry* f = flagNamed(name)) f->write(store(), on);
}

// ---- phishing scanning ----

int SecurityPaneSettings::scanScopeIndex() const { return indexOf(kScanScopes, store().phishingScanScope()); }

QStringList SecurityPaneSettings::scanScopeLabels() {
  QStringList labels;
  for (const auto scope : kScanScopes) labels << menuLabel(scope);
  return labels;
}

void SecurityPaneSettings::setScanScopeIndex(int index) {
  if (const auto scope = atIndex(kScanScopes, index)) store().setPhishingScanScope(*scope);
}

int SecurityPaneSettings::backgroundCap() const { return store().phishingBackgroundMaxMessagesPerRun(); }

// The number is passed on as given; no range is applied here, unlike in setMaxDataUrlBytes.
void SecurityPaneSettings::setBackgroundCap(int cap) { store().setPhishingBackgroundMaxMessagesPerRun(cap); }

int SecurityPaneSettings::spellingSensitivityIndex() const {
  return indexOf(kSensitivities, store().phishingSpellingSensitivity());
}

void SecurityPaneSettings::setSpellingSensitivityIndex(int index) {
  if (const auto s = atIndex(kSensitivities, index)) store().setPhishingSpellingSensitivity(*s);
}

QString SecurityPaneSettings::progressText() const {
  PhishingModel* phishing = phishingSource() ? phishingSource()() : nullptr;
  const auto progress = phishing ? phishing->backgroundScanProgress() : std::nullopt;
  // Empty text means there is no phishing model or it reports no progress. A scan at 3 of 10
  // messages gives "Background phishing scan progress: 3 / 10".
  if (!progress) return {};
  return QStringLiteral("Background phishing scan progress: %1 / %2").arg(progress->scanned).arg(progress->total);
}

void SecurityPaneSettings::cancelBackgroundScan() {
  if (PhishingModel* phishing = phishingSource() ? phishingSource()() : nullptr) phishing->cancelBackgroundPhishingScan();
}

// ---- URL reputation ----

int SecurityPaneSettings::transmissionIndex() const {
  return indexOf(kTransmissions, store().urlReputationTransmissionMode());
}

void SecurityPaneSettings::setTransmissionIndex(int index) {
  if (const auto mode = atIndex(kTransmissions, index)) store().setUrlReputationTransmissionMode(*mode);
}

QString SecurityPaneSettings::customEndpoint() const { return store().urlReputationCustomEndpointURL(); }

// Returns whether the text is now accepted as the endpoint. A refused text leaves the stored
// endpoint alone and sets endpointError_, which stays until an acceptable text is committed.
bool SecurityPaneSettings::commitCustomEndpoint(const QString& text) {
  // Unchanged text is skipped only when no error is showing. After a refused entry, going back to
  // the stored address must pass on so that the error is cleared.
  if (text == customEndpoint() && endpointError_.isEmpty()) return true;
  if (!SecuritySettingsStore::isAcceptableCustomEndpoint(text)) {
    endpointError_ = QStringLiteral("Use an https:// address; the endpoint was not changed.");
    bumpRevision();
    return false;
  }
  endpointError_.clear();
  // Nothing is written to the store in this case, so its signal cannot announce the cleared error
  // and the page has to be told here.
  if (text == customEndpoint()) {
    bumpRevision();
    return true;
  }
  return store().setUrlReputationCustomEndpointURL(text);
}

void SecurityPaneSettings::loadApiKey() {
  // The number identifies this read. If a load takes 1 and a commit then takes 2, the read returns
  // with 1, no longer matches and is dropped, so the typed key stays.
  const quint64 generation = ++keyGeneration_;
  // The job captures the store, not the pane, because the pane may be destroyed while the read is
  // still waiting.
  SecuritySettingsStore* s = &store();
  QPointer<SecurityPaneSettings> self(this);
  auto read = runOnPool(keyWorker(), [s] { return s->urlReputationGoogleSafeBrowsingApiKey(); });
  futures::then(this, read, [self, generation](const QString& key) {
    // A commit made since then wins over this read.
    if (!self || generation != self->keyGeneration_) return;
    self->apiKey_ = key;
    self->apiKeyLoaded_ = true;
    emit self->changed();
  });
}

void SecurityPaneSettings::commitApiKey(const QString& text) {
  // Equality counts only after a load or an earlier commit. Before that apiKey_ is just its
  // initial value, so skipping on a match could lose the user's wish to clear the stored key.
  if (apiKeyLoaded_ && text == apiKey_) return;
  ++keyGeneration_;
  // The copy in memory changes at once and the save follows on the worker, so the page shows the
  // new key without waiting. The result of the save is not looked at here.
  apiKey_ = text;
  apiKeyLoaded_ = true;
  SecuritySettingsStore* s = &store();
  runOnPool(keyWorker(), [s, text] { s->setUrlReputationGoogleSafeBrowsingApiKey(text); });
  emit changed();
}

// Blocks the calling thread until the queued key reads and saves have run.
void SecurityPaneSettings::waitForKeyWorker() { keyWorker().waitForDone(); }

// ---- trust lists ----

QString SecurityPaneSettings::trustedDomainsText() const { return store().trustedDomains().join(QLatin1Char('\n')); }

// Keeps the order, the letter case and any repeated entries; only surrounding space and empty
// lines are removed.
QStringList SecurityPaneSettings::trustedDomainsFromText(const QString& text) {
  QStringList out;
  for (const QString& entry : splitLines(text)) {
    const QString t = entry.trimmed();
    if (!t.isEmpty()) out.append(t);
  }
  return out;
}

void SecurityPaneSettings::setTrustedDomainsText(const QString& text) {
  const QStringList list = trustedDomainsFromText(text);
  // Writing an equal list could make the store signal a change, which would list the overrides
  // again for nothing.
  if (list != store().trustedDomains()) store().setTrustedDomains(list);
}

QString SecurityPaneSettings::trustedSendersText() const {
  return store().trustedSenderEmails().join(QLatin1Char('\n'));
}

QStringList SecurityPaneSettings::trustedSendersFromText(const QString& text) {
  QStringList out;
  for (const QString& entry : splitLines(text)) {
    QString t = entry.trimmed();
    const qsizetype open = t.indexOf(QLatin1Char('<'));
    const qsizetype close = t.lastIndexOf(QLatin1Char('>'));
    // Takes the address out of a "name <address>" entry, using the first "<" and the last ">". For
    // "X <ABC>" these are at 2 and 6, so three characters from position 3 are kept, giving "abc"
    // after lower-casing. An entry without such a pair is kept whole.
    if (open >= 0 && close > open) t = t.mid(open + 1, close - open - 1).trimmed();
    t = t.toLower();
    // The duplicate test runs after lower-casing, so entries that differ only in case are stored
    // once, at the place of the first. An empty "<>" is dropped.
    if (!t.isEmpty() && !out.contains(t)) out.append(t);
  }
  return out;
}

void SecurityPaneSettings::setTrustedSendersText(const QString& text) {
  const QStringList list = trustedSendersFromText(text);
  if (list != store().trustedSenderEmails()) store().setTrustedSenderEmails(list);
}

QString SecurityPaneSettings::attachmentOverridesText() const {
  const QSet<QString> set = store().attachmentAllowInAppOpenExtensions();
  QStringList list(set.begin(), set.end());
  // A QSet has no fixed order, so without sorting the text could come out differently each time it
  // is shown.
  std::sort(list.begin(), list.end());
  return list.join(QStringLiteral(", "));
}

QSet<QString> SecurityPaneSettings::extensionsFromText(const QString& text) {
  QSet<QString> out;
  for (const QString& entry : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    QString t = entry.trimmed().toLower();
    // Removes one leading dot, so ".PDF, pdf,, .tar.gz" gives the set "pdf" and "tar.gz". Inner
    // dots stay.
    if (t.startsWith(QLatin1Char('.'))) t.remove(0, 1);
    if (!t.isEmpty()) out.insert(t);
  }
  return out;
}

void SecurityPaneSettings::setAttachmentOverridesText(const QString& text) {
  const QSet<QString> set = extensionsFromText(text);
  if (set != store().attachmentAllowInAppOpenExtensions()) store().setAttachmentAllowInAppOpenExtensions(set);
}

QStringList SecurityPaneSettings::consistencyLines() const {
  QStringList out;
  // With fewer than two accounts there is nothing to compare, and the empty list says so.
  if (!model_ || model_->accounts()->accounts().size() < 2) return out;
  if (store().scopeMode() != SecurityScopeMode::perAccount) {
    out.append(QStringLiteral(
        "Global scope: every account shares the same remote HTML mode and phishing master switch shown above."));
    return out;
  }
  out.append(QStringLiteral("Per-account scope: remote HTML and phishing can differ. Snapshot:"));
  for (const Account& a : model_->accounts()->accounts())
    out.append(QString::fromStdString(a.emailAddress) + QStringLiteral(" \u2014 remote: ") +
               menuLabel(store().remoteContentMode(a.id)) + QStringLiteral(", phishing heuristics: ") +
               (store().phishingMasterEnabled(a.id) ? QStringLiteral("on") : QStringLiteral("off")));
  return out;
}

// ---- not-phishing overrides and remembered rules ----

void SecurityPaneSettings::refreshNotPhishingRules() {
  // The number is raised before the account check, so a listing still running for the previous
  // account is dropped even when there is now no account to list.
  const quint64 generation = ++notPhishingGeneration_;
  const auto account = policyAccountId();
  if (!model_ || !account) {
    // The signal is sent only if rows were really removed, which avoids needless refreshes while
    // no account exists.
    if (!notPhishing_.isEmpty()) {
      notPhishing_.clear();
      emit changed();
    }
    return;
  }
  auto mailStore = model_->store();
  QPointer<SecurityPaneSettings> self(this);
  // The job holds its own copies of the store handle and account id, so it does not touch the pane
  // or the model while running on the core pool.
  auto listed = model_->runOnCore([mailStore, id = *account] { return mailStore->listPhishingNotPhishingRules(id); });
  // The callback takes the future itself, not the vector, so that it can test for failure before
  // asking for a result.
  futures::then(this, listed, [self, generation](QFuture<std::vector<PhishingNotPhishingRule>> done) {
    if (!self || generation != self->notPhishingGeneration_) return;
    QVariantList rows;
    // An unreadable store shows no list and says nothing.
    if (!futures::failureOf(done) && done.resultCount() > 0)
      for (const auto& r : done.result())
        rows.append(QVariantMap{
            {"id", QString::fromStdString(r.id.upperText())},
            {"messageLine", r.messageId
                                ? QStringLiteral("Message id: ") + QString::fromStdString(r.messageId->storageKey())
                                : QString()},
            {"senderLine",
             r.senderEmailLower ? QStringLiteral("Sender: ") + QString::fromStdString(*r.senderEmailLower) : QString()},
            {"created", shortDateTime(fromInstant(r.createdAt))}});
    // The rows are replaced as a whole, also by an empty list after a failure, so overrides of
    // another account never stay on screen.
    self->notPhishing_ = rows;
    emit self->changed();
  });
}

// The model revokes the rule and reports a failure as its last error; the list is read again.
void SecurityPaneSettings::removeNotPhishingRule(const QString& id) {
  const auto uuid = Uuid::parse(id.toStdString());
  PhishingModel* phishing = phishingSource() ? phishingSource()() : nullptr;
  // A malformed id or an absent phishing model ends the call with the list unchanged.
  if (!uuid || !phishing) return;
  QPointer<SecurityPaneSettings> self(this);
  futures::then(this, phishing->revokePhishingNotPhishingRule(*uuid), [self](QFuture<void>) {
    if (self) self->refreshNotPhishingRules();
  });
}

QVariantList SecurityPaneSettings::rememberedRules() const {
  QVariantList out;
  for (const auto& r : store().activeRememberedRemoteRules())
    out.append(QVariantMap{{"id", r.id.toString(QUuid::WithoutBraces)},
                           {"domain", r.registrableDomain},
                           {"note", r.note},
                           {"created", shortDateTime(r.createdAt)}});
  return out;
}

void SecurityPaneSettings::revokeRememberedRule(const QString& id) {
  const QUuid uuid = QUuid::fromString(id);
  // fromString gives a null id for text it cannot parse, and such an id is not sent to the store.
  // The form without braces from rememberedRules parses as well.
  if (!uuid.isNull()) store().revokeRememberedRemoteRule(uuid);
}

// ---- egress ledger ----

bool SecurityPaneSettings::hasLedgerEntries() const { return !store().recentEgressLedgerEntries().empty(); }

// Writes one line per entry with time, surface, host and outcome separated by tabs. Entries keep
// the order they are given in, and an empty list gives empty text.
QString SecurityPaneSettings::ledgerDisplayText(const std::vector<EgressLedgerEntry>& entries) {
  QStringList lines;
  const QLocale locale;
  // Hour as the locale writes it, two-digit minutes and seconds, no date.
  QString format = locale.timeFormat(QLocale::LongFormat);
  // The long pattern is used only to learn the hour style. An AM/PM marker contains the letter
  // "a", so "h:mm:ss AP t" selects the twelve-hour form, while "HH:mm:ss t" selects the other and
  // loses its time zone.
  const bool twelveHour = format.contains(QLatin1Char('a'), Qt::CaseInsensitive);
  format = twelveHour ? QStringLiteral("h:mm:ss AP") : QStringLiteral("HH:mm:ss");
  // Shows at most the first 25 entries: 40 entries still give 25 lines.
  for (std::size_t i = 0; i < entries.size() && i < 25; ++i) {
    const auto& e = entries[i];
    lines.append(locale.toString(e.at.toLocalTime(), format) + QLatin1Char('\t') + e.surface + QLatin1Char('\t') +
                 e.host + QLatin1Char('\t') + (e.allowed ? QStringLiteral("allowed") : QStringLiteral("blocked")));
  }
  return lines.join(QLatin1Char('\n'));
}

QString SecurityPaneSettings::ledgerText() const { return ledgerDisplayText(store().recentEgressLedgerEntries()); }

// ---- personas and presets ----

void SecurityPaneSettings::applyPersona(int index) {
  // The policy account is passed as it is, without the scope test of scopedWrite, and it may be
  // empty.
  if (const auto persona = atIndex(kPersonas, index)) store().applyPersona(*persona, policyAccountId());
}

QString SecurityPaneSettings::localPathOf(const QUrl& file) { return localPathOfDialogAnswer(file); }

// Fixes the preset bytes before the page asks for a file, so writeExport saves the settings as
// they were at this moment. The page should go on to the file choice only when this returns true.
bool SecurityPaneSettings::prepareExport() {
  try {
    exportBytes_ = store().exportPreset(false);
    return true;
  } catch (const std::exception&) {
    // Drops bytes left from an earlier export, so that writeExport cannot save an outdated preset
    // after this failure.
    exportBytes_.clear();
    setError(QStringLiteral("Security preset export failed: ") + userText(std::current_exception()));
    return false;
  }
}

// Needs a successful prepareExport first and otherwise returns false without a message. After a
// failed write the bytes are kept, so another file can be tried.
bool SecurityPaneSettings::writeExport(const QUrl& file) {
  if (exportBytes_.isEmpty()) return false;
  const QString path = localPathOf(file);
  if (path.isEmpty()) {
    setError(QStringLiteral("Security preset export failed: not a file on this computer: ") + file.toString());
    return false;
  }
  // A small, bounded file: written in place, replaced only when complete.
  QSaveFile out(path);
  // The tests run in order and stop at the first failure. Until commit succeeds, the finished data
  // has not taken the target's place, so a short write leaves an existing file as it was.
  if (!out.open(QIODevice::WriteOnly) || out.write(exportBytes_) != exportBytes_.size() || !out.commit()) {
    setError(QStringLiteral("Security preset export failed: ") + out.errorString());
    return false;
  }
  // One prepared export serves one file; a second write needs prepareExport again.
  exportBytes_.clear();
  return true;
}

void SecurityPaneSettings::readImport(const QUrl& file) {
  const QString path = localPathOf(file);
  if (!model_ || path.isEmpty()) return;
  // The old plan goes before the new file is read, so confirmImport cannot apply an earlier preset
  // while the read is running or after it fails.
  plan_.reset();
  QPointer<SecurityPaneSettings> self(this);
  // Carries three outcomes: bytes for a good read, tooLarge for a file over the cap, and neither
  // when the file could not be opened or read.
  struct Read {
    std::optional<QByteArray> bytes;
    bool tooLarge = false;
  };
  auto read = model_->runOnCore([path]() -> Read {
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) return {};
    // One byte past the cap tells a file that grew after the size was read.
    QByteArray bytes = in.read(kMaxPresetImportBytes + 1);
    // A file of exactly the cap passes. One byte more fills the extra byte asked for and is
    // refused, and a larger file is never read further than that.
    if (bytes.size() > kMaxPresetImportBytes) return {std::nullopt, true};
    // A failing read may still return part of the data, so the error state is checked before the
    // bytes are accepted.
    if (in.error() != QFileDevice::NoError) return {};
    return {std::move(bytes), false};
  });
  futures::then(this, read, [self, path](Read result) {
    if (!self) return;
    if (result.tooLarge) {
      self->setError(QStringLiteral("Security preset import failed: ") + path +
                     QStringLiteral(" is larger than 1 MB, too large to be a security preset."));
      return;
    }
    const auto& bytes = result.bytes;
    if (!bytes) {
      self->setError(QStringLiteral("Security preset import failed: could not read ") + path);
      return;
    }
    try {
      // The plan is only kept here; applying it waits for confirmImport, after the page has shown
      // importChanges.
      self->plan_ = self->store().previewPresetImport(*bytes, true);
    } catch (const std::exception&) {
      self->setError(QStringLiteral("Security preset import failed: ") + userText(std::current_exception()));
      return;
    }
    // plan_ is already set when both signals go out, and changed comes first, so the page can
    // fetch the new rows before importReady reaches it.
    emit self->changed();
    emit self->importReady();
  });
}

QVariantList SecurityPaneSettings::importChanges() const {
  QVariantList out;
  if (!plan_) return out;
  for (const auto& c : plan_->changes)
    out.append(QVariantMap{{"label", c.label},
                           {"before", c.before.isEmpty() ? QStringLiteral("(none)") : c.before},
                           {"after", c.after.isEmpty() ? QStringLiteral("(none)") : c.after},
                           {"weakens", c.weakensProtection}});
  return out;
}

void SecurityPaneSettings::confirmImport() {
  if (!plan_) return;
  // The plan is taken out and plan_ emptied before it is applied. Applying it can make the store
  // signal a change, and a page reading importChanges at that point already finds no pending
  // import. A second confirm does nothing.
  const SecurityPresetImportPlan plan = std::move(*plan_);
  // Moving from an optional's value leaves the optional engaged, so it still has to be reset.
  plan_.reset();
  store().applyPresetImport(plan);
  emit changed();
}

void SecurityPaneSettings::cancelImport() {
  // With no plan pending there is nothing to drop, and no signal is sent.
  if (!plan_) return;
  plan_.reset();
  emit changed();
}

}  // namespace tovrin_app
