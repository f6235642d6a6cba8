#pragma once
// The application's clock for QML: what a view shows for now or today comes from here, never
// from `new Date()`, so a test that pins the clock pins the views too.

#include <QtQml/qqmlregistration.h>

#include <QDateTime>
#include <QObject>

namespace tovrin_app {

class ViewClock : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Clock)
  QML_SINGLETON

 public:
  using QObject::QObject;
  Q_INVOKABLE QDateTime now() const;
  // The start of the local day (a date alone would reach JavaScript as UTC midnight).
  Q_INVOKABLE QDateTime today() const;
};

}  // namespace tovrin_app
