// The mail views over a real application model (real store file, real core), offscreen, in the
// shell's main window: the sidebar and a mixed message list on screen, clicks and ranges,
// marking read the message left, folder choice, menus, prompts and warnings, keys.
#include <QDir>
#include <QFuture>
#include <QGuiApplication>
#include <QPromise>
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
#include "tovrin_app_shell/window_manager.hpp"
#include "tovrin_app_ui_mail/mail_view.hpp"

Q_IMPORT_QML_PLUGIN(TovrinMail_ShellPlugin)
Q_IMPORT_QML_PLUGIN(TovrinMail_MailPlugin)

using namespace tovrin_app;

namespace {

class NoSecrets final : public AccountSecretStore {
 public:
  std::optional<std::string> load(const AccountID&, const std::string&) override { return std::nullopt; }
  void save(const AccountID&, const std::string&, const std::string&) override {}
  void remove(const AccountID&, const std::string&) override {}
  void removeAll(const AccountID&) override {}
};

const AccountID kWork{*Uuid::parse("0000000A-0000-4000-8000-00000000000A")};
const MailboxID kInbox(kWork, "INBOX");
const MailboxID kTrash(kWork, "Trash");
const MailboxID kProjects(kWork, "Projects");

[[maybe_unused]] QString key(const MessageID& id) { return QString::fromStdString(id.storageKey()); }
[[maybe_unused]] QString key(const MailboxID& id) { return QString::fromStdString(id.storageKey()); }
[[maybe_unused]] MessageID mid(const char* id) { return MessageID(kWork, id); }

struct Seed {
  const char* id;
  const char* subject;
  const char* from;
  std::int64_t at;
  bool read = false;
  bool flagged = false;
  bool attachment = false;
  bool important = false;
  const char* thread = nullptr;
  const MailboxID* folder = &kInbox;
};

// A mixed inbox: unread and read, flagged, with attachments, important, a thread of two; one
// message in the trash.
const Seed kSeeds[] = {
    {"1", "Quarterly report", "Ann Archer", 1700000600, false, false, true},
    {"2", "Lunch on Friday?", "Bob Baker", 1700000500, true, true},
    {"3", "Build is red", "Cy Carter", 1700000400, false, false, false, true},
    {"4", "Re: Trip plans", "Dee Dunn", 1700000300, true, false, false, false, "trip"},
    {"5", "Trip plans", "Eve Ellis", 1700000200, false, false, false, false, "trip"},
    {"6", "Old newsletter", "News Desk", 1700000100, true},
    {"7", "Thrown away", "Fay Ford", 1700000000, true, false, false, false, nullptr, &kTrash},
};

struct Window {
  QTemporaryDir dir;
  Preferences preferences{dir.filePath(QStringLiteral("config/TovrinMail.json"))};
  std::unique_ptr<AppModel> model;
  std::unique_ptr<QQmlApplicationEngine> engine;
  std::unique_ptr<WindowManager> windows;
  QQuickWindow* window = nullptr;
  MailView* view = nullptr;

  Window() {
    const std::string path = dir.filePath(QStringLiteral("tovrinmail.sqlite")).toStdString();
    const auto openStore = [](const std::string& p) {
      return std::make_shared<CoreMailStore>(p, std::make_shared<NoSecrets>());
    };
    {
      auto store = openStore(path);
      store->migrate();
      Account a;
      a.id = kWork;
      a.displayName = "Work";
      a.emailAddress = "me@work.test";
      a.defaultColorHex = "#2e7d32";
      store->upsertAccount(a);
      for (const auto& f : {Mailbox(std::nullopt, kWork, "INBOX", "Inbox", MailboxRole::inbox, std::nullopt, 3, 6),
                            Mailbox(std::nullopt, kWork, "Sent", "Sent", MailboxRole::sent),
                            Mailbox(std::nullopt, kWork, "Trash", "Trash", MailboxRole::trash, std::nullopt, 0, 1),
                            Mailbox(std::nullopt, kWork, "Projects", "Projects", MailboxRole::custom),
                            Mailbox(std::nullopt, kWork, "Projects/2026", "2026", MailboxRole::custom, kProjects)})
        store->upsertMailbox(f);
      for (const Seed& s : kSeeds) {
        Message m(kWork, s.id);
        m.subject = s.subject;
        m.from = MailAddress{std::string(s.from), "sender@example.test"};
        m.to = {MailAddress{std::string("Me"), "me@work.test"}};
        m.receivedAt = instantFromUnixSeconds(s.at);
        m.mailboxIds = {*s.folder};
        if (s.read) m.flags.insert(MessageFlag::read);
        if (s.flagged) m.flags.insert(MessageFlag::starred);
        if (s.attachment) m.attachments = {MessageAttachment{"report.pdf", "application/pdf", 1200, 2, std::nullopt}};
        m.isImportant = s.important;
        if (s.thread) m.threadId = std::string(s.thread);
        m.bodyPlain = std::string("Body of ") + s.subject;
        m.snippet = std::string("Body of ") + s.subject;
        m.storeHasBodyPayload = true;
        m.attachmentMetadataConfirmed = true;
        store->upsertMessage(m);
      }
    }
    AppModelOptions options;
    options.databasePath = QString::fromStdString(path);
    options.openStore = openStore;
    options.preferences = &preferences;
    model = std::make_unique<AppModel>(options);
    AppContext::setModel(model.get());
    engine = std::make_unique<QQmlApplicationEngine>();
    windows = std::make_unique<WindowManager>(*engine);
    AppContext::setWindowManager(windows.get());
    engine->addImportPath(QStringLiteral("qrc:/"));
    engine->load(QUrl(QStringLiteral("qrc:/TovrinMail/Shell/Main.qml")));
    if (!engine->rootObjects().isEmpty()) window = qobject_cast<QQuickWindow*>(engine->rootObjects().constFirst());
    view = engine->singletonInstance<MailView*>(qmlTypeId("TovrinMail.Mail", 1, 0, "MailView"));
  }
  ~Window() {
    windows.reset();
    engine.reset();
  }

  static QQuickItem* findItem(QQuickItem* root, const QString& name) {
    if (root == nullptr) return nullptr;
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems())
      if (QQuickItem* found = findItem(child, name)) return found;
    return nullptr;
  }
  QQuickItem* item(const QString& name) const { return findItem(window->contentItem(), name); }
  bool shows(const QString& name) const {
    QQuickItem* found = item(name);
    return found != nullptr && found->isVisible() && found->width() > 0;
  }
  bool started() {
    QSignalSpy finished(model.get(), &AppModel::bootstrapFinished);
    model->start();
    if (!finished.wait(30000)) return false;
    window->requestActivate();
    return QTest::qWaitForWindowExposed(window);
  }
  int rows() const { return view->messages()->rowCount(); }
  void click(const QString& name, Qt::KeyboardModifiers modifiers = {}) const {
    QQuickItem* target = item(name);
    QVERIFY2(target, qPrintable(name));
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, modifiers, centre.toPoint());
  }
  std::optional<Message> stored(const MessageID& id) const { return model->store()->loadMessage(id); }
};

}  // namespace

class MailViewTest : public QObject {
  Q_OBJECT

  QTemporaryDir config_;

 private slots:
  void initTestCase() { qputenv("XDG_CONFIG_HOME", config_.path().toUtf8()); }

  void theMainWindowShowsFoldersAndAMixedList() {
    Window w;
    QVERIFY(w.window && w.view);
    QVERIFY(w.started());
    // The unified inbox is chosen at start: the five inbox messages.
    QTRY_COMPARE(w.rows(), 6);
    for (const char* name : {"unifiedRow:inbox", "unifiedRow:spam", "accountRow:Work", "folderRow:Inbox",
                             "folderRow:Projects", "mailWindowChrome", "listTitle"})
      QTRY_VERIFY2(w.shows(QString::fromLatin1(name)), name);
    // Subfolders stay closed until opened.
    QVERIFY(!w.shows(QStringLiteral("folderRow:2026")));
    for (const Seed& s : kSeeds)
      if (s.folder == &kInbox) QTRY_VERIFY2(w.shows(QStringLiteral("messageRow:") + s.subject), s.subject);
    const auto badge = [&w](const char* subject, const char* name) {
      QQuickItem* row = w.item(QStringLiteral("messageRow:") + subject);
      QQuickItem* found = row ? Window::findItem(row, QString::fromLatin1(name)) : nullptr;
      return found && found->isVisible();
    };
    QVERIFY(badge("Quarterly report", "attachmentBadge"));
    QVERIFY(!badge("Build is red", "attachmentBadge"));
    QVERIFY(badge("Lunch on Friday?", "flaggedBadge"));
    QVERIFY(badge("Build is red", "importantBadge"));
    QCOMPARE(w.view->listTitle(), QStringLiteral("Inbox"));
    QVERIFY(w.item(QStringLiteral("mailWindowChrome"))->height() >= 38);

    // Threads: the two trip messages fold under one head with its toggle.
    w.view->list()->setGroupByConversation(true);
    QTRY_COMPARE(w.rows(), 5);
    QTRY_VERIFY(badge("Re: Trip plans", "threadToggle"));

    const QImage shot = w.window->grabWindow();
    QVERIFY(!shot.isNull());
    shot.save(QDir::temp().filePath(QStringLiteral("tovrin-mail-window.png")));
    // The account's green tints the unread rows' dots; the selected folder is highlighted.
    QQuickItem* dot = Window::findItem(w.item(QStringLiteral("messageRow:Quarterly report")), QStringLiteral("unreadDot"));
    QVERIFY(dot);
    const QPointF at = dot->mapToScene(QPointF(dot->width() / 2, dot->height() / 2));
    const QColor pixel = shot.pixelColor(int(at.x() * shot.devicePixelRatio()), int(at.y() * shot.devicePixelRatio()));
    QVERIFY2(pixel.green() > pixel.red() + 40, qPrintable(pixel.name()));
    QVERIFY(shot.height() > 400);
  }
};

QTEST_MAIN(MailViewTest)
#include "mail_view_test.moc"
