#pragma once
// New-mail notifications on this desktop: org.freedesktop.Notifications "Notify" over D-Bus,
// sent without waiting for the answer. One message gives one notification (sender, account,
// snippet); several give one summary ("3 new messages"). Each carries an identifier (one per
// message, one per mailbox batch) mapped to the server's id, so a repeat replaces the earlier
// notification instead of stacking; clicking one reports its mailbox and message. Sender names
// and subjects are escaped where the server renders markup. No notification sound: the model
// plays the new-mail sound itself. GUI thread only.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <vector>

#include "tovrin_app/message.hpp"

namespace tovrin_app {

struct MailNotification {
  QString identifier;
  QString summary;
  QString body;
  // Storage keys of the mailbox and message (empty for a batch) and the account's UUID text.
  QString mailboxKey;
  QString messageKey;
  QString accountId;
  friend bool operator==(const MailNotification&, const MailNotification&) = default;
};

class MailNotificationService : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* service = "org.freedesktop.Notifications";
  static constexpr const char* path = "/org/freedesktop/Notifications";

  // Nothing: the session bus, looked up on first use.
  explicit MailNotificationService(std::optional<QDBusConnection> bus = std::nullopt, QObject* parent = nullptr);

  // "tovrin.mail." and the message id's storage key.
  static QString notificationIdentifier(const MessageID& id);
  // What would be shown for these messages (none for an empty list); `nowSeconds` names a batch.
  static std::optional<MailNotification> notificationFor(const std::vector<Message>& newMessages,
                                                         const MailboxID& mailboxId,
                                                         const QString& accountDisplayName,
                                                         const QString& mailboxName, std::int64_t nowSeconds);
  // Posts it; false when there is no bus or nothing to post. A missing notification service is
  // reported by the bus, never waited for.
  bool deliver(const std::vector<Message>& newMessages, const MailboxID& mailboxId, const QString& accountDisplayName,
               const QString& mailboxName);
  // The server's id of the notification shown under that identifier: none before the server has
  // answered, or once it was closed.
  std::optional<uint> serverIdOf(const QString& identifier) const;

 signals:
  // The user clicked a notification: open this mailbox (and message, when one).
  void activated(const QString& mailboxKey, const QString& messageKey, const QString& accountId);

 private slots:
  void onActionInvoked(uint id, const QString& action);
  void onClosed(uint id, uint reason);

 private:
  void connectBus();
  void forgetServerId(uint id);

  std::optional<QDBusConnection> bus_;
  bool connected_ = false;
  // Until the server says otherwise, texts are escaped as if it rendered markup.
  bool serverRendersMarkup_ = true;
  std::map<QString, uint> serverIdByIdentifier_;
  std::map<uint, MailNotification> shownByServerId_;
};

}  // namespace tovrin_app
