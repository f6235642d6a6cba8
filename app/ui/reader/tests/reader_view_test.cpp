// The reader over a real application model and store file, with a real web engine under
// xvfb-run: hostile mail against the local HTTPS fixture server (a name mapped to 127.0.0.1
// stands for a remote host), links, attachments, the phishing advisory from the real scanner,
// and screenshots of what must show.
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickWindow>
#include <QBuffer>
#include <QJSValue>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>
#include <set>

#include "idle_phishing_host.hpp"
#include "tovrin_app_adapters/core_mail_store.hpp"
#include "tovrin_app_calendar/calendar_model.hpp"
#include "tovrin_app_mail/mail_actions.hpp"
#include "tovrin_app_mail/mail_list_controller.hpp"
#include "tovrin_app_mail/mail_lists.hpp"
#include "tovrin_app_mail_reading/mail_reading.hpp"
#include "tovrin_app_mail_reading/model_reading.hpp"
#include "tovrin_app_mail_reading/reader_preparer.hpp"
#include "tovrin_app_model/app_model.hpp"
#include "tovrin_app_platform/app_clock.hpp"
#include "tovrin_app_platform/reader_documents.hpp"
#include "tovrin_app_security/phishing_model.hpp"
#include "tovrin_app_security/phishing_scan_service.hpp"
#include "tovrin_app_security/security_settings.hpp"
#include "tovrin_app_security/url_reputation.hpp"
#include "tovrin_app_security/web_parts.hpp"
#include "test_paths.hpp"
#include "tovrin_app_shell/app_context.hpp"
#include "tovrin_app_shell/window_manager.hpp"
#include "tovrin_app_ui_reader/attachment_files.hpp"
#include "tovrin_app_ui_reader/message_reader.hpp"
#include "tovrin_app_ui_reader/reader_logic.hpp"
#include "tovrin_app_ui_mail/mail_view.hpp"
#include "tovrin_test/http_fixture.hpp"
#include "contrast.hpp"
#include "large_allocations.hpp"
#include "live_objects.hpp"
#include "no_secrets.hpp"
#include "view_test_support.hpp"
#include "wait_bound.hpp"

Q_IMPORT_QML_PLUGIN(TovrinMail_ShellPlugin)
Q_IMPORT_QML_PLUGIN(TovrinMail_ReaderPlugin)
Q_IMPORT_QML_PLUGIN(TovrinMail_MailPlugin)

using namespace tovrin_app;

namespace {

constexpr const char* kRemoteHost = "remote.fixture.test";
const AccountID kWork{*Uuid::parse("0000000A-0000-4000-8000-00000000000A")};
const MailboxID kInbox(kWork, "INBOX");

tovrin_test::HttpFixtureServer& fixtureServer() {
  static tovrin_test::HttpFixtureServer server;
  return server;
}


// The calendar server of the account: deletes fail while `failDeletes` is set.
struct Calendars final : CalendarProvider {
  std::atomic<bool> failDeletes{false};
  std::atomic<int> deleted{0};
  std::vector<CalendarListEntry> listCalendars(const AccountID&, const std::string&) override { return {}; }
  CalendarSyncResult syncCalendar(const std::string&, const std::optional<SyncToken>&) override { return {}; }
  CalendarEvent createEvent(const CalendarEvent& e) override { return e; }
  CalendarEvent updateEvent(const CalendarEvent& e) override { return e; }
  void deleteEvent(const CalendarEvent&) override {
    if (failDeletes) throw std::runtime_error("The server refused the delete.");
    ++deleted;
  }
  // Free/busy: the answer given, and what was asked (on a core thread).
  std::vector<FreeBusyResult> getFreeBusy(const std::vector<std::string>& attendees, Instant start,
                                          Instant end) override {
    std::lock_guard lock(mutex);
    asked = attendees;
    askedWindow = {start, end};
    return freeBusy;
  }
  std::mutex mutex;
  std::vector<FreeBusyResult> freeBusy;
  std::vector<std::string> asked;
  std::pair<Instant, Instant> askedWindow;
};

QString remote(const char* path) {
  return QStringLiteral("https://%1:%2%3").arg(QLatin1String(kRemoteHost)).arg(fixtureServer().port()).arg(QLatin1String(path));
}
QString loopback(const char* host, const char* path) {
  return QStringLiteral("https://%1:%2%3").arg(QLatin1String(host)).arg(fixtureServer().port()).arg(QLatin1String(path));
}

// A PNG of the given size as a data: URL; noise keeps a large one from compressing.
QString pngDataUrl(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  QRandomGenerator noise(7);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.setPixel(x, y, noise.generate() | 0xff000000u);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
}

QString hostileHtml() {
  return QStringLiteral(
             "<html><head>"
             "<meta http-equiv=\"refresh\" content=\"0; url=%1\">"
             "<link rel=\"stylesheet\" href=\"%2\">"
             "<style>@font-face{font-family:Remote;src:url(%3)} .f{font-family:Remote}</style>"
             "</head><body>"
             "<a id=\"big\" href=\"%4\" style=\"display:block;height:160px;background:#dde\">HOSTILE-MARKER click</a>"
             "<p class=\"f\">Text in a remote font</p>"
             "<img src=\"%5\" width=\"10\" height=\"10\">"
             "<img src=\"%6\"><img src=\"%7\">"
             "<img src=\"cid:part1@example.test\"><img src=\"ftp://%8/odd.png\"><img src=\"file:///etc/hostname\">"
             "<iframe src=\"%9\"></iframe>"
             "<form action=\"%10\" method=\"post\"><input name=\"a\" value=\"b\"><input type=\"submit\"></form>"
             "</body></html>")
      .arg(remote("/refresh.html"), remote("/remote.css"), remote("/font.woff"), remote("/clicked"),
           remote("/remote.png"), loopback("127.0.0.1", "/loop.png"), loopback("localhost", "/loop2.png"),
           QLatin1String(kRemoteHost), remote("/frame.html"))
      .arg(remote("/form"));
}

Message seedMessage(const char* id, const char* subject) {
  Message m(kWork, id);
  m.subject = subject;
  m.from = MailAddress{std::string("News Desk"), "news@sender.example"};
  m.to = {MailAddress{std::string("Me"), "me@work.test"}, MailAddress{std::nullopt, "team@work.test"}};
  m.receivedAt = instantFromUnixSeconds(1700000000);
  m.mailboxIds = {kInbox};
  m.storeHasBodyPayload = true;
  m.attachmentMetadataConfirmed = true;
  return m;
}

struct Reader {
  QTemporaryDir dir;
  Preferences preferences{dir.filePath(QStringLiteral("config/TovrinMail.json"))};
  SecuritySettingsStore security{preferences};
  view_test::IdlePhishingHost host;
  std::unique_ptr<AppModel> model;
  std::unique_ptr<PhishingModel> phishing;
  std::unique_ptr<CalendarModel> calendar;
  std::shared_ptr<Calendars> calendars = std::make_shared<Calendars>();
  QQmlApplicationEngine engine;
  // Pop-out message windows; made on the engine, gone before it.
  std::unique_ptr<WindowManager> windows;
  QQuickWindow* window = nullptr;
  MessageReader* reader = nullptr;
  QList<QUrl> browser;
  QList<QUrl> composer;
  QStringList opened;
  // Whether the desktop has a program for the files handed to it.
  bool programForFiles = true;
  // The mail window's list and actions, and the composers asked for ("kind storage-key").
  MailListController list;
  std::unique_ptr<AppModelMailLists> lists;
  std::unique_ptr<MailActions> actions;
  QStringList composed;
  // With `sendsMail`, the calendar's mail (meeting replies) is taken here instead of failing for
  // want of a mail provider.
  bool sendsMail = false;
  std::vector<MessageDraft> mailSent;
  // The calendar's sync of an account; nothing: the sync does nothing.
  std::function<QFuture<void>(const AccountID&)> syncAccount;

  // `fillers` more messages in the inbox: a list that reaches down past the attachment rows.
  explicit Reader(int fillers = 0) {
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
      store->upsertAccount(a);
      store->upsertMailbox(Mailbox(std::nullopt, kWork, "INBOX", "Inbox", MailboxRole::inbox));
      Message hostile = seedMessage("hostile", "Hostile newsletter");
      hostile.bodyHtml = SharedText(hostileHtml().toStdString());
      hostile.isImportant = true;
      hostile.category = MessageColorCategory::green;
      store->upsertMessage(hostile);

      Message plain = seedMessage("plain", "Plain note");
      plain.bodyPlain = "See https://example.test/page for details.";
      plain.cc = {MailAddress{std::nullopt, "cc@work.test"}};
      plain.attachments = {
          MessageAttachment{"../../evil.sh", "application/x-sh", 9, std::nullopt, std::string("ZWNobyBvd25lZAo=")},
          MessageAttachment{"=?UTF-8?B?cmVwb3J0LnBkZg==?=", "application/pdf", 8, std::nullopt, std::string("JVBERi0xLjQ=")},
          MessageAttachment{"lost.pdf", "application/pdf", 8, std::nullopt, std::nullopt},
          MessageAttachment{"README", "application/octet-stream", 6, std::nullopt, std::string("aGVsbG8K")},
          MessageAttachment{"install", "application/octet-stream", 21, std::nullopt,
                            std::string("IyEvYmluL3NoCmVjaG8gb3duZWQK")}};
      store->upsertMessage(plain);

      Message empty = seedMessage("empty", "Nothing inside");
      empty.storeHasBodyPayload = false;
      store->upsertMessage(empty);

      Message bait = seedMessage("bait", "URGENT: verify your account now");
      bait.from = MailAddress{std::string("PayPal Security"), "alerts@pay-pal-verify.example"};
      bait.bodyHtml = SharedText(std::string(
          "<html><body><p>Your account is suspended. Verify immediately or it will be closed within 24 hours.</p>"
          "<a href=\"https://login.pay-pal-verify.example/session\">https://www.paypal.com/signin</a></body></html>"));
      bait.bodyPlain = "Your account is suspended. Verify immediately: https://www.paypal.com/signin";
      store->upsertMessage(bait);

      const auto ics = [](const char* method, const char* uid) {
        return std::string("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nMETHOD:") + method +
               "\r\nBEGIN:VEVENT\r\nUID:" + uid +
               "\r\nSUMMARY:Design review\r\nDTSTART:20270105T100000Z\r\nDTEND:20270105T110000Z\r\n"
               "ORGANIZER;CN=Boss:mailto:boss@work.test\r\n"
               "ATTENDEE;PARTSTAT=NEEDS-ACTION:mailto:me@work.test\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
      };
      Message invite = seedMessage("invite", "Invitation: Design review");
      invite.from = MailAddress{std::string("Boss"), "boss@work.test"};
      invite.bodyPlain = ics("REQUEST", "uid-invite@work.test");
      store->upsertMessage(invite);
      Message cancel = seedMessage("cancel", "Cancelled: Design review");
      cancel.from = MailAddress{std::string("Boss"), "boss@work.test"};
      cancel.bodyPlain = ics("CANCEL", "uid-cancel@work.test");
      store->upsertMessage(cancel);
      for (int i = 0; i < fillers; ++i) {
        Message m = seedMessage(("filler" + std::to_string(i)).c_str(), ("Filler " + std::to_string(i)).c_str());
        m.bodyPlain = "Filler body";
        m.receivedAt = instantFromUnixSeconds(1690000000 + i);
        store->upsertMessage(m);
      }
    }
    AppModelOptions options;
    options.databasePath = QString::fromStdString(path);
    options.openStore = openStore;
    options.preferences = &preferences;
    model = std::make_unique<AppModel>(options);
    AppContext::setModel(model.get());
  }

  bool start(const QByteArray& windowQml = {}) {
    QSignalSpy finished(model.get(), &AppModel::bootstrapFinished);
    model->start();
    if (!finished.wait(app_test::kWaitBound)) return false;
    CalendarModelHooks hooks;
    hooks.calendarProvider = [this](const AccountID&) -> std::shared_ptr<CalendarProvider> { return calendars; };
    hooks.syncAccount = [this](const AccountID& id) { return syncAccount ? syncAccount(id) : QtFuture::makeReadyFuture(); };
    if (sendsMail)
      hooks.sendEmail = [this](MessageDraft draft) {
        mailSent.push_back(std::move(draft));
        return QtFuture::makeReadyFuture();
      };
    calendar = std::make_unique<CalendarModel>(*model, hooks);
    phishing = std::make_unique<PhishingModel>(model->store(), model->corePool(), security, UrlReputationService::shared(), host);
    ReaderServices s;
    s.model = model.get();
    s.security = &security;
    s.phishing = [this] { return phishing.get(); };
    s.calendar = calendar.get();
    s.openInBrowser = [this](const QUrl& u) { browser << u; };
    s.openInComposer = [this](const QUrl& u) { composer << u; };
    s.openFile = [this](const QString& p) {
      if (!programForFiles) return false;
      opened << p;
      return true;
    };
    lists = std::make_unique<AppModelMailLists>(*model);
    actions = std::make_unique<MailActions>(model->store(), model->corePool(), *lists, &list);
    s.list = &list;
    s.actions = [this] { return actions.get(); };
    s.compose = [this](const QString& kind, const Message& m) {
      composed << kind + QLatin1Char(' ') + QString::fromStdString(m.id.storageKey());
    };
    windows = std::make_unique<WindowManager>(engine);
    AppContext::setWindowManager(windows.get());
    s.windows = windows.get();
    s.runtimeDir = dir.filePath(QStringLiteral("runtime"));
    QDir().mkpath(s.runtimeDir);
    QFile::setPermissions(s.runtimeDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    MessageReader::setServices(s);
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.loadData(!windowQml.isEmpty() ? windowQml
                    : QByteArrayLiteral("import QtQuick\nimport QtQuick.Controls\nimport TovrinMail.Reader\n"
                                        "ApplicationWindow { width: 900; height: 1000; visible: true\n"
                                        "  MessageReaderView { objectName: \"view\"; anchors.fill: parent } }"));
    if (engine.rootObjects().isEmpty()) return false;
    window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
    // Another window finds its reader itself.
    if (!windowQml.isEmpty()) return QTest::qWaitForWindowExposed(window, app_test::kWaitBound);
    auto* view = item(QStringLiteral("view"));
    if (!view) return false;
    reader = view->property("reader").value<MessageReader*>();
    return reader != nullptr && QTest::qWaitForWindowExposed(window, app_test::kWaitBound);
  }

  // The reader in the mail window's layout, beside the list of the account's inbox; the
  // reader follows the list's selection.
  bool startInMailLayout() {
    if (!start(QByteArrayLiteral("import QtQuick\nimport QtQuick.Controls\nimport TovrinMail.Shell\n"
                                 "ApplicationWindow { width: 1200; height: 800; visible: true\n"
                                 "  MailLayout { anchors.fill: parent } }")))
      return false;
    auto* mailView = engine.singletonInstance<MailView*>(qmlTypeId("TovrinMail.Mail", 1, 0, "MailView"));
    if (!mailView) return false;
    MessageReader::services().list = mailView->list();
    const bool listed = QTest::qWaitFor([mailView] { return mailView->list()->messages()->rowCount() > 6; }, app_test::kWaitBound);
    const bool made = QTest::qWaitFor(
        [this] {
          QQuickItem* view = item(QStringLiteral("messageReaderView"));
          reader = view ? view->property("reader").value<MessageReader*>() : nullptr;
          return reader != nullptr;
        },
        app_test::kWaitBound);
    return listed && made;
  }

  static Mailbox folder(const char* id, const char* name, MailboxRole role) {
    return Mailbox(std::nullopt, kWork, id, name, role);
  }
  // The account's folders, stored and listed.
  void useFolders(const std::vector<Mailbox>& folders) {
    for (const auto& f : folders) model->store()->upsertMailbox(f);
    model->replaceMailboxesInPlace(kWork, folders);
  }

  // The reader of a message window opened for a pop-out token, once it shows; null when none does.
  MessageReader* openPopOut(const QString& token) {
    QQuickWindow* popped = windows->openWindow(QStringLiteral("message"), token);
    if (!popped || !QTest::qWaitForWindowExposed(popped, app_test::kWaitBound)) return nullptr;
    MessageReader* reader = nullptr;
    const bool shown = QTest::qWaitFor(
        [&] {
          QQuickItem* loader = find(popped->contentItem(), QStringLiteral("messageReaderLoader"));
          auto* view = loader ? loader->property("item").value<QQuickItem*>() : nullptr;
          reader = view ? view->property("reader").value<MessageReader*>() : nullptr;
          return reader != nullptr;
        },
        app_test::kWaitBound);
    return shown ? reader : nullptr;
  }

  static QQuickItem* find(QQuickItem* root, const QString& name) {
    if (!root) return nullptr;
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems())
      if (QQuickItem* found = find(child, name)) return found;
    return nullptr;
  }
  QQuickItem* item(const QString& name) const { return find(window->contentItem(), name); }
  // A menu's item of that text, open in the window's overlay.
  QQuickItem* menuItem(const QString& text) const {
    const std::function<QQuickItem*(QQuickItem*)> look = [&](QQuickItem* at) -> QQuickItem* {
      if (at->inherits("QQuickMenuItem") && at->property("text").toString() == text) return at;
      for (QQuickItem* child : at->childItems())
        if (QQuickItem* found = look(child)) return found;
      return nullptr;
    };
    QQuickItem* root = window->contentItem();
    while (root->parentItem()) root = root->parentItem();
    return look(root);
  }
  bool click(const QString& name) const {
    QQuickItem* target = item(name);
    if (!target || !target->isVisible() || !target->isEnabled()) return false;
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                      target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
    return true;
  }
  bool shows(const QString& name) const {
    QQuickItem* found = item(name);
    return found && found->isVisible() && found->height() > 0;
  }
  void show(const char* id) { reader->setMessageKey(QString::fromStdString(MessageID(kWork, id).storageKey())); }
  // From the rule under the header, and the security banners where they show, to the top of the
  // body: 0 when nothing else stands between them (no card or transcript shows).
  qreal firstRowGap() const {
    QQuickItem* header = item(QStringLiteral("readerHeader"));
    QQuickItem* body = item(QStringLiteral("readerBody"));
    QQuickItem* banners = item(QStringLiteral("securityBanners"));
    if (!header || !body || !banners) return -1;
    // The header's margins (16 under it) and the one-pixel rule.
    const qreal ruleBottom = header->mapToScene(QPointF(0, header->height())).y() + 16 + 1;
    return body->mapToScene(QPointF(0, 0)).y() - ruleBottom - (banners->isVisible() ? banners->height() : 0);
  }

  // The web view has finished loading the message's own document (not the placeholder).
  bool pageLoaded(const QString& marker) const {
    QQuickItem* web = item(QStringLiteral("readerWebView"));
    if (!web || web->property("loading").toBool()) return false;
    const QUrl url = reader->documentUrl();
    if (web->property("url").toUrl() != url) return false;
    const auto bytes = ReaderDocumentStore::shared().document(url);
    return bytes && bytes->contains(marker.toUtf8()) && web->property("loadProgress").toInt() == 100;
  }

  // A script's answer from the page's isolated world (page scripts stay off); empty until it came.
  QString pageAnswer(const QString& script) {
    QQuickItem* web = item(QStringLiteral("readerWebView"));
    if (!web) return {};
    QJSValue holder = engine.newObject();
    QJSValue callback = engine.evaluate(QStringLiteral("(function (h) { return function (r) { h.answer = String(r); }; })"))
                            .call({holder});
    QMetaObject::invokeMethod(web, "runJavaScript", Q_ARG(QString, script), Q_ARG(quint32, 1u), Q_ARG(QJSValue, callback));
    if (!QTest::qWaitFor([&] { return holder.hasProperty(QStringLiteral("answer")); }, app_test::kWaitBound)) return {};
    return holder.property(QStringLiteral("answer")).toString();
  }

  std::set<std::string> requestedPaths() const {
    std::set<std::string> out;
    for (const auto& r : fixtureServer().requests()) out.insert(r.path);
    return out;
  }

  QImage grab(const QString& name) const {
    QQuickItem* target = item(name);
    if (!target) return {};
    if (!QTest::qWaitFor([target] { return target->width() > 0 && target->height() > 0; }, app_test::kWaitBound)) {
      qWarning() << name << "has no size:" << target->width() << target->height();
      return {};
    }
    auto result = target->grabToImage();
    if (!result) return {};
    QSignalSpy ready(result.data(), &QQuickItemGrabResult::ready);
    if (!ready.wait(app_test::kWaitBound)) return {};
    result->saveToFile(QStringLiteral("reader-%1.png").arg(name));
    return result->image();
  }
};

// Whether the application object made the web engine's shared OpenGL context as it started.
bool sharedOpenGLContextAtStart = false;

// The OpenGL drivers' files mapped into this process (Mesa's GLX and EGL vendor libraries, its
// DRI drivers and the LLVM they draw with), each once.
QStringList openGLDriversMapped() {
  QFile maps(QStringLiteral("/proc/self/maps"));
  if (!maps.open(QIODevice::ReadOnly)) return {QStringLiteral("(/proc/self/maps unreadable)")};
  static const QRegularExpression driver(QStringLiteral("(libGLX_mesa|libEGL_mesa|_dri\\.so|libLLVM)"));
  QStringList found;
  for (const QByteArray& line : maps.readAll().split('\n')) {
    const QString path = QString::fromUtf8(line.mid(line.indexOf('/')));
    if (line.contains('/') && driver.match(path).hasMatch() && !found.contains(path)) found << path;
  }
  return found;
}

}  // namespace

class ReaderViewTest : public QObject {
  Q_OBJECT

 private slots:
  // Drawn in software, the window makes no OpenGL context before the first HTML body, and the
  // body shows without one: the web engine is given a shared context it only reads, and no
  // OpenGL driver (Mesa, its LLVM) is mapped into the process, neither before nor after.
  void anHtmlBodyInASoftwareWindowMapsNoOpenGLDriver() {
    if (MessageReader::gpuRenderingAvailable()) QSKIP("the window is drawn with OpenGL here");
    QVERIFY(!sharedOpenGLContextAtStart);
    Reader r;
    QVERIFY(r.start());
    Message m = seedMessage("first-html", "The first HTML body");
    m.bodyHtml = SharedText(std::string("<html><body><p>FIRST-HTML-MARKER</p></body></html>"));
    r.model->store()->upsertMessage(m);
    r.show("first-html");
    QTRY_VERIFY_WITH_TIMEOUT(r.pageLoaded(QStringLiteral("FIRST-HTML-MARKER")), app_test::kWaitBound);
    QVERIFY(QOpenGLContext::globalShareContext());
    QCOMPARE(openGLDriversMapped(), QStringList());
  }

  // The body shows in the reader's own profile alone, page scripts off: the view takes its
  // settings once its profile is set, so the engine makes no default profile to hold them,
  // neither for the first body nor for the next.
  void anHtmlBodyShowsInTheReadersOwnProfileAloneWithPageScriptsOff() {
    Reader r;
    QVERIFY(r.start());
    for (const char* id : {"scripted", "scripted-again"}) {
      Message m = seedMessage(id, "A page with a script");
      m.bodyHtml = SharedText(std::string(
          "<html><body><p id=\"mark\">SCRIPTED-MARKER</p>"
          "<img src=\"cid:none@example.test\" onerror=\"document.title = 'RAN'\">"
          "<script>document.getElementById('mark').textContent = 'RAN'; window.open('about:blank');</script>"
          "</body></html>"));
      r.model->store()->upsertMessage(m);
      r.show(id);
      QTRY_VERIFY_WITH_TIMEOUT(r.pageLoaded(QStringLiteral("SCRIPTED-MARKER")), app_test::kWaitBound);
      QCOMPARE(r.pageAnswer(QStringLiteral("document.getElementById('mark').textContent + '|' + document.title")),
               QStringLiteral("SCRIPTED-MARKER|"));
      QQuickItem* web = r.item(QStringLiteral("readerWebView"));
      QVERIFY(web);
      QCOMPARE(web->property("profile").value<QObject*>(), r.reader->profile());
      QCOMPARE(view_test::LiveObjects::of("QQuickWebEngineProfile"), QList<QObject*>{r.reader->profile()});
      auto* settings = web->property("settings").value<QObject*>();
      QVERIFY(settings);
      for (const char* off : {"javascriptEnabled", "javascriptCanOpenWindows", "javascriptCanAccessClipboard",
                              "localContentCanAccessFileUrls", "pluginsEnabled", "hyperlinkAuditingEnabled"})
        QVERIFY2(!settings->property(off).toBool(), off);
      QVERIFY(r.reader->profile()->property("offTheRecord").toBool());
    }
    QVERIFY(r.browser.isEmpty());
  }

  // A large message is shown without its source in memory (its text is read, its attachments
  // stay in the store), and its attachment, saved or opened, is the one sent, byte for byte. It
  // is decoded from the stored source as it is written: no whole copy of it or of the message is
  // held beside that source (loaded whole and merged, the message was held several times over).
  void aLargeMessageIsShownWithoutItsSourceAndItsAttachmentSavesWhole() {
    Reader r;
    QVERIFY(r.start());
    QByteArray sent(3 * 1024 * 1024 + 5, Qt::Uninitialized);
    quint32 seed = 2463534242u;
    for (char& c : sent) {
      seed ^= seed << 13;
      seed ^= seed >> 17;
      seed ^= seed << 5;
      c = static_cast<char>(seed);
    }
    QByteArray encoded;
    const QByteArray base64 = sent.toBase64();
    for (qsizetype at = 0; at < base64.size(); at += 76) encoded += base64.mid(at, 76) + "\r\n";
    const QByteArray source =
        "From: Scanner <scanner@work.test>\r\nTo: me@work.test\r\nSubject: Large scan\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"large\"\r\n\r\n--large\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
        "LARGE-SCAN-MARKER attached.\r\n--large\r\nContent-Type: application/pdf; name=\"scan.pdf\"\r\n"
        "Content-Disposition: attachment; filename=\"scan.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
        encoded + "--large--\r\n";
    Message m = seedMessage("large", "Large scan");
    m.bodyPlain = "LARGE-SCAN-MARKER attached.";
    m.rawRFC822 = Bytes(source.begin(), source.end());
    m.attachments = {MessageAttachment{"scan.pdf", "application/pdf", sent.size(), 1, std::nullopt}};
    r.model->store()->upsertMessage(m);
    r.show("large");
    QTRY_VERIFY_WITH_TIMEOUT(r.reader->message() && r.reader->message()->bodyPlain &&
                                 r.reader->message()->bodyPlain->find("LARGE-SCAN-MARKER") != std::string::npos,
                             app_test::kWaitBound);
    QTRY_VERIFY_WITH_TIMEOUT(!r.reader->isLoading(), app_test::kWaitBound);
    // An empty source: the stored one is not read.
    QVERIFY(r.reader->message()->rawRFC822 && r.reader->message()->rawRFC822->empty());

    // Blocks of a third of the attachment or more: the stored source read for the decode, and
    // nothing else of that size.
    const auto held = [&] { return QStringLiteral("held %1 KB in %2 large blocks for a source of %3 KB")
                                       .arg(large_allocations::gLargeBytesPeak.load() / 1024)
                                       .arg(large_allocations::gLargeAllocations.load())
                                       .arg(source.size() / 1024); };
    const std::int64_t bound = source.size() + sent.size() / 4;
    const QString target = r.dir.filePath(QStringLiteral("scan.pdf"));
    QSignalSpy saved(r.reader, &MessageReader::attachmentSaved);
    large_allocations::watch(std::size_t(sent.size() / 3));
    r.reader->saveAttachmentAs(0, QUrl::fromLocalFile(target));
    QVERIFY2(saved.wait(app_test::kWaitBound), qPrintable(r.reader->attachmentErrorText()));
    large_allocations::gWatchedSize = 0;
    qInfo("%s", qPrintable(held()));
    QVERIFY2(large_allocations::gLargeBytesPeak.load() <= bound, qPrintable(held()));
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll() == sent);

    large_allocations::watch(std::size_t(sent.size() / 3));
    r.reader->openAttachment(0);
    QTRY_COMPARE_WITH_TIMEOUT(r.opened.size(), 1, app_test::kWaitBound);
    large_allocations::gWatchedSize = 0;
    qInfo("%s", qPrintable(held()));
    QVERIFY2(large_allocations::gLargeBytesPeak.load() <= bound, qPrintable(held()));
    QFile opened(r.opened.first());
    QVERIFY(opened.open(QIODevice::ReadOnly));
    QVERIFY(opened.readAll() == sent);
  }

  // Inline data: images follow the account's switch and size bound, whatever the engine does
  // without asking the request guard.
  void inlineDataImagesFollowTheAccountsSwitchAndBound() {
    Reader r;
    QVERIFY(r.start());
    Message m = seedMessage("inline", "Inline pictures");
    m.bodyHtml = SharedText(QStringLiteral("<html><head></head><body><p>INLINE-MARKER</p>"
                                           "<img id=\"small\" src=\"%1\"><img id=\"big\" src=\"%2\"></body></html>")
                                .arg(pngDataUrl(3, 2), pngDataUrl(120, 100))
                                .toStdString());
    r.model->store()->upsertMessage(m);
    const QString probe = QStringLiteral(
        "(function () { var s = document.getElementById('small'), b = document.getElementById('big');"
        " if (!s || !b || !s.complete || !b.complete) return 'loading';"
        " return s.naturalWidth + ',' + b.naturalWidth; })()");
    struct Case {
      const char* name;
      bool allowed;
      qint64 maxBytes;
      const char* widths;
    };
    const std::vector<Case> cases{
        {"off (the default)", false, 0, "0,0"},
        {"on, default bound", true, 0, "3,120"},
        {"on, the smallest bound", true, 8192, "3,0"},
        {"off again", false, 0, "0,0"},
    };
    // Each case answers differently from the one before, so its answer comes from its own page.
    bool first = true;
    for (const auto& c : cases) {
      if (!first) r.security.setAllowDataURLsInHTML(c.allowed, std::nullopt);
      if (c.maxBytes) r.security.setMaxInlineDataURLDecodedBytes(c.maxBytes, std::nullopt);
      if (first) r.show("inline");
      first = false;
      QCOMPARE(r.security.allowDataURLsInHTML(kWork), c.allowed);
      QTRY_VERIFY_WITH_TIMEOUT(r.pageLoaded(QStringLiteral("INLINE-MARKER")), app_test::kWaitBound);
      QTRY_COMPARE_WITH_TIMEOUT(r.pageAnswer(probe), QString::fromLatin1(c.widths), app_test::kWaitBound);
    }
  }

  void hostileMailLoadsNothingRemoteUntilAllowedAndNeverLocal() {
    Reader r;
    QVERIFY(r.start());
    fixtureServer().reset();
    r.show("hostile");
    QTRY_VERIFY_WITH_TIMEOUT(r.pageLoaded(QStringLiteral("HOSTILE-MARKER")), app_test::kWaitBound);
    QCOMPARE(r.reader->bodyKind(), QStringLiteral("html"));
    QTRY_COMPARE(r.reader->remoteNotice(), QStringLiteral("remoteContent"));
    QTRY_VERIFY(r.shows(QStringLiteral("remoteContentBanner")));
    const QImage before = r.grab(QStringLiteral("view"));
    QVERIFY(!before.isNull());
    QCOMPARE(fixtureServer().request_count(), std::size_t(0));

    // Allowed once: the remote host's resources load; local addresses, frames, the refresh
    // and the form never do.
    QVERIFY(r.security.shouldAllowRemoteResourceURL(QUrl(remote("/remote.png")), kWork, true,
                                                    QStringLiteral("news@sender.example")));
    QVERIFY(!r.security.shouldAllowRemoteResourceURL(QUrl(loopback("127.0.0.1", "/loop.png")), kWork, true,
                                                     QStringLiteral("news@sender.example")));
    QQuickItem* button = r.item(QStringLiteral("loadRemoteContentButton"));
    QVERIFY(button);
    QMetaObject::invokeMethod(button, "clicked");
    QTRY_VERIFY(!r.shows(QStringLiteral("remoteContentBanner")));
    QTRY_VERIFY_WITH_TIMEOUT(r.requestedPaths().count("/remote.png") == 1 && r.requestedPaths().count("/remote.css") == 1,
                             app_test::kWaitBound);
    QTRY_VERIFY_WITH_TIMEOUT(r.pageLoaded(QStringLiteral("HOSTILE-MARKER")), app_test::kWaitBound);
    const auto paths = r.requestedPaths();
    for (const char* never : {"/loop.png", "/loop2.png", "/frame.html", "/refresh.html", "/form", "/clicked", "/odd.png"})
      QVERIFY2(paths.count(never) == 0, never);
    const QImage after = r.grab(QStringLiteral("view"));
    QVERIFY(!after.isNull());
    QCOMPARE(after.size(), before.size());

    // The trust texts follow: allowed in this run, one bullet; the transcript names remote content.
    QCOMPARE(r.reader->whyBrokenBullets().size(), 1);
    QStringList titles;
    for (const auto& section : r.reader->trustTranscript()) titles << section.toMap().value(QStringLiteral("title")).toString();
    QVERIFY(titles.contains(QStringLiteral("Remote content (transparency)")));
    // The transcript takes no room above the body until the Trust menu shows it; its toggle hides it.
    QVERIFY(!r.shows(QStringLiteral("trustTranscript")));
    QMetaObject::invokeMethod(r.item(QStringLiteral("trustMenuButton")), "clicked");
    QTRY_VERIFY(r.item(QStringLiteral("trustTranscriptMenuItem")) != nullptr);
    QMetaObject::invokeMethod(r.item(QStringLiteral("trustTranscriptMenuItem")), "triggered");
    QTRY_VERIFY(r.shows(QStringLiteral("trustTranscript")));
    QQuickItem* toggle = r.item(QStringLiteral("trustTranscriptToggle"));
    QVERIFY(toggle);
    QTRY_VERIFY(r.item(QStringLiteral("trustTranscript"))->height() > toggle->height() + 20);
    QMetaObject::invokeMethod(toggle, "clicked");
    QTRY_VERIFY(!r.shows(QStringLiteral("trustTranscript")));
    // Its sheets are made the first time each is asked for, and open.
    QQuickItem* view = r.item(QStringLiteral("view"));
    const auto sheet = [view](const char* name) { return view->findChild<QObject*>(QString::fromLatin1(name)); };
    const auto openFromTrustMenu = [&r, &sheet](const char* entry, const char* name) -> QObject* {
      QMetaObject::invokeMethod(r.item(QStringLiteral("trustMenuButton")), "clicked");
      if (!QTest::qWaitFor([&] { return r.item(QString::fromLatin1(entry)) != nullptr; }, app_test::kWaitBound)) return nullptr;
      QMetaObject::invokeMethod(r.item(QString::fromLatin1(entry)), "triggered");
      QObject* made = sheet(name);
      return made && QTest::qWaitFor([made] { return made->property("opened").toBool(); }, app_test::kWaitBound) ? made : nullptr;
    };
    QVERIFY(!sheet("whyBrokenSheet") && !sheet("correspondentSheet"));
    QObject* whyBroken = openFromTrustMenu("whyBrokenMenuItem", "whyBrokenSheet");
    QVERIFY(whyBroken);
    r.reader->setShowWhyBrokenSheet(false);
    QTRY_VERIFY(!whyBroken->property("visible").toBool());
    QCOMPARE(sheet("whyBrokenSheet"), whyBroken);  // kept
    QVERIFY(!sheet("correspondentSheet"));
    QObject* aboutSender = openFromTrustMenu("aboutSenderMenuItem", "correspondentSheet");
    QVERIFY(aboutSender);
    auto* count = aboutSender->findChild<QQuickItem*>(QStringLiteral("senderCount"));
    QVERIFY(count);
    QVERIFY(count->property("text").toString().endsWith(
        QStringLiteral(" message(s) in the current list share this exact From address (case-insensitive).")));
    view->setProperty("showCorrespondentSheet", false);
    QTRY_VERIFY(!aboutSender->property("visible").toBool());

    // Another message of the same sender is still held back.
    r.show("bait");
    QTRY_COMPARE(r.reader->remoteNotice(), QStringLiteral("remoteContent"));
  }

  // Consent for one message lets its images, stylesheets and fonts load and nothing else: no
  // audio or video, no prefetch or preload, and a <base> never moves relative addresses.
  void consentCoversImagesStylesheetsAndFontsOnly() {
    Reader r;
    QVERIFY(r.start());
    Message m = seedMessage("media", "Media newsletter");
    m.bodyHtml = SharedText(
        QStringLiteral("<html><head><base href=\"%1\">"
                       "<link rel=\"prefetch\" href=\"%2\"><link rel=\"preload\" as=\"image\" href=\"%3\">"
                       "<link rel=\"preconnect\" href=\"%4\"><link rel=\"stylesheet\" href=\"%5\">"
                       "<style>@font-face{font-family:Remote;src:url(%6)} p{font-family:Remote}</style></head>"
                       "<body><p>MEDIA-MARKER</p><audio src=\"%7\" autoplay></audio>"
                       "<video src=\"%8\" preload=\"auto\" autoplay></video>"
                       "<img src=\"relative.png\"><img src=\"%9\"></body></html>")
            .arg(remote("/based/"), remote("/hint-prefetch"), remote("/hint-preload.png"), remote("/"),
                 remote("/consent.css"), remote("/consent.woff"), remote("/sound.mp3"), remote("/film.mp4"))
            .arg(remote("/consent.png"))
            .toStdString());
    r.model->store()->upsertMessage(m);
    fixtureServer().reset();
    r.show("media");
    QTRY_VERIFY_WITH_TIMEOUT(r.pageLoaded(QStringLiteral("MEDIA-MARKER")), app_test::kWaitBound);
    QTRY_COMPARE(r.reader->remoteNotice(), QStringLiteral("remoteContent"));
    QCOMPARE(fixtureServer().request_count(), std::size_t(0));

    r.reader->loadRemoteContentOnce();
    QTRY_VERIFY_WITH_TIMEOUT(r.requestedPaths().count("/consent.png") == 1 && r.requestedPaths().count("/consent.css") == 1 &&
                                 r.requestedPaths().count("/consent.woff") == 1,
                             app_test::kWaitBound);
    QTRY_VERIFY_WITH_TIMEOUT(r.pageLoaded(QStringLiteral("MEDIA-MARKER")), app_test::kWaitBound);
    const auto paths = r.requestedPaths();
    for (const char* never : {"/sound.mp3", "/film.mp4", "/hint-prefetch", "/hint-preload.png", "/based/relative.png", "/"})
      QVERIFY2(paths.count(never) == 0, never);
    QCOMPARE(paths.size(), std::size_t(3));
  }

  void clickedLinksLeaveThroughTheirOpenerOnly() {
    Reader r;
    QVERIFY(r.start());
    r.show("hostile");
    QTRY_VERIFY_WITH_TIMEOUT(r.pageLoaded(QStringLiteral("HOSTILE-MARKER")), app_test::kWaitBound);

    // A real click on the page's link: the browser gets it, the page stays.
    QQuickItem* web = r.item(QStringLiteral("readerWebView"));
    QVERIFY(web);
    const QPoint at = web->mapToScene(QPointF(60, 40)).toPoint();
    QTest::mouseMove(r.window, at);
    QTRY_VERIFY_WITH_TIMEOUT(r.reader->linkHoverStatusText().contains(QStringLiteral("clicked")), app_test::kWaitBound);
    QTest::mouseClick(r.window, Qt::LeftButton, {}, at);
    QTRY_COMPARE_WITH_TIMEOUT(r.browser.size(), 1, app_test::kWaitBound);
    QCOMPARE(r.browser.first().toString(), remote("/clicked"));
    QTRY_VERIFY_WITH_TIMEOUT(r.pageLoaded(QStringLiteral("HOSTILE-MARKER")), app_test::kWaitBound);

    // Every kind of address, as the page would hand it over.
    const int link = 0;   // a clicked link
    const int other = 5;  // any other navigation
    struct Case {
      const char* url;
      int kind;
      bool accepted;
      int browser;
      int composer;
      bool asks;
    };
    const std::vector<Case> cases{
        {"https://shop.example/offer", link, false, 1, 0, false},
        {"http://shop.example/offer", link, false, 1, 0, false},
        {"mailto:someone@example.test", link, false, 0, 1, false},
        {"tel:+123456", link, false, 0, 0, true},
        {"ftp://files.example/x", link, false, 0, 0, true},
        {"data:text/html,<b>hi</b>", link, false, 0, 0, false},
        {"javascript:alert(1)", link, false, 0, 0, false},
        {"file:///etc/passwd", link, false, 0, 0, false},
        {"https://shop.example/form", other, false, 0, 0, false},
        {"data:text/html,<b>hi</b>", other, false, 0, 0, false},
        {"about:blank", other, false, 0, 0, false},
        {"tovrin-reader:0000.html", other, false, 0, 0, false},
    };
    for (const auto& c : cases) {
      r.browser.clear();
      r.composer.clear();
      QCOMPARE(r.reader->acceptNavigation(QUrl(QString::fromLatin1(c.url)), c.kind, true), c.accepted);
      QVERIFY2(r.browser.size() == c.browser, c.url);
      QVERIFY2(r.composer.size() == c.composer, c.url);
      QVERIFY2(r.reader->pendingExternalLink().isEmpty() == !c.asks, c.url);
      r.reader->answerExternalLink(false);
    }
    QVERIFY(r.browser.isEmpty());
    // Our own document does load.
    QVERIFY(r.reader->acceptNavigation(r.reader->documentUrl(), other, true));
  }

  void headerBodiesAndAttachments() {
    Reader r;
    QVERIFY(r.start());
    r.show("plain");
    QTRY_COMPARE(r.reader->bodyKind(), QStringLiteral("plain"));
    QCOMPARE(r.reader->subject(), QStringLiteral("Plain note"));
    const auto rows = r.reader->addressRows();
    QCOMPARE(rows.size(), 3);  // From, To, Cc
    QCOMPARE(rows[1].toMap().value(QStringLiteral("combined")).toString(), QStringLiteral("Me <me@work.test>, team@work.test"));
    QTRY_VERIFY(r.shows(QStringLiteral("plainBodyText")));
    QVERIFY(r.reader->plainBodyHtml().contains(QStringLiteral("href=\"https://example.test/page\"")));
    // Its links read on the body's colour, a dark one as a light one (rich text takes no palette:
    // the colour is written into the links).
    QObject* palette = r.window->property("palette").value<QObject*>();
    for (const char* base : {"#1e1e1e", "#ffffff", "#2b2b2b", "#efefef"}) {
      palette->setProperty("window", QColor(QString::fromLatin1(base)));
      palette->setProperty("base", QColor(QString::fromLatin1(base)));
      static const QRegularExpression colour(QStringLiteral("<a [^>]*style=\"color: (#[0-9a-f]{6});"));
      const auto link = colour.match(r.reader->plainBodyHtml());
      QVERIFY2(link.hasMatch(), qPrintable(r.reader->plainBodyHtml()));
      QVERIFY2(view_test::contrast(QColor(link.captured(1)), QColor(QString::fromLatin1(base))) >= 4.5,
               qPrintable(link.captured(1) + QStringLiteral(" on ") + QString::fromLatin1(base)));
      QTRY_VERIFY(r.item(QStringLiteral("plainBodyText"))->property("text").toString().contains(link.captured(1)));
    }
    for (const auto& section : r.reader->trustTranscript())
      QVERIFY(section.toMap().value(QStringLiteral("title")).toString() != QStringLiteral("Remote content (transparency)"));
    QCOMPARE(r.reader->whyBrokenBullets().size(), 1);  // plain text: the one plain-text bullet

    // The high-risk check and the file written use the same safe name.
    r.reader->openAttachment(0);
    QCOMPARE(r.reader->attachmentErrorText(), SecuritySettingsStore::blockedAttachmentMessage(QStringLiteral("evil.sh")));
    QTRY_VERIFY(r.shows(QStringLiteral("attachmentError")));
    r.reader->openAttachment(1);
    QVERIFY(r.reader->attachmentErrorText().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(r.opened.size(), 1, app_test::kWaitBound);
    const QFileInfo file(r.opened.first());
    QCOMPARE(file.absolutePath(), QDir(r.dir.filePath(QStringLiteral("runtime/") + reader::kAttachmentFolderName)).absolutePath());
    QVERIFY(file.fileName().endsWith(QStringLiteral("-report.pdf")));
    QFile f(file.filePath());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("%PDF-1.4"));
    // Nothing to decode anywhere: the fixed text.
    r.reader->openAttachment(2);
    QTRY_COMPARE_WITH_TIMEOUT(r.reader->attachmentErrorText(),
                              QStringLiteral("Attachment data unavailable. Try again after the message finishes loading."), app_test::kWaitBound);
    // Save As writes where asked, also when Qt Quick's own dialog answers a bare path; an answer
    // naming no file here is said.
    r.reader->saveAttachmentAs(1, QUrl(QStringLiteral("https://example.test/saved.pdf")));
    QCOMPARE(r.reader->attachmentErrorText(),
             QStringLiteral("Could not save attachment: not a file on this computer: https://example.test/saved.pdf"));
    // The save panel starts in the downloads folder, or in the home folder when there is none.
    {
      const QByteArray home = qgetenv("HOME");
      qputenv("HOME", r.dir.path().toUtf8());
      const QString withoutDownloads = r.reader->suggestedSaveUrl(1).toLocalFile();
      QDir(r.dir.path()).mkdir(QStringLiteral("Downloads"));
      const QString withDownloads = r.reader->suggestedSaveUrl(1).toLocalFile();
      qputenv("HOME", home);
      QCOMPARE(QFileInfo(withoutDownloads).absolutePath(), QDir(r.dir.path()).absolutePath());
      QCOMPARE(QFileInfo(withDownloads).absolutePath(), QDir(r.dir.filePath(QStringLiteral("Downloads"))).absolutePath());
      QVERIFY(withDownloads.endsWith(QStringLiteral("report.pdf")));
    }
    const QString target = r.dir.filePath(QStringLiteral("saved.pdf"));
    QSignalSpy saved(r.reader, &MessageReader::attachmentSaved);
    r.reader->saveAttachmentAs(1, QUrl(target));
    QVERIFY(saved.wait(app_test::kWaitBound));
    QFile s(target);
    QVERIFY(s.open(QIODevice::ReadOnly));
    QCOMPARE(s.readAll(), QByteArray("%PDF-1.4"));

    // A message with no body at all.
    r.show("empty");
    QTRY_COMPARE(r.reader->bodyKind(), QStringLiteral("none"));
    QTRY_VERIFY(r.shows(QStringLiteral("noBodyLabel")));
    // Nothing selected.
    r.reader->setMessageKey(QString());
    QTRY_VERIFY(r.shows(QStringLiteral("noMessagePlaceholder")));
  }

  // The header keeps its own height and the body takes the room left under it, for a plain and
  // an HTML body alike: down to the attachment list where there is one, else to the pane's bottom.
  void theBodyTakesTheRoomUnderTheHeader() {
    Reader r;
    QVERIFY(r.start());
    for (const char* id : {"plain", "bait"}) {
      r.show(id);
      QTRY_VERIFY(r.reader->bodyKind() == QStringLiteral("plain") || r.reader->bodyKind() == QStringLiteral("html"));
      QQuickItem* subject = nullptr;
      QQuickItem* from = nullptr;
      QTRY_VERIFY((subject = r.item(QStringLiteral("subjectLabel"))) && (from = r.item(QStringLiteral("addressRow-From"))));
      QQuickItem* body = r.item(QStringLiteral("readerBody"));
      QQuickItem* scroller = r.item(QStringLiteral("readerScroll"));
      QVERIFY(body && scroller);
      const auto top = [](QQuickItem* i) { return i->mapToScene(QPointF(0, 0)).y(); };
      // The sender's row follows the subject (the chips row between them is empty).
      QTRY_VERIFY2(top(from) - (top(subject) + subject->height()) < 40,
                   qPrintable(QStringLiteral("%1: gap %2").arg(id).arg(top(from) - top(subject) - subject->height())));
      // The body starts right under the header and ends on the attachment list, which ends on
      // the pane's bottom; without attachments the body itself ends there.
      const bool attached = QString::fromLatin1(id) == QStringLiteral("plain");
      QTRY_VERIFY(r.shows(QStringLiteral("attachmentList")) == attached);
      QTRY_VERIFY2(qAbs(r.firstRowGap()) < 0.5, qPrintable(QStringLiteral("%1: gap %2").arg(id).arg(r.firstRowGap())));
      const qreal paneBottom = top(scroller) + scroller->height();
      const qreal bodyEnd = attached ? top(r.item(QStringLiteral("attachmentList"))) : paneBottom;
      QTRY_VERIFY2(qAbs(top(body) + body->height() - bodyEnd) < 0.5,
                   qPrintable(QStringLiteral("%1: body ends at %2, not %3").arg(id).arg(top(body) + body->height()).arg(bodyEnd)));
      if (attached) {
        QQuickItem* list = r.item(QStringLiteral("attachmentList"));
        QTRY_VERIFY2(qAbs(top(list) + list->height() - paneBottom) < 0.5,
                     qPrintable(QStringLiteral("attachments end at %1, not %2").arg(top(list) + list->height()).arg(paneBottom)));
      }
    }
  }

  // A plain message starts and ends where it does alone after an invitation's card, after a
  // message with attachments and after the trust transcript was opened and closed: what went
  // leaves no band above the body and takes none of its room.
  void aBodyStandsWhereItDoesAloneAfterWhatWent() {
    Reader r;
    QVERIFY(r.start());
    Message note = seedMessage("note", "Short note");
    note.bodyPlain = "One line of text.";
    r.model->store()->upsertMessage(note);
    QQuickItem* scroller = r.item(QStringLiteral("readerScroll"));
    QQuickItem* view = r.item(QStringLiteral("view"));
    QVERIFY(scroller && view);
    const auto top = [](QQuickItem* i) { return i->mapToScene(QPointF(0, 0)).y(); };
    const auto showNote = [&] {
      r.show("note");
      // Its header whole (the sender's and the recipients' rows) and its body.
      return QTest::qWaitFor(
          [&] {
            return r.reader->subject() == QStringLiteral("Short note") && r.shows(QStringLiteral("plainBodyText")) &&
                   r.shows(QStringLiteral("addressRow-From")) && r.shows(QStringLiteral("addressRow-To")) &&
                   r.shows(QStringLiteral("dateLabel"));
          },
          app_test::kWaitBound);
    };
    QVERIFY(showNote());
    QQuickItem* body = r.item(QStringLiteral("readerBody"));
    QVERIFY(body);
    // A picture drawn: the layout has been polished where the items stand.
    r.window->grabWindow().save(QStringLiteral("reader-note-alone.png"));
    // Alone: the body starts under the header and reaches the pane's bottom.
    const qreal paneBottom = top(scroller) + scroller->height();
    QTRY_VERIFY2(qAbs(top(body) + body->height() - paneBottom) < 0.5,
                 qPrintable(QStringLiteral("alone, the body ends at %1, not %2").arg(top(body) + body->height()).arg(paneBottom)));
    QTRY_VERIFY2(qAbs(r.firstRowGap()) < 0.5, qPrintable(QStringLiteral("alone, gap %1").arg(r.firstRowGap())));
    // Measured as if no security banner showed (one may come for any message, taking its height).
    const auto bannerHeight = [&r] {
      QQuickItem* banners = r.item(QStringLiteral("securityBanners"));
      return banners && banners->isVisible() ? banners->height() : 0;
    };
    const qreal aloneTop = top(body) - bannerHeight();
    const qreal aloneHeight = body->height() + bannerHeight();

    struct Before {
      const char* name;
      std::function<bool()> show;
    };
    const std::vector<Before> befores{
        {"an invitation's card",
         [&] {
           r.show("invite");
           return QTest::qWaitFor([&] { return r.shows(QStringLiteral("acceptButton")); }, app_test::kWaitBound);
         }},
        {"five attachments",
         [&] {
           r.show("plain");
           return QTest::qWaitFor([&] { return r.shows(QStringLiteral("attachmentList")); }, app_test::kWaitBound);
         }},
        {"the trust transcript opened and closed",
         [&] {
           view->setProperty("trustTranscriptExpanded", true);
           if (!QTest::qWaitFor([&] { return r.shows(QStringLiteral("trustTranscript")); }, app_test::kWaitBound))
             return false;
           view->setProperty("trustTranscriptExpanded", false);
           return QTest::qWaitFor([&] { return !r.shows(QStringLiteral("trustTranscript")); }, app_test::kWaitBound);
         }},
    };
    for (const auto& before : befores) {
      QVERIFY2(before.show(), before.name);
      QVERIFY2(showNote(), before.name);
      body = r.item(QStringLiteral("readerBody"));
      // Under the header (and a security banner, should one come), down to the pane's bottom.
      QTRY_VERIFY2(qAbs(r.firstRowGap()) < 0.5 && qAbs(top(body) + body->height() - paneBottom) < 0.5,
                   qPrintable(QStringLiteral("after %1 the body stands %2 under the header and ends at %3, not %4")
                                  .arg(QLatin1String(before.name))
                                  .arg(r.firstRowGap())
                                  .arg(top(body) + body->height())
                                  .arg(paneBottom)));
      r.window->grabWindow().save(
          QStringLiteral("reader-note-after-%1.png").arg(QString::fromLatin1(before.name).section(QLatin1Char(' '), -1)));
      // Where it stood alone.
      QVERIFY2(qAbs(top(body) - bannerHeight() - aloneTop) < 0.5 && qAbs(body->height() + bannerHeight() - aloneHeight) < 0.5,
               qPrintable(QStringLiteral("after %1 the body stands at %2 (%3 high), alone at %4 (%5 high)")
                              .arg(QLatin1String(before.name))
                              .arg(top(body))
                              .arg(body->height())
                              .arg(aloneTop)
                              .arg(aloneHeight)));
    }
  }

  // A reply by mail from an invitation says it went: the banner otherwise stays as it was, its
  // buttons offered again as if nothing had been sent.
  void aMeetingReplyByMailSaysItWasSent() {
    Reader r;
    r.sendsMail = true;
    QVERIFY(r.start());
    r.show("invite");
    QTRY_COMPARE_WITH_TIMEOUT(r.reader->meetingMode(), QStringLiteral("invitationInMessage"), app_test::kWaitBound);
    QTRY_VERIFY(r.shows(QStringLiteral("acceptButton")));
    QVERIFY(!r.shows(QStringLiteral("meetingReplySent")));
    r.reader->replyToMeeting(QStringLiteral("tentative"));
    QTRY_VERIFY_WITH_TIMEOUT(!r.reader->meetingBusy(), app_test::kWaitBound);
    QCOMPARE(r.reader->meetingError(), QString());
    QCOMPARE(r.mailSent.size(), std::size_t(1));
    QCOMPARE(r.reader->meetingReplySent(), QStringLiteral("tentative"));
    QTRY_VERIFY(r.shows(QStringLiteral("meetingReplySent")));
    QCOMPARE(r.item(QStringLiteral("meetingReplySent"))->property("text").toString(), QStringLiteral("Reply sent: Tentative"));
    // Another message has its own state, and no card, nor the card's room: its body starts
    // right under the header. The invitation's card is made again.
    r.show("plain");
    QTRY_COMPARE(r.reader->meetingReplySent(), QString());
    QTRY_VERIFY(!r.item(QStringLiteral("meetingBanner")));
    QTRY_VERIFY(r.shows(QStringLiteral("plainBodyText")));
    QTRY_VERIFY2(qAbs(r.firstRowGap()) < 0.5, qPrintable(QStringLiteral("gap %1 under the header").arg(r.firstRowGap())));
    r.show("invite");
    QTRY_VERIFY_WITH_TIMEOUT(r.shows(QStringLiteral("acceptButton")), app_test::kWaitBound);
    QVERIFY(!r.shows(QStringLiteral("meetingReplySent")));
  }

  void meetingInvitationAndCancellation() {
    Reader r;
    QVERIFY(r.start());
    r.show("invite");
    QTRY_COMPARE_WITH_TIMEOUT(r.reader->meetingMode(), QStringLiteral("invitationInMessage"), app_test::kWaitBound);
    QCOMPARE(r.reader->meetingBadge(), QStringLiteral("Invitation in message"));
    QCOMPARE(r.reader->meetingHeadline(), QStringLiteral("Reply from this invitation"));
    QTRY_VERIFY(r.shows(QStringLiteral("acceptButton")));
    QVERIFY(!r.shows(QStringLiteral("responseMenuButton")));
    QVERIFY(!r.grab(QStringLiteral("meetingBanner")).isNull());
    // No account can send the reply here: the reply's own failure shows, the controls come back.
    r.reader->replyToMeeting(QStringLiteral("accept"));
    QTRY_VERIFY_WITH_TIMEOUT(!r.reader->meetingBusy(), app_test::kWaitBound);
    QVERIFY(!r.reader->meetingError().isEmpty());
    QTRY_VERIFY(r.shows(QStringLiteral("meetingError")));

    // A cancellation of a meeting the calendar holds: removal is asked for, and a failed
    // removal is reported as such, never as removed.
    CalendarEvent held(std::nullopt, kWork, "cal", "ev-1", "Design review", instantFromUnixSeconds(1799143200),
                       instantFromUnixSeconds(1799146800));
    held.icalUid = "uid-cancel@work.test";
    held.organizer = MailAddress{std::string("Boss"), "boss@work.test"};
    r.calendar->commitCalendarEvents(kWork, {held});
    r.show("cancel");
    QTRY_COMPARE_WITH_TIMEOUT(r.reader->meetingMode(), QStringLiteral("cancelled"), app_test::kWaitBound);
    QVERIFY(r.reader->meetingError().isEmpty());  // another message: its own state
    QTRY_VERIFY(r.reader->meetingOnCalendar());
    QTRY_VERIFY(r.shows(QStringLiteral("removeFromCalendarButton")));
    r.calendars->failDeletes = true;
    r.reader->removeMeetingFromCalendar();
    QTRY_VERIFY_WITH_TIMEOUT(!r.reader->meetingBusy(), app_test::kWaitBound);
    QCOMPARE(r.reader->meetingError(), QStringLiteral("Some calendar copies could not be removed: Design review"));
    QVERIFY(!r.reader->meetingRemoved());
    QVERIFY(r.shows(QStringLiteral("removeFromCalendarButton")));

    r.calendars->failDeletes = false;
    r.reader->removeMeetingFromCalendar();
    QTRY_VERIFY_WITH_TIMEOUT(!r.reader->meetingBusy(), app_test::kWaitBound);
    QVERIFY(r.reader->meetingError().isEmpty());
    QVERIFY(r.reader->meetingRemoved());
    QCOMPARE(r.calendars->deleted.load(), 1);
    QTRY_VERIFY(!r.shows(QStringLiteral("removeFromCalendarButton")));
  }

  // A meeting the calendar holds, organized by the viewer: the peek asks for the meeting's day
  // and names the busy participants, never the organizer, nor one without data, nor one whose
  // busy time only touches the meeting.
  void availabilityPeekOfAMeetingOnTheCalendar() {
    Reader r;
    QVERIFY(r.start());
    const Instant start = instantFromUnixSeconds(1799143200);  // 2027-01-05 10:00 UTC
    const Instant end = instantFromUnixSeconds(1799146800);
    CalendarEvent held(std::nullopt, kWork, "cal", "ev-peek", "Design review", start, end);
    held.icalUid = "uid-invite@work.test";
    held.organizer = MailAddress{std::string("Me"), "me@work.test"};
    for (const char* a : {"ann@work.test", "bob@work.test", "carl@work.test"})
      held.attendees.push_back(CalendarAttendee{MailAddress{std::nullopt, a}});
    const auto busy = [](Instant from, Instant to) { return FreeBusySlot{from, to, CalendarEventShowAs::busy}; };
    const auto hours = [start](double h) { return start + std::chrono::seconds(static_cast<int>(h * 3600)); };
    {
      std::lock_guard lock(r.calendars->mutex);
      r.calendars->freeBusy = {FreeBusyResult{"me@work.test", {busy(start, end)}, false},
                               FreeBusyResult{"ann@work.test", {busy(hours(0.5), hours(1.5))}, false},
                               FreeBusyResult{"bob@work.test", {busy(hours(-1), start)}, false}};
    }
    r.calendar->commitCalendarEvents(kWork, {held});
    r.show("invite");
    QTRY_COMPARE_WITH_TIMEOUT(r.reader->meetingMode(), QStringLiteral("syncedEvent"), app_test::kWaitBound);
    QTRY_COMPARE_WITH_TIMEOUT(r.reader->peekState(), QStringLiteral("loaded"), app_test::kWaitBound);
    QCOMPARE(r.reader->peekCaption(), QStringLiteral("Availability around this time"));
    QCOMPARE(r.reader->peekConflictText(), QStringLiteral("May conflict with: ann@work.test (known busy in this window)."));
    const auto rows = r.reader->peekRows();
    QCOMPARE(rows.size(), 4);
    QVERIFY(rows[0].toMap().value(QStringLiteral("highlighted")).toBool());  // the organizer's row
    QVERIFY(rows[3].toMap().value(QStringLiteral("unknown")).toBool());  // no data came for carl
    {
      std::lock_guard lock(r.calendars->mutex);
      QCOMPARE(r.calendars->asked,
               (std::vector<std::string>{"me@work.test", "ann@work.test", "bob@work.test", "carl@work.test"}));
      const QDate day = QDateTime::fromSecsSinceEpoch(1799143200).date();
      QCOMPARE(r.calendars->askedWindow.first, instantFromUnixSeconds(day.startOfDay().toSecsSinceEpoch()));
      QCOMPARE(r.calendars->askedWindow.second, instantFromUnixSeconds(day.addDays(1).startOfDay().toSecsSinceEpoch()));
    }
    QTRY_VERIFY(r.shows(QStringLiteral("availabilityTimeline")));
    QVERIFY(r.shows(QStringLiteral("availabilityConflicts")));
    QVERIFY(!r.grab(QStringLiteral("meetingBanner")).isNull());

    // A message without a calendar copy shows no peek.
    r.show("plain");
    QTRY_COMPARE(r.reader->peekState(), QString());
    QVERIFY(!r.shows(QStringLiteral("availabilityPeek")));
  }

  // The calendar copy of a meeting, all-day on 5 January (kept as midnight UTC of its days), is
  // described by its own days west of UTC too, not by the evening before.
  void anAllDayCalendarCopyIsDescribedByItsDays() {
    PinnedAppClock clock(QDate(2026, 12, 28), QTime(9, 0), "America/New_York");
    Reader r;
    QVERIFY(r.start());
    CalendarEvent held(std::nullopt, kWork, "cal", "ev-all-day", "Design review", allDayInstant(QDate(2027, 1, 5)),
                       allDayInstant(QDate(2027, 1, 6)));
    held.allDay = true;
    held.icalUid = "uid-invite@work.test";
    held.organizer = MailAddress{std::string("Boss"), "boss@work.test"};
    r.calendar->commitCalendarEvents(kWork, {held});
    r.show("invite");
    QTRY_COMPARE_WITH_TIMEOUT(r.reader->meetingMode(), QStringLiteral("syncedEvent"), app_test::kWaitBound);
    const QLocale locale;
    QCOMPARE(r.reader->meetingSubtitle(), locale.toString(QDate(2027, 1, 5), QLocale::ShortFormat) +
                                              QStringLiteral(" \u2192 ") +
                                              locale.toString(QDate(2027, 1, 6), QLocale::ShortFormat));
  }

  // Reply, move and delete act on the shown message by its id, whatever the list has selected;
  // the list's multi-selection hides the reply buttons and decides the move menu.
  void toolbarActsOnTheShownMessage() {
    Reader r;
    QVERIFY(r.start());
    r.useFolders({Reader::folder("Projects", "Projects", MailboxRole::custom),
                  Reader::folder("alpha", "alpha", MailboxRole::custom),
                  Reader::folder("INBOX", "Inbox", MailboxRole::inbox),
                  Reader::folder("Trash", "Deleted Items", MailboxRole::trash),
                  Reader::folder("Junk", "Junk", MailboxRole::spam),
                  Reader::folder("Sent", "Sent Items", MailboxRole::sent),
                  Reader::folder("local-outbox", "Outbox", MailboxRole::outbox)});
    const MessageID plain(kWork, "plain");
    const MessageID bait(kWork, "bait");
    r.show("plain");
    QTRY_COMPARE(r.reader->bodyKind(), QStringLiteral("plain"));

    // Nothing selected in the list: the reply buttons and Delete, no move menu.
    QVERIFY(r.reader->showReplyActions());
    QVERIFY(!r.reader->canMove());
    QTRY_VERIFY(r.shows(QStringLiteral("replyButton")));
    QVERIFY(r.shows(QStringLiteral("forwardButton")));
    QVERIFY(r.shows(QStringLiteral("deleteButton")));
    QVERIFY(!r.shows(QStringLiteral("moveButton")));
    QStringList names;
    QList<bool> enabled;
    for (const auto& t : r.reader->moveTargets()) {
      names << t.toMap().value(QStringLiteral("name")).toString();
      enabled << t.toMap().value(QStringLiteral("enabled")).toBool();
    }
    // Named as the sidebar names them (the spam folder "Spam" whatever the server calls it).
    QCOMPARE(names, (QStringList{"Inbox", "Sent Items", "Spam", "Deleted Items", "alpha", "Projects"}));
    QCOMPARE(enabled, (QList<bool>{false, true, true, true, true, true}));  // it lies in the inbox alone
    // (The outbox holds only sends queued here: nothing is moved in.)

    // Two messages selected: no reply buttons; one account, so the move menu shows.
    r.list.setSelection(ListSelection{std::nullopt, {plain, bait}});
    QVERIFY(!r.reader->showReplyActions());
    QVERIFY(r.reader->canMove());
    QTRY_VERIFY(!r.shows(QStringLiteral("replyButton")));
    QTRY_VERIFY(r.shows(QStringLiteral("moveButton")));
    // Its entries are named by the server: each name is shown as plain text, never as markup.
    QMetaObject::invokeMethod(r.item(QStringLiteral("moveButton")), "clicked");
    QTRY_VERIFY(r.item(QStringLiteral("moveTarget:Projects")));
    const QVariant format = r.item(QStringLiteral("moveTarget:Projects"))->property("contentItem").value<QQuickItem*>()->property("textFormat");
    QVERIFY(format.isValid());
    QCOMPARE(format.toInt(), int(Qt::PlainText));
    QMetaObject::invokeMethod(r.item(QStringLiteral("moveMenu")), "close");

    // Reply: the list selects the message first, then the composer opens for it.
    r.list.selectMessage(QString::fromStdString(bait.storageKey()));
    r.reader->reply(QStringLiteral("replyAll"));
    QCOMPARE(r.composed, QStringList{QStringLiteral("replyAll ") + QString::fromStdString(plain.storageKey())});
    QCOMPARE(r.list.primaryMessageId(), std::optional<MessageID>(plain));

    // Move and delete with another message selected: only the shown one changes.
    r.list.selectMessage(QString::fromStdString(bait.storageKey()));
    r.reader->moveToFolder(QStringLiteral("Projects"));
    QTRY_VERIFY_WITH_TIMEOUT(r.model->store()->loadMessage(plain)->mailboxIds ==
                                 std::vector<MailboxID>{MailboxID(kWork, "Projects")},
                             app_test::kWaitBound);
    QSignalSpy close(r.reader, &MessageReader::closeRequested);
    r.reader->deleteMessage();
    QTRY_VERIFY_WITH_TIMEOUT(r.model->store()->loadMessage(plain)->mailboxIds ==
                                 std::vector<MailboxID>{MailboxID(kWork, "Trash")},
                             app_test::kWaitBound);
    QCOMPARE(r.model->store()->loadMessage(bait)->mailboxIds, std::vector<MailboxID>{kInbox});
    QCOMPARE(r.actions->lastErrorMessage(), QString());
    QCOMPARE(close.count(), 0);  // the reading pane stays

    // In the trash, Delete would delete for good: it asks, as the list does, and nothing goes
    // until the answer.
    r.reader->deleteMessage();
    QTRY_VERIFY(r.reader->confirmingDeleteForGood());
    r.reader->answerDeleteForGood(false);
    QVERIFY(!r.reader->confirmingDeleteForGood());
    QVERIFY(r.model->store()->loadMessage(plain).has_value());
    // The question is about its own message: when another is shown while it is asked (the
    // selection moved, a sync took the first away), it goes, and confirming deletes nothing,
    // though the message shown now lies in the trash too.
    {
      Message trashed = *r.model->store()->loadMessage(bait);
      trashed.mailboxIds = {MailboxID(kWork, "Trash")};
      r.model->store()->upsertMessage(trashed);
    }
    r.reader->deleteMessage();
    QTRY_VERIFY(r.reader->confirmingDeleteForGood());
    r.show("bait");
    QTRY_COMPARE(r.reader->subject(), QString::fromStdString(r.model->store()->loadMessage(bait)->subject));
    QVERIFY(!r.reader->confirmingDeleteForGood());
    r.reader->answerDeleteForGood(true);
    QVERIFY(r.model->store()->loadMessage(bait).has_value());
    QVERIFY(r.model->store()->loadMessage(plain).has_value());
    r.show("plain");
    QTRY_COMPARE(r.reader->subject(), QString::fromStdString(r.model->store()->loadMessage(plain)->subject));
    r.reader->deleteMessage();
    QTRY_VERIFY(r.reader->confirmingDeleteForGood());
    r.reader->answerDeleteForGood(true);
    QTRY_VERIFY_WITH_TIMEOUT(!r.model->store()->loadMessage(plain).has_value(), app_test::kWaitBound);
    QVERIFY(r.model->store()->loadMessage(bait).has_value());
  }

  // A message of the Drafts folder offers "Edit" in place of "Reply", which takes it up again in
  // the composer; other messages do not.
  void aDraftIsTakenUpAgainFromTheReader() {
    Reader r;
    QVERIFY(r.start());
    const MailboxID drafts(kWork, "Drafts");
    r.useFolders({Reader::folder("INBOX", "Inbox", MailboxRole::inbox),
                  Reader::folder("Drafts", "Drafts", MailboxRole::drafts)});
    Message draft = seedMessage("Drafts:4", "Plan for Monday");
    draft.mailboxIds = {drafts};
    draft.flags = {MessageFlag::draft, MessageFlag::read};
    draft.bodyPlain = "Half written.";
    r.model->store()->upsertMessage(draft);

    r.show("plain");
    QTRY_COMPARE(r.reader->bodyKind(), QStringLiteral("plain"));
    QVERIFY(!r.reader->isDraft());
    QVERIFY(r.shows(QStringLiteral("replyButton")));
    QVERIFY(!r.shows(QStringLiteral("editDraftButton")));

    r.show("Drafts:4");
    QTRY_COMPARE(r.reader->subject(), QStringLiteral("Plan for Monday"));
    QVERIFY(r.reader->isDraft());
    QTRY_VERIFY(r.shows(QStringLiteral("editDraftButton")));
    QTRY_VERIFY(!r.shows(QStringLiteral("replyButton")));  // in its place
    QVERIFY(r.shows(QStringLiteral("forwardButton")));
    QQuickItem* edit = r.item(QStringLiteral("editDraftButton"));
    QQuickItem* replyAll = r.item(QStringLiteral("replyAllButton"));
    QTRY_VERIFY(edit->x() + edit->width() <= replyAll->x());  // laid out
    QTest::mouseClick(r.window, Qt::LeftButton, {}, edit->mapToScene(QPointF(edit->width() / 2, edit->height() / 2)).toPoint());
    QTRY_COMPARE(r.composed, QStringList{QStringLiteral("editDraft ") + QString::fromStdString(draft.id.storageKey())});
  }

  // A message window asks to close after Delete; the window goes, and its token with it.
  // A message window's toolbar begins with "Close" and has no "Pop out"; the reading pane's is
  // the other way round.
  void aMessageWindowHasItsCloseButton() {
    Reader r;
    QVERIFY(r.start());
    r.show("plain");
    QTRY_COMPARE(r.reader->bodyKind(), QStringLiteral("plain"));
    QVERIFY(!r.shows(QStringLiteral("closeButton")));
    QVERIFY(r.shows(QStringLiteral("popOutButton")));

    const QString token = r.windows->registry()->registerPopOutMessage(MessageID(kWork, "plain"));
    QQuickWindow* popped = r.windows->openWindow(QStringLiteral("message"), token);
    QVERIFY(popped && QTest::qWaitForWindowExposed(popped, app_test::kWaitBound));
    QQuickItem* close = nullptr;
    QTRY_VERIFY((close = Reader::find(popped->contentItem(), QStringLiteral("closeButton"))) && close->isVisible());
    QQuickItem* popOut = Reader::find(popped->contentItem(), QStringLiteral("popOutButton"));
    QVERIFY(popOut && !popOut->isVisible());
    QMetaObject::invokeMethod(close, "clicked");
    QTRY_COMPARE_WITH_TIMEOUT(r.windows->openWindowCount(), 0, app_test::kWaitBound);
  }

  // Escape in a message window closes it, as its Close button does.
  void escapeClosesAMessageWindow() {
    Reader r;
    QVERIFY(r.start());
    const QString token = r.windows->registry()->registerPopOutMessage(MessageID(kWork, "plain"));
    QQuickWindow* popped = r.windows->openWindow(QStringLiteral("message"), token);
    QVERIFY(popped && QTest::qWaitForWindowExposed(popped, app_test::kWaitBound));
    QQuickItem* close = nullptr;
    QTRY_VERIFY((close = Reader::find(popped->contentItem(), QStringLiteral("closeButton"))) && close->isVisible());
    popped->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(popped, app_test::kWaitBound));
    QTest::keyClick(popped, Qt::Key_Escape);
    QTRY_COMPARE_WITH_TIMEOUT(r.windows->openWindowCount(), 0, app_test::kWaitBound);
  }

  // Delete in the trash asks in the window's own dialog: Cancel keeps the message, Delete
  // deletes it for good; each answer closes the dialog.
  void theDeleteForGoodDialogAsksInTheWindow() {
    Reader r;
    QVERIFY(r.start());
    r.useFolders({Reader::folder("INBOX", "Inbox", MailboxRole::inbox),
                  Reader::folder("Trash", "Deleted Items", MailboxRole::trash)});
    const MessageID plain(kWork, "plain");
    {
      Message trashed = *r.model->store()->loadMessage(plain);
      trashed.mailboxIds = {MailboxID(kWork, "Trash")};
      r.model->store()->upsertMessage(trashed);
    }
    r.show("plain");
    QTRY_COMPARE(r.reader->bodyKind(), QStringLiteral("plain"));
    QVERIFY(!r.item(QStringLiteral("deleteForGoodDialogLoader"))->property("item").value<QObject*>());
    const auto dialog = [&r]() -> QObject* {
      return r.item(QStringLiteral("deleteForGoodDialogLoader"))->property("item").value<QObject*>();
    };
    // The dialog's own button of that text, clicked where it shows.
    const auto answer = [&r, &dialog](const QString& text) {
      const std::function<QQuickItem*(QQuickItem*)> look = [&](QQuickItem* at) -> QQuickItem* {
        if (at->inherits("QQuickAbstractButton") && at->property("text").toString() == text) return at;
        for (QQuickItem* child : at->childItems())
          if (QQuickItem* found = look(child)) return found;
        return nullptr;
      };
      QQuickItem* footer = dialog()->property("footer").value<QQuickItem*>();
      QQuickItem* button = footer ? look(footer) : nullptr;
      if (!button || !button->isVisible()) return false;
      view_test::clickSettled(r.window, button);
      return true;
    };
    for (const bool confirm : {false, true}) {
      QVERIFY(r.click(QStringLiteral("deleteButton")));
      QTRY_VERIFY(dialog() && dialog()->property("opened").toBool());
      QCOMPARE(dialog()->property("title").toString(), QStringLiteral("Delete permanently?"));
      QVERIFY(answer(confirm ? QStringLiteral("Delete") : QStringLiteral("Cancel")));
      QTRY_VERIFY(!r.reader->confirmingDeleteForGood());
      QTRY_VERIFY(!dialog() || !dialog()->property("visible").toBool());
      if (!confirm) QVERIFY(r.model->store()->loadMessage(plain).has_value());
    }
    QTRY_VERIFY_WITH_TIMEOUT(!r.model->store()->loadMessage(plain).has_value(), app_test::kWaitBound);
  }

  // An invitation already answered offers the other answers in its menu, opened from the card:
  // the answer chosen there is sent.
  void theMeetingAnswerMenuSendsTheAnswerChosen() {
    Reader r;
    r.sendsMail = true;
    QVERIFY(r.start());
    Message invite = seedMessage("tentative", "Design review");
    invite.from = MailAddress{std::string("Boss"), "boss@work.test"};
    invite.bodyPlain =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nUID:uid-tentative@work.test\r\n"
        "SUMMARY:Design review\r\nDTSTART:20270105T100000Z\r\nDTEND:20270105T110000Z\r\n"
        "ORGANIZER;CN=Boss:mailto:boss@work.test\r\n"
        "ATTENDEE;PARTSTAT=TENTATIVE:mailto:me@work.test\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    r.model->store()->upsertMessage(invite);
    r.show("tentative");
    QTRY_VERIFY_WITH_TIMEOUT(r.shows(QStringLiteral("responseMenuButton")), app_test::kWaitBound);
    QVERIFY(!r.shows(QStringLiteral("acceptButton")));
    QVERIFY(r.click(QStringLiteral("responseMenuButton")));
    QQuickItem* decline = nullptr;
    QTRY_VERIFY((decline = r.menuItem(QStringLiteral("Decline"))) && decline->isVisible() && decline->isEnabled());
    QQuickItem* tentative = r.menuItem(QStringLiteral("Tentative"));
    QVERIFY(tentative && !tentative->isEnabled());  // the answer given
    QVERIFY(r.menuItem(QStringLiteral("Accept"))->isEnabled());
    view_test::clickSettled(r.window, decline);
    QTRY_VERIFY_WITH_TIMEOUT(!r.reader->meetingBusy() && (!r.mailSent.empty() || !r.reader->meetingError().isEmpty()),
                             app_test::kWaitBound);
    QVERIFY2(!r.mailSent.empty(), qPrintable(r.reader->meetingError()));
    QCOMPARE(QString::fromStdString(r.mailSent.back().subject), QStringLiteral("Declined: Design review"));
  }

  // A message window whose message is gone says so, with why that may be.
  void aMessageWindowWithoutItsMessageSaysItIsUnavailable() {
    Reader r;
    QVERIFY(r.start());
    const QString token = r.windows->registry()->registerPopOutMessage(MessageID(kWork, "gone"));
    MessageReader* reader = r.openPopOut(token);
    QVERIFY(reader != nullptr);
    QQuickWindow* popped = r.windows->openWindow(QStringLiteral("message"), token);
    QQuickItem* title = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((title = Reader::find(popped->contentItem(), QStringLiteral("noMessageTitle"))) &&
                                 title->isVisible() && !reader->isLoading(),
                             app_test::kWaitBound);
    QCOMPARE(title->property("text").toString(), QStringLiteral("Message unavailable"));
    QCOMPARE(Reader::find(popped->contentItem(), QStringLiteral("noMessageSubtitle"))->property("text").toString(),
             QStringLiteral("This message may have been deleted or moved."));
    QVERIFY(!reader->hasMessage());
  }

  void aMessageWindowClosesAfterDelete() {
    Reader r;
    QVERIFY(r.start());
    r.useFolders({Reader::folder("INBOX", "Inbox", MailboxRole::inbox),
                  Reader::folder("Trash", "Deleted Items", MailboxRole::trash)});
    const MessageID plain(kWork, "plain");
    const QString token = r.windows->registry()->registerPopOutMessage(plain);
    MessageReader* reader = r.openPopOut(token);
    QVERIFY(reader != nullptr);
    QVERIFY(reader->isPopOut());
    QTRY_COMPARE_WITH_TIMEOUT(reader->bodyKind(), QStringLiteral("plain"), app_test::kWaitBound);

    reader->deleteMessage();
    QTRY_VERIFY_WITH_TIMEOUT(r.model->store()->loadMessage(plain)->mailboxIds ==
                                 std::vector<MailboxID>{MailboxID(kWork, "Trash")},
                             app_test::kWaitBound);
    QTRY_COMPARE_WITH_TIMEOUT(r.windows->openWindowCount(), 0, app_test::kWaitBound);
    QCOMPARE(r.windows->registry()->popOutMessageCount(), 0);
    QCOMPARE(r.actions->lastErrorMessage(), QString());
  }

  // A message window whose message the server renamed after a move (as the sync coordinator
  // does: the stored row and the lists under the new id, then the model's signal) goes on with
  // the moved copy: its token names it and Delete sends that copy to the trash.
  void aMessageWindowFollowsAMovedMessage() {
    Reader r;
    QVERIFY(r.start());
    const MailboxID archive(kWork, "Archive");
    r.useFolders({Reader::folder("INBOX", "Inbox", MailboxRole::inbox),
                  Reader::folder("Archive", "Archive", MailboxRole::archive),
                  Reader::folder("Trash", "Deleted Items", MailboxRole::trash)});
    const MessageID plain(kWork, "plain");
    const QString token = r.windows->registry()->registerPopOutMessage(plain);
    MessageReader* reader = r.openPopOut(token);
    QVERIFY(reader != nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(reader->bodyKind(), QStringLiteral("plain"), app_test::kWaitBound);

    auto moving = r.actions->moveMessages({plain}, archive);
    QTRY_VERIFY_WITH_TIMEOUT(moving.isFinished(), app_test::kWaitBound);
    const MessageID moved(kWork, "Archive:41");
    Message renamed = *r.model->store()->loadMessage(plain);
    QCOMPARE(renamed.mailboxIds, std::vector<MailboxID>{archive});
    renamed.id = moved;
    renamed.providerMessageId = moved.providerMessageId;
    r.model->store()->upsertMessage(renamed);
    r.model->store()->deleteMessage(plain);
    r.model->commitMailboxMessageList(archive, {renamed}, nullptr);
    emit r.model->messageIdentityChanged(plain, moved);

    QCOMPARE(reader->messageKey(), QString::fromStdString(moved.storageKey()));
    QCOMPARE(r.windows->registry()->popOutMessage(token), std::optional<MessageID>(moved));
    QTRY_COMPARE_WITH_TIMEOUT(reader->bodyKind(), QStringLiteral("plain"), app_test::kWaitBound);
    QCOMPARE(reader->subject(), QStringLiteral("Plain note"));

    reader->deleteMessage();
    QTRY_VERIFY_WITH_TIMEOUT(r.model->store()->loadMessage(moved) &&
                                 r.model->store()->loadMessage(moved)->mailboxIds ==
                                     std::vector<MailboxID>{MailboxID(kWork, "Trash")},
                             app_test::kWaitBound);
    QTRY_COMPARE_WITH_TIMEOUT(r.windows->openWindowCount(), 0, app_test::kWaitBound);
    QCOMPARE(r.actions->lastErrorMessage(), QString());
  }

  // A listed copy with a readable body but no raw source, whose text speaks of an invitation:
  // the reader reads the stored raw source, where the calendar part is, and shows the banner.
  void anInvitationOnlyInTheRawSourceIsReadFromTheStore() {
    Reader r;
    QVERIFY(r.start());
    auto reading = makeModelMailReading(*r.model, {});
    MessageReader::services().reading = [&reading] { return reading.get(); };
    const auto restore = qScopeGuard([] { MessageReader::services().reading = nullptr; });
    const std::string raw =
        "From: Boss <boss@work.test>\r\nTo: me@work.test\r\nSubject: Invitation: Design review\r\n"
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
        "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nInvitation: Design review\r\n"
        "--b\r\nContent-Type: text/calendar; method=REQUEST; charset=utf-8\r\n\r\n"
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nUID:uid-raw@work.test\r\n"
        "SUMMARY:Design review\r\nDTSTART:20270105T100000Z\r\nDTEND:20270105T110000Z\r\n"
        "ORGANIZER;CN=Boss:mailto:boss@work.test\r\nATTENDEE;PARTSTAT=NEEDS-ACTION:mailto:me@work.test\r\n"
        "END:VEVENT\r\nEND:VCALENDAR\r\n--b--\r\n";
    Message stored = seedMessage("raw-invite", "Invitation: Design review");
    stored.from = MailAddress{std::string("Boss"), "boss@work.test"};
    stored.bodyHtml = SharedText(std::string("<p>Invitation: Design review</p>"));
    stored.rawRFC822 = Bytes(raw.begin(), raw.end());
    r.model->store()->upsertMessage(stored);
    Message listed = stored;
    listed.rawRFC822.reset();
    r.model->replaceMailboxesInPlace(kWork, {Mailbox(std::nullopt, kWork, "INBOX", "Inbox", MailboxRole::inbox)});
    r.model->commitMailboxMessageList(kInbox, {listed}, nullptr);
    QVERIFY(MailReading::isCompleteForReading(listed));  // the road reads nothing more for it
    r.show("raw-invite");
    QTRY_COMPARE_WITH_TIMEOUT(r.reader->meetingMode(), QStringLiteral("invitationInMessage"), app_test::kWaitBound);
    QVERIFY(r.reader->meetingTitle().contains(QStringLiteral("Design review")));
  }

  // The reader's detail snapshot belongs to one version of the message: a body replaced by
  // another of the same length shows its own meeting, not the one made for the old body.
  void aBodyOfTheSameLengthGetsItsOwnSnapshot() {
    Reader r;
    QVERIFY(r.start());
    const auto invite = [](const char* summary) {
      return std::string("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nUID:uid-swap@work.test"
                         "\r\nSUMMARY:") + summary +
             "\r\nDTSTART:20270105T100000Z\r\nDTEND:20270105T110000Z\r\nORGANIZER;CN=Boss:mailto:boss@work.test"
             "\r\nATTENDEE;PARTSTAT=NEEDS-ACTION:mailto:me@work.test\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    };
    Message m = seedMessage("swap", "Agenda");
    m.from = MailAddress{std::string("Boss"), "boss@work.test"};
    m.bodyPlain = invite("Design review");
    r.model->store()->upsertMessage(m);
    r.show("swap");
    QTRY_COMPARE_WITH_TIMEOUT(r.reader->meetingMode(), QStringLiteral("invitationInMessage"), app_test::kWaitBound);
    QTRY_VERIFY(r.reader->meetingTitle().contains(QStringLiteral("Design review")));

    m.bodyPlain = invite("Budget review");
    r.model->store()->upsertMessage(m);
    r.reader->setMessageKey(QString());
    r.show("swap");
    QTRY_VERIFY_WITH_TIMEOUT(r.reader->meetingTitle().contains(QStringLiteral("Budget review")), app_test::kWaitBound);
  }

  // The sender count covers the rows the list shows, here a unified list of two accounts.
  void senderCountCoversTheShownList() {
    Reader r;
    QVERIFY(r.start());
    const AccountID home{*Uuid::parse("0000000B-0000-4000-8000-00000000000B")};
    auto rows = std::make_shared<std::vector<Message>>();
    rows->push_back(seedMessage("hostile", "Hostile newsletter"));
    Message other(home, "elsewhere");
    other.from = MailAddress{std::nullopt, "NEWS@Sender.example"};
    other.mailboxIds = {MailboxID(home, "INBOX")};
    rows->push_back(other);
    Message stranger = seedMessage("stranger", "Someone else");
    stranger.from = MailAddress{std::nullopt, "news@sender.example.org"};
    rows->push_back(stranger);
    r.list.messages()->setSource(rows);
    QTRY_COMPARE(r.list.messages()->rowCount(), 3);
    r.show("hostile");
    QTRY_VERIFY(r.reader->hasMessage());
    QCOMPARE(r.reader->senderMessageCountInShownList(), 2);
  }

  // A message scanned when it arrived, opened from a list row that holds no body: the verdict
  // stored for its body shows once the body is read, without a new scan.
  void aStoredVerdictShowsOnceTheBodyIsRead() {
    Reader r;
    QVERIFY(r.start());
    auto reading = makeModelMailReading(*r.model, {});
    MessageReader::services().reading = [&reading] { return reading.get(); };
    const auto restore = qScopeGuard([] { MessageReader::services().reading = nullptr; });
    const auto stored = r.model->store()->loadMessage(MessageID(kWork, "bait"));
    QVERIFY(stored);
    const auto verdict = PhishingScanService::scanAndPersist(*stored, *r.model->store(), r.security);
    QVERIFY(verdict.severity != PhishingSeverity::none);
    Message listed = *stored;
    listed.bodyHtml.reset();
    listed.bodyPlain.reset();
    listed.rawRFC822.reset();
    r.model->replaceMailboxesInPlace(kWork, {Mailbox(std::nullopt, kWork, "INBOX", "Inbox", MailboxRole::inbox)});
    r.model->commitMailboxMessageList(kInbox, {listed}, nullptr);

    r.show("bait");
    QTRY_COMPARE_WITH_TIMEOUT(r.reader->bodyKind(), QStringLiteral("html"), app_test::kWaitBound);
    QTRY_VERIFY_WITH_TIMEOUT(!r.reader->phishing().isEmpty(), app_test::kWaitBound);
    QTRY_VERIFY(r.shows(QStringLiteral("phishingBanner")));
    // The settings link, in the details made as they open, reads as written ("&" too), not with
    // "&" taken as a shortcut marker.
    QVERIFY(!r.item(QStringLiteral("openSecuritySettings")));
    r.item(QStringLiteral("phishingDetails"))->setProperty("checked", true);
    QTRY_VERIFY(r.shows(QStringLiteral("openSecuritySettings")));
    QQuickItem* settings = r.item(QStringLiteral("openSecuritySettings"));
    QVERIFY(settings);
    auto* label = settings->property("contentItem").value<QQuickItem*>();
    QVERIFY(label);
    const QVariant format = label->property("textFormat");
    QVERIFY(format.isValid());
    QCOMPARE(format.toInt(), int(Qt::PlainText));
    QCOMPARE(label->property("text").toString(), QStringLiteral("Open Settings \u203A Security & privacy"));
  }

  // The header shows the date always and every kind of recipient; a long list reads as one
  // line with a count and opens to all; a row of one address (the sender) has nothing to open.
  void theHeaderShowsDateAndEveryRecipient() {
    PinnedAppClock clock(QDate(2026, 7, 14), QTime(12, 0), "Europe/Berlin");
    Reader r;
    QVERIFY(r.start());
    Message m = seedMessage("crowd", "Team update");
    m.sentAt = instantFromUnixSeconds(1783000000);
    m.to.clear();
    for (int i = 1; i <= 6; ++i) m.to.push_back(MailAddress{std::nullopt, "person" + std::to_string(i) + "@work.test"});
    m.cc = {MailAddress{std::string("Boss"), "boss@work.test"}};
    m.replyTo = {MailAddress{std::nullopt, "replies@sender.example"}};
    m.bodyPlain = "Hello team.";
    r.model->store()->upsertMessage(m);
    r.show("crowd");
    QTRY_COMPARE(r.reader->bodyKind(), QStringLiteral("plain"));

    QStringList labels;
    QStringList lines;
    for (const auto& row : r.reader->addressRows()) {
      labels << row.toMap().value(QStringLiteral("label")).toString();
      lines << row.toMap().value(QStringLiteral("combined")).toString();
    }
    QCOMPARE(labels, (QStringList{"From", "To", "Cc", "Reply-To"}));
    // Every address is on the line, which is cut in the middle when it is too long.
    QCOMPARE(lines[1], QStringLiteral("person1@work.test, person2@work.test, person3@work.test, person4@work.test, "
                                      "person5@work.test, person6@work.test"));
    QCOMPARE(lines[2], QStringLiteral("Boss <boss@work.test>"));
    for (const char* row : {"addressRow-From", "addressRow-To", "addressRow-Cc", "addressRow-Reply-To", "dateRow"})
      QTRY_VERIFY2(r.shows(QString::fromLatin1(row)), row);
    QQuickItem* date = r.item(QStringLiteral("dateLabel"));
    QVERIFY(date);
    QCOMPARE(date->property("text").toString(), reader::headerDateText(m, QTimeZone("Europe/Berlin")));
    QVERIFY(date->property("text").toString().contains(QStringLiteral("2026")));

    QQuickItem* to = r.item(QStringLiteral("addressRow-To"));
    QQuickItem* toLine = Reader::find(to, QStringLiteral("combinedLabel"));
    QCOMPARE(toLine->property("elide").toInt(), int(Qt::ElideMiddle));
    QCOMPARE(toLine->property("text").toString(), lines[1]);
    // A row of one address opens too, to its address on a line of its own that can be selected.
    QQuickItem* from = r.item(QStringLiteral("addressRow-From"));
    QVERIFY(from->property("canOpen").toBool());
    QMetaObject::invokeMethod(Reader::find(from, QStringLiteral("disclosure")), "clicked");
    QTRY_VERIFY(Reader::find(from, QStringLiteral("addressList"))->isVisible());
    QVERIFY(to->property("canOpen").toBool());
    QQuickItem* disclosure = Reader::find(to, QStringLiteral("disclosure"));
    QVERIFY(disclosure);
    const qreal collapsed = to->height();
    QMetaObject::invokeMethod(disclosure, "clicked");
    QTRY_VERIFY(to->height() > collapsed + 60);
    QVERIFY(Reader::find(to, QStringLiteral("addressList"))->isVisible());
    QVERIFY(!r.grab(QStringLiteral("readerHeader")).isNull());
  }

  // With the phishing advisory and the remote-content notice both showing, each is one line and
  // the body keeps at least half the pane, at 1200x800 and in a narrower pane; details open on
  // demand and the pane then scrolls as one.
  void bothBannersLeaveTheBodyHalfThePane() {
    Reader r;
    QVERIFY(r.start());
    Message m = seedMessage("both", "URGENT: your account");
    m.from = MailAddress{std::string("PayPal Security"), "alerts@pay-pal-verify.example"};
    m.to.clear();
    for (int i = 1; i <= 9; ++i) m.to.push_back(MailAddress{std::nullopt, "person" + std::to_string(i) + "@work.test"});
    m.cc = {MailAddress{std::nullopt, "cc@work.test"}};
    std::string text;
    for (int i = 0; i < 12; ++i) text += "<p>BOTH-MARKER Your account is suspended. Verify immediately or it will be closed.</p>";
    m.bodyHtml = SharedText("<html><body>" + text + "<img src=\"" + remote("/both.png").toStdString() + "\">" +
                            "<a href=\"https://login.pay-pal-verify.example/session\">https://www.paypal.com/signin</a>"
                            "</body></html>");
    r.model->store()->upsertMessage(m);
    r.show("both");
    QSignalSpy scanned(r.phishing.get(), &PhishingModel::findingsChanged);
    r.phishing->performPhishingScanIfNeeded(m);
    QTRY_VERIFY_WITH_TIMEOUT(!r.reader->phishing().isEmpty(), app_test::kWaitBound);
    QTRY_COMPARE(r.reader->remoteNotice(), QStringLiteral("remoteContent"));
    QTRY_VERIFY_WITH_TIMEOUT(r.pageLoaded(QStringLiteral("BOTH-MARKER")), app_test::kWaitBound);

    QQuickItem* scroller = r.item(QStringLiteral("readerScroll"));
    QQuickItem* body = r.item(QStringLiteral("readerBody"));
    QVERIFY(scroller && body);
    const auto bodyInView = [&] {
      const qreal top = body->mapToItem(scroller, QPointF(0, 0)).y();
      return std::min(scroller->height(), top + body->height()) - std::max<qreal>(0, top);
    };
    for (const QSize size : {QSize(1200, 800), QSize(620, 760)}) {
      r.window->resize(size);
      QQuickItem* view = r.item(QStringLiteral("view"));
      QTRY_VERIFY(qAbs(view->width() - size.width()) < 1 && qAbs(view->height() - size.height()) < 1);
      QTRY_VERIFY(r.shows(QStringLiteral("phishingBanner")) && r.shows(QStringLiteral("remoteContentBanner")));
      // The titles as written, each with its icon: the advisory's by its severity.
      QCOMPARE(r.item(QStringLiteral("remoteNoticeTitle"))->property("text").toString(), QStringLiteral("Remote HTML resources"));
      QVERIFY(r.shows(QStringLiteral("remoteNoticeIcon")));
      const auto iconFile = [&r](const char* name) {
        return r.item(QString::fromLatin1(name))->property("source").toUrl().fileName();
      };
      QCOMPARE(iconFile("remoteNoticeIcon"), QStringLiteral("image-x-generic.svg"));
      QVERIFY(r.shows(QStringLiteral("phishingIcon")));
      QCOMPARE(iconFile("phishingIcon"), r.reader->phishing().value(QStringLiteral("high")).toBool()
                                             ? QStringLiteral("dialog-warning.svg")
                                             : QStringLiteral("dialog-information.svg"));
      // Every toolbar button is on screen, on a second line if need be.
      for (const char* name : {"replyButton", "replyAllButton", "forwardButton", "popOutButton", "trustMenuButton", "deleteButton"}) {
        QQuickItem* button = r.item(QString::fromLatin1(name));
        QVERIFY2(button && button->isVisible(), name);
        QTRY_VERIFY2(button->mapToItem(view, QPointF(button->width(), 0)).x() <= view->width() + 0.5, name);
      }
      // One line each: a banner no taller than its button row.
      for (const char* banner : {"phishingBanner", "remoteContentBanner"})
        QTRY_VERIFY2(r.item(QString::fromLatin1(banner))->height() < 60,
                     qPrintable(QStringLiteral("%1 at %2 wide: %3").arg(banner).arg(size.width()).arg(r.item(QString::fromLatin1(banner))->height())));
      QTRY_VERIFY2(bodyInView() >= scroller->height() / 2 - 0.5,
                   qPrintable(QStringLiteral("%1x%2: body %3 of %4").arg(size.width()).arg(size.height()).arg(bodyInView()).arg(scroller->height())));
      QTRY_VERIFY_WITH_TIMEOUT(r.pageLoaded(QStringLiteral("BOTH-MARKER")), app_test::kWaitBound);
      // The page has laid itself out at the pane's new width before the picture is taken.
      QQuickItem* web = r.item(QStringLiteral("readerWebView"));
      QTRY_VERIFY_WITH_TIMEOUT(qAbs(r.pageAnswer(QStringLiteral("window.innerWidth")).toDouble() - web->width()) < 2, app_test::kWaitBound);
      // The whole window, web page included (an item's grab leaves the page out).
      const QImage shot = r.window->grabWindow();
      QVERIFY(!shot.isNull());
      shot.save(QStringLiteral("reader-both-banners-%1x%2.png").arg(size.width()).arg(size.height()));
    }

    // Details on demand: the pane grows past the window and scrolls as one; the body keeps its half.
    r.window->resize(1200, 800);
    QQuickItem* details = r.item(QStringLiteral("phishingDetails"));
    QQuickItem* remoteDetails = r.item(QStringLiteral("remoteContentDetails"));
    QVERIFY(details && remoteDetails);
    QVERIFY(!r.shows(QStringLiteral("phishingDetailsPanel")));
    details->setProperty("checked", true);
    remoteDetails->setProperty("checked", true);
    QTRY_VERIFY(r.shows(QStringLiteral("phishingDetailsPanel")) && r.shows(QStringLiteral("remoteContentDetailsPanel")));
    QTRY_VERIFY(body->height() >= scroller->height() / 2 - 0.5);
    const qreal contentHeight = scroller->property("contentHeight").toReal();
    if (contentHeight > scroller->height() + 1) {
      QTRY_VERIFY(r.shows(QStringLiteral("readerScrollBar")));
      QMetaObject::invokeMethod(scroller, "scrollBy", Q_ARG(QVariant, QVariant(10000.0)));
      QTRY_COMPARE(scroller->property("contentY").toReal(), contentHeight - scroller->height());
      QTRY_VERIFY(bodyInView() >= scroller->height() / 2 - 0.5);
    }
    // Another message starts folded.
    Message other = seedMessage("pictures", "Pictures");
    other.bodyHtml = SharedText("<html><body><p>PICTURES-MARKER</p><img src=\"" + remote("/other.png").toStdString() +
                                "\"></body></html>");
    r.model->store()->upsertMessage(other);
    r.show("pictures");
    QTRY_VERIFY(r.shows(QStringLiteral("remoteContentBanner")));
    QVERIFY(!r.shows(QStringLiteral("remoteContentDetailsPanel")));
    r.window->resize(900, 1000);
  }

  // A link the phishing check flagged in this message asks first and shows where it really
  // goes, the host in bold; other links of the message still go straight to the browser.
  void aFlaggedLinkAsksBeforeItOpens() {
    Reader r;
    QVERIFY(r.start());
    const auto stored = r.model->store()->loadMessage(MessageID(kWork, "bait"));
    QVERIFY(stored);
    r.show("bait");
    r.phishing->performPhishingScanIfNeeded(*stored);
    QTRY_VERIFY_WITH_TIMEOUT(!r.reader->phishing().value(QStringLiteral("linkMismatches")).toList().isEmpty(), app_test::kWaitBound);
    const int link = 0;
    QVERIFY(!r.reader->acceptNavigation(QUrl(QStringLiteral("https://LOGIN.pay-pal-verify.example/./session")), link, true));
    QVERIFY(r.browser.isEmpty());
    QVERIFY(r.reader->pendingExternalLinkFlagged());
    QCOMPARE(r.reader->pendingExternalLinkHtml(),
             QStringLiteral("https://<b>login.pay-pal-verify.example</b>/./session"));
    QObject* dialog = r.item(QStringLiteral("view"))->findChild<QObject*>(QStringLiteral("externalLinkDialog"));
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->property("opened").toBool());
    QQuickItem* warning = dialog->findChild<QQuickItem*>(QStringLiteral("flaggedLinkWarning"));
    QVERIFY(warning && warning->isVisible());
    QQuickItem* address = dialog->findChild<QQuickItem*>(QStringLiteral("externalLinkAddress"));
    QVERIFY(address);
    // Shown as the whole address, with the host alone in bold.
    QString shown;
    QMetaObject::invokeMethod(address, "getText", Q_RETURN_ARG(QString, shown), Q_ARG(int, 0),
                              Q_ARG(int, address->property("length").toInt()));
    QCOMPARE(shown, QStringLiteral("https://login.pay-pal-verify.example/./session"));
    QVERIFY(address->property("text").toString().contains(
        QRegularExpression(QStringLiteral("font-weight:\\s*[6-9]00;?\">login\\.pay-pal-verify\\.example</span>"))));
    r.reader->answerExternalLink(true);
    QCOMPARE(r.browser, (QList<QUrl>{QUrl(QStringLiteral("https://LOGIN.pay-pal-verify.example/./session"))}));
    QVERIFY(!r.reader->pendingExternalLinkFlagged());

    // Cancelled, nothing opens; a link that was not flagged goes without a word.
    r.browser.clear();
    r.reader->acceptNavigation(QUrl(QStringLiteral("https://login.pay-pal-verify.example/session")), link, true);
    QVERIFY(r.reader->pendingExternalLinkFlagged());
    r.reader->answerExternalLink(false);
    QVERIFY(r.browser.isEmpty());
    r.reader->acceptNavigation(QUrl(QStringLiteral("https://www.paypal.com/help")), link, true);
    QCOMPARE(r.browser.size(), 1);
    QVERIFY(r.reader->pendingExternalLink().isEmpty());
  }

  // Without a program for the file, opening says so and offers Save As, leaving no copy behind;
  // copies that were opened go at quit. A name without an extension opens after the same check
  // as any other, made on the type its content reads as.
  void openingWithoutAProgramOffersSaveAs() {
    Reader r;
    QVERIFY(r.start());
    r.show("plain");
    QTRY_COMPARE(r.reader->bodyKind(), QStringLiteral("plain"));
    const QDir folder(r.dir.filePath(QStringLiteral("runtime/") + reader::kAttachmentFolderName));
    const auto copies = [&folder] { return folder.entryList(QDir::Files); };

    r.programForFiles = false;
    r.reader->openAttachment(1);
    QTRY_COMPARE_WITH_TIMEOUT(r.reader->attachmentErrorText(),
                              QStringLiteral("No program on this computer opens \u201creport.pdf\u201d. Save it with Save As\u2026 instead."),
                              app_test::kWaitBound);
    QCOMPARE(r.reader->attachmentToSaveInstead(), 1);
    QTRY_VERIFY(r.shows(QStringLiteral("saveInsteadButton")));
    QVERIFY(copies().isEmpty());
    // Saving it is the way left, and it works.
    const QString target = r.dir.filePath(QStringLiteral("kept.pdf"));
    QSignalSpy saved(r.reader, &MessageReader::attachmentSaved);
    r.reader->saveAttachmentAs(r.reader->attachmentToSaveInstead(), QUrl::fromLocalFile(target));
    QVERIFY(saved.wait(app_test::kWaitBound));
    QVERIFY(QFile::exists(target));
    QCOMPARE(r.reader->attachmentToSaveInstead(), -1);
    QTRY_VERIFY(!r.shows(QStringLiteral("saveInsteadButton")));

    r.programForFiles = true;
    r.reader->openAttachment(1);
    r.reader->openAttachment(3);  // "README": no extension, plain text
    QTRY_COMPARE_WITH_TIMEOUT(r.opened.size(), 2, app_test::kWaitBound);
    QVERIFY(r.reader->attachmentErrorText().isEmpty());
    // The two openings run side by side: either may finish first.
    QCOMPARE(r.opened.filter(QRegularExpression(QStringLiteral("-README$"))).size(), 1);
    QCOMPARE(r.opened.filter(QRegularExpression(QStringLiteral("-report\\.pdf$"))).size(), 1);
    QCOMPARE(copies().size(), 2);
    // "install": no extension, but a shell script inside: refused as a ".sh" would be.
    r.reader->openAttachment(4);
    QTRY_COMPARE_WITH_TIMEOUT(r.reader->attachmentErrorText(),
                              SecuritySettingsStore::blockedAttachmentMessage(QStringLiteral("install (.sh)")), app_test::kWaitBound);
    QCOMPARE(r.opened.size(), 2);
    MessageReader::removeOpenedAttachmentCopies();
    QVERIFY(copies().isEmpty());
  }

  // A secondary click on an attachment opens its menu and nothing else; the menu's "Open" opens it.
  void aSecondaryClickOnAnAttachmentOnlyOpensItsMenu() {
    Reader r;
    QVERIFY(r.start());
    r.show("plain");
    QTRY_COMPARE(r.reader->bodyKind(), QStringLiteral("plain"));
    QTRY_VERIFY(r.shows(QStringLiteral("attachmentRow-1")));
    QQuickItem* row = r.item(QStringLiteral("attachmentRow-1"));
    QTRY_VERIFY(row->width() > 0);
    // An opening starts by clearing the last failure, at once: one left standing shows none began.
    r.reader->openAttachment(0);
    const QString blocked = SecuritySettingsStore::blockedAttachmentMessage(QStringLiteral("evil.sh"));
    QCOMPARE(r.reader->attachmentErrorText(), blocked);
    QSignalSpy errorChanged(r.reader, &MessageReader::attachmentErrorTextChanged);
    QTest::mouseClick(r.window, Qt::RightButton, {}, row->mapToScene(QPointF(40, row->height() / 2)).toPoint());
    QQuickItem* root = r.window->contentItem();
    while (root->parentItem()) root = root->parentItem();
    QTRY_VERIFY(Reader::find(root, QStringLiteral("attachmentMenuOpen")) &&
                Reader::find(root, QStringLiteral("attachmentMenuOpen"))->isVisible());
    QVERIFY(Reader::find(root, QStringLiteral("attachmentMenuSaveAs")));
    QCOMPARE(errorChanged.count(), 0);
    QCOMPARE(r.reader->attachmentErrorText(), blocked);
    QVERIFY(QMetaObject::invokeMethod(Reader::find(root, QStringLiteral("attachmentMenuOpen")), "triggered"));
    QVERIFY(r.reader->attachmentErrorText().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(r.opened.size(), 1, app_test::kWaitBound);
    QVERIFY(r.opened.constFirst().endsWith(QStringLiteral("-report.pdf")));
    MessageReader::removeOpenedAttachmentCopies();
  }

  // In the mail window's layout, with the list beside the reader: a click, a second click and a
  // double click on an attachment's icon or name (where its tooltip shows) open it once each, and
  // the list keeps its selection (the row beside the pointer is not chosen).
  void aClickOnAnAttachmentsIconOrNameOpensItAndKeepsTheSelection() {
    Reader r(12);
    QVERIFY(r.startInMailLayout());
    MailListController* list = MessageReader::services().list;
    const QString plain = QString::fromStdString(MessageID(kWork, "plain").storageKey());
    list->selectMessage(plain);
    QTRY_VERIFY_WITH_TIMEOUT(r.shows(QStringLiteral("attachmentRow-1")), app_test::kWaitBound);
    QQuickItem* row = r.item(QStringLiteral("attachmentRow-1"));
    QQuickItem* messages = r.item(QStringLiteral("messageList"));
    QVERIFY(messages);
    QTRY_VERIFY(row->width() > 0);
    const auto press = [&r](const QPoint& at, bool twice) {
      if (twice)
        QTest::mouseDClick(r.window, Qt::LeftButton, {}, at);
      else
        QTest::mouseClick(r.window, Qt::LeftButton, {}, at);
    };
    struct Case {
      const char* what;
      qreal x;
      bool doubleClick;
    };
    for (const Case& c : {Case{"click on the icon", 12, false}, Case{"second click on the icon", 12, false},
                          Case{"double click on the icon", 12, true}, Case{"click on the name", 40, false},
                          Case{"second click on the name", 40, false}, Case{"double click on the name", 40, true}}) {
      // The pointer goes to where the row is now: the reader may still be laying the message out.
      QPoint at;
      QVERIFY2(QTest::qWaitFor(
                   [&] {
                     at = row->mapToScene(QPointF(c.x, row->height() / 2)).toPoint();
                     QTest::mouseMove(r.window, at);
                     return row->property("hovered").toBool() &&
                            at == row->mapToScene(QPointF(c.x, row->height() / 2)).toPoint();
                   },
                   app_test::kWaitBound),
               c.what);
      // The list lies beside the pointer, at its height.
      const QPointF beside(messages->mapToScene(QPointF(messages->width() / 2, 0)).x(), at.y());
      QVERIFY2(messages->contains(messages->mapFromScene(beside)), c.what);
      const qsizetype before = r.opened.size();
      QElapsedTimer opening;
      opening.start();
      press(at, c.doubleClick);
      QCOMPARE(list->selectedMessageIdText(), plain);
      QTRY_VERIFY2_WITH_TIMEOUT(r.opened.size() > before, c.what, app_test::kWaitBound);
      QVERIFY2(r.opened.constLast().endsWith(QStringLiteral("-report.pdf")), c.what);
      QCOMPARE(list->selectedMessageIdText(), plain);
      // Opened once: a second open on its way is given a few times what the first one took.
      QTest::qWait(int(std::min<qint64>(3 * opening.elapsed() + 200, 5000)));
      QCOMPARE(r.opened.size(), before + 1);
    }
    MessageReader::removeOpenedAttachmentCopies();
  }

  // The offer to save instead names an attachment of the message it was made for: shown with
  // another message, or answered after another was chosen, it is not made (its Save As would
  // save that message's attachment at the same place).
  void theOfferToSaveInsteadStaysWithItsMessage() {
    Reader r;
    QVERIFY(r.start());
    r.programForFiles = false;
    const QString noProgram =
        QStringLiteral("No program on this computer opens \u201creport.pdf\u201d. Save it with Save As\u2026 instead.");
    for (const bool switchAtOnce : {false, true}) {
      r.show("plain");
      QTRY_COMPARE(r.reader->bodyKind(), QStringLiteral("plain"));
      QTRY_VERIFY(r.shows(QStringLiteral("attachmentRow-1")));
      r.reader->openAttachment(1);
      if (!switchAtOnce) {
        QTRY_COMPARE_WITH_TIMEOUT(r.reader->attachmentErrorText(), noProgram, app_test::kWaitBound);
        QCOMPARE(r.reader->attachmentToSaveInstead(), 1);
        QTRY_VERIFY(r.shows(QStringLiteral("saveInsteadButton")));
      }
      r.show("bait");
      QTRY_COMPARE_WITH_TIMEOUT(r.reader->attachmentErrorText(), noProgram, app_test::kWaitBound);
      QTRY_COMPARE(r.reader->subject(), QStringLiteral("URGENT: verify your account now"));
      QCOMPARE(r.reader->attachmentToSaveInstead(), -1);
      QTRY_VERIFY(!r.shows(QStringLiteral("saveInsteadButton")));
    }
  }

  // The open page follows the fit-to-pane switch at once, without another message chosen.
  void theOpenPageFollowsFitToPane() {
    Reader r;
    QVERIFY(r.start());
    Message fit = seedMessage("fit", "Wide newsletter");
    fit.bodyHtml = SharedText(std::string("<html><head><title>t</title></head><body><p>FIT-MARKER</p></body></html>"));
    r.model->store()->upsertMessage(fit);
    r.show("fit");
    QTRY_VERIFY_WITH_TIMEOUT(r.pageLoaded(QStringLiteral("FIT-MARKER")), app_test::kWaitBound);
    const QByteArray fitRule("body { max-width: 100%; overflow-x: auto; }");
    QVERIFY(ReaderDocumentStore::shared().document(r.reader->documentUrl())->contains(fitRule));
    const QUrl fitted = r.reader->documentUrl();
    r.model->setPreference(QStringLiteral("TovrinMail.mailFitHtmlToPane"), false);
    QTRY_VERIFY_WITH_TIMEOUT(r.reader->documentUrl() != fitted, app_test::kWaitBound);
    QVERIFY(!ReaderDocumentStore::shared().document(r.reader->documentUrl())->contains(fitRule));
    QTRY_VERIFY_WITH_TIMEOUT(r.pageLoaded(QStringLiteral("FIT-MARKER")), app_test::kWaitBound);
    r.model->setPreference(QStringLiteral("TovrinMail.mailFitHtmlToPane"), true);
    QTRY_VERIFY_WITH_TIMEOUT(ReaderDocumentStore::shared().document(r.reader->documentUrl())->contains(fitRule), app_test::kWaitBound);
  }

  // For an account that allows data: URLs the reading road's warm-up builds the page the
  // reader shows, under that rule: showing it builds nothing more.
  void theWarmUpBuildsThePageOnceUnderTheAccountsDataRule() {
    Reader r;
    QVERIFY(r.start());
    r.security.setAllowDataURLsInHTML(true, std::nullopt);
    MailReading::Hooks extra;
    extra.inlineDataRule = &MessageReader::inlineDataRule;
    auto reading = makeModelMailReading(*r.model, std::move(extra));
    MessageReader::services().reading = [&reading] { return reading.get(); };
    const auto restore = qScopeGuard([] { MessageReader::services().reading = nullptr; });
    Message stored = seedMessage("warm", "Warmed page");
    const std::string html = "<html><body><p>WARM-MARKER " + Uuid::random().upperText() + "</p></body></html>";
    stored.bodyHtml = SharedText(html);
    r.model->store()->upsertMessage(stored);
    Message listed = stored;
    listed.bodyHtml.reset();
    r.model->replaceMailboxesInPlace(kWork, {Mailbox(std::nullopt, kWork, "INBOX", "Inbox", MailboxRole::inbox)});
    r.model->commitMailboxMessageList(kInbox, {listed}, nullptr);

    auto& preparer = ReaderHTMLPreparer::shared();
    const std::size_t before = preparer.builds();
    auto loaded = reading->loadForReading(stored.id);
    QTRY_VERIFY_WITH_TIMEOUT(loaded.isFinished(), app_test::kWaitBound);
    QTRY_COMPARE_WITH_TIMEOUT(preparer.builds(), before + 1, app_test::kWaitBound);
    QVERIFY(preparer.contains(html, true, MessageReader::inlineDataRule(kWork)));
    r.show("warm");
    QTRY_VERIFY_WITH_TIMEOUT(r.pageLoaded(QStringLiteral("WARM-MARKER")), app_test::kWaitBound);
    QCOMPARE(preparer.builds(), before + 1);
  }

  // A message window whose message no list holds fetches an attachment the store lacks.
  void aMessageWindowFetchesAttachmentBytesNotStored() {
    Reader r;
    QVERIFY(r.start());
    const MessageID plain(kWork, "plain");
    std::atomic<int> fetches{0};
    Message onServer = *r.model->store()->loadMessage(plain);
    onServer.attachments[2].dataBase64 = "JVBERi0xLjQ=";
    MailReading::Hooks extra;
    extra.mailFetcher = [&fetches, onServer](const AccountID&) -> std::function<Message(const MessageID&)> {
      return [&fetches, onServer](const MessageID&) {
        ++fetches;
        return onServer;
      };
    };
    auto reading = makeModelMailReading(*r.model, std::move(extra));
    MessageReader::services().reading = [&reading] { return reading.get(); };
    const auto restore = qScopeGuard([] { MessageReader::services().reading = nullptr; });
    // No list holds it (its folder's list emptied).
    r.model->commitMailboxMessageList(kInbox, {}, nullptr);
    QVERIFY(!r.model->cachedMessage(plain));
    MessageReader* reader = r.openPopOut(r.windows->registry()->registerPopOutMessage(plain));
    QVERIFY(reader != nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(reader->bodyKind(), QStringLiteral("plain"), app_test::kWaitBound);
    reader->openAttachment(2);
    QTRY_COMPARE_WITH_TIMEOUT(r.opened.size(), 1, app_test::kWaitBound);
    QVERIFY(reader->attachmentErrorText().isEmpty());
    QCOMPARE(fetches.load(), 1);
    QFile f(r.opened.first());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("%PDF-1.4"));
    MessageReader::removeOpenedAttachmentCopies();
  }

  // An invitation the viewer accepted in the mail keeps its answer over a calendar copy that
  // still waits for one; the account's calendar is synced before the copy is looked up.
  void anAcceptedInvitationStaysAcceptedOverACopyAwaitingAnAnswer() {
    Reader r;
    QVERIFY(r.start());
    CalendarEvent held(std::nullopt, kWork, "cal", "ev-accepted", "Design review", instantFromUnixSeconds(1799143200),
                       instantFromUnixSeconds(1799146800));
    held.icalUid = "uid-accepted@work.test";
    held.organizer = MailAddress{std::string("Boss"), "boss@work.test"};
    held.attendees.push_back(
        CalendarAttendee{MailAddress{std::nullopt, "me@work.test"}, MeetingResponseStatus::needsAction, false});
    // The copy reaches the calendar by the account's sync only.
    int syncs = 0;
    r.syncAccount = [&](const AccountID& id) {
      ++syncs;
      r.calendar->commitCalendarEvents(id, {held});
      return QtFuture::makeReadyFuture();
    };
    Message invite = seedMessage("accepted", "Design review");
    invite.from = MailAddress{std::string("Boss"), "boss@work.test"};
    invite.bodyPlain =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nUID:uid-accepted@work.test\r\n"
        "SUMMARY:Design review\r\nDTSTART:20270105T100000Z\r\nDTEND:20270105T110000Z\r\n"
        "ORGANIZER;CN=Boss:mailto:boss@work.test\r\n"
        "ATTENDEE;PARTSTAT=ACCEPTED:mailto:me@work.test\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    r.model->store()->upsertMessage(invite);
    r.show("accepted");
    QTRY_COMPARE_WITH_TIMEOUT(r.reader->meetingMode(), QStringLiteral("syncedEvent"), app_test::kWaitBound);
    QTRY_COMPARE(r.reader->meetingViewerResponse(), QStringLiteral("accepted"));
    QVERIFY(r.reader->meetingStaysAccepted());
    QTRY_VERIFY(r.shows(QStringLiteral("staysAccepted")));
    QCOMPARE(syncs, 1);
  }

  // A click in the reader gives it the keyboard, and still reaches what was clicked.
  void aClickInTheReaderGivesItTheKeyboard() {
    Reader r;
    QVERIFY(r.start());
    r.show("plain");
    QTRY_VERIFY(r.shows(QStringLiteral("plainBodyText")));
    QCOMPARE(r.list.keyboardPane(), MailKeyboardPane::messageList);
    QQuickItem* body = r.item(QStringLiteral("plainBodyText"));
    QTest::mouseClick(r.window, Qt::LeftButton, {}, body->mapToScene(QPointF(4, 4)).toPoint());
    QTRY_COMPARE(r.list.keyboardPane(), MailKeyboardPane::messagePreview);
  }

  void phishingAdvisoryActsOnItsOwnMessage() {
    Reader r;
    QVERIFY(r.start());
    const auto stored = r.model->store()->loadMessage(MessageID(kWork, "bait"));
    QVERIFY(stored);
    r.show("bait");
    QSignalSpy scanned(r.phishing.get(), &PhishingModel::findingsChanged);
    r.phishing->performPhishingScanIfNeeded(*stored);
    QTRY_VERIFY_WITH_TIMEOUT(!r.reader->phishing().isEmpty(), app_test::kWaitBound);
    QTRY_VERIFY(r.shows(QStringLiteral("phishingBanner")));
    QVERIFY(!r.grab(QStringLiteral("securityBanners")).isNull());
    // The banner's menu, made as it first opens, acts; the model's selection is empty, so the
    // action must name the message itself.
    QVERIFY(!r.item(QStringLiteral("notPhishingThisMessage")));
    QMetaObject::invokeMethod(r.item(QStringLiteral("notPhishingMenuButton")), "clicked");
    QTRY_VERIFY(r.shows(QStringLiteral("notPhishingThisMessage")));
    QVERIFY(r.shows(QStringLiteral("notPhishingThisSender")));
    QMetaObject::invokeMethod(r.item(QStringLiteral("notPhishingThisMessage")), "triggered");
    QTRY_VERIFY_WITH_TIMEOUT(r.reader->phishing().isEmpty(), app_test::kWaitBound);
    QVERIFY(r.model->store()->isMessageMarkedNotPhishing(kWork, MessageID(kWork, "bait")));
    // The banner goes with its advisory.
    QTRY_VERIFY(!r.item(QStringLiteral("phishingBanner")));
  }
};

int main(int argc, char** argv) {
  // A name for the "remote" host that resolves to the fixture server; its certificate names
  // 127.0.0.1 only, so this test's engine accepts it (the application's never does).
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
          QByteArrayLiteral("--disable-gpu --ignore-certificate-errors --host-resolver-rules=\"MAP ") + kRemoteHost +
              QByteArrayLiteral(" 127.0.0.1\""));
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
  view_test::LiveObjects::install();
  MessageReader::prepareWebEngine();
  tovrin_app::setWebPartsLibrary(QStringLiteral(TOVRIN_WEB_PARTS_LIBRARY));
  QGuiApplication app(argc, argv);
  sharedOpenGLContextAtStart = QOpenGLContext::globalShareContext() != nullptr;
  fixtureServer();
  ReaderViewTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "reader_view_test.moc"
