#pragma once
// Every security and privacy preference: the remote-content policy with its trust lists, the
// phishing switches, URL reputation, the automation permissions, the in-app attachment policy,
// the remembered remote-content rules and the egress ledger. Values live only in the shared
// settings file under keys beginning "security." (nothing is cached, so every reader sees the
// last write); defaults are answered in code and never written. Any thread: the settings file
// has its own lock, and the read-change-write lists here have one of their own.
//
// Four values can be held per account when the scope is per account: the remote-content mode,
// the phishing switch, the data-URL switch and the inline data-URL limit.

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "tovrin_app/ids.hpp"
#include "tovrin_app_security/phishing_records.hpp"
#include "tovrin_app_security/remote_content_policy.hpp"
#include "tovrin_app_security/security_enums.hpp"

namespace tovrin_app {

class Preferences;

struct RememberedRemoteContentRule {
  QUuid id;
  QDateTime createdAt;
  QString registrableDomain;
  QString note;
  std::optional<QDateTime> revokedAt;
  bool isActive() const { return !revokedAt.has_value(); }
  bool operator==(const RememberedRemoteContentRule&) const = default;
};

struct EgressLedgerEntry {
  QUuid id;
  QDateTime at;
  bool allowed = false;
  QString host;
  QString surface;
  bool operator==(const EgressLedgerEntry&) const = default;
};

// A preset file that could not be read, or that asks for something refused (such as a
// reputation endpoint that is not https). Nothing has been written when it is thrown.
class SecurityPresetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One setting a preset import would change, shown to the user before anything is written.
struct SecurityPresetChange {
  QString key;      // the settings key
  QString label;    // what the user reads
  QString before;   // current value as text
  QString after;    // value after the import as text
  bool weakensProtection = false;  // turns automation on, confirmations off, trust wider, ...
};

struct SecurityPresetImportPlan {
  std::vector<SecurityPresetChange> changes;  // only values that differ
  bool weakensProtection() const;
  // Internal: the decoded document and the merge choice the plan was made with.
  QByteArray document;
  bool mergeTrustedDomains = true;
};

class SecuritySettingsStore : public QObject {
  Q_OBJECT
 public:
  static constexpr qint64 defaultInlineDataURLBytes = 2097152;
  static constexpr qint64 minInlineDataURLBytes = 8192;
  static constexpr qint64 maxInlineDataURLBytes = 33554432;
  static constexpr int egressLedgerCap = 50;
  inline static const QUuid urlReputationKeychainAccountId{QStringLiteral("00000000-0000-4000-8000-00000000c0de")};
  inline static const QString urlReputationKeychainKeyName{QStringLiteral("googleSafeBrowsingV4ApiKey")};

  explicit SecuritySettingsStore(Preferences& preferences, QObject* parent = nullptr);
  // The one store of the process, over the shared settings file.
  static SecuritySettingsStore& shared();

  // Raised by one after every setter (whether or not anything was stored).
  std::uint64_t revision() const { return revision_.load(); }

  // ---- scope ----
  SecurityScopeMode scopeMode() const;
  void setScopeMode(SecurityScopeMode mode);
  std::optional<AccountID> editAccountId() const;
  void setEditAccountId(const std::optional<AccountID>& id);

  // ---- per-account values (setters without an account store nothing in per-account scope) ----
  RemoteContentMode remoteContentMode(const AccountID& account) const;
  void setRemoteContentMode(RemoteContentMode mode, const std::optional<AccountID>& account);
  bool phishingMasterEnabled(const AccountID& account) const;
  void setPhishingMasterEnabled(bool on, const std::optional<AccountID>& account);
  bool allowDataURLsInHTML(const AccountID& account) const;
  void setAllowDataURLsInHTML(bool on, const std::optional<AccountID>& account);
  qint64 maxInlineDataURLDecodedBytes(const AccountID& account) const;
  void setMaxInlineDataURLDecodedBytes(qint64 bytes, const std::optional<AccountID>& account);

  // ---- trust lists ----
  QStringList trustedSenderEmails() const;  // canonical, no repeats
  void setTrustedSenderEmails(const QStringList& emails);
  QStringList trustedDomains() const;  // as entered
  void setTrustedDomains(const QStringList& domains);
  void addTrustedSenderEmailForFullRemoteContent(const QString& email);
  bool senderRegistrableDomainMatchesTrustedList(const QString& senderEmail) const;

  // ---- the gate ----
  // The immutable policy of one account as the settings stand now.
  RemoteContentPolicyPtr remoteContentPolicy(const AccountID& account) const;
  bool shouldAllowRemoteResourceURL(const QUrl& url, const AccountID& account, bool sessionAllow,
                                    const QString& senderEmail) const;
  bool htmlReferencesPolicyBlockedRemoteHttp(const std::optional<QString>& html, const AccountID& account,
                                             const QString& senderEmail) const;

  // ---- phishing ----
  bool backgroundPhishingScanEnabled() const;
  void setBackgroundPhishingScanEnabled(bool on);
  PhishingScanScope phishingScanScope() const;
  void setPhishingScanScope(PhishingScanScope scope);
  int phishingBackgroundMaxMessagesPerRun() const;
  void setPhishingBackgroundMaxMessagesPerRun(int n);
  bool phishingBackgroundWiFiOnly() const;
  void setPhishingBackgroundWiFiOnly(bool on);
  bool phishingApplyTrustedDomainsToHeuristics() const;
  void setPhishingApplyTrustedDomainsToHeuristics(bool on);
  enum class Signal { linkMismatch, displayNameVsFrom, replyToDiffers, urgencyKeywords, plainVsHtmlUrls,
                      hiddenHtmlStyles, attachmentMetadata };
  bool phishingSignal(Signal s) const;
  void setPhishingSignal(Signal s, bool on);
  bool phishingSpellingEnabled() const;
  void setPhishingSpellingEnabled(bool on);
  PhishingSpellingSensitivity phishingSpellingSensitivity() const;
  void setPhishingSpellingSensitivity(PhishingSpellingSensitivity s);
  PhishingHeuristicConfig phishingHeuristicConfig(const AccountID& account) const;
  QSet<QString> registrableTrustedDomainsForPhishing() const;
  bool phishingTrustedSenderSkip(const QString& fromEmail) const;

  // ---- URL reputation ----
  bool optInUrlReputation() const;
  void setOptInUrlReputation(bool on);
  bool showServerSideUrlHints() const;
  void setShowServerSideUrlHints(bool on);
  UrlReputationTransmissionMode urlReputationTransmissionMode() const;
  void setUrlReputationTransmissionMode(UrlReputationTransmissionMode mode);
  QString urlReputationCustomEndpointURL() const;
  // Empty, or an absolute https address; anything else is refused (false, nothing stored).
  bool setUrlReputationCustomEndpointURL(const QString& url);
  static bool isAcceptableCustomEndpoint(const QString& url);
  // The key lives in the keychain only. Blocking: never call on the GUI thread.
  QString urlReputationGoogleSafeBrowsingApiKey() const;
  void setUrlReputationGoogleSafeBrowsingApiKey(const QString& key);
  struct ApiKeySlot {
    std::function<std::optional<QString>()> load;
    std::function<void(const QString&)> save;  // empty text: delete
  };
  void setApiKeySlotForTesting(ApiKeySlot slot);

  // ---- automation ----
  bool mcpAllowReadMessages() const;
  void setMcpAllowReadMessages(bool on);
  bool mcpAllowMoveDelete() const;
  void setMcpAllowMoveDelete(bool on);
  bool mcpAllowSendMail() const;
  void setMcpAllowSendMail(bool on);
  bool mcpRequireConfirmationForDestructive() const;
  void setMcpRequireConfirmationForDestructive(bool on);
  bool mcpRequireConfirmationForSend() const;
  void setMcpRequireConfirmationForSend(bool on);

  // ---- attachments ----
  static const QSet<QString>& defaultBlockedAttachmentExtensions();
  QSet<QString> attachmentAllowInAppOpenExtensions() const;
  void setAttachmentAllowInAppOpenExtensions(const QSet<QString>& extensions);
  bool isAttachmentBlockedInApp(const QString& filename) const;
  static QString blockedAttachmentMessage(const QString& filename);

  // ---- remembered rules and egress ledger ----
  std::vector<RememberedRemoteContentRule> activeRememberedRemoteRules() const;
  std::vector<RememberedRemoteContentRule> allRememberedRemoteRules() const;
  void rememberRegistrableDomainForRemoteContent(const QString& host, const QString& note);
  void revokeRememberedRemoteRule(const QUuid& id);
  bool egressLedgerEnabled() const;
  void setEgressLedgerEnabled(bool on);
  std::vector<EgressLedgerEntry> recentEgressLedgerEntries() const;
  void recordEgressDecision(const QString& surface, const QUrl& url, bool allowed);

  // ---- presets and personas ----
  QByteArray exportPreset(bool redactTrustedDomains) const;
  // Reads the document and lists what it would change; writes nothing. Throws SecurityPresetError.
  SecurityPresetImportPlan previewPresetImport(const QByteArray& json, bool mergeTrustedDomains) const;
  // Writes a plan the user has seen and accepted.
  void applyPresetImport(const SecurityPresetImportPlan& plan);
  // Preview, then ask; nothing is written unless `confirm` answers true. Returns whether it was applied.
  bool importPreset(const QByteArray& json, bool mergeTrustedDomains,
                    const std::function<bool(const SecurityPresetImportPlan&)>& confirm);
  void applyPersona(SecurityPersona persona, const std::optional<AccountID>& editingAccount);

 signals:
  void changed(quint64 revision);
  // A ledger entry was written. Not a policy change: pages keep their snapshot and the reader
  // does not reload (a reload would record its loads again, without end).
  void egressLedgerChanged();

 private:
  QVariant raw(const QString& key) const;
  bool readBool(const QString& key) const;
  bool readBoolObjectOrTrue(const QString& key) const;
  void writeBool(const QString& key, bool on);
  QString scopedKey(const QString& key, const std::optional<AccountID>& account) const;
  QVariant readScoped(const QString& key, const AccountID& account) const;
  void writeScoped(const QString& key, const QVariant& value, const std::optional<AccountID>& account);
  QStringList readStringList(const QString& key) const;
  void writeStringList(const QString& key, const QStringList& list);
  void bump();

  Preferences& prefs_;
  std::atomic<std::uint64_t> revision_{0};
  mutable std::recursive_mutex listLock_;  // remembered rules and ledger: read, change, write whole lists
  ApiKeySlot apiKeySlot_;
};

}  // namespace tovrin_app
