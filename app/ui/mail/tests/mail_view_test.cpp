// The mail views over a real application model (real store file, real core), offscreen, in the
// shell's main window: the sidebar and a mixed message list on screen, clicks and ranges,
// marking read the message left, folder choice, menus, prompts and warnings, keys.
#include <QDir>
#include <QFuture>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPromise>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>
#include <QScopeGuard>
#include <QtTest>

#include <functional>
#include <stdexcept>

#include "tovrin_app/provider_error.hpp"
#include "tovrin_app_accounts/accounts_service.hpp"
#include "tovrin_app_adapters/core_mail_store.hpp"
#include "tovrin_app_model/app_model.hpp"
#include "tovrin_app_platform/app_clock.hpp"
#include "tovrin_app_platform/appearance.hpp"
#include "tovrin_app_platform/mail_cleanup.hpp"
#include "tovrin_app_shell/app_context.hpp"
#include "tovrin_app_shell/window_manager.hpp"
#include "tovrin_app_ui_mail/mail_view.hpp"
#include "tovrin_app_ui_mail/message_row_item.hpp"
#include "no_secrets.hpp"
#include "view_test_support.hpp"
#include "wait_bound.hpp"

Q_IMPORT_QML_PLUGIN(TovrinMail_ShellPlugin)
Q_IMPORT_QML_PLUGIN(TovrinMail_MailPlugin)
Q_IMPORT_QML_PLUGIN(TovrinMail_AccountsPlugin)

using namespace tovrin_app;

namespace {

const AccountID kWork{*Uuid::parse("0000000A-0000-4000-8000-00000000000A")};
const MailboxID kInbox(kWork, "INBOX");
const MailboxID kTrash(kWork, "Trash");
const MailboxID kProjects(kWork, "Projects");

QString key(const MessageID& id) { return QString::fromStdString(id.storageKey()); }
QString key(const MailboxID& id) { return QString::fromStdString(id.storageKey()); }
MessageID mid(const char* id) { return MessageID(kWork, id); }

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

  // `projects` more unread messages in the Projects folder, beyond what one page holds; `extra`
  // stored as given; `folders` more folders of the account.
  explicit Window(int projects = 0, const std::vector<Message>& extra = {}, ProviderType kind = ProviderType::imapSmtp,
                  const std::vector<Mailbox>& folders = {}) {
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
      a.providerType = kind;
      store->upsertAccount(a);
      for (const auto& f : {Mailbox(std::nullopt, kWork, "INBOX", "Inbox", MailboxRole::inbox, std::nullopt, 3, 6),
                            Mailbox(std::nullopt, kWork, "Sent", "Sent", MailboxRole::sent),
                            Mailbox(std::nullopt, kWork, "Trash", "Trash", MailboxRole::trash, std::nullopt, 0, 1),
                            Mailbox(std::nullopt, kWork, "Projects", "Projects", MailboxRole::custom),
                            Mailbox(std::nullopt, kWork, "Projects/2026", "2026", MailboxRole::custom, kProjects)})
        store->upsertMailbox(f);
      for (const auto& f : folders) store->upsertMailbox(f);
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
      std::vector<Message> more;
      for (int i = 0; i < projects; ++i) {
        Message m(kWork, "p" + std::to_string(i));
        m.subject = "Project note " + std::to_string(i);
        m.from = MailAddress{std::string("Gus Grant"), "gus@example.test"};
        m.receivedAt = instantFromUnixSeconds(1600000000 + i);
        m.mailboxIds = {kProjects};
        m.bodyPlain = "Body";
        m.storeHasBodyPayload = true;
        m.attachmentMetadataConfirmed = true;
        more.push_back(m);
      }
      if (!more.empty()) store->upsertMessages(more);
      if (!extra.empty()) store->upsertMessages(extra);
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
    if (!finished.wait(app_test::kWaitBound)) return false;
    window->requestActivate();
    // Active, not only exposed: Escape closing a menu or sheet is a window shortcut, which fires
    // only in the focus window, and on a loaded machine focus may come after the first frame.
    return QTest::qWaitForWindowExposed(window, app_test::kWaitBound) && QTest::qWaitForWindowActive(window, app_test::kWaitBound);
  }
  int rows() const { return view->messages()->rowCount(); }
  void click(const QString& name, Qt::KeyboardModifiers modifiers = {}) const {
    QQuickItem* target = item(name);
    QVERIFY2(target, qPrintable(name));
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, modifiers, centre.toPoint());
  }
  std::optional<Message> stored(const MessageID& id) const { return model->store()->loadMessage(id); }
  bool storedRead(const char* id) const {
    const auto m = stored(mid(id));
    return m && m->flags.contains(MessageFlag::read);
  }
  const Message* shownCopy(const char* id) const { return view->messages()->messageAt(view->rowOf(key(mid(id)))); }
  bool shownRead(const char* id) const {
    const Message* m = view->messages()->messageAt(view->rowOf(key(mid(id))));
    return m && m->flags.contains(MessageFlag::read);
  }
  // The multi-selection as provider ids, sorted.
  QStringList ticked() const {
    QStringList out;
    for (const auto& id : view->list()->selection().multi) out << QString::fromStdString(id.providerMessageId);
    out.sort();
    return out;
  }
  QString primary() const {
    const auto& id = view->list()->selection().selected;
    return id ? QString::fromStdString(id->providerMessageId) : QString();
  }
  void clickSettled(QQuickItem* item) const { view_test::clickSettled(window, item); }
  QQuickItem* overlayItem(const QString& name) const {
    QQuickItem* root = window->contentItem();
    while (root->parentItem()) root = root->parentItem();
    return findItem(root, name);
  }
};

// Counts the script engine's collections of an engine made while it lives: Qt logs each one
// under "qt.qml.gc.allocatorStats" when the engine is made with that category on.
struct Collections {
  static inline int runs = 0;
  static inline QtMessageHandler previous = nullptr;
  Collections() {
    runs = 0;
    QLoggingCategory::setFilterRules(QStringLiteral("qt.qml.gc.allocatorStats=true"));
    previous = qInstallMessageHandler(&Collections::handle);
  }
  ~Collections() {
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
  }
  static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (context.category && qstrcmp(context.category, "qt.qml.gc.allocatorStats") == 0) {
      if (message.contains(QLatin1String("========== GC =="))) ++runs;
      return;
    }
    if (previous) previous(type, context, message);
  }
};

// An account's automatic replies: the first load fails when asked to, saves are recorded.
struct Replies final : OutOfOfficeProvider {
  std::atomic<bool> failLoad{false};
  std::atomic<bool> failApply{false};
  std::atomic<int> applied{0};
  OutOfOfficeSettings stored;
  OutOfOfficeSettings lastApplied;
  OutOfOfficeSettings fetchOutOfOffice() override {
    if (failLoad) throw std::runtime_error("The server did not answer.");
    return stored;
  }
  void applyOutOfOffice(const OutOfOfficeSettings& s) override {
    if (failApply) throw std::runtime_error("The server refused the change.");
    lastApplied = s;
    ++applied;
  }
};

// Folder commands that record their calls; create and rename finish when the test says so.
struct Commands {
  int creates = 0;
  int renames = 0;
  QStringList emptied;
  QStringList markedUnified;
  std::map<MailboxRole, std::vector<MailboxID>> unifiedFolders;  // what the coordinator would find
  QString lastName;
  QStringList refreshed;  // folders asked of the server, "unified:<role>" for a unified folder
  std::optional<QPromise<void>> pending;
  MailFolderCommands make() {
    MailFolderCommands c;
    c.refreshMailbox = [this](const AccountID&, const MailboxID& id) {
      refreshed << QString::fromStdString(id.providerMailboxId);
      return QtFuture::makeReadyFuture();
    };
    c.refreshUnified = [this](MailboxRole role) {
      refreshed << QStringLiteral("unified:") + QString::fromStdString(std::string(rawValue(role)));
      return QtFuture::makeReadyFuture();
    };
    c.hasMailProvider = [](const AccountID&) { return true; };
    c.createMailbox = [this](const AccountID&, const QString& name, const std::optional<MailboxID>&) {
      ++creates;
      lastName = name;
      return start();
    };
    c.renameMailbox = [this](const AccountID&, const Mailbox&, const QString& name) {
      ++renames;
      lastName = name;
      return start();
    };
    c.emptyMailbox = [this](const AccountID&, const MailboxID& id) {
      emptied << QString::fromStdString(id.providerMailboxId);
      return QtFuture::makeReadyFuture();
    };
    c.emptyOutbox = [this](const AccountID&) {
      emptied << QStringLiteral("outbox");
      return QtFuture::makeReadyFuture();
    };
    c.emptyUnified = [this](MailboxRole role) {
      emptied << QStringLiteral("unified:") + QString::fromUtf8(rawValue(role));
      return QtFuture::makeReadyFuture();
    };
    // The view's own step for each folder, as the application's coordinator runs it.
    c.markUnifiedRead = [this](MailboxRole role, std::function<QFuture<void>(const AccountID&, const MailboxID&)> step) {
      markedUnified << QString::fromUtf8(rawValue(role));
      for (const auto& box : unifiedFolders[role]) step(box.accountId, box);
      return QtFuture::makeReadyFuture();
    };
    return c;
  }
  QFuture<void> start() {
    pending.emplace();
    pending->start();
    return pending->future();
  }
  void finish() {
    pending->finish();
    pending.reset();
  }
};

// The rows of the sync activity panel, as the sync coordinator lists them.
QHash<int, QByteArray> syncRowRoles() {
  return {{Qt::UserRole + 1, "accountName"}, {Qt::UserRole + 2, "title"}, {Qt::UserRole + 3, "subtitle"},
          {Qt::UserRole + 4, "detail"},      {Qt::UserRole + 5, "elapsed"}, {Qt::UserRole + 6, "progress"},
          {Qt::UserRole + 7, "state"}};
}
QStandardItem* syncRow(const char* account, const char* title, QVariant subtitle, const char* detail, QVariant progress,
                       const char* state) {
  auto* item = new QStandardItem;
  item->setData(QString::fromLatin1(account), Qt::UserRole + 1);
  item->setData(QString::fromLatin1(title), Qt::UserRole + 2);
  item->setData(subtitle, Qt::UserRole + 3);
  item->setData(QString::fromLatin1(detail), Qt::UserRole + 4);
  item->setData(QStringLiteral("7s"), Qt::UserRole + 5);
  item->setData(progress, Qt::UserRole + 6);
  item->setData(QString::fromLatin1(state), Qt::UserRole + 7);
  return item;
}

}  // namespace

class MailViewTest : public QObject {
  Q_OBJECT

  QTemporaryDir config_;

 private slots:
  void initTestCase() { qputenv("XDG_CONFIG_HOME", config_.path().toUtf8()); }

  // The "Accounts" title and the check box for the unified folders are made on the account rows
  // only, and the check box sets whether the account's folders join the unified ones.
  void onlyAccountRowsCarryTheUnifiedFoldersCheckBox() {
    Window w;
    QVERIFY(w.started());
    QTRY_VERIFY(w.shows(QStringLiteral("accountRow:Work")));
    QQuickItem* account = w.item(QStringLiteral("accountRow:Work"));
    QQuickItem* header = w.item(QStringLiteral("accountsHeader"));
    QVERIFY(header && header->isVisible());
    QVERIFY(header->mapToScene(QPointF(0, 0)).y() < account->mapToScene(QPointF(0, 0)).y());
    for (const char* row : {"unifiedRow:inbox", "folderRow:Inbox"}) {
      QVERIFY2(w.item(QString::fromLatin1(row)), row);
      QVERIFY2(!Window::findItem(w.item(QString::fromLatin1(row)), QStringLiteral("includeInUnified")), row);
    }
    QQuickItem* box = Window::findItem(account, QStringLiteral("includeInUnified"));
    QVERIFY(box && box->isVisible());
    const bool before = w.model->isAccountIncludedInUnifiedFolders(kWork);
    QCOMPARE(box->property("checked").toBool(), before);
    w.click(QStringLiteral("includeInUnified"));
    QTRY_COMPARE(w.model->isAccountIncludedInUnifiedFolders(kWork), !before);
    QTRY_COMPARE(box->property("checked").toBool(), !before);

    // Hovered, it says why the schedule hides the account now (asked at each hover).
    QString reason = QStringLiteral("Hidden from consolidated folders outside this account\u2019s work hours.");
    w.model->setUnifiedDisplayToggleHelp([&reason](const AccountID&) { return reason; });
    auto restore = qScopeGuard([&] { w.model->setUnifiedDisplayToggleHelp({}); });
    const QPointF centre = box->mapToScene(QPointF(box->width() / 2, box->height() / 2));
    QTest::mouseMove(w.window, QPoint(1, 1));  // away after the click, then back
    QTRY_VERIFY(!box->property("hovered").toBool());
    QTest::mouseMove(w.window, centre.toPoint());
    QTRY_VERIFY(box->property("hovered").toBool());
    QCOMPARE(box->property("help").toString(), reason);
  }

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
    // Badges and toolbar commands are drawn icons (the theme's, else our own), never font glyphs
    // a desktop may lack: each icon loads and paints something.
    const auto drawn = [](QQuickItem* icon) {
      return icon && icon->property("status").toInt() == 1 && icon->property("paintedWidth").toReal() > 0;
    };
    for (const char* name : {"attachmentBadge", "flaggedBadge", "importantBadge"}) {
      QQuickItem* row = w.item(QStringLiteral("messageRow:") +
                               (name == std::string("attachmentBadge") ? "Quarterly report"
                                : name == std::string("flaggedBadge")  ? "Lunch on Friday?"
                                                                       : "Build is red"));
      QTRY_VERIFY2(drawn(Window::findItem(row, QString::fromLatin1(name))), name);
    }
    // Each unified row has its icon; the sidebar's footer shows the application's mark.
    for (const char* role : {"inbox", "sent", "drafts", "outbox", "archive", "trash", "spam"}) {
      QQuickItem* row = w.item(QStringLiteral("unifiedRow:") + QString::fromLatin1(role));
      QVERIFY2(row, role);
      QTRY_VERIFY2(drawn(Window::findItem(row, QStringLiteral("unifiedIcon"))), role);
    }
    QTRY_VERIFY(w.shows(QStringLiteral("sidebarAppMark")));
    QTRY_COMPARE(w.item(QStringLiteral("sidebarAppMark"))->property("status").toInt(), 1);
    for (const char* name : {"command:compose", "command:delete", "command:flag", "command:cleanUp", "command:move"}) {
      QQuickItem* button = w.item(QString::fromLatin1(name));
      QVERIFY2(button, name);
      QCOMPARE(button->property("display").toInt(), 0);  // icon only
      QVERIFY2(!button->property("iconName").toString().isEmpty(), name);
    }
    QCOMPARE(w.view->listTitle(), QStringLiteral("Inbox"));
    QVERIFY(w.item(QStringLiteral("mailWindowChrome"))->height() >= 38);

    // Threads: the two trip messages fold under one head with its toggle.
    w.view->list()->setGroupByConversation(true);
    QTRY_COMPARE(w.rows(), 5);
    QTRY_VERIFY(badge("Re: Trip plans", "threadToggle"));
    // Its header says how many messages it holds and when the newest came, as the row does.
    {
      QQuickItem* head = w.item(QStringLiteral("messageRow:Re: Trip plans"));
      QCOMPARE(Window::findItem(head, QStringLiteral("threadCount"))->property("text").toString(),
               QStringLiteral("2 messages"));
      const QString newest = Window::findItem(head, QStringLiteral("threadDate"))->property("text").toString();
      QVERIFY(!newest.isEmpty());
      QCOMPARE(newest, Window::findItem(head, QStringLiteral("date"))->property("text").toString());
      // Every row has the one height, the head with its header too; its lines stay on its card.
      QQuickItem* plain = w.item(QStringLiteral("messageRow:Quarterly report"));
      QVERIFY(plain);
      QVERIFY(!Window::findItem(plain, QStringLiteral("threadToggle")));  // made on a head only
      QCOMPARE(head->height(), plain->height());
      QQuickItem* card = Window::findItem(head, QStringLiteral("rowCard"));
      const QRectF onCard = card->mapRectToScene(QRectF(0, 0, card->width(), card->height()));
      for (const char* line : {"sender", "subject", "snippet"}) {
        QQuickItem* text = Window::findItem(head, QString::fromLatin1(line));
        QVERIFY2(text, line);
        const QRectF drawn = text->mapRectToScene(QRectF(0, 0, text->width(), text->height()));
        QVERIFY2(onCard.contains(drawn), line);
      }
    }
    // The toggle's open/closed state is a drawn icon beside the count.
    const auto toggleIcon = [&w] {
      QQuickItem* row = w.item(QStringLiteral("messageRow:Re: Trip plans"));
      return row ? Window::findItem(row, QStringLiteral("threadToggleIcon")) : nullptr;
    };
    QTRY_VERIFY(drawn(toggleIcon()));
    // (The icon's source is the bundled file; the theme's icon of that name is taken when there is one.)
    const auto shape = [&toggleIcon] {
      return toggleIcon() ? toggleIcon()->property("source").toUrl().fileName() : QString();
    };
    QCOMPARE(shape(), QStringLiteral("pan-end.svg"));
    // A click on the toggle opens the conversation, a second one closes it.
    const auto clickToggle = [&w] {
      QQuickItem* row = w.item(QStringLiteral("messageRow:Re: Trip plans"));
      QQuickItem* toggle = row ? Window::findItem(row, QStringLiteral("threadToggle")) : nullptr;
      QVERIFY(toggle);
      QTest::mouseClick(w.window, Qt::LeftButton, {}, toggle->mapToScene(QPointF(6, toggle->height() / 2)).toPoint());
    };
    clickToggle();
    QTRY_COMPARE(w.rows(), 6);
    QTRY_COMPARE(shape(), QStringLiteral("pan-down.svg"));
    QTRY_VERIFY(drawn(toggleIcon()));
    clickToggle();
    QTRY_COMPARE(w.rows(), 5);
    QTRY_COMPARE(shape(), QStringLiteral("pan-end.svg"));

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

  // Accounts reordered as Settings → Accounts does it (through the accounts service) move their
  // sections in the sidebar at once, and the new order is the one stored.
  void theSidebarFollowsTheAccountOrder() {
    Window w;
    QVERIFY(w.window && w.view);
    const AccountID home{*Uuid::parse("0000000B-0000-4000-8000-00000000000B")};
    {
      CoreMailStore store(w.dir.filePath(QStringLiteral("tovrinmail.sqlite")).toStdString(),
                          std::make_shared<NoSecrets>());
      Account a;
      a.id = home;
      a.displayName = "Home";
      a.emailAddress = "me@home.test";
      a.providerType = ProviderType::imapSmtp;
      a.sortOrder = 1;
      store.upsertAccount(a);
      store.upsertMailbox(Mailbox(std::nullopt, home, "INBOX", "Inbox", MailboxRole::inbox));
    }
    QVERIFY(w.started());
    const auto top = [&w](const char* title) {
      QQuickItem* row = w.item(QStringLiteral("accountRow:") + QString::fromLatin1(title));
      return row && row->isVisible() ? row->mapToScene(QPointF(0, 0)).y() : -1.0;
    };
    QTRY_VERIFY(top("Work") >= 0 && top("Home") > top("Work"));
    const auto storedOrder = [&w] {
      std::vector<AccountID> ids;
      for (const Account& a : w.model->store()->listAccounts()) ids.push_back(a.id);
      return ids;
    };
    AccountsService accounts(*w.model);
    accounts.moveAccounts({1}, 0);
    QTRY_VERIFY(top("Home") >= 0 && top("Work") > top("Home"));
    QTRY_VERIFY(storedOrder() == (std::vector<AccountID>{home, kWork}));
    // And back.
    accounts.moveAccounts({0}, 2);
    QTRY_VERIFY(top("Work") >= 0 && top("Home") > top("Work"));
    QTRY_VERIFY(storedOrder() == (std::vector<AccountID>{kWork, home}));

    // Dragged by its handle in the sidebar: Work dropped on Home's row goes below it.
    Commands commands;
    auto c = commands.make();
    c.moveAccounts = [&accounts](const std::vector<int>& from, int to) { accounts.moveAccounts(from, to); };
    w.view->setFolderCommands(c);
    QQuickItem* handle = Window::findItem(w.item(QStringLiteral("accountRow:Work")), QStringLiteral("accountDragHandle"));
    QTRY_VERIFY(handle && handle->isVisible());
    const QPoint from = handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2)).toPoint();
    QQuickItem* onto = w.item(QStringLiteral("accountRow:Home"));
    const QPoint to = onto->mapToScene(QPointF(onto->width() / 2, onto->height() / 2)).toPoint();
    QTest::mousePress(w.window, Qt::LeftButton, {}, from);
    for (int step = 1; step <= 8; ++step) QTest::mouseMove(w.window, from + (to - from) * step / 8);
    QTest::mouseRelease(w.window, Qt::LeftButton, {}, to);
    QTRY_VERIFY(storedOrder() == (std::vector<AccountID>{home, kWork}));
    QTRY_VERIFY(top("Home") >= 0 && top("Work") > top("Home"));
  }

  // At 1200x800 the list opens at its quarter and, widened, shows names and subjects whole; after
  // a move and after a delete the selection goes to the row below, the same way.
  void theListReadsWholeAndTheSelectionMovesDownAfterEveryRemoval() {
    Window w;
    QVERIFY(w.window && w.view);
    w.window->resize(1200, 800);
    QVERIFY(w.started());
    QTRY_COMPARE(w.rows(), 6);
    for (const Seed& s : kSeeds)
      if (s.folder == &kInbox) QTRY_VERIFY2(w.shows(QStringLiteral("messageRow:") + s.subject), s.subject);
    QTRY_COMPARE(w.window->width(), 1200);

    QQuickItem* split = w.item(QStringLiteral("readingSplit"));
    QQuickItem* list = w.item(QStringLiteral("messageListPane"));
    QVERIFY(split && list);
    // Nothing stored: the list opens at a quarter of the reading split. Its divider dragged to
    // the right, as a person widens it, the rows read whole.
    QTRY_VERIFY2(qAbs(list->width() - 0.25 * split->width()) < 2, qPrintable(QString::number(list->width())));
    // The divider's handle: the thin item of the split's own that starts where the list ends.
    QQuickItem* handle = nullptr;
    std::function<void(QQuickItem*)> findHandle = [&](QQuickItem* item) {
      for (QQuickItem* child : item->childItems()) {
        const QRectF r = child->mapRectToItem(split, QRectF(0, 0, child->width(), child->height()));
        if (!handle && child->isVisible() && r.width() > 0 && r.width() <= 12 && qAbs(r.left() - list->width()) <= 1 &&
            r.height() >= split->height() - 2)
          handle = child;
        if (child != list) findHandle(child);
      }
    };
    findHandle(split);
    QVERIFY(handle);
    const QPoint divider = handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2)).toPoint();
    const int by = qRound(0.22 * split->width());
    QTest::mousePress(w.window, Qt::LeftButton, Qt::NoModifier, divider);
    for (int step = 1; step <= 4; ++step) QTest::mouseMove(w.window, divider + QPoint(by * step / 4, 0));
    QTest::mouseRelease(w.window, Qt::LeftButton, Qt::NoModifier, divider + QPoint(by, 0));
    QTRY_VERIFY2(list->width() >= 0.4 * split->width(), qPrintable(QString::number(list->width())));
    for (const Seed& s : kSeeds) {
      if (s.folder != &kInbox) continue;
      QQuickItem* row = w.item(QStringLiteral("messageRow:") + s.subject);
      for (const char* part : {"sender", "subject"}) {
        QQuickItem* label = Window::findItem(row, QString::fromLatin1(part));
        QVERIFY2(label, part);
        QTRY_VERIFY2(!label->property("truncated").toBool(), qPrintable(label->property("text").toString()));
      }
    }

    QTRY_COMPARE(w.primary(), QStringLiteral("1"));

    // The row below the selection takes it after a move and after a delete.
    const auto below = [&w](const QString& id) {
      const Message* m = w.view->messages()->messageAt(w.view->rowOf(key(MessageID(kWork, id.toStdString()))) + 1);
      return m ? QString::fromStdString(m->id.providerMessageId) : QString();
    };
    w.click(QStringLiteral("messageRow:Lunch on Friday?"));
    QTRY_COMPARE(w.primary(), QStringLiteral("2"));
    const QString afterMove = below(QStringLiteral("2"));
    QVERIFY(!afterMove.isEmpty());
    w.view->moveSelection(key(kProjects));
    QTRY_COMPARE(w.rows(), 5);
    QTRY_COMPARE(w.primary(), afterMove);
    const QString afterDelete = below(afterMove);
    QVERIFY(!afterDelete.isEmpty());
    w.view->deleteSelection();
    QTRY_VERIFY(w.rows() == 4 || w.view->warningPending());
    if (w.view->warningPending()) w.view->confirmWarning(false);
    QTRY_COMPARE(w.rows(), 4);
    QTRY_COMPARE(w.primary(), afterDelete);
  }

  // A sender's name that the server handed over as MIME encoded words reads decoded in the list.
  void anEncodedSenderNameReadsDecodedInTheList() {
    Message m(kWork, "enc");
    m.subject = "Encoded sender";
    m.from = MailAddress{std::string("=?utf-8?b?Wm/DqyDDhW5nc3Ryw7Zt?="), "zoe@example.test"};
    m.to = {MailAddress{std::string("Me"), "me@work.test"}};
    m.receivedAt = instantFromUnixSeconds(1700000700);
    m.mailboxIds = {kProjects};
    m.bodyPlain = "Body";
    m.storeHasBodyPayload = true;
    m.attachmentMetadataConfirmed = true;
    Window w(0, {m});
    QVERIFY(w.started());
    QTRY_COMPARE(w.rows(), 6);
    w.click(QStringLiteral("folderRow:Projects"));
    QTRY_VERIFY(w.shows(QStringLiteral("messageRow:Encoded sender")));
    QQuickItem* sender = Window::findItem(w.item(QStringLiteral("messageRow:Encoded sender")), QStringLiteral("sender"));
    QVERIFY(sender);
    QCOMPARE(sender->property("text").toString(), QString::fromUtf8("Zo\u00eb \u00c5ngstr\u00f6m"));
  }

  // Markup in a subject, a sender's name or an excerpt is shown as written, never rendered (an
  // image in it would be fetched by the list).
  // Without an account the list says how to get mail there instead of "No messages", and its
  // button asks the main window for the add-account wizard.
  // A store that cannot open: the Mail band itself is drawn over the reason, title and commands,
  // laid out above it.
  void theMailBandStaysOverAStoreThatCannotOpen() {
    QTemporaryDir dir;
    QFile blocker(dir.filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Preferences preferences(dir.filePath(QStringLiteral("config/TovrinMail.json")));
    AppModelOptions options;
    options.databasePath = blocker.fileName() + QStringLiteral("/tovrinmail.sqlite");
    options.openStore = [](const std::string& p) { return std::make_shared<CoreMailStore>(p, std::make_shared<NoSecrets>()); };
    options.preferences = &preferences;
    AppModel model(options);
    AppContext::setModel(&model);
    QQmlApplicationEngine engine;
    WindowManager windows(engine);
    AppContext::setWindowManager(&windows);
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.load(QUrl(QStringLiteral("qrc:/TovrinMail/Shell/Main.qml")));
    QVERIFY(!engine.rootObjects().isEmpty());
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
    QVERIFY(window);
    QSignalSpy finished(&model, &AppModel::bootstrapFinished);
    model.start();
    QVERIFY(finished.wait(app_test::kWaitBound));
    QVERIFY(!model.shell()->isMailStoreAvailable());
    const auto find = [&](const char* name) { return Window::findItem(window->contentItem(), QLatin1String(name)); };
    const auto shown = [&](const char* name) {
      QQuickItem* i = find(name);
      return i && i->isVisible() && i->width() > 0 && i->height() > 0;
    };
    QTRY_VERIFY(shown("storeUnavailableView"));
    for (const char* name : {"mailWindowChrome", "titlePill", "commandRow", "command:compose", "command:sidebar"})
      QTRY_VERIFY2(shown(name), name);
    QVERIFY(find("mailWindowChrome")->height() >= 38);
    const auto top = [](QQuickItem* i) { return i->mapToScene(QPointF(0, 0)).y(); };
    QVERIFY(top(find("mailWindowChrome")) + find("mailWindowChrome")->height() <= top(find("storeUnavailableView")) + 0.5);
    QVERIFY(!shown("messageListPane"));
  }

  void withoutAnAccountTheListOffersToAddOne() {
    Window w;
    QVERIFY(w.started());
    QTRY_COMPARE(w.rows(), 6);
    QVERIFY(!w.shows(QStringLiteral("mailNoAccount")));
    w.model->accounts()->setAccounts({});
    QTRY_VERIFY(w.shows(QStringLiteral("mailNoAccount")));
    QVERIFY(!w.shows(QStringLiteral("emptyList")));
    auto* context = w.engine->singletonInstance<AppContext*>(qmlTypeId("TovrinMail.Shell", 1, 0, "AppContext"));
    QVERIFY(context != nullptr);
    QSignalSpy asked(context, &AppContext::addAccountRequested);
    w.click(QStringLiteral("mailAddAccount"));
    QTRY_COMPARE(asked.count(), 1);
  }

  // With no folder chosen (after an account was added or removed) the list is empty and says to
  // choose one, with no title; a cleared message selection empties the list's selection.
  void withNoFolderChosenTheListSaysToChooseOne() {
    Window w;
    QVERIFY(w.started());
    QTRY_COMPARE(w.rows(), 6);
    const Message* first = w.view->messages()->messageAt(0);
    QVERIFY(first);
    w.view->clickRow(key(first->id), 0);
    QTRY_VERIFY(!w.primary().isEmpty());
    auto* selection = w.model->mailSelection();
    selection->clearMessageSelection();
    QVERIFY(w.primary().isEmpty());
    selection->selectMailbox(kInbox);
    selection->clearSelectedMailbox();
    QTRY_COMPARE(w.rows(), 0);
    QQuickItem* empty = nullptr;  // made once the list shows no row
    QTRY_VERIFY((empty = w.item(QStringLiteral("emptyList"))) && empty->isVisible());
    QCOMPARE(empty->property("text").toString(), QStringLiteral("Choose a folder in the sidebar to see its mail."));
    QVERIFY(!w.shows(QStringLiteral("listTitle")));
    QVERIFY(!w.view->showsFolder());
    selection->selectUnifiedMailboxRole(MailboxRole::inbox);
    QTRY_COMPARE(w.rows(), 6);
    QVERIFY(w.view->showsFolder());
  }

  // An account whose mail waits for its sign-in (a refused password, a keyring that cannot be
  // read) says so where its mail would be: in its sidebar row in place of the address, and in
  // place of "No messages" in an empty folder, with the way to Settings.
  void anAccountWaitingForItsSignInSaysSoWhereItsMailIs() {
    Window w;
    QVERIFY(w.started());
    QTRY_COMPARE(w.rows(), 6);
    const QString note = QStringLiteral("The server refused the password. Click Sign in again in Settings → Accounts "
                                        "and enter the current one.");
    w.model->accounts()->setSelectedAccountId(kWork);
    w.model->accounts()->setSignInNote(kWork, note);
    QQuickItem* line = nullptr;
    QTRY_VERIFY(w.item(QStringLiteral("accountRow:Work")) != nullptr);
    QTRY_VERIFY((line = Window::findItem(w.item(QStringLiteral("accountRow:Work")), QStringLiteral("accountLine"))) !=
                nullptr);
    QTRY_COMPARE(line->property("text").toString(), note);
    w.model->mailSelection()->selectMailbox(MailboxID(kWork, "Sent"));  // empty
    QTRY_COMPARE(w.rows(), 0);
    QQuickItem* empty = nullptr;  // made once the list shows no row
    QTRY_VERIFY((empty = w.item(QStringLiteral("emptyList"))) && empty->isVisible());
    QTRY_COMPARE(empty->property("text").toString(), note);
    QVERIFY(w.shows(QStringLiteral("emptyListOpenSettings")));
    if (const QString folder = qEnvironmentVariable("TOVRIN_SCREENSHOT_DIR"); !folder.isEmpty())
      w.window->grabWindow().save(folder + "/mail-sign-in-waits.png");
    w.click(QStringLiteral("emptyListOpenSettings"));
    QTRY_COMPARE(int(w.model->shell()->selectedSection()), int(AppSection::settings));
    w.model->shell()->setSelectedSection(AppSection::mail);

    // Signed in again: the address and "No messages" come back.
    w.model->accounts()->setSignInNote(kWork, {});
    QTRY_COMPARE(empty->property("text").toString(), QStringLiteral("No messages"));
    QVERIFY(!w.shows(QStringLiteral("emptyListOpenSettings")));
    QTRY_COMPARE(line->property("text").toString(), QStringLiteral("me@work.test"));
  }

  // A folder whose queued change waits on the server says so in its row, with the reason under
  // the pointer, for as long as it waits; the activity line says it too, also with no sync work.
  void aFolderWhoseChangeWaitsSaysSoInItsRowAndTheActivityLine() {
    Window w;
    QVERIFY(w.started());
    QTRY_VERIFY(w.shows(QStringLiteral("folderRow:Inbox")) && w.shows(QStringLiteral("folderRow:Projects")));
    const QString line = QStringLiteral("A delete waits: another mail program has marked messages there for deletion");
    const QString reason = QStringLiteral("The message is still on the server: another mail program has marked "
                                          "messages there for deletion, and removing this one now would remove those "
                                          "too. It is tried again later.");
    std::map<std::string, std::pair<QString, QString>> waits;
    QObject notifier;
    Commands commands;
    auto c = commands.make();
    c.changeWaitOf = [&waits](const MailboxID& id) {
      const auto it = waits.find(id.storageKey());
      return it == waits.end() ? std::pair<QString, QString>() : it->second;
    };
    c.observeChangeWaits = [&notifier](QObject* context, std::function<void()> changed) {
      return QObject::connect(&notifier, &QObject::objectNameChanged, context, [changed](const QString&) { changed(); });
    };
    w.view->setFolderCommands(c);
    const auto waitLine = [&w](const char* row) {
      QQuickItem* item = w.item(QString::fromLatin1(row));
      return item ? Window::findItem(item, QStringLiteral("changeWaitLine")) : nullptr;
    };
    QVERIFY(w.item(QStringLiteral("folderRow:Inbox")) && !waitLine("folderRow:Inbox"));  // made while a change waits
    const qreal plainHeight = w.item(QStringLiteral("folderRow:Inbox"))->height();

    waits[kInbox.storageKey()] = {line, reason};
    notifier.setObjectName(QStringLiteral("waits"));
    w.model->activity()->setMailChangeWaitMessage(QStringLiteral("A delete waits in Inbox"));
    QTRY_VERIFY(waitLine("folderRow:Inbox") && waitLine("folderRow:Inbox")->isVisible());
    QCOMPARE(waitLine("folderRow:Inbox")->property("text").toString(), line);
    // The row grows for the line, which shows whole under the title; the other folders' stay.
    QVERIFY(w.item(QStringLiteral("folderRow:Inbox"))->height() > plainHeight);
    QCOMPARE(w.item(QStringLiteral("folderRow:Projects"))->height(), plainHeight);
    QVERIFY(!waitLine("folderRow:Projects"));
    QObject* tip = nullptr;
    QTRY_VERIFY((tip = waitLine("folderRow:Inbox")->findChild<QObject*>(QStringLiteral("changeWaitReason"))) != nullptr);
    QCOMPARE(tip->property("text").toString(), reason);
    // The activity line, with nothing syncing.
    QTRY_VERIFY(w.shows(QStringLiteral("syncActivityButton")));
    QCOMPARE(w.item(QStringLiteral("activityLine"))->property("text").toString(), QStringLiteral("A delete waits in Inbox"));
    w.model->activity()->beginMailTitleBarActivity(MailTitleBarActivityKind::syncingMessages);
    QTRY_COMPARE(w.item(QStringLiteral("activityLine"))->property("text").toString(),
                 QStringLiteral("Syncing mail\u2026 \u00b7 A delete waits in Inbox"));
    w.model->activity()->endMailTitleBarActivity(MailTitleBarActivityKind::syncingMessages);
    if (const QString folder = qEnvironmentVariable("TOVRIN_SCREENSHOT_DIR"); !folder.isEmpty())
      w.window->grabWindow().save(folder + "/mail-change-waits.png");

    // Done: the line goes, the row is as before and the activity line with it.
    waits.clear();
    notifier.setObjectName(QStringLiteral("done"));
    w.model->activity()->setMailChangeWaitMessage({});
    QTRY_VERIFY(!waitLine("folderRow:Inbox"));
    QCOMPARE(w.item(QStringLiteral("folderRow:Inbox"))->height(), plainHeight);
    QTRY_VERIFY(!w.shows(QStringLiteral("syncActivityButton")));
  }

  void markupFromTheMailIsShownAsWritten() {
    const QString subject = QStringLiteral("<b>Win</b> <img src=\"http://127.0.0.1:9/x.png\">");
    Message m(kWork, "markup");
    m.subject = subject.toStdString();
    m.from = MailAddress{std::string("<i>Boss</i>"), "boss@example.test"};
    m.receivedAt = instantFromUnixSeconds(1700000700);
    m.mailboxIds = {kInbox};
    m.bodyPlain = "<u>under</u>";
    m.snippet = "<u>under</u>";
    m.storeHasBodyPayload = true;
    m.attachmentMetadataConfirmed = true;
    Window w(0, {m});
    QVERIFY(w.started());
    QTRY_COMPARE(w.rows(), 7);
    QQuickItem* row = nullptr;
    QTRY_VERIFY((row = w.item(QStringLiteral("messageRow:") + subject)));
    const std::pair<const char*, QString> shown[] = {
        {"subject", subject}, {"sender", QStringLiteral("<i>Boss</i>")}, {"snippet", QStringLiteral("<u>under</u>")}};
    for (const auto& [name, text] : shown) {
      QQuickItem* item = Window::findItem(row, QString::fromLatin1(name));
      QVERIFY2(item, name);
      QCOMPARE(item->property("text").toString(), text);
      QCOMPARE(item->property("textFormat").toInt(), int(Qt::PlainText));
    }
  }

  // Rows are reused while the list scrolls: each row on screen shows its own message (sender,
  // subject, excerpt in two lines at most, date, read look), and refilling rows makes nothing for the script
  // engine to collect, so scrolling is never paused by a collection.
  void scrolledRowsShowTheirOwnMessagesAndLeaveNoScriptGarbage() {
    std::vector<Message> notes;
    for (int i = 0; i < 400; ++i) {
      Message m(kWork, "n" + std::to_string(i));
      m.subject = "Note " + std::to_string(i);
      m.from = MailAddress{"Writer " + std::to_string(i), "writer@example.test"};
      m.receivedAt = instantFromUnixSeconds(1600000000 + 3600 * i);
      m.mailboxIds = {kProjects};
      if (i % 2) m.flags.insert(MessageFlag::read);
      std::string excerpt = "Excerpt " + std::to_string(i) + " and more";
      for (int k = 0; k < 12; ++k) excerpt += " words of the body, and still more";
      m.bodyPlain = excerpt;
      m.snippet = excerpt;
      m.storeHasBodyPayload = true;
      m.attachmentMetadataConfirmed = true;
      notes.push_back(std::move(m));
    }
    Collections collections;
    Window w(0, notes);
    QVERIFY(w.started());
    w.view->selectMailbox(key(kProjects));
    QTRY_COMPARE(w.rows(), 200);
    QQuickItem* list = w.item(QStringLiteral("messageList"));
    QVERIFY(list && list->height() > 100);
    QTRY_VERIFY(w.shows(QStringLiteral("messageRow:Note 399")));
    const double rowHeight = w.item(QStringLiteral("messageRow:Note 399"))->height();

    // Down to row 150 and back, twice: every row is refilled several times (the list's end,
    // which loads the next page, stays out of reach).
    const int before = Collections::runs;
    const double bottom = 150 * rowHeight;
    for (int pass = 0; pass < 4; ++pass) {
      for (double y = 0; y <= bottom; y += list->height() / 2) {
        list->setProperty("contentY", pass % 2 ? bottom - y : y);
        QCoreApplication::sendPostedEvents();
      }
    }
    QCOMPARE(Collections::runs - before, 0);

    list->setProperty("contentY", 60 * rowHeight);
    QCoreApplication::sendPostedEvents();
    const QColor account(QStringLiteral("#2e7d32"));
    int checked = 0;
    for (QQuickItem* row : list->property("contentItem").value<QQuickItem*>()->childItems()) {
      if (!row->isVisible() || !row->objectName().startsWith(QLatin1String("messageRow:Note "))) continue;
      const int n = row->objectName().mid(16).toInt();
      const bool read = n % 2;
      const auto text = [row](const char* name) {
        QQuickItem* item = Window::findItem(row, QString::fromLatin1(name));
        return item ? item->property("text").toString() : QStringLiteral("(none)");
      };
      QCOMPARE(text("sender"), QStringLiteral("Writer %1").arg(n));
      QCOMPARE(text("subject"), QStringLiteral("Note %1").arg(n));
      QVERIFY(text("snippet").startsWith(QStringLiteral("Excerpt %1 and more").arg(n)));
      // A long excerpt shows two lines at most.
      QQuickItem* excerpt = Window::findItem(row, QStringLiteral("snippet"));
      QCOMPARE(excerpt->property("lineCount").toInt(), 2);
      QVERIFY(excerpt->property("truncated").toBool());
      QCOMPARE(text("date"), w.view->receivedText(1000.0 * (1600000000 + 3600 * n)));
      QCOMPARE(Window::findItem(row, QStringLiteral("subject"))->property("font").value<QFont>().bold(), !read);
      const QColor dot = Window::findItem(row, QStringLiteral("unreadDot"))->property("color").value<QColor>();
      QCOMPARE(dot.alpha(), read ? 0 : 255);
      // Fill and border are the account's colour: the primary selection at 0.18 and 0.85, an
      // unread row at 0.14 and 0.65, a read row unfilled at 0.22; the line is 1 wide for all.
      const bool primary = w.primary() == QStringLiteral("n%1").arg(n);
      QQuickItem* cardItem = Window::findItem(row, QStringLiteral("rowCard"));
      const QColor card = cardItem->property("color").value<QColor>();
      QCOMPARE(card.alpha(), primary ? qRound(0.18 * 255) : read ? 0 : qRound(0.14 * 255));
      if (primary || !read) QCOMPARE(card.rgb(), account.rgb());
      const QObject* border = cardItem->property("border").value<QObject*>();
      const QColor line = border->property("color").value<QColor>();
      QCOMPARE(line.rgb(), account.rgb());
      QCOMPARE(line.alpha(), qRound((primary ? 0.85 : read ? 0.22 : 0.65) * 255));
      QCOMPARE(border->property("width").toInt(), 1);
      ++checked;
    }
    QVERIFY2(checked >= 3, qPrintable(QString::number(checked)));
  }

  // The search field and its scope ask the store (after each change); the list shows the
  // store's answer while the text asks for something, and the folder again once it is cleared.
  void searchAsksTheStoreAndShowsItsAnswer() {
    Window w;
    QVERIFY(w.started());
    QTRY_COMPARE(w.rows(), 6);
    std::vector<std::pair<QString, MailSearchFieldScope>> asked;
    std::optional<std::vector<Message>> answer;
    QObject notifier;
    Commands commands;
    auto c = commands.make();
    c.searchMail = [&asked](const QString& text, MailSearchFieldScope scope) { asked.emplace_back(text, scope); };
    c.searchResults = [&answer] { return answer; };
    int submitted = 0;
    c.searchNow = [&submitted] { ++submitted; };
    c.observeSearchResults = [&notifier](QObject* context, std::function<void()> changed) {
      return QObject::connect(&notifier, &QObject::objectNameChanged, context, [changed](const QString&) { changed(); });
    };
    w.view->setFolderCommands(c);
    w.view->selectMailbox(key(kInbox));
    QTRY_COMPARE(w.rows(), 6);

    w.view->list()->setSearchText(QStringLiteral("report"));
    QCOMPARE(asked.size(), std::size_t(1));
    QCOMPARE(asked.back(), std::make_pair(QStringLiteral("report"), MailSearchFieldScope::all));
    QCOMPARE(w.rows(), 6);  // no answer yet: the folder stays
    // Return in the field runs the search at once.
    QQuickItem* field = w.item(QStringLiteral("searchField"));
    QVERIFY(field);
    field->forceActiveFocus();
    QTest::keyClick(w.window, Qt::Key_Return);
    QCOMPARE(submitted, 1);
    Message hit = *w.shownCopy("1");
    answer = std::vector<Message>{hit};
    notifier.setObjectName(QStringLiteral("answered"));
    QTRY_COMPARE(w.rows(), 1);
    QCOMPARE(w.view->messages()->messageAt(0)->id, mid("1"));
    // New mail in the folder shown (a sync's commit) asks again; another folder's does not.
    const auto askedBefore = asked.size();
    w.model->commitMailboxMessageList(kTrash, {}, nullptr);
    QCOMPARE(asked.size(), askedBefore);
    w.model->commitMailboxMessageList(kInbox, *w.model->messagesInMailbox(kInbox), nullptr);
    QCOMPARE(asked.size(), askedBefore + 1);
    QCOMPARE(asked.back(), std::make_pair(QStringLiteral("report"), MailSearchFieldScope::all));

    // The scope menu of the chrome: its tip names the scope in force.
    QQuickItem* scope = w.item(QStringLiteral("searchScopeButton"));
    QVERIFY(scope && scope->isVisible());
    QCOMPARE(scope->property("tip").toString(), QStringLiteral("All fields"));
    w.view->list()->setSearchScope(QStringLiteral("subject"));
    QCOMPARE(asked.back(), std::make_pair(QStringLiteral("report"), MailSearchFieldScope::subject));
    QTRY_COMPARE(scope->property("tip").toString(), QStringLiteral("Subject"));
    // Its menu, made at the first click, shows the scopes with the one in force ticked.
    w.click(QStringLiteral("searchScopeButton"));
    QTRY_VERIFY(w.overlayItem(QStringLiteral("searchScope:subject")) && w.overlayItem(QStringLiteral("searchScope:subject"))->isVisible());
    QVERIFY(w.overlayItem(QStringLiteral("searchScope:subject"))->property("checked").toBool());
    QVERIFY(!w.overlayItem(QStringLiteral("searchScope:all"))->property("checked").toBool());
    w.clickSettled(w.overlayItem(QStringLiteral("searchScope:all")));
    QTRY_COMPARE(scope->property("tip").toString(), QStringLiteral("All fields"));
    QCOMPARE(asked.back(), std::make_pair(QStringLiteral("report"), MailSearchFieldScope::all));
    w.view->list()->setSearchScope(QStringLiteral("subject"));

    // Narrow, the magnifier's popover holds the scope menu and the field; the band keeps neither.
    // The popover is made when the magnifier first opens it.
    QVERIFY(!w.window->findChild<QObject*>(QStringLiteral("searchPopup")));
    const int wide = w.window->width();
    w.window->resize(560, w.window->height());
    QTRY_VERIFY(w.shows(QStringLiteral("searchButton")));
    QVERIFY(!scope->isVisible());
    QVERIFY(!w.shows(QStringLiteral("searchField")));
    w.click(QStringLiteral("searchButton"));
    QTRY_VERIFY(w.overlayItem(QStringLiteral("popupSearchField")) && w.overlayItem(QStringLiteral("popupSearchField"))->isVisible());
    QQuickItem* popupScope = w.overlayItem(QStringLiteral("popupSearchScopeButton"));
    QVERIFY(popupScope && popupScope->isVisible());
    QCOMPARE(popupScope->property("tip").toString(), QStringLiteral("Subject"));
    w.clickSettled(popupScope);
    QTRY_VERIFY(w.overlayItem(QStringLiteral("searchScope:body")) && w.overlayItem(QStringLiteral("searchScope:body"))->isVisible());
    w.clickSettled(w.overlayItem(QStringLiteral("searchScope:body")));
    QTRY_COMPARE(w.view->list()->searchScope(), QStringLiteral("body"));
    w.view->list()->setSearchScope(QStringLiteral("subject"));
    QObject* popup = w.window->findChild<QObject*>(QStringLiteral("searchPopup"));
    QVERIFY(popup && QMetaObject::invokeMethod(popup, "close"));
    w.window->resize(wide, w.window->height());
    QTRY_VERIFY(scope->isVisible());
    QVERIFY(!w.shows(QStringLiteral("searchButton")));
    // The title names the product beside its mark.
    QQuickItem* mark = w.item(QStringLiteral("appMark"));
    QVERIFY(mark && mark->isVisible());
    QTRY_COMPARE(mark->property("status").toInt(), 1);  // Image.Ready

    // Cleared: the folder's own list, although the last answer is still held.
    w.view->list()->setSearchText(QString());
    QCOMPARE(asked.back(), std::make_pair(QString(), MailSearchFieldScope::subject));
    QTRY_COMPARE(w.rows(), 6);
  }

  // Choosing a folder or a unified folder shows the stored copy and asks the server for news.
  // Folder commands set once start-up has finished (tovrin-mail may make the window over a
  // started model) still reach the list's actions: a read change starts the operation queue and
  // recounts the folders it touched.
  void folderCommandsSetAfterStartUpReachTheListsActions() {
    Window w;
    QVERIFY(w.started());
    QTRY_COMPARE(w.rows(), 6);
    QTRY_COMPARE(w.primary(), QStringLiteral("1"));
    int drains = 0;
    std::vector<MailboxID> recounted;
    MailFolderCommands c;
    c.drainMailOpQueue = [&drains] { ++drains; };
    c.refreshMailboxCounts = [&recounted](const AccountID&, std::vector<MailboxID> boxes) {
      recounted.insert(recounted.end(), boxes.begin(), boxes.end());
    };
    w.view->setFolderCommands(c);
    const bool wasRead = w.storedRead("1");
    w.model->commands()->toggleReadSelectedMessage();
    QTRY_VERIFY(w.storedRead("1") != wasRead);
    QTRY_VERIFY(drains > 0);
    QVERIFY(std::find(recounted.begin(), recounted.end(), w.stored(mid("1"))->mailboxIds.front()) != recounted.end());
  }

  void choosingAFolderRefreshesItFromTheServer() {
    Window w;
    QVERIFY(w.started());
    QTRY_COMPARE(w.rows(), 6);
    Commands commands;
    w.view->setFolderCommands(commands.make());
    w.click(QStringLiteral("folderRow:Projects"));
    QTRY_COMPARE(commands.refreshed, QStringList{QStringLiteral("Projects")});
    w.view->selectUnified(QStringLiteral("inbox"));
    QCOMPARE(commands.refreshed, (QStringList{QStringLiteral("Projects"), QStringLiteral("unified:inbox")}));
  }

  // The list's error line is an error banner: hidden while "Show error banners" is off, shown
  // when it is switched on, hidden again when it is switched off; the text stays the same.
  void theListErrorLineFollowsShowErrorBanners() {
    Window w;
    QVERIFY(w.started());
    QTRY_COMPARE(w.rows(), 6);
    w.view->setFolderCommands({});
    AppLogging* logging = w.model->logging();
    logging->setShowErrorBanners(false);
    w.view->runMailboxMenu(QStringLiteral("refresh"), key(kInbox));
    QCOMPARE(w.view->errorMessage(), QStringLiteral("Message refresh is not available right now."));
    QQuickItem* line = w.item(QStringLiteral("mailError"));
    QVERIFY(line);
    QCOMPARE(line->property("text").toString(), w.view->errorMessage());
    QVERIFY(!line->isVisible());
    for (const bool show : {true, false, true}) {
      logging->setShowErrorBanners(show);
      QTRY_COMPARE(w.shows(QStringLiteral("mailError")), show);
    }
  }

  // The sync activity panel lists the running rows under "In progress" and the ended ones under
  // "Recently finished", each row made once; a section without rows is not shown. The counts
  // follow rows coming, going and changing state, and are announced only when they change.
  void syncActivityPanelShowsRunningAndEndedRows() {
    Window w;
    QVERIFY(w.started());
    QStandardItemModel rows;
    rows.setItemRoleNames(syncRowRoles());
    const auto row = syncRow;
    rows.appendRow(row("Work", "Syncing messages", QStringLiteral("Inbox"), "", 0.5, "active"));
    rows.appendRow(row("Home", "Downloading content", QVariant(), "Done", QVariant(), "completed"));
    Commands commands;
    auto c = commands.make();
    c.syncActivityRows = &rows;
    w.view->setFolderCommands(c);
    QCOMPARE(w.view->runningSyncActivities(), 1);
    QCOMPARE(w.view->endedSyncActivities(), 1);

    const auto made = [&w] {
      QQuickItem* root = w.window->contentItem();
      while (root->parentItem()) root = root->parentItem();
      int n = 0;
      std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (item->objectName().startsWith(QLatin1String("syncRow:"))) ++n;
        for (QQuickItem* child : item->childItems()) walk(child);
      };
      walk(root);
      return n;
    };
    w.model->activity()->beginMailTitleBarActivity(MailTitleBarActivityKind::syncingMessages);
    QTRY_VERIFY(w.shows(QStringLiteral("syncActivityButton")));
    // The closed panel is not made: nothing of it animates or follows the rows off screen.
    QCOMPARE(made(), 0);
    // The line's mark stands still: nothing is drawn while nothing changes.
    QVERIFY(view_test::standsStill(w.window));
    w.click(QStringLiteral("syncActivityButton"));
    const auto shown = [&w](const QString& name) {
      QQuickItem* item = w.overlayItem(name);
      return item && item->isVisible();
    };
    QTRY_VERIFY(shown(QStringLiteral("syncSection:In progress")));
    // Open, with a row running, it stands still too.
    QVERIFY(view_test::standsStill(w.window));
    QVERIFY(shown(QStringLiteral("syncSection:Recently finished")));
    QVERIFY(shown(QStringLiteral("syncRow:Work:Syncing messages")));
    QVERIFY(shown(QStringLiteral("syncRow:Home:Downloading content")));
    QVERIFY(!shown(QStringLiteral("nothingSyncing")));
    QCOMPARE(made(), 2);

    QSignalSpy announced(w.view, &MailView::syncActivityChanged);
    const struct {
      const char* what;
      std::function<void()> change;
      int running, ended;
      bool announces;
    } steps[] = {
        {"progress", [&] { rows.item(0)->setData(0.75, Qt::UserRole + 6); }, 1, 1, false},
        {"detail", [&] { rows.item(1)->setData(QStringLiteral("Done again"), Qt::UserRole + 4); }, 1, 1, false},
        {"new running row", [&] { rows.insertRow(0, row("Home", "Refreshing folders", QVariant(), "", QVariant(), "active")); }, 2, 1, true},
        {"ends", [&] { rows.item(1)->setData(QStringLiteral("completed"), Qt::UserRole + 7); }, 1, 2, true},
        {"ended row removed", [&] { rows.removeRow(2); }, 1, 1, true},
        {"fails", [&] { rows.item(0)->setData(QStringLiteral("failed"), Qt::UserRole + 7); }, 0, 2, true},
    };
    for (const auto& step : steps) {
      announced.clear();
      step.change();
      QVERIFY2(w.view->runningSyncActivities() == step.running && w.view->endedSyncActivities() == step.ended, step.what);
      QVERIFY2((announced.count() > 0) == step.announces, step.what);
    }
    QTRY_VERIFY(!shown(QStringLiteral("syncSection:In progress")));
    QVERIFY(shown(QStringLiteral("syncRow:Work:Syncing messages")));
    QVERIFY(shown(QStringLiteral("syncRow:Home:Refreshing folders")));
    QCOMPARE(made(), 2);
    QObject* popup = w.window->findChild<QObject*>(QStringLiteral("syncActivityPopup"));
    QVERIFY(popup != nullptr);
    QVERIFY(QMetaObject::invokeMethod(popup, "close"));
    QTRY_COMPARE(made(), 0);
    w.model->activity()->endMailTitleBarActivity(MailTitleBarActivityKind::syncingMessages);
  }

  // Outside Mail the toolbar's sync activity opens the same "Mail sync" panel, with its rows.
  void theSyncPanelOpensOutsideMail() {
    Window w;
    QVERIFY(w.started());
    QStandardItemModel rows;
    rows.setItemRoleNames(syncRowRoles());
    rows.appendRow(syncRow("Work", "Syncing messages", QStringLiteral("Inbox"), "", 0.5, "active"));
    Commands commands;
    auto c = commands.make();
    c.syncActivityRows = &rows;
    w.view->setFolderCommands(c);
    w.model->activity()->beginMailTitleBarActivity(MailTitleBarActivityKind::syncingMessages);
    QTRY_VERIFY(w.shows(QStringLiteral("syncActivityButton")));
    QVERIFY(!w.shows(QStringLiteral("toolbarSyncActivityButton")));
    w.model->shell()->setSelectedSection(AppSection::contacts);
    QTRY_VERIFY(w.shows(QStringLiteral("toolbarSyncActivityButton")));
    w.click(QStringLiteral("toolbarSyncActivityButton"));
    QTRY_VERIFY(w.overlayItem(QStringLiteral("syncRow:Work:Syncing messages")) &&
                w.overlayItem(QStringLiteral("syncRow:Work:Syncing messages"))->isVisible());
    QObject* popup = w.window->findChild<QObject*>(QStringLiteral("toolbarSyncActivityPopup"));
    QVERIFY(popup != nullptr);
    QVERIFY(QMetaObject::invokeMethod(popup, "close"));
    w.model->activity()->endMailTitleBarActivity(MailTitleBarActivityKind::syncingMessages);
    QTRY_VERIFY(!w.shows(QStringLiteral("toolbarSyncActivityButton")));
  }

  // "Battery saver" shows while sync runs on the battery profile and no sync work is shown.
  void batterySaverShowsOnTheBatteryProfile() {
    Window w;
    QVERIFY(w.started());
    bool onBattery = false;
    QObject notifier;
    Commands commands;
    auto c = commands.make();
    c.onBatteryProfile = [&onBattery] { return onBattery; };
    c.observePowerProfile = [&notifier](QObject* context, std::function<void()> changed) {
      return QObject::connect(&notifier, &QObject::objectNameChanged, context, [changed](const QString&) { changed(); });
    };
    w.view->setFolderCommands(c);
    QVERIFY(!w.shows(QStringLiteral("batterySaver")));
    onBattery = true;
    notifier.setObjectName(QStringLiteral("battery"));
    QTRY_VERIFY(w.shows(QStringLiteral("batterySaver")));
    // Its tip says it in this desktop's words (the power profiles' power saver).
    QObject* tip = nullptr;
    for (QObject* child : w.item(QStringLiteral("batterySaver"))->children())
      if (qstrcmp(child->metaObject()->className(), "QQuickToolTipAttached") == 0) tip = child;
    QVERIFY(tip);
    QCOMPARE(tip->property("text").toString(),
             QStringLiteral("Mail sync uses the battery profile while on battery or in power saver mode."));
    // Sync work takes the place.
    w.model->activity()->beginMailTitleBarActivity(MailTitleBarActivityKind::syncingMessages);
    QTRY_VERIFY(w.shows(QStringLiteral("syncActivityButton")));
    QVERIFY(!w.shows(QStringLiteral("batterySaver")));
    w.model->activity()->endMailTitleBarActivity(MailTitleBarActivityKind::syncingMessages);
    QTRY_VERIFY(w.shows(QStringLiteral("batterySaver")));
    onBattery = false;
    notifier.setObjectName(QStringLiteral("mains"));
    QTRY_VERIFY(!w.shows(QStringLiteral("batterySaver")));
  }

  void clicksShiftRangesCtrlTogglesAndTheCheckbox() {
    Window w;
    QVERIFY(w.started());
    QTRY_COMPARE(w.rows(), 6);
    QTRY_VERIFY(w.shows(QStringLiteral("messageRow:Old newsletter")));
    const QString row = QStringLiteral("messageRow:");
    w.click(row + "Quarterly report");
    QCOMPARE(w.primary(), QStringLiteral("1"));
    QVERIFY(w.ticked().isEmpty());
    w.click(row + "Build is red", Qt::ShiftModifier);
    QCOMPARE(w.primary(), QStringLiteral("3"));
    QCOMPARE(w.ticked(), (QStringList{"1", "2", "3"}));
    // The next range starts where the last one ended.
    w.click(row + "Re: Trip plans", Qt::ShiftModifier);
    QCOMPARE(w.ticked(), (QStringList{"3", "4"}));
    w.click(row + "Lunch on Friday?", Qt::ControlModifier);
    QCOMPARE(w.ticked(), (QStringList{"2", "3", "4"}));
    w.click(row + "Build is red", Qt::ControlModifier);
    QCOMPARE(w.primary(), QStringLiteral("3"));
    QCOMPARE(w.ticked(), (QStringList{"2", "4"}));
    QVERIFY(w.view->hasSelection());
    w.click(row + "Old newsletter");
    QCOMPARE(w.primary(), QStringLiteral("6"));
    QVERIFY(w.ticked().isEmpty());
    // The checkbox ticks without changing the message shown.
    QQuickItem* check = Window::findItem(w.item(row + "Trip plans"), QStringLiteral("rowCheck"));
    QVERIFY(check);
    QTest::mouseClick(w.window, Qt::LeftButton, {}, check->mapToScene(QPointF(check->width() / 2, check->height() / 2)).toPoint());
    QCOMPARE(w.ticked(), QStringList{"5"});
    QCOMPARE(w.primary(), QStringLiteral("6"));
  }

  void theMessageLeftIsMarkedReadNotTheOneShown() {
    Window w;
    QVERIFY(w.started());
    QTRY_COMPARE(w.rows(), 6);
    QTRY_VERIFY(w.shows(QStringLiteral("messageRow:Trip plans")));
    // The first row is shown at start; leaving it for another marks it read.
    QTRY_COMPARE(w.primary(), QStringLiteral("1"));
    w.click(QStringLiteral("messageRow:Lunch on Friday?"));
    QTRY_VERIFY(w.storedRead("1"));
    // Made unread on purpose (the Mail menu's command), the message shown stays unread when the
    // user moves on; the next message left is marked read as usual.
    w.model->commands()->toggleReadSelectedMessage();
    QTRY_VERIFY(!w.storedRead("2"));
    QTRY_VERIFY(!w.shownRead("2"));
    w.click(QStringLiteral("messageRow:Build is red"));
    QCOMPARE(w.primary(), QStringLiteral("3"));
    w.click(QStringLiteral("messageRow:Trip plans"));
    QTRY_VERIFY(w.storedRead("3"));
    QVERIFY(!w.storedRead("2"));
    QVERIFY(!w.storedRead("5"));
    // Clicking the row shown again, or ticking another, leaves nothing.
    w.click(QStringLiteral("messageRow:Trip plans"));
    w.view->setRowChecked(key(mid("6")), true);
    QTest::qWait(200);
    QVERIFY(!w.storedRead("5"));
    // Choosing another folder leaves the message shown, which is then marked read.
    w.click(QStringLiteral("folderRow:Trash"));
    QTRY_VERIFY(w.storedRead("5"));
  }

  // The reading pane makes the reader at the first selection, not with the window: until then it
  // shows the reader's own empty text; once made, the reader stays when nothing is selected.
  void theReaderIsMadeAtTheFirstSelectionAndKept() {
    Window w;
    QVERIFY(w.window && w.view);
    QQuickItem* loader = w.item(QStringLiteral("messageReaderLoader"));
    QQuickItem* placeholder = w.item(QStringLiteral("readingPanePlaceholder"));
    QVERIFY(loader && placeholder);
    QVERIFY(!loader->property("active").toBool());
    QStringList texts;
    for (QQuickItem* label : placeholder->findChildren<QQuickItem*>())
      if (label->metaObject()->indexOfProperty("text") >= 0) texts << label->property("text").toString();
    QCOMPARE(texts, (QStringList{QStringLiteral("No message selected"), QStringLiteral("Pick a message to view details.")}));
    QVERIFY(w.started());
    QTRY_COMPARE(w.rows(), 6);
    // The first row is shown at start.
    QTRY_COMPARE(w.primary(), QStringLiteral("1"));
    QTRY_VERIFY(loader->property("active").toBool());
    // An empty folder: nothing selected, the reader kept.
    w.click(QStringLiteral("folderRow:Sent"));
    QTRY_VERIFY(w.primary().isEmpty());
    QVERIFY(loader->property("active").toBool());
  }

  // Mark all as read marks what the store holds, not only the rows in memory.
  // The toolbar's Flag menu acts on the primary message; the row menu on its own row; the
  // follow-up sheet sets, then removes, a date. Each change is in the store and on screen.
  void flagMenuRowMenuAndTheFollowUpSheet() {
    Window w(0, {}, ProviderType::microsoftGraph);
    QVERIFY(w.started());
    QTRY_COMPARE(w.rows(), 6);
    QTRY_VERIFY(w.shows(QStringLiteral("messageRow:Quarterly report")));
    QTRY_COMPARE(w.primary(), QStringLiteral("1"));
    QTRY_VERIFY(w.item(QStringLiteral("command:flag"))->isEnabled());
    QCOMPARE(w.view->importantLabel(), QStringLiteral("Mark important"));
    // The band's menus are made at their first opening, which opens them.
    for (const char* loader : {"viewMenuLoader", "moveMenuLoader", "flagMenuLoader", "scopeMenuLoader"})
      QVERIFY2(w.item(QLatin1String(loader)) && !w.item(QLatin1String(loader))->property("item").value<QObject*>(), loader);
    w.click(QStringLiteral("command:flag"));
    QTRY_VERIFY(w.overlayItem(QStringLiteral("flagEntry:important")) &&
                w.overlayItem(QStringLiteral("flagEntry:important"))->isVisible());
    QQuickItem* important = w.overlayItem(QStringLiteral("flagEntry:important"));
    w.clickSettled(important);
    QTRY_VERIFY(w.stored(mid("1"))->isImportant);
    QTRY_COMPARE(w.view->importantLabel(), QStringLiteral("Clear important"));
    w.view->setCategory({}, QStringLiteral("blue"));
    QTRY_COMPARE(w.stored(mid("1"))->category, std::optional(MessageColorCategory::blue));
    w.view->setCategory({}, {});
    QTRY_VERIFY(!w.stored(mid("1"))->category);

    // The row menu: the importance of that row only.
    QCOMPARE(w.view->menuLabel(QStringLiteral("important"), key(mid("3"))), QStringLiteral("Clear important"));
    w.view->runRowMenu(QStringLiteral("important"), key(mid("3")));
    QTRY_VERIFY(!w.stored(mid("3"))->isImportant);
    QVERIFY(w.stored(mid("1"))->isImportant);
    const auto importantShown = [&w] {
      QQuickItem* row = w.item(QStringLiteral("messageRow:Build is red"));
      QQuickItem* badge = row ? Window::findItem(row, QStringLiteral("importantBadge")) : nullptr;
      return badge && badge->isVisible();
    };
    QTRY_VERIFY(!importantShown());

    // "Follow up…" makes the row the one shown and opens the sheet an hour ahead; the sheet is
    // made then, not with the window.
    QVERIFY(w.item(QStringLiteral("followUpDialogLoader")));
    QVERIFY(!w.item(QStringLiteral("followUpDialogLoader"))->property("item").value<QObject*>());
    const QDateTime before = AppClock::nowLocal();
    w.view->runRowMenu(QStringLiteral("followUp"), key(mid("5")));
    QCOMPARE(w.primary(), QStringLiteral("5"));
    QCOMPARE(w.view->followUpMessageKey(), key(mid("5")));
    QVERIFY(!w.view->followUpHasDate());
    QVERIFY(w.view->followUpStart() >= before.addSecs(3600));
    QTRY_VERIFY(w.overlayItem(QStringLiteral("followUpDate")) && w.overlayItem(QStringLiteral("followUpDate"))->isVisible());
    QQuickItem* field = w.overlayItem(QStringLiteral("followUpDate"));
    field->setProperty("text", QStringLiteral("2027-03-01 09:30"));
    QQuickItem* set = w.overlayItem(QStringLiteral("followUpSet"));
    QTRY_VERIFY(set->isEnabled());
    w.clickSettled(set);
    const QDateTime chosen(QDate(2027, 3, 1), QTime(9, 30));
    const auto asInstant = Instant(std::chrono::milliseconds(chosen.toMSecsSinceEpoch()));
    QTRY_COMPARE(w.stored(mid("5"))->followUpAt, std::optional(asInstant));
    QVERIFY(w.view->followUpMessageKey().isEmpty());
    // Opened again, it starts at that date and can remove it; a text that is no date keeps Set off.
    QTRY_VERIFY(w.shownCopy("5") && w.shownCopy("5")->followUpAt == std::optional(asInstant));
    w.view->openFollowUp();
    QVERIFY(w.view->followUpHasDate());
    QCOMPARE(w.view->followUpStart(), chosen);
    QTRY_VERIFY(w.overlayItem(QStringLiteral("followUpDate"))->isVisible());
    w.overlayItem(QStringLiteral("followUpDate"))->setProperty("text", QStringLiteral("soon"));
    QTRY_VERIFY(!w.overlayItem(QStringLiteral("followUpSet"))->isEnabled());
    QQuickItem* remove = w.overlayItem(QStringLiteral("followUpRemove"));
    QVERIFY(remove && remove->isVisible());
    w.clickSettled(remove);
    QTRY_VERIFY(!w.stored(mid("5"))->followUpAt);

    // A multi-selection on the row leaves flag, importance, read state, delete and move.
    w.view->setRowChecked(key(mid("6")), true);
    QCOMPARE(w.view->rowMenu(key(mid("6"))), (QStringList{"flag", "important", "readState", "delete", "moveTo"}));
  }

  // On an account whose server keeps no importance (IMAP), Flag is the plain action: the toolbar
  // entry sets \Flagged, the row shows it, the row menu clears it; importance is not offered
  // and no error line appears.
  void flagIsThePlainActionWhereTheServerKeepsNoImportance() {
    Window w;
    QVERIFY(w.started());
    QTRY_COMPARE(w.rows(), 6);
    QTRY_VERIFY(w.shows(QStringLiteral("messageRow:Quarterly report")));
    QTRY_COMPARE(w.primary(), QStringLiteral("1"));
    QVERIFY(!w.view->offersImportant());
    QCOMPARE(w.view->flagLabel(), QStringLiteral("Flag"));
    QVERIFY(!w.view->rowMenu(key(mid("1"))).contains(QStringLiteral("important")));
    w.click(QStringLiteral("command:flag"));
    QTRY_VERIFY(w.overlayItem(QStringLiteral("flagEntry:flag")) && w.overlayItem(QStringLiteral("flagEntry:flag"))->isVisible());
    QVERIFY(!w.overlayItem(QStringLiteral("flagEntry:important"))->isVisible());
    QQuickItem* flag = w.overlayItem(QStringLiteral("flagEntry:flag"));
    w.clickSettled(flag);
    QTRY_VERIFY(w.stored(mid("1"))->flags.contains(MessageFlag::starred));
    const auto flagShown = [&w](const QString& subject) {
      QQuickItem* row = w.item(QStringLiteral("messageRow:") + subject);
      QQuickItem* badge = row ? Window::findItem(row, QStringLiteral("flaggedBadge")) : nullptr;
      return badge && badge->isVisible();
    };
    QTRY_VERIFY(flagShown(QStringLiteral("Quarterly report")));
    QTRY_COMPARE(w.view->flagLabel(), QStringLiteral("Unflag"));
    QCOMPARE(w.view->menuLabel(QStringLiteral("flag"), key(mid("2"))), QStringLiteral("Unflag"));
    w.view->runRowMenu(QStringLiteral("flag"), key(mid("2")));
    QTRY_VERIFY(!w.stored(mid("2"))->flags.contains(MessageFlag::starred));
    QTRY_VERIFY(!flagShown(QStringLiteral("Lunch on Friday?")));
    // Importance asked for anyway changes nothing here.
    w.view->toggleImportant();
    QVERIFY(!w.stored(mid("1"))->isImportant);
    QVERIFY(w.view->errorMessage().isEmpty());
  }

  // The row menu's "Move to…" and "Category" open their own lists, and an entry chosen there acts
  // on that row. A folder's name comes from the server: markup in it is shown as it stands.
  void rowMenuMoveToAndCategoryOpenTheirLists() {
    const QString marked = QStringLiteral("<b>Tax</b> &amp; Co");
    Window w(0, {}, ProviderType::imapSmtp,
             {Mailbox(std::nullopt, kWork, "Tax", marked.toStdString(), MailboxRole::custom)});
    QVERIFY(w.started());
    QTRY_COMPARE(w.rows(), 6);
    QTRY_VERIFY(w.shows(QStringLiteral("messageRow:Build is red")));
    // The rows' menu is made at its first opening, which opens it.
    QVERIFY(w.item(QStringLiteral("rowMenuLoader")) && !w.item(QStringLiteral("rowMenuLoader"))->property("item").value<QObject*>());
    const auto chooseFromRowMenu = [&w](const QString& entry) {
      QQuickItem* row = w.item(QStringLiteral("messageRow:Build is red"));
      QVERIFY(row);
      QTest::mouseClick(w.window, Qt::RightButton, {}, row->mapToScene(QPointF(40, row->height() / 2)).toPoint());
      QTRY_VERIFY(w.overlayItem(QStringLiteral("menuEntry:") + entry) &&
                  w.overlayItem(QStringLiteral("menuEntry:") + entry)->isVisible());
      w.clickSettled(w.overlayItem(QStringLiteral("menuEntry:") + entry));
    };
    const auto clickOverlay = [&w](const QString& name) {
      QTRY_VERIFY(w.overlayItem(name) && w.overlayItem(name)->isVisible());
      w.clickSettled(w.overlayItem(name));
    };

    chooseFromRowMenu(QStringLiteral("category"));
    clickOverlay(QStringLiteral("categoryEntry:green"));
    QTRY_COMPARE(w.stored(mid("3"))->category, std::optional(MessageColorCategory::green));

    chooseFromRowMenu(QStringLiteral("moveTo"));
    QTRY_VERIFY(w.overlayItem(QStringLiteral("moveTarget:") + marked));
    auto* label = w.overlayItem(QStringLiteral("moveTarget:") + marked)->property("contentItem").value<QQuickItem*>();
    QVERIFY(label);
    QCOMPARE(label->property("text").toString(), marked);
    QCOMPARE(label->property("textFormat").toInt(), int(Qt::PlainText));
    clickOverlay(QStringLiteral("moveTarget:Projects"));
    QTRY_COMPARE(w.stored(mid("3"))->mailboxIds, std::vector<MailboxID>{kProjects});
  }

  // The row menu on a row outside the selection: Reply makes that row the selection before the
  // composer opens; Delete moves the selection past the row and ends the multi-selection. The
  // Move menu without an account to move within says so, and the Flag menu's help names what it holds.
  void theRowMenuMakesItsRowTheSelectionAndDeleteMovesPastIt() {
    Window w;
    QVERIFY(w.started());
    QTRY_COMPARE(w.rows(), 6);
    QTRY_COMPARE(w.primary(), QStringLiteral("1"));
    QStringList composed;
    w.view->setComposeForMessage([&composed](const QString& kind, const Message& m) {
      composed << kind + QLatin1Char(' ') + QString::fromStdString(m.id.providerMessageId);
    });
    w.view->runRowMenu(QStringLiteral("reply"), key(mid("3")));
    QCOMPARE(composed, QStringList{QStringLiteral("reply 3")});
    QCOMPARE(w.primary(), QStringLiteral("3"));

    // Rows 3 (selected) and 6 ticked; Delete on row 1, outside them.
    w.view->setRowChecked(key(mid("6")), true);
    QVERIFY(w.view->isMultiSelected(key(mid("6"))));
    QVERIFY(!w.storedRead("3"));
    w.view->runRowMenu(QStringLiteral("delete"), key(mid("1")));
    QTRY_COMPARE(w.rows(), 5);
    QCOMPARE(w.primary(), QStringLiteral("2"));
    QVERIFY(w.view->list()->selection().multi.empty());
    // The unread message the selection left for the row past the deleted one is marked read, as
    // any message left is; the one now shown is not.
    QTRY_VERIFY(w.storedRead("3"));
    QVERIFY(w.storedRead("2"));  // read from the start
    QVERIFY(!w.storedRead("5"));

    QVERIFY(w.view->hasMoveTargetAccount());
    w.view->list()->setSelection({});
    w.model->accounts()->setSelectedAccountId(std::nullopt);
    QVERIFY(!w.view->hasMoveTargetAccount());
    QCOMPARE(w.item(QStringLiteral("command:flag"))->property("help").toString(),
             QStringLiteral("Important, category, and follow-up options for the selected message"));
  }

  // Whether a delete goes for good is decided once, from the copy the list holds, and the delete
  // keeps to it: a message another client moved to the trash (the store has it there, the list's
  // copy is still in the inbox, the trash's list is not held) is not deleted for good unasked.
  void aMessageMovedToTheTrashElsewhereIsNotDeletedForGoodUnasked() {
    Window w;
    QVERIFY(w.started());
    QTRY_COMPARE(w.rows(), 6);
    QTRY_COMPARE(w.primary(), QStringLiteral("1"));
    Message moved = *w.stored(mid("1"));
    moved.mailboxIds = {kTrash};
    w.model->store()->upsertMessage(moved);
    QVERIFY(w.shownCopy("1") && w.shownCopy("1")->mailboxIds == std::vector<MailboxID>{kInbox});
    // The selection's Delete and a row's Delete alike.
    w.view->deleteSelection();
    QVERIFY(!w.view->warningPending());
    QTRY_COMPARE(w.rows(), 5);
    QCOMPARE(w.primary(), QStringLiteral("2"));
    QVERIFY(w.stored(mid("1")).has_value());
    QCOMPARE(w.stored(mid("1"))->mailboxIds, std::vector<MailboxID>{kTrash});
    moved = *w.stored(mid("3"));
    moved.mailboxIds = {kTrash};
    w.model->store()->upsertMessage(moved);
    w.view->runRowMenu(QStringLiteral("delete"), key(mid("3")));
    QVERIFY(!w.view->warningPending());
    QTRY_COMPARE(w.rows(), 4);
    QVERIFY(w.stored(mid("3")).has_value());
    QCOMPARE(w.stored(mid("3"))->mailboxIds, std::vector<MailboxID>{kTrash});
    QCOMPARE(w.view->errorMessage(), QString());
  }

  // The outbox is listed in the sidebar but offered by no Move menu: it holds only the sends
  // queued here, and a message moved in vanished from the Inbox while its move failed on the server.
  // The menus name the folders as the sidebar does.
  void noMoveMenuOffersTheOutbox() {
    Window w(0, {}, ProviderType::imapSmtp,
             {Mailbox(std::nullopt, kWork, "local-outbox", "Outbox", MailboxRole::outbox),
              Mailbox(std::nullopt, kWork, "Junk", "Junk", MailboxRole::spam)});
    QVERIFY(w.started());
    QTRY_COMPARE(w.rows(), 6);
    QTRY_VERIFY(w.shows(QStringLiteral("folderRow:Outbox")));
    QTRY_COMPARE(w.primary(), QStringLiteral("1"));
    const auto names = [](const QVariantList& targets) {
      QStringList out;
      for (const auto& t : targets) out << t.toMap().value(QStringLiteral("name")).toString();
      return out;
    };
    // The folders named as the sidebar names them: the spam folder is "Spam" there too.
    const QStringList expected{"Inbox", "Sent", "Spam", "Trash", "2026", "Projects"};
    QCOMPARE(names(w.view->moveTargets()), expected);
    QCOMPARE(names(w.view->rowMoveTargets(key(mid("3")))), expected);
  }

  // A message sent while the server is away waits in the Outbox: the Outbox says so over its
  // list (an account's and the unified one), and no other folder does.
  void theOutboxSaysItsMessagesWaitToBeSent() {
    const MailboxID outbox(kWork, "local-outbox");
    Message m(kWork, "outbox-1");
    m.subject = "Waiting";
    m.from = MailAddress{std::string("Me"), "me@work.test"};
    m.to = {MailAddress{std::string("Ann"), "ann@example.test"}};
    m.receivedAt = instantFromUnixSeconds(1700000800);
    m.mailboxIds = {outbox};
    m.bodyPlain = "Body";
    m.storeHasBodyPayload = true;
    Window w(0, {m}, ProviderType::imapSmtp, {Mailbox(std::nullopt, kWork, "local-outbox", "Outbox", MailboxRole::outbox)});
    QVERIFY(w.started());
    QTRY_COMPARE(w.rows(), 6);
    QVERIFY(!w.shows(QStringLiteral("outboxNotice")));
    const QString notice = QString::fromUtf8(MailView::kOutboxNoticeText);
    w.click(QStringLiteral("folderRow:Outbox"));
    QTRY_VERIFY(w.shows(QStringLiteral("messageRow:Waiting")));
    QVERIFY(w.shows(QStringLiteral("outboxNotice")));
    QCOMPARE(w.item(QStringLiteral("outboxNotice"))->property("text").toString(), notice);
    QCOMPARE(w.item(QStringLiteral("outboxNotice"))->property("textFormat").toInt(), int(Qt::PlainText));
    w.click(QStringLiteral("folderRow:Inbox"));
    QTRY_COMPARE(w.rows(), 6);
    QVERIFY(!w.shows(QStringLiteral("outboxNotice")));
    w.view->selectUnified(QStringLiteral("outbox"));
    QTRY_VERIFY(w.shows(QStringLiteral("messageRow:Waiting")));
    QVERIFY(w.shows(QStringLiteral("outboxNotice")));
    w.view->selectUnified(QStringLiteral("sent"));
    QTRY_COMPARE(w.view->listTitle(), QStringLiteral("Sent"));
    QVERIFY(!w.shows(QStringLiteral("outboxNotice")));
  }

  // Filters in force are marked above the list (the category's swatch, what is hidden), the
  // View menu's filter list checks the category in force, and Show All brings every row back.
  void filtersInForceAreMarkedAboveTheList() {
    Window w;
    QVERIFY(w.started());
    QTRY_COMPARE(w.rows(), 6);
    QVERIFY(!w.shows(QStringLiteral("listFilterMark")));
    w.view->setCategory(key(mid("3")), QStringLiteral("orange"));
    QTRY_VERIFY(w.shownCopy("3") && w.shownCopy("3")->category == MessageColorCategory::orange);

    w.click(QStringLiteral("command:view"));
    QObject* menu = nullptr;
    QTRY_VERIFY((menu = w.item(QStringLiteral("viewMenuLoader"))->property("item").value<QObject*>()));
    QObject* filters = menu->findChild<QObject*>(QStringLiteral("categoryFilterMenu"));
    QVERIFY(filters);
    QCOMPARE(filters->property("count").toInt(), 1 + int(MailView::categoryChoices().size()));
    // The filter list's entry of that name.
    const auto entry = [filters](const char* name) -> QQuickItem* {
      const QString wanted = QStringLiteral("categoryFilterEntry:") + QLatin1String(name);
      for (int i = 0; i < filters->property("count").toInt(); ++i) {
        QQuickItem* found = nullptr;
        QMetaObject::invokeMethod(filters, "itemAt", Q_RETURN_ARG(QQuickItem*, found), Q_ARG(int, i));
        if (found && found->objectName() == wanted) return found;
      }
      return nullptr;
    };
    const auto entryChecked = [&entry](const char* name) { return entry(name) && entry(name)->property("checked").toBool(); };
    QVERIFY(entryChecked(""));
    QVERIFY(!entryChecked("orange"));
    QTest::keyClick(w.window, Qt::Key_Escape);

    const auto markText = [&w] { return w.item(QStringLiteral("listFilterText"))->property("text").toString(); };
    w.view->list()->setCategoryFilter(QStringLiteral("orange"));
    QTRY_COMPARE(w.rows(), 1);
    QTRY_VERIFY(w.shows(QStringLiteral("listFilterMark")));
    QCOMPARE(markText(), QStringLiteral("Only the Orange category"));
    QVERIFY(entryChecked("orange"));
    QVERIFY(!entryChecked(""));
    // Choosing the category in force again (a click toggles, then triggers) keeps its mark.
    QMetaObject::invokeMethod(entry("orange"), "toggle");
    QMetaObject::invokeMethod(entry("orange"), "triggered");
    QVERIFY(entryChecked("orange"));
    const QImage image = view_test::shot(w.window, QStringLiteral("list-filter-mark"));
    QVERIFY(w.shows(QStringLiteral("categoryFilterSwatch")));
    QCOMPARE(view_test::pixelAt(w.window, image, w.item(QStringLiteral("categoryFilterSwatch"))),
             MessageRowItem::categorySwatch(QStringLiteral("orange")));
    // The mark stays while the filter does: in another folder too, where nothing matches.
    w.click(QStringLiteral("folderRow:Sent"));
    QTRY_COMPARE(w.view->listTitle(), QStringLiteral("Sent"));
    QVERIFY(w.shows(QStringLiteral("listFilterMark")));
    w.click(QStringLiteral("folderRow:Inbox"));
    QTRY_COMPARE(w.rows(), 1);

    // Unread only, with the category and alone: the message 3 is unread.
    w.view->list()->setShowUnreadOnly(true);
    QTRY_COMPARE(markText(), QStringLiteral("Only unread messages in the Orange category"));
    w.clickSettled(w.item(QStringLiteral("showAllMessages")));
    QCOMPARE(w.view->list()->categoryFilter(), QString());
    QVERIFY(!w.view->list()->showUnreadOnly());
    QTRY_COMPARE(w.rows(), 6);
    QVERIFY(!w.shows(QStringLiteral("listFilterMark")));
    QVERIFY(entryChecked(""));
    // (3 and 5: the message shown at start was marked read when the list went to Sent.)
    w.view->list()->setShowUnreadOnly(true);
    QTRY_COMPARE(w.rows(), 2);
    QTRY_VERIFY(w.shows(QStringLiteral("listFilterMark")));
    QCOMPARE(markText(), QStringLiteral("Only unread messages"));
    QVERIFY(!w.shows(QStringLiteral("categoryFilterSwatch")));
    w.clickSettled(w.item(QStringLiteral("showAllMessages")));
    QTRY_COMPARE(w.rows(), 6);
    QVERIFY(!w.shows(QStringLiteral("listFilterMark")));
  }

  void markAllReadMarksTheWholeFolderInTheStore() {
    Window w(260);
    QVERIFY(w.started());
    QTRY_VERIFY(w.shows(QStringLiteral("folderRow:Projects")));
    w.click(QStringLiteral("folderRow:Projects"));
    QTRY_COMPARE(w.rows(), 200);  // the newest page
    w.view->runMailboxMenu(QStringLiteral("markAllRead"), key(kProjects));
    QTRY_VERIFY(w.storedRead("p0") && w.storedRead("p259"));
    for (int i = 0; i < 260; ++i) QVERIFY(w.storedRead(("p" + std::to_string(i)).c_str()));
    QVERIFY(!w.storedRead("3"));  // other folders keep their state
  }

  // Clean up asks with the number of older messages the newest of their conversation quotes;
  // Cancel keeps them; the confirmation counts again with the matching then in force and moves
  // them to the trash, the selection to the row before them. Not for a unified folder.
  void cleanUpDeletesTheOlderMessagesTheNewestQuotes() {
    namespace Cleanup = MailCleanupUserSettings;
    const std::string first =
        "Could we move the planning meeting to Thursday afternoon? The room on the third floor is booked all morning.";
    const std::string second =
        "Thursday is fine on my side, but please check with the finance group first about that room.";
    std::vector<Message> extra;
    const auto add = [&extra](const char* id, const char* subject, std::int64_t at, const std::string& body,
                              const char* thread) {
      Message m(kWork, id);
      m.subject = subject;
      m.from = MailAddress{std::string("Hal Hart"), "hal@example.test"};
      m.receivedAt = instantFromUnixSeconds(at);
      m.mailboxIds = {kProjects};
      m.flags.insert(MessageFlag::read);
      m.threadId = std::string(thread);
      m.bodyPlain = body;
      m.snippet = body.substr(0, 40);
      m.storeHasBodyPayload = true;
      m.attachmentMetadataConfirmed = true;
      extra.push_back(m);
    };
    add("c1", "Planning", 1700001000, first, "plan");
    add("c2", "Re: Planning", 1700002000, second, "plan");
    add("c3", "Re: Re: Planning", 1700003000, "Agreed, Thursday it is. " + first + " " + second, "plan");
    add("c4", "Solo note", 1700004000, "A note of its own, long enough to count, that quotes nothing in this folder.", "solo");
    Window w(0, extra);
    QVERIFY(w.started());
    QTRY_COMPARE(w.rows(), 6);
    QTRY_VERIFY(w.item(QStringLiteral("command:cleanUp")));
    QVERIFY(!w.item(QStringLiteral("command:cleanUp"))->isEnabled());
    w.click(QStringLiteral("folderRow:Projects"));
    QTRY_COMPARE(w.rows(), 4);
    QVERIFY(w.item(QStringLiteral("command:cleanUp"))->isEnabled());
    QTRY_VERIFY(w.shows(QStringLiteral("messageRow:Planning")));
    w.click(QStringLiteral("messageRow:Planning"));
    QCOMPARE(w.primary(), QStringLiteral("c1"));

    // Matching too strict for anything: it still asks, with 0; Cancel is the default.
    Cleanup::setStrictness(Cleanup::Strictness::custom);
    Cleanup::setCustomMinOlderTokenChars(200);
    w.click(QStringLiteral("command:cleanUp"));
    QTRY_VERIFY(w.view->warningPending());
    QCOMPARE(w.view->warningTitle(), QStringLiteral("Clean up this folder?"));
    QVERIFY2(w.view->warningMessage().startsWith(QStringLiteral("This will delete 0 older messages")),
             qPrintable(w.view->warningMessage()));
    QCOMPARE(w.view->warningConfirmLabel(), QStringLiteral("Delete older messages"));
    QVERIFY(w.view->warningDestructive());
    QVERIFY(!w.view->warningHasDontShowAgain());
    QTRY_VERIFY(w.overlayItem(QStringLiteral("warningCancel")) &&
                w.overlayItem(QStringLiteral("warningCancel"))->hasActiveFocus());
    QTest::keyClick(w.window, Qt::Key_Escape);
    QTRY_VERIFY(!w.view->warningPending());

    // Asked under the strict matching, confirmed under the default one: the older two go.
    w.click(QStringLiteral("command:cleanUp"));
    QTRY_VERIFY(w.view->warningPending());
    QVERIFY(w.view->warningMessage().startsWith(QStringLiteral("This will delete 0 ")));
    Cleanup::setStrictness(Cleanup::Strictness::conservative);
    w.view->confirmWarning(false);
    QTRY_COMPARE(w.stored(mid("c1"))->mailboxIds, std::vector<MailboxID>{kTrash});
    QTRY_COMPARE(w.stored(mid("c2"))->mailboxIds, std::vector<MailboxID>{kTrash});
    QCOMPARE(w.stored(mid("c3"))->mailboxIds, std::vector<MailboxID>{kProjects});
    QCOMPARE(w.stored(mid("c4"))->mailboxIds, std::vector<MailboxID>{kProjects});
    QTRY_COMPARE(w.rows(), 2);
    QCOMPARE(w.primary(), QStringLiteral("c3"));  // nothing below the deleted rows: the row above

    // Nothing left to clean: it asks with 0 and confirming deletes nothing.
    w.click(QStringLiteral("command:cleanUp"));
    QTRY_VERIFY(w.view->warningPending());
    QVERIFY(w.view->warningMessage().startsWith(QStringLiteral("This will delete 0 ")));
    w.view->confirmWarning(false);
    QVERIFY(w.view->errorMessage().isEmpty());
    QCOMPARE(w.rows(), 2);
  }

  // A unified folder's list is titled by its role; a custom role reads "Folder".
  void unifiedListsAreTitledByTheirRole() {
    Window w;
    QVERIFY(w.started());
    const std::pair<MailboxRole, const char*> cases[] = {
        {MailboxRole::inbox, "Inbox"},   {MailboxRole::sent, "Sent"},   {MailboxRole::drafts, "Drafts"},
        {MailboxRole::trash, "Trash"},   {MailboxRole::archive, "Archive"}, {MailboxRole::spam, "Spam"},
        {MailboxRole::outbox, "Outbox"}, {MailboxRole::custom, "Folder"}};
    for (const auto& [role, title] : cases) {
      w.model->mailSelection()->selectUnifiedMailboxRole(role);
      QCOMPARE(w.view->listTitle(), QString::fromLatin1(title));
    }
  }

  // A notification's click opens its folder and selects its message once the list shows it; an
  // unknown folder changes nothing.
  void openingAMessageFromANotification() {
    Window w(3);
    QVERIFY(w.started());
    QTRY_COMPARE(w.rows(), 6);
    w.view->openMessage(QStringLiteral("no such folder"), key(mid("1")));
    QCOMPARE(w.view->listTitle(), QStringLiteral("Inbox"));
    w.view->openMessage(key(kProjects), key(mid("p1")));
    QCOMPARE(w.view->listTitle(), QStringLiteral("Projects"));
    QTRY_COMPARE(w.primary(), QStringLiteral("p1"));
    QCOMPARE(w.rows(), 3);
  }

  // Coming back to Mail gives the list the keyboard; leaving Mail leaves the pane as it was.
  void enteringMailPutsTheKeyboardOnTheList() {
    Window w;
    QVERIFY(w.started());
    auto* list = w.view->list();
    list->setKeyboardPane(MailKeyboardPane::messagePreview);
    w.model->shell()->setSelectedSection(AppSection::calendar);
    QCOMPARE(list->keyboardPane(), MailKeyboardPane::messagePreview);
    list->setKeyboardPane(MailKeyboardPane::sidebar);
    w.model->shell()->setSelectedSection(AppSection::mail);
    QCOMPARE(list->keyboardPane(), MailKeyboardPane::messageList);
  }

  void foldersKeysAndDeletingForGoodAsksFirst() {
    Window w;
    QVERIFY(w.started());
    QTRY_COMPARE(w.rows(), 6);
    // The folder tree is built again only when folders change, not when a list is published.
    const int builds = w.view->sidebar()->forestBuilds();
    w.model->commitMailboxMessageList(MailboxID(kWork, "Sent"), {}, nullptr);
    QCOMPARE(w.view->sidebar()->forestBuilds(), builds);
    w.model->replaceMailboxesInPlace(kWork, w.model->mailboxesByAccount().at(kWork));
    QCOMPARE(w.view->sidebar()->forestBuilds(), builds + 1);

    w.click(QStringLiteral("folderRow:Trash"));
    QTRY_COMPARE(w.view->listTitle(), QStringLiteral("Trash"));
    QTRY_COMPARE(w.rows(), 1);
    QTRY_COMPARE(w.primary(), QStringLiteral("7"));
    // Deleting from the trash deletes for good: it asks, and "Cancel" keeps the message.
    w.view->deleteSelection();
    QVERIFY(w.view->warningPending());
    QVERIFY(w.view->warningDestructive());
    QVERIFY(!w.view->warningHasDontShowAgain());
    QTRY_VERIFY(w.overlayItem(QStringLiteral("warningCancel")) && w.overlayItem(QStringLiteral("warningCancel"))->hasActiveFocus());
    // Return does not confirm it; Escape cancels.
    QTest::keyClick(w.window, Qt::Key_Return);
    QTest::qWait(100);
    QVERIFY(w.view->warningPending());
    QTest::keyClick(w.window, Qt::Key_Escape);
    QTRY_VERIFY(!w.view->warningPending());
    QVERIFY(w.stored(mid("7")).has_value());
    w.view->deleteSelection();
    w.view->confirmWarning(false);
    QTRY_VERIFY(!w.stored(mid("7")).has_value());

    // Back to the inbox: Down steps the list, Delete moves to the trash without asking.
    w.click(QStringLiteral("unifiedRow:inbox"));
    QTRY_COMPARE(w.rows(), 6);
    QTRY_VERIFY(w.shows(QStringLiteral("messageRow:Quarterly report")));
    w.click(QStringLiteral("messageRow:Quarterly report"));
    QTRY_COMPARE(w.primary(), QStringLiteral("1"));  // the click's selection has landed before the key
    QTest::keyClick(w.window, Qt::Key_Down);
    QTRY_COMPARE(w.primary(), QStringLiteral("2"));
    QTest::keyClick(w.window, Qt::Key_Delete);
    QVERIFY(!w.view->warningPending());
    QTRY_COMPARE(w.stored(mid("2"))->mailboxIds, std::vector<MailboxID>{kTrash});
    QTRY_COMPARE(w.rows(), 5);
    QTRY_COMPARE(w.primary(), QStringLiteral("3"));
    // A selected message the list shows that the store no longer holds (gone behind the list's
    // back) is deleted all the same, from the list's copy: its row goes, the selection moves on,
    // the server's copy is queued for the trash, and nothing is said.
    w.model->store()->deleteMessage(mid("3"));
    w.view->deleteSelection();
    QVERIFY(!w.view->warningPending());
    QTRY_COMPARE(w.rows(), 4);
    QVERIFY(w.primary() != QStringLiteral("3") && !w.primary().isEmpty());
    QCOMPARE(w.view->errorMessage(), QString());
    const auto ops = w.model->store()->fetchAllPendingMailOps(kWork).ops;
    QVERIFY(std::any_of(ops.begin(), ops.end(), [](const MailOpRecord& op) {
      return op.type == MailOpType::deleteMessage && op.dedupKey == std::optional<std::string>("3");
    }));
    // Typing in the search field keeps its keys.
    QQuickItem* search = w.item(QStringLiteral("searchField"));
    QVERIFY(search);
    search->forceActiveFocus();
    const QString selected = w.primary();
    QTest::keyClick(w.window, Qt::Key_Down);
    QCOMPARE(w.primary(), selected);
  }

  void menusFollowFolderAndProvider() {
    Window w;
    QVERIFY(w.started());
    QTRY_COMPARE(w.rows(), 6);
    const QString inbox = key(kInbox), projects = key(kProjects), trash = key(kTrash);
    // Without a mail provider only what works locally.
    QCOMPARE(w.view->mailboxMenu(inbox), (QStringList{"copy", "markAllRead", "-", "refresh"}));
    QCOMPARE(w.view->unifiedMenu(QStringLiteral("trash")), (QStringList{"markAllRead", "-", "refresh"}));
    QCOMPARE(w.view->accountMenu(QStringLiteral("0000000A-0000-4000-8000-00000000000A")),
             (QStringList{"syncAccount", "markAllMailRead", "accountSettings", "isDefaultAccount"}));
    Commands commands;
    w.view->setFolderCommands(commands.make());
    QCOMPARE(w.view->mailboxMenu(inbox), (QStringList{"copy", "markAllRead", "newFolder", "-", "refresh"}));
    QCOMPARE(w.view->mailboxMenu(projects),
             (QStringList{"copy", "markAllRead", "newFolder", "rename", "deleteFolder", "-", "refresh"}));
    QCOMPARE(w.view->mailboxMenu(trash), (QStringList{"copy", "markAllRead", "-", "refresh", "emptyFolder"}));
    QCOMPARE(w.view->unifiedMenu(QStringLiteral("outbox")), QStringList{"emptyOutbox"});
    QCOMPARE(w.view->unifiedMenu(QStringLiteral("inbox")), (QStringList{"markAllRead", "-", "refresh"}));
    QCOMPARE(w.view->rowMenu(key(mid("1"))),
             (QStringList{"flag", "category", "followUp", "-", "readState", "delete", "moveTo"}));
    QCOMPARE(w.view->menuLabel(QStringLiteral("readState"), key(mid("2"))), QStringLiteral("Mark as unread"));
    // With a composer to open, the row's menu starts with the compose entries for that row.
    QStringList composed;
    w.view->setComposeForMessage([&composed](const QString& kind, const Message& m) {
      composed << kind + QLatin1Char(':') + QString::fromStdString(m.id.providerMessageId);
    });
    QCOMPARE(w.view->rowMenu(key(mid("1"))), (QStringList{"reply", "replyAll", "forward", "-", "flag", "category",
                                                          "followUp", "-", "readState", "delete", "moveTo"}));
    w.view->runRowMenu(QStringLiteral("replyAll"), key(mid("3")));
    QCOMPARE(composed, QStringList{"replyAll:3"});
    w.view->setComposeForMessage({});
    // With a composer for new mail, the account's menu offers one from that account.
    const QString work = QStringLiteral("0000000A-0000-4000-8000-00000000000A");
    w.view->setNewMessageFromAccount([&composed](const AccountID& id) {
      composed << QStringLiteral("new:") + QString::fromStdString(id.uuidString());
    });
    QCOMPARE(w.view->accountMenu(work).mid(0, 3), (QStringList{"syncAccount", "markAllMailRead", "newMessage"}));
    QCOMPARE(w.view->menuLabel(QStringLiteral("newMessage")), QStringLiteral("New Message from This Account"));
    w.view->runAccountMenu(QStringLiteral("newMessage"), work);
    QCOMPARE(composed.constLast(), QStringLiteral("new:") + work);
    w.view->setNewMessageFromAccount({});
    // "Account Settings…" asks the main window for that account's settings, which takes it up.
    QSignalSpy asked(w.model->commands(), &CommandRequests::settingsPresentManageAccountIdChanged);
    w.view->runAccountMenu(QStringLiteral("accountSettings"), work);
    QCOMPARE(asked.count(), 2);  // set to the account, then set back by the window
    QTRY_VERIFY(w.overlayItem(QStringLiteral("accountManagement")));
    QCOMPARE(w.overlayItem(QStringLiteral("accountManagement"))->property("accountId").toString(), work);
    QVERIFY(QMetaObject::invokeMethod(w.overlayItem(QStringLiteral("manageClose")), "clicked"));
    QTRY_VERIFY(!w.overlayItem(QStringLiteral("accountManagement")));

    // A secondary click opens the folder's menu with those entries.
    // The sidebar's menu is made at its first opening, which opens it.
    QVERIFY(w.item(QStringLiteral("sidebarMenuLoader")) && !w.item(QStringLiteral("sidebarMenuLoader"))->property("item").value<QObject*>());
    QQuickItem* row = w.item(QStringLiteral("folderRow:Projects"));
    QVERIFY(row);
    QTest::mouseClick(w.window, Qt::RightButton, {}, row->mapToScene(QPointF(20, row->height() / 2)).toPoint());
    QTRY_VERIFY(w.overlayItem(QStringLiteral("menuEntry:rename")) && w.overlayItem(QStringLiteral("menuEntry:rename"))->isVisible());
    QVERIFY(w.overlayItem(QStringLiteral("menuEntry:deleteFolder")));
    QVERIFY(!w.overlayItem(QStringLiteral("menuEntry:emptyFolder")));

    // "Delete Folder" is asked through the shell's confirmation, not run.
    w.view->runMailboxMenu(QStringLiteral("deleteFolder"), projects);
    QVERIFY(w.model->requests()->hasDeleteFolderConfirmation());
    QVERIFY2(w.model->requests()->deleteFolderConfirmationMessage().startsWith(QString::fromUtf8("Delete \u201CProjects\u201D")),
             qPrintable(w.model->requests()->deleteFolderConfirmationMessage()));
    QTRY_VERIFY(w.overlayItem(QStringLiteral("deleteFolderCancel")) && w.overlayItem(QStringLiteral("deleteFolderCancel"))->hasActiveFocus());
    QTest::keyClick(w.window, Qt::Key_Return);
    QTest::qWait(100);
    QVERIFY(w.model->requests()->hasDeleteFolderConfirmation());
    QTest::keyClick(w.window, Qt::Key_Escape);
    QTRY_VERIFY(!w.model->requests()->hasDeleteFolderConfirmation());
  }

  // A secondary click on a sidebar row opens that row's menu and does nothing else: the account
  // keeps its folders shown, and the folder chosen before stays chosen.
  void aSecondaryClickOnASidebarRowOnlyOpensItsMenu() {
    Window w;
    QVERIFY(w.started());
    QTRY_COMPARE(w.rows(), 6);
    QTRY_VERIFY(w.shows(QStringLiteral("accountRow:Work")) && w.shows(QStringLiteral("folderRow:Projects")));
    const QString role = w.view->selectedUnifiedRole(), mailbox = w.view->selectedMailboxKey();
    QCOMPARE(role, QStringLiteral("inbox"));
    const auto secondaryClick = [&w](const QString& row, const QString& entry) {
      QQuickItem* item = w.item(row);
      QVERIFY(item);
      QTest::mouseClick(w.window, Qt::RightButton, {}, item->mapToScene(QPointF(60, item->height() / 2)).toPoint());
      QTRY_VERIFY(w.overlayItem(QStringLiteral("menuEntry:") + entry) &&
                  w.overlayItem(QStringLiteral("menuEntry:") + entry)->isVisible());
      QTest::keyClick(w.window, Qt::Key_Escape);
      QTRY_VERIFY(!w.overlayItem(QStringLiteral("menuEntry:") + entry) ||
                  !w.overlayItem(QStringLiteral("menuEntry:") + entry)->isVisible());
    };
    secondaryClick(QStringLiteral("accountRow:Work"), QStringLiteral("syncAccount"));
    if (QTest::currentTestFailed()) return;
    QVERIFY(w.shows(QStringLiteral("folderRow:Inbox")));
    QVERIFY(w.shows(QStringLiteral("folderRow:Projects")));
    secondaryClick(QStringLiteral("folderRow:Projects"), QStringLiteral("refresh"));
    if (QTest::currentTestFailed()) return;
    QCOMPARE(w.view->selectedUnifiedRole(), role);
    QCOMPARE(w.view->selectedMailboxKey(), mailbox);
    QCOMPARE(w.rows(), 6);
  }

  // The sidebar's menus are as wide as their widest entry: "New Message from This Account" was
  // cut short by the style's one menu width.
  void sidebarMenuEntriesReadWhole() {
    Window w;
    QVERIFY(w.started());
    QTRY_VERIFY(w.shows(QStringLiteral("accountRow:Work")));
    w.view->setNewMessageFromAccount([](const AccountID&) {});
    QQuickItem* row = w.item(QStringLiteral("accountRow:Work"));
    QTest::mouseClick(w.window, Qt::RightButton, {}, row->mapToScene(QPointF(60, row->height() / 2)).toPoint());
    QTRY_VERIFY(w.overlayItem(QStringLiteral("menuEntry:newMessage")) &&
                w.overlayItem(QStringLiteral("menuEntry:newMessage"))->isVisible());
    QObject* menu = w.overlayItem(QStringLiteral("menuEntry:newMessage"))->property("menu").value<QObject*>();
    QVERIFY(menu);
    QTRY_VERIFY(menu->property("opened").toBool());
    const int count = menu->property("count").toInt();
    QVERIFY(count >= 3);
    for (int i = 0; i < count; ++i) {
      QQuickItem* entry = nullptr;
      QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, entry), Q_ARG(int, i));
      QVERIFY(entry);
      auto* label = entry->property("contentItem").value<QQuickItem*>();
      QVERIFY(label);
      const QString text = entry->property("text").toString();
      if (text.isEmpty()) continue;  // a divider
      QVERIFY2(label->implicitWidth() <= label->width() + 0.5, qPrintable(text));
      QVERIFY2(label->mapToItem(entry, QPointF(label->width(), 0)).x() <= entry->width() + 0.5, qPrintable(text));
    }
    QTest::keyClick(w.window, Qt::Key_Escape);
  }

  // The toolbar's icons take the theme's text colour: in the dark theme the application's own
  // icons (drawn dark) stood nearly unseen on the dark band; in the light one they stay dark.
  void theToolbarIconsReadInEveryTheme() {
    Window w;
    QVERIFY(w.started());
    QTRY_COMPARE(w.rows(), 6);
    auto* context = w.engine->singletonInstance<AppContext*>(qmlTypeId("TovrinMail.Shell", 1, 0, "AppContext"));
    QVERIFY(context);
    auto* appearance = qvariant_cast<AppearanceSettingsStore*>(context->property("appearance"));
    QVERIFY(appearance);
    const auto windowColour = [&w] {
      return w.window->property("palette").value<QObject*>()->property("window").value<QColor>();
    };
    // The lightest and darkest pixels drawn inside a button.
    const auto extremes = [&w](const QImage& image, const char* name) {
      QQuickItem* button = w.item(QString::fromLatin1(name));
      int lightest = 0, darkest = 255;
      if (!button) return std::pair(lightest, darkest);
      const qreal dpr = image.devicePixelRatio();
      const QRectF r = button->mapRectToScene(QRectF(0, 0, button->width(), button->height()));
      for (int y = int(r.top() * dpr) + 2; y < int(r.bottom() * dpr) - 2; ++y)
        for (int x = int(r.left() * dpr) + 2; x < int(r.right() * dpr) - 2; ++x) {
          const int l = image.pixelColor(x, y).lightness();
          lightest = std::max(lightest, l);
          darkest = std::min(darkest, l);
        }
      return std::pair(lightest, darkest);
    };
    const char* buttons[] = {"command:sidebar", "command:compose", "command:view"};
    appearance->setThemeRaw(QStringLiteral("dark"));
    QTRY_VERIFY(windowColour().lightness() < 80);
    QTRY_VERIFY(w.item(QStringLiteral("command:compose")) && w.item(QStringLiteral("command:compose"))->isEnabled());
    const QImage dark = view_test::shot(w.window, QStringLiteral("toolbar-dark"));
    for (const char* name : buttons) QVERIFY2(extremes(dark, name).first > 150, name);
    appearance->setThemeRaw(QStringLiteral("light"));
    QTRY_VERIFY(windowColour().lightness() > 200);
    const QImage light = view_test::shot(w.window, QStringLiteral("toolbar-light"));
    for (const char* name : buttons) QVERIFY2(extremes(light, name).second < 100, name);
    appearance->setThemeRaw(QStringLiteral("system"));
  }

  void promptsRunOneAtATime() {
    Window w;
    QVERIFY(w.started());
    QTRY_COMPARE(w.rows(), 6);
    Commands commands;
    w.view->setFolderCommands(commands.make());
    QQuickItem* prompt = w.item(QStringLiteral("folderNameDialogLoader"));
    QVERIFY(prompt && !prompt->property("item").value<QObject*>());  // made when first asked for
    w.view->openNewFolderPrompt(QStringLiteral("0000000A-0000-4000-8000-00000000000A"), key(kProjects));
    QCOMPARE(w.view->promptKind(), QStringLiteral("new"));
    QCOMPARE(w.view->promptId(), QStringLiteral("new-0000000A-0000-4000-8000-00000000000A-") + key(kProjects));
    QTRY_VERIFY(w.overlayItem(QStringLiteral("folderNameField")) && w.overlayItem(QStringLiteral("folderNameField"))->isVisible());
    for (const char* blank : {"", "   ", "\t\n"}) {
      w.view->setMailboxNameDraft(QString::fromLatin1(blank));
      QVERIFY(w.view->promptSubmitDisabled());
      w.view->submitPrompt();
    }
    QCOMPARE(commands.creates, 0);
    w.view->setMailboxNameDraft(QStringLiteral("  Plans "));
    w.view->submitPrompt();
    w.view->submitPrompt();
    QCOMPARE(commands.creates, 1);
    QCOMPARE(commands.lastName, QStringLiteral("  Plans "));
    QVERIFY(w.view->promptSubmitDisabled());
    commands.finish();
    QTRY_COMPARE(w.view->promptKind(), QString());
    QCOMPARE(w.view->mailboxNameDraft(), QString());

    // Rename: the current name filled in; a second press while the first runs does nothing.
    w.view->openRenamePrompt(key(kProjects));
    QCOMPARE(w.view->mailboxNameDraft(), QStringLiteral("Projects"));
    w.view->setMailboxNameDraft(QStringLiteral("Plans"));
    w.view->submitPrompt();
    w.view->submitPrompt();
    QCOMPARE(commands.renames, 1);
    commands.finish();
    QTRY_COMPARE(w.view->promptKind(), QString());

    // A folder gone meanwhile: the prompt closes without a call and keeps the text.
    w.view->openRenamePrompt(key(kProjects));
    w.view->setMailboxNameDraft(QStringLiteral("Gone"));
    auto folders = w.model->mailboxesByAccount().at(kWork);
    std::erase_if(folders, [](const Mailbox& m) { return m.id == kProjects; });
    w.model->replaceMailboxesInPlace(kWork, folders);
    w.view->submitPrompt();
    QCOMPARE(commands.renames, 1);
    QCOMPARE(w.view->promptKind(), QString());
    QCOMPARE(w.view->mailboxNameDraft(), QStringLiteral("Gone"));
  }

  void warningsAskFirstAndKeepTheirOwnDontShowAgain() {
    Window w;
    QVERIFY(w.started());
    QTRY_COMPARE(w.rows(), 6);
    Commands commands;
    commands.unifiedFolders[MailboxRole::inbox] = {kInbox};
    w.view->setFolderCommands(commands.make());
    const QString account = QStringLiteral("0000000A-0000-4000-8000-00000000000A");
    struct Case {
      const char* scope;
      const char* entry;
      QString target;
      bool destructive;
      bool toggle;
      const char* emptied;
    } table[] = {
        {"folder", "emptyFolder", key(kTrash), true, false, "Trash"},
        {"unified", "emptyOutbox", QStringLiteral("outbox"), true, false, "outbox"},
        {"account", "emptyTrashAndSpam", account, true, true, "Trash"},
        {"unified", "emptyFolder", QStringLiteral("trash"), true, true, "unified:trash"},
    };
    for (const Case& c : table) {
      commands.emptied.clear();
      const QString entry = QString::fromLatin1(c.entry);
      if (QLatin1String(c.scope) == QLatin1String("folder")) w.view->runMailboxMenu(entry, c.target);
      else if (QLatin1String(c.scope) == QLatin1String("unified")) w.view->runUnifiedMenu(entry, c.target);
      else w.view->runAccountMenu(entry, c.target);
      QVERIFY2(w.view->warningPending(), c.entry);
      QCOMPARE(w.view->warningDestructive(), c.destructive);
      QCOMPARE(w.view->warningHasDontShowAgain(), c.toggle);
      QVERIFY(commands.emptied.isEmpty());
      w.view->confirmWarning(false);
      QCOMPARE(commands.emptied, QStringList{QString::fromLatin1(c.emptied)});
    }
    QCOMPARE(w.view->warningTitle(), QString());

    // "Don't show again" on the unified mark-all-read writes its own key only.
    w.view->runUnifiedMenu(QStringLiteral("markAllRead"), QStringLiteral("inbox"));
    QVERIFY(w.view->warningPending());
    QVERIFY(!w.view->warningDestructive());
    w.view->confirmWarning(true);
    // The coordinator's unified action runs, with the view's own mark of each folder.
    QCOMPARE(commands.markedUnified, QStringList{QStringLiteral("inbox")});
    QTRY_VERIFY(w.storedRead("1") && w.storedRead("3") && w.storedRead("5"));
    QCOMPARE(w.preferences.value(QStringLiteral("TovrinMail.confirmUnifiedFolderBulkActions")), QVariant(false));
    w.view->runUnifiedMenu(QStringLiteral("markAllRead"), QStringLiteral("inbox"));
    QVERIFY(!w.view->warningPending());
    commands.emptied.clear();
    w.view->runAccountMenu(QStringLiteral("emptyDrafts"), account);
    QVERIFY(w.view->warningPending());
    w.view->confirmWarning(true);
    w.view->runAccountMenu(QStringLiteral("emptyTrashAndSpam"), account);
    QVERIFY2(w.view->warningPending(), "the drafts warning's toggle does not silence the trash warning");
    w.view->cancelWarning();
    w.view->runUnifiedMenu(QStringLiteral("emptyFolder"), QStringLiteral("trash"));
    QVERIFY(w.view->warningPending());
    w.view->cancelWarning();
    QVERIFY(commands.emptied.isEmpty());
  }

  void outOfOfficeSavesOnlyAfterALoadSucceeded() {
    Window w;
    QVERIFY(w.started());
    auto replies = std::make_shared<Replies>();
    replies->stored.isEnabled = true;
    replies->stored.internalMessage = "Away until Monday.";
    Commands commands;
    auto c = commands.make();
    // The account management's answer: offered once the test says so.
    auto offered = std::make_shared<bool>(false);
    c.supportsOutOfOffice = [offered](const Account&) { return *offered; };
    // Account management's road, as the application wires it, over the same fake server.
    int viaAccounts = 0;
    c.fetchOutOfOffice = [replies, &w, &viaAccounts](const Account&) {
      ++viaAccounts;
      return w.model->runOnCore([replies] { return replies->fetchOutOfOffice(); });
    };
    c.applyOutOfOffice = [replies, &w](const Account&, const OutOfOfficeSettings& s) {
      return w.model->runOnCore([replies, s] { replies->applyOutOfOffice(s); });
    };
    c.outOfOfficeDeclineHelpText = [](const Account&) { return QStringLiteral("Invitations are declined."); };
    w.view->setFolderCommands(c);
    const QString account = QStringLiteral("0000000A-0000-4000-8000-00000000000A");
    // Not offered: neither the menu nor the sheet.
    QVERIFY(!w.view->accountMenu(account).contains(QStringLiteral("outOfOffice")));
    // Asked for anyway (a menu made before the account lost them): no sheet, and the reason.
    w.view->openOutOfOffice(account);
    QVERIFY(!w.view->outOfOffice());
    QCOMPARE(w.view->errorMessage(), QStringLiteral("Out of office is not available for this account."));
    *offered = true;
    QVERIFY(w.view->accountMenu(account).contains(QStringLiteral("outOfOffice")));

    // A failed load: the error shows and Save stays off, so nothing reaches the server.
    replies->failLoad = true;
    w.view->openOutOfOffice(account);
    QVERIFY(w.view->outOfOffice());
    QTRY_VERIFY(!w.view->outOfOffice()->loading());
    QVERIFY(!w.view->outOfOffice()->errorText().isEmpty());
    QVERIFY(!w.view->outOfOffice()->canSave());
    QTRY_VERIFY(w.overlayItem(QStringLiteral("outOfOfficeSave")) && w.overlayItem(QStringLiteral("outOfOfficeSave"))->isVisible());
    QVERIFY(!w.overlayItem(QStringLiteral("outOfOfficeSave"))->isEnabled());
    w.view->outOfOffice()->save();
    QTest::qWait(100);
    QCOMPARE(replies->applied.load(), 0);
    w.view->outOfOffice()->cancel();
    QTRY_VERIFY(!w.view->outOfOffice());

    // A load that worked: the server's text, edited and saved as edited; the sheet closes.
    replies->failLoad = false;
    w.view->openOutOfOffice(account);
    QTRY_VERIFY(w.view->outOfOffice()->canSave());
    QCOMPARE(w.view->outOfOffice()->internalMessage(), QStringLiteral("Away until Monday."));
    QCOMPARE(viaAccounts, 2);  // both loads went through account management
    w.view->outOfOffice()->setInternalMessage(QStringLiteral("Away until Tuesday."));
    // The period is picked, with the keyboard alone: the start's month opens on Space, a day to
    // the right, a week down and a month on, Return picks it (its time kept); the hour box steps up.
    auto* shown = w.view->outOfOffice();
    const QDateTime shownStart = shown->startsAt();
    QQuickItem* day = w.overlayItem(QStringLiteral("outOfOfficeStartDay"));
    QVERIFY(day && !w.overlayItem(QStringLiteral("outOfOfficeStartMonthTitle")));
    day->forceActiveFocus();
    QTest::keyClick(w.window, Qt::Key_Space);
    QTRY_VERIFY(w.overlayItem(QStringLiteral("outOfOfficeStartMonthTitle")) &&
                w.overlayItem(QStringLiteral("outOfOfficeStartMonthTitle"))->isVisible());
    for (const auto key : {Qt::Key_Right, Qt::Key_Down, Qt::Key_PageDown}) QTest::keyClick(w.window, key);
    const QString folder = qEnvironmentVariable("TOVRIN_SCREENSHOT_DIR");
    if (!folder.isEmpty()) w.window->grabWindow().save(folder + "/out-of-office-start-month.png");
    QTest::keyClick(w.window, Qt::Key_Return);
    const QDateTime start(shownStart.date().addDays(8).addMonths(1), shownStart.time());
    QTRY_COMPARE(shown->startsAt(), start);
    QTRY_VERIFY(day->hasActiveFocus());
    QQuickItem* hour = w.overlayItem(QStringLiteral("outOfOfficeEndHour"));
    QVERIFY(hour);
    const QDateTime shownEnd = shown->endsAt();
    QVERIFY(shownEnd.time().hour() < 23);
    hour->forceActiveFocus();
    QTest::keyClick(w.window, Qt::Key_Up);
    const QDateTime end(shownEnd.date(), shownEnd.time().addSecs(3600));
    QTRY_COMPARE(shown->endsAt(), end);
    // Declining: only while replies are on; its message field only while declining.
    auto* sheet = w.view->outOfOffice();
    QCOMPARE(sheet->declineHelpText(), QStringLiteral("Invitations are declined."));
    QQuickItem* decline = w.overlayItem(QStringLiteral("outOfOfficeDecline"));
    QQuickItem* declineText = w.overlayItem(QStringLiteral("outOfOfficeDeclineMessage"));
    QVERIFY(decline && declineText);
    QVERIFY(decline->isEnabled() && !declineText->isVisible());
    sheet->setEnabled(false);
    QTRY_VERIFY(!decline->isEnabled());
    sheet->setEnabled(true);
    sheet->setDeclineMeetingInvitations(true);
    QTRY_VERIFY(declineText->isVisible() && declineText->isEnabled());
    sheet->setDeclineMessage(QStringLiteral("Back on the 11th."));
    // A refused save: the sheet stays open with the edits and the server's reason.
    replies->failApply = true;
    sheet->save();
    QTRY_VERIFY(!sheet->saving());
    const auto refused = std::make_exception_ptr(std::runtime_error("The server refused the change."));
    QCOMPARE(sheet->errorText(), QString::fromStdString(ProviderError::translated(refused).userFacingDescription()));
    QCOMPARE(w.view->outOfOffice(), sheet);
    QCOMPARE(sheet->internalMessage(), QStringLiteral("Away until Tuesday."));
    QCOMPARE(replies->applied.load(), 0);
    replies->failApply = false;
    sheet->save();
    QTRY_VERIFY(!w.view->outOfOffice());
    QCOMPARE(replies->applied.load(), 1);
    QCOMPARE(replies->lastApplied.internalMessage, std::string("Away until Tuesday."));
    QVERIFY(replies->lastApplied.startsAt && replies->lastApplied.endsAt);
    QCOMPARE(std::chrono::duration_cast<std::chrono::milliseconds>(replies->lastApplied.startsAt->time_since_epoch()).count(),
             start.toMSecsSinceEpoch());
    QCOMPARE(std::chrono::duration_cast<std::chrono::milliseconds>(replies->lastApplied.endsAt->time_since_epoch()).count(),
             end.toMSecsSinceEpoch());
    QVERIFY(replies->lastApplied.declineMeetingInvitations);
    QCOMPARE(replies->lastApplied.declineMeetingInvitationMessage, std::string("Back on the 11th."));
  }
};

QTEST_MAIN(MailViewTest)
#include "mail_view_test.moc"
