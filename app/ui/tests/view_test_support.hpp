#pragma once
// What the offscreen view tests share: a window loaded from QML text, finding a shown item by
// its object name, clicking it, the texts it shows, grabbing the window (saved for a person to
// look at when TOVRIN_SCREENSHOT_DIR is set), whether it stops drawing, reading a pixel under an item, spinning the
// event loop until a future finishes, and the reminder overlay tests' settings.

#include <QCoreApplication>
#include <QEventLoop>
#include <QFuture>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "tovrin_app_platform/reminder_settings.hpp"
#include "wait_until.hpp"

namespace view_test {

// The first visible item of that name under `item`, depth first.
inline QQuickItem* findItem(QQuickItem* item, const QString& name) {
  if (!item) return nullptr;
  if (item->objectName() == name && item->isVisible()) return item;
  for (QQuickItem* child : item->childItems())
    if (QQuickItem* found = findItem(child, name)) return found;
  return nullptr;
}

// Everything below one item that shows text, in tree order.
inline void texts(QQuickItem* item, QStringList& out) {
  if (!item || !item->isVisible()) return;
  const QVariant text = item->property("text");
  if (text.isValid() && !text.toString().isEmpty()) out << text.toString();
  for (QQuickItem* child : item->childItems()) texts(child, out);
}

// A window made from QML text in an engine of its own (the application's modules importable
// from qrc:/), its items found by object name.
struct QmlWindow {
  std::unique_ptr<QQmlApplicationEngine> engine;
  QQuickWindow* window = nullptr;

  // False when nothing loaded.
  bool load(const QByteArray& qml) {
    engine = std::make_unique<QQmlApplicationEngine>();
    engine->addImportPath(QStringLiteral("qrc:/"));
    engine->loadData(qml);
    if (engine->rootObjects().isEmpty()) return false;
    window = qobject_cast<QQuickWindow*>(engine->rootObjects().constFirst());
    return window != nullptr;
  }
  QQuickItem* item(const QString& name) const { return findItem(window->contentItem(), name); }
  // A left click at the item's centre; false when it is not shown, or disabled and `enabledOnly`.
  bool click(const QString& name, bool enabledOnly = true) const {
    QQuickItem* target = item(name);
    if (!target || (enabledOnly && !target->isEnabled())) return false;
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    return true;
  }
};

// A menu, sheet or page that has just opened may still be placing its items: clicks where the
// item stays, not where it was first seen.
inline void clickSettled(QQuickWindow* window, QQuickItem* item) {
  QPointF centre(-1, -1);
  for (int turn = 0; turn < 50; ++turn) {
    QTest::qWait(50);
    const QPointF now = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    if (now == centre && item->height() > 0) break;
    centre = now;
  }
  QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
}

inline QImage shot(QQuickWindow* window, const QString& name) {
  const QImage image = window->grabWindow();
  const QString folder = qEnvironmentVariable("TOVRIN_SCREENSHOT_DIR");
  if (!folder.isEmpty()) image.save(folder + "/" + name + ".png");
  return image;
}

// Whether the window stops drawing: no frame for `quietMs` once the frames that show the last
// change are done; false when it still draws after ten seconds (something animates).
inline bool standsStill(QQuickWindow* window, int quietMs = 400) {
  QSignalSpy frames(window, &QQuickWindow::frameSwapped);
  for (int waited = 0; waited < 10000; waited += quietMs) {
    frames.clear();
    QTest::qWait(quietMs);
    if (frames.isEmpty()) return true;
  }
  return false;
}

// The colour drawn at the centre of `at` in a grabbed image of its window.
inline QColor pixelAt(QQuickWindow* window, const QImage& image, QQuickItem* at) {
  const QPointF p = at->mapToScene(QPointF(at->width() / 2, at->height() / 2)) * window->devicePixelRatio();
  return image.pixelColor(p.toPoint());
}

// The continuations run on this thread, so the loop turns until the future has finished.
// A future that never finishes ends the test program at once (see wait_until.hpp).
template <class R>
R settled(QFuture<R> future) {
  app_test::settleOrAbort(future);
  return future.result();
}

inline void settleVoid(QFuture<void> future) { app_test::settleOrAbort(future); }

// The reminder overlay tests' settings: a settings folder of the test program's own (from its
// first test on), and every reminder shown as strip and window (before each test).
struct ReminderOverlaySettings {
  QTemporaryDir folder;
  bool useOwnFolder() {
    if (!folder.isValid()) return false;
    qputenv("XDG_CONFIG_HOME", folder.filePath("xdg-config").toUtf8());
    return true;
  }
  static void showBothWays() {
    tovrin_app::MeetingReminderUserSettings::setInAppReminderPresentationMode(
        tovrin_app::InAppReminderPresentationMode::both);
  }
};

}  // namespace view_test
