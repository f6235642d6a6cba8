// New-mail notifications over the desktop's notification service.
#include "tovrin_app_model/mail_notifications.hpp"

#include <QDBusMessage>
#include <QVariantMap>

namespace tovrin_app {

namespace {
QString text(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).trimmed(); }
}  // namespace

std::optional<MailNotification> MailNotificationService::notificationFor(const std::vector<Message>& newMessages,
                                                                         const QString& accountDisplayName,
                                                                         const QString& mailboxName) {
  if (newMessages.empty()) return std::nullopt;
  if (newMessages.size() == 1) {
    const Message& m = newMessages.front();
    QString title = text(m.from.name.value_or(std::string()));
    if (title.isEmpty()) title = text(m.from.email);
    QString body = text(m.snippet.value_or(std::string()));
    if (body.isEmpty()) body = text(m.subject);
    if (body.isEmpty()) body = QStringLiteral("New message");
    return MailNotification{title, accountDisplayName + QLatin1Char('\n') + body};
  }
  return MailNotification{QString::number(newMessages.size()) + QStringLiteral(" new messages"),
                          accountDisplayName + QLatin1Char('\n') + mailboxName};
}

bool MailNotificationService::deliver(const std::vector<Message>& newMessages, const QString& accountDisplayName,
                                      const QString& mailboxName) {
  const auto note = notificationFor(newMessages, accountDisplayName, mailboxName);
  if (!note) return false;
  if (!bus_) bus_ = QDBusConnection::sessionBus();
  if (!bus_->isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(service), QLatin1String(path),
                                                     QLatin1String(service), QStringLiteral("Notify"));
  const QVariantMap hints{{QStringLiteral("category"), QStringLiteral("email.arrived")},
                          {QStringLiteral("desktop-entry"), QStringLiteral("tovrin-mail")},
                          {QStringLiteral("suppress-sound"), true}};
  call << QStringLiteral("Tovrin Mail") << uint(0) << QStringLiteral("mail-unread") << note->summary << note->body
       << QStringList() << hints << int(-1);
  // Sent without waiting: the GUI thread never blocks on the notification service.
  return bus_->send(call);
}

}  // namespace tovrin_app
