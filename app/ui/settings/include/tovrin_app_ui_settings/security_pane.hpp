#pragma once
// The "Security & privacy" group's state. It keeps no copy of a setting: every read goes to the
// security settings store and every store change raises `revision`, which the pane's bindings
// read, so the pane redraws from what is stored. Four values follow the policy account (stored
// per account in per-account scope); everything else is shared by all accounts.
//
// Never blocks the GUI thread: the reputation key (keychain) is read and written on one worker
// of its own, so saves finish in the order they were made; preset files and the not-phishing
// list are read on the model's core pool. The key and the custom endpoint are stored when the
// field is committed, not on every keystroke; the endpoint must be https. A preset import lists
// every change it would make and writes nothing until the user accepts it.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <functional>
#include <optional>

#include "tovrin_app_model/app_model.hpp"
#include "tovrin_app_security/security_settings.hpp"

namespace tovrin_app {

class PhishingModel;

class SecurityPaneSettings : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(tovrin_app::AppModel* model READ model WRITE setModel NOTIFY changed)
  // Raised with every store change and every change of the accounts; bindings read it.
  Q_PROPERTY(int revision READ revision NOTIFY changed)
  Q_PROPERTY(bool perAccountScope READ perAccountScope NOTIFY changed)
  Q_PROPERTY(QVariantList accountChoices READ accountChoices NOTIFY changed)
  Q_PROPERTY(int editAccountIndex READ editAccountIndex NOTIFY changed)
  Q_PROPERTY(bool hasPolicyAccount READ hasPolicyAccount NOTIFY changed)
  Q_PROPERTY(int remoteModeIndex READ remoteModeIndex NOTIFY changed)
  Q_PROPERTY(bool allowDataUrls READ allowDataUrls NOTIFY changed)
  Q_PROPERTY(int maxDataUrlBytes READ maxDataUrlBytes NOTIFY changed)
  Q_PROPERTY(QString maxDataUrlLabel READ maxDataUrlLabel NOTIFY changed)
  Q_PROPERTY(bool phishingMaster READ phishingMaster NOTIFY changed)
  Q_PROPERTY(int scanScopeIndex READ scanScopeIndex NOTIFY changed)
  Q_PROPERTY(QStringList scanScopeLabels READ scanScopeLabels CONSTANT)
  Q_PROPERTY(int backgroundCap READ backgroundCap NOTIFY changed)
  Q_PROPERTY(int spellingSensitivityIndex READ spellingSensitivityIndex NOTIFY changed)
  Q_PROPERTY(QString progressText READ progressText NOTIFY changed)
  Q_PROPERTY(int transmissionIndex READ transmissionIndex NOTIFY changed)
  Q_PROPERTY(QString customEndpoint READ customEndpoint NOTIFY changed)
  Q_PROPERTY(QString customEndpointError READ customEndpointError NOTIFY changed)
  Q_PROPERTY(QString apiKey READ apiKey NOTIFY changed)
  Q_PROPERTY(bool apiKeyLoaded READ apiKeyLoaded NOTIFY changed)
  Q_PROPERTY(QString trustedDomainsText READ trustedDomainsText NOTIFY changed)
  Q_PROPERTY(QString trustedSendersText READ trustedSendersText NOTIFY changed)
  Q_PROPERTY(QString attachmentOverridesText READ attachmentOverridesText NOTIFY changed)
  Q_PROPERTY(QStringList consistencyLines READ consistencyLines NOTIFY changed)
  Q_PROPERTY(QVariantList notPhishingRules READ notPhishingRules NOTIFY changed)
  Q_PROPERTY(QVariantList rememberedRules READ rememberedRules NOTIFY changed)
  Q_PROPERTY(bool hasLedgerEntries READ hasLedgerEntries NOTIFY changed)
  Q_PROPERTY(QString ledgerText READ ledgerText NOTIFY changed)
  Q_PROPERTY(QVariantList importChanges READ importChanges NOTIFY changed)
  Q_PROPERTY(bool importPending READ importPending NOTIFY changed)

 public:
  explicit SecurityPaneSettings(QObject* parent = nullptr);
  ~SecurityPaneSettings() override;

  // The store the pane edits (tests); unset: the shared one.
  static void setStore(SecuritySettingsStore* store);
  // Where the background scan's progress comes from (main() hands it over); unset: none shown.
  static void setPhishingModelSource(std::function<PhishingModel*()> source);

  AppModel* model() const { return model_; }
  void setModel(AppModel* model);
  int revision() const { return revision_; }

  // ---- scope and the four per-account values ----
  bool perAccountScope() const;
  Q_INVOKABLE void setPerAccountScope(bool on);
  QVariantList accountChoices() const;
  int editAccountIndex() const;
  Q_INVOKABLE void setEditAccountIndex(int index);
  std::optional<AccountID> policyAccountId() const;
  bool hasPolicyAccount() const { return policyAccountId().has_value(); }
  int remoteModeIndex() const;
  Q_INVOKABLE void setRemoteModeIndex(int index);
  bool allowDataUrls() const;
  Q_INVOKABLE void setAllowDataUrls(bool on);
  int maxDataUrlBytes() const;
  Q_INVOKABLE void setMaxDataUrlBytes(int bytes);
  QString maxDataUrlLabel() const;
  bool phishingMaster() const;
  Q_INVOKABLE void setPhishingMaster(bool on);

  // ---- switches shared by all accounts, by name (see the table in the source) ----
  Q_INVOKABLE bool flag(const QString& name) const;
  Q_INVOKABLE void setFlag(const QString& name, bool on);

  // ---- phishing scanning ----
  int scanScopeIndex() const;
  static QStringList scanScopeLabels();
  Q_INVOKABLE void setScanScopeIndex(int index);
  int backgroundCap() const;
  Q_INVOKABLE void setBackgroundCap(int cap);
  int spellingSensitivityIndex() const;
  Q_INVOKABLE void setSpellingSensitivityIndex(int index);
  // Empty while no background scan reports progress.
  QString progressText() const;
  Q_INVOKABLE void cancelBackgroundScan();

  // ---- URL reputation ----
  int transmissionIndex() const;
  Q_INVOKABLE void setTransmissionIndex(int index);
  QString customEndpoint() const;
  QString customEndpointError() const { return endpointError_; }
  // Stores the text when it is empty or an absolute https address; otherwise keeps the stored
  // one and says why. Returns whether it was stored.
  Q_INVOKABLE bool commitCustomEndpoint(const QString& text);
  QString apiKey() const { return apiKey_; }
  bool apiKeyLoaded() const { return apiKeyLoaded_; }
  // Reads the stored key on the key worker; the field shows it when it arrives.
  Q_INVOKABLE void loadApiKey();
  // Stores the committed text (empty: delete) on the key worker, after every earlier save.
  Q_INVOKABLE void commitApiKey(const QString& text);
  // Finishes when every key read and save asked so far has run (tests).
  static void waitForKeyWorker();

  // ---- trust lists ----
  QString trustedDomainsText() const;
  Q_INVOKABLE void setTrustedDomainsText(const QString& text);
  QString trustedSendersText() const;
  Q_INVOKABLE void setTrustedSendersText(const QString& text);
  QString attachmentOverridesText() const;
  Q_INVOKABLE void setAttachmentOverridesText(const QString& text);
  static QStringList trustedDomainsFromText(const QString& text);
  static QStringList trustedSendersFromText(const QString& text);
  static QSet<QString> extensionsFromText(const QString& text);
  // Empty with fewer than two accounts.
  QStringList consistencyLines() const;

  // ---- not-phishing overrides and remembered rules ----
  QVariantList notPhishingRules() const { return notPhishing_; }
  // Reads the policy account's overrides on the core pool; an older answer never replaces a newer one.
  Q_INVOKABLE void refreshNotPhishingRules();
  Q_INVOKABLE void removeNotPhishingRule(const QString& id);
  QVariantList rememberedRules() const;
  Q_INVOKABLE void revokeRememberedRule(const QString& id);

  // ---- egress ledger ----
  bool hasLedgerEntries() const;
  QString ledgerText() const;
  static QString ledgerDisplayText(const std::vector<EgressLedgerEntry>& entries);

  // ---- personas and presets ----
  Q_INVOKABLE void applyPersona(int index);
  // Builds the file's bytes before the save dialog opens; false (and the error line) when it fails.
  Q_INVOKABLE bool prepareExport();
  // Writes the prepared bytes atomically; a failure goes to the error line.
  Q_INVOKABLE bool writeExport(const QUrl& file);
  // Reads the file on the core pool and lists what it would change; nothing is written. A file
  // over kMaxPresetImportBytes is refused unread: a preset is a few kilobytes of settings.
  static constexpr qint64 kMaxPresetImportBytes = qint64(1) << 20;
  Q_INVOKABLE void readImport(const QUrl& file);
  // The local path a file dialog's answer stands for; empty for anything not on this computer.
  static QString localPathOf(const QUrl& file);
  QVariantList importChanges() const;
  bool importPending() const { return plan_.has_value(); }
  Q_INVOKABLE void confirmImport();
  Q_INVOKABLE void cancelImport();

 signals:
  void changed();
  // A preset was read and its change list is ready to be shown.
  void importReady();

 private:
  SecuritySettingsStore& store() const;
  void bumpRevision();
  void setError(const QString& text);
  void scopedWrite(const std::function<void(const std::optional<AccountID>&)>& write);

  QPointer<AppModel> model_;
  int revision_ = 0;
  QString endpointError_;
  QString apiKey_;
  bool apiKeyLoaded_ = false;
  quint64 keyGeneration_ = 0;
  QVariantList notPhishing_;
  quint64 notPhishingGeneration_ = 0;
  QByteArray exportBytes_;
  std::optional<SecurityPresetImportPlan> plan_;
  QMetaObject::Connection accountsConnection_;
  QMetaObject::Connection progressConnection_;
};

}  // namespace tovrin_app
