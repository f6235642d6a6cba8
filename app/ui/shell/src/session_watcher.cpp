/*
 * Turns three D-Bus signals into one userLeft() signal: the computer is about to sleep, the login
 * session stops being active, or the screen saver starts. The constructor subscribes and the slots
 * drop the opposite changes, such as waking up.
 */
#include "tovrin_app_shell/session_watcher.hpp"

namespace tovrin_app {

SessionWatcher::SessionWatcher(const QDBusConnection& system, const QDBusConnection& session,
                               const QString& sessionId, QObject* parent)
    : QObject(parent) {
  // connect() is not const, so it is called on copies, which share the same underlying connection.
  QDBusConnection systemBus(system);
  QDBusConnection sessionBus(session);
  systemBus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                    QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                    SLOT(prepareForSleep(bool)));
  if (!sessionId.isEmpty())
    systemBus.connect(QStringLiteral("org.freedesktop.login1"), sessionObjectPath(sessionId),
                      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"), this,
                      SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
  // The empty service name accepts the signal from whichever program provides the screen saver.
  sessionBus.connect(QString(), QStringLiteral("/org/freedesktop/ScreenSaver"),
                     QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("ActiveChanged"), this,
                     SLOT(screenSaverActiveChanged(bool)));
}

QString SessionWatcher::sessionObjectPath(const QString& sessionId) {
  QString path = QStringLiteral("/org/freedesktop/login1/session/");
  const QByteArray bytes = sessionId.toUtf8();
  for (int i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    // Other bytes, and a digit in first place, become "_" plus two hex digits, as systemd names
    // its objects: "2" gives "_32", while "c2" stays "c2".
    if (letter || (digit && i > 0))
      path += QLatin1Char(c);
    else
      path += QStringLiteral("_%1").arg(static_cast<unsigned char>(c), 2, 16, QLatin1Char('0'));
  }
  return path;
}

void SessionWatcher::prepareForSleep(bool starting) {
  if (starting) emit userLeft();
}

void SessionWatcher::screenSaverActiveChanged(bool active) {
  if (active) emit userLeft();
}

void SessionWatcher::sessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                              const QStringList&) {
  if (interface != QLatin1String("org.freedesktop.login1.Session")) return;
  const auto active = changed.constFind(QStringLiteral("Active"));
  // A change that does not mention Active says nothing about leaving, so it is ignored.
  if (active != changed.constEnd() && !active->toBool()) emit userLeft();
}

}  // namespace tovrin_app
