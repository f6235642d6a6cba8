#pragma once
// The pop-out windows: composers and single messages, each a QML ApplicationWindow of its own
// keyed by a text value. The registry maps a message window's token (a new UUID text, never the
// message id) to its message and a composer's session id to its session; nothing of it is
// persisted. Opening a value that is already open raises its window; closing a window removes
// exactly its own key. GUI thread only.

#include <QtQml/qqmlabstracturlinterceptor.h>
#include <QtQml/qqmlregistration.h>

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QUrl>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>

#include "tovrin_app/ids.hpp"

class QQmlEngine;
class QQuickWindow;

namespace tovrin_app {

class WindowRegistry : public QObject {
  Q_OBJECT
  Q_PROPERTY(int revision READ revision NOTIFY changed)

 public:
  using QObject::QObject;

  int revision() const { return revision_; }

  // Stores the message under a fresh token and returns the token.
  QString registerPopOutMessage(const MessageID& message);
  std::optional<MessageID> popOutMessage(const QString& token) const;
  Q_INVOKABLE bool hasPopOutMessage(const QString& token) const { return messages_.contains(token); }
  // The window's message got a new id (a move); a token that names no message stays unknown.
  void replacePopOutMessage(const QString& token, const MessageID& message);
  void closePopOutMessage(const QString& token);
  int popOutMessageCount() const { return static_cast<int>(messages_.size()); }

  // A composer session (held opaquely here) under its own id; returns the id.
  QString registerPopOutComposeSession(const QString& sessionId, const QVariant& session);
  Q_INVOKABLE bool hasPopOutSession(const QString& sessionId) const { return sessions_.contains(sessionId); }
  QVariant popOutSession(const QString& sessionId) const { return sessions_.value(sessionId); }
  void closePopOutSession(const QString& sessionId);
  int popOutSessionCount() const { return static_cast<int>(sessions_.size()); }

 signals:
  void changed();

 private:
  void bump();
  QHash<QString, MessageID> messages_;
  QHash<QString, QVariant> sessions_;
  int revision_ = 0;
};

class WindowManager : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by main")
  Q_PROPERTY(tovrin_app::WindowRegistry* registry READ registry CONSTANT)

 public:
  enum class Kind { compose, message };

  explicit WindowManager(QQmlEngine& engine, QObject* parent = nullptr);
  ~WindowManager() override;

  WindowRegistry* registry() { return &registry_; }

  // Opens (or raises) the window of a kind ("compose", "message") for a value; none when the
  // kind is unknown or the window could not be made.
  QQuickWindow* openWindow(const QString& kind, const QString& value);
  Q_INVOKABLE void open(const QString& kind, const QString& value) { openWindow(kind, value); }
  QQuickWindow* window(Kind kind, const QString& value) const;
  int openWindowCount() const { return static_cast<int>(windows_.size()); }
  // A question of a layer above the shell (its file loaded by path, only once it is asked)
  // shown over the main window.
  void requestSheet(const QUrl& file) { emit sheetRequested(file); }

 signals:
  void sheetRequested(const QUrl& file);

 private:
  static QString key(Kind kind, const QString& value);
  void closed(Kind kind, const QString& value);

  // The engine's own interceptors (QQmlApplicationEngine's file selector), asked only for a file
  // whose folder has "+name" folders to choose from.
  class SelectedUrls : public QQmlAbstractUrlInterceptor {
   public:
    explicit SelectedUrls(QList<QQmlAbstractUrlInterceptor*> others) : others_(std::move(others)) {}
    QUrl intercept(const QUrl& url, DataType type) override;
    const QList<QQmlAbstractUrlInterceptor*>& others() const { return others_; }

   private:
    bool hasVariants(const QString& folder);

    QList<QQmlAbstractUrlInterceptor*> others_;
    QMutex mutex_;  // the type loader's thread asks too
    QHash<QString, bool> variants_;
  };

  QQmlEngine& engine_;
  std::unique_ptr<SelectedUrls> urls_;
  WindowRegistry registry_;
  QHash<QString, QPointer<QQuickWindow>> windows_;
  QList<QPointer<QQuickWindow>> closing_;
};

}  // namespace tovrin_app
