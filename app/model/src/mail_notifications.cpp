// New-mail notifications over the desktop's notification service.
#include "tovrin_app_model/mail_notifications.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDateTime>
#include <QVariantMap>

#include "tovrin_app_platform/app_clock.hpp"
#include "tovrin_app_platform/oauth_clients.hpp"

namespace tovrin_app {

namespace {
QString text(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).trimmed(); }
QString key(const std::string& storageKey) { return QString::fromStdString(storageKey); }
QString upperUuid(const AccountID& id) { return QString::fromStdString(id.uuidString()); }
}  // namespace

// Without a connection here, the first deliver() that has something to show opens the session bus.
MailNotificationService::MailNotificationService(std::optional<QDBusConnection> bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {}

QString MailNotificationService::notificationIdentifier(const MessageID& id) {
  return QStringLiteral("tovrin.mail.") + key(id.storageKey());
}

// One message shows its sender and text, several show only their number and the mailbox, none
// gives nothing. The time is passed in, so the result depends on the arguments alone.
std::optional<MailNotification> MailNotificationService::notificationFor(const std::vector<Message>& newMessages,
                                                                         const MailboxID& mailboxId,
                                                                         const QString& accountDisplayName,
                                                                         const QString& mailboxName,
                                                                         std::int64_t nowSeconds) {
  if (newMessages.empty()) return std::nullopt;
  MailNotification note;
  note.mailboxKey = key(mailboxId.storageKey());
  if (newMessages.size() == 1) {
    const Message& m = newMessages.front();
    // A missing or blank sender name falls back to the address.
    note.summary = text(m.from.name.value_or(std::string()));
    if (note.summary.isEmpty()) note.summary = QString::fromStdString(m.from.email);
    // The body takes the first text that is not blank: the snippet, then the subject, then a fixed
    // phrase.
    QString body = text(m.snippet.value_or(std::string()));
    if (body.isEmpty()) body = text(m.subject);
    if (body.isEmpty()) body = QStringLiteral("New message");
    note.body = accountDisplayName + QLatin1Char('\n') + body;
    note.identifier = notificationIdentifier(m.id);
    note.messageKey = key(m.id.storageKey());
    note.accountId = upperUuid(m.accountId);
    return note;
  }
  // messageKey is not filled in for a batch, as there is no single message to open; the mailbox
  // key still leads to the folder.
  note.summary = QString::number(newMessages.size()) + QStringLiteral(" new messages");
  note.body = accountDisplayName + QLatin1Char('\n') + mailboxName;
  // The seconds keep batches apart: one at 100 and one at 105 are two notifications, while two for
  // the same mailbox within one second share an identifier, and the later can replace the earlier.
  note.identifier = QStringLiteral("tovrin.mail.batch.") + note.mailboxKey + QLatin1Char('.') + QString::number(nowSeconds);
  note.accountId = upperUuid(mailboxId.accountId);
  return note;
}

// Needs bus_ to be set, which deliver() sees to first. The flag makes the subscriptions and the
// capability query happen once per service.
void MailNotificationService::connectBus() {
  if (connected_) return;
  connected_ = true;
  bus_->connect(QLatin1String(service), QLatin1String(path), QLatin1String(service), QStringLiteral("ActionInvoked"),
                this, SLOT(onActionInvoked(uint, QString)));
  bus_->connect(QLatin1String(service), QLatin1String(path), QLatin1String(service),
                QStringLiteral("NotificationClosed"), this, SLOT(onClosed(uint, uint)));
  // Whether the server renders markup decides if texts are escaped; asked once, never waited for.
  auto* watcher = new QDBusPendingCallWatcher(
      bus_->asyncCall(QDBusMessage::createMethodCall(QLatin1String(service), QLatin1String(path),
                                                     QLatin1String(service), QStringLiteral("GetCapabilities"))),
      this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    QDBusPendingReply<QStringList> reply = *w;
    // On an error the flag keeps its value, and texts go on being sent as before.
    if (!reply.isError()) serverRendersMarkup_ = reply.value().contains(QStringLiteral("body-markup"));
    w->deleteLater();
  });
}

// False means there was nothing to show or no bus. True means only that the call was sent; an
// error in the server's reply is not reported to the caller.
bool MailNotificationService::deliver(const std::vector<Message>& newMessages, const MailboxID& mailboxId,
                                      const QString& accountDisplayName, const QString& mailboxName) {
  auto note = notificationFor(newMessages, mailboxId, accountDisplayName, mailboxName,
                              AppClock::secsSinceEpoch());
  if (!note) return false;
  if (!bus_) bus_ = QDBusConnection::sessionBus();
  if (!bus_->isConnected()) return false;
  connectBus();
  // A server that renders markup would read a "<" in a mail text as the start of a tag. Other
  // servers would show the escapes literally, so they get the text unchanged.
  const auto escape = [this](const QString& s) { return serverRendersMarkup_ ? s.toHtmlEscaped() : s; };
  QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(service), QLatin1String(path),
                                                     QLatin1String(service), QStringLiteral("Notify"));
  const QVariantMap hints{{QStringLiteral("category"), QStringLiteral("email.arrived")},
                          {QStringLiteral("desktop-entry"), TovrinBundledOAuthClients::applicationIdentifier()},
                          {QStringLiteral("suppress-sound"), true}};
  const auto known = serverIdByIdentifier_.find(note->identifier);
  // An id of 0 asks the server for a new notification; a known id makes it replace the one on
  // screen.
  const uint replaces = known == serverIdByIdentifier_.end() ? 0 : known->second;
  // The argument types make up the D-Bus signature, so the id must stay a uint and the timeout an
  // int. Actions come as pairs of key and label: onActionInvoked() waits for the key "default",
  // not for the label. A timeout of -1 leaves the duration to the server.
  call << QStringLiteral("Tovrin Mail") << replaces << QStringLiteral("mail-unread") << escape(note->summary)
       << escape(note->body) << QStringList{QStringLiteral("default"), QStringLiteral("Open")} << hints << int(-1);
  // The server's id arrives later; the GUI thread never blocks on the notification service.
  auto* watcher = new QDBusPendingCallWatcher(bus_->asyncCall(call), this);
  // The lambda keeps its own copy of the note, because the local one is gone when the reply
  // arrives.
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, shown = *note](QDBusPendingCallWatcher* w) {
    QDBusPendingReply<uint> reply = *w;
    w->deleteLater();
    if (reply.isError()) return;
    const uint id = reply.value();
    // Keeps the two maps in step: if an identifier was known as 7 and the server now answers 9,
    // the entry for 7 goes, so that a late close of 7 cannot remove the identifier's new id.
    if (auto old = serverIdByIdentifier_.find(shown.identifier); old != serverIdByIdentifier_.end() && old->second != id)
      shownByServerId_.erase(old->second);
    serverIdByIdentifier_[shown.identifier] = id;
    shownByServerId_[id] = shown;
  });
  return true;
}

// Nothing is known until the server has answered the Notify call, nor after the notification was
// closed.
std::optional<uint> MailNotificationService::serverIdOf(const QString& identifier) const {
  const auto it = serverIdByIdentifier_.find(identifier);
  return it == serverIdByIdentifier_.end() ? std::nullopt : std::optional(it->second);
}

// An id this service has no record of is ignored, as is an action other than a click on the
// notification itself or its button.
void MailNotificationService::onActionInvoked(uint id, const QString& action) {
  const auto it = shownByServerId_.find(id);
  if (it == shownByServerId_.end() || action != QStringLiteral("default")) return;
  emit activated(it->second.mailboxKey, it->second.messageKey, it->second.accountId);
}

void MailNotificationService::onClosed(uint id, uint) { forgetServerId(id); }

// The identifier goes first, as it is read through the entry erased after it. Afterwards the same
// identifier starts a new notification instead of replacing a closed one.
void MailNotificationService::forgetServerId(uint id) {
  const auto it = shownByServerId_.find(id);
  if (it == shownByServerId_.end()) return;
  serverIdByIdentifier_.erase(it->second.identifier);
  shownByServerId_.erase(it);
}

}  // namespace tovrin_app
