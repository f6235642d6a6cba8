#pragma once
// The QObjects made on the main thread and still alive, through Qt's object hooks (what object
// inspectors use), so that a view test can ask what a library such as the web engine made. Those
// of other threads are left out: they may still be under construction when asked.

#include <QCoreApplication>
#include <QEvent>
#include <QList>
#include <QObject>
#include <QThread>
#include <mutex>
#include <thread>
#include <unordered_set>

QT_BEGIN_NAMESPACE
extern Q_CORE_EXPORT quintptr qtHookData[];
QT_END_NAMESPACE

namespace view_test {

struct LiveObjects {
  static constexpr int kAddHook = 3;     // QHooks::AddQObject
  static constexpr int kRemoveHook = 4;  // QHooks::RemoveQObject
  using Hook = void (*)(QObject*);
  static inline std::mutex mutex;
  static inline std::unordered_set<QObject*> objects;
  static inline std::thread::id mainThread;
  static inline Hook previousAdd = nullptr;
  static inline Hook previousRemove = nullptr;

  // In main(), before the application object.
  static void install() {
    mainThread = std::this_thread::get_id();
    previousAdd = reinterpret_cast<Hook>(qtHookData[kAddHook]);
    previousRemove = reinterpret_cast<Hook>(qtHookData[kRemoveHook]);
    qtHookData[kAddHook] = reinterpret_cast<quintptr>(&added);
    qtHookData[kRemoveHook] = reinterpret_cast<quintptr>(&removed);
  }
  static void added(QObject* object) {
    if (std::this_thread::get_id() == mainThread) {
      std::lock_guard lock(mutex);
      objects.insert(object);
    }
    if (previousAdd) previousAdd(object);
  }
  static void removed(QObject* object) {
    {
      std::lock_guard lock(mutex);
      objects.erase(object);
    }
    if (previousRemove) previousRemove(object);
  }
  // Those alive of a class (or inheriting it), once the objects dropped with deleteLater are gone.
  // Only those still of the main thread are asked their class: one moved to another thread may be
  // in its destructor there (it leaves the set only at the end of QObject's own); its thread is
  // read through an atomic, and the lock keeps it from being freed meanwhile. Some of the web
  // engine's own objects come from code built without run-time type information, so the
  // undefined behaviour sanitizer's check of the calls' dynamic type cannot read their vtables:
  // it is off for the calls here, on whole objects of the main thread (inherits() is inline, out of
  // its reach, so its virtual call is made here).
  __attribute__((no_sanitize("vptr"))) static QList<QObject*> of(const char* className) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::lock_guard lock(mutex);
    QList<QObject*> found;
    QThread* const home = QThread::currentThread();
    for (QObject* object : objects)
      if (object->thread() == home && object->qt_metacast(className)) found << object;  // inherits()
    return found;
  }
};

}  // namespace view_test
