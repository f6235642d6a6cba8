// The shell's views over a real application model (real store file, real core), offscreen:
// the loading state, the store-unavailable view in place of the mail layout, and the error
// banner's visibility rule and dismiss action.
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

#include "tovrin_app_adapters/core_mail_store.hpp"
#include "tovrin_app_model/app_model.hpp"
#include "tovrin_app_shell/app_context.hpp"

Q_IMPORT_QML_PLUGIN(TovrinMail_ShellPlugin)

using namespace tovrin_app;

namespace {

class NoSecrets final : public AccountSecretStore {
 public:
  std::optional<std::string> load(const AccountID&, const std::string&) override { return std::nullopt; }
  void save(const AccountID&, const std::string&, const std::string&) override {}
  void remove(const AccountID&, const std::string&) override {}
  void removeAll(const AccountID&) override {}
};

struct Shell {
  QTemporaryDir dir;
  Preferences preferences{dir.filePath(QStringLiteral("config/TovrinMail.json"))};
  std::unique_ptr<AppModel> model;
  std::unique_ptr<QQmlApplicationEngine> engine;
  QQuickWindow* window = nullptr;

  explicit Shell(const QString& databasePath) {
    AppModelOptions options;
    options.databasePath = databasePath.isEmpty() ? dir.filePath(QStringLiteral("tovrinmail.sqlite")) : databasePath;
    options.openStore = [](const std::string& path) {
      return std::make_shared<CoreMailStore>(path, std::make_shared<NoSecrets>());
    };
    options.preferences = &preferences;
    model = std::make_unique<AppModel>(options);
    AppContext::setModel(model.get());
    engine = std::make_unique<QQmlApplicationEngine>();
    engine->addImportPath(QStringLiteral("qrc:/"));
    engine->load(QUrl(QStringLiteral("qrc:/TovrinMail/Shell/Main.qml")));
    if (!engine->rootObjects().isEmpty()) window = qobject_cast<QQuickWindow*>(engine->rootObjects().constFirst());
  }
  ~Shell() {
    engine.reset();  // the views go before the model they read
  }

  QQuickItem* item(const char* name) const { return window->findChild<QQuickItem*>(QLatin1String(name)); }
  bool shows(const char* name) const {
    QQuickItem* found = item(name);
    return found != nullptr && found->isVisible();
  }
  bool started() {
    QSignalSpy finished(model.get(), &AppModel::bootstrapFinished);
    model->start();
    return finished.wait(30000);
  }
};

}  // namespace

class ShellViewTest : public QObject {
  Q_OBJECT

 private slots:
  void loadingThenTheMailLayout() {
    Shell shell(QString{});
    QVERIFY(shell.window != nullptr);
    QVERIFY(shell.shows("loadingView"));
    QVERIFY(!shell.shows("mailLayout"));
    QVERIFY(shell.started());
    QVERIFY(!shell.shows("loadingView"));
    QVERIFY(shell.shows("mailLayout"));
    QVERIFY(!shell.shows("storeUnavailableView"));
    QVERIFY(!shell.shows("errorBanner"));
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
  }
};

QTEST_MAIN(ShellViewTest)
#include "shell_view_test.moc"
