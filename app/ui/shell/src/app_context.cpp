/*
 * Gives QML one object through which it reaches the model, appearance, windows, shell settings and
 * menu commands, plus small text and colour helpers. Start-up code stores the shared objects
 * through the static setters; create() then hands the model, appearance and window manager to the
 * new context, so those setters must run before QML first asks for it. The calendar is looked up
 * at each call instead. The context makes the settings and commands itself and forwards the quit
 * request and desktop colour scheme changes.
 */
#include "tovrin_app_shell/app_context.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QPalette>
#include <QStandardPaths>
#include <utility>

#include "tovrin_app_shell/help_guide.hpp"
#include "tovrin_app_shell/view_helpers.hpp"

namespace tovrin_app {

namespace {
// Plain pointers that own nothing: whoever sets them keeps the objects alive for as long as QML
// may use the context.
AppModel* gModel = nullptr;
AppearanceSettingsStore* gAppearance = nullptr;
WindowManager* gWindows = nullptr;
QObject* gCalendar = nullptr;
}  // namespace

void AppContext::setModel(AppModel* model) { gModel = model; }
void AppContext::setAppearance(AppearanceSettingsStore* appearance) { gAppearance = appearance; }
void AppContext::setWindowManager(WindowManager* windows) { gWindows = windows; }
void AppContext::setCalendar(QObject* calendar) { gCalendar = calendar; }
QObject* AppContext::calendar() const { return gCalendar; }

// Called by the QML engine for the singleton, which then owns the result. The model is required
// because the constructor dereferences it; appearance may be null.
AppContext* AppContext::create(QQmlEngine*, QJSEngine*) {
  Q_ASSERT_X(gModel != nullptr, "AppContext", "the application model is made before QML loads");
  return new AppContext(gModel, gAppearance, gWindows);
}

// Without a given appearance store the context makes and owns one, so appearance_ points to a
// store either way. The commands keep a reference to the settings, so the settings must be made
// first and outlive them.
AppContext::AppContext(AppModel* model, AppearanceSettingsStore* appearance, WindowManager* windows)
    : model_(model),
      ownAppearance_(appearance ? nullptr : std::make_unique<AppearanceSettingsStore>()),
      appearance_(appearance ? appearance : ownAppearance_.get()),
      settings_(std::make_unique<ShellSettings>(model->preferences())),
      commands_(std::make_unique<ShellCommands>(*model, *settings_)),
      windows_(windows),
      desktopScheme_(new DesktopColorScheme(QDBusConnection::sessionBus(), this)) {
  // Queued, so the menu action that asked to quit returns before the application starts to shut
  // down.
  connect(commands_.get(), &ShellCommands::quitRequested, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
  connect(desktopScheme_, &DesktopColorScheme::changed, this, &AppContext::desktopColorSchemeChanged);
}

// Empty when the desktop states no preference; otherwise the same "dark" or "light" that
// themeColours() compares against.
QString AppContext::desktopColorScheme() const {
  const auto p = desktopScheme_->preference();
  if (!p) return {};
  return *p == ColorSchemeChoice::dark ? QStringLiteral("dark") : QStringLiteral("light");
}

AppContext::~AppContext() = default;

void AppContext::copyText(const QString& text) const {
  if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
}

void AppContext::openUserGuide(const QString& anchor) const { commands_->openGuide(anchor); }

QString AppContext::toolbarHelpText(const QString& section) const {
  const auto value = appSectionFromRaw(section);
  // The qualified name is needed here and in the helpers below: the member of the same name would
  // hide the free function. An unknown section gives an empty text.
  return value ? tovrin_app::toolbarHelpText(*value) : QString();
}

QString AppContext::hoverTipText(const QString& text) const { return tovrin_app::hoverTipText(text); }
QString AppContext::shortListLabel(const QString& text) const { return tovrin_app::shortListLabel(text); }
QUrl AppContext::homeFolder() const {
  return QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::HomeLocation));
}
// Returns a map from role name to colour for a theme. An explicit theme wins; if it names no
// scheme, the desktop's "dark" or "light" decides. With neither, the application palette is passed
// on unchanged. An unreadable theme text counts as system, so an unknown theme with a "dark"
// desktop gives the dark colours.
QVariantMap themeColours(const QString& theme, const QString& desktopScheme) {
  auto scheme = colorScheme(appThemePreferenceFromRaw(theme).value_or(AppThemePreference::system));
  if (!scheme && desktopScheme == QLatin1String("dark")) scheme = ColorSchemeChoice::dark;
  if (!scheme && desktopScheme == QLatin1String("light")) scheme = ColorSchemeChoice::light;
  QPalette palette = QGuiApplication::palette();
  const bool dark = scheme && *scheme == ColorSchemeChoice::dark;
  // Takes the light colour first and the dark one second; swapped arguments would still compile.
  const auto pick = [dark](const char* light, const char* darkColor) { return QColor(dark ? darkColor : light); };
  // Starting from the application palette means that roles not set here keep its colours. Setting
  // a role without a group changes the active, inactive and disabled groups together, so the
  // dimmed disabled texts must be set after these lines or they would be overwritten.
  if (scheme) {
  palette.setColor(QPalette::Window, pick("#efefef", "#2b2b2b"));
  palette.setColor(QPalette::WindowText, pick("#111111", "#e6e6e6"));
  palette.setColor(QPalette::Base, pick("#ffffff", "#1e1e1e"));
  palette.setColor(QPalette::AlternateBase, pick("#f6f6f6", "#262626"));
  palette.setColor(QPalette::Text, pick("#111111", "#e6e6e6"));
  palette.setColor(QPalette::Button, pick("#e8e8e8", "#353535"));
  palette.setColor(QPalette::ButtonText, pick("#111111", "#e6e6e6"));
  palette.setColor(QPalette::Highlight, pick("#3d7be0", "#3d7be0"));
  palette.setColor(QPalette::HighlightedText, QColor("#ffffff"));
  palette.setColor(QPalette::PlaceholderText, pick("#5e5e5e", "#aaaaaa"));
  palette.setColor(QPalette::Mid, pick("#c4c4c4", "#444444"));
  palette.setColor(QPalette::Light, pick("#ffffff", "#505050"));
  palette.setColor(QPalette::Dark, pick("#a0a0a0", "#1a1a1a"));
  palette.setColor(QPalette::Shadow, pick("#767676", "#000000"));
  palette.setColor(QPalette::ToolTipBase, pick("#ffffdc", "#3a3a3a"));
  palette.setColor(QPalette::ToolTipText, pick("#111111", "#e6e6e6"));
  // A control that cannot be used must look it: its text is dimmed.
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    palette.setColor(QPalette::Disabled, role, pick("#a0a0a0", "#6a6a6a"));
  }
  // These names are the keys QML looks up, so renaming one here means changing its readers too.
  const std::pair<const char*, QPalette::ColorRole> roles[] = {
      {"window", QPalette::Window},           {"windowText", QPalette::WindowText},
      {"base", QPalette::Base},               {"alternateBase", QPalette::AlternateBase},
      {"text", QPalette::Text},               {"button", QPalette::Button},
      {"buttonText", QPalette::ButtonText},   {"highlight", QPalette::Highlight},
      {"highlightedText", QPalette::HighlightedText}, {"placeholderText", QPalette::PlaceholderText},
      {"mid", QPalette::Mid},                 {"light", QPalette::Light},
      {"dark", QPalette::Dark},               {"shadow", QPalette::Shadow},
      {"toolTipBase", QPalette::ToolTipBase}, {"toolTipText", QPalette::ToolTipText}};
  QVariantMap colours;
  for (const auto& [name, role] : roles) colours.insert(QLatin1String(name), palette.color(QPalette::Active, role));
  // Disabled colours get keys of their own, because the map is flat and the plain names already
  // carry the active group.
  const std::pair<const char*, QPalette::ColorRole> disabledRoles[] = {
      {"disabledWindowText", QPalette::WindowText}, {"disabledText", QPalette::Text},
      {"disabledButtonText", QPalette::ButtonText}};
  for (const auto& [name, role] : disabledRoles)
    colours.insert(QLatin1String(name), palette.color(QPalette::Disabled, role));
  return colours;
}

QString AppContext::formattedByteCount(qint64 bytes) const { return tovrin_app::formattedByteCount(bytes); }

}  // namespace tovrin_app
