// The contacts screen offscreen over a real application model and contacts read from a real
// store file; the organisation directory answers in memory. Sections by account in account order
// and the account filter, the rows' lines, the empty state, the export to a vCard file with its
// texts, the Directory tab only with a directory, and the debounced search (one search for the
// last text, short texts never sent, failures as no results, stale answers dropped), and the error
// line showing the model's last error.
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>
#include <map>
#include <memory>

#include "tovrin_app/provider_error.hpp"
#include "tovrin_app_accounts/provider_registry.hpp"
#include "tovrin_app_adapters/core_mail_store.hpp"
#include "tovrin_app_adapters/providers.hpp"
#include "tovrin_app_adapters/secrets_bridge.hpp"
#include "tovrin_app_model/app_model.hpp"
#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app_shell/app_context.hpp"
#include "tovrin_app_ui_contacts/contacts_screen.hpp"
#include "no_secrets.hpp"
#include "wait_until.hpp"

Q_IMPORT_QML_PLUGIN(TovrinMail_ShellPlugin)
Q_IMPORT_QML_PLUGIN(TovrinMail_ContactsPlugin)

using namespace tovrin_app;

namespace {

QQuickItem* findItem(QQuickItem* item, const QString& name);
// The text of a visible item under `parent` ("<none>" when there is none).
QString textUnder(QQuickItem* parent, const QString& name) {
  QQuickItem* found = findItem(parent, name);
  return found ? found->property("text").toString() : QStringLiteral("<none>");
}

QQuickItem* findItem(QQuickItem* item, const QString& name) {
  if (!item) return nullptr;
  if (item->objectName() == name && item->isVisible()) return item;
  for (QQuickItem* child : item->childItems())
    if (QQuickItem* found = findItem(child, name)) return found;
  return nullptr;
}

Account account(int n, ProviderType type, const std::string& name, const std::string& email) {
  Account a;
  a.id = AccountID(*Uuid::parse("0000000" + std::to_string(n) + "-0000-4000-8000-00000000000" + std::to_string(n)));
  a.displayName = name;
  a.emailAddress = email;
  a.providerType = type;
  a.sortOrder = n;
  return a;
}

Contact person(const Account& a, const std::string& id, const std::string& name, std::vector<std::string> emails,
               std::optional<std::string> organization = std::nullopt) {
  Contact c(std::nullopt, a.id, id, name);
  c.emails = std::move(emails);
  c.organization = std::move(organization);
  return c;
}

template <class R>
R waitFor(QFuture<R> future) {
  app_test::settleOrAbort(future);
  if constexpr (!std::is_void_v<R>) return future.result();
}

// A started model over a store holding three accounts' contacts (the last one has none), the
// held contacts read from that store, and a directory for the work account only.
struct World {
  explicit World(ProviderType workType = ProviderType::microsoftGraph) : work(account(1, workType, "Work", "me@work.test")) {
    start();
  }
  struct NoAccounts {};
  explicit World(NoAccounts) : work(account(1, ProviderType::microsoftGraph, "Work", "me@work.test")), seeded(false) {
    start();
  }
  Account work;
  Account home = account(2, ProviderType::imapSmtp, "Home", "me@home.test");
  Account spare = account(3, ProviderType::imapSmtp, "Spare", "spare@home.test");
  bool seeded = true;  // the three accounts and their contacts stored
  QTemporaryDir dir;
  std::unique_ptr<Preferences> preferences;
  std::unique_ptr<AppModel> model;
  std::map<AccountID, std::vector<Contact>> held;
  int refreshes = 0;
  QStringList searches;
  std::map<QString, QPromise<std::vector<Contact>>*> pending;
  std::vector<std::unique_ptr<QPromise<std::vector<Contact>>>> promises;
  std::unique_ptr<QQmlApplicationEngine> engine;
  QQuickWindow* window = nullptr;
  ContactsScreen* screen = nullptr;

  void start() {
    preferences = std::make_unique<Preferences>(dir.filePath("config/TovrinMail.json"));
    const QString db = dir.filePath("tovrinmail.sqlite");
    {
      CoreMailStore store(db.toStdString(), std::make_shared<NoSecrets>());
      store.migrate();
      if (seeded) {
        for (const auto& a : {work, home, spare}) store.upsertAccount(a);
        store.upsertContact(person(work, "w2", "Zoe Zimmer", {"zoe@work.test", "z@work.test", "zz@work.test"}, "Acme"));
        store.upsertContact(person(work, "w1", "Adam Ant", {"adam@work.test"}, ""));
        store.upsertContact(person(home, "h1", "Mum", {}));
      }
    }
    AppModelOptions o;
    o.databasePath = db;
    o.preferences = preferences.get();
    o.openStore = [](const std::string& path) -> std::shared_ptr<MailStore> {
      return std::make_shared<CoreMailStore>(path, std::make_shared<NoSecrets>());
    };
    model = std::make_unique<AppModel>(std::move(o));
    QSignalSpy started(model.get(), &AppModel::bootstrapFinished);
    model->start();
    if (!started.wait(app_test::kWaitBound)) qFatal("the model did not start");
  }
  ~World() {
    engine.reset();
    for (auto& p : promises)
      if (!p->future().isFinished()) p->finish();
  }

  ContactsScreenSources sources() {
    ContactsScreenSources s;
    s.model = model.get();
    s.contacts = [this](const AccountID& id) {
      auto it = held.find(id);
      return it == held.end() ? std::vector<Contact>{} : it->second;
    };
    // The stored contacts of every account, read on the core pool.
    s.reloadFromStore = [this] {
      std::vector<AccountID> ids;
      for (const auto& a : model->accounts()->accounts()) ids.push_back(a.id);
      return futures::then(model.get(),
                           model->runOnCore([store = model->store(), ids] {
                             std::map<AccountID, std::vector<Contact>> out;
                             for (const auto& id : ids) out[id] = store->listContacts(id);
                             return out;
                           }),
                           [this](std::map<AccountID, std::vector<Contact>> loaded) { held = std::move(loaded); });
    };
    s.refresh = [this] {
      ++refreshes;
      return QtFuture::makeReadyFuture();
    };
    s.hasDirectoryProvider = [this](const AccountID& id) { return id == work.id; };
    // Each search waits until the test answers it.
    s.searchDirectory = [this](const AccountID&, const QString& query) {
      searches << query;
      promises.push_back(std::make_unique<QPromise<std::vector<Contact>>>());
      pending[query] = promises.back().get();
      promises.back()->start();
      return promises.back()->future();
    };
    return s;
  }

  void show(ContactsScreenSources s) {
    AppContext::setModel(model.get());
    ContactsScreen::setSources(std::move(s));
    engine = std::make_unique<QQmlApplicationEngine>();
    engine->addImportPath(QStringLiteral("qrc:/"));
    engine->loadData(R"(
      import QtQuick
      import QtQuick.Controls
      import QtQuick.Layouts
      import TovrinMail.Contacts
      ApplicationWindow {
          width: 800; height: 600; visible: true
          property var screen: ContactsScreen
          // As in the main window: the error banner above the section takes room when it shows.
          ColumnLayout {
              anchors.fill: parent
              spacing: 0
              Rectangle { visible: ContactsScreen.hasError; color: "pink"; Layout.fillWidth: true; Layout.preferredHeight: 40 }
              Item {
                  Layout.fillWidth: true
                  Layout.fillHeight: true
                  ContactsRootView { anchors.fill: parent }
              }
          }
      })");
    if (engine->rootObjects().isEmpty()) qFatal("the screen did not load");
    window = qobject_cast<QQuickWindow*>(engine->rootObjects().constFirst());
    screen = qobject_cast<ContactsScreen*>(window->property("screen").value<QObject*>());
  }
  void answer(const QString& query, std::vector<Contact> found) {
    auto* p = pending.at(query);
    p->addResult(std::move(found));
    p->finish();
  }
  void fail(const QString& query) {
    auto* p = pending.at(query);
    p->setException(std::make_exception_ptr(ProviderError::unknown("directory unreachable")));
    p->finish();
  }
  QQuickItem* item(const QString& name) { return findItem(window->contentItem(), name); }
  QStringList names(ContactRows* rows) {
    QStringList out;
    for (int i = 0; i < rows->rowCount(); ++i) out << rows->data(rows->index(i), ContactRows::DisplayNameRole).toString();
    return out;
  }
  QString idText(const Account& a) { return QString::fromStdString(a.id.uuidString()); }
};

}  // namespace

class ContactsScreenTest : public QObject {
  Q_OBJECT

 private slots:
  void sectionsFollowAccountsAndTheFilter() {
    World w;
    w.show(w.sources());
    // Stored first (by name within an account), then one sync.
    QTRY_COMPARE_WITH_TIMEOUT(w.names(w.screen->contacts()), (QStringList{"Adam Ant", "Zoe Zimmer", "Mum"}), app_test::kWaitBound);
    QTRY_COMPARE(w.refreshes, 1);
    QTRY_VERIFY(w.item("contactsSection:" + w.idText(w.work)));
    QTRY_VERIFY(w.item("contactsSection:" + w.idText(w.home)));
    QVERIFY(!w.item("contactsSection:" + w.idText(w.spare)));

    // Lines: no organisation line for an empty one, addresses joined, none for no address. The
    // store keeps no organisation, so a synced one is put in the held contacts.
    w.held[w.work.id].back().organization = "Acme";
    w.held[w.work.id].front().organization = "";
    w.screen->reloadRows();
    QQuickItem* zoe = nullptr;
    QTRY_VERIFY((zoe = w.item("contactRow:Zoe Zimmer")) != nullptr);
    QVERIFY(zoe);
    QCOMPARE(textUnder(zoe, "contactOrganization"), QStringLiteral("Acme"));
    QCOMPARE(textUnder(zoe, "contactEmails"), QStringLiteral("zoe@work.test, z@work.test, zz@work.test"));
    QQuickItem* adam = w.item("contactRow:Adam Ant");
    QVERIFY(adam);
    QCOMPARE(textUnder(adam, "contactOrganization"), QStringLiteral("<none>"));
    QQuickItem* mum = w.item("contactRow:Mum");
    QVERIFY(mum);
    QCOMPARE(textUnder(mum, "contactEmails"), QStringLiteral("<none>"));

    w.screen->setFilterAccountIds({w.idText(w.home)});
    QCOMPARE(w.names(w.screen->contacts()), QStringList{"Mum"});
    w.screen->setFilterAccountIds({w.idText(w.spare)});
    QTRY_VERIFY(w.item("contactsEmpty"));
    QVERIFY(!w.item("contactsList"));
    w.screen->setFilterAccountIds({});
    QCOMPARE(w.names(w.screen->contacts()).size(), 3);

    const QImage image = w.window->grabWindow();
    const QString folder = qEnvironmentVariable("TOVRIN_SCREENSHOT_DIR");
    if (!folder.isEmpty()) image.save(folder + "/contacts-screen.png");
    QVERIFY(!image.isNull());
  }

  // Without an account the screen says what it always says with no contacts, and offers no button.
  void withoutAnAccountTheScreenHasNoContactsYet() {
    World w{World::NoAccounts{}};
    w.show(w.sources());
    QQuickItem* empty = nullptr;
    QTRY_VERIFY((empty = w.item("contactsEmpty")) && empty->isVisible());
    QCOMPARE(empty->property("title").toString(), QStringLiteral("No contacts yet"));
    QCOMPARE(empty->property("subtitle").toString(),
             QStringLiteral("Contacts sync from your accounts automatically. Use Refresh to trigger a sync now."));
    QQuickItem* action = w.item("placeholderAction");
    QVERIFY(!action || !action->isVisible());
    w.window->grabWindow().save(QDir::temp().filePath(QStringLiteral("tovrin-contacts-no-account.png")));
  }

  void theExportWritesTheSelectedAccountsContacts() {
    World w;
    w.show(w.sources());
    QTRY_COMPARE_WITH_TIMEOUT(w.names(w.screen->contacts()).size(), 3, app_test::kWaitBound);
    // The save dialog opens in the home folder, not wherever the program was started.
    auto* dialog = w.window->findChild<QObject*>("contactsExportDialog");
    QVERIFY(dialog);
    QCOMPARE(dialog->property("currentFolder").toUrl(),
             QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::HomeLocation)));
    // It is an export, said so: a Save dialog behind an "Export…" button.
    QCOMPARE(dialog->property("title").toString(), QStringLiteral("Export Contacts"));
    QCOMPARE(dialog->property("acceptLabel").toString(), QStringLiteral("Save"));
    QTRY_VERIFY(w.item("exportContactsButton"));
    QCOMPARE(w.item("exportContactsButton")->property("text").toString(), QStringLiteral("Export\u2026"));
    const QString file = w.dir.filePath("export.vcf");
    auto cards = [&file] {
      QFile vcf(file);
      return vcf.open(QIODevice::ReadOnly) ? vcf.readAll() : QByteArray();
    };
    struct Case {
      std::optional<AccountID> selected;
      QString error;
    };
    const std::vector<Case> refused{{std::nullopt, "Select an account first."},
                                    {w.spare.id, "No contacts to export. Refresh contacts first."}};
    for (const auto& c : refused) {
      w.model->accounts()->setSelectedAccountId(c.selected);
      w.screen->exportSelectedAccountContacts(QUrl::fromLocalFile(file));
      QCOMPARE(w.model->logging()->lastErrorMessageText(), c.error);
    }
    QVERIFY(!QFile::exists(file));
    w.model->accounts()->setSelectedAccountId(w.work.id);
    // An answer naming no file here is said, and nothing is written.
    w.screen->exportSelectedAccountContacts(QUrl("https://example.test/contacts.vcf"));
    QCOMPARE(w.model->logging()->lastErrorMessageText(),
             QStringLiteral("Contacts export failed: not a file on this computer: https://example.test/contacts.vcf"));
    QVERIFY(!QFile::exists(file));
    // Qt Quick's own save dialog answers a typed name as a bare path.
    w.screen->exportSelectedAccountContacts(QUrl(file));
    QTRY_COMPARE(cards().count("BEGIN:VCARD"), 2);
    QCOMPARE(w.model->logging()->lastErrorMessage(), std::optional<QString>());
    // The same people again: nobody added, and it says so.
    w.screen->exportSelectedAccountContacts(QUrl::fromLocalFile(file));
    QTRY_COMPARE(w.model->logging()->lastErrorMessageText(),
                 QStringLiteral("No new contacts added (they may already exist for the same email)."));
    QCOMPARE(cards().count("BEGIN:VCARD"), 2);
    QVERIFY(cards().contains("zoe@work.test"));
    QVERIFY(!cards().contains("Mum"));
    // The error line shows the model's last error, whichever screen set it, and goes with it.
    w.model->logging()->setLastErrorMessage(QStringLiteral("Reminders sync failed: offline"), ErrorOrigin::reminders);
    QVERIFY(w.screen->hasError());
    QTRY_VERIFY(w.item("contactsErrorLine"));
    QCOMPARE(w.item("contactsErrorLine")->property("text").toString(), QStringLiteral("Reminders sync failed: offline"));
    w.model->logging()->setLastErrorMessage(std::nullopt);
    QTRY_VERIFY(!w.item("contactsErrorLine"));
    w.model->logging()->setLastErrorMessage(QStringLiteral("Contacts sync failed: offline"), ErrorOrigin::contacts);
    QTRY_VERIFY(w.item("contactsErrorLine"));
    // In its own place at the foot of the screen, also when the banner above arrives with it.
    QQuickItem* line = w.item("contactsErrorLine");
    const QRectF shown = line->mapRectToScene(QRectF(0, 0, line->width(), line->height()));
    QTRY_COMPARE(line->mapRectToScene(QRectF(0, 0, line->width(), line->height())).left(), 12.0);
    QVERIFY2(shown.bottom() <= w.window->height() && shown.top() > w.window->height() / 2,
             qPrintable(QStringLiteral("%1 %2").arg(shown.top()).arg(shown.bottom())));
  }

  void withoutADirectoryThereIsNoTab() {
    World w;
    auto s = w.sources();
    s.hasDirectoryProvider = [](const AccountID&) { return false; };
    w.show(std::move(s));
    QTRY_COMPARE_WITH_TIMEOUT(w.names(w.screen->contacts()).size(), 3, app_test::kWaitBound);
    QVERIFY(!w.item("contactsTabs"));
    w.screen->setSelectedTab("Directory");
    QVERIFY(!w.item("directorySearchField"));
  }

  void theDirectorySearchWaitsForTheLastText() {
    World w;
    w.model->accounts()->setDefaultAccountId(w.home.id);  // no directory: the menu says "Account"
    w.show(w.sources());
    QTRY_VERIFY(w.item("contactsTabs"));
    QCOMPARE(w.screen->effectiveDirectoryAccountId(), w.idText(w.home));
    QCOMPARE(w.screen->directoryMenuTitle(), QStringLiteral("Account"));
    w.screen->setSelectedTab("Directory");
    QTRY_VERIFY(w.item("directorySearchField"));
    // The shared one-account menu, offering the accounts that have a directory only.
    const auto clickOn = [&w](QQuickItem* target) {
      const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
      QTest::mouseClick(w.window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    };
    QQuickItem* menu = w.item("directoryAccountMenu");
    QVERIFY(menu && menu->isVisible());
    QVERIFY(menu->inherits("QQuickButton"));
    QCOMPARE(menu->property("text").toString(), QStringLiteral("Account"));
    clickOn(menu);
    QQuickItem* work = nullptr;
    QTRY_VERIFY((work = w.item("accountChoice:" + w.idText(w.work))) != nullptr && work->isVisible());
    QVERIFY(!w.item("accountChoice:" + w.idText(w.home)));
    clickOn(work);
    QTRY_COMPARE(w.screen->effectiveDirectoryAccountId(), w.idText(w.work));
    QCOMPARE(w.screen->directoryMenuTitle(), QStringLiteral("Work"));
    QTRY_COMPARE(menu->property("text").toString(), QStringLiteral("Work"));
    QCOMPARE(w.screen->directoryState(), QStringLiteral("prompt"));

    // One character after trimming is never sent.
    w.screen->setDirectoryQuery(" a ");
    QCOMPARE(w.screen->directoryState(), QStringLiteral("noResults"));
    // Three quick changes: one search, for the last text, trimmed.
    w.screen->setDirectoryQuery("ad");
    w.screen->setDirectoryQuery("ada");
    w.screen->setDirectoryQuery(" adam ");
    QTRY_COMPARE(w.searches, QStringList{"adam"});
    QVERIFY(w.screen->isSearching());
    QCOMPARE(w.screen->directoryState(), QStringLiteral("prompt"));
    w.answer("adam", {person(w.work, "d1", "Adam Ant", {"adam@work.test"})});
    QTRY_COMPARE(w.names(w.screen->directoryResults()), QStringList{"Adam Ant"});
    QVERIFY(!w.screen->isSearching());
    QTRY_VERIFY(w.item("contactRow:Adam Ant"));

    // A search overtaken by a newer text never writes its answer.
    w.screen->setDirectoryQuery("zoe");
    QTRY_COMPARE(w.searches.size(), 2);
    w.screen->setDirectoryQuery("zo");
    QTRY_COMPARE(w.searches.size(), 3);
    w.answer("zoe", {person(w.work, "d2", "Stale", {})});
    QTRY_VERIFY(!w.screen->isSearching());
    QCOMPARE(w.names(w.screen->directoryResults()), QStringList{"Adam Ant"});
    // A failure shows as no results and sets no error.
    w.model->logging()->setLastErrorMessage(std::nullopt);
    w.fail("zo");
    QTRY_COMPARE(w.screen->directoryState(), QStringLiteral("noResults"));
    QCOMPARE(w.model->logging()->lastErrorMessage(), std::optional<QString>());

    // Clear empties text and results; another account does too.
    w.screen->clearDirectorySearch();
    QCOMPARE(w.screen->directoryQuery(), QString());
    QCOMPARE(w.screen->directoryState(), QStringLiteral("prompt"));
    w.screen->setDirectoryQuery("mum");
    w.screen->chooseDirectoryAccount(w.idText(w.work));
    QCOMPARE(w.screen->directoryQuery(), QString());
    QCOMPARE(w.searches.size(), 3);
  }

  // The header holds Export… and Refresh; nothing adds a contact here.
  void theHeaderHoldsExportAndRefreshOnly() {
    World w;
    w.show(w.sources());
    QTRY_VERIFY(w.item("exportContactsButton") && w.item("refreshContactsButton"));
    QVERIFY(!w.item("addContactButton"));
    QVERIFY(!w.window->findChild<QObject*>("addContactSheet"));
  }
};

QTEST_MAIN(ContactsScreenTest)
#include "contacts_screen_test.moc"
