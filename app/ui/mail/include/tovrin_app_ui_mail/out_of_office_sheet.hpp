#pragma once
// The out-of-office sheet's state for one account: the settings loaded from the server, edited
// locally and written back only on Save. Save stays off until a load has succeeded, so a failed
// load can never send empty defaults over the server's automatic reply. GUI thread only; the
// server calls run where the given functions put them (the core pool).
//
// States: loading -> loaded (editable, Save on) | failed (error shown, Save off)
//         loaded -> saving -> closed (done) | loaded (error shown, edits kept)

#include <QtQml/qqmlregistration.h>

#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QString>
#include <functional>

#include "tovrin_app/out_of_office.hpp"

namespace tovrin_app {

class OutOfOfficeSheet : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the mail view")
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
  Q_PROPERTY(bool saving READ saving NOTIFY stateChanged)
  Q_PROPERTY(bool canSave READ canSave NOTIFY stateChanged)
  Q_PROPERTY(QString errorText READ errorText NOTIFY stateChanged)
  Q_PROPERTY(bool separateMessages READ separateMessages CONSTANT)
  Q_PROPERTY(bool isEnabled READ isEnabled WRITE setEnabled NOTIFY settingsChanged)
  Q_PROPERTY(QString internalMessage READ internalMessage WRITE setInternalMessage NOTIFY settingsChanged)
  Q_PROPERTY(QString externalMessage READ externalMessage WRITE setExternalMessage NOTIFY settingsChanged)
  Q_PROPERTY(QString audience READ audience WRITE setAudience NOTIFY settingsChanged)
  Q_PROPERTY(QDateTime startsAt READ startsAt WRITE setStartsAt NOTIFY settingsChanged)
  Q_PROPERTY(QDateTime endsAt READ endsAt WRITE setEndsAt NOTIFY settingsChanged)
  // Declining new meeting invitations during the period, with an optional message of its own.
  Q_PROPERTY(bool declineMeetingInvitations READ declineMeetingInvitations WRITE setDeclineMeetingInvitations NOTIFY settingsChanged)
  Q_PROPERTY(QString declineMessage READ declineMessage WRITE setDeclineMessage NOTIFY settingsChanged)
  Q_PROPERTY(QString declineHelpText READ declineHelpText NOTIFY stateChanged)

 public:
  using Fetch = std::function<QFuture<OutOfOfficeSettings>()>;
  using Apply = std::function<QFuture<void>(const OutOfOfficeSettings&)>;

  OutOfOfficeSheet(QString accountName, bool separateMessages, Fetch fetch, Apply apply, QObject* parent = nullptr);

  // Starts the load; the sheet shows its progress until it ends.
  void load();
  Q_INVOKABLE void save();
  Q_INVOKABLE void cancel() { emit closed(); }

  QString title() const { return QStringLiteral("Out of office \u2014 ") + accountName_; }
  bool loading() const { return loading_; }
  bool saving() const { return saving_; }
  bool canSave() const { return loaded_ && !loading_ && !saving_; }
  QString errorText() const { return errorText_; }
  bool separateMessages() const { return separate_; }
  const OutOfOfficeSettings& settings() const { return settings_; }

  bool isEnabled() const { return settings_.isEnabled; }
  void setEnabled(bool on);
  QString internalMessage() const { return QString::fromStdString(settings_.internalMessage); }
  void setInternalMessage(const QString& text);
  QString externalMessage() const { return QString::fromStdString(settings_.externalMessage); }
  void setExternalMessage(const QString& text);
  QString audience() const;
  void setAudience(const QString& raw);
  // Unset: the business-hour default shown (08:00 today; 18:00 the day after the start).
  QDateTime startsAt() const;
  void setStartsAt(const QDateTime& at);
  QDateTime endsAt() const;
  void setEndsAt(const QDateTime& at);

  bool declineMeetingInvitations() const { return settings_.declineMeetingInvitations; }
  void setDeclineMeetingInvitations(bool on);
  QString declineMessage() const { return QString::fromStdString(settings_.declineMeetingInvitationMessage); }
  void setDeclineMessage(const QString& text);
  // What declining means on this account's server.
  QString declineHelpText() const { return declineHelpText_; }
  void setDeclineHelpText(const QString& text);

  // After a successful load: a missing or date-only start becomes 08:00 of its day (today when
  // missing), a missing end 18:00 of the day after the start, a date-only end 18:00 of its day.
  static void applyBusinessHourDefaults(OutOfOfficeSettings& settings, const QDateTime& now);

 signals:
  void stateChanged();
  void settingsChanged();
  // Saved, or cancelled: the sheet goes.
  void closed();

 private:
  void setError(std::exception_ptr error);

  QString accountName_;
  bool separate_;
  Fetch fetch_;
  Apply apply_;
  OutOfOfficeSettings settings_;
  bool loading_ = true;
  bool loaded_ = false;
  bool saving_ = false;
  QString errorText_;
  QString declineHelpText_;
  quint64 generation_ = 0;
};

}  // namespace tovrin_app
