#pragma once
// The "Automation (local MCP)" group's state: display copies of the three stored automation
// settings, changed only through the automation service (which stores them and restarts the
// server), then shown again from what is stored. The token field is read-only; "Copy token"
// copies the stored token and clears the clipboard a minute later if it still holds it.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "tovrin_app_model/app_model.hpp"

namespace tovrin_app {

class AutomationPaneSettings : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(tovrin_app::AppModel* model READ model WRITE setModel NOTIFY changed)
  Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
  Q_PROPERTY(QString portText READ portText WRITE setPortText NOTIFY changed)
  Q_PROPERTY(QString tokenDisplay READ tokenDisplay NOTIFY changed)
  Q_PROPERTY(QString apiBaseLine READ apiBaseLine NOTIFY changed)

 public:
  static constexpr int kClipboardClearMs = 60000;

  explicit AutomationPaneSettings(QObject* parent = nullptr);
  AppModel* model() const { return model_; }
  void setModel(AppModel* model);
  bool enabled() const { return enabled_; }
  QString portText() const { return portText_; }
  void setPortText(const QString& text);
  QString tokenDisplay() const { return token_; }
  QString apiBaseLine() const;

  // The display copies from the stored settings.
  Q_INVOKABLE void refresh();
  Q_INVOKABLE void setEnabled(bool on);
  // The port field's text, trimmed of blanks and tabs; 38471 when empty or not a number.
  Q_INVOKABLE void applyPort();
  Q_INVOKABLE void regenerateToken();
  Q_INVOKABLE void copyToken();

  static qint64 portFromField(const QString& text);
  // The port the API line names: the text as typed when it is a whole number, else 38471.
  static qint64 apiBasePort(const QString& text);
  void setClipboardClearDelayForTesting(int ms) { clipboardTimer_.setInterval(ms); }

 signals:
  void changed();

 private:
  QPointer<AppModel> model_;
  bool enabled_ = false;
  QString portText_ = QStringLiteral("38471");
  QString token_;
  QString copied_;
  QTimer clipboardTimer_;
};

}  // namespace tovrin_app
