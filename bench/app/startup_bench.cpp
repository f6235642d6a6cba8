// Cold start of the application model to the first painted message list, on a store of generated
// messages in one inbox (100,000 by default), and the process's peak memory.
//
//   tovrin_app_startup_bench [--messages N] [--store FILE] [--runs K]
//
// The store is generated once and kept (FILE, by default in the temp folder). Each run starts a
// fresh process of this program that opens the store through the real core, shows the unified
// inbox in a Qt Quick list view (offscreen) and reports the time from its own start to the first
// frame painted with rows, and its peak resident memory (VmHWM).
//
// Measured here (load average 23-27 on 8 cores), with hydration reading the newest page of the
// visible folder: 100,000 messages 0.40-0.72 s (one outlier 2.3 s) and 71-119 MB; 2,000 messages
// 0.61-0.89 s and 58 MB in the same minutes. The folder's size no longer shows: what remains is
// Qt's own start-up on a busy machine. Before the paged read (load about 20): 2,000 messages
// 0.41-0.49 s and 69 MB; 100,000 messages 13.2-18.1 s and 733 MB.
// Again on 2 cores of its own (taskset, nice 5; load 27-30): 100,000 messages 116-237 ms, median
// 156 ms, 56.7 MB. The whole mail window instead of this small list: cold_start_window_bench.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "tovrin_app_model/app_model.hpp"
#include "generated_inbox.hpp"

using namespace tovrin_app;

namespace {

using bench::openStore;

long peakRssKb() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLong();
  return -1;
}

// One cold start: prints "<ms> <rows> <peak kB>".
int measure(int argc, char* argv[], const QString& storePath) {
  QElapsedTimer clock;
  clock.start();
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QTemporaryDir profile;
  Preferences preferences(profile.filePath(QStringLiteral("TovrinMail.json")));
  AppModelOptions options;
  options.databasePath = storePath;
  options.openStore = openStore;
  options.preferences = &preferences;
  AppModel model(options);

  QQmlEngine engine;
  engine.rootContext()->setContextProperty(QStringLiteral("messages"), model.messageList());
  QQmlComponent component(&engine);
  component.setData(R"(
import QtQuick
import QtQuick.Window
Window {
  width: 900; height: 700; visible: true
  ListView {
    anchors.fill: parent
    model: messages
    delegate: Item {
      required property string subject
      required property string senderName
      width: ListView.view.width; height: 48
      Text { text: senderName; y: 4; x: 8 }
      Text { text: subject; y: 24; x: 8 }
    }
  }
})",
                    QUrl());
  std::unique_ptr<QObject> root(component.create());
  auto* window = qobject_cast<QQuickWindow*>(root.get());
  if (!window) {
    std::fprintf(stderr, "startup bench: %s\n", qPrintable(component.errorString()));
    return 2;
  }
  bool startedModel = false;
  bool rowsReady = false;
  qint64 firstList = -1;
  QObject::connect(model.messageList(), &MessageListModel::rowsApplied, &app, [&] {
    if (model.messageList()->rowCount() > 0) {
      rowsReady = true;
      window->update();
    }
  });
  QObject::connect(window, &QQuickWindow::frameSwapped, &app, [&] {
    if (!startedModel) {
      startedModel = true;
      QTimer::singleShot(0, &model, [&model] { model.start(); });
    } else if (rowsReady && firstList < 0) {
      firstList = clock.elapsed();
      QCoreApplication::quit();
    }
  });
  QTimer::singleShot(120000, &app, [] { QCoreApplication::exit(3); });
  const int rc = QGuiApplication::exec();
  std::printf("%lld %d %ld\n", static_cast<long long>(firstList), model.messageList()->rowCount(), peakRssKb());
  return rc;
}

}  // namespace

int main(int argc, char* argv[]) {
  int messages = 100000;
  int runs = 3;
  QString store;
  QString measurePath;
  for (int i = 1; i + 1 < argc; ++i) {
    const QString arg = QString::fromLocal8Bit(argv[i]);
    if (arg == QLatin1String("--messages")) messages = QString::fromLocal8Bit(argv[++i]).toInt();
    else if (arg == QLatin1String("--store")) store = QString::fromLocal8Bit(argv[++i]);
    else if (arg == QLatin1String("--runs")) runs = QString::fromLocal8Bit(argv[++i]).toInt();
    else if (arg == QLatin1String("--measure")) measurePath = QString::fromLocal8Bit(argv[++i]);
  }
  if (!measurePath.isEmpty()) return measure(argc, argv, measurePath);

  QCoreApplication app(argc, argv);
  if (store.isEmpty())
    store = QDir::temp().filePath(QStringLiteral("tovrin-app-startup-%1.sqlite").arg(messages));
  if (!QFile::exists(store)) {
    std::printf("generating %d messages into %s\n", messages, qPrintable(store));
    std::fflush(stdout);
    QElapsedTimer t;
    t.start();
    bench::seedInbox(store, messages);
    std::printf("generated in %.1f s\n", t.elapsed() / 1000.0);
  }
  std::vector<long long> times;
  long peak = 0;
  for (int r = 0; r < runs; ++r) {
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--measure"), store});
    child.waitForFinished(180000);
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    if (child.exitCode() != 0 || fields.size() != 3) {
      std::fprintf(stderr, "run %d failed: %s\n", r + 1, child.readAllStandardError().constData());
      return 1;
    }
    times.push_back(fields[0].toLongLong());
    peak = std::max(peak, fields[2].toLong());
    std::printf("run %d: first painted list %lld ms, %d rows shown, peak RSS %.1f MB\n", r + 1, times.back(),
                fields[1].toInt(), fields[2].toLong() / 1024.0);
  }
  std::sort(times.begin(), times.end());
  std::printf("%d messages: median %lld ms (goal 300 ms), peak RSS %.1f MB (goal 150 MB)\n", messages,
              times[times.size() / 2], peak / 1024.0);
  return 0;
}
