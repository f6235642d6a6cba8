// The "Email Signatures" group with the composer's real web editor (under xvfb): the picked
// account's stored signature appears in the editor and what the page reports is stored for that
// account only, its gate recording under the signature editor's name; no account picked hides
// the editor and keeps every signature.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include "model_profile.hpp"
#include "tovrin_app_security/web_parts.hpp"
#include "test_paths.hpp"
#include "tovrin_app_platform/signatures.hpp"
#include "tovrin_app_shell/app_context.hpp"
#include "tovrin_app_ui_settings/signature_pane.hpp"
#include "view_test_support.hpp"
#include "wait_bound.hpp"

Q_IMPORT_QML_PLUGIN(TovrinMail_ShellPlugin)
Q_IMPORT_QML_PLUGIN(TovrinMail_ComposePlugin)
Q_IMPORT_QML_PLUGIN(TovrinMail_SettingsPlugin)

using namespace tovrin_app;
using view_test::findItem;

namespace {

const AccountID kHome{*Uuid::parse("0000000B-0000-4000-8000-00000000000B")};
const AccountID kWork{*Uuid::parse("0000000C-0000-4000-8000-00000000000C")};

QUuid quuid(const AccountID& id) { return QUuid::fromString(QString::fromStdString(id.uuidString())); }

}  // namespace

class SignaturePaneTest : public QObject {
  Q_OBJECT
  QTemporaryDir dir;
  view_test::ModelProfile profile;

 private slots:
  void editsTheStoredSignatureInTheWebEditor() {
    Account home;
    home.id = kHome;
    home.displayName = "Home";
    home.emailAddress = "me@home.test";
    Account work = home;
    work.id = kWork;
    work.emailAddress = "me@work.test";
    work.sortOrder = 1;
    QVERIFY(profile.start(dir, {home, work}));
    EmailSignatureSettings::saveSignature("<b>Work sig</b>", "Work sig", quuid(kWork));
    AppContext::setModel(profile.model.get());

    view_test::QmlWindow view;
    QVERIFY(view.load(R"(
      import QtQuick
      import QtQuick.Controls
      import TovrinMail.Settings
      ApplicationWindow { width: 800; height: 600; visible: true; SignaturesPane { anchors.fill: parent } })"));
    QQuickWindow* window = view.window;
    QVERIFY(QTest::qWaitForWindowExposed(window, app_test::kWaitBound));
    const auto item = [&](const char* name) { return view.item(QString::fromUtf8(name)); };
    auto* pane = item("signaturesPane");
    QVERIFY(pane);
    auto* settings = pane->findChild<SignaturePaneSettings*>();
    QVERIFY(settings);
    // The first account is picked on appearing; its (empty) signature is shown.
    QCOMPARE(settings->selectedAccountId(), QString::fromStdString(kHome.uuidString()));
    QTRY_VERIFY(item("signatureEditor") != nullptr);

    settings->selectAccount(QString::fromStdString(kWork.uuidString()));
    // The page reports what it shows: the stored signature, read back through the bridge.
    QTRY_COMPARE_WITH_TIMEOUT(settings->bodyText().trimmed(), QString("Work sig"), app_test::kWaitBound);
    QVERIFY(settings->bodyHtml().contains("Work sig"));
    // The page runs under the picked account's remote-content policy.
    auto* support = item("signatureEditor")->findChild<QObject*>();
    for (QObject* child : item("signatureEditor")->children())
      if (child->property("senderEmail").isValid()) support = child;
    QCOMPARE(support->property("accountId").toString(), QString::fromStdString(kWork.uuidString()));
    QCOMPARE(support->property("senderEmail").toString(), QString("me@work.test"));
    QCOMPARE(support->property("surface").toString(), QString("signature_editor"));

    // What the page reports is stored for the account shown (the same signature, as the
    // editor writes it); the other account's stays as it was.
    QTRY_VERIFY(EmailSignatureSettings::signatureHtml(quuid(kWork)) == settings->bodyHtml());
    QCOMPARE(EmailSignatureSettings::signaturePlain(quuid(kWork)), settings->bodyText());
    QVERIFY(EmailSignatureSettings::signatureHtml(quuid(kHome)).isEmpty());
    view_test::shot(window, "settings-signatures");

    settings->selectAccount(QString());
    QTRY_VERIFY(item("signatureEditor") == nullptr);
    QVERIFY(EmailSignatureSettings::signaturePlain(quuid(kWork)).contains("Work sig"));
  }

  void cleanupTestCase() { profile.model.reset(); }
};

int main(int argc, char** argv) {
  QtWebEngineQuick::initialize();
  tovrin_app::setWebPartsLibrary(QStringLiteral(TOVRIN_WEB_PARTS_LIBRARY));
  QGuiApplication app(argc, argv);
  SignaturePaneTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "signature_pane_test.moc"
