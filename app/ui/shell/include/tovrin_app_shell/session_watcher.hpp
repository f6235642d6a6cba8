#pragma once
// Tells the application when the user steps away from the desktop, so secrets cached in memory
// can be dropped: the machine prepares to sleep (logind), the screen saver comes on (the
// screens go dark or lock), or the user's own login session stops being the active one (another
// user takes the seat). Listens only; never calls out. GUI thread.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace tovrin_app {

class SessionWatcher : public QObject {
  Q_OBJECT

 public:
  // `system` carries logind, `session` the screen saver; `sessionId` is the login session
  // (XDG_SESSION_ID), empty when unknown.
  SessionWatcher(const QDBusConnection& system, const QDBusConnection& session, const QString& sessionId,
                 QObject* parent = nullptr);

  // logind's object path of a session id: letters kept, other bytes (and a leading digit) as _xx.
  static QString sessionObjectPath(const QString& sessionId);

 signals:
  void userLeft();

 private slots:
  void prepareForSleep(bool starting);
  void screenSaverActiveChanged(bool active);
  void sessionPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);
};

}  // namespace tovrin_app
