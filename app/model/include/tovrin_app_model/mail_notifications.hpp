#pragma once
// New-mail notifications on this desktop: org.freedesktop.Notifications "Notify" over D-Bus,
// sent without waiting for the answer. One message gives one notification (sender, account,
// snippet); several give one summary ("3 new messages"). No notification sound: the model plays
// the new-mail sound itself. GUI thread only.

#include <QDBusConnection>
#include <QString>
#include <optional>
#include <vector>

#include "tovrin_app/message.hpp"

namespace tovrin_app {

struct MailNotification {
  QString summary;
  QString body;
  friend bool operator==(const MailNotification&, const MailNotification&) = default;
};

class MailNotificationService {
 public:
  static constexpr const char* service = "org.freedesktop.Notifications";
  static constexpr const char* path = "/org/freedesktop/Notifications";

  // Nothing: the session bus, looked up on first use.
  explicit MailNotificationService(std::optional<QDBusConnection> bus = std::nullopt) : bus_(std::move(bus)) {}

  // What would be shown for these messages (none for an empty list).
  static std::optional<MailNotification> notificationFor(const std::vector<Message>& newMessages,
                                                         const QString& accountDisplayName,
                                                         const QString& mailboxName);
  // Posts it; false when there is no bus or nothing to post. A missing notification service is
  // reported by the bus, never waited for.
  bool deliver(const std::vector<Message>& newMessages, const QString& accountDisplayName, const QString& mailboxName);

 private:
  std::optional<QDBusConnection> bus_;
};

}  // namespace tovrin_app
