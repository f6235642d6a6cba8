#include "test_environment.hpp"

#include <QTemporaryDir>
#include <QThread>
#include <QtGlobal>

namespace tovrin_app::testing {
namespace {

struct ProcessFolders {
  QTemporaryDir root;
  ProcessFolders() {
    // Qt takes the first thread that uses it for the main thread and keeps that thread's data for
    // the life of the process; as in the application, that is the real main thread, not a test's.
    QThread::currentThread();
    qputenv("XDG_CONFIG_HOME", (root.path() + QStringLiteral("/config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (root.path() + QStringLiteral("/data")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (root.path() + QStringLiteral("/cache")).toLocal8Bit());
  }
};

ProcessFolders& folders() {
  static ProcessFolders f;
  return f;
}

// Set before main() so nothing reads the real folders.
const bool initialised = (folders(), true);

}  // namespace

QString processRoot() { return folders().root.path(); }

}  // namespace tovrin_app::testing
