#pragma once
// The QML singleton through which the shell's views reach the application model, the appearance
// settings, the shell's settings and menu commands, plus the small view helpers the views need
// (clipboard, guide, short texts). The model is made by main() before QML loads.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QUrl>
#include <QVariantMap>
#include <QString>
#include <memory>

#include "tovrin_app_model/app_model.hpp"
#include "tovrin_app_platform/appearance.hpp"
#include "tovrin_app_platform/desktop_color_scheme.hpp"
#include "tovrin_app_shell/shell_commands.hpp"
#include "tovrin_app_shell/shell_settings.hpp"
#include "tovrin_app_shell/window_manager.hpp"

class QQmlEngine;
class QJSEngine;

namespace tovrin_app {

// The main window's colours for a theme ("system", "light", "dark"), by palette role name;
// "system" takes the desktop's preference when one is given, else the platform's palette.
QVariantMap themeColours(const QString& theme, const QString& desktopScheme = QString());

class AppContext : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(tovrin_app::AppModel* model READ model CONSTANT)
  Q_PROPERTY(tovrin_app::AppearanceSettingsStore* appearance READ appearance CONSTANT)
  Q_PROPERTY(tovrin_app::ShellSettings* settings READ settings CONSTANT)
  Q_PROPERTY(tovrin_app::ShellCommands* commands READ commands CONSTANT)
  Q_PROPERTY(tovrin_app::WindowManager* windows READ windows CONSTANT)
  // The calendar model (the shell sits below the calendar, so it sees a plain object); null
  // when none was made.
  Q_PROPERTY(QObject* calendar READ calendar CONSTANT)
  // The desktop's own preference ("dark", "light"; empty: none known), which "Match system" follows.
  Q_PROPERTY(QString desktopColorScheme READ desktopColorScheme NOTIFY desktopColorSchemeChanged)

 public:
  // Must be called before the engine first creates the singleton; the model (and the store and
  // manager, when given) outlive the engine. Without an appearance store one is made over the
  // shared settings.
  static void setModel(AppModel* model);
  static void setAppearance(AppearanceSettingsStore* appearance);
  static void setWindowManager(WindowManager* windows);
  static void setCalendar(QObject* calendar);
  static AppContext* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);
  ~AppContext() override;

  AppModel* model() const { return model_; }
  AppearanceSettingsStore* appearance() const { return appearance_; }
  ShellSettings* settings() const { return settings_.get(); }
  ShellCommands* commands() const { return commands_.get(); }
  WindowManager* windows() const { return windows_; }
  QObject* calendar() const;

  Q_INVOKABLE void copyText(const QString& text) const;
  Q_INVOKABLE void openUserGuide(const QString& anchor) const;
  Q_INVOKABLE QString toolbarHelpText(const QString& section) const;
  Q_INVOKABLE QString hoverTipText(const QString& text) const;
  Q_INVOKABLE QString shortListLabel(const QString& text) const;
  // Where a file dialog opens: the user's home folder, not the program's working folder.
  Q_INVOKABLE QUrl homeFolder() const;
  Q_INVOKABLE QString formattedByteCount(qint64 bytes) const;
  QString desktopColorScheme() const;
  // The colours above, for the windows' palettes.
  Q_INVOKABLE QVariantMap themeColours(const QString& theme, const QString& desktopScheme = QString()) const {
    return tovrin_app::themeColours(theme, desktopScheme);
  }
  // Asks the main window to open the add-account wizard over whatever it shows (the empty
  // states' "Add an account…" buttons).
  Q_INVOKABLE void presentAddAccount() { emit addAccountRequested(); }

 signals:
  void desktopColorSchemeChanged();
  void addAccountRequested();

 private:
  AppContext(AppModel* model, AppearanceSettingsStore* appearance, WindowManager* windows);
  AppModel* model_;
  std::unique_ptr<AppearanceSettingsStore> ownAppearance_;
  AppearanceSettingsStore* appearance_;
  std::unique_ptr<ShellSettings> settings_;
  std::unique_ptr<ShellCommands> commands_;
  WindowManager* windows_;
  DesktopColorScheme* desktopScheme_;
};

}  // namespace tovrin_app
