#pragma once
// What the offscreen view tests of the settings screens share: finding a shown item by its
// object name, grabbing the window (saved for a person to look at when TOVRIN_SCREENSHOT_DIR is
// set), reading a pixel under an item, and spinning the event loop until a future finishes.

#include <QCoreApplication>
#include <QEventLoop>
#include <QFuture>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>

namespace view_test {

// The first visible item of that name under `item`, depth first.
inline QQuickItem* findItem(QQuickItem* item, const QString& name) {
  if (!item) return nullptr;
  if (item->objectName() == name && item->isVisible()) return item;
  for (QQuickItem* child : item->childItems())
    if (QQuickItem* found = findItem(child, name)) return found;
  return nullptr;
}

inline QImage shot(QQuickWindow* window, const QString& name) {
  const QImage image = window->grabWindow();
  const QString folder = qEnvironmentVariable("TOVRIN_SCREENSHOT_DIR");
  if (!folder.isEmpty()) image.save(folder + "/" + name + ".png");
  return image;
}

// The colour drawn at the centre of `at` in a grabbed image of its window.
inline QColor pixelAt(QQuickWindow* window, const QImage& image, QQuickItem* at) {
  const QPointF p = at->mapToScene(QPointF(at->width() / 2, at->height() / 2)) * window->devicePixelRatio();
  return image.pixelColor(p.toPoint());
}

// The continuations run on this thread, so the loop turns until the future has finished.
template <class R>
R settled(QFuture<R> future) {
  while (!future.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  QCoreApplication::processEvents();
  return future.result();
}

inline void settleVoid(QFuture<void> future) {
  while (!future.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  QCoreApplication::processEvents();
}

}  // namespace view_test
