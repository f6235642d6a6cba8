// The mail window over 100,000 messages, offscreen: from choosing the folder in the sidebar to
// the first frame that shows its rows (the list model's worker sorts the folder meanwhile), and
// one page of scrolling as the GUI thread pays for it (the list moves and makes its rows). A
// folder of 100,000 messages in the store and not in memory, as the window meets it, is read a
// page at a time: choosing it reads and paints its newest page only.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>
#include <algorithm>
#include <chrono>
#include <memory>
#include <random>

#include "tovrin_app_adapters/core_mail_store.hpp"
#include "tovrin_app_model/app_model.hpp"
#include "tovrin_app_shell/app_context.hpp"
#include "tovrin_app_shell/window_manager.hpp"
#include "tovrin_app_ui_mail/mail_view.hpp"
#include "no_secrets.hpp"

Q_IMPORT_QML_PLUGIN(TovrinMail_ShellPlugin)
Q_IMPORT_QML_PLUGIN(TovrinMail_MailPlugin)

using namespace tovrin_app;

namespace {

constexpr int kMessages = 100000;
const AccountID kAccount{*Uuid::parse("00000001-0000-4000-8000-000000000001")};
const MailboxID kBig(kAccount, "Big");
const MailboxID kSmall(kAccount, "Small");
const MailboxID kStored(kAccount, "Stored");

std::vector<Message> corpus(const MailboxID& box, int count) {
  std::mt19937 rng(11);
  std::vector<Message> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    Message m(kAccount, box.providerMailboxId + std::to_string(i));
    m.mailboxIds = {box};
    m.receivedAt = instantFromUnixSeconds(1700000000 + static_cast<std::int64_t>(rng() % 50000000));
    m.subject = "Subject " + std::to_string(i / 3);
    m.from = MailAddress{std::string("Sender ") + std::to_string(rng() % 500), "sender@example.test"};
    // An excerpt as long as a real one: it fills the row's two lines.
    m.snippet = "The first words of message " + std::to_string(i) +
                ": we met on Tuesday to go through the plan for the next quarter, and the notes below "
                "list who takes which part and when we meet again";
    if (rng() % 3) m.flags.insert(MessageFlag::read);
    out.push_back(std::move(m));
  }
  return out;
}

QQuickItem* findItem(QQuickItem* root, const QString& name) {
  if (root->objectName() == name) return root;
  for (QQuickItem* child : root->childItems())
    if (QQuickItem* found = findItem(child, name)) return found;
  return nullptr;
}

struct Window {
  QTemporaryDir dir;
  Preferences preferences{dir.filePath(QStringLiteral("config/TovrinMail.json"))};
  std::unique_ptr<AppModel> model;
  std::unique_ptr<QQmlApplicationEngine> engine;
  std::unique_ptr<WindowManager> windows;
  QQuickWindow* window = nullptr;
  MailView* view = nullptr;
  QQuickItem* list = nullptr;

  Window() {
    const std::string path = dir.filePath(QStringLiteral("tovrinmail.sqlite")).toStdString();
    const auto open = [](const std::string& p) { return std::make_shared<CoreMailStore>(p, std::make_shared<NoSecrets>()); };
    {
      auto store = open(path);
      store->migrate();
      Account a;
      a.id = kAccount;
      a.displayName = "Bench";
      a.emailAddress = "bench@example.test";
      store->upsertAccount(a);
      store->upsertMailbox(Mailbox(std::nullopt, kAccount, "INBOX", "Inbox", MailboxRole::inbox));
      store->upsertMailbox(Mailbox(std::nullopt, kAccount, "Big", "Big", MailboxRole::custom));
      store->upsertMailbox(Mailbox(std::nullopt, kAccount, "Small", "Small", MailboxRole::custom));
      store->upsertMailbox(Mailbox(std::nullopt, kAccount, "Stored", "Stored", MailboxRole::custom));
      auto stored = corpus(kStored, kMessages);
      for (auto& m : stored) {
        m.bodyPlain = m.snippet;  // list-ready, as after a sync
        m.storeHasBodyPayload = true;
        m.attachmentMetadataConfirmed = true;
      }
      constexpr std::size_t kChunk = 5000;
      for (std::size_t i = 0; i < stored.size(); i += kChunk)
        store->upsertMessages(std::vector<Message>(stored.begin() + static_cast<std::ptrdiff_t>(i),
                                                   stored.begin() + static_cast<std::ptrdiff_t>(std::min(i + kChunk, stored.size()))));
    }
    AppModelOptions options;
    options.databasePath = QString::fromStdString(path);
    options.openStore = open;
    options.preferences = &preferences;
    model = std::make_unique<AppModel>(options);
    AppContext::setModel(model.get());
    engine = std::make_unique<QQmlApplicationEngine>();
    windows = std::make_unique<WindowManager>(*engine);
    AppContext::setWindowManager(windows.get());
    engine->addImportPath(QStringLiteral("qrc:/"));
    engine->load(QUrl(QStringLiteral("qrc:/TovrinMail/Shell/Main.qml")));
    window = qobject_cast<QQuickWindow*>(engine->rootObjects().constFirst());
    view = engine->singletonInstance<MailView*>(qmlTypeId("TovrinMail.Mail", 1, 0, "MailView"));
    bool started = false;
    QObject::connect(model.get(), &AppModel::bootstrapFinished, [&started] { started = true; });
    model->start();
    spin([&] { return started; });
    // The folders' lists in memory, as after they were first opened.
    model->commitMailboxMessageList(kBig, corpus(kBig, kMessages), nullptr);
    model->commitMailboxMessageList(kSmall, corpus(kSmall, 20), nullptr);
    list = findItem(window->contentItem(), QStringLiteral("messageList"));
  }
  ~Window() {
    windows.reset();
    engine.reset();
  }
  template <class F>
  static void spin(F done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  void choose(const MailboxID& box, int rows) {
    view->selectMailbox(QString::fromStdString(box.storageKey()));
    spin([&] { return view->messages()->rowCount() == rows && !view->messages()->computing(); });
  }
};

// The script engine's collections, when its statistics are logged
// (QT_LOGGING_RULES="qt.qml.gc.allocatorStats=true"): how many ran, and the longest mark plus sweep.
// The scroll bench tells with them which pages a collection paused.
struct GcLog {
  static inline int runs = 0;
  static inline double runUs = 0;
  static inline double longestUs = 0;
  static inline bool installed = false;
  static inline QtMessageHandler previous = nullptr;
  static void install() {
    previous = qInstallMessageHandler(&GcLog::handle);
    installed = true;
  }
  static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (context.category && qstrcmp(context.category, "qt.qml.gc.allocatorStats") == 0) {
      static const QRegularExpression phase(QStringLiteral("(Marked|Sweeped) object in (\\d+)"));
      if (message.contains(QLatin1String("========== GC =="))) {
        ++runs;
        runUs = 0;
      } else if (const auto m = phase.match(message); m.hasMatch()) {
        runUs += m.captured(2).toDouble();
        longestUs = std::max(longestUs, runUs);
      }
      return;
    }
    if (previous) previous(type, context, message);
  }
};

// One window for all benches, closed before the application object goes (its pixmaps and
// engine need it).
std::unique_ptr<Window>& sharedSlot() {
  static std::unique_ptr<Window> w;
  return w;
}

Window& shared() {
  auto& w = sharedSlot();
  if (!w) w = std::make_unique<Window>();
  return *w;
}

// Choosing the 100,000-message folder until the frame that shows its first rows; the counters
// split it into the choice itself (GUI thread) and the list model's rows applied.
void BM_FolderToFirstRowsPainted(benchmark::State& state) {
  Window& w = shared();
  for (auto _ : state) {
    w.choose(kSmall, 20);
    bool painted = false;
    QElapsedTimer clock;
    const auto frame = QObject::connect(w.window, &QQuickWindow::frameSwapped, [&] {
      if (w.view->messages()->rowCount() == kMessages && w.list->property("count").toInt() == kMessages) painted = true;
    });
    qint64 applied = 0;
    const auto rows = QObject::connect(w.view->messages(), &MailListProxyModel::layoutApplied, [&] {
      if (!applied && w.view->messages()->rowCount() == kMessages) applied = clock.nsecsElapsed();
    });
    clock.start();
    w.view->selectMailbox(QString::fromStdString(kBig.storageKey()));
    const qint64 selected = clock.nsecsElapsed();
    w.window->requestUpdate();
    Window::spin([&] {
      if (!painted) w.window->requestUpdate();
      return painted;
    });
    state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
    state.counters["select_ms"] = static_cast<double>(selected) / 1e6;
    state.counters["rows_applied_ms"] = static_cast<double>(applied) / 1e6;
    QObject::disconnect(rows);
    QObject::disconnect(frame);
  }
}

// Choosing the folder held only by the store until the frame that shows its newest page. The
// first iteration reads it from the store ("from_store" 1); later ones find that page in memory.
void BM_StoredFolderToFirstPagePainted(benchmark::State& state) {
  Window& w = shared();
  constexpr int kPage = 200;
  bool first = true;
  for (auto _ : state) {
    w.choose(kSmall, 20);
    bool painted = false;
    QElapsedTimer clock;
    const auto frame = QObject::connect(w.window, &QQuickWindow::frameSwapped, [&] {
      if (w.view->messages()->rowCount() == kPage && w.list->property("count").toInt() == kPage) painted = true;
    });
    clock.start();
    w.view->selectMailbox(QString::fromStdString(kStored.storageKey()));
    const qint64 selected = clock.nsecsElapsed();
    w.window->requestUpdate();
    Window::spin([&] {
      if (!painted) w.window->requestUpdate();
      return painted;
    });
    state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
    state.counters["select_ms"] = static_cast<double>(selected) / 1e6;
    if (first) state.counters["from_store_ms"] = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    first = false;
    QObject::disconnect(frame);
  }
}

// The pages of a scroll bench: each page's time and whether a collection of the script engine
// ran in it (known when its log is on), reported as counters; the iteration's time is its
// worst page.
class Pages {
 public:
  Pages() : runsBefore_(GcLog::runs) { GcLog::longestUs = 0; }
  template <class F>
  void iteration(benchmark::State& state, F page) {
    qint64 worst = 0;
    for (int i = 0; i < 50; ++i) {
      const int runs = GcLog::runs;
      const qint64 spent = page();
      worst = std::max(worst, spent);
      pages_.push_back(spent);
      if (GcLog::runs != runs)
        ++collected_;
      else
        worstWithoutCollection_ = std::max(worstWithoutCollection_, spent);
    }
    state.SetIterationTime(static_cast<double>(worst) / 1e9);
  }
  void report(benchmark::State& state) {
    if (GcLog::installed) {
      state.counters["gc_runs"] = GcLog::runs - runsBefore_;
      state.counters["gc_pages"] = collected_;
      state.counters["gc_longest_ms"] = GcLog::longestUs / 1e3;
      state.counters["worst_page_without_gc_ms"] = static_cast<double>(worstWithoutCollection_) / 1e6;
    }
    // The typical page beside the worst: a worst page far above it is a pause, not the rows' cost.
    std::sort(pages_.begin(), pages_.end());
    if (pages_.empty()) return;
    state.counters["median_page_ms"] = static_cast<double>(pages_[pages_.size() / 2]) / 1e6;
    state.counters["p90_page_ms"] = static_cast<double>(pages_[pages_.size() * 9 / 10]) / 1e6;
    state.counters["worst_page_ms"] = static_cast<double>(pages_.back()) / 1e6;
  }

 private:
  std::vector<qint64> pages_;
  int runsBefore_;
  int collected_ = 0;
  qint64 worstWithoutCollection_ = 0;
};

// One page down the 100,000 rows: the GUI thread's share (the list moves and makes the rows
// that come into view), the worst of 50 pages per iteration.
void BM_ScrollOnePage(benchmark::State& state) {
  Window& w = shared();
  w.choose(kBig, kMessages);
  Pages pages;
  for (auto _ : state) {
    pages.iteration(state, [&] {
      QElapsedTimer clock;
      clock.start();
      w.list->setProperty("contentY", w.list->property("contentY").toDouble() + w.list->height());
      QCoreApplication::sendPostedEvents();
      return clock.nsecsElapsed();
    });
  }
  pages.report(state);
}

// One page down as a frame meets it: the list moves, then the frame's polish and the scene
// graph's sync (the GUI thread waits for both; rendering itself is left out). The worst of 50
// pages per iteration.
void BM_ScrollOnePageToFrame(benchmark::State& state) {
  Window& w = shared();
  w.choose(kBig, kMessages);
  bool synced = false;
  bool swapped = false;
  const auto sync = QObject::connect(w.window, &QQuickWindow::afterSynchronizing, [&] { synced = true; });
  const auto swap = QObject::connect(w.window, &QQuickWindow::frameSwapped, [&] { swapped = true; });
  const auto frame = [&] {
    synced = swapped = false;
    w.window->requestUpdate();
    Window::spin([&] { return synced; });
  };
  frame();
  Window::spin([&] { return swapped; });
  Pages pages;
  for (auto _ : state) {
    pages.iteration(state, [&] {
      QElapsedTimer clock;
      clock.start();
      w.list->setProperty("contentY", w.list->property("contentY").toDouble() + w.list->height());
      frame();
      const qint64 spent = clock.nsecsElapsed();
      Window::spin([&] { return swapped; });
      return spent;
    });
  }
  QObject::disconnect(sync);
  QObject::disconnect(swap);
  pages.report(state);
}

}  // namespace

BENCHMARK(BM_FolderToFirstRowsPainted)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_StoredFolderToFirstPagePainted)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_ScrollOnePage)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_ScrollOnePageToFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // A requested frame starts at once (not after the platform's 5 ms idle wait): the frame bench
  // times the GUI thread's work, not the wait.
  if (qEnvironmentVariableIsEmpty("QT_QPA_UPDATE_IDLE_TIME")) qputenv("QT_QPA_UPDATE_IDLE_TIME", "0");
  QGuiApplication app(argc, argv);
  if (QLoggingCategory("qt.qml.gc.allocatorStats").isDebugEnabled()) GcLog::install();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  sharedSlot().reset();
  return 0;
}
