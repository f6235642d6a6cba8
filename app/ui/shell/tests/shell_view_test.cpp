// The shell's views over a real application model (real store file, real core), offscreen:
// the loading state, the store-unavailable view in place of the mail layout, the error
// banner's visibility rule and dismiss action, the account window asked for from elsewhere, the
// theme in every window, and the add-account wizard of a first start.
#include <QClipboard>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QPalette>
#include <QQmlApplicationEngine>
#include <QKeySequence>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <cmath>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

#include <functional>
#include <string_view>

#include "tovrin_app_adapters/core_mail_store.hpp"
#include "tovrin_app_model/app_model.hpp"
#include "tovrin_app_shell/app_context.hpp"
#include "tovrin_app_shell/help_guide.hpp"
#include "tovrin_app_shell/main_window_compile.hpp"
#include "tovrin_app_shell/window_manager.hpp"
#include "contrast.hpp"
#include "no_secrets.hpp"
#include "test_paths.hpp"
#include "view_test_support.hpp"
#include "wait_bound.hpp"

Q_IMPORT_QML_PLUGIN(TovrinMail_ShellPlugin)
Q_IMPORT_QML_PLUGIN(TovrinMail_AccountsPlugin)

using namespace tovrin_app;

namespace {

struct Shell {
  QTemporaryDir dir;
  Preferences preferences{dir.filePath(QStringLiteral("config/TovrinMail.json"))};
  std::unique_ptr<AppModel> model;
  std::unique_ptr<QQmlApplicationEngine> engine;
  std::unique_ptr<WindowManager> windows;
  QQuickWindow* window = nullptr;

  // firstStart: the add-account wizard may open over a profile without accounts, as at a first
  // start; the other tests are about the window behind it, as after the person has closed it.
  // startFirst: start-up has finished before the window is made, as in tovrin-mail when it is
  // quicker than compiling the window's files (which then run beside it).
  explicit Shell(const QString& databasePath, bool firstStart = false, bool startFirst = false) {
    AppModelOptions options;
    options.databasePath = databasePath.isEmpty() ? dir.filePath(QStringLiteral("tovrinmail.sqlite")) : databasePath;
    options.openStore = [](const std::string& path) {
      return std::make_shared<CoreMailStore>(path, std::make_shared<NoSecrets>());
    };
    options.preferences = &preferences;
    model = std::make_unique<AppModel>(options);
    AppContext::setModel(model.get());
    engine = std::make_unique<QQmlApplicationEngine>();
    windows = std::make_unique<WindowManager>(*engine);
    AppContext::setWindowManager(windows.get());
    engine->addImportPath(QStringLiteral("qrc:/"));
    const QUrl mainUrl(QStringLiteral("qrc:/TovrinMail/Shell/Main.qml"));
    CompiledFiles compiled;
    if (startFirst) {
      if (!started()) return;
      compiled = compileWhileStartUpAnswers(*engine, mainUrl);
      if (!compiled.window->isReady()) return;
    }
    engine->load(mainUrl);
    if (!engine->rootObjects().isEmpty()) window = qobject_cast<QQuickWindow*>(engine->rootObjects().constFirst());
    if (window != nullptr && !firstStart) window->setProperty("firstStartWizardOffered", true);
  }
  ~Shell() {
    windows.reset();
    engine.reset();  // the views go before the model they read
  }

  // Searches the item tree: items a Repeater or Loader makes have no QObject parent.
  static QQuickItem* findItem(QQuickItem* root, const QString& name) {
    if (root == nullptr) return nullptr;
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems())
      if (QQuickItem* found = findItem(child, name)) return found;
    return nullptr;
  }
  QQuickItem* item(const char* name) const {
    QQuickItem* root = window->contentItem();
    while (root->parentItem() != nullptr) root = root->parentItem();
    return findItem(root, QLatin1String(name));
  }
  bool shows(const char* name) const {
    QQuickItem* found = item(name);
    return found != nullptr && found->isVisible();
  }
  bool started() {
    if (model->shell()->isBootstrapped() && !model->shell()->bootstrapInProgress()) return true;
    QSignalSpy finished(model.get(), &AppModel::bootstrapFinished);
    model->start();
    return finished.wait(app_test::kWaitBound);
  }
  // Starts, shows and activates the window (menus and keys need an active, exposed window):
  // its menu bar, or null when any step fails.
  QQuickItem* shownMenuBar() {
    if (!started() || window == nullptr) return nullptr;
    window->show();
    window->requestActivate();
    // Active, not only exposed: a window shortcut fires only in the focus window, which on a loaded
    // X server may come some time after the window is first drawn.
    if (!QTest::qWaitForWindowExposed(window, app_test::kWaitBound) || !QTest::qWaitForWindowActive(window, app_test::kWaitBound)) return nullptr;
    return window->property("menuBar").value<QQuickItem*>();
  }
};

// The bar's titles are items of its content, not its QObject children.
QQuickItem* menuBarTitle(QQuickItem* root, const QString& text) {
  if (root->inherits("QQuickMenuBarItem") && root->property("text").toString() == text) return root;
  for (QQuickItem* child : root->childItems())
    if (QQuickItem* found = menuBarTitle(child, text)) return found;
  return nullptr;
}

// A store at `path` with one account, as a profile that has been used.
void addWorkAccount(const QString& path) {
  CoreMailStore store(path.toStdString(), std::make_shared<NoSecrets>());
  Account work;
  work.id = AccountID{Uuid::random()};
  work.displayName = "Work";
  work.emailAddress = "work@example.org";
  store.upsertAccount(work);
}

// One object of a QML file: its type and the properties set in it (not in the objects inside it),
// each with the text of its value up to the end of its line or the next ";".
struct QmlObject {
  QString type;
  QHash<QString, QString> properties;
};

// The file's objects, found by their braces (braces inside strings and comments skipped).
std::vector<QmlObject> qmlObjects(const QString& source) {
  std::vector<QmlObject> done;
  std::vector<QmlObject> open;
  std::vector<bool> isObject;  // per open brace: an object (else a function body or JS block)
  static const QRegularExpression typeBefore(QStringLiteral(R"(([A-Za-z_][\w.]*)\s*$)"));
  static const QRegularExpression property(QStringLiteral(R"(^\s*([a-zA-Z_][\w.]*)\s*:\s*([^;\n}]*))"));
  qsizetype lineStart = 0;
  for (qsizetype i = 0; i < source.size(); ++i) {
    const QChar c = source[i];
    if (c == '"' || c == '\'') {
      for (++i; i < source.size() && source[i] != c; ++i)
        if (source[i] == '\\') ++i;
    } else if (c == '/' && i + 1 < source.size() && source[i + 1] == '/') {
      while (i < source.size() && source[i] != '\n') ++i;
      lineStart = i + 1;
    } else if (c == '{') {
      const QString before = source.mid(lineStart, i - lineStart);
      const auto type = typeBefore.match(before);
      // "Label {", "component Note: Label {"; not "function f() {", "onClicked: {", "if (x) {".
      const bool object = type.hasMatch() && type.captured(1)[0].isUpper() && !before.trimmed().endsWith(':');
      isObject.push_back(object);
      if (object) open.push_back({type.captured(1), {}});
      lineStart = i + 1;
    } else if (c == '}') {
      if (!isObject.empty()) {
        if (isObject.back() && !open.empty()) {
          done.push_back(std::move(open.back()));
          open.pop_back();
        }
        isObject.pop_back();
      }
      lineStart = i + 1;
    } else if (c == '\n' || c == ';') {
      lineStart = i + 1;
    }
    // A property set right here, at the depth of the innermost open object.
    if (lineStart == i + 1 && !open.empty() && !isObject.empty() && isObject.back()) {
      const auto match = property.match(source.mid(lineStart, source.indexOf('\n', lineStart) - lineStart));
      if (match.hasMatch()) open.back().properties.insert(match.captured(1), match.captured(2).trimmed());
    }
  }
  return done;
}

bool literalLinkColour(const QString& value) { return value.startsWith('"'); }

// The Mail band is asked for and sits in the shown column, above the section area (which the
// store-unavailable state hides).
bool mailBandWanted(const Shell& shell) {
  QQuickItem* band = shell.item("mailChromeLoader");
  QQuickItem* column = shell.item("mainColumn");
  QQuickItem* sections = shell.item("sectionArea");
  return band && column && sections && band->property("active").toBool() && band->parentItem() == column &&
         column->isVisible() && !sections->isAncestorOf(band);
}

QObject* engineSingleton(Shell& shell) {
  return shell.engine->singletonInstance<AppContext*>(qmlTypeId("TovrinMail.Shell", 1, 0, "AppContext"));
}

}  // namespace

class ShellViewTest : public QObject {
  Q_OBJECT

  QTemporaryDir config_;

 private slots:
  void initTestCase() {
    // The appearance settings live in the shared settings file: a throw-away one here.
    qputenv("XDG_CONFIG_HOME", config_.path().toUtf8());
  }

  void loadingThenTheMailLayout() {
    Shell shell(QString{});
    QVERIFY(shell.window != nullptr);
    QVERIFY(shell.shows("loadingView"));
    QVERIFY(!shell.shows("mailLayout"));
    // Before the first load: in Mail no toolbar items and no Mail band either. (The band itself
    // is the mail views' file, which this test does not load: its loader stands for it.)
    QVERIFY(!shell.shows("toolbar"));
    QVERIFY(!mailBandWanted(shell));
    QVERIFY(shell.started());
    QVERIFY(!shell.shows("loadingView"));
    QVERIFY(shell.shows("mailLayout"));
    // Mail has its own band with the brand and the section buttons; the toolbar is not made
    // until another section shows.
    QVERIFY(mailBandWanted(shell));
    QVERIFY(!shell.item("toolbar"));
    for (auto section : {AppSection::calendar, AppSection::reminders, AppSection::contacts, AppSection::settings}) {
      shell.model->shell()->setSelectedSection(section);
      QVERIFY2(shell.shows("toolbar") && shell.shows("productName") && shell.shows("sectionButtons"),
               qPrintable(rawValue(section)));
    }
    shell.model->shell()->setSelectedSection(AppSection::mail);
    QVERIFY(!shell.shows("toolbar"));
    QVERIFY(!shell.shows("storeUnavailableView"));
    QVERIFY(!shell.shows("errorBanner"));
    // Neither is made until it shows (the tests below show them).
    QVERIFY(!shell.item("storeUnavailableView"));
    QVERIFY(!shell.item("errorBanner"));
  }

  void aStoreThatCannotOpenShowsItsReasonInsteadOfTheMail() {
    QTemporaryDir dir;
    QFile blocker(dir.filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Shell shell(blocker.fileName() + QStringLiteral("/tovrinmail.sqlite"));
    QVERIFY(shell.window != nullptr);
    QVERIFY(shell.started());
    QVERIFY(shell.shows("storeUnavailableView"));
    QVERIFY(!shell.shows("mailLayout"));
    // The Mail band still appears over the reason, and the toolbar stays empty in Mail.
    QVERIFY(mailBandWanted(shell));
    QVERIFY(!shell.shows("toolbar"));
    QCOMPARE(shell.item("storeUnavailableReason")->property("text").toString(),
             shell.model->shell()->mailStoreUnavailableReason());
    QCOMPARE(shell.item("storeUnavailableTitle")->property("text").toString(), QStringLiteral("Database Unavailable"));
    // The error text is set, but the unavailable view takes the banner's place.
    shell.model->logging()->setShowErrorBanners(true);
    QVERIFY(!shell.shows("errorBanner"));
  }

  void theBannerFollowsTheSettingAndDismisses() {
    Shell shell(QString{});
    QVERIFY(shell.started());
    AppLogging& logging = *shell.model->logging();
    logging.setLastErrorMessage(QStringLiteral("Could not move the message."));
    QVERIFY(!shell.shows("errorBanner"));  // banners are off by default
    logging.setShowErrorBanners(true);
    QVERIFY(shell.shows("errorBanner"));
    QCOMPARE(shell.item("errorBannerMessage")->property("text").toString(),
             QStringLiteral("Could not move the message."));
    QVERIFY(QMetaObject::invokeMethod(shell.item("errorBannerDismiss"), "clicked"));
    QVERIFY(!shell.shows("errorBanner"));
    QVERIFY(!logging.lastErrorMessage().has_value());
    // No banner in the Calendar section.
    logging.setLastErrorMessage(QStringLiteral("Another failure."));
    QVERIFY(shell.shows("errorBanner"));
    shell.model->shell()->setSelectedSection(AppSection::calendar);
    QVERIFY(!shell.shows("errorBanner"));
    // Nor reminder strips: the Calendar section has no banner area at all (the to-do bar's tests
    // show a due reminder's strip leave with it and come back in Mail).
    for (const char* strip : {"meetingReminderStripLoader", "taskReminderStripLoader", "followUpReminderStripLoader"})
      QVERIFY2(!shell.item(strip)->property("active").toBool(), strip);
  }

  // Outside Mail the toolbar carries mail sync's activity line (the Mail band has its own).
  void theToolbarShowsMailSyncActivityOutsideMail() {
    Shell shell(QString{});
    QVERIFY(shell.started());
    MailActivity* activity = shell.model->activity();
    activity->beginMailTitleBarActivity(MailTitleBarActivityKind::downloadingBodies);
    QTRY_VERIFY(!activity->mailTitleBarActivityMessage().isEmpty());
    QVERIFY(!shell.shows("toolbarSyncActivityButton"));
    for (auto section : {AppSection::calendar, AppSection::reminders, AppSection::contacts, AppSection::settings}) {
      shell.model->shell()->setSelectedSection(section);
      QTRY_VERIFY(shell.shows("toolbarSyncActivityButton"));
      QCOMPARE(shell.item("toolbarActivityLine")->property("text").toString(), activity->mailTitleBarActivityMessage());
    }
    activity->endMailTitleBarActivity(MailTitleBarActivityKind::downloadingBodies);
    QTRY_VERIFY(!shell.shows("toolbarSyncActivityButton"));
  }

  // A first sync runs for minutes: while it has nothing new to show, the window draws no frame
  // (a turning indicator made Qt Quick draw the whole window at the display's rate all along,
  // which costs cores with software rendering). The Mail band's own line: the mail views' tests.
  void theWindowStandsStillWhileASyncHasNothingNewToShow() {
    Shell shell(QString{});
    QVERIFY(shell.started());
    shell.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(shell.window, app_test::kWaitBound));
    MailActivity* activity = shell.model->activity();
    activity->beginMailTitleBarActivity(MailTitleBarActivityKind::downloadingBodies);
    for (auto section : {AppSection::calendar, AppSection::settings}) {
      shell.model->shell()->setSelectedSection(section);
      QTRY_VERIFY(shell.shows("toolbarSyncActivityButton"));
      QVERIFY2(view_test::standsStill(shell.window), qPrintable(rawValue(section)));
    }
    activity->endMailTitleBarActivity(MailTitleBarActivityKind::downloadingBodies);
  }

  void theHistoryListsNewestFirstAndCopiesOldestFirst() {
    Shell shell(QString{});
    QVERIFY(shell.started());
    AppLogging& logging = *shell.model->logging();
    logging.setShowErrorBanners(true);
    logging.setLastErrorMessage(QStringLiteral("Search failed: older"));
    QTRY_COMPARE(logging.recentErrors().size(), 1);
    logging.setLastErrorMessage(QStringLiteral("Search failed: newer"));
    QTRY_COMPARE(logging.recentErrors().size(), 2);
    QVERIFY(QMetaObject::invokeMethod(shell.item("errorBannerHistory"), "clicked"));
    auto* dialog = shell.window->findChild<QObject*>(QStringLiteral("errorHistoryDialog"));
    QVERIFY(dialog != nullptr);
    QTRY_VERIFY(dialog->property("opened").toBool());
    QQuickItem* list = shell.item("errorHistoryList");
    QVERIFY(list != nullptr);
    QCOMPARE(list->property("count").toInt(), 2);
    QQuickItem* first = nullptr;
    QTRY_VERIFY(QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, first), Q_ARG(int, 0)) &&
                first != nullptr);
    QVERIFY(first->property("text").toString().endsWith(QStringLiteral("newer")));
    QVERIFY(QMetaObject::invokeMethod(shell.item("errorHistoryCopyAll"), "clicked"));
    const QStringList copied = QGuiApplication::clipboard()->text().split(QLatin1Char('\n'));
    QCOMPARE(copied.size(), 2);
    QVERIFY(copied[0].endsWith(QStringLiteral("] Search failed: older")));
    QVERIFY(copied[1].endsWith(QStringLiteral("] Search failed: newer")));
    // Dismissing takes the banner and its history sheet away; the history itself stays.
    logging.dismissError();
    QTRY_VERIFY(!dialog->property("visible").toBool());
    QCOMPARE(logging.recentErrors().size(), 2);
  }

  void theThemeAndGradientReachTheWindow() {
    Shell shell(QString{});
    QVERIFY(shell.started());
    auto* appearance = qvariant_cast<AppearanceSettingsStore*>(engineSingleton(shell)->property("appearance"));
    QVERIFY(appearance != nullptr);
    appearance->setThemeRaw(QStringLiteral("dark"));
    const auto windowColour = [&shell] {
      return shell.window->property("palette").value<QObject*>()->property("window").value<QColor>();
    };
    QTRY_VERIFY(windowColour().lightness() < 80);
    appearance->setThemeRaw(QStringLiteral("light"));
    QTRY_VERIFY(windowColour().lightness() > 200);
    QVERIFY(!shell.shows("backgroundGradient"));
    appearance->setGradientEnabled(true);
    QVERIFY(shell.shows("backgroundGradient"));
    // The gradient runs from the top-left corner (its start) to the bottom-right one (its end):
    // each of the other two corners lies part-way, where the diagonal's perpendicular meets it.
    appearance->setGradientStart(QColor(0, 0, 0));
    appearance->setGradientEnd(QColor(255, 255, 255));
    QQuickItem* backdrop = shell.item("backgroundGradient");
    QVERIFY(backdrop && !backdrop->childItems().isEmpty());
    QQuickItem* canvas = backdrop->childItems().front();
    QTRY_VERIFY(canvas->width() > 100 && canvas->height() > 100);
    // Painted in the background: grabbed until the far corner shows the end colour.
    const auto shoot = [canvas] {
      auto grab = canvas->grabToImage();
      QSignalSpy grabbed(grab.data(), &QQuickItemGrabResult::ready);
      return grab && grabbed.wait(app_test::kWaitBound) ? grab->image() : QImage();
    };
    QImage image;
    QTRY_VERIFY((image = shoot()).width() > 1 && image.pixelColor(image.width() - 1, image.height() - 1).redF() > 0.9);
    const double w = image.width() - 1, h = image.height() - 1;
    const auto along = [&](int x, int y) { return image.pixelColor(x, y).redF(); };
    const struct {
      int x, y;
      double expected;
    } corners[] = {{0, 0, 0}, {int(w), int(h), 1}, {int(w), 0, w * w / (w * w + h * h)}, {0, int(h), h * h / (w * w + h * h)}};
    for (const auto& c : corners)
      QVERIFY2(std::abs(along(c.x, c.y) - c.expected) < 0.03,
               qPrintable(QStringLiteral("(%1, %2): %3, not %4").arg(c.x).arg(c.y).arg(along(c.x, c.y)).arg(c.expected)));
    appearance->setGradientEnabled(false);
    appearance->setThemeRaw(QStringLiteral("system"));
    // "Match system" takes the desktop's preference when it has one, else the platform palette.
    auto* context = qobject_cast<AppContext*>(engineSingleton(shell));
    const auto windowOf = [context](const char* desktop) {
      return context->themeColours(QStringLiteral("system"), QString::fromLatin1(desktop)).value("window").value<QColor>();
    };
    QVERIFY(windowOf("dark").lightness() < 80);
    QVERIFY(windowOf("light").lightness() > 200);
    QCOMPARE(windowOf(""), QGuiApplication::palette().color(QPalette::Active, QPalette::Window));
    QCOMPARE(context->themeColours(QStringLiteral("light"), QStringLiteral("dark")).value("window").value<QColor>(),
             QColor("#efefef"));
  }

  void disabledControlsLookDisabledInEveryTheme() {
    Shell shell(QString{});
    QVERIFY(shell.started());
    auto* appearance = qvariant_cast<AppearanceSettingsStore*>(engineSingleton(shell)->property("appearance"));
    QVERIFY(appearance != nullptr);
    const auto colour = [&shell](const char* group, const char* role) {
      QObject* palette = shell.window->property("palette").value<QObject*>();
      QObject* colours = group == nullptr ? palette : palette->property(group).value<QObject*>();
      return colours->property(role).value<QColor>();
    };
    for (const char* theme : {"dark", "light", "dark", "system"}) {
      appearance->setThemeRaw(QString::fromLatin1(theme));
      for (const char* role : {"buttonText", "text", "windowText"}) {
        QTRY_VERIFY2(colour("disabled", role) != colour("active", role), (QByteArray(theme) + " " + role).constData());
        // Dimmed: nearer the window's colour than the text of a usable control is.
        const int window = colour(nullptr, "window").lightness();
        QVERIFY2(std::abs(colour("disabled", role).lightness() - window) < std::abs(colour("active", role).lightness() - window),
                 (QByteArray(theme) + " " + role).constData());
      }
    }
  }

  // The colours of error, warning, success and accent texts and the dimmer text of captions read
  // at least 4.5:1 on the colours they are drawn over (window, base, alternate rows, buttons), in
  // the light theme and the dark one.
  void statusAndCaptionTextReadInEveryTheme() {
    Shell shell(QString{});
    QVERIFY(shell.started());
    auto* appearance = qvariant_cast<AppearanceSettingsStore*>(engineSingleton(shell)->property("appearance"));
    QVERIFY(appearance != nullptr);
    const auto restore = qScopeGuard([appearance] { appearance->setThemeRaw(QStringLiteral("system")); });
    QQmlComponent reader(shell.engine.get());
    reader.setData("import QtQuick\nimport TovrinMail.Shell\nQtObject { readonly property QtObject alert: AlertColour }", {});
    const std::unique_ptr<QObject> holder(reader.create());
    QVERIFY2(holder, qPrintable(reader.errorString()));
    QObject* alert = holder->property("alert").value<QObject*>();
    QVERIFY(alert);
    QObject* palette = shell.window->property("palette").value<QObject*>();
    const auto role = [palette](const char* name) { return palette->property(name).value<QColor>(); };
    for (const char* theme : {"light", "dark"}) {
      appearance->setThemeRaw(QString::fromLatin1(theme));
      QTRY_VERIFY((role("window").lightness() < 80) == (theme == std::string_view("dark")));
      struct Text {
        const char* name;
        bool fromPalette;  // else AlertColour's
        std::vector<const char*> backgrounds;
      };
      const std::vector<const char*> everywhere{"window", "base", "alternateBase", "button"};
      const Text texts[] = {
          {"on", false, everywhere},
          {"caution", false, everywhere},
          {"success", false, everywhere},
          {"accent", false, everywhere},
          {"placeholderText", true, everywhere},
      };
      for (const auto& [text, fromPalette, backgrounds] : texts) {
        QColor colour = role(text);
        if (!fromPalette) {
          QVariant answer;
          QVERIFY(QMetaObject::invokeMethod(alert, text, Q_RETURN_ARG(QVariant, answer),
                                            Q_ARG(QVariant, QVariant::fromValue(palette))));
          colour = QColor(answer.toString());
        }
        QVERIFY2(colour.isValid(), text);
        for (const char* background : backgrounds) {
          const double ratio = view_test::contrast(colour, role(background));
          QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1 %2 on %3: %4:1").arg(theme, text, background).arg(ratio, 0, 'f', 2)));
        }
      }
    }
  }

  // Our views' sources: an icon named from the desktop's theme has one of ours beside it (a
  // desktop without that theme shows nothing), every icon of ours named is there, and no text
  // is given a fixed colour of its own or left black (it would read on one theme only): text
  // colours come from the palette or AlertColour.
  void iconsHaveOurFallbackAndTextColoursComeFromTheTheme() {
    QStringList missing;
    QStringList fixedColours;
    int named = 0;
    QDirIterator files(QStringLiteral(TOVRIN_SOURCE_DIR "/app/ui"), {QStringLiteral("*.qml")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
      const QString path = files.next();
      QFile file(path);
      QVERIFY(file.open(QIODevice::ReadOnly));
      const QString source = QString::fromUtf8(file.readAll());
      const QString where = QDir(QStringLiteral(TOVRIN_SOURCE_DIR)).relativeFilePath(path);
      for (const QmlObject& object : qmlObjects(source)) {
        const auto has = [&object](const char* property) {
          return object.properties.contains(QLatin1String(property));
        };
        const bool iconImage = object.type.endsWith(QLatin1String("IconImage"));
        if ((has("icon.name") && !has("icon.source")) || (iconImage && has("name") && !has("source")))
          missing << where + ": " + object.type + " " + object.properties.value(iconImage ? "name" : "icon.name");
        named += has("icon.name") || (iconImage && has("name"));
        // A TextEdit draws black whatever the palette: unreadable on the dark theme.
        if (object.type == QLatin1String("TextEdit") && !has("color"))
          fixedColours << where + ": TextEdit without a colour, " + object.properties.value("text");
        static const QStringList textTypes{"Label", "Text", "TextEdit", "TextArea", "TextField", "Note", "SmallNote"};
        if (textTypes.contains(object.type)) {
          static const QRegularExpression literal(QStringLiteral(R"re("(#[0-9A-Fa-f]{3,8}|[a-z]+)")re"));
          for (const char* property : {"color", "linkColor"})
            if (literal.match(object.properties.value(QLatin1String(property))).hasMatch())
              fixedColours << where + ": " + object.type + " " + property + ": " + object.properties.value(property);
        } else if (literalLinkColour(object.properties.value(QStringLiteral("linkColor")))) {
          fixedColours << where + ": " + object.type + " linkColor: " + object.properties.value("linkColor");
        }
      }
      static const QRegularExpression ours(QStringLiteral(R"(qrc:/TovrinMail/Shell/icons/([a-z-]+)\.svg)"));
      for (auto match = ours.globalMatch(source); match.hasNext();) {
        const QString icon = match.next().captured(1);
        if (!QFile::exists(QStringLiteral(":/TovrinMail/Shell/icons/%1.svg").arg(icon))) missing << where + ": no file " + icon;
      }
    }
    QVERIFY2(named > 30, qPrintable(QString::number(named)));
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join('\n')));
    QVERIFY2(fixedColours.isEmpty(), qPrintable(fixedColours.join('\n')));
  }

  // Work under way shows a still mark, never an animation: a busy indicator, an indeterminate
  // bar or an endless animation redraws the whole window for as long as the work runs.
  void nothingAnimatesWhileWorkIsAwaited() {
    QStringList animated;
    QDirIterator files(QStringLiteral(TOVRIN_SOURCE_DIR "/app/ui"), {QStringLiteral("*.qml")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
      const QString path = files.next();
      if (path.contains(QLatin1String("/tests/"))) continue;
      QFile file(path);
      QVERIFY(file.open(QIODevice::ReadOnly));
      const QString where = QDir(QStringLiteral(TOVRIN_SOURCE_DIR)).relativeFilePath(path);
      for (const QmlObject& object : qmlObjects(QString::fromUtf8(file.readAll()))) {
        if (object.type.endsWith(QLatin1String("BusyIndicator")) || object.properties.contains(QStringLiteral("indeterminate")) ||
            object.properties.value(QStringLiteral("loops")).contains(QLatin1String("Infinite")))
          animated << where + ": " + object.type;
      }
    }
    QVERIFY2(animated.isEmpty(), qPrintable(animated.join('\n')));
  }

  // Every window of ours takes the theme: a message or composer window opened from the main
  // window shows its colours, in the dark theme and the light one.
  void everyWindowTakesTheTheme() {
    Shell shell(QString{});
    QVERIFY(shell.started());
    auto* appearance = qvariant_cast<AppearanceSettingsStore*>(engineSingleton(shell)->property("appearance"));
    QVERIFY(appearance != nullptr);
    const auto restore = qScopeGuard([appearance] { appearance->setThemeRaw(QStringLiteral("system")); });
    QQuickWindow* message = shell.windows->openWindow(QStringLiteral("message"), QStringLiteral("0000-none"));
    QQuickWindow* compose = shell.windows->openWindow(QStringLiteral("compose"), QStringLiteral("session-none"));
    QVERIFY(message && compose);
    const auto colour = [](QQuickWindow* window, const char* group, const char* role) {
      QObject* palette = window->property("palette").value<QObject*>();
      QObject* colours = group == nullptr ? palette : palette->property(group).value<QObject*>();
      return colours->property(role).value<QColor>();
    };
    for (const char* theme : {"dark", "light"}) {
      appearance->setThemeRaw(QString::fromLatin1(theme));
      const bool dark = theme == std::string_view("dark");
      for (QQuickWindow* window : {shell.window, message, compose}) {
        const QByteArray what = window->objectName().toUtf8() + " in " + theme;
        QTRY_VERIFY2((colour(window, nullptr, "window").lightness() < 80) == dark, what.constData());
        for (const char* group : {"active", "disabled"})
          for (const char* role : {"window", "base", "button", "buttonText", "text", "highlight"})
            QVERIFY2(colour(window, group, role) == colour(shell.window, group, role),
                     (what + " " + group + " " + role).constData());
      }
    }
  }

  void sectionButtonsAndShortcutsSwitchSections() {
    Shell shell(QString{});
    QVERIFY(shell.started());
    // In Mail the toolbar is not made (the Mail band has its own buttons); another section makes it.
    QVERIFY(!shell.item("toolbar"));
    shell.model->shell()->setSelectedSection(AppSection::calendar);
    QVERIFY(shell.item("sectionButton:Mail") && shell.item("sectionButton:Calendar"));
    QVERIFY(shell.item("sectionButton:Calendar")->property("selected").toBool());
    QVERIFY(!shell.item("sectionButton:Mail")->property("selected").toBool());
    QVERIFY(QMetaObject::invokeMethod(shell.item("sectionButton:Contacts"), "clicked"));
    QCOMPARE(shell.model->shell()->selectedSectionText(), QStringLiteral("Contacts"));
    QVERIFY(shell.item("sectionButton:Contacts")->property("selected").toBool());
    QVERIFY(!shell.item("sectionButton:Mail")->property("selected").toBool());
    QCOMPARE(shell.item("sectionButton:Settings")->property("helpText").toString(), QStringLiteral("Open Settings"));
    // The Mail layout stays, hidden; the other section's view is made afresh on every visit.
    QVERIFY(shell.item("mailLayout") != nullptr && !shell.shows("mailLayout"));
    QPointer<QQuickItem> contacts = shell.item("sectionView:Contacts");
    QVERIFY(contacts && contacts->isVisible());
    shell.model->shell()->setSelectedSection(AppSection::settings);
    QVERIFY(shell.shows("sectionView:Settings"));
    shell.model->shell()->setSelectedSection(AppSection::contacts);
    QTRY_VERIFY(contacts.isNull());
    QVERIFY(shell.shows("sectionView:Contacts"));

    // The menus' keys reach the window: Ctrl+2 shows the calendar, Ctrl+1 the mail again.
    shell.window->show();
    shell.window->requestActivate();
    QVERIFY(QTest::qWaitForWindowExposed(shell.window, app_test::kWaitBound));
    QVERIFY(QTest::qWaitForWindowActive(shell.window, app_test::kWaitBound));
    QTest::keyClick(shell.window, Qt::Key_2, Qt::ControlModifier);
    QCOMPARE(shell.model->shell()->selectedSectionText(), QStringLiteral("Calendar"));
    QTest::keyClick(shell.window, Qt::Key_1, Qt::ControlModifier);
    QCOMPARE(shell.model->shell()->selectedSectionText(), QStringLiteral("Mail"));
    QVERIFY(shell.shows("mailLayout"));
  }

  void theSidebarCollapsesAndReopensAtItsWidth() {
    Shell shell(QString{});
    QVERIFY(shell.started());
    QQuickItem* layout = shell.item("mailLayout");
    QQuickItem* sidebar = shell.item("splitLeftPane");
    QVERIFY(layout && sidebar);
    QTRY_VERIFY(layout->width() > 100);
    QTRY_COMPARE(sidebar->width(), layout->width() * 0.25);
    auto* commands = qvariant_cast<ShellCommands*>(
        engineSingleton(shell)->property("commands"));
    QVERIFY(commands != nullptr);
    commands->trigger(QStringLiteral("view.toggleSidebar"));
    QTRY_VERIFY(!sidebar->isVisible());
    QCOMPARE(shell.preferences.value(QStringLiteral("mailSidebarCollapsed")), QVariant(true));
    QVERIFY(shell.preferences.contains(QStringLiteral("TovrinMail.mailSidebarSplitFraction.lastNonCollapsed")));
    commands->trigger(QStringLiteral("view.toggleSidebar"));
    QTRY_VERIFY(sidebar->isVisible());
    QTRY_VERIFY(sidebar->width() >= layout->width() * 0.18);
  }

  // A window laid out small and then widened (or narrowed) gives each pane its share of the new
  // width, as a restart at that width would: the message list does not stay at its first width.
  void resizingTheWindowKeepsEachPanesShare() {
    Shell shell(QString{});
    QVERIFY(shell.started());
    QQuickItem* layout = shell.item("mailLayout");
    QQuickItem* reading = shell.item("readingSplit");
    QVERIFY(layout && reading);
    QQuickItem* sidebar = Shell::findItem(layout, QStringLiteral("splitLeftPane"));
    QQuickItem* list = Shell::findItem(reading, QStringLiteral("splitLeftPane"));
    QVERIFY(sidebar && list && sidebar != list);
    QTRY_VERIFY(layout->width() > 100);
    // Nothing stored: the message list takes a quarter of the reading split.
    QTRY_VERIFY(qAbs(list->width() - reading->width() * 0.25) < 1);
    const int startWidth = shell.window->width();
    const int startLayout = qRound(layout->width());
    for (const int width : {startWidth + 500, startWidth - 100, startWidth + 200}) {
      shell.window->resize(width, shell.window->height());
      QTRY_COMPARE(qRound(layout->width()), startLayout + width - startWidth);
      QTRY_VERIFY2(qAbs(sidebar->width() - layout->width() * 0.25) < 1, qPrintable(QString::number(sidebar->width())));
      QTRY_VERIFY2(qAbs(list->width() - reading->width() * 0.25) < 1, qPrintable(QString::number(list->width())));
    }
    // The kept share is what reaches the settings; a resize never drifts it.
    QTRY_VERIFY(shell.preferences.contains(QStringLiteral("TovrinMail.mailReadingSplitFraction")));
    QVERIFY(qAbs(shell.preferences.value(QStringLiteral("TovrinMail.mailReadingSplitFraction")).toDouble() - 0.25) < 0.01);
  }

  void theAccountFilterMenuOffersAllThenEachAccount() {
    Shell shell(QString{});
    QVERIFY(shell.started());
    Account work, home;
    work.id = AccountID{};
    home.id = AccountID{};
    work.displayName = "Work";
    home.displayName = "Home";
    home.sortOrder = 1;
    shell.model->accounts()->setAccounts({work, home});
    QQmlComponent component(shell.engine.get());
    component.setData("import TovrinMail.Shell\nAccountFilterMenu {}", QUrl(QStringLiteral("qrc:/test/Filter.qml")));
    std::unique_ptr<QObject> menu(component.create());
    QVERIFY2(menu, qPrintable(component.errorString()));
    QSignalSpy edited(menu.get(), SIGNAL(selectionEdited(QVariant)));
    auto* entries = menu->findChild<QObject*>(QStringLiteral("accountFilterEntries"));
    QVERIFY(entries != nullptr);
    QCOMPARE(entries->property("count").toInt(), 3);
    QCOMPARE(menu->property("text").toString(), QStringLiteral("All accounts"));
    QQuickItem* workEntry = nullptr;
    QVERIFY(QMetaObject::invokeMethod(entries, "itemAt", Q_RETURN_ARG(QQuickItem*, workEntry), Q_ARG(int, 1)));
    QVERIFY(workEntry != nullptr);
    QCOMPARE(workEntry->property("text").toString(), QStringLiteral("Work"));
    QVERIFY(workEntry->property("checked").toBool());
    QVERIFY(QMetaObject::invokeMethod(workEntry, "toggle"));
    QVERIFY(QMetaObject::invokeMethod(workEntry, "toggled"));
    QCOMPARE(edited.count(), 1);
    QCOMPARE(menu->property("text").toString(), QStringLiteral("Home"));
    QVERIFY(!workEntry->property("checked").toBool());
  }

  // Menu entries write their shortcut at the right, show "&" as itself, and an entry that is
  // never available says why when hovered (it keeps no action, so its shortcut does nothing).
  void menuEntriesShowShortcutsAndWhyTheyAreOff() {
    Shell shell(QString{});
    QVERIFY(shell.started());
    QQmlComponent component(shell.engine.get());
    component.setData("import QtQuick.Controls\nimport TovrinMail.Shell\nMenu {\n"
                      "  CommandItem { command: \"mail.print\" }\n"
                      "  CommandItem { command: \"guide.calendar-rsvp\" }\n"
                      "  CommandItem { command: \"go.mail\" }\n}",
                      QUrl(QStringLiteral("qrc:/test/Menu.qml")));
    std::unique_ptr<QObject> menu(component.create());
    QVERIFY2(menu, qPrintable(component.errorString()));
    const auto entry = [&menu](int index) {
      QQuickItem* found = nullptr;
      QMetaObject::invokeMethod(menu.get(), "itemAt", Q_RETURN_ARG(QQuickItem*, found), Q_ARG(int, index));
      return found;
    };
    const auto shown = [](QQuickItem* item, const char* part) {
      QQuickItem* label = Shell::findItem(item, QLatin1String(part));
      return label ? label->property("text").toString() : QStringLiteral("(none)");
    };
    QQuickItem* print = entry(0);
    QQuickItem* rsvp = entry(1);
    QQuickItem* mail = entry(2);
    QVERIFY(print && rsvp && mail);
    QCOMPARE(shown(print, "commandTitle"), QStringLiteral("Print\u2026"));
    QCOMPARE(shown(print, "commandShortcut"), QKeySequence(QStringLiteral("Ctrl+P")).toString(QKeySequence::NativeText));
    QCOMPARE(print->property("whyDisabled").toString(), QStringLiteral("Printing is not available yet."));
    QVERIFY(!print->property("available").toBool());
    QVERIFY(!print->property("action").value<QObject*>());
    QCOMPARE(shown(rsvp, "commandTitle"), QStringLiteral("Meetings & RSVP"));
    QCOMPARE(rsvp->property("text").toString(), QStringLiteral("Meetings && RSVP"));
    QCOMPARE(shown(rsvp, "commandShortcut"), QString());
    QCOMPARE(shown(mail, "commandShortcut"), QKeySequence(QStringLiteral("Ctrl+1")).toString(QKeySequence::NativeText));
    QVERIFY(mail->property("whyDisabled").toString().isEmpty());
    QVERIFY(mail->property("available").toBool());
    QVERIFY(mail->property("action").value<QObject*>());
  }

  // A menu closed with Escape leaves the bar at rest: a click elsewhere in the window opens no
  // menu, passing over the next title opens nothing, and a click on a title opens that menu.
  void aMenuClosedWithEscapeLeavesTheBarAtRest() {
    Shell shell(QString{});
    QQuickItem* bar = shell.shownMenuBar();
    QVERIFY(bar);
    const auto title = [bar](const QString& text) { return menuBarTitle(bar, text); };
    const auto menuOf = [&title](const QString& text) {
      QQuickItem* item = title(text);
      return item ? item->property("menu").value<QObject*>() : nullptr;
    };
    const auto open = [&menuOf](const QString& text) { return menuOf(text) && menuOf(text)->property("opened").toBool(); };
    const auto centre = [](QQuickItem* item) {
      return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    };
    QTRY_VERIFY(title(QStringLiteral("File")) && title(QStringLiteral("Mail")));
    for (int round = 0; round < 2; ++round) {
      QTest::mouseClick(shell.window, Qt::LeftButton, {}, centre(title(QStringLiteral("File"))));
      QTRY_VERIFY(open(QStringLiteral("File")));
      QTest::keyClick(shell.window, Qt::Key_Escape);
      QTRY_VERIFY(!open(QStringLiteral("File")));
      // Passing over the next title opens nothing.
      QTest::mouseMove(shell.window, centre(title(QStringLiteral("Mail"))));
      QTest::qWait(200);
      QVERIFY(!open(QStringLiteral("Mail")));
      // A click in the window opens nothing either.
      QTest::mouseClick(shell.window, Qt::LeftButton, {}, QPoint(shell.window->width() / 2, shell.window->height() / 2));
      QTest::qWait(200);
      for (const char* name : {"File", "Mail", "Calendar", "View", "Go"}) QVERIFY2(!open(QLatin1String(name)), name);
    }
    // A click on a title still opens its menu.
    QTest::mouseClick(shell.window, Qt::LeftButton, {}, centre(title(QStringLiteral("Mail"))));
    QTRY_VERIFY(open(QStringLiteral("Mail")));
    QTest::keyClick(shell.window, Qt::Key_Escape);
    QTRY_VERIFY(!open(QStringLiteral("Mail")));
    // A menu closed by a click elsewhere leaves its title unlit, and the next click on that
    // title opens it at once (the open menu keeps hover from reaching the bar, so the title
    // still took itself for hovered when its menu went).
    for (int round = 0; round < 2; ++round) {
      QTest::mouseClick(shell.window, Qt::LeftButton, {}, centre(title(QStringLiteral("File"))));
      QTRY_VERIFY(open(QStringLiteral("File")));
      const QPoint elsewhere(shell.window->width() / 2, shell.window->height() / 2);
      QTest::mouseMove(shell.window, elsewhere);
      QTest::mouseClick(shell.window, Qt::LeftButton, {}, elsewhere);
      QTRY_VERIFY(!open(QStringLiteral("File")));
      QTRY_VERIFY(!title(QStringLiteral("File"))->property("highlighted").toBool());
    }
    QTest::mouseClick(shell.window, Qt::LeftButton, {}, centre(title(QStringLiteral("File"))));
    QTRY_VERIFY(open(QStringLiteral("File")));
    QTest::keyClick(shell.window, Qt::Key_Escape);
    QTRY_VERIFY(!open(QStringLiteral("File")));
  }

  // Every bar menu is as wide as its widest entry: a title and the key written at its right
  // never run into each other (the style's menus keep one width), and both lie inside the entry.
  void aBarMenuIsWideEnoughForEveryTitleAndKey() {
    Shell shell(QString{});
    QQuickItem* bar = shell.shownMenuBar();
    QVERIFY(bar);
    int checked = 0;
    for (const char* name : {"File", "Mail", "Calendar", "View", "Go", "Reminders", "Help", "Guide topics"}) {
      QQuickItem* title = nullptr;
      QTRY_VERIFY2((title = menuBarTitle(bar, QLatin1String(name))), name);
      QObject* menu = title->property("menu").value<QObject*>();
      QVERIFY2(menu, name);
      QTest::mouseClick(shell.window, Qt::LeftButton, {}, title->mapToScene(QPointF(title->width() / 2, title->height() / 2)).toPoint());
      QTRY_VERIFY2(menu->property("opened").toBool(), name);
      QTRY_VERIFY2(menu->property("count").toInt() > 0, name);
      for (int i = 0; i < menu->property("count").toInt(); ++i) {
        QQuickItem* entry = nullptr;
        QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, entry), Q_ARG(int, i));
        QQuickItem* text = entry ? Shell::findItem(entry, QStringLiteral("commandTitle")) : nullptr;
        QQuickItem* key = entry ? Shell::findItem(entry, QStringLiteral("commandShortcut")) : nullptr;
        if (!text || !key) continue;  // a separator
        const QString what = QString::fromLatin1(name) + " / " + text->property("text").toString();
        const qreal textEnd = text->mapToItem(entry, QPointF(text->implicitWidth(), 0)).x();
        const qreal keyStart = key->mapToItem(entry, QPointF(key->width() - key->implicitWidth(), 0)).x();
        const qreal keyEnd = key->mapToItem(entry, QPointF(key->width(), 0)).x();
        if (!key->property("text").toString().isEmpty()) QVERIFY2(textEnd + 8 <= keyStart, qPrintable(what));
        QVERIFY2(textEnd <= entry->width() && keyEnd <= entry->width(), qPrintable(what));
        ++checked;
      }
      QTest::keyClick(shell.window, Qt::Key_Escape);
      QTRY_VERIFY2(!menu->property("opened").toBool(), name);
    }
    QVERIFY(checked > 20);
  }

  // A menu's entries are made when it first opens; its keys work before that (from the bar) and
  // after it (from the entries), each exactly once: a key grabbed twice would fire neither.
  void menuKeysWorkBeforeAndAfterTheirMenuFirstOpens() {
    Shell shell(QString{});
    QQuickItem* bar = shell.shownMenuBar();
    QVERIFY(bar);
    QTRY_VERIFY(menuBarTitle(bar, QStringLiteral("Go")) && menuBarTitle(bar, QStringLiteral("View")));
    QQuickItem* goTitle = menuBarTitle(bar, QStringLiteral("Go"));
    QObject* goMenu = goTitle->property("menu").value<QObject*>();
    QObject* viewMenu = menuBarTitle(bar, QStringLiteral("View"))->property("menu").value<QObject*>();
    QVERIFY(goMenu && viewMenu);
    QCOMPARE(goMenu->property("count").toInt(), 0);
    QCOMPARE(viewMenu->property("count").toInt(), 0);

    ShellState& sections = *shell.model->shell();
    const auto sidebarCollapsed = [&shell] {
      return shell.preferences.value(QStringLiteral("mailSidebarCollapsed")).toBool();
    };
    // Keys of menus never opened.
    QTest::keyClick(shell.window, Qt::Key_2, Qt::ControlModifier);
    QCOMPARE(sections.selectedSectionText(), QStringLiteral("Calendar"));
    QTest::keyClick(shell.window, Qt::Key_1, Qt::ControlModifier);
    QCOMPARE(sections.selectedSectionText(), QStringLiteral("Mail"));
    const bool collapsed = sidebarCollapsed();
    QTest::keyClick(shell.window, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_COMPARE(sidebarCollapsed(), !collapsed);

    // The Go menu opens at the first click with its entries, titles and keys written.
    QTest::mouseClick(shell.window, Qt::LeftButton, {},
                      goTitle->mapToScene(QPointF(goTitle->width() / 2, goTitle->height() / 2)).toPoint());
    QTRY_VERIFY(goMenu->property("opened").toBool());
    QCOMPARE(goMenu->property("count").toInt(), 8);  // five sections, a separator, two more
    QQuickItem* calendarEntry = nullptr;
    QVERIFY(QMetaObject::invokeMethod(goMenu, "itemAt", Q_RETURN_ARG(QQuickItem*, calendarEntry), Q_ARG(int, 1)));
    QVERIFY(calendarEntry);
    QCOMPARE(calendarEntry->property("command").toString(), QStringLiteral("go.calendar"));
    QVERIFY(calendarEntry->isVisible() && calendarEntry->height() > 0);
    QTRY_VERIFY(goMenu->property("height").toReal() > 7 * calendarEntry->height());  // sized to its entries
    QTest::keyClick(shell.window, Qt::Key_Escape);
    QTRY_VERIFY(!goMenu->property("opened").toBool());
    QCOMPARE(viewMenu->property("count").toInt(), 0);

    // Its keys now come from its entries, once each; the unopened View menu's still from the bar.
    QTest::keyClick(shell.window, Qt::Key_2, Qt::ControlModifier);
    QCOMPARE(sections.selectedSectionText(), QStringLiteral("Calendar"));
    QTest::keyClick(shell.window, Qt::Key_1, Qt::ControlModifier);
    QCOMPARE(sections.selectedSectionText(), QStringLiteral("Mail"));
    QTest::keyClick(shell.window, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_COMPARE(sidebarCollapsed(), collapsed);
    // An entry chosen in a menu made at its first opening runs its command.
    QTest::mouseClick(shell.window, Qt::LeftButton, {},
                      goTitle->mapToScene(QPointF(goTitle->width() / 2, goTitle->height() / 2)).toPoint());
    QTRY_VERIFY(goMenu->property("opened").toBool());
    QVERIFY(QMetaObject::invokeMethod(goMenu, "itemAt", Q_RETURN_ARG(QQuickItem*, calendarEntry), Q_ARG(int, 1)));
    QTest::mouseClick(shell.window, Qt::LeftButton, {},
                      calendarEntry->mapToScene(QPointF(calendarEntry->width() / 2, calendarEntry->height() / 2)).toPoint());
    QTRY_COMPARE(sections.selectedSectionText(), QStringLiteral("Calendar"));
    QTRY_VERIFY(!goMenu->property("opened").toBool());
  }

  // URLs are chosen as the engine's file selector chooses them (Qt picks its dialogs' files for
  // the style from "+Fusion" folders that way), in resources and on disk, from before the first
  // load on (QQmlApplicationEngine makes its selector then); the engine gets its selector back
  // when the window manager goes.
  void urlsAreChosenAsTheFileSelectorChoosesThem() {
    QTemporaryDir disk;
    QVERIFY(QDir(disk.path()).mkpath(QStringLiteral("plain")) && QDir(disk.path()).mkpath(QStringLiteral("chosen/+unix")));
    for (const char* name : {"plain/Probe.txt", "chosen/Probe.txt", "chosen/+unix/Probe.txt"}) {
      QFile file(disk.filePath(QLatin1String(name)));
      QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const auto local = [&disk](const char* name) { return QUrl::fromLocalFile(disk.filePath(QLatin1String(name))); };
    // URL -> what the selector makes of it.
    const QList<std::pair<QUrl, QUrl>> cases{
        {QUrl(QStringLiteral("qrc:/shelltest/Probe.txt")), QUrl(QStringLiteral("qrc:/shelltest/+unix/Probe.txt"))},
        {QUrl(QStringLiteral("qrc:/TovrinMail/Shell/icons/pan-down.svg")), QUrl(QStringLiteral("qrc:/TovrinMail/Shell/icons/pan-down.svg"))},
        {local("chosen/Probe.txt"), local("chosen/+unix/Probe.txt")},
        {local("plain/Probe.txt"), local("plain/Probe.txt")},
        {QUrl(QStringLiteral("https://example.invalid/+unix/Probe.txt")), QUrl(QStringLiteral("https://example.invalid/+unix/Probe.txt"))},
    };
    const auto check = [&cases](QQmlEngine& engine) {
      for (const auto& [url, chosen] : cases)
        for (const auto type : {QQmlAbstractUrlInterceptor::UrlString, QQmlAbstractUrlInterceptor::QmlFile})
          if (engine.interceptUrl(url, type) != chosen) return false;
      return true;
    };
    QQmlApplicationEngine engine;
    {
      WindowManager windows(engine);
      QVERIFY(check(engine));
      engine.loadData("import QtQml\nQtObject {}", QUrl(QStringLiteral("qrc:/shelltest/Root.qml")));
      QCOMPARE(engine.rootObjects().size(), 1);
      QCOMPARE(engine.urlInterceptors().size(), 1);
      QVERIFY(check(engine));
      // A second manager over the same engine (the first is not taken for a selector).
      WindowManager second(engine);
      QVERIFY(check(engine));
    }
    QCOMPARE(engine.urlInterceptors().size(), 1);
    QVERIFY(check(engine));
  }

  // The folder-delete question and the hand-off notice are made the first time each is wanted:
  // the question opens with Cancel focused and each answer goes back; the notice says what no
  // program took.
  void confirmationsAndNoticesAreMadeWhenFirstWanted() {
    Shell shell(QString{});
    QVERIFY(shell.started());
    shell.window->show();
    shell.window->requestActivate();
    QVERIFY(QTest::qWaitForWindowExposed(shell.window, app_test::kWaitBound));
    // Escape closing the sheet is a window shortcut: only the focus window takes it.
    QVERIFY(QTest::qWaitForWindowActive(shell.window, app_test::kWaitBound));
    const auto made = [&shell](const char* loader) {
      QQuickItem* found = shell.item(loader);
      return found ? found->property("item").value<QObject*>() : nullptr;
    };
    QVERIFY(shell.item("deleteFolderDialogLoader") && shell.item("handOffDialogLoader"));
    QVERIFY(!made("deleteFolderDialogLoader") && !made("handOffDialogLoader"));

    InterfaceRequests& requests = *shell.model->requests();
    std::vector<std::string> deleted;
    shell.model->setDeleteFolderHandler([&deleted](const Mailbox& m) { deleted.push_back(m.providerMailboxId); });
    const DeleteFolderConfirmationRequest request{AccountID{}, "Projects", "Projects", MailboxRole::custom,
                                                  "Delete \"Projects\" and its 3 messages?", {}};
    for (const bool confirm : {false, true}) {
      requests.presentDeleteFolderConfirmation(request);
      QObject* dialog = made("deleteFolderDialogLoader");
      QVERIFY(dialog);
      QTRY_VERIFY(dialog->property("opened").toBool());
      QQuickItem* cancel = Shell::findItem(dialog->property("footer").value<QQuickItem*>(), QStringLiteral("deleteFolderCancel"));
      QVERIFY(cancel && cancel->hasActiveFocus());
      QCOMPARE(dialog->property("contentItem").value<QQuickItem*>()->property("text").toString(),
               QStringLiteral("Delete \"Projects\" and its 3 messages?"));
      if (confirm) {
        QQuickItem* confirmButton = Shell::findItem(dialog->property("footer").value<QQuickItem*>(), QStringLiteral("deleteFolderConfirm"));
        QVERIFY(QMetaObject::invokeMethod(confirmButton, "clicked"));
      } else {
        QTest::keyClick(shell.window, Qt::Key_Escape);
      }
      QTRY_VERIFY(!requests.hasDeleteFolderConfirmation());
      QTRY_VERIFY(!dialog->property("visible").toBool());
      QCOMPARE(deleted.size(), confirm ? std::size_t{1} : std::size_t{0});
    }

    emit engineSingleton(shell)->property("commands").value<ShellCommands*>()->handOffFailed(QStringLiteral("guide"));
    QObject* notice = made("handOffDialogLoader");
    QVERIFY(notice);
    QObject* handOffDialog = notice->findChild<QObject*>(QStringLiteral("handOffDialog"));
    QVERIFY(handOffDialog);
    QTRY_VERIFY(handOffDialog->property("opened").toBool());
    QCOMPARE(handOffDialog->property("title").toString(), QStringLiteral("The guide cannot be shown"));
  }

  void searchFocusIsTakenUpOnlyInMail() {
    Shell shell(QString{});
    QVERIFY(shell.started());
    QSignalSpy focus(shell.window, SIGNAL(searchFocusRequested()));
    CommandRequests& requests = *shell.model->commands();
    shell.model->shell()->setSelectedSection(AppSection::contacts);
    requests.setFocusSearchFieldRequested(true);
    QCOMPARE(focus.count(), 0);
    QVERIFY(requests.focusSearchFieldRequested());
    shell.model->shell()->setSelectedSection(AppSection::mail);
    requests.setFocusSearchFieldRequested(false);
    requests.setFocusSearchFieldRequested(true);
    QCOMPARE(focus.count(), 1);
    QVERIFY(!requests.focusSearchFieldRequested());
  }

  // A request for an account's settings opens the account window on that account in any
  // section and is set back at once; asking again for the same account opens it again.
  void anAccountSettingsRequestOpensTheAccountWindow() {
    Shell shell(QString{});
    QVERIFY(shell.started());
    CommandRequests& requests = *shell.model->commands();
    const QString work = QStringLiteral("0000000A-0000-4000-8000-00000000000A");
    QSignalSpy changes(&requests, &CommandRequests::settingsPresentManageAccountIdChanged);
    auto* sheet = shell.window->findChild<QObject*>(QStringLiteral("manageAccountsSheet"));
    QVERIFY(sheet != nullptr);
    for (const AppSection section : {AppSection::calendar, AppSection::mail}) {
      shell.model->shell()->setSelectedSection(section);
      changes.clear();
      requests.presentAccountSettings(work);
      // Set to the account, then set back by the window.
      QCOMPARE(changes.count(), 2);
      QCOMPARE(requests.settingsPresentManageAccountId(), QString());
      QTRY_VERIFY(sheet->property("opened").toBool());
      QQuickItem* view = shell.item("accountManagement");
      QVERIFY(view != nullptr && view->isVisible());
      QCOMPARE(view->property("accountId").toString(), work);
      // A failure while the window is open (a reconnect, a server-settings write) shows in the
      // window's own banner, over the sheet, not only in the main window's behind it.
      shell.model->logging()->setShowErrorBanners(true);
      shell.model->logging()->setLastErrorMessage(QStringLiteral("Reconnect failed: the server refused the password."));
      QQuickItem* banner = Shell::findItem(view, QStringLiteral("manageErrorBanner"));
      QVERIFY(banner && banner->isVisible());
      QCOMPARE(Shell::findItem(banner, QStringLiteral("errorBannerMessage"))->property("text").toString(),
               QStringLiteral("Reconnect failed: the server refused the password."));
      QVERIFY(QMetaObject::invokeMethod(Shell::findItem(banner, QStringLiteral("errorBannerDismiss")), "clicked"));
      QVERIFY(!banner->isVisible());
      shell.model->logging()->setShowErrorBanners(false);
      QVERIFY(QMetaObject::invokeMethod(shell.item("manageClose"), "clicked"));
      QTRY_VERIFY(!sheet->property("visible").toBool());
      QTRY_VERIFY(shell.item("accountManagement") == nullptr);
    }
    // Setting the request to nothing opens nothing.
    requests.setSettingsPresentManageAccountId(QString());
    QVERIFY(!sheet->property("visible").toBool());
  }

  // A profile without accounts: the wizard opens at its welcome step once start-up has finished;
  // closed, it stays closed until the person asks for it again.
  void aFirstStartOpensTheAddAccountWizardOnce() {
    Shell shell(QString{}, true);
    QVERIFY(shell.window != nullptr);
    auto* sheet = shell.window->findChild<QObject*>(QStringLiteral("addAccountSheet"));
    QVERIFY(sheet != nullptr);
    QVERIFY(!sheet->property("visible").toBool());  // not over "Loading…"
    QVERIFY(shell.started());
    QTRY_VERIFY(sheet->property("opened").toBool());
    QQuickItem* wizard = shell.item("accountSetupWizard");
    QVERIFY(wizard != nullptr && wizard->isVisible());
    QCOMPARE(wizard->property("wizard").value<QObject*>()->property("step").toString(), QStringLiteral("welcome"));

    QVERIFY(QMetaObject::invokeMethod(shell.item("wizardCancel"), "clicked"));
    QTRY_VERIFY(!sheet->property("visible").toBool());
    // Nothing reopens it by itself: an account coming and going again is not a first start.
    Account work;
    work.id = AccountID{Uuid::random()};
    work.displayName = "Work";
    shell.model->accounts()->setAccounts({work});
    shell.model->accounts()->setAccounts({});
    QVERIFY(!sheet->property("visible").toBool());

    // The empty states' buttons ask through the context; each time a fresh wizard.
    QVERIFY(QMetaObject::invokeMethod(engineSingleton(shell), "presentAddAccount"));
    QTRY_VERIFY(sheet->property("opened").toBool());
    QCOMPARE(shell.item("accountSetupWizard")->property("wizard").value<QObject*>()->property("step").toString(),
             QStringLiteral("welcome"));
  }

  // A profile that has an account when it starts never shows the wizard.
  void aProfileWithAnAccountStartsWithoutTheWizard() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tovrinmail.sqlite"));
    addWorkAccount(path);
    Shell shell(path, true);
    QVERIFY(shell.started());
    QCOMPARE(shell.model->accounts()->accountCount(), 1);
    QVERIFY(shell.shows("mailLayout"));
    // The sheet would have opened as start-up finished, in the same turn.
    auto* sheet = shell.window->findChild<QObject*>(QStringLiteral("addAccountSheet"));
    QVERIFY(sheet != nullptr);
    QVERIFY(!sheet->property("visible").toBool());
  }

  // The window made once start-up has finished: a profile without accounts is offered the wizard
  // as it appears, one with an account shows its mail and no wizard.
  void aWindowMadeAfterStartUpOffersTheWizardOnAFirstStartOnly() {
    for (const bool withAccount : {false, true}) {
      QTemporaryDir dir;
      const QString path = dir.filePath(QStringLiteral("tovrinmail.sqlite"));
      if (withAccount) addWorkAccount(path);
      Shell shell(path, true, true);
      QVERIFY(shell.window != nullptr);
      QVERIFY(shell.model->shell()->isBootstrapped());
      QCOMPARE(shell.model->accounts()->accountCount(), withAccount ? 1 : 0);
      QVERIFY(!shell.shows("loadingView"));
      QVERIFY(shell.shows("mailLayout"));
      auto* sheet = shell.window->findChild<QObject*>(QStringLiteral("addAccountSheet"));
      QVERIFY(sheet != nullptr);
      if (withAccount) {
        QVERIFY(!sheet->property("visible").toBool());
        continue;
      }
      QTRY_VERIFY(sheet->property("opened").toBool());
      QCOMPARE(shell.item("accountSetupWizard")->property("wizard").value<QObject*>()->property("step").toString(),
               QStringLiteral("welcome"));
      QVERIFY(QMetaObject::invokeMethod(shell.item("wizardCancel"), "clicked"));
      QTRY_VERIFY(!sheet->property("visible").toBool());
      // Once: a later start-up run does not offer it again.
      QVERIFY(shell.window->property("firstStartWizardOffered").toBool());
    }
  }

  void theUnavailableViewOpensTheAccountsHelp() {
    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    std::vector<QUrl> opened;
    SystemLinks::setOpener([&opened](const QUrl& url) {
      opened.push_back(url);
      return true;
    });
    Shell shell(QStringLiteral("/proc/no-such-folder/tovrinmail.sqlite"));
    QVERIFY(shell.started());
    QTRY_VERIFY(shell.shows("storeUnavailableHelp"));
    // The button reads as written ("&" too), not with "&" taken as a shortcut marker.
    auto* label = shell.item("storeUnavailableHelp")->property("contentItem").value<QQuickItem*>();
    QVERIFY(label);
    const QVariant format = label->property("textFormat");
    QVERIFY(format.isValid());
    QCOMPARE(format.toInt(), int(Qt::PlainText));
    QCOMPARE(label->property("text").toString(), QStringLiteral("Open Accounts & Data Help"));
    QVERIFY(QMetaObject::invokeMethod(shell.item("storeUnavailableHelp"), "clicked"));
    QVERIFY(QMetaObject::invokeMethod(shell.item("storeUnavailableHelp"), "clicked"));
    SystemLinks::setOpener({});
    QCOMPARE(opened.size(), std::size_t{2});
    QCOMPARE(opened[0].fragment(), QStringLiteral("settings-accounts"));
  }

  void popOutWindowsKeepTheirOwnKeys() {
    Shell shell(QString{});
    QVERIFY(shell.started());
    WindowRegistry& registry = *shell.windows->registry();
    const MessageID first(AccountID{}, "1001");
    const QString a = registry.registerPopOutMessage(first);
    const QString b = registry.registerPopOutMessage(first);
    QVERIFY(a != b);  // a token per window, not the message id

    QQuickWindow* windowA = shell.windows->openWindow(QStringLiteral("message"), a);
    QQuickWindow* windowB = shell.windows->openWindow(QStringLiteral("message"), b);
    QVERIFY(windowA && windowB && windowA != windowB);
    QCOMPARE(shell.windows->openWindow(QStringLiteral("message"), a), windowA);  // raised, not doubled
    QCOMPARE(shell.windows->openWindowCount(), 2);
    QVERIFY(Shell::findItem(windowA->contentItem(), QStringLiteral("messageContent"))->isVisible());

    windowA->close();
    QVERIFY(!registry.hasPopOutMessage(a));
    QVERIFY(registry.hasPopOutMessage(b));
    QCOMPARE(shell.windows->openWindowCount(), 1);

    // A token from an earlier run, and a composer that was never registered.
    QQuickWindow* stale = shell.windows->openWindow(QStringLiteral("message"), QStringLiteral("0000-stale"));
    QQuickItem* unavailable = Shell::findItem(stale->contentItem(), QStringLiteral("noMessage"));
    QVERIFY(unavailable && unavailable->isVisible());
    QCOMPARE(unavailable->property("title").toString(), QStringLiteral("Message unavailable"));
    QCOMPARE(unavailable->property("subtitle").toString(), QStringLiteral("This message may have been deleted or moved."));
    QVERIFY(!Shell::findItem(stale->contentItem(), QStringLiteral("noValue"))->isVisible());
    // Opened without a value: "No message", and neither the reader nor the placeholder.
    QQuickWindow* bare = shell.windows->openWindow(QStringLiteral("message"), QString());
    QVERIFY(bare);
    QQuickItem* noValue = Shell::findItem(bare->contentItem(), QStringLiteral("noValue"));
    QVERIFY(noValue && noValue->isVisible());
    QCOMPARE(noValue->property("text").toString(), QStringLiteral("No message"));
    QVERIFY(!Shell::findItem(bare->contentItem(), QStringLiteral("noMessage"))->isVisible());
    QVERIFY(!Shell::findItem(bare->contentItem(), QStringLiteral("messageContent"))->isVisible());
    bare->close();
    QQuickWindow* draft = shell.windows->openWindow(QStringLiteral("compose"), QStringLiteral("session-1"));
    QVERIFY(Shell::findItem(draft->contentItem(), QStringLiteral("noDraft"))->isVisible());
    registry.registerPopOutComposeSession(QStringLiteral("session-1"), QStringLiteral("draft"));
    QVERIFY(Shell::findItem(draft->contentItem(), QStringLiteral("composeContent"))->isVisible());
    registry.registerPopOutComposeSession(QStringLiteral("session-2"), QStringLiteral("draft"));
    draft->close();
    QVERIFY(!registry.hasPopOutSession(QStringLiteral("session-1")));
    QVERIFY(registry.hasPopOutSession(QStringLiteral("session-2")));
    QVERIFY(shell.windows->openWindow(QStringLiteral("calendar"), a) == nullptr);

    // The manager going (at quit) deletes every window it made, open or closed and not yet
    // deleted; none of them, mid-destruction, reaches back into the manager's lists.
    QList<QPointer<QQuickWindow>> made{windowB, stale, draft};
    for (int i = 0; i < 6; ++i)
      made.append(shell.windows->openWindow(QStringLiteral("message"), QStringLiteral("0000-more-%1").arg(i)));
    QCOMPARE(shell.windows->openWindowCount(), 8);
    shell.windows.reset();
    for (const auto& window : made) QVERIFY(window.isNull());
  }
};

QTEST_MAIN(ShellViewTest)
#include "shell_view_test.moc"
