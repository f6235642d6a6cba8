#include "tovrin_app_shell/app_context.hpp"

#include <QClipboard>
#include <QGuiApplication>

#include "tovrin_app_shell/help_guide.hpp"
#include "tovrin_app_shell/view_helpers.hpp"

namespace tovrin_app {

namespace {
AppModel* gModel = nullptr;
AppearanceSettingsStore* gAppearance = nullptr;
WindowManager* gWindows = nullptr;
}  // namespace

void AppContext::setModel(AppModel* model) { gModel = model; }
void AppContext::setAppearance(AppearanceSettingsStore* appearance) { gAppearance = appearance; }
void AppContext::setWindowManager(WindowManager* windows) { gWindows = windows; }

AppContext* AppContext::create(QQmlEngine*, QJSEngine*) {
  Q_ASSERT_X(gModel != nullptr, "AppContext", "the application model is made before QML loads");
  return new AppContext(gModel, gAppearance, gWindows);
}

AppContext::AppContext(AppModel* model, AppearanceSettingsStore* appearance, WindowManager* windows)
    : model_(model),
      ownAppearance_(appearance ? nullptr : std::make_unique<AppearanceSettingsStore>()),
      appearance_(appearance ? appearance : ownAppearance_.get()),
      settings_(std::make_unique<ShellSettings>(model->preferences())),
      commands_(std::make_unique<ShellCommands>(*model, *settings_)),
      windows_(windows) {
  connect(commands_.get(), &ShellCommands::quitRequested, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

AppContext::~AppContext() = default;

void AppContext::copyText(const QString& text) const {
  if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
}

void AppContext::openUserGuide(const QString& anchor) const { HelpGuide::openUserGuide(anchor); }

QString AppContext::toolbarHelpText(const QString& section) const {
  const auto value = appSectionFromRaw(section);
  return value ? tovrin_app::toolbarHelpText(*value) : QString();
}

QString AppContext::hoverTipText(const QString& text) const { return tovrin_app::hoverTipText(text); }
QString AppContext::shortListLabel(const QString& text) const { return tovrin_app::shortListLabel(text); }
QString AppContext::formattedByteCount(qint64 bytes) const { return tovrin_app::formattedByteCount(bytes); }

}  // namespace tovrin_app
