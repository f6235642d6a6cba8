// Cold start of the whole mail window over a store of generated messages in one inbox (100,000 by
// default): the time from starting the process to the first frame whose message list shows rows,
// and the process's peak memory (VmHWM). Offscreen, as the headless runs.
//
//   tovrin_app_cold_start_window_bench [--messages N] [--store FILE] [--runs K]
//
// The store is generated once and kept (FILE, by default in the temp folder). Each run starts a
// fresh process of this program; the time counts from just before the start (the parent's
// monotonic clock) to the child's first frame with rows, so loading the program and its
// libraries is in it.
//
// Measured on 2 cores of its own (taskset, nice 5), builds and tests on the other 6 (load 30-36),
// with the shell and mail modules only: 100,000 messages 1.00-1.43 s, median 1.14 s, 85.8 MB; 200
// messages median 0.94 s: the mailbox's size does not show, only the first page is read.
// The whole window as tovrin-mail has it (every module, the web engine started), on cores 2-7
// beside builds (load 15-20), 100,000 messages: median 0.77-0.81 s, CPU 0.74 s, 120 MB; with the
// reader made at the first selection, off the frame: median 0.71-0.88 s, fastest 0.65 s, CPU
// 0.61-0.84 s (median 0.71-0.73 s), 115-116 MB. The wall time moves with the load far more than
// with any change here; the CPU time is the steadier figure.
// Where the CPU goes (perf, dwarf call graphs, one run): the dynamic loader 17 % (594,000 relative
// relocations, 452,000 of them in the web engine's 148 MB library, which the reader and the
// composer link, so it loads before main), the window's QML load 25 % (reading the compiled types
// of every imported module 13 %), the event loop until the rows 20 % (the mail band, the reminder
// strips and centre windows made once start-up ends, the list), QML's type loader thread 14 %,
// the core pool 5 % (the store and its first page). SQLite is under 1 %.
// The goal of 300 ms is not in reach of this structure: it needs the web engine out of the start
// (the reader's and composer's web parts in a library loaded with the first HTML body or HTML
// editor) and a smaller first window (menus, dialogs and reminder windows made on first use).
// The web engine out of the start (libtovrin-mail-web.so, loaded with the first HTML body or
// editor; nothing of it mapped at the first frame, 132,000 relative relocations left of 594,000),
// same store, cores 11-14 beside the other engineers' benches and builds (load 25-34), 7 runs
// each, before then after: median 554 -> 522 ms, CPU median 548 -> 513 ms, peak 118.0 -> 95.0 MB;
// main is entered 34-46 ms after the start instead of 54-83 ms; again at load 40: median 599 ms,
// CPU median 562 ms, 94.9 MB. What is left is the first window: its QML load ends 280-470 ms
// after the start, the rows come 150-250 ms after it. Where the CPU goes now (perf, dwarf call
// graphs, one run): making the window's objects 43 % (deferred control contents 22 %, Repeaters
// 9 %), the model's start and its first page once the accounts are read 13 %, QML's type
// loader thread 16 %, every image URL passing QQmlApplicationEngine's file selector (a resource
// lookup per selector folder) 11 %, the dynamic loader 7 %. A run just after font packages were
// installed spent another 30 % in fontconfig rescanning fonts with stale caches (a machine's
// state, gone on the next run).
// Off-screen parts made on first use: the menu bar's entries at a menu's first opening (its keys
// held by the bar until then), the mail band's and context menus at theirs, the dialogs and sheets
// when first wanted, reminder strips and centre windows only while something is due, the inline
// composer's editor and the to-do bar's sheet loaded by their paths; the file selector asked only
// for folders that have "+name" folders. Same store, cores 13-14 beside the other engineers' benches
// and builds, 7 runs of each binary interleaved with main's (before) in one hold of the cores:
//   load 24-25: the bar's menus: median 770 -> 758 ms, CPU median 650 -> 564 ms
//   load 10-12: the bar's menus 643 ms (CPU 605); and the selector 572 (558); and the reminders 559
//               (532)
//   load 28-29: main 798 ms (CPU 672) -> those and the dialogs and sheets 529 ms (CPU 461)
//   load 17-20: main 697 ms (CPU 675, 94.6 MB) -> all of it 479 ms (CPU 396, 85.4 MB)
//   load 9-12:  main 725 ms (CPU 630, 95.2 MB) -> all of it 473 ms (CPU 397, 84.7 MB)
// The window's QML load ends 260-300 ms after the start (430-450 before); the rows come 150-200 ms
// later. Where the CPU goes now (perf, one run): QML's type loader thread 24 % (the imports of
// each file read at start-up: 646 library imports, 867 before), object creation 26 %, the dynamic
// loader 11 %, the model's start and first page 5 %. Moving the one dialog that needs QtQuick.Dialogs
// out of the main window's file changed nothing measurable: the reader, made at the first
// selection, imports the module before the rows' frame anyway.
// Runs now share one settings file, as a user's starts do (a first start writes its default
// account with a disk sync on the GUI thread: that run is shown apart, not counted), and the model
// starts just before the window loads, as tovrin-mail now does, so the store opens while the
// window is made. Cores 13-14, 12 runs of each interleaved in one hold, load 37-43 (the other
// engineers' builds): before (a new settings file each run) median 391 ms, CPU 356; shared
// settings 381, CPU 353; and the earlier start 364, CPU 355; RSS 85 MB. Where the GUI thread's
// time goes now (QML profiler, one run): compiling the window's files 59 ms (waited for), making
// the window 30, the mail layout's panes 48 (sidebar, to-do bar, list, reading pane), start-up's
// answers showing the band, strips and centre windows 29, the first rows 12.
// The band's sync panel, the store-unavailable view and the error banner loaded by their paths
// when first wanted: the files compiled before the rows 67 -> 63, library imports 645 -> 598.
// 24 runs of each interleaved, load 34-52: median 349 -> 335 ms and 350 -> 338 ms, CPU median
// 345 -> 331 and 351 -> 333 ms.
// The to-do bar's band (the day's calendar and the tasks) made the first time it opens: it starts
// closed. 30 runs of each interleaved, load 38-46: median 305 -> 296 ms and 362 -> 335 ms, CPU
// median 309 -> 299 and 346 -> 322 ms, 83.6 MB.
// The sidebar's "Accounts" title and unified-folders check box made on the account rows only (every
// row had both, hidden): 30 runs of each interleaved, load 40-41: median 298 -> 286 ms and 306 ->
// 289 ms, CPU median 303 -> 292 and 310 -> 293 ms.
// After the core's listing change (contract 33) the binaries above no longer load: the same
// comparison on it, this program with the window's changes above taken back against as landed,
// 30 runs each interleaved, load 11-19: median 390 -> 361 ms, CPU median 368 -> 340 ms, peak
// 85.5 -> 83.4 MB; load 15-25: 349 -> 320 ms, CPU 350 -> 315 ms. A run with its own settings
// file no longer makes the temporary folder it does not use. Left, by the timelines: the dynamic loader about 45 ms before main (the core
// library and its dependencies about 18 of it: 91 libraries instead of 57 for Qt Quick alone),
// compiling the window's files about 50 ms while the GUI thread waits, making the window and the
// mail panes about 80 ms, the band and strips once start-up ends about 25 ms, the first rows 10.
// The bench now has a calendar, as tovrin-mail has: the meeting strip, the meeting centre window
// and the event editor were made at start over it and had not been measured. Cores 13-14, 24 runs
// of each interleaved, load 1.5-2.9: without a calendar median 286 ms (CPU 295), with it 318 ms
// (CPU 325, 84.7 MB). The event editor made when the model first holds an editor draft (it shows
// only then): 292 ms (CPU 301, 83.3 MB).
// The window's files compiled on the engine's loader thread while the event loop takes up
// start-up's first answers (as tovrin-mail now does): the store is open and start-up done 35-55 ms
// after the start, before the files are (60-80 ms), and the window is made over them. 48 runs of
// each interleaved, load 24-26: median 338 -> 321 ms, fastest 299 -> 256 ms, CPU median 327 -> 333
// ms (the band and strips are made before the rows' frame now), 83.9 MB.
// The three against each other, 48 runs each interleaved, load 8-9: main before these changes
// without a calendar 292 ms (CPU 297, 83.3 MB), with one 317 ms (CPU 316, 84.7 MB), both changes
// 289 ms (CPU 310, 83.8 MB); 60 runs each, load 11-17: with a calendar 281 -> 256 ms, fastest 191
// -> 184 ms. The critical path is now the compile (60-80 ms from the start of main, start-up done
// before it), making the window about 95 ms, the rows, the sidebar's rows and the first frame
// about 30 ms.
// The files the window loads by their paths as it is made (the mail layout's panes, the band, the
// reminder strips and centre windows: 12) compiled on the loader thread behind the window's own,
// not waited for, so they compile while the window is made instead of on the GUI thread inside
// it. Interleaved against the background compile alone, load 8-15: 60 runs each median 275 ->
// 256 ms, 48 runs 305 -> 280 ms; load 4.5-6, 60 runs: 291 -> 263 ms, fastest 219 -> 212 ms, CPU
// median 313 -> 309 ms, 84.0 MB.
// This bench starts less than tovrin-mail does: no accounts service, no sync, no application
// services. tovrin-mail itself on the same store (its own profile, offscreen, timed from the start
// to the first frame with rows), the window's changes above taken back against as landed, same
// tree, cores 13-14, interleaved: 60 runs each at load 17, median 293 -> 288 ms, fastest 209 -> 205
// ms; 50 runs at load 19-21, 333 -> 328 ms, fastest 277 -> 250 ms. There the two cores are busy
// through the start (the store, the accounts, the sync's first run and, when that run ends at once
// as this store's account has no server, the unified inbox's whole display list read again:
// 100,000 rows in pages of 5,000), so work moved beside the compile gains little. That reload kept
// out of the first second: 301 -> 266 ms (40 runs each, load 17-19).
// A run that stored nothing (this store's account has no password: every step stops before the
// server) now leaves the unified list as it is. tovrin-mail on this store, cores 13-14, timed by a
// throw-away build printing the first frame with rows, interleaved before -> after: 40 runs each
// at load 19-22 median 292 -> 299 ms (CPU 492 -> 491 ms), 60 runs at load 9-12 307 -> 321 ms (CPU
// 520 -> 519), 40 runs at load 3.3 305 -> 299 ms (CPU 510 -> 522): no change, as the reads come
// after that frame. What changed is the time after it (traced, one run each, load 4-14): before, the
// start's read of the unified inbox (100,000 rows) was dropped twice for newer ones as the launch
// run ended (0.5-0.9 s), the fourth was in place at 11.5 s, and every quiet background check (15 s)
// read it all again (6.5 s each); after, one read, in place at 7.8 s (17.7 s at load 23), none
// again in 60 s. CPU of the process in its first 45 s, 2 runs each, load 3-11: 34.1 and 40.7 s ->
// 7.3 and 6.2 s. That one read of every row is most of what is left.
// The sync's folder lists and the unified inbox now hold a folder's newest 1,000 rows (nothing on
// screen reads them; the window's list reads its own pages), and the unified unread count is the
// store's. tovrin-mail on this store, cores 11-12, interleaved before -> after: the process in its
// first 45 s (CPU of every thread, peak RSS), five pairs at load 7-15: CPU 5.36-6.44 s ->
// 0.69-1.17 s, peak RSS 243.5-244.9 MB -> 102.1-103.9 MB (RSS at 45 s 230 -> 102-104 MB; goal
// 150). The first frame with rows (a throw-away build printing it), 30 runs each at load 10-16:
// median 268 -> 255 ms, fastest 197 -> 207 ms, CPU median 450 -> 357 ms; 40 runs each at load
// 14-16: 251 -> 245 ms, fastest 193 -> 191 ms, CPU median 411 -> 334 ms: the start's read of the
// unified inbox had begun on the second core before that frame.
// Not worth it, measured: the core opened with dlopen on a worker thread at the start of main. A
// Qt Quick program with a small window, cores 13-14, load 17: main entered at 19 ms instead of
// 36-43 ms, but the window loaded at 114-123 ms either way, as the loader's lock holds the main
// thread's own plugin loads (the platform plugin, the Qt Quick modules) until the core's has
// finished. The core's share before main is the loading of its 36 further libraries (curl with
// GnuTLS, Kerberos and LDAP about 10 ms, gmime with gio 6, OpenSSL 4); curl built on OpenSSL
// brings GnuTLS too (through librtmp): no gain either.
// What tovrin-mail did before its first frame that this bench does not (perf, dwarf call graphs,
// one run of each, cores 13-14, load 4-5): its core pool took 43 % of the process's samples up to
// the first frame with rows, 33 % of them the sync coordinator reading the unified inbox's whole
// list (100,000 rows) from the moment start-up selected it; the accounts service, the sync's
// launch run and the application services' own start-up came to under 2 % together. The
// program's CPU at that frame was 410-650 ms against 235-335 ms here, its two cores busy through
// the whole start. The sync's launch run, the coordinator's read of the list selected at start,
// and the loops, streaming and the first calendar and contact reads now wait for the main
// window's first frame (the model's first-frame gate, opened by tovrin-mail; the providers are
// still made at once, so a mail action taken before the frame goes out). tovrin-mail on this
// store, timed by a throw-away build printing the first frame with rows, 40 runs of each
// interleaved, cores 13-14, load 13-16: median 298 -> 256 ms (fastest 203 -> 173), CPU at that
// frame 494 -> 309 ms; with the sync lists' newest 1,000 rows as well (above, not yet on main
// then) 264 -> 248 ms, CPU 359 -> 310; this bench in the same runs 237 ms, CPU 276.
// On main with both, 50 runs of each interleaved, cores 13-14: load 20-25, tovrin-mail median
// 252 -> 222 ms (fastest 198 -> 171), CPU at the frame 349 -> 275 ms, this bench 214 ms (CPU 259);
// load 21-28, 259 -> 219 ms (fastest 184 -> 162), CPU 339 -> 276 ms, this bench 218 ms (CPU 255).
// The process in its first 45 s, two runs each, load 17-24: CPU 0.67-0.84 -> 0.70 s, peak RSS
// 104-106 MB either way: the work is moved, not added. The bench stands for the program again to
// within about 10 ms: what the program starts beyond it now runs after the frame this bench times.
// Main at ae9ce24, tovrin-mail on this store (its own profile, offscreen, a throw-away build
// printing the first frame with rows) and this bench, interleaved, cores 13-14: 40 runs each at
// load 18-22, median 232 ms (fastest 160), CPU at the frame 290 ms, peak RSS at the frame 89-90 MB;
// this bench 222 ms (fastest 160), CPU 256 ms, 83 MB. 60 runs each at load 10-21: 235 ms (fastest
// 170), CPU 276 ms; this bench 231 ms (fastest 156), CPU 256 ms. The process in its first 45 s,
// three runs at load 11-16: peak RSS 103 MB, CPU 0.66-0.80 s.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>
#include <time.h>

#include <algorithm>
#include <optional>
#include <cstdio>
#include <vector>

#include "tovrin_app_calendar/calendar_model.hpp"
#include "tovrin_app_model/app_model.hpp"
#include "tovrin_app_security/web_parts.hpp"
#include "tovrin_app_shell/app_context.hpp"
#include "tovrin_app_shell/main_window_compile.hpp"
#include "tovrin_app_shell/window_manager.hpp"
#include "tovrin_app_ui_calendar/calendar_view.hpp"
#include "tovrin_app_ui_compose/compose_host.hpp"
#include "tovrin_app_ui_reader/message_reader.hpp"
#include "generated_inbox.hpp"
#include "test_paths.hpp"

// Every module of the window, as tovrin-mail imports them.
#include "tovrin_app_qml_plugins.hpp"

using namespace tovrin_app;

namespace {

using bench::openStore;

// The system's monotonic clock, the same in the parent and the child.
qint64 monotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// CPU time of the whole process so far (every thread): steadier than the wall time on a busy machine.
qint64 processCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

long peakRssKb() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLong();
  return -1;
}

QQuickItem* findItem(QQuickItem* root, const QString& name) {
  if (root->objectName() == name) return root;
  for (QQuickItem* child : root->childItems())
    if (QQuickItem* found = findItem(child, name)) return found;
  return nullptr;
}

// One cold start: prints "<monotonic ms at the first frame with rows> <rows> <peak kB>".
// `profileDir` holds the settings file; empty: a new one of its own.
int measure(int argc, char* argv[], const QString& storePath, const QString& profileDir) {
  const qint64 entered = monotonicMs();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // As tovrin-mail: the web engine's needs set before the application object; the web engine
  // itself loads with the first HTML body (the web parts' library).
  MessageReader::prepareWebEngine();
  setWebPartsLibrary(QStringLiteral(TOVRIN_WEB_PARTS_LIBRARY));
  QGuiApplication app(argc, argv);
  const qint64 appMade = monotonicMs();
  std::optional<QTemporaryDir> ownProfile;
  if (profileDir.isEmpty()) ownProfile.emplace();
  const QDir profile(ownProfile ? ownProfile->path() : profileDir);
  Preferences preferences(profile.filePath(QStringLiteral("config/TovrinMail.json")));
  AppModelOptions options;
  options.databasePath = storePath;
  options.openStore = openStore;
  options.preferences = &preferences;
  AppModel model(options);
  AppContext::setModel(&model);
  // A calendar, as tovrin-mail has one: the meeting strip, the meeting centre window and the event
  // editor are made at start over it.
  CalendarModel calendar(model);
  AppContext::setCalendar(&calendar);
  CalendarView::setDefaultCalendar(&calendar);
  // The inline composer's host, with no composer open.
  ComposeHost composers(model, nullptr, ComposeHost::Services{});
  ComposeHost::setInstance(&composers);
  QQmlApplicationEngine engine;
  WindowManager windows(engine);
  AppContext::setWindowManager(&windows);
  composers.setWindowManager(&windows);
  engine.addImportPath(QStringLiteral("qrc:/"));
  model.start();
  const QUrl mainUrl(QStringLiteral("qrc:/TovrinMail/Shell/Main.qml"));
  const auto compiled = compileWhileStartUpAnswers(engine, mainUrl, mainWindowFilesLoadedByPath());
  engine.load(mainUrl);
  if (engine.rootObjects().isEmpty()) {
    std::fprintf(stderr, "cold start bench: the window did not load\n");
    return 2;
  }
  const qint64 loaded = monotonicMs();
  auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
  QQuickItem* list = nullptr;
  qint64 firstRows = -1;
  qint64 firstFrame = -1;
  qint64 cpu = -1;
  int rows = 0;
  QObject::connect(window, &QQuickWindow::frameSwapped, &app, [&] {
    if (firstFrame < 0) firstFrame = monotonicMs();
    if (!list) list = findItem(window->contentItem(), QStringLiteral("messageList"));
    rows = list ? list->property("count").toInt() : 0;
    if (rows > 0 && firstRows < 0) {
      firstRows = monotonicMs();
      cpu = processCpuMs();
      QCoreApplication::quit();
    } else {
      window->requestUpdate();  // until the rows are in a frame
    }
  });
  window->requestUpdate();
  QTimer::singleShot(120000, &app, [] { QCoreApplication::exit(3); });
  const int rc = QGuiApplication::exec();
  std::printf("%lld %d %ld %lld %lld %lld %lld %lld\n", static_cast<long long>(firstRows), rows, peakRssKb(),
              static_cast<long long>(entered), static_cast<long long>(appMade), static_cast<long long>(loaded),
              static_cast<long long>(firstFrame), static_cast<long long>(cpu));
  std::fflush(stdout);
  return rc;
}

}  // namespace

int main(int argc, char* argv[]) {
  int messages = 100000;
  int runs = 5;
  QString store;
  for (int i = 1; i + 1 < argc; ++i) {
    const QString arg = QString::fromLocal8Bit(argv[i]);
    if (arg == QLatin1String("--messages")) messages = QString::fromLocal8Bit(argv[++i]).toInt();
    else if (arg == QLatin1String("--store")) store = QString::fromLocal8Bit(argv[++i]);
    else if (arg == QLatin1String("--runs")) runs = QString::fromLocal8Bit(argv[++i]).toInt();
    else if (arg == QLatin1String("--measure"))
      return measure(argc, argv, QString::fromLocal8Bit(argv[i + 1]),
                     i + 2 < argc ? QString::fromLocal8Bit(argv[i + 2]) : QString());
  }

  QCoreApplication app(argc, argv);
  if (store.isEmpty())
    store = QDir::temp().filePath(QStringLiteral("tovrin-app-cold-start-%1.sqlite").arg(messages));
  if (!QFile::exists(store)) {
    std::printf("generating %d messages into %s\n", messages, qPrintable(store));
    std::fflush(stdout);
    QElapsedTimer t;
    t.start();
    bench::seedInbox(store, messages);
    std::printf("generated in %.1f s\n", t.elapsed() / 1000.0);
  }
  std::vector<long long> times;
  std::vector<long long> cpus;
  long peak = 0;
  // The runs share one settings file, as a user's starts do: run 0 starts with none and writes
  // the choices a first start makes (a 30 ms disk sync on the GUI thread here), so it is shown but
  // not counted.
  QTemporaryDir profile;
  for (int r = 0; r <= runs; ++r) {
    QProcess child;
    const qint64 started = monotonicMs();
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--measure"), store, profile.path()});
    child.waitForFinished(180000);
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    if (child.exitCode() != 0 || fields.size() != 8 || fields[0].toLongLong() < 0) {
      std::fprintf(stderr, "run %d failed: %s\n", r, child.readAllStandardError().constData());
      return 1;
    }
    const long long time = fields[0].toLongLong() - started;
    std::printf("%s %d: first frame with rows %lld ms after the start, %d rows in the list, peak RSS %.1f MB "
                "(main entered at %lld ms, application made %lld, window loaded %lld, first frame %lld; CPU %lld ms)\n",
                r == 0 ? "new settings, run" : "run", r, time, fields[1].toInt(), fields[2].toLong() / 1024.0,
                fields[3].toLongLong() - started, fields[4].toLongLong() - started, fields[5].toLongLong() - started,
                fields[6].toLongLong() - started, fields[7].toLongLong());
    if (r == 0) continue;
    times.push_back(time);
    peak = std::max(peak, fields[2].toLong());
    cpus.push_back(fields[7].toLongLong());
  }
  std::sort(times.begin(), times.end());
  std::sort(cpus.begin(), cpus.end());
  std::printf("%d messages: median %lld ms (goal 300 ms), CPU median %lld ms, peak RSS %.1f MB (goal 150 MB)\n",
              messages, times[times.size() / 2], cpus[cpus.size() / 2], peak / 1024.0);
  return 0;
}
