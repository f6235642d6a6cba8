// The composer over a real application model and store file, with Dovecot and the SMTP sink
// behind the account: its rules without a window (titles, From, the domain strip, attachments
// from real files), the send action's checks and advisory, a double press, a meeting request's
// invitation, then the views in a window (inline, popped out, meeting mode, the advisory
// callout) with screenshots, and the web editor fed hostile quoted HTML.
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QFile>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QPointer>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QWebEngineScript>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "compose_fixture.hpp"
#include "live_objects.hpp"
#include "tovrin_app_accounts/provider_registry.hpp"
#include "tovrin_app_calendar/reminder_model.hpp"
#include "tovrin_app_mail_reading/mime_parser.hpp"
#include "tovrin_app_mail_reading/model_reading.hpp"
#include "tovrin_app_model/app_model.hpp"
#include "tovrin_app_platform/app_clock.hpp"
#include "tovrin_app_platform/reader_scheme_handler.hpp"
#include "tovrin_app_platform/reminder_settings.hpp"
#include "tovrin_app_security/web_parts.hpp"
#include "test_paths.hpp"
#include "tovrin_app_shell/app_context.hpp"
#include "tovrin_app_shell/free_busy_timeline.hpp"
#include "tovrin_app_shell/window_manager.hpp"
#include "tovrin_app_ui_compose/compose_editor_page.hpp"
#include "tovrin_app_ui_compose/compose_host.hpp"
#include "tovrin_app_ui_compose/online_meeting_blocks.hpp"
#include "tovrin_app_ui_mail/mail_view.hpp"
#include "tovrin_app_ui_reminders/reminders_screen.hpp"
#include "tovrin_test/http_fixture.hpp"
#include "wait_bound.hpp"

Q_IMPORT_QML_PLUGIN(TovrinMail_ShellPlugin)
Q_IMPORT_QML_PLUGIN(TovrinMail_ComposePlugin)
Q_IMPORT_QML_PLUGIN(TovrinMail_MailPlugin)
// The main window's reminder strips and their Escape, loaded by path.
Q_IMPORT_QML_PLUGIN(TovrinMail_RemindersPlugin)

using namespace tovrin_app;
using compose_test::peers;

namespace {

template <class T>
T await(QFuture<T> f) {
  if (!QTest::qWaitFor([&] { return f.isFinished(); }, 120000)) qFatal("a future did not finish");
  if constexpr (!std::is_void_v<T>) return f.result();
}

std::size_t delivered(const QString& subject) {
  std::size_t n = 0;
  for (const auto& m : peers().sink.messages())
    if (m.data.find("Subject: " + subject.toStdString()) != std::string::npos) ++n;
  return n;
}

// The invitation part of a delivered message, decoded.
std::string inviteOf(const std::string& data) {
  const auto part = data.find("invite.ics");
  if (part == std::string::npos) return {};
  const auto bodyStart = data.find("\r\n\r\n", part);
  const auto bodyEnd = data.find("\r\n--", bodyStart);
  if (bodyStart == std::string::npos || bodyEnd == std::string::npos) return {};
  QByteArray encoded = QByteArray::fromStdString(data.substr(bodyStart + 4, bodyEnd - bodyStart - 4));
  encoded.replace("\r\n", "");
  // Long lines are folded: unfolded here.
  return QByteArray::fromBase64(encoded).replace("\r\n ", "").toStdString();
}

// Drafts in the Maildir holding the text (those flagged deleted are gone for IMAP).
std::vector<std::string> serverDraftsWith(const std::string& text) {
  std::vector<std::string> found;
  const auto root = peers().dovecot.maildir() / ".Drafts";
  for (const char* sub : {"cur", "new"}) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(root / sub, ec)) {
      const auto name = e.path().filename().string();
      const auto info = name.find(":2,");
      if (info != std::string::npos && name.find('T', info) != std::string::npos) continue;
      std::ifstream in(e.path(), std::ios::binary);
      const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (data.find(text) != std::string::npos) found.push_back(data);
    }
  }
  return found;
}

const char* kAdvisory = "This draft may contain deceptive links or sender signals worth a second look. You can still send.";

QQuickItem* findItem(QQuickItem* root, const QString& name) {
  if (root == nullptr) return nullptr;
  if (root->objectName() == name) return root;
  for (QQuickItem* child : root->childItems())
    if (QQuickItem* found = findItem(child, name)) return found;
  return nullptr;
}

// Saves a picture of the window in the temporary folder, for a person to look at.
void saveShot(QQuickWindow* window, const QString& name) {
  const QImage image = window->grabWindow();
  if (!image.isNull()) image.save(QDir::temp().filePath(name));
}

// Whether the item is drawn whole where it can be seen: inside every clipping item around it and
// inside its window.
bool drawnWhole(QQuickItem* item) {
  if (!item || !item->isVisible() || item->width() <= 0 || item->height() <= 0 || !item->window()) return false;
  const QRectF shown = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
  for (QQuickItem* around = item->parentItem(); around; around = around->parentItem())
    if (around->clip() && !around->mapRectToScene(QRectF(0, 0, around->width(), around->height())).contains(shown))
      return false;
  return QRectF(0, 0, item->window()->width(), item->window()->height()).contains(shown);
}

// The test window made of `root`, once it is shown; null when it is none or never shows.
QQuickWindow* exposedWindow(const std::unique_ptr<QObject>& root) {
  auto* window = qobject_cast<QQuickWindow*>(root.get());
  return window && QTest::qWaitForWindowExposed(window, app_test::kWaitBound) ? window : nullptr;
}

// Runs a script in the web editor's bridge world; the page's title afterwards, once the script
// gave it one starting with `mark`.
QString pageTitleAfter(QQuickItem* web, const QString& script, const QString& mark) {
  if (!QMetaObject::invokeMethod(web, "runJavaScript", Q_ARG(QString, script),
                                 Q_ARG(quint32, quint32(QWebEngineScript::ApplicationWorld))))
    return {};
  if (!QTest::qWaitFor([&] { return web->property("title").toString().startsWith(mark); }, app_test::kWaitBound)) return {};
  return web->property("title").toString();
}

// The web editor's page has loaded and its bridge has put the caret in the body.
bool webEditorReady(QQuickItem* web) {
  const QString script = QStringLiteral(
      "document.title = document.activeElement && document.activeElement.id === 'tovrinmail-root'"
      " ? 'ready' : 'loading'");
  return QTest::qWaitFor(
      [&] {
        return web->property("loadProgress").toInt() == 100 &&
               pageTitleAfter(web, script, QString()) == QStringLiteral("ready");
      },
      120000);
}

// Text put in at the web editor's caret from the bridge's world, as typing would, but with no
// event: the page has not reported it (as with keys typed a moment before); the page's title
// says when it is in. Key events synthesised on an offscreen X server never reach Chromium's
// renderer.
bool typeInWebEditor(QQuickItem* web, const QString& text) {
  const QString script = QStringLiteral(
                             "(function () { var root = document.getElementById('tovrinmail-root');"
                             " var selection = window.getSelection();"
                             " if (!selection.rangeCount || !root.contains(selection.getRangeAt(0).startContainer)) return;"
                             " selection.getRangeAt(0).insertNode(document.createTextNode('%1'));"
                             " document.title = 'typed %1'; })()")
                             .arg(text);
  if (!QMetaObject::invokeMethod(web, "runJavaScript", Q_ARG(QString, script),
                                 Q_ARG(quint32, quint32(QWebEngineScript::ApplicationWorld))))
    return false;
  return QTest::qWaitFor([&] { return web->property("title").toString() == QStringLiteral("typed ") + text; }, app_test::kWaitBound);
}

void typeKeys(QWindow* window, const QString& text) {
  for (const QChar ch : text) QTest::keyClick(window, ch.toLatin1());
}

// The decoded text parts of a message as the sink received it.
QString bodyTextOf(const std::string& data) {
  const auto parsed = mime::CoreMimeParser::shared().tryParse(Bytes(data.begin(), data.end())).parsed;
  return QString::fromStdString(parsed.plainText.value_or(std::string()) + "\n" + parsed.htmlText.value_or(std::string()));
}

// A calendar that answers availability from a table (the IMAP account has no calendar of its
// own); every other call is unused here.
class TableCalendar final : public CalendarProvider {
 public:
  std::vector<FreeBusyResult> answer;
  std::vector<std::vector<std::string>> asked;
  std::vector<std::pair<Instant, Instant>> windows;
  bool fail = false;
  std::vector<CalendarListEntry> listCalendars(const AccountID&, const std::string&) override { return {}; }
  CalendarSyncResult syncCalendar(const std::string&, const std::optional<SyncToken>&) override { return {}; }
  CalendarEvent createEvent(const CalendarEvent& e) override { return e; }
  CalendarEvent updateEvent(const CalendarEvent& e) override { return e; }
  void deleteEvent(const CalendarEvent&) override {}
  std::vector<FreeBusyResult> getFreeBusy(const std::vector<std::string>& attendees, Instant start,
                                          Instant end) override {
    std::lock_guard guard(lock);
    asked.push_back(attendees);
    windows.emplace_back(start, end);
    if (fail) throw std::runtime_error("calendar unreachable");
    return answer;
  }
  std::mutex lock;
};

// Zoom and Teams as the composer sees them: every call is recorded; creations can be held back
// and finished later, as a slow service would.
struct MeetingService {
  QStringList calls;
  std::int64_t nextZoom = 7;
  int nextTeams = 1;
  bool hold = false;
  std::vector<std::function<void()>> held;
  bool withUpdate = true;

  ComposeEditorState::Services::Meetings make() {
    ComposeEditorState::Services::Meetings m;
    m.isZoomEnabled = [](const AccountID&) { return QtFuture::makeReadyFuture(true); };
    m.isTeamsEnabled = [](const AccountID&) { return QtFuture::makeReadyFuture(true); };
    m.createZoom = [this](const AccountID&, const std::string& topic, Instant, Instant,
                          const std::optional<std::string>&) {
      calls << QStringLiteral("createZoom:") + QString::fromStdString(topic);
      ZoomMeetingResponse::MeetingResponse r;
      r.id = nextZoom++;
      r.joinUrl = "https://zoom.example/j/" + std::to_string(r.id);
      r.password = "pw";
      r.topic = topic;
      return deliver(r);
    };
    if (withUpdate)
      m.updateZoom = [this](const AccountID&, std::int64_t id, Instant, Instant, const std::string&) {
        calls << QStringLiteral("updateZoom:%1").arg(id);
        return QtFuture::makeReadyFuture();
      };
    m.deleteZoom = [this](const AccountID&, std::int64_t id) {
      calls << QStringLiteral("deleteZoom:%1").arg(id);
      return QtFuture::makeReadyFuture();
    };
    m.createTeams = [this](const AccountID&, const std::string& subject, Instant, Instant) {
      calls << QStringLiteral("createTeams:") + QString::fromStdString(subject);
      TeamsMeetingResponse::MeetingResponse r;
      r.id = "t" + std::to_string(nextTeams++);
      r.joinUrl = "https://teams.example/l/" + r.id;
      r.subject = subject;
      return deliver(r);
    };
    m.deleteTeams = [this](const AccountID&, const std::string& id) {
      calls << QStringLiteral("deleteTeams:") + QString::fromStdString(id);
      return QtFuture::makeReadyFuture();
    };
    return m;
  }
  template <class R>
  QFuture<R> deliver(R r) {
    auto promise = std::make_shared<QPromise<R>>();
    promise->start();
    auto finish = [promise, r] {
      promise->addResult(r);
      promise->finish();
    };
    if (hold)
      held.push_back(finish);
    else
      finish();
    return promise->future();
  }
  void release() {
    auto all = std::move(held);
    held.clear();
    for (auto& f : all) f();
  }
};

// One profile: the fixture's account (a real store, Dovecot, the sink) in a started model, the
// outbox over the same store, and the compose host with a window manager.
struct Profile {
  compose_test::World world;
  QTemporaryDir settingsDir;
  Preferences preferences{settingsDir.filePath(QStringLiteral("config/TovrinMail.json"))};
  std::unique_ptr<AppModel> model;
  std::unique_ptr<MailSending> sending;
  std::unique_ptr<QQmlApplicationEngine> engine;
  std::unique_ptr<WindowManager> windows;
  std::unique_ptr<ComposeHost> host;
  // The advisory the phishing checks would give; empty: none.
  QString advisory;
  int advisoryCalls = 0;
  std::optional<Message> selected;
  std::shared_ptr<TableCalendar> calendar = std::make_shared<TableCalendar>();
  MeetingService meetings;
  // The account lists whose sender names were asked for, one per composer opened.
  std::vector<std::vector<AccountID>> prefetched;
  // The reading road and each composer's autosave; nothing unless a test sets them.
  std::unique_ptr<MailReading> reading;
  std::function<ComposeController::Services()> controllerServices;
  // The rows of the message list on screen.
  std::vector<Message> shown;

  Profile() {
    AppModelOptions options;
    options.databasePath = QString::fromStdString(world.storePath);
    options.openStore = [store = world.store](const std::string&) -> std::shared_ptr<MailStore> { return store; };
    options.preferences = &preferences;
    model = std::make_unique<AppModel>(options);
    AppContext::setModel(model.get());
    sending = std::make_unique<MailSending>(world.store, model->corePool(), world.services());
    engine = std::make_unique<QQmlApplicationEngine>();
    engine->addImportPath(QStringLiteral("qrc:/"));
    windows = std::make_unique<WindowManager>(*engine);
    AppContext::setWindowManager(windows.get());
    ComposeHost::Services s;
    s.sending = [this] { return sending.get(); };
    s.advisory = [this](const AccountID&, const std::optional<std::string>&, const std::string&) {
      ++advisoryCalls;
      return QtFuture::makeReadyFuture(advisory.isEmpty() ? std::optional<QString>() : std::optional(advisory));
    };
    s.selectedMessage = [this] { return selected; };
    s.calendarProvider = [this](const AccountID& id) -> std::shared_ptr<CalendarProvider> {
      return id == world.account.id ? calendar : nullptr;
    };
    s.signatures = [](const AccountID&) { return std::pair<QString, QString>(); };
    s.meetings = meetings.make();
    s.prefetchSenderDisplayNames = [this](const std::vector<AccountID>& ids) { prefetched.push_back(ids); };
    s.reading = [this] { return reading.get(); };
    s.shownMessages = [this] { return shown; };
    s.controller = [this] { return controllerServices ? controllerServices() : ComposeController::Services(); };
    host = std::make_unique<ComposeHost>(*model, windows.get(), s);
    ComposeHost::setInstance(host.get());
  }
  ~Profile() {
    windows.reset();
    engine.reset();
    host.reset();
    reading.reset();
  }
  // The application's main window, loaded, shown and active; null when any of that failed.
  QQuickWindow* mainWindow() {
    engine->load(QUrl(QStringLiteral("qrc:/TovrinMail/Shell/Main.qml")));
    if (engine->rootObjects().isEmpty()) return nullptr;
    auto* window = qobject_cast<QQuickWindow*>(engine->rootObjects().constFirst());
    if (!window || !QTest::qWaitForWindowExposed(window, app_test::kWaitBound)) return nullptr;
    window->requestActivate();
    return QTest::qWaitForWindowActive(window, app_test::kWaitBound) ? window : nullptr;
  }
  // The inline composer filling a shown window of its own, made from `url`; null (the reason
  // logged) when the window could not be made.
  // Its `dark` property draws it in dark colours.
  std::unique_ptr<QObject> inlineComposerWindow(const char* url) {
    QQmlComponent component(engine.get());
    component.setData(
        "import QtQuick\nimport QtQuick.Controls\nimport TovrinMail.Compose\n"
        "ApplicationWindow { width: 900; height: 900; visible: true; property bool dark: false\n"
        "  palette.base: dark ? \"#1e1e1e\" : \"#ffffff\"; palette.text: dark ? \"#e6e6e6\" : \"#111111\"\n"
        "  ComposeInline { anchors.fill: parent } }",
        QUrl(QString::fromUtf8(url)));
    std::unique_ptr<QObject> root(component.create());
    if (!root) qWarning().noquote() << component.errorString();
    return root;
  }
  // Composers save their drafts to the account's server (its Drafts folder) and delete them there.
  void useServerDrafts() {
    auto provider = world.provider();
    controllerServices = [provider] {
      ComposeController::Services s;
      s.saveServerDraft = [provider](const MessageDraft& d) { return provider->saveDraft(d); };
      s.deleteServerDraft = [provider](const MessageID& id) { provider->deleteDraft(id); };
      return s;
    };
  }
  // Selects a message from Ann whose body is the text a reply quotes.
  void selectQuotedMessage(const char* id, const char* subject) {
    Message anchor(world.account.id, id);
    anchor.subject = subject;
    anchor.from = MailAddress{std::string("Ann"), "ann@example.org"};
    anchor.bodyPlain = "Quoted text";
    anchor.bodyHtml = SharedText(std::string("<p>Quoted text</p>"));
    selected = anchor;
  }
  bool started() {
    QSignalSpy finished(model.get(), &AppModel::bootstrapFinished);
    model->start();
    // The run may already have ended by the time the wait starts.
    return (!finished.isEmpty() || finished.wait(120000)) && model->accounts()->accountCount() == 1;
  }
  // A second account, so the From row shows.
  void addAccount(const char* address) {
    Account other;
    other.id = AccountID();
    other.displayName = "Home";
    other.emailAddress = address;
    world.store->upsertAccount(other);
    QSignalSpy changed(model->accounts(), &AccountState::accountsChanged);
    model->reloadFromStorage();
    QTRY_VERIFY_WITH_TIMEOUT(model->accounts()->accountCount() == 2, app_test::kWaitBound);
  }
  // A composer ready to send to the sink.
  ComposeEditorState* compose(const QString& subject, const QString& to = QStringLiteral("ann@example.org")) {
    ComposeEditorState* c = host->openCompose(ComposeDraftKind::newMessage());
    c->setHtmlEnabled(false);
    c->setTo(to);
    c->setSubject(subject);
    c->setBodyText(QStringLiteral("Hello"));
    return c;
  }
};

class ComposeViewTest : public QObject {
  Q_OBJECT

  QTemporaryDir config_;

 private slots:
  void initTestCase() {
    // The reminder settings live in the shared settings file: a throw-away one here.
    qputenv("XDG_CONFIG_HOME", config_.path().toUtf8());
    peers();
  }

  void titlesFromRowAndHtmlPolicy() {
    Profile p;
    QVERIFY(p.started());
    const AccountID work = p.world.account.id;
    Message anchor(work, "m1");
    anchor.subject = "Plans";
    anchor.from = MailAddress{std::string("Ann"), "ann@example.org"};
    struct Case {
      ComposeDraftKind kind;
      bool meeting;
      const char* title;
      bool fromEnabled;
    };
    const Case cases[] = {
        {ComposeDraftKind::newMessage(), false, "New Message", true},
        {ComposeDraftKind::reply(anchor), false, "Reply", false},
        {ComposeDraftKind::replyAll(anchor), false, "Reply All", false},
        {ComposeDraftKind::forward(anchor), false, "Forward", false},
        {ComposeDraftKind::editDraft(anchor), false, "Draft", true},
        {ComposeDraftKind::reply(anchor), true, "Meeting request", false},
    };
    for (const auto& c : cases) {
      ComposeSession s;
      s.kind = c.kind;
      s.isMeetingInvite = c.meeting;
      QCOMPARE(ComposeEditorState::headerTitleFor(s), QString::fromUtf8(c.title));
    }
    // The menu commands reach the host: nothing selected opens nothing for a reply.
    p.model->commands()->openComposeForSelection(QStringLiteral("reply"));
    QVERIFY(p.host->inlineComposer() == nullptr);
    // A mailto: link clicked elsewhere (an event's description) opens a new message to it.
    p.model->commands()->openMailtoCompose(QUrl(QStringLiteral("mailto:pat@example.org?subject=Agenda")));
    QVERIFY(p.host->inlineComposer());
    QCOMPARE(p.host->inlineComposer()->session().to, QStringLiteral("pat@example.org"));
    QCOMPARE(p.host->inlineComposer()->session().subject, QStringLiteral("Agenda"));
    p.model->commands()->openNewCompose();
    QVERIFY(p.host->inlineComposer());
    QCOMPARE(p.host->inlineComposer()->headerTitle(), QStringLiteral("New Message"));
    anchor.attachments = {MessageAttachment{"plan.pdf", "application/pdf", 3, std::nullopt, std::string("YWJj")}};
    p.selected = anchor;
    p.model->commands()->openComposeForSelection(QStringLiteral("forward"));
    QCOMPARE(p.host->inlineComposer()->headerTitle(), QStringLiteral("Forward"));
    QCOMPARE(p.host->inlineComposer()->attachmentCountText(), QStringLiteral("1 file"));
    ComposeEditorState* reply = p.host->openCompose(ComposeDraftKind::reply(anchor));
    QCOMPARE(reply->headerTitle(), QStringLiteral("Reply"));
    QVERIFY(!reply->fromEnabled());
    // One account: no From row; the rich editor goes to the session's account.
    QVERIFY(!reply->fromVisible());
    QCOMPARE(reply->htmlPolicySenderEmail(), QString::fromStdString(p.world.account.emailAddress));

    p.addAccount("me@home.example");
    ComposeEditorState* fresh = p.host->openCompose(ComposeDraftKind::newMessage());
    QVERIFY(fresh->fromVisible());
    QVERIFY(fresh->fromEnabled());
    QCOMPARE(fresh->fromAccounts().size(), 2);
    const QString home = fresh->fromAccounts().at(1).toMap().value(QStringLiteral("id")).toString();
    fresh->setFromAccountId(home);
    QCOMPARE(fresh->fromAccountId(), home);
    QCOMPARE(fresh->htmlPolicySenderEmail(), QStringLiteral("me@home.example"));
    // A sending account that no longer exists still governs the editor, with no address.
    ComposeSession gone = fresh->session();
    gone.sendingAccountId = AccountID();
    fresh->controller().edit(gone, false);
    QVERIFY(fresh->htmlEditorAvailable());
    QCOMPARE(fresh->htmlPolicySenderEmail(), QString());
    // From an account's menu: a new message with that account as the sender.
    p.host->openNewFrom(AccountID(*Uuid::parse(home.toStdString())));
    QCOMPARE(p.host->inlineComposer()->headerTitle(), QStringLiteral("New Message"));
    QCOMPARE(p.host->inlineComposer()->fromAccountId(), home);
  }

  // Rows synced from Dovecot and cut down to list data, as after a headers-first sync: a reply
  // quotes the body, a forward and an edited draft carry the attachments with their contents,
  // and the edited draft's autosave replaces the server copy with everything it held.
  void repliesForwardsAndDraftsLoadTheirListRows() {
    Profile p;
    QVERIFY(p.started());
    auto& dovecot = peers().dovecot;
    const std::string attachment =
        "--m\r\nContent-Type: text/csv; name=\"q.csv\"\r\nContent-Disposition: attachment; filename=\"q.csv\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nYSxiCjEsMgo=\r\n--m--\r\n";
    dovecot.seed_message("INBOX",
                         "From: Ana <ana@example.org>\r\nTo: " + p.world.account.emailAddress +
                             "\r\nSubject: Road figures\r\nMessage-ID: <road-figures@example.org>\r\n"
                             "Date: Tue, 15 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
                             "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n"
                             "--m\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe figures are attached.\r\n" +
                             attachment);
    dovecot.seed_message("Drafts",
                         "From: " + p.world.account.emailAddress +
                             "\r\nTo: bob@example.org\r\nCc: =?UTF-8?B?Q2zDqW1lbmNl?= <clem@example.org>,\r\n dan@example.org"
                             "\r\nSubject: Road draft\r\nMessage-ID: <road-draft@example.org>\r\n"
                             "Date: Tue, 15 Dec 2026 11:00:00 +0000\r\nMIME-Version: 1.0\r\n"
                             "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n"
                             "--m\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nHalf-written plan.\r\n" +
                             attachment,
                         {"\\Draft"});
    const AccountID work = p.world.account.id;
    tovrin_bindings::CoreSyncSession sync(p.world.storePath, work.uuidString(), "imapSmtp", p.world.secrets);
    sync.refreshMailboxesJson();
    const std::vector<Mailbox> folders{Mailbox(std::nullopt, work, "INBOX", "Inbox", MailboxRole::inbox),
                                       Mailbox(std::nullopt, work, "Drafts", "Drafts", MailboxRole::drafts)};
    p.model->replaceMailboxesInPlace(work, folders);
    std::map<std::string, Message> rows;
    for (const auto& folder : folders) {
      sync.refreshMailboxJson(nlohmann::json{{"accountId", work.rawValue.lowerText()},
                                             {"providerMailboxId", folder.id.providerMailboxId}}
                                  .dump());
      std::vector<Message> listed;
      for (Message row : p.world.store->listMessages(folder.id)) {
        if (row.subject != "Road figures" && row.subject != "Road draft") continue;
        row.bodyHtml.reset();
        row.bodyPlain.reset();
        row.rawRFC822.reset();
        row.attachments.clear();
        row.storeHasBodyPayload = false;
        row.attachmentMetadataConfirmed = false;
        p.world.store->deleteMessage(row.id);
        p.world.store->upsertMessage(row);
        rows[row.subject] = row;
        listed.push_back(row);
      }
      p.model->commitMailboxMessageList(folder.id, listed, nullptr);
    }
    QCOMPARE(rows.size(), std::size_t(2));
    QVERIFY(!p.world.store->loadMessage(rows["Road draft"].id)->bodyPlain);
    auto provider = p.world.provider();
    MailReading::Hooks fetch;
    fetch.mailFetcher = [provider](const AccountID&) -> std::function<Message(const MessageID&)> {
      return [provider](const MessageID& id) { return provider->fetchMessage(id); };
    };
    p.reading = makeModelMailReading(*p.model, fetch);
    p.controllerServices = [provider] {
      ComposeController::Services s;
      s.saveServerDraft = [provider](const MessageDraft& d) { return provider->saveDraft(d); };
      s.deleteServerDraft = [provider](const MessageID& id) { provider->deleteDraft(id); };
      return s;
    };
    const std::string csv = QByteArray("a,b\n1,2\n").toBase64().toStdString();

    await(p.host->openForMessage(QStringLiteral("reply"), rows["Road figures"]));
    ComposeEditorState* reply = p.host->inlineComposer();
    QVERIFY(reply);
    QCOMPARE(reply->headerTitle(), QStringLiteral("Reply"));
    QVERIFY2(reply->session().bodyText.contains(QStringLiteral("The figures are attached.")),
             qPrintable(reply->session().bodyText));
    QVERIFY(reply->session().attachments.empty());

    await(p.host->openForMessage(QStringLiteral("forward"), rows["Road figures"]));
    const ComposeSession forward = p.host->inlineComposer()->session();
    QVERIFY(forward.bodyText.contains(QStringLiteral("The figures are attached.")));
    QCOMPARE(forward.attachments.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(forward.attachments[0].filename), QStringLiteral("q.csv"));
    QVERIFY(forward.attachments[0].dataBase64.value_or("") == csv);

    // Its body stored now and the list back to list data: the message is read from the store
    // with an empty source standing in for its own, and the forward's attachment still comes
    // with its contents, from the stored source.
    p.model->commitMailboxMessageList(folders[0].id, {rows["Road figures"]}, nullptr);
    await(p.host->openForMessage(QStringLiteral("forward"), rows["Road figures"]));
    const ComposeSession fromStore = p.host->inlineComposer()->session();
    QCOMPARE(fromStore.attachments.size(), std::size_t(1));
    QVERIFY(fromStore.attachments[0].dataBase64.value_or("") == csv);

    // A newer request wins over a load still under way.
    const auto late = p.host->openForMessage(QStringLiteral("reply"), rows["Road figures"]);
    ComposeEditorState* fresh = p.host->openCompose(ComposeDraftKind::newMessage());
    await(late);
    QCOMPARE(p.host->inlineComposer(), fresh);

    const Message draftRow = rows["Road draft"];
    await(p.host->openForMessage(QStringLiteral("editDraft"), draftRow));
    ComposeEditorState* edit = p.host->inlineComposer();
    QCOMPARE(edit->headerTitle(), QStringLiteral("Draft"));
    QCOMPARE(edit->session().serverDraftMessageId, std::optional(draftRow.id));
    // The folder listing names the recipients as the draft's own header does.
    QCOMPARE(draftRow.to.size(), std::size_t(1));
    QCOMPARE(draftRow.cc.size(), std::size_t(2));
    QCOMPARE(edit->session().to, QStringLiteral("bob@example.org"));
    QCOMPARE(edit->session().cc, QStringLiteral("clem@example.org, dan@example.org"));
    QVERIFY(edit->session().bodyText.contains(QStringLiteral("Half-written plan.")));
    QCOMPARE(edit->session().attachments.size(), std::size_t(1));
    edit->setSubject(QStringLiteral("Road draft, revised"));
    edit->controller().flushAutosave();
    await(edit->controller().autosaveIdle());
    const auto savedId = edit->controller().session().serverDraftMessageId;
    QVERIFY(savedId && *savedId != draftRow.id);
    // The server holds one copy: the revised subject with the body and the attachment it held.
    const auto copies = serverDraftsWith("Subject: Road draft");
    QCOMPARE(copies.size(), std::size_t(1));
    QVERIFY(copies[0].find("Subject: Road draft, revised") != std::string::npos);
    Message saved(work, "saved");
    saved.rawRFC822 = Bytes(copies[0].begin(), copies[0].end());
    saved = mime::messageApplyingDecodedRFC822(saved);
    QVERIFY(saved.bodyPlain && saved.bodyPlain->find("Half-written plan.") != std::string::npos);
    QCOMPARE(saved.attachments.size(), std::size_t(1));
    const auto decoded = mime::decodeAttachment(*saved.rawRFC822, saved.attachments[0].partIndex.value_or(-1));
    QVERIFY(decoded);
    QVERIFY(std::string(decoded->data.begin(), decoded->data.end()) == "a,b\n1,2\n");
    edit->controller().discard(false);

    // A draft whose body cannot be loaded goes on as a new draft, never over the server's copy.
    p.reading.reset();
    await(p.host->openForMessage(QStringLiteral("editDraft"), draftRow));
    QVERIFY(!p.host->inlineComposer()->session().serverDraftMessageId);
    QVERIFY(p.host->inlineComposer()->session().attachments.empty());
  }

  // A composer opened before its account's providers were made (an account just added, the
  // providers still being built): once the registry holds them, its autosave reaches the
  // account's server Drafts, and discarding removes the draft there.
  void aComposerOpenedBeforeItsAccountsProvidersSavesItsDraftOnceTheyAreMade() {
    Profile p;
    QVERIFY(p.started());
    // The server's Drafts folder exists (whichever test runs first).
    peers().dovecot.seed_message("Drafts", "From: a@example.org\r\nSubject: Older draft\r\n\r\nolder\r\n", {"\\Draft"});
    AccountProviderRegistry registry;
    p.controllerServices = [&registry] { return registryComposeServices(registry); };
    const std::string subject = "Subject: Draft before the providers";
    ComposeEditorState* c = p.compose(QStringLiteral("Draft before the providers"));
    c->controller().flushAutosave();
    await(c->controller().autosaveIdle());
    QCOMPARE(serverDraftsWith(subject).size(), std::size_t(0));

    AccountProviderSet providers;
    providers.mail[p.world.account.id] = p.world.provider();
    registry.replaceContent(std::move(providers));
    c->setBodyText(QStringLiteral("Typed once the providers were made"));
    c->controller().flushAutosave();
    await(c->controller().autosaveIdle());
    const auto copies = serverDraftsWith(subject);
    QCOMPARE(copies.size(), std::size_t(1));
    QVERIFY(copies[0].find("Typed once the providers were made") != std::string::npos);
    QVERIFY(c->controller().session().serverDraftMessageId);
    await(c->controller().discard(true));
    QCOMPARE(serverDraftsWith(subject).size(), std::size_t(0));
  }

  // A reply quotes its conversation from the list on screen, whose rows hold only previews:
  // each message is quoted whole, as the store holds it, never its preview cut off.
  void aReplyQuotesTheConversationWholeNotItsPreviews() {
    Profile p;
    QVERIFY(p.started());
    const AccountID work = p.world.account.id;
    const MailboxID inbox(work, "INBOX");
    p.world.store->upsertMailbox(Mailbox(std::nullopt, work, "INBOX", "Inbox", MailboxRole::inbox));
    const auto stored = [&](const char* id, const char* subject, const char* name, std::int64_t at, std::string body) {
      Message m(work, id);
      m.subject = subject;
      m.from = MailAddress{std::string(name), std::string(id) + "@example.org"};
      m.to = {MailAddress{std::nullopt, p.world.account.emailAddress}};
      m.receivedAt = instantFromUnixSeconds(at);
      m.mailboxIds = {inbox};
      m.threadId = std::string("budget");
      m.internetMessageId = "<" + std::string(id) + "@example.org>";
      m.snippet = body.substr(0, 40);
      m.bodyPlain = std::move(body);
      m.storeHasBodyPayload = true;
      m.attachmentMetadataConfirmed = true;
      p.world.store->upsertMessage(m);
      // The list's row: no body, its preview only.
      m.bodyPlain.reset();
      m.storeHasBodyPayload = false;
      return m;
    };
    std::string notes;
    for (int i = 0; i < 30; ++i) notes += "Line " + std::to_string(i) + " of the budget notes.\n";
    const Message first = stored("ann", "Budget", "Ann", 1765000000, notes + "End of the first.");
    const Message second = stored("bob", "Re: Budget", "Bob", 1765003600, "Agreed.\n" + notes + "End of the second.");
    p.shown = {second, first};
    MailReading::Hooks fetch;
    fetch.mailFetcher = [](const AccountID&) -> std::function<Message(const MessageID&)> {
      return [](const MessageID&) -> Message { throw std::runtime_error("not on the server"); };
    };
    p.reading = makeModelMailReading(*p.model, fetch);

    await(p.host->openForMessage(QStringLiteral("reply"), second));
    ComposeEditorState* reply = p.host->inlineComposer();
    QVERIFY(reply);
    const ComposeSession& s = reply->session();
    for (const char* end : {"End of the first.", "End of the second."}) {
      QVERIFY2(s.bodyText.contains(QLatin1String(end)), qPrintable(s.bodyText));
      QVERIFY2(s.bodyHtml.contains(QLatin1String(end)), qPrintable(s.bodyHtml));
    }
    QCOMPARE(s.bodyText.count(QStringLiteral("Line 29 of the budget notes.")), 2);
  }

  // Quitting with two composers open, one inline and one in its own window, each with an edit
  // the autosave has not taken yet: both texts reach the server's Drafts, also when the window
  // closes (as quitting closes every window) while its save runs.
  void quittingSavesEveryOpenComposersTextAsADraft() {
    Profile p;
    QVERIFY(p.started());
    // The server's Drafts folder exists (whichever test runs first).
    peers().dovecot.seed_message("Drafts", "From: a@example.org\r\nSubject: Older draft\r\n\r\nolder\r\n", {"\\Draft"});
    auto provider = p.world.provider();
    auto failures = std::make_shared<QStringList>();
    p.controllerServices = [provider, failures] {
      ComposeController::Services s;
      s.saveServerDraft = [provider](const MessageDraft& d) { return provider->saveDraft(d); };
      s.deleteServerDraft = [provider](const MessageID& id) { provider->deleteDraft(id); };
      s.logDraftFailure = [failures](const QString& error) { failures->append(error); };
      return s;
    };
    p.compose(QStringLiteral("Quit draft in a window"))->popOut();
    QTRY_COMPARE(p.host->popOutCount(), 1);
    const QString windowId = p.host->popOutSessionIds().at(0);
    ComposeEditorState* windowed = p.host->popOutComposer(windowId);
    QVERIFY(windowed);
    windowed->setBodyText(QStringLiteral("Typed in the window before quitting"));
    p.compose(QStringLiteral("Quit draft inline"))->setBodyText(QStringLiteral("Typed inline before quitting"));

    const QFuture<void> saved = p.host->flushDrafts();
    QQuickWindow* window = p.windows->window(WindowManager::Kind::compose, windowId);
    QVERIFY(window);
    window->close();
    await(saved);
    QVERIFY2(failures->isEmpty(), qPrintable(failures->join(u'\n')));
    struct Case {
      const char* subject;
      const char* body;
    };
    for (const Case& c : {Case{"Quit draft in a window", "Typed in the window before quitting"},
                          Case{"Quit draft inline", "Typed inline before quitting"}}) {
      const auto copies = serverDraftsWith(std::string("Subject: ") + c.subject + "\n");  // stored with LF ends
      QVERIFY2(copies.size() == 1, c.subject);
      Message draft(p.world.account.id, "saved");
      draft.rawRFC822 = Bytes(copies[0].begin(), copies[0].end());
      draft = mime::messageApplyingDecodedRFC822(draft);
      QVERIFY2(draft.bodyPlain && draft.bodyPlain->find(c.body) != std::string::npos, c.subject);
    }
  }

  // Asked to quit with edits not yet saved, the application waits for their drafts. Saved, the
  // composers close and the quit goes on. Not saved (the IMAP server unreachable), it does not:
  // every composer stays open with why, its window shown, as closing it would, and only a second
  // request to quit goes on.
  void aQuitWaitsForDraftsAndStopsWhenOneCannotBeSaved() {
    struct Case {
      const char* subject;
      bool serverAway;
    };
    for (const Case& c : {Case{"Held quit, server away", true}, Case{"Held quit, server there", false}}) {
      Profile p;
      QVERIFY(p.started());
      peers().dovecot.seed_message("Drafts", "From: a@example.org\r\nSubject: Older draft\r\n\r\nolder\r\n", {"\\Draft"});
      p.useServerDrafts();
      std::optional<compose_test::ImapClosed> away;
      if (c.serverAway) away.emplace(*p.world.secrets);
      const QString subject = QString::fromUtf8(c.subject);
      p.compose(subject + QStringLiteral(" in a window"))->popOut();
      QTRY_COMPARE(p.host->popOutCount(), 1);
      const QString windowId = p.host->popOutSessionIds().at(0);
      QPointer<ComposeEditorState> windowed = p.host->popOutComposer(windowId);
      QVERIFY(windowed);
      windowed->setBodyText(QStringLiteral("Typed in the window before quitting"));
      QPointer<ComposeEditorState> inlined = p.compose(subject + QStringLiteral(" inline"));
      inlined->setBodyText(QStringLiteral("Typed inline before quitting"));

      QSignalSpy answered(p.host.get(), &ComposeHost::heldQuitSaved);
      QVERIFY2(p.host->holdQuit(), c.subject);
      QTRY_VERIFY_WITH_TIMEOUT(!answered.isEmpty(), app_test::kWaitBound);
      QCOMPARE(answered.size(), 1);
      QCOMPARE(answered.at(0).at(0).toBool(), !c.serverAway);
      if (c.serverAway) {
        for (const auto& shown : {inlined, windowed}) {
          QVERIFY(shown && !shown->isClosed());
          QTRY_VERIFY(shown->closePrompt().startsWith(
              QStringLiteral("This message is not saved. The draft could not be saved: ")));
          QVERIFY(shown->closePromptCanSave());
        }
        QCOMPARE(p.host->inlineComposer(), inlined.data());
        QQuickWindow* window = p.windows->window(WindowManager::Kind::compose, windowId);
        QVERIFY(window && window->isVisible());
        QVERIFY(serverDraftsWith(std::string("Subject: ") + c.subject).empty());
        // Asked again, the quit goes on; quitting still saves what it can.
        QVERIFY(!p.host->holdQuit());
      } else {
        QTRY_VERIFY(!p.host->inlineComposer());
        QTRY_COMPARE(p.host->popOutCount(), 0);
        for (const char* where : {" in a window", " inline"})
          QCOMPARE(serverDraftsWith(std::string("Subject: ") + c.subject + where + "\n").size(), std::size_t(1));
      }
      await(p.host->flushDrafts());
    }
  }

  // A refused quit lets the next one go on only for what it refused: the same composers, nothing
  // changed in them since. A composer typed in since, or one opened since, is held again (and,
  // refused again, that refusal is what the next quit goes on from).
  void aQuitGoesOnAfterARefusalOnlyForWhatItRefused() {
    struct Case {
      const char* since;
      bool heldAgain;
    };
    for (const Case& c : {Case{"nothing", false}, Case{"the same text set again", false},
                          Case{"typed in the window", true}, Case{"a composer opened", true}}) {
      Profile p;
      QVERIFY(p.started());
      p.useServerDrafts();
      compose_test::ImapClosed away(*p.world.secrets);
      p.compose(QStringLiteral("Refused quit"))->popOut();
      QTRY_COMPARE(p.host->popOutCount(), 1);
      QPointer<ComposeEditorState> windowed = p.host->popOutComposer(p.host->popOutSessionIds().at(0));
      QVERIFY(windowed);
      windowed->setBodyText(QStringLiteral("Typed before the first quit"));
      QSignalSpy answered(p.host.get(), &ComposeHost::heldQuitSaved);
      QVERIFY(p.host->holdQuit());
      QTRY_VERIFY_WITH_TIMEOUT(!answered.isEmpty(), app_test::kWaitBound);
      QCOMPARE(answered.takeFirst().at(0).toBool(), false);
      QVERIFY(windowed && !windowed->isClosed());

      const QString since = QString::fromUtf8(c.since);
      if (since == QStringLiteral("the same text set again"))
        windowed->setBodyText(QStringLiteral("Typed before the first quit"));
      if (since == QStringLiteral("typed in the window"))
        windowed->setBodyText(QStringLiteral("Typed after the refusal"));
      QPointer<ComposeEditorState> opened;
      if (since == QStringLiteral("a composer opened")) {
        opened = p.compose(QStringLiteral("Opened after the refusal"));
        QVERIFY(opened && opened->controller().hasUnsavedEdits());
      }
      QCOMPARE(p.host->holdQuit(), c.heldAgain);
      if (c.heldAgain) {
        QTRY_VERIFY_WITH_TIMEOUT(!answered.isEmpty(), app_test::kWaitBound);
        QCOMPARE(answered.takeFirst().at(0).toBool(), false);
        QVERIFY(windowed && !windowed->isClosed());
        if (opened) QVERIFY(!opened->isClosed());
        // Refused again with nothing changed since: now the quit goes on.
        QVERIFY(!p.host->holdQuit());
      }
      QVERIFY(answered.isEmpty());
      await(p.host->flushDrafts());
    }
  }

  void domainStripFollowsToAndCc() {
    Profile p;
    QVERIFY(p.started());
    ComposeEditorState* c = p.host->openCompose(ComposeDraftKind::newMessage());
    const QString own = QString::fromStdString(p.world.account.emailAddress);
    const QString ownDomain = own.section(QLatin1Char('@'), 1);
    struct Case {
      QString to, cc, bcc;
      QString domains;  // empty: no strip
    };
    const Case cases[] = {
        {QStringLiteral("a@") + ownDomain, {}, {}, {}},
        {QStringLiteral("A@") + ownDomain.toUpper(), {}, {}, {}},
        {QStringLiteral("Ann <ann@mail.b-org.co.uk>, c@a-org.co.uk, d@x.a-org.co.uk"), {}, {}, QStringLiteral("a-org.co.uk, b-org.co.uk")},
        {QStringLiteral("x@zeta.org, y@zeta.org"), QStringLiteral("Bob"), {}, QStringLiteral("zeta.org")},
        {{}, {}, QStringLiteral("hidden@elsewhere.org"), {}},
        {QStringLiteral("\"Lee, Ann\" <ann@mail.partner.org>"), {}, {}, QStringLiteral("partner.org")},
    };
    for (const auto& k : cases) {
      c->setTo(k.to);
      c->setCc(k.cc);
      c->setBcc(k.bcc);
      const QStringList lines = c->domainWarnings();
      if (k.domains.isEmpty()) {
        QVERIFY2(lines.isEmpty(), qPrintable(k.to));
      } else {
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.at(0), QStringLiteral("To/Cc include registrable domain(s) outside your sending account (") +
                                  k.domains + QStringLiteral("). Confirm you meant to email those addresses."));
      }
    }
  }

  void attachmentsFromRealFiles() {
    Profile p;
    QVERIFY(p.started());
    QTemporaryDir dir;
    const auto write = [&](const QString& name, const QByteArray& data) {
      QFile f(dir.filePath(name));
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(data);
    };
    write(QStringLiteral("notes.txt"), "hello");
    write(QStringLiteral("README"), "x");
    write(QStringLiteral("blob.zzqq"), QByteArray(3, '\0'));
    QDir(dir.path()).mkdir(QStringLiteral("folder"));
    ComposeEditorState* c = p.host->openCompose(ComposeDraftKind::newMessage());
    QCOMPARE(c->attachmentCountText(), QString());
    const auto url = [&](const char* name) { return QUrl::fromLocalFile(dir.filePath(QString::fromUtf8(name))); };
    // A web address is skipped; two unreadable entries leave only the second one's message.
    await(c->addAttachmentFiles({url("notes.txt"), QUrl(QStringLiteral("https://example.org/x")), url("missing.pdf"),
                                 url("README"), url("folder"), url("blob.zzqq"), url("notes.txt")}));
    const auto& list = c->session().attachments;
    QCOMPARE(list.size(), std::size_t(4));
    struct Want {
      const char* name;
      const char* type;
      std::int64_t size;
    };
    const Want want[] = {{"notes.txt", "text/plain", 5},
                         {"README", "application/octet-stream", 1},
                         {"blob.zzqq", "application/octet-stream", 3},
                         {"notes.txt", "text/plain", 5}};
    for (std::size_t i = 0; i < 4; ++i) {
      QCOMPARE(list[i].filename, std::string(want[i].name));
      QCOMPARE(list[i].mimeType, std::string(want[i].type));
      QCOMPARE(list[i].sizeBytes, want[i].size);
    }
    QCOMPARE(QByteArray::fromBase64(QByteArray::fromStdString(*list[0].dataBase64)), QByteArray("hello"));
    QVERIFY2(c->errorText().startsWith(QStringLiteral("Could not attach folder: ")), qPrintable(c->errorText()));
    QCOMPARE(c->attachmentCountText(), QStringLiteral("4 files"));
    c->removeAttachment(0);
    c->removeAttachment(1);
    QCOMPARE(c->session().attachments.size(), std::size_t(2));
    QCOMPARE(c->session().attachments[0].filename, std::string("README"));
    QCOMPARE(c->session().attachments[1].filename, std::string("notes.txt"));
    c->removeAttachment(1);
    QCOMPARE(c->attachmentCountText(), QStringLiteral("1 file"));
    // A drop without files is refused; one with a file is taken.
    QVERIFY(!c->handleDrop({QUrl(QStringLiteral("https://example.org/a.png"))}));
    QVERIFY(c->handleDrop({url("notes.txt")}));
    QTRY_COMPARE_WITH_TIMEOUT(c->session().attachments.size(), std::size_t(2), app_test::kWaitBound);
  }

  void autocompleteAndPickerWriteEntries() {
    Profile p;
    QVERIFY(p.started());
    const AccountID work = p.world.account.id;
    p.world.store->recordRecentRecipient("ann@example.org", "Ann Archer", work);
    Contact lee(std::nullopt, work, "c1", "Lee, Ann");
    lee.emails = {"lee@example.org"};
    p.world.store->upsertContact(lee);
    Contact nameOnly(std::nullopt, work, "c2", "Nobody Known");
    p.world.store->upsertContact(nameOnly);

    // Before typing: the recent recipient and the contacts are offered under To.
    ComposeEditorState* c = p.host->openCompose(ComposeDraftKind::newMessage());
    QTRY_VERIFY_WITH_TIMEOUT(!c->suggestions(QStringLiteral("to")).empty(), app_test::kWaitBound);
    QCOMPARE(c->suggestions(QStringLiteral("to")).front().email, std::string("ann@example.org"));

    // Typing a fragment; choosing replaces it; a quoted name keeps its comma.
    c->setTo(QStringLiteral("Lee"));
    QTRY_VERIFY_WITH_TIMEOUT(!c->suggestions(QStringLiteral("to")).empty() &&
                                 c->suggestions(QStringLiteral("to")).front().email == "lee@example.org",
                             app_test::kWaitBound);
    c->chooseSuggestion(QStringLiteral("to"), 0);
    QCOMPARE(c->to(), QStringLiteral("\"Lee, Ann\" <lee@example.org>"));
    QVERIFY(c->suggestions(QStringLiteral("to")).empty());
    c->setTo(c->to() + QStringLiteral(",  ar"));
    QTRY_VERIFY_WITH_TIMEOUT(!c->suggestions(QStringLiteral("to")).empty(), app_test::kWaitBound);
    c->chooseSuggestion(QStringLiteral("to"), 0);
    QCOMPARE(c->to(), QStringLiteral("\"Lee, Ann\" <lee@example.org>, Ann Archer <ann@example.org>"));
    // A finished address asks nothing.
    c->setCc(QStringLiteral("x@y.org"));
    QVERIFY(c->suggestions(QStringLiteral("cc")).empty());

    // The picker: heading, results, several picks into one row; a name-only entry that
    // resolves to nothing writes nothing.
    c->setCc(QString());
    c->openPicker(QStringLiteral("cc"));
    QVERIFY(c->pickerOpen());
    QCOMPARE(c->pickerHeading(), QStringLiteral("Add Cc Recipients"));
    QTRY_VERIFY_WITH_TIMEOUT(c->pickerResultList().size() >= 3, app_test::kWaitBound);
    int nameOnlyRow = -1;
    for (int i = 0; i < int(c->pickerResultList().size()); ++i)
      if (c->pickerResultList()[i].email.empty()) nameOnlyRow = i;
    QVERIFY(nameOnlyRow >= 0);
    c->choosePickerResult(0);
    c->choosePickerResult(0);
    QCOMPARE(c->cc(), QStringLiteral("Ann Archer <ann@example.org>, Ann Archer <ann@example.org>"));
    c->choosePickerResult(nameOnlyRow);
    c->setPickerQuery(QStringLiteral("zzzz"));
    QTRY_VERIFY_WITH_TIMEOUT(c->pickerResultList().empty(), app_test::kWaitBound);
    QCOMPARE(c->pickerPlaceholder(), QStringLiteral("No results"));
    c->setPickerQuery(QStringLiteral("z"));
    QCOMPARE(c->pickerPlaceholder(), QStringLiteral("Type to search directory"));
    c->clearPickerQuery();
    QTRY_VERIFY_WITH_TIMEOUT(c->pickerResultList().size() >= 3, app_test::kWaitBound);
    c->closePicker();
    QVERIFY(!c->pickerOpen());
    QCOMPARE(c->cc(), QStringLiteral("Ann Archer <ann@example.org>, Ann Archer <ann@example.org>"));

    // The filled composer cannot save a draft here (no draft service): the next one waits until
    // the user has answered.
    p.host->openMeetingInvite(AppClock::nowLocal(), QString());
    QTRY_VERIFY_WITH_TIMEOUT(!c->closePrompt().isEmpty(), app_test::kWaitBound);
    QCOMPARE(p.host->inlineComposer(), c);
    c->discardAndClose();
    ComposeEditorState* meeting = p.host->inlineComposer();
    QVERIFY(meeting && meeting != c);
    QVERIFY(meeting->isMeetingInvite());
    meeting->openPicker(QStringLiteral("to"));
    QCOMPARE(meeting->pickerHeading(), QStringLiteral("Add Required Recipients"));
    meeting->openPicker(QStringLiteral("bcc"));
    QCOMPARE(meeting->pickerHeading(), QStringLiteral("Add Bcc Recipients"));
  }

  void sendChecksStopBeforeAnythingLeaves() {
    Profile p;
    QVERIFY(p.started());
    struct Case {
      const char* subject;
      QString to, cc, bcc;
      bool meeting;
      bool noAccount;
      QString error;
    };
    const Case cases[] = {
        {"Check none", QStringLiteral("ann@example.org"), {}, {}, false, true, QStringLiteral("Select an account first.")},
        {"Check cc only", {}, QStringLiteral("ann@example.org"), {}, false, false,
         QStringLiteral("Please enter at least one recipient in To.")},
        {"Check bcc", QStringLiteral("ann@example.org"), {}, QStringLiteral("Zed"), false, false,
         QStringLiteral("Could not find an email address for \"Zed\". Pick a contact from the directory picker or "
                        "enter an email address.")},
        {"Check times", QStringLiteral("ann@example.org"), {}, {}, true, false,
         QStringLiteral("End time must be after start time.")},
    };
    for (const auto& k : cases) {
      ComposeEditorState* c = p.compose(QString::fromUtf8(k.subject), k.to);
      c->setCc(k.cc);
      c->setBcc(k.bcc);
      ComposeSession s = c->session();
      if (k.noAccount) {
        s.sendingAccountId.reset();
        p.model->accounts()->setSelectedAccountId(std::nullopt);
      }
      s.isMeetingInvite = k.meeting;
      c->controller().edit(s, false);
      QCOMPARE(int(await(c->sendNow())), int(MailSending::Outcome::failed));
      QCOMPARE(c->errorText(), k.error);
      QVERIFY(!c->isSending());
      QCOMPARE(p.advisoryCalls, 0);
      QCOMPARE(delivered(QString::fromUtf8(k.subject)), std::size_t(0));
    }
    QVERIFY(p.world.outbox().empty());
  }

  void advisoryHoldsTheSendUntilSendAnyway() {
    Profile p;
    QVERIFY(p.started());
    p.advisory = QString::fromUtf8(kAdvisory);
    ComposeEditorState* c = p.compose(QStringLiteral("Advised"));
    QSignalSpy closed(c, &ComposeEditorState::closeRequested);
    QCOMPARE(int(await(c->sendNow())), int(MailSending::Outcome::failed));
    QCOMPARE(c->outboundSecurityBanner(), QString::fromUtf8(kAdvisory));
    QVERIFY(!c->isSending());
    QCOMPARE(c->errorText(), QString());
    // Dismiss hides it; the next Send asks again.
    c->dismissAdvisory();
    QCOMPARE(c->outboundSecurityBanner(), QString());
    QVERIFY(!c->sendBypassesOutboundSecurityWarning());
    await(c->sendNow());
    QCOMPARE(p.advisoryCalls, 2);
    QCOMPARE(c->outboundSecurityBanner(), QString::fromUtf8(kAdvisory));
    QCOMPARE(delivered(QStringLiteral("Advised")), std::size_t(0));
    // Send anyway skips it once, and the message goes out once.
    c->sendAnyway();
    QVERIFY(closed.count() == 1 || closed.wait(120000));
    QCOMPARE(p.advisoryCalls, 2);
    QVERIFY(peers().sink.wait_for_messages(1, std::chrono::seconds(60)));
    QTRY_COMPARE_WITH_TIMEOUT(delivered(QStringLiteral("Advised")), std::size_t(1), app_test::kWaitBound);
    QTRY_VERIFY_WITH_TIMEOUT(p.host->inlineComposer() == nullptr, app_test::kWaitBound);
  }

  void doublePressSendsOnce() {
    Profile p;
    QVERIFY(p.started());
    ComposeEditorState* c = p.compose(QStringLiteral("Pressed twice"));
    QSignalSpy closed(c, &ComposeEditorState::closeRequested);
    auto first = c->sendNow();
    QVERIFY(c->isSending());
    QCOMPARE(c->sendButtonTitle(), QStringLiteral("Sending\u2026"));
    c->send();
    c->send();
    QCOMPARE(int(await(first)), int(MailSending::Outcome::sent));
    QVERIFY(closed.count() == 1 || closed.wait(app_test::kWaitBound));
    QCOMPARE(closed.count(), 1);
    QCOMPARE(delivered(QStringLiteral("Pressed twice")), std::size_t(1));
  }

  void closedPortQueuesAndTheBannerSaysSo() {
    Profile p;
    QVERIFY(p.started());
    ComposeEditorState* c = p.compose(QStringLiteral("While offline"));
    QSignalSpy closed(c, &ComposeEditorState::closeRequested);
    peers().sink.stop();
    const auto outcome = await(c->sendNow());
    peers().sink.start();
    QCOMPARE(int(outcome), int(MailSending::Outcome::queued));
    QVERIFY(closed.count() == 1 || closed.wait(app_test::kWaitBound));
    QCOMPARE(p.model->logging()->lastErrorMessageText(), QString::fromUtf8(MailSending::kQueuedText));
    QCOMPARE(p.world.outbox().size(), std::size_t(1));
  }

  void outboxEditAndCancelFromTheRowMenu() {
    Profile p;
    QVERIFY(p.started());
    peers().sink.stop();
    for (const char* subject : {"Edit me later", "Never mind"}) {
      ComposeEditorState* c = p.compose(QString::fromUtf8(subject));
      QCOMPARE(int(await(c->sendNow())), int(MailSending::Outcome::queued));
    }
    peers().sink.start();
    auto outbox = p.world.outbox();
    QCOMPARE(outbox.size(), std::size_t(2));
    // Both found no server and wait for their retry (their run times lie ahead), yet both can be
    // withdrawn.
    for (const auto& op : p.world.pending()) QVERIFY(op.attempts == 0 && op.lastError);
    const auto find = [&](const char* subject) {
      for (const auto& m : p.world.outbox())
        if (m.subject == subject) return m;
      return Message();
    };
    // Edit: withdrawn from the queue into a new composer with what was written.
    await(p.host->openForMessage(QStringLiteral("editOutbox"), find("Edit me later")));
    QVERIFY2(p.host->inlineComposer(), qPrintable(p.model->logging()->lastErrorMessageText() + QStringLiteral(" / ") +
                                                  QString::fromStdString(find("Edit me later").subject)));
    QCOMPARE(p.host->inlineComposer()->subject(), QStringLiteral("Edit me later"));
    QCOMPARE(p.host->inlineComposer()->to(), QStringLiteral("ann@example.org"));
    // Cancel Send: withdrawn, nothing goes out later.
    await(p.host->openForMessage(QStringLiteral("cancelSend"), find("Never mind")));
    QVERIFY(p.world.outbox().empty());
    QVERIFY(p.world.pending().empty());
    p.world.makeQueueDue();
    p.world.runQueue();
    QCOMPARE(delivered(QStringLiteral("Never mind")), std::size_t(0));
    QCOMPARE(delivered(QStringLiteral("Edit me later")), std::size_t(0));
  }

  void meetingRequestCarriesItsInvitation() {
    Profile p;
    QVERIFY(p.started());
    const QDateTime start(QDate(2027, 3, 4), QTime(9, 30), Qt::UTC);
    p.host->openMeetingInvite(start, QString::fromStdString(p.world.account.id.uuidString()));
    ComposeEditorState* c = p.host->inlineComposer();
    QVERIFY(c);
    QVERIFY(c->isMeetingInvite());
    QCOMPARE(c->headerTitle(), QStringLiteral("Meeting request"));
    QCOMPARE(c->meetingEnd(), start.addSecs(3600));
    c->setHtmlEnabled(false);
    c->setTo(QStringLiteral("ann@example.org"));
    c->setSubject(QString());
    c->setMeetingRoom(QStringLiteral("  room1@example.org "));
    c->setMeetingLocation(QStringLiteral(" Hall B "));
    c->setMeetingRecurrence(2);
    QCOMPARE(int(await(c->sendNow())), int(MailSending::Outcome::sent));
    QTRY_VERIFY_WITH_TIMEOUT(!peers().sink.messages().empty(), app_test::kWaitBound);
    const std::string raw = peers().sink.messages().back().data;
    const std::string data = inviteOf(raw);
    for (const char* want : {"BEGIN:VCALENDAR", "METHOD:REQUEST", "SUMMARY:Meeting", "LOCATION:Hall B", "FREQ=WEEKLY",
                             "room1@example.org", "DTSTART"})
      QVERIFY2(data.find(want) != std::string::npos, want);
    // The part says it is a request, as calendars that act on mail look for.
    QVERIFY2(raw.find("Content-Type: text/calendar; charset=utf-8; method=REQUEST; name=\"invite.ics\"\r\n") !=
                 std::string::npos,
             raw.c_str());
  }

  // The calendar's "New Meeting…" and an attendee's proposed time ask through the application's
  // requests with the range chosen there: the composer opens in meeting mode with it.
  void theCalendarsMeetingRequestOpensWithItsRange() {
    Profile p;
    QVERIFY(p.started());
    const QDateTime start(QDate(2027, 3, 4), QTime(14, 0), Qt::UTC);
    p.model->shell()->setSelectedSection(AppSection::calendar);
    p.model->commands()->openMeetingInviteComposeRange(start, start.addSecs(5400),
                                                       QString::fromStdString(p.world.account.id.uuidString()));
    ComposeEditorState* c = p.host->inlineComposer();
    QVERIFY(c);
    QVERIFY(c->isMeetingInvite());
    QCOMPARE(c->meetingStart(), start);
    QCOMPARE(c->meetingEnd(), start.addSecs(5400));
    // The composer is shown where it opened: the mail section comes forward.
    QCOMPARE(p.model->shell()->selectedSection(), AppSection::mail);
  }

  void availabilityAsksOnceAfterTypingAndListsConflicts() {
    // The day asked for is the application clock's day, here far east of UTC.
    PinnedAppClock clock(QDate(2027, 3, 1), QTime(9, 0), "Pacific/Kiritimati");
    Profile p;
    QVERIFY(p.started());
    const QDateTime start(QDate(2027, 3, 4), QTime(10, 0));
    p.host->openMeetingInvite(start, QString::fromStdString(p.world.account.id.uuidString()));
    ComposeEditorState* c = p.host->inlineComposer();
    const std::string organizer = p.world.account.emailAddress;
    const auto at = [&](int hour, int minute) {
      return Instant(std::chrono::milliseconds(QDateTime(start.date(), QTime(hour, minute)).toMSecsSinceEpoch()));
    };
    FreeBusyResult own{organizer, {{at(10, 0), at(11, 0), CalendarEventShowAs::busy}}, false};
    FreeBusyResult bob{"bob@example.org", {{at(10, 30), at(12, 0), CalendarEventShowAs::busy}}, false};
    FreeBusyResult cy{"cy@example.org", {{at(9, 0), at(10, 0), CalendarEventShowAs::busy}}, false};
    p.calendar->answer = {own, bob, cy};

    // A burst of typing asks once, after the pause; names without an at sign are not asked.
    c->setTo(QStringLiteral("b"));
    c->setTo(QStringLiteral("bob@example.org"));
    c->setCc(QStringLiteral("Dee, cy@example.org"));
    QTRY_VERIFY_WITH_TIMEOUT(c->freeBusyResults().size() == 3, app_test::kWaitBound);
    {
      std::lock_guard guard(p.calendar->lock);
      QCOMPARE(p.calendar->asked.size(), std::size_t(1));
      QCOMPARE(p.calendar->asked[0], (std::vector<std::string>{organizer, "bob@example.org", "cy@example.org"}));
      // The whole local day of the start.
      QCOMPARE(p.calendar->windows[0].first, at(0, 0));
      QCOMPARE(p.calendar->windows[0].second - p.calendar->windows[0].first, std::chrono::nanoseconds(std::chrono::hours(24)));
    }
    // The organizer's own busy time and a slot ending at the start are no conflict.
    QCOMPARE(c->conflictText(), QStringLiteral("May conflict with: bob@example.org (from last availability check)."));
    // The organizer typed in another case keeps its place and is not asked twice.
    c->setTo(QString::fromStdString(organizer).toUpper() + QStringLiteral(", bob@example.org"));
    QTRY_VERIFY_WITH_TIMEOUT(p.calendar->asked.size() == 2, app_test::kWaitBound);
    {
      std::lock_guard guard(p.calendar->lock);
      QCOMPARE(p.calendar->asked[1].size(), std::size_t(3));
      QCOMPARE(p.calendar->asked[1][0], QString::fromStdString(organizer).toUpper().toStdString());
    }
    // Moving the meeting past bob's busy time clears the line without asking again for it.
    c->setMeetingStart(QDateTime(start.date(), QTime(13, 0)));
    c->setMeetingEnd(QDateTime(start.date(), QTime(14, 0)));
    QTRY_COMPARE_WITH_TIMEOUT(c->conflictText(), QString(), app_test::kWaitBound);

    // A failing calendar: no availability, and a warning in the log.
    p.model->logging()->setLogMinimumLevel(AppLogLevel::warning);
    p.calendar->fail = true;
    c->setCc(QString());
    QTRY_VERIFY_WITH_TIMEOUT(c->freeBusyResults().empty(), app_test::kWaitBound);
    bool logged = false;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
          for (const auto& e : await(p.model->logging()->fetchLogsForUI(50)))
            logged = logged || (e.source == QStringLiteral("calendar.freebusy") &&
                                e.message == QStringLiteral("Free/busy fetch failed: calendar unreachable"));
          return logged;
        }(),
        app_test::kWaitBound);

  }

  // The availability is the calendar's timeline: a row per attendee with the busy times placed
  // on the shown hours, the organizer marked; dragging the slot with the mouse moves the meeting
  // in whole quarter hours, and its edges change the start or the end.
  void availabilityIsATimelineWhoseSlotMovesTheMeeting() {
    Profile p;
    QVERIFY(p.started());
    std::unique_ptr<QObject> root = p.inlineComposerWindow("qrc:/test/ComposeTestWindow.qml");
    QQuickWindow* window = exposedWindow(root);
    QVERIFY(window);
    const QDate day(2027, 3, 4);
    const auto local = [&](int hour, int minute) { return QDateTime(day, QTime(hour, minute)); };
    const auto at = [&](int hour, int minute) {
      return Instant(std::chrono::milliseconds(local(hour, minute).toMSecsSinceEpoch()));
    };
    p.host->openMeetingInviteRange(local(10, 0), local(11, 0), QString::fromStdString(p.world.account.id.uuidString()));
    ComposeEditorState* c = p.host->inlineComposer();
    QVERIFY(c);
    const std::string organizer = p.world.account.emailAddress;
    std::unique_lock answering(p.calendar->lock);
    p.calendar->answer = {FreeBusyResult{organizer, {{at(10, 0), at(11, 0), CalendarEventShowAs::busy}}, false},
                          FreeBusyResult{"bob@example.org", {{at(10, 30), at(12, 0), CalendarEventShowAs::busy}}, false},
                          FreeBusyResult{"cy@example.org", {}, true}};
    answering.unlock();
    const auto item = [&](const char* name) { return findItem(window->contentItem(), QString::fromUtf8(name)); };
    QTRY_VERIFY(item("availability"));
    c->setTo(QStringLiteral("bob@example.org, cy@example.org"));
    QTRY_VERIFY_WITH_TIMEOUT(c->freeBusyResults().size() == 3, app_test::kWaitBound);

    // The rows as drawn: fractions of the shown hours (07:00 to 19:00 here).
    using namespace free_busy_timeline;
    const auto zone = QTimeZone::systemTimeZone();
    const Window shown = windowFor(at(10, 0), at(11, 0), zone);
    const QVariantList rows = c->freeBusyRows();
    QCOMPARE(rows.size(), 3);
    const auto row = [&](int i) { return rows.at(i).toMap(); };
    QCOMPARE(row(0).value("email").toString(), QString::fromStdString(organizer));
    QVERIFY(row(0).value("you").toBool());
    QVERIFY(!row(1).value("you").toBool());
    const QVariantList bobBusy = row(1).value("busy").toList();
    QCOMPARE(bobBusy.size(), 1);
    QCOMPARE(bobBusy.front().toMap().value("x").toDouble(), xPos(at(10, 30), shown, 1.0));
    QVERIFY(row(2).value("unknown").toBool());
    QCOMPARE(c->slotStartFraction(), xPos(at(10, 0), shown, 1.0));
    QVERIFY(!c->timelineMarkers().isEmpty());

    // The view draws it; the slot on the first row is dragged with the mouse by two hours.
    QTRY_VERIFY(item("availabilityTimeline") && item("availabilityTimeline")->isVisible());
    QQuickItem* timeline = item("availabilityTimeline");
    QTRY_VERIFY(item("timelineSlot") && item("timelineSlot")->width() > 20);
    QQuickItem* slot = item("timelineSlot");
    const double area = timeline->property("area").toDouble();
    const double twoHours = area * 7200.0 / shown.seconds();
    const QPointF from = slot->mapToScene(QPointF(slot->width() / 2, slot->height() / 2));
    QTest::mousePress(window, Qt::LeftButton, {}, from.toPoint());
    const int steps = 12;
    for (int i = 1; i <= steps; ++i) QTest::mouseMove(window, (from + QPointF(twoHours * i / steps, 0)).toPoint());
    QTest::mouseRelease(window, Qt::LeftButton, {}, (from + QPointF(twoHours, 0)).toPoint());
    QTRY_COMPARE(c->meetingStart(), local(12, 0));
    QCOMPARE(c->meetingEnd(), local(13, 0));
    auto shot = window->contentItem()->grabToImage();
    QSignalSpy shotReady(shot.data(), &QQuickItemGrabResult::ready);
    QVERIFY(shotReady.wait(app_test::kWaitBound));
    shot->image().save(QDir::temp().filePath(QStringLiteral("tovrin-composer-availability.png")));
    // The new time is asked about again, and bob's busy time no longer overlaps.
    QTRY_COMPARE_WITH_TIMEOUT(c->conflictText(), QString(), app_test::kWaitBound);

    // The edges: a quarter hour later end; a start pushed past the end is refused.
    const Window moved = windowFor(at(12, 0), at(13, 0), zone);
    c->commitTrailingResize(area * 900.0 / moved.seconds(), area);
    QCOMPARE(c->meetingEnd(), local(13, 15));
    c->commitLeadingResize(area * 7200.0 / moved.seconds(), area);
    QCOMPARE(c->meetingStart(), local(12, 0));
    c->commitLeadingResize(-area * 1800.0 / moved.seconds(), area);
    QCOMPARE(c->meetingStart(), local(11, 30));
    QCOMPARE(c->meetingEnd(), local(13, 15));
  }

  void joinBlocksGoInAndComeOut() {
    ComposeSession s;
    s.bodyText = QStringLiteral("Agenda");
    s.bodyHtml = QStringLiteral("<p>Agenda</p>");
    s.isHtmlEnabled = true;
    s.meetingLocation = QStringLiteral(" Hall B ");
    const QString rule = meeting_blocks::separatorRule();
    QCOMPARE(rule.size(), 32);
    ZoomMeetingResponse::MeetingResponse zoom{42, "https://zoom.example/j/42?a=1&b=\"2\"", std::string(""), "T"};
    meeting_blocks::applyZoom(s, zoom);
    QCOMPARE(s.meetingLocation, QString::fromStdString(zoom.joinUrl) + QStringLiteral(" | Hall B"));
    QCOMPARE(s.bodyText, QStringLiteral("Agenda\n\n") + rule + QStringLiteral("\nJoin Zoom Meeting\n") +
                             QString::fromStdString(zoom.joinUrl) + QStringLiteral("\nMeeting ID: 42\n") + rule);
    // The link cannot become markup; an empty passcode has no line.
    QVERIFY(s.bodyHtml.contains(QStringLiteral("&amp;b=&quot;2&quot;")));
    QVERIFY(!s.bodyHtml.contains(QStringLiteral("Passcode")));
    QVERIFY(s.bodyHtml.endsWith(QStringLiteral("</p><hr>")));
    // Applying again leaves one block; text after the block stays when it is stripped.
    meeting_blocks::applyZoom(s, zoom);
    QCOMPARE(s.bodyText.count(QStringLiteral("Join Zoom Meeting")), 1);
    s.bodyText += QStringLiteral("\nSee you");
    meeting_blocks::stripZoom(s, QString::fromStdString(zoom.joinUrl));
    QCOMPARE(s.bodyText, QStringLiteral("Agenda\nSee you"));
    QCOMPARE(s.bodyHtml, QStringLiteral("<p>Agenda</p>"));
    QCOMPARE(s.meetingLocation, QStringLiteral("Hall B"));
    QCOMPARE(meeting_blocks::zoomJoinBlock(QStringLiteral("u"), 1, QStringLiteral("p")),
             QStringLiteral("\n\n") + rule + QStringLiteral("\nJoin Zoom Meeting\nu\nMeeting ID: 1\nPasscode: p\n") + rule);
    QCOMPARE(meeting_blocks::teamsJoinBlockHtml(QStringLiteral("u")),
             QStringLiteral("<br><hr><p><strong>Join Microsoft Teams Meeting</strong><br><a href=\"u\">u</a></p>"));
  }

  void onlineMeetingsOneAtATimeAndNothingLeftBehind() {
    Profile p;
    QVERIFY(p.started());
    const QDateTime start(QDate(2027, 3, 4), QTime(10, 0));
    p.host->openMeetingInvite(start, QString::fromStdString(p.world.account.id.uuidString()));
    ComposeEditorState* c = p.host->inlineComposer();
    QTRY_VERIFY(c->zoomAvailable() && c->teamsAvailable());
    c->setSubject(QStringLiteral("Plan"));

    // Zoom on: made at once and written into the request.
    c->setIncludeZoom(true);
    QTRY_VERIFY(c->zoomMeeting().has_value());
    QCOMPARE(p.meetings.calls, QStringList{"createZoom:Plan"});
    QVERIFY(c->meetingLocation().startsWith(QStringLiteral("https://zoom.example/j/7")));
    QVERIFY(c->bodyText().contains(QStringLiteral("Meeting ID: 7")));
    // Two quick time changes: one update, after the pause.
    c->setMeetingStart(start.addSecs(1800));
    c->setMeetingEnd(start.addSecs(5400));
    QVERIFY(c->zoomCreating());
    QTRY_VERIFY_WITH_TIMEOUT(!c->zoomCreating(), app_test::kWaitBound);
    QCOMPARE(p.meetings.calls, (QStringList{"createZoom:Plan", "updateZoom:7"}));

    // Teams on: Zoom goes (from the request and the service), Teams comes.
    c->setIncludeTeams(true);
    QVERIFY(!c->includeZoom());
    QTRY_VERIFY(c->teamsMeeting().has_value());
    QCOMPARE(p.meetings.calls.mid(2), (QStringList{"deleteZoom:7", "createTeams:Plan"}));
    QVERIFY(!c->bodyText().contains(QStringLiteral("Zoom")));
    QVERIFY(c->meetingLocation().startsWith(QStringLiteral("https://teams.example/l/t1")));
    // A new time makes a new Teams meeting once the changes stop; the replaced one is deleted.
    c->setMeetingStart(start.addSecs(3600));
    c->setMeetingEnd(start.addSecs(7200));
    QTRY_VERIFY_WITH_TIMEOUT(c->teamsMeeting() && c->teamsMeeting()->id == "t2", app_test::kWaitBound);
    QCOMPARE(p.meetings.calls.mid(4), (QStringList{"createTeams:Plan", "deleteTeams:t1"}));
    QCOMPARE(c->bodyText().count(QStringLiteral("Join Microsoft Teams Meeting")), 1);
    QCOMPARE(c->meetingLocation(), QStringLiteral("https://teams.example/l/t2"));

    // A creation given up before it finished is deleted when it arrives.
    c->setIncludeTeams(false);
    p.meetings.hold = true;
    c->setIncludeZoom(true);
    QVERIFY(c->zoomCreating());
    // Sending now stops: the meeting is not there yet.
    c->setTo(QStringLiteral("ann@example.org"));
    c->setHtmlEnabled(false);
    QCOMPARE(int(await(c->sendNow())), int(MailSending::Outcome::failed));
    QCOMPARE(c->errorText(), QStringLiteral("Zoom meeting has not been created yet. Wait for it to finish or uncheck Zoom."));
    c->setIncludeZoom(false);
    p.meetings.release();
    QTRY_VERIFY(p.meetings.calls.contains(QStringLiteral("deleteZoom:8")));
    QVERIFY(!c->zoomMeeting());
    QVERIFY(!c->bodyText().contains(QStringLiteral("Join")));
    QCOMPARE(c->meetingLocation(), QString());
  }

  void viewsInlinePoppedOutAndMeetingWithScreenshots() {
    Profile p;
    QVERIFY(p.started());
    std::unique_ptr<QObject> root = p.inlineComposerWindow("qrc:/test/ComposeTestWindow.qml");
    QQuickWindow* window = exposedWindow(root);
    QVERIFY(window);
    const auto item = [&](const char* name) { return findItem(window->contentItem(), QString::fromUtf8(name)); };
    const auto shows = [&](const char* name) {
      QQuickItem* found = item(name);
      return found && found->isVisible() && found->width() > 0;
    };
    QVERIFY(!shows("composeEditorView"));

    // Mail mode, plain text.
    p.host->openNew();
    ComposeEditorState* c = p.host->inlineComposer();
    c->setHtmlEnabled(false);
    QTRY_VERIFY(shows("composeEditorView"));
    // The editor's file is loaded with the first inline composer, bound to the host's composer.
    QCOMPARE(item("composeEditorView")->property("composer").value<QObject*>(), c);
    QCOMPARE(item("composeTitle")->property("text").toString(), QStringLiteral("New Message"));
    QVERIFY(shows("bccField"));
    QVERIFY(shows("composePopOut"));
    QVERIFY(!shows("meetingStartField"));
    QVERIFY(!shows("fromPicker"));
    QTRY_VERIFY(shows("plainBodyText"));
    QVERIFY(shows("attachmentHint"));
    // The recipient-domain note comes under the body: no field moves while To is typed.
    const auto sceneY = [&](const char* name) { return item(name)->mapToScene(QPointF(0, 0)).y(); };
    const qreal subjectY = sceneY("subjectField");
    const qreal bccY = sceneY("bccField");
    c->setTo(QStringLiteral("x@far.example.org"));
    QTRY_VERIFY(shows("domainStrip"));
    QCOMPARE(sceneY("subjectField"), subjectY);
    QCOMPARE(sceneY("bccField"), bccY);
    QVERIFY(sceneY("domainStrip") > sceneY("composeBody"));

    // The advisory's callout is orange and sits first.
    p.advisory = QString::fromUtf8(kAdvisory);
    await(c->sendNow());
    QTRY_VERIFY(shows("outboundCallout"));
    QQuickItem* callout = item("outboundCallout");
    QVERIFY(callout->y() < item("domainStrip")->y());
    auto shot = window->contentItem()->grabToImage();
    QVERIFY(shot);
    QSignalSpy ready(shot.data(), &QQuickItemGrabResult::ready);
    QVERIFY(ready.wait(app_test::kWaitBound));
    const QImage mail = shot->image();
    QVERIFY(!mail.isNull());
    mail.save(QDir::temp().filePath(QStringLiteral("tovrin-composer-mail.png")));
    const QPointF corner = callout->mapToItem(window->contentItem(), QPointF(4, callout->height() / 2));
    const QColor tint = mail.pixelColor((corner * mail.devicePixelRatio()).toPoint());
    QVERIFY2(tint.red() > tint.blue() + 10, qPrintable(tint.name()));

    // Pop out: a "compose" window with the session, the inline composer gone; Cancel closes it.
    c->dismissAdvisory();
    c->popOut();
    QTRY_VERIFY(p.host->inlineComposer() == nullptr);
    QCOMPARE(p.host->popOutCount(), 1);
    QCOMPARE(p.windows->registry()->popOutSessionCount(), 1);
    const QStringList ids = p.host->popOutSessionIds();
    QCOMPARE(ids.size(), 1);
    QVERIFY(ids.at(0) != c->sessionId());
    ComposeEditorState* moved = p.host->popOutComposer(ids.at(0));
    QVERIFY(moved && moved->isPopOut());
    QCOMPARE(moved->to(), QStringLiteral("x@far.example.org"));
    QQuickWindow* popped = p.windows->window(WindowManager::Kind::compose, ids.at(0));
    QVERIFY(popped);
    QVERIFY(QTest::qWaitForWindowExposed(popped, app_test::kWaitBound));
    QTRY_VERIFY(findItem(popped->contentItem(), QStringLiteral("composeEditorView")) != nullptr);
    QVERIFY(!findItem(popped->contentItem(), QStringLiteral("composePopOut"))->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!shows("composeEditorView"), app_test::kWaitBound);
    // Cancel in the window: no draft can be saved here (no draft service), so it asks; the
    // window stays until the user answers, and Discard closes it and its session.
    moved->cancel();
    QTRY_VERIFY(!moved->closePrompt().isEmpty());
    QTRY_VERIFY(findItem(popped->contentItem(), QStringLiteral("closePrompt"))->isVisible());
    QVERIFY(popped->isVisible());
    QCOMPARE(p.windows->registry()->popOutSessionCount(), 1);
    // Closing the window itself asks too, and keeps it open.
    popped->close();
    QVERIFY(popped->isVisible());
    QCOMPARE(p.host->popOutCount(), 1);
    QVERIFY(!moved->closePrompt().isEmpty());
    moved->discardAndClose();
    QTRY_COMPARE_WITH_TIMEOUT(p.windows->registry()->popOutSessionCount(), 0, app_test::kWaitBound);
    QTRY_COMPARE(p.host->popOutCount(), 0);
    QTRY_COMPARE(p.windows->openWindowCount(), 0);

    // Meeting mode.
    p.host->openMeetingInvite(AppClock::nowLocal(), QString());
    QTRY_VERIFY(shows("composeEditorView"));
    QCOMPARE(item("composeTitle")->property("text").toString(), QStringLiteral("Meeting request"));
    QVERIFY(shows("meetingStartField"));
    QVERIFY(shows("meetingEndField"));
    QVERIFY(shows("roomField"));
    QVERIFY(shows("repeatPicker"));
    QVERIFY(!shows("bccField"));
    auto meetingShot = window->contentItem()->grabToImage();
    QSignalSpy meetingReady(meetingShot.data(), &QQuickItemGrabResult::ready);
    QVERIFY(meetingReady.wait(app_test::kWaitBound));
    QVERIFY(!meetingShot->image().isNull());
    meetingShot->image().save(QDir::temp().filePath(QStringLiteral("tovrin-composer-meeting.png")));
    p.host->inlineComposer()->cancel();
    QTRY_VERIFY(!shows("composeEditorView"));
  }

  // With two accounts the From row shows the account the new message goes out from, also after
  // the user picks the other one.
  void theFromRowShowsTheSendingAccount() {
    Profile p;
    QVERIFY(p.started());
    p.addAccount("home@example.org");
    std::unique_ptr<QObject> root = p.inlineComposerWindow("qrc:/test/ComposeTestWindow.qml");
    QQuickWindow* window = exposedWindow(root);
    QVERIFY(window);
    ComposeEditorState* c = p.host->openCompose(ComposeDraftKind::newMessage());
    QVERIFY(c);
    const auto addressOf = [&](const QString& id) {
      for (const Account& a : p.model->accounts()->accounts())
        if (QString::fromStdString(a.id.uuidString()) == id) return QString::fromStdString(a.emailAddress);
      return QString();
    };
    QQuickItem* picker = nullptr;
    QTRY_VERIFY((picker = findItem(window->contentItem(), QStringLiteral("fromPicker"))) && picker->isVisible());
    QVERIFY(!addressOf(c->fromAccountId()).isEmpty());
    QTRY_COMPARE(picker->property("displayText").toString(), addressOf(c->fromAccountId()));
    for (const Account& a : p.model->accounts()->accounts()) {
      c->setFromAccountId(QString::fromStdString(a.id.uuidString()));
      QTRY_COMPARE(picker->property("displayText").toString(), QString::fromStdString(a.emailAddress));
    }
    c->cancel();
  }

  // A composer that opens asks for every account's sender name; its editor document follows the
  // shared fit-to-pane choice and keeps its content policy either way.
  void openingWarmsSenderNamesAndTheEditorFitsThePane() {
    Profile p;
    QVERIFY(p.started());
    p.addAccount("home@example.org");
    ComposeEditorState* c = p.host->openCompose(ComposeDraftKind::newMessage());
    QVERIFY(c);
    QCOMPARE(p.prefetched.size(), 1u);
    std::vector<AccountID> ids;
    for (const auto& a : p.model->accounts()->accounts()) ids.push_back(a.id);
    QCOMPARE(p.prefetched.front(), ids);
    QCOMPARE(ids.size(), 2u);

    QVERIFY(c->fitHtmlToPane());  // unset: fitted
    p.preferences.setValue(QStringLiteral("TovrinMail.mailFitHtmlToPane"), false);
    QVERIFY(!c->fitHtmlToPane());
    p.preferences.setValue(QStringLiteral("TovrinMail.mailFitHtmlToPane"), QStringLiteral("no"));
    QVERIFY(c->fitHtmlToPane());  // another kind of value reads as on
    const QString body = QStringLiteral("<table width=\"900\"><tr><td>Wide</td></tr></table>");
    const QString fitted = ComposeEditorPage::editorDocument(body, true);
    const QString natural = ComposeEditorPage::editorDocument(body, false);
    QVERIFY(fitted.contains(QStringLiteral("table { max-width: 100% !important")));
    QVERIFY(!natural.contains(QStringLiteral("table { max-width: 100% !important")));
    for (const QString& doc : {fitted, natural}) {
      QVERIFY(doc.contains(QStringLiteral("Content-Security-Policy")));
      // The body's one child is the editable, spell-checked root holding the body.
      QVERIFY(doc.contains(QStringLiteral("<body><div id=\"tovrinmail-root\" contenteditable=\"true\" "
                                          "spellcheck=\"true\"><table")));
      QVERIFY(doc.endsWith(QStringLiteral("</table></div></body>\n</html>")));
    }
    c->cancel();
  }

  void webEditorKeepsHostileQuotesInert() {
    Profile p;
    QVERIFY(p.started());
    tovrin_test::HttpFixtureServer fixture;
    const QString base = QString::fromStdString(fixture.base_url());
    Message anchor(p.world.account.id, "hostile");
    anchor.subject = "Look";
    anchor.from = MailAddress{std::string("Mallory"), "mallory@example.org"};
    anchor.bodyPlain = "Quoted text";
    anchor.bodyHtml = SharedText(
        QStringLiteral("<p>Quoted text</p><img src=\"%1/pixel.gif\" onerror=\"document.title='ran'\">"
                       "<script>document.title='ran'</script><iframe src=\"%1/frame\"></iframe>"
                       "<a href=\"javascript:alert(1)\">x</a><form action=\"%1/post\"><input autofocus "
                       "onfocus=\"this.form.submit()\"></form>")
            .arg(base)
            .toStdString());
    p.selected = anchor;

    std::unique_ptr<QObject> root = p.inlineComposerWindow("qrc:/test/ComposeTestWindow.qml");
    QQuickWindow* window = exposedWindow(root);
    QVERIFY(window);
    p.host->openForSelection(QStringLiteral("reply"));
    ComposeEditorState* c = p.host->inlineComposer();
    QVERIFY(c);
    QVERIFY(c->isHtmlEnabled());
    QCOMPARE(c->headerTitle(), QStringLiteral("Reply"));
    QCOMPARE(c->to(), QStringLiteral("mallory@example.org"));
    // The editor loads and its bridge reports the body back (the quote's text is in it).
    const QString seeded = c->bodyHtml();
    QTRY_VERIFY_WITH_TIMEOUT(findItem(window->contentItem(), QStringLiteral("htmlBodyWeb")) != nullptr, app_test::kWaitBound);
    QSignalSpy edited(c, &ComposeEditorState::sessionChanged);
    QTRY_VERIFY_WITH_TIMEOUT(edited.count() > 0 && c->bodyText().contains(QStringLiteral("Quoted text")), 120000);
    const QString html = c->bodyHtml();
    for (const QString& bad : {QStringLiteral("<script"), QStringLiteral("onerror"), QStringLiteral("onfocus"),
                               QStringLiteral("javascript:"), QStringLiteral("<iframe"), QStringLiteral("<form"), base})
      QVERIFY2(!html.contains(bad) && !seeded.contains(bad), qPrintable(bad));
    QQuickItem* web = findItem(window->contentItem(), QStringLiteral("htmlBodyWeb"));
    QVERIFY(!web->property("title").toString().contains(QStringLiteral("ran")));
    QVERIFY(fixture.requests().empty());
    // In the editor's own profile, off the record, and no other: its settings wait for the
    // profile, so the engine makes no default profile to hold them.
    auto* profile = web->property("profile").value<QObject*>();
    QVERIFY(profile && profile->property("offTheRecord").toBool());
    QCOMPARE(view_test::LiveObjects::of("QQuickWebEngineProfile"), QList<QObject*>{profile});
    auto* settings = web->property("settings").value<QObject*>();
    QVERIFY(settings);
    for (const char* off : {"javascriptEnabled", "javascriptCanOpenWindows", "javascriptCanAccessClipboard",
                            "localContentCanAccessFileUrls", "pluginsEnabled", "dnsPrefetchEnabled"})
      QVERIFY2(!settings->property(off).toBool(), off);
    c->cancel();
  }

  // A composer opens with the keyboard in To. Escape on a filled composer saves its text as a
  // draft on the server (the pending autosave flushed, not dropped) before it goes; opening
  // another inline composer does the same; a save that fails asks, and Keep editing keeps it.
  void escapeOnAFilledComposerLeavesADraft() {
    Profile p;
    QVERIFY(p.started());
    peers().dovecot.seed_message("Drafts", "From: a@example.org\r\nSubject: Older draft\r\n\r\nolder\r\n", {"\\Draft"});
    auto provider = p.world.provider();
    auto failSaves = std::make_shared<std::atomic<bool>>(false);
    p.controllerServices = [provider, failSaves] {
      ComposeController::Services s;
      s.saveServerDraft = [provider, failSaves](const MessageDraft& d) {
        if (failSaves->load()) throw std::runtime_error("Drafts folder is full");
        return provider->saveDraft(d);
      };
      s.deleteServerDraft = [provider](const MessageID& id) { provider->deleteDraft(id); };
      return s;
    };
    std::unique_ptr<QObject> root = p.inlineComposerWindow("qrc:/test/ComposeEscapeWindow.qml");
    QQuickWindow* window = exposedWindow(root);
    QVERIFY(window);
    window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(window, app_test::kWaitBound));
    const auto item = [&](const char* name) { return findItem(window->contentItem(), QString::fromUtf8(name)); };

    p.host->openNew();
    QPointer<ComposeEditorState> c = p.host->inlineComposer();
    QVERIFY(c);
    c->setHtmlEnabled(false);
    QTRY_VERIFY(item("toField") && item("toField")->hasActiveFocus());
    for (const char ch : std::string("ann@example.org")) QTest::keyClick(window, ch);
    QTRY_COMPARE(c->to(), QStringLiteral("ann@example.org"));
    c->setSubject(QStringLiteral("Escaped draft"));
    c->setBodyText(QStringLiteral("Typed just before Escape"));
    QVERIFY(c->controller().hasUnsavedEdits());
    // A first Escape may only close the suggestion list.
    QTest::keyClick(window, Qt::Key_Escape);
    if (c && !c->closing() && !c->isClosed()) QTest::keyClick(window, Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(p.host->inlineComposer() == nullptr, app_test::kWaitBound);
    auto copies = serverDraftsWith("Subject: Escaped draft\n");
    QCOMPARE(copies.size(), std::size_t(1));
    QVERIFY(copies[0].find("Typed just before Escape") != std::string::npos);
    QVERIFY(copies[0].find("ann@example.org") != std::string::npos);

    // Another composer asked for while one holds unsaved text: that text is saved first.
    ComposeEditorState* first = p.compose(QStringLiteral("Replaced draft"));
    first->setBodyText(QStringLiteral("Typed before opening another"));
    p.host->openNew();
    QTRY_VERIFY_WITH_TIMEOUT(p.host->inlineComposer() && p.host->inlineComposer() != first, app_test::kWaitBound);
    QCOMPARE(serverDraftsWith("Subject: Replaced draft\n").size(), std::size_t(1));

    // A save that fails asks, with the reason; Keep editing keeps the composer and its text,
    // and Save draft saves once the server takes it.
    ComposeEditorState* asked = p.compose(QStringLiteral("Asked draft"));
    QTRY_VERIFY(p.host->inlineComposer() == asked);
    failSaves->store(true);
    asked->cancel();
    QTRY_VERIFY_WITH_TIMEOUT(!asked->closePrompt().isEmpty(), app_test::kWaitBound);
    QVERIFY2(asked->closePrompt().contains(QStringLiteral("Drafts folder is full")), qPrintable(asked->closePrompt()));
    QVERIFY(asked->closePromptCanSave());
    QTRY_VERIFY(item("closePrompt") && item("closePrompt")->isVisible());
    QVERIFY(item("closePromptSave")->isVisible());
    auto shot = window->contentItem()->grabToImage();
    QSignalSpy ready(shot.data(), &QQuickItemGrabResult::ready);
    QVERIFY(ready.wait(app_test::kWaitBound));
    shot->image().save(QDir::temp().filePath(QStringLiteral("tovrin-composer-close-prompt.png")));
    asked->keepEditing();
    QVERIFY(asked->closePrompt().isEmpty());
    QCOMPARE(p.host->inlineComposer(), asked);
    QCOMPARE(asked->subject(), QStringLiteral("Asked draft"));
    failSaves->store(false);
    asked->cancel();
    QTRY_VERIFY_WITH_TIMEOUT(p.host->inlineComposer() == nullptr, app_test::kWaitBound);
    QCOMPARE(serverDraftsWith("Subject: Asked draft\n").size(), std::size_t(1));
  }

  // In the main window, while the inline composer is open its keys are its own, wherever its
  // focus is (a button of its rows here): Delete does not delete the message selected in the
  // list, the arrows do not step the list, and Tab goes on to the composer's next field, not to
  // another pane. Once it is closed the list takes its keys again.
  void theMailListTakesNoKeysFromAnOpenComposer() {
    Profile p;
    const AccountID work = p.world.account.id;
    const MailboxID inbox(work, "INBOX");
    p.world.store->upsertMailbox(Mailbox(std::nullopt, work, "INBOX", "Inbox", MailboxRole::inbox));
    std::vector<Message> seeds;
    for (const char* id : {"1", "2", "3"}) {
      Message m(work, id);
      m.subject = std::string("Kept message ") + id;
      m.from = MailAddress{std::string("Ann Archer"), "ann@example.org"};
      m.receivedAt = instantFromUnixSeconds(1700000000 + 100 * (4 - std::stoi(id)));
      m.mailboxIds = {inbox};
      m.flags.insert(MessageFlag::read);
      m.bodyPlain = "Body";
      m.storeHasBodyPayload = true;
      m.attachmentMetadataConfirmed = true;
      seeds.push_back(m);
    }
    p.world.store->upsertMessages(seeds);
    QVERIFY(p.started());
    auto* window = p.mainWindow();
    QVERIFY(window);
    auto* view = p.engine->singletonInstance<MailView*>(qmlTypeId("TovrinMail.Mail", 1, 0, "MailView"));
    QVERIFY(view);
    const auto item = [&](const QString& name) { return findItem(window->contentItem(), name); };
    const auto primary = [view] {
      const auto& id = view->list()->selection().selected;
      return id ? QString::fromStdString(id->providerMessageId) : QString();
    };
    QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("messageRow:Kept message 1")), app_test::kWaitBound);
    view->clickRow(QString::fromStdString(MessageID(work, "1").storageKey()), 0);
    QTRY_COMPARE(primary(), QStringLiteral("1"));
    const auto pane = view->list()->keyboardPane();
    QCOMPARE(pane, MailKeyboardPane::messageList);

    p.host->openNew();
    QPointer<ComposeEditorState> c = p.host->inlineComposer();
    QVERIFY(c);
    c->setHtmlEnabled(false);
    QTRY_VERIFY(item(QStringLiteral("ccPicker")) && item(QStringLiteral("ccField")));
    QTRY_VERIFY(item(QStringLiteral("toField"))->hasActiveFocus());
    // To, then its picker's button, then Cc: the list's pane stays as it was.
    QTest::keyClick(window, Qt::Key_Tab);
    QTRY_VERIFY(item(QStringLiteral("ccPicker"))->hasActiveFocus());
    QTest::keyClick(window, Qt::Key_Tab);
    QCOMPARE(view->list()->keyboardPane(), pane);
    QTRY_VERIFY(item(QStringLiteral("ccField"))->hasActiveFocus());
    QTest::keyClick(window, Qt::Key_Tab);
    QTRY_VERIFY(item(QStringLiteral("bccPicker"))->hasActiveFocus());
    QTest::keyClick(window, Qt::Key_Delete);
    QTest::keyClick(window, Qt::Key_Backspace);
    QTest::keyClick(window, Qt::Key_Down);
    QCOMPARE(primary(), QStringLiteral("1"));
    QCOMPARE(view->list()->keyboardPane(), pane);
    QTest::keyClick(window, Qt::Key_Tab);
    QTRY_VERIFY(item(QStringLiteral("bccField"))->hasActiveFocus());
    for (const char ch : std::string("bcc@example.org")) QTest::keyClick(window, ch);
    QTRY_COMPARE(c->bcc(), QStringLiteral("bcc@example.org"));
    // A delete is committed to the store before the list changes: none was asked for.
    QCOMPARE(p.world.store->loadMessage(MessageID(work, "1"))->mailboxIds, std::vector<MailboxID>{inbox});
    QCOMPARE(view->messages()->rowCount(), 3);

    c->discardAndClose();
    QTRY_VERIFY(!p.host->inlineComposer());
    view->clickRow(QString::fromStdString(MessageID(work, "1").storageKey()), 0);
    QTest::keyClick(window, Qt::Key_Down);
    QTRY_COMPARE(primary(), QStringLiteral("2"));
  }

  // A composer whose suggestion list was shown and then emptied by typing (nothing matches the
  // whole address) closes cleanly: the closed list's rows were gone while its layout still
  // placed them, and the window's next layout pass crashed.
  void aComposerClosesAfterItsSuggestionsEmptied() {
    Profile p;
    QVERIFY(p.started());
    for (const char* a : {"omar@example.org", "ann@example.org", "bob@example.org", "carol@example.org"})
      p.world.store->recordRecentRecipient(a, "Someone", p.world.account.id);
    // Closing saves on the server (the test's server refuses it) while "Saving draft…" shows.
    p.useServerDrafts();
    auto* window = p.mainWindow();
    QVERIFY(window);
    const auto item = [&](const char* name) { return findItem(window->contentItem(), QString::fromUtf8(name)); };
    for (int round = 0; round < 2; ++round) {
      p.host->openNew();
      QPointer<ComposeEditorState> c = p.host->inlineComposer();
      QVERIFY(c);
      QTRY_VERIFY(item("toField") && item("toField")->hasActiveFocus());
      QTRY_VERIFY_WITH_TIMEOUT(c->suggestions(QStringLiteral("to")).size() >= 4, app_test::kWaitBound);
      for (const char ch : std::string("mo@example.test")) QTest::keyClick(window, ch);
      QTRY_VERIFY_WITH_TIMEOUT(c->suggestions(QStringLiteral("to")).empty(), app_test::kWaitBound);
      QTRY_VERIFY_WITH_TIMEOUT(item("htmlBodyWeb") != nullptr, app_test::kWaitBound);
      // The draft is not saved: closing asks, and the answer closes it.
      c->cancel();
      QTRY_VERIFY_WITH_TIMEOUT(!p.host->inlineComposer() || (c && !c->closePrompt().isEmpty()), app_test::kWaitBound);
      if (c && !c->closePrompt().isEmpty()) c->discardAndClose();
      QTRY_VERIFY_WITH_TIMEOUT(!p.host->inlineComposer(), app_test::kWaitBound);
    }
  }

  // A recipient the server refuses: its own words under the body, the composer still open with
  // everything typed; a server that says "not now" is quoted on the banner, not "when online".
  void aRefusedRecipientShowsTheServersTextWithTheComposerOpen() {
    Profile p;
    QVERIFY(p.started());
    std::unique_ptr<QObject> root = p.inlineComposerWindow("qrc:/test/ComposeRefusedWindow.qml");
    QQuickWindow* window = exposedWindow(root);
    QVERIFY(window);
    const auto item = [&](const char* name) { return findItem(window->contentItem(), QString::fromUtf8(name)); };
    ComposeEditorState* c = p.compose(QStringLiteral("Refused in the view"), QStringLiteral("reject@example.org"));
    QTRY_VERIFY(item("composeSend") && item("composeSend")->isVisible() && item("composeSend")->isEnabled());
    QQuickItem* send = item("composeSend");
    QTest::mouseClick(window, Qt::LeftButton, {}, send->mapToScene(QPointF(send->width() / 2, send->height() / 2)).toPoint());
    QTRY_VERIFY_WITH_TIMEOUT(item("composeError") && item("composeError")->isVisible(), 120000);
    QCOMPARE(item("composeError")->property("text").toString(),
             QStringLiteral("The server refused the message: 550 5.1.1 Mailbox unavailable"));
    QCOMPARE(p.host->inlineComposer(), c);
    QVERIFY(item("composeEditorView")->isVisible());
    QCOMPARE(c->to(), QStringLiteral("reject@example.org"));
    QCOMPARE(c->subject(), QStringLiteral("Refused in the view"));
    QCOMPARE(delivered(QStringLiteral("Refused in the view")), std::size_t(0));
    QVERIFY(p.world.outbox().empty());
    auto shot = window->contentItem()->grabToImage();
    QSignalSpy ready(shot.data(), &QQuickItemGrabResult::ready);
    QVERIFY(ready.wait(app_test::kWaitBound));
    shot->image().save(QDir::temp().filePath(QStringLiteral("tovrin-composer-refused.png")));

    // Corrected to a recipient the server puts off: queued, and the banner says what it said.
    c->setTo(QStringLiteral("tempfail@example.org"));
    QSignalSpy closed(c, &ComposeEditorState::closeRequested);
    QCOMPARE(int(await(c->sendNow())), int(MailSending::Outcome::queued));
    QVERIFY(closed.count() == 1 || closed.wait(app_test::kWaitBound));
    const QString banner = p.model->logging()->lastErrorMessageText();
    QVERIFY2(banner.startsWith(QStringLiteral("Not sent yet: The server could not take the message now: 451")),
             qPrintable(banner));
    QCOMPARE(p.world.outbox().size(), std::size_t(1));
  }

  // A refused send is said where the person looks, whole in sight at the composer's top however
  // long the form below (a long body, the recipient domains' box): in the main window at its
  // own size and in the popped-out composer at its own.
  void aSendFailureShowsAtTheComposersTop() {
    Profile p;
    QVERIFY(p.started());
    auto* window = p.mainWindow();
    QVERIFY(window);
    const QString refused = QStringLiteral("The server refused the message: 550 5.1.1 Mailbox unavailable");
    ComposeEditorState* c = p.compose(QStringLiteral("Refused at the top"), QStringLiteral("reject@example.org"));
    c->setCc(QStringLiteral("x@far.example.org"));
    QString body;
    for (int i = 0; i < 40; ++i) body += QStringLiteral("Line %1 of a long message.\n").arg(i);
    c->setBodyText(body);
    QTRY_VERIFY(findItem(window->contentItem(), QStringLiteral("domainStrip")) &&
                findItem(window->contentItem(), QStringLiteral("domainStrip"))->isVisible());
    c->send();
    QTRY_VERIFY_WITH_TIMEOUT(c->errorText() == refused, 120000);
    QQuickItem* error = nullptr;
    QTRY_VERIFY((error = findItem(window->contentItem(), QStringLiteral("composeError"))) && drawnWhole(error));
    QCOMPARE(error->property("text").toString(), refused);
    saveShot(window, QStringLiteral("tovrin-composer-refused-main.png"));

    // Popped out, the same refusal at the window's own size.
    c->popOut();
    QTRY_COMPARE(p.host->popOutCount(), 1);
    const QString id = p.host->popOutSessionIds().at(0);
    QPointer<ComposeEditorState> moved = p.host->popOutComposer(id);
    QVERIFY(moved);
    QQuickWindow* popped = p.windows->window(WindowManager::Kind::compose, id);
    QVERIFY(popped && QTest::qWaitForWindowExposed(popped, app_test::kWaitBound));
    QTRY_VERIFY(findItem(popped->contentItem(), QStringLiteral("composeEditorView")) != nullptr);
    moved->send();
    QTRY_VERIFY_WITH_TIMEOUT(moved && moved->errorText() == refused, 120000);
    QTRY_VERIFY((error = findItem(popped->contentItem(), QStringLiteral("composeError"))) && drawnWhole(error));
    saveShot(popped, QStringLiteral("tovrin-composer-refused-window.png"));
    QCOMPARE(delivered(QStringLiteral("Refused at the top")), std::size_t(0));
    moved->discardAndClose();
    QTRY_COMPARE_WITH_TIMEOUT(p.host->popOutCount(), 0, app_test::kWaitBound);
  }

  // Typing into a reply's web editor: the caret starts at the top, so the typed text lands
  // above the quote, never inside it.
  void typingInTheWebEditorReachesTheSession() {
    Profile p;
    QVERIFY(p.started());
    p.selectQuotedMessage("typed", "Typing");

    std::unique_ptr<QObject> root = p.inlineComposerWindow("qrc:/test/ComposeTypingWindow.qml");
    QQuickWindow* window = exposedWindow(root);
    QVERIFY(window);
    p.host->openForSelection(QStringLiteral("reply"));
    ComposeEditorState* c = p.host->inlineComposer();
    QVERIFY(c && c->isHtmlEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(findItem(window->contentItem(), QStringLiteral("htmlBodyWeb")) != nullptr, app_test::kWaitBound);
    QSignalSpy edited(c, &ComposeEditorState::sessionChanged);
    QTRY_VERIFY_WITH_TIMEOUT(edited.count() > 0 && c->bodyText().contains(QStringLiteral("Quoted text")), 120000);

    QQuickItem* web = findItem(window->contentItem(), QStringLiteral("htmlBodyWeb"));
    // "Emoji & Symbols" puts the chosen character at the caret, outside the quote, and the page
    // reports it as an edit.
    const QString grinning = QString::fromUcs4(U"\U0001F600", 1);
    QQuickItem* htmlEditor = findItem(window->contentItem(), QStringLiteral("htmlBodyEditor"));
    QVERIFY(htmlEditor);
    QVERIFY(QMetaObject::invokeMethod(htmlEditor, "insertSymbol", Q_ARG(QVariant, QVariant(grinning))));
    QTRY_VERIFY_WITH_TIMEOUT(c->bodyText().contains(grinning), app_test::kWaitBound);
    QVERIFY2(c->bodyText().indexOf(grinning) < c->bodyText().indexOf(QStringLiteral("Ann <ann@example.org>")),
             qPrintable(c->bodyText()));
    QVERIFY(c->bodyHtml().indexOf(grinning) < c->bodyHtml().indexOf(QStringLiteral("<blockquote")));
    // The picker itself: searched by name, drawn over the composer.
    auto* picker = htmlEditor->findChild<QObject*>(QStringLiteral("symbolPicker"));
    QVERIFY(picker);
    QVERIFY(QMetaObject::invokeMethod(picker, "open"));
    QTRY_VERIFY(picker->property("opened").toBool());
    auto* search = picker->findChild<QQuickItem*>(QStringLiteral("symbolSearch"));
    auto* grid = picker->findChild<QQuickItem*>(QStringLiteral("symbolGrid"));
    QVERIFY(search && grid);
    search->setProperty("text", QStringLiteral("grinning face"));
    QTRY_VERIFY(grid->isVisible() && grid->property("count").toInt() > 0);
    window->grabWindow().save(QDir::temp().filePath(QStringLiteral("tovrin-symbol-picker.png")));
    QVERIFY(QMetaObject::invokeMethod(picker, "close"));
    QTRY_VERIFY(!picker->property("visible").toBool());
    // Key events synthesised on an offscreen X server never reach Chromium's renderer (nor does
    // its typing command without window focus), so the text goes in at the page's caret from
    // the bridge's world, with the input event typing raises; none when the caret is elsewhere.
    const QString typeAtCaret = QStringLiteral(
        "(function () { var root = document.getElementById('tovrinmail-root');"
        " var range = window.getSelection().getRangeAt(0);"
        " if (!root.contains(range.startContainer)) return;"
        " range.insertNode(document.createTextNode('typed words'));"
        " root.dispatchEvent(new Event('input')); })()");
    QVERIFY(QMetaObject::invokeMethod(web, "runJavaScript", Q_ARG(QString, typeAtCaret),
                                      Q_ARG(quint32, quint32(QWebEngineScript::ApplicationWorld))));
    QTRY_VERIFY_WITH_TIMEOUT(c->bodyText().contains(QStringLiteral("typed words")), app_test::kWaitBound);
    const QString text = c->bodyText();
    const auto typed = text.indexOf(QStringLiteral("typed words"));
    const auto quoteStart = text.indexOf(QStringLiteral("Ann <ann@example.org>"));
    QVERIFY2(typed >= 0 && quoteStart > typed && text.indexOf(QStringLiteral("Quoted text")) > quoteStart, qPrintable(text));
    QVERIFY2(text.indexOf(grinning) < typed, qPrintable(text));
    const QString html = c->bodyHtml();
    QVERIFY2(html.indexOf(QStringLiteral("typed words")) < html.indexOf(QStringLiteral("<blockquote")), qPrintable(html));
    // Outside the quote: no blockquote opens before the typed words.
    QVERIFY(!html.left(html.indexOf(QStringLiteral("typed words"))).contains(QStringLiteral("<blockquote")));
    auto shot = window->contentItem()->grabToImage();
    QSignalSpy ready(shot.data(), &QQuickItemGrabResult::ready);
    QVERIFY(ready.wait(app_test::kWaitBound));
    shot->image().save(QDir::temp().filePath(QStringLiteral("tovrin-composer-reply.png")));
    c->discardAndClose();
  }

  // The editor's context menu is the web engine's with "Emoji & Symbols" above it: on the body
  // the engine's editing entries, "Paste and match style" among them; on a link its link entry
  // too. The entry opens the picker, a search narrows it, and a click on a cell puts the symbol
  // where the caret was when the menu opened, above the quote.
  void theEditorsMenuKeepsTheEnginesEntriesAndAddsTheSymbols() {
    Profile p;
    QVERIFY(p.started());
    p.selectQuotedMessage("menu", "Menu");
    p.selected->bodyHtml = SharedText(std::string("<p>Quoted text <a href=\"https://example.org/page\">a linked page</a></p>"));
    std::unique_ptr<QObject> root = p.inlineComposerWindow("qrc:/test/ComposeTypingWindow.qml");
    QQuickWindow* window = exposedWindow(root);
    QVERIFY(window);
    p.host->openForSelection(QStringLiteral("reply"));
    ComposeEditorState* c = p.host->inlineComposer();
    QVERIFY(c && c->isHtmlEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(c->bodyText().contains(QStringLiteral("a linked page")), 120000);
    QQuickItem* web = findItem(window->contentItem(), QStringLiteral("htmlBodyWeb"));
    QQuickItem* htmlEditor = findItem(window->contentItem(), QStringLiteral("htmlBodyEditor"));
    QVERIFY(web && htmlEditor);
    // Where the body's first line and the link are on the page.
    const QString placed = pageTitleAfter(
        web,
        QStringLiteral("(function () { var root = document.getElementById('tovrinmail-root');"
                       " var a = root.querySelector('a').getBoundingClientRect(); var r = root.getBoundingClientRect();"
                       " document.title = 'placed:' + JSON.stringify([r.left + 6, r.top + 6, a.left + a.width / 2,"
                       " a.top + a.height / 2]); })()"),
        QStringLiteral("placed:"));
    const QJsonArray at = QJsonDocument::fromJson(placed.mid(7).toUtf8()).array();
    QCOMPARE(at.size(), 4);
    const auto scenePoint = [&](double x, double y) { return web->mapToScene(QPointF(x, y)).toPoint(); };
    const QPoint top = scenePoint(at[0].toDouble(), at[1].toDouble());
    const QPoint link = scenePoint(at[2].toDouble(), at[3].toDouble());
    QQuickItem* overlayRoot = window->contentItem()->parentItem() ? window->contentItem()->parentItem() : window->contentItem();
    auto* menu = htmlEditor->findChild<QObject*>(QStringLiteral("htmlEditorContextMenu"));
    QVERIFY(menu);
    const auto titles = [&] {
      QStringList out;
      const int count = menu->property("count").toInt();
      for (int i = 0; i < count; ++i) {
        QQuickItem* entry = nullptr;
        QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, entry), Q_ARG(int, i));
        out << (entry && entry->inherits("QQuickMenuSeparator") ? QStringLiteral("-") : entry ? entry->property("entry").toString() : QString());
      }
      return out;
    };
    const auto rightClick = [&](QPoint point) {
      QTest::mouseClick(window, Qt::LeftButton, {}, point);
      QTest::mouseClick(window, Qt::RightButton, {}, point);
      return QTest::qWaitFor([&] { return menu->property("opened").toBool(); }, app_test::kWaitBound);
    };
    const QStringList editing = {"Undo", "Redo", "-", "Cut", "Copy", "Paste", "Paste and match style", "Select all"};
    QVERIFY(rightClick(link));
    QCOMPARE(titles(), QStringList({"Emoji & Symbols", "-", "Copy link address", "-"}) + editing);
    saveShot(window, QStringLiteral("tovrin-editor-menu-on-a-link.png"));
    QVERIFY(QMetaObject::invokeMethod(menu, "close"));
    QTRY_VERIFY(!menu->property("visible").toBool());

    QVERIFY(rightClick(top));
    QCOMPARE(titles(), QStringList({"Emoji & Symbols", "-"}) + editing);
    // The menu's own first entry (the one before may still be on its way out).
    QQuickItem* entry = nullptr;
    QVERIFY(QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, entry), Q_ARG(int, 0)));
    QVERIFY(entry);
    QCOMPARE(entry->objectName(), QStringLiteral("editorMenu:Emoji & Symbols"));
    QCOMPARE(entry->property("text").toString(), QStringLiteral("Emoji && Symbols"));  // drawn with its "&"
    // The menu opens where the page was clicked.
    QVERIFY(QRectF(menu->property("x").toReal(), menu->property("y").toReal(), menu->property("width").toReal(),
                   menu->property("height").toReal())
                .translated(web->mapToScene(QPointF(0, 0)))
                .adjusted(-2, -2, 2, 2)
                .contains(top));
    QTRY_VERIFY(drawnWhole(entry));
    // Pointed at first: the menu takes the pointer once it marks the entry under it.
    const QPoint onEntry = entry->mapToScene(QPointF(entry->width() / 2, entry->height() / 2)).toPoint();
    QTest::mouseMove(window, onEntry);
    QTRY_VERIFY(entry->property("highlighted").toBool());
    QTest::mouseClick(window, Qt::LeftButton, {}, onEntry);
    auto* picker = htmlEditor->findChild<QObject*>(QStringLiteral("symbolPicker"));
    QVERIFY(picker);
    QTRY_VERIFY(picker->property("opened").toBool());
    auto* search = picker->findChild<QQuickItem*>(QStringLiteral("symbolSearch"));
    QVERIFY(search);
    QTRY_VERIFY(search->hasActiveFocus());
    for (const char key : std::string("grinning face")) QTest::keyClick(window, key);
    QCOMPARE(search->property("text").toString(), QStringLiteral("grinning face"));
    const QString grinning = QString::fromUcs4(U"\U0001F600", 1);
    QQuickItem* cell = nullptr;
    QTRY_VERIFY((cell = findItem(overlayRoot, QStringLiteral("symbol:") + grinning)) && drawnWhole(cell));
    saveShot(window, QStringLiteral("tovrin-editor-symbol-search.png"));
    QTest::mouseClick(window, Qt::LeftButton, {}, cell->mapToScene(QPointF(cell->width() / 2, cell->height() / 2)).toPoint());
    QTRY_VERIFY(!picker->property("visible").toBool());
    QTRY_VERIFY(c->bodyText().contains(grinning));
    QVERIFY2(c->bodyText().indexOf(grinning) < c->bodyText().indexOf(QStringLiteral("Ann <ann@example.org>")),
             qPrintable(c->bodyText()));
    QVERIFY(c->bodyHtml().indexOf(grinning) < c->bodyHtml().indexOf(QStringLiteral("<blockquote")));
    c->discardAndClose();
  }

  // The editor checks the spelling of the person's language (the build's dictionary): the menu
  // on a misspelled word offers the dictionary's suggestions first, and one chosen replaces the
  // word in the body.
  void aMisspelledWordsSuggestionReplacesIt() {
    Profile p;
    QVERIFY(p.started());
    p.selectQuotedMessage("spelling", "Spelling");
    p.selected->bodyHtml = SharedText(std::string("<p>Please recieve the parcel</p>"));
    std::unique_ptr<QObject> root = p.inlineComposerWindow("qrc:/test/ComposeTypingWindow.qml");
    QQuickWindow* window = exposedWindow(root);
    QVERIFY(window);
    p.host->openForSelection(QStringLiteral("reply"));
    ComposeEditorState* c = p.host->inlineComposer();
    QVERIFY(c && c->isHtmlEnabled());
    QTRY_VERIFY(c->bodyText().contains(QStringLiteral("Please recieve the parcel")));
    QQuickItem* web = findItem(window->contentItem(), QStringLiteral("htmlBodyWeb"));
    QQuickItem* htmlEditor = findItem(window->contentItem(), QStringLiteral("htmlBodyEditor"));
    QVERIFY(web && htmlEditor);
    QVERIFY(webEditorReady(web));
    // Where the misspelled word is on the page.
    const QString placed = pageTitleAfter(
        web,
        QStringLiteral("(function () { var root = document.getElementById('tovrinmail-root');"
                       " var walk = document.createTreeWalker(root, NodeFilter.SHOW_TEXT); var node;"
                       " while ((node = walk.nextNode()) && node.data.indexOf('recieve') < 0) {}"
                       " var range = document.createRange(); var at = node.data.indexOf('recieve');"
                       " range.setStart(node, at); range.setEnd(node, at + 7); var r = range.getBoundingClientRect();"
                       " document.title = 'word:' + JSON.stringify([r.left + r.width / 2, r.top + r.height / 2]); })()"),
        QStringLiteral("word:"));
    const QJsonArray at = QJsonDocument::fromJson(placed.mid(5).toUtf8()).array();
    QCOMPARE(at.size(), 2);
    const QPoint word = web->mapToScene(QPointF(at[0].toDouble(), at[1].toDouble())).toPoint();
    auto* menu = htmlEditor->findChild<QObject*>(QStringLiteral("htmlEditorContextMenu"));
    QVERIFY(menu);
    QQuickItem* overlayRoot = window->contentItem()->parentItem() ? window->contentItem()->parentItem() : window->contentItem();
    // The page is checked once it has the focus: until then the word has no suggestions.
    QQuickItem* suggestion = nullptr;
    const auto offered = [&] {
      if (menu->property("opened").toBool()) QMetaObject::invokeMethod(menu, "close");
      QTest::mouseClick(window, Qt::LeftButton, {}, word);
      QTest::mouseClick(window, Qt::RightButton, {}, word);
      if (!QTest::qWaitFor([&] { return menu->property("opened").toBool(); }, app_test::kWaitBound)) return false;
      suggestion = findItem(overlayRoot, QStringLiteral("editorMenu:receive"));
      return suggestion != nullptr;
    };
    QTRY_VERIFY(offered());
    QTRY_VERIFY(drawnWhole(suggestion));
    QTest::qWait(0);
    saveShot(window, QStringLiteral("tovrin-editor-spelling-menu.png"));
    QTest::mouseClick(window, Qt::LeftButton, {},
                      suggestion->mapToScene(QPointF(suggestion->width() / 2, suggestion->height() / 2)).toPoint());
    QTRY_VERIFY(c->bodyText().contains(QStringLiteral("Please receive the parcel")));
    QVERIFY2(!c->bodyText().contains(QStringLiteral("recieve")), qPrintable(c->bodyText()));
    c->discardAndClose();
  }

  // What was typed last goes out and is kept: keys typed just before Ctrl+Return or a click on
  // Send are in what the SMTP sink receives, those before Cancel in the draft on the server. In
  // the plain editor and in the rich one, whose page hands its body back later (here it has not
  // reported the last words at all).
  void theLastKeysTypedAreSentAndSaved_data() {
    QTest::addColumn<bool>("rich");
    QTest::newRow("plain text") << false;
    QTest::newRow("rich text") << true;
  }
  void theLastKeysTypedAreSentAndSaved() {
    QFETCH(bool, rich);
    Profile p;
    QVERIFY(p.started());
    // The account's Drafts folder, which the server drafts go to.
    peers().dovecot.seed_message("Drafts", "From: a@example.org\r\nSubject: Older draft\r\n\r\nolder\r\n", {"\\Draft"});
    p.useServerDrafts();
    std::unique_ptr<QObject> root = p.inlineComposerWindow("qrc:/test/ComposeLastKeysWindow.qml");
    QQuickWindow* window = exposedWindow(root);
    QVERIFY(window);
    window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(window, app_test::kWaitBound));
    const auto item = [&](const char* name) { return findItem(window->contentItem(), QString::fromUtf8(name)); };
    const auto click = [&](QQuickItem* target) {
      QTest::mouseClick(window, Qt::LeftButton, {},
                        target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
    };
    enum class End { shortcut, sendButton, cancel };
    for (const End end : {End::shortcut, End::sendButton, End::cancel}) {
      const QString subject = QStringLiteral("Last keys %1 %2").arg(rich ? "rich" : "plain").arg(int(end));
      p.host->openNew();
      QPointer<ComposeEditorState> c = p.host->inlineComposer();
      QVERIFY(c);
      c->setHtmlEnabled(rich);
      QTRY_VERIFY(item("toField") && item("toField")->hasActiveFocus());
      typeKeys(window, QStringLiteral("ann@example.org"));
      item("subjectField")->forceActiveFocus();
      typeKeys(window, subject);
      if (rich) {
        QTRY_VERIFY_WITH_TIMEOUT(item("htmlBodyWeb") != nullptr, app_test::kWaitBound);
        QQuickItem* web = item("htmlBodyWeb");
        QVERIFY(webEditorReady(web));
        QVERIFY(typeInWebEditor(web, QStringLiteral("Typed up to the last dot.")));
      } else {
        QTRY_VERIFY(item("plainBodyText"));
        item("plainBodyText")->forceActiveFocus();
        typeKeys(window, QStringLiteral("Typed up to the last dot."));
      }
      QSignalSpy closed(c.data(), &ComposeEditorState::closeRequested);
      switch (end) {
        case End::shortcut:
          QTest::keyClick(window, Qt::Key_Return, Qt::ControlModifier);
          break;
        case End::sendButton:
          click(item("composeSend"));
          break;
        case End::cancel:
          click(item("composeCancel"));
          break;
      }
      QTRY_VERIFY2_WITH_TIMEOUT(closed.count() == 1, qPrintable(c ? c->errorText() + c->closePrompt() : QString()), 120000);
      QTRY_VERIFY_WITH_TIMEOUT(p.host->inlineComposer() == nullptr, app_test::kWaitBound);
      if (end == End::cancel) {
        const auto drafts = serverDraftsWith("Subject: " + subject.toStdString() + "\n");
        QCOMPARE(drafts.size(), std::size_t(1));
        const QString kept = bodyTextOf(drafts[0]);
        QVERIFY2(kept.contains(QStringLiteral("Typed up to the last dot.")), qPrintable(kept));
        continue;
      }
      QTRY_COMPARE_WITH_TIMEOUT(delivered(subject), std::size_t(1), app_test::kWaitBound);
      for (const auto& m : peers().sink.messages()) {
        if (m.data.find("Subject: " + subject.toStdString()) == std::string::npos) continue;
        const QString sent = bodyTextOf(m.data);
        QVERIFY2(sent.count(QStringLiteral("Typed up to the last dot.")) == (rich ? 2 : 1), qPrintable(sent));
      }
    }
  }

  // A theme switch while composing in the rich editor restyles its page in place: everything
  // typed stays (the last words too, not yet reported), and so do the caret and the undo steps.
  void aThemeSwitchWhileComposingKeepsThePage() {
    Profile p;
    QVERIFY(p.started());
    p.selectQuotedMessage("themed", "Theme");
    std::unique_ptr<QObject> root = p.inlineComposerWindow("qrc:/test/ComposeThemeWindow.qml");
    QQuickWindow* window = exposedWindow(root);
    QVERIFY(window);
    p.host->openForSelection(QStringLiteral("reply"));
    ComposeEditorState* c = p.host->inlineComposer();
    QVERIFY(c && c->isHtmlEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(findItem(window->contentItem(), QStringLiteral("htmlBodyWeb")) != nullptr, app_test::kWaitBound);
    QQuickItem* web = findItem(window->contentItem(), QStringLiteral("htmlBodyWeb"));
    QVERIFY(webEditorReady(web));
    // Typed as the editor's own command (an undo step), then more with no report.
    QCOMPARE(pageTitleAfter(web,
                            QStringLiteral("document.execCommand('insertText', false, 'Undoable words. ');"
                                           "document.title = 'inserted'"),
                            QStringLiteral("inserted")),
             QStringLiteral("inserted"));
    QVERIFY(typeInWebEditor(web, QStringLiteral("Typed before the switch.")));
    const QString state = QStringLiteral(
        "var root = document.getElementById('tovrinmail-root'); var s = window.getSelection();"
        "document.title = 'state ' + getComputedStyle(root).colorScheme + ' ' +"
        " (s.rangeCount && root.contains(s.anchorNode) ? s.anchorNode.nodeName + ':' + s.anchorOffset : 'no caret') +"
        " ' ' + root.innerText.split('\\n')[0]");
    const QString light = pageTitleAfter(web, state, QStringLiteral("state "));
    QVERIFY2(light.startsWith(QStringLiteral("state light dark ")) && !light.contains(QStringLiteral("no caret")),
             qPrintable(light));
    const QUrl page = web->property("url").toUrl();

    root->setProperty("dark", true);
    QTRY_VERIFY_WITH_TIMEOUT(pageTitleAfter(web, state, QStringLiteral("state ")).startsWith(QStringLiteral("state dark ")),
                             app_test::kWaitBound);
    QCOMPARE(web->property("url").toUrl(), page);
    // The same caret and text, in the dark scheme.
    QCOMPARE(pageTitleAfter(web, state, QStringLiteral("state ")),
             QString(light).replace(QStringLiteral("state light dark "), QStringLiteral("state dark ")));
    QVERIFY2(light.contains(QStringLiteral("Undoable words.")) && light.contains(QStringLiteral("Typed before the switch.")),
             qPrintable(light));
    // The undo steps are the page's still: undoing takes back the command's words.
    const QString undone = pageTitleAfter(
        web,
        QStringLiteral("document.execCommand('undo'); document.title = 'undone ' +"
                       " document.getElementById('tovrinmail-root').innerText.split('\\n')[0]"),
        QStringLiteral("undone "));
    QVERIFY2(!undone.contains(QStringLiteral("Undoable words.")) && undone.contains(QStringLiteral("Typed before the switch.")),
             qPrintable(undone));
    c->discardAndClose();
  }

  // A composer taking the inline slot from one in the rich editor: what was typed in the first
  // one (not yet reported by the page) is in its draft, and the page then shows the second one's
  // body and edits it.
  void theInlineSlotsRichEditorFollowsTheComposerShown() {
    Profile p;
    QVERIFY(p.started());
    peers().dovecot.seed_message("Drafts", "From: a@example.org\r\nSubject: Older draft\r\n\r\nolder\r\n", {"\\Draft"});
    p.useServerDrafts();
    p.selectQuotedMessage("followed", "Followed");
    std::unique_ptr<QObject> root = p.inlineComposerWindow("qrc:/test/ComposeFollowWindow.qml");
    QQuickWindow* window = exposedWindow(root);
    QVERIFY(window);
    p.host->openNew();
    QPointer<ComposeEditorState> first = p.host->inlineComposer();
    QVERIFY(first);
    first->setHtmlEnabled(true);
    first->setTo(QStringLiteral("ann@example.org"));
    first->setSubject(QStringLiteral("Left for a reply"));
    QTRY_VERIFY_WITH_TIMEOUT(findItem(window->contentItem(), QStringLiteral("htmlBodyWeb")) != nullptr, app_test::kWaitBound);
    QQuickItem* web = findItem(window->contentItem(), QStringLiteral("htmlBodyWeb"));
    QVERIFY(webEditorReady(web));
    QVERIFY(typeInWebEditor(web, QStringLiteral("Typed in the first one.")));

    p.host->openForSelection(QStringLiteral("reply"));
    QTRY_VERIFY_WITH_TIMEOUT(p.host->inlineComposer() && p.host->inlineComposer() != first, app_test::kWaitBound);
    const auto drafts = serverDraftsWith("Subject: Left for a reply\n");
    QCOMPARE(drafts.size(), std::size_t(1));
    QVERIFY2(bodyTextOf(drafts[0]).contains(QStringLiteral("Typed in the first one.")), drafts[0].c_str());

    ComposeEditorState* reply = p.host->inlineComposer();
    QCOMPARE(findItem(window->contentItem(), QStringLiteral("htmlBodyWeb")), web);
    QVERIFY(webEditorReady(web));
    const QString shown = pageTitleAfter(
        web, QStringLiteral("document.title = 'shown ' + document.getElementById('tovrinmail-root').innerText"),
        QStringLiteral("shown "));
    QVERIFY2(shown.contains(QStringLiteral("Quoted text")) && !shown.contains(QStringLiteral("Typed in the first one.")),
             qPrintable(shown));
    QVERIFY(typeInWebEditor(web, QStringLiteral("Typed in the reply.")));
    QSignalSpy closed(reply, &ComposeEditorState::closeRequested);
    reply->send();
    QVERIFY(closed.count() == 1 || closed.wait(120000));
    for (const auto& m : peers().sink.messages())
      if (m.data.find("Subject: Re: Followed") != std::string::npos)
        QVERIFY2(bodyTextOf(m.data).contains(QStringLiteral("Typed in the reply.")), m.data.c_str());
    QTRY_COMPARE_WITH_TIMEOUT(delivered(QStringLiteral("Re: Followed")), std::size_t(1), app_test::kWaitBound);
  }

  // Asked to quit a moment after typing in the rich editor, with everything before already in the
  // server draft: the quit waits for the page's last words and saves them.
  void aQuitRightAfterTypingInTheRichEditorSavesTheWords() {
    Profile p;
    QVERIFY(p.started());
    peers().dovecot.seed_message("Drafts", "From: a@example.org\r\nSubject: Older draft\r\n\r\nolder\r\n", {"\\Draft"});
    p.useServerDrafts();
    std::unique_ptr<QObject> root = p.inlineComposerWindow("qrc:/test/ComposeQuitWindow.qml");
    QQuickWindow* window = exposedWindow(root);
    QVERIFY(window);
    p.host->openNew();
    QPointer<ComposeEditorState> c = p.host->inlineComposer();
    QVERIFY(c);
    c->setHtmlEnabled(true);
    c->setTo(QStringLiteral("ann@example.org"));
    c->setSubject(QStringLiteral("Quit after the last words"));
    QTRY_VERIFY_WITH_TIMEOUT(findItem(window->contentItem(), QStringLiteral("htmlBodyWeb")) != nullptr, app_test::kWaitBound);
    QQuickItem* web = findItem(window->contentItem(), QStringLiteral("htmlBodyWeb"));
    QVERIFY(webEditorReady(web));
    c->controller().flushAutosave();
    await(c->controller().autosaveIdle());
    QVERIFY(!c->controller().hasUnsavedEdits());
    QCOMPARE(serverDraftsWith("Subject: Quit after the last words\n").size(), std::size_t(1));
    QVERIFY(typeInWebEditor(web, QStringLiteral("The last words.")));

    QSignalSpy answered(p.host.get(), &ComposeHost::heldQuitSaved);
    QVERIFY(p.host->holdQuit());
    QTRY_VERIFY_WITH_TIMEOUT(!answered.isEmpty(), app_test::kWaitBound);
    QVERIFY(answered.at(0).at(0).toBool());
    QTRY_VERIFY(!p.host->inlineComposer());
    const auto drafts = serverDraftsWith("Subject: Quit after the last words\n");
    QCOMPARE(drafts.size(), std::size_t(1));
    QVERIFY2(bodyTextOf(drafts[0]).contains(QStringLiteral("The last words.")), drafts[0].c_str());
    await(p.host->flushDrafts());
  }

  // Rich to plain and back with the switch, typing in each: every word is in both editors and in
  // what is sent (the words typed in the rich page just before the switch, not yet reported, and
  // those typed in the plain editor, which the rich page's older body dropped).
  void switchingBetweenPlainAndRichKeepsEveryWord() {
    Profile p;
    QVERIFY(p.started());
    std::unique_ptr<QObject> root = p.inlineComposerWindow("qrc:/test/ComposeSwitchWindow.qml");
    QQuickWindow* window = exposedWindow(root);
    QVERIFY(window);
    window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(window, app_test::kWaitBound));
    const auto item = [&](const char* name) { return findItem(window->contentItem(), QString::fromUtf8(name)); };
    const auto click = [&](QQuickItem* target) {
      QTest::mouseClick(window, Qt::LeftButton, {},
                        target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
    };
    p.host->openNew();
    QPointer<ComposeEditorState> c = p.host->inlineComposer();
    QVERIFY(c);
    c->setHtmlEnabled(true);
    c->setTo(QStringLiteral("ann@example.org"));
    c->setSubject(QStringLiteral("Switched formats"));
    QTRY_VERIFY_WITH_TIMEOUT(item("htmlBodyWeb") != nullptr, app_test::kWaitBound);
    QVERIFY(webEditorReady(item("htmlBodyWeb")));
    QVERIFY(typeInWebEditor(item("htmlBodyWeb"), QStringLiteral("Rich words.")));

    click(item("htmlSwitch"));
    QTRY_VERIFY_WITH_TIMEOUT(item("plainBodyText") != nullptr, app_test::kWaitBound);
    QCOMPARE(item("plainBodyText")->property("text").toString(), QStringLiteral("Rich words."));
    item("plainBodyText")->forceActiveFocus();
    QTest::keyClick(window, Qt::Key_End, Qt::ControlModifier);
    typeKeys(window, QStringLiteral(" Plain <words> & more."));

    click(item("htmlSwitch"));
    QTRY_VERIFY_WITH_TIMEOUT(item("htmlBodyWeb") != nullptr, app_test::kWaitBound);
    QVERIFY(webEditorReady(item("htmlBodyWeb")));
    const QString shown = pageTitleAfter(
        item("htmlBodyWeb"),
        QStringLiteral("document.title = 'shown ' + document.getElementById('tovrinmail-root').innerText"),
        QStringLiteral("shown "));
    QCOMPARE(shown, QStringLiteral("shown Rich words. Plain <words> & more."));
    QSignalSpy closed(c.data(), &ComposeEditorState::closeRequested);
    c->send();
    QVERIFY(closed.count() == 1 || closed.wait(120000));
    QTRY_COMPARE_WITH_TIMEOUT(delivered(QStringLiteral("Switched formats")), std::size_t(1), app_test::kWaitBound);
    for (const auto& m : peers().sink.messages())
      if (m.data.find("Subject: Switched formats") != std::string::npos) {
        const QString sent = bodyTextOf(m.data);
        QVERIFY2(sent.count(QStringLiteral("Rich words. Plain <words> & more.")) == 1 &&
                     sent.count(QStringLiteral("Rich words. Plain &lt;words&gt; &amp; more.")) == 1,
                 qPrintable(sent));
      }
  }

  // An online meeting made while the user types in the rich editor: its block goes in with the
  // words typed a moment before it came (not yet reported by the page), not over them.
  void anOnlineMeetingsBlockKeepsTheWordsTypedAsItCame() {
    Profile p;
    QVERIFY(p.started());
    std::unique_ptr<QObject> root = p.inlineComposerWindow("qrc:/test/ComposeMeetingTypingWindow.qml");
    QQuickWindow* window = exposedWindow(root);
    QVERIFY(window);
    p.host->openMeetingInvite(QDateTime(QDate(2027, 3, 4), QTime(10, 0)),
                              QString::fromStdString(p.world.account.id.uuidString()));
    ComposeEditorState* c = p.host->inlineComposer();
    QVERIFY(c);
    c->setHtmlEnabled(true);
    QTRY_VERIFY(c->zoomAvailable());
    c->setSubject(QStringLiteral("Plan"));
    QTRY_VERIFY_WITH_TIMEOUT(findItem(window->contentItem(), QStringLiteral("htmlBodyWeb")) != nullptr, app_test::kWaitBound);
    QQuickItem* web = findItem(window->contentItem(), QStringLiteral("htmlBodyWeb"));
    QVERIFY(webEditorReady(web));
    p.meetings.hold = true;
    c->setIncludeZoom(true);
    QTRY_VERIFY(!p.meetings.held.empty());
    QVERIFY(typeInWebEditor(web, QStringLiteral("Agenda typed as it came.")));
    p.meetings.release();
    QTRY_VERIFY(c->zoomMeeting().has_value());
    QTRY_VERIFY_WITH_TIMEOUT(c->bodyHtml().contains(QStringLiteral("Meeting ID: 7")), app_test::kWaitBound);
    QVERIFY2(c->bodyHtml().contains(QStringLiteral("Agenda typed as it came.")), qPrintable(c->bodyHtml()));
    QVERIFY(webEditorReady(web));
    const QString shown = pageTitleAfter(
        web, QStringLiteral("document.title = 'shown ' + document.getElementById('tovrinmail-root').innerText"),
        QStringLiteral("shown "));
    QVERIFY2(shown.contains(QStringLiteral("Agenda typed as it came.")) && shown.contains(QStringLiteral("Meeting ID: 7")),
             qPrintable(shown));
    c->discardAndClose();
  }

  // A due reminder's strip in the main window while composing inline: with the keyboard in the
  // composer, Escape closes its suggestion list or its picker, then the composer itself, and the
  // reminder stays due; with the keyboard elsewhere, Escape is the strip's dismiss.
  void escapeInTheComposerIsTheComposersWhileAReminderShows() {
    Profile p;
    QVERIFY(p.started());
    p.world.store->recordRecentRecipient("ann@example.org", "Ann Archer", p.world.account.id);
    // The strip alone: a centre window would take Escape and cover the composer.
    MeetingReminderUserSettings::setInAppReminderPresentationMode(InAppReminderPresentationMode::banner);
    const auto restore = qScopeGuard([] {
      MeetingReminderUserSettings::setInAppReminderPresentationMode(InAppReminderPresentationMode::both);
      RemindersScreen::setReminderModel(nullptr);
    });
    ReminderModel reminders(*p.model);
    RemindersScreen::setReminderModel(&reminders);
    auto* window = p.mainWindow();
    QVERIFY(window);
    const auto item = [&](const char* name) { return findItem(window->contentItem(), QString::fromUtf8(name)); };
    const auto remind = [&reminders, &p](const char* id, const char* title) {
      ReminderTask t(std::nullopt, p.world.account.id, id, "L", title);
      t.dueDate = AppClock::now() + std::chrono::minutes(10);
      reminders.deliverTaskReminderIfNeeded(t.id, t);
    };
    remind("due-1", "Send the figures");
    QTRY_VERIFY(item("taskReminderStrip") && item("taskReminderStrip")->isVisible());

    p.host->openNew();
    QPointer<ComposeEditorState> c = p.host->inlineComposer();
    QVERIFY(c);
    c->setHtmlEnabled(false);
    QTRY_VERIFY(item("toField") && item("toField")->hasActiveFocus());
    QQuickItem* suggestions = item("toField")->parentItem();  // the row, which says whether its list shows
    QVERIFY(suggestions);
    QTRY_VERIFY_WITH_TIMEOUT(suggestions->property("suggestionsShown").toBool(), app_test::kWaitBound);
    QTest::keyClick(window, Qt::Key_Escape);
    QTRY_VERIFY(!suggestions->property("suggestionsShown").toBool());
    QCOMPARE(reminders.pendingTaskReminders().size(), std::size_t(1));
    QVERIFY(c && !c->closing() && !c->isClosed());
    // The keyboard in the composer's picker (a popup over the window): Escape closes the picker.
    c->openPicker(QStringLiteral("to"));
    QQuickItem* search = nullptr;
    QTRY_VERIFY((search = item("pickerSearch")) && search->isVisible());
    search->forceActiveFocus();
    QTRY_VERIFY(search->hasActiveFocus());
    QTest::keyClick(window, Qt::Key_Escape);
    QTRY_VERIFY(!c->pickerOpen());
    QCOMPARE(reminders.pendingTaskReminders().size(), std::size_t(1));
    QVERIFY(c && !c->closing() && !c->isClosed());

    // The keyboard elsewhere in the window: the strip's dismiss; the composer stays.
    QQuickItem* list = item("messageList");
    QVERIFY(list);
    list->forceActiveFocus();
    QTRY_VERIFY(!item("toField")->hasActiveFocus());
    QTest::keyClick(window, Qt::Key_Escape);
    QTRY_VERIFY(reminders.pendingTaskReminders().empty());
    QVERIFY(c && !c->closing() && !c->isClosed());

    // Back in the composer, with another reminder due: Escape closes the suggestions, then the
    // composer; the reminder stays.
    remind("due-2", "Call back");
    QTRY_VERIFY(item("taskReminderStrip") && item("taskReminderStrip")->isVisible());
    item("toField")->forceActiveFocus();
    QTRY_VERIFY(item("toField")->hasActiveFocus());
    QTRY_VERIFY_WITH_TIMEOUT(suggestions->property("suggestionsShown").toBool(), app_test::kWaitBound);
    QTest::keyClick(window, Qt::Key_Escape);
    QTRY_VERIFY(!suggestions->property("suggestionsShown").toBool());
    QTest::keyClick(window, Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(p.host->inlineComposer() == nullptr, app_test::kWaitBound);
    QCOMPARE(reminders.pendingTaskReminders().size(), std::size_t(1));
  }

  // Another section shown while composing in the main window, then the mail again: the composer
  // is the same page with everything typed (the last words too, not yet reported), which Send
  // then sends.
  void anotherSectionWhileComposingKeepsTheComposer() {
    Profile p;
    QVERIFY(p.started());
    auto* window = p.mainWindow();
    QVERIFY(window);
    const auto item = [&](const char* name) { return findItem(window->contentItem(), QString::fromUtf8(name)); };
    p.host->openNew();
    QPointer<ComposeEditorState> c = p.host->inlineComposer();
    QVERIFY(c);
    c->setHtmlEnabled(true);
    c->setTo(QStringLiteral("ann@example.org"));
    c->setSubject(QStringLiteral("Across sections"));
    QTRY_VERIFY_WITH_TIMEOUT(item("htmlBodyWeb") != nullptr, app_test::kWaitBound);
    QPointer<QQuickItem> web = item("htmlBodyWeb");
    QVERIFY(webEditorReady(web));
    QVERIFY(typeInWebEditor(web, QStringLiteral("Typed before the settings.")));

    p.model->shell()->setSelectedSection(AppSection::settings);
    QTRY_VERIFY(item("composeEditorView") == nullptr || !item("composeEditorView")->isVisible());
    // Hidden, its keys are not the window's: Ctrl+Return sends nothing, Escape closes nothing.
    QTest::keyClick(window, Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClick(window, Qt::Key_Escape);
    QVERIFY(c && !c->isSending() && !c->closing() && !c->isClosed());
    p.model->shell()->setSelectedSection(AppSection::mail);
    QTRY_VERIFY(item("composeEditorView") && item("composeEditorView")->isVisible());
    QVERIFY(web && item("htmlBodyWeb") == web.data());
    QSignalSpy closed(c.data(), &ComposeEditorState::closeRequested);
    c->send();
    QVERIFY(closed.count() == 1 || closed.wait(120000));
    QTRY_COMPARE_WITH_TIMEOUT(delivered(QStringLiteral("Across sections")), std::size_t(1), app_test::kWaitBound);
    for (const auto& m : peers().sink.messages())
      if (m.data.find("Subject: Across sections") != std::string::npos)
        QVERIFY2(bodyTextOf(m.data).count(QStringLiteral("Typed before the settings.")) == 2, m.data.c_str());
  }
};

}  // namespace

int main(int argc, char** argv) {
  view_test::LiveObjects::install();
  tovrin_app::registerReaderScheme();
  QtWebEngineQuick::initialize();
  tovrin_app::setWebPartsLibrary(QStringLiteral(TOVRIN_WEB_PARTS_LIBRARY));
  QGuiApplication app(argc, argv);
  ComposeViewTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "compose_view_test.moc"
