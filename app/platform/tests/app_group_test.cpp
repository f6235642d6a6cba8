/*
 * Checks the preferences file, the app's data folder, the account key text and the core library's
 * report against real files under a test root. The preferences tests write through one object and
 * then look at the result from outside it, by a second reader, by raw file reads or by the file
 * mode. Some use the process-wide preferences and others a file in a temporary folder, which keeps
 * damaged content away from the shared one.
 */
#include "tovrin_app_platform/app_group.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <memory>
#include <thread>

#include "test_environment.hpp"
#include "wait_bound.hpp"

namespace tovrin_app {
namespace {

// Only the permission bits are kept, so results compare directly with octal modes such as 0600. A
// failed stat gives -1, which equals no mode and makes the comparison fail.
int modeOf(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 0777);
}

// The boolean true and the text "true" are stored side by side because a plain text format could
// merge them; the reader must tell them apart by type. The shared preferences are cleared first so
// that earlier tests leave nothing behind.
TEST(Preferences, FileIsOwnerOnlyAndValuesKeepTheirKind) {
  Preferences& prefs = TovrinAppGroup::preferences();
  prefs.clearAll();
  prefs.setValue(QStringLiteral("k.bool"), true);
  prefs.setValue(QStringLiteral("k.text"), QStringLiteral("true"));
  prefs.setValue(QStringLiteral("k.int"), 42);
  prefs.setValue(QStringLiteral("k.double"), 0.45);
  prefs.setValue(QStringLiteral("k.bytes"), QByteArray("[1,2]"));
  ASSERT_TRUE(prefs.sync());

  EXPECT_TRUE(prefs.fileName().startsWith(testing::processRoot()));
  EXPECT_EQ(modeOf(prefs.fileName()), 0600);
  EXPECT_EQ(modeOf(QFileInfo(prefs.fileName()).absolutePath()), 0700);

  // A second reader of the same file sees the same kinds.
  Preferences reread(prefs.fileName());
  EXPECT_EQ(reread.value(QStringLiteral("k.bool")).metaType().id(), QMetaType::Bool);
  EXPECT_EQ(reread.value(QStringLiteral("k.text")).metaType().id(), QMetaType::QString);
  EXPECT_EQ(reread.value(QStringLiteral("k.int")).toLongLong(), 42);
  EXPECT_EQ(reread.value(QStringLiteral("k.double")).toDouble(), 0.45);
  EXPECT_EQ(reread.value(QStringLiteral("k.bytes")).metaType().id(), QMetaType::QByteArray);
  EXPECT_EQ(reread.value(QStringLiteral("k.bytes")).toByteArray(), QByteArray("[1,2]"));
  EXPECT_FALSE(reread.loadedUnreadableFile());
}

// The damaged file starts out readable by others (0644), so the 0600 checks at the end show that
// both the copy and the rewritten file were narrowed to the owner.
TEST(Preferences, AnUnreadableFileIsKeptAsideBeforeAnyWrite) {
  QTemporaryDir dir;
  const QString path = dir.path() + QStringLiteral("/prefs/TovrinMail.json");
  QDir().mkpath(dir.path() + QStringLiteral("/prefs"));
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{ this is not json");
  }
  ::chmod(QFile::encodeName(path).constData(), 0644);
  Preferences prefs(path);
  // The damage is noticed on construction, before any value is set.
  ASSERT_TRUE(prefs.loadedUnreadableFile());
  prefs.setValue(QStringLiteral("a"), 1);
  prefs.sync();

  // The copy must hold the damaged bytes exactly, while the original path now holds a valid file
  // that a fresh reader can load.
  QFile copy(prefs.unreadableCopyPath());
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll(), QByteArray("{ this is not json"));
  EXPECT_EQ(modeOf(copy.fileName()), 0600);
  EXPECT_EQ(modeOf(path), 0600);
  EXPECT_EQ(Preferences(path).value(QStringLiteral("a")).toInt(), 1);
}

// Each thread writes its own slot and both are joined before the comparison, so the test itself
// needs no lock.
TEST(Preferences, OneObjectForAllThreads) {
  Preferences* seen[2] = {};
  std::thread a([&] { seen[0] = &TovrinAppGroup::preferences(); });
  std::thread b([&] { seen[1] = &TovrinAppGroup::preferences(); });
  a.join();
  b.join();
  EXPECT_EQ(seen[0], seen[1]);
}

// Changes not synced by hand are written by the settings' own event, on the application's event
// loop, even when the file was first opened on a thread that has finished since.
TEST(Preferences, PendingChangesAreWrittenOnTheApplicationsLoopWhenAnotherThreadOpenedTheFile) {
  // QCoreApplication keeps references to argc and argv, so they are locals that outlive it.
  int argc = 1;
  char name[] = "app_group_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("settings.json"));
  std::unique_ptr<Preferences> prefs;
  // The object is created on a thread that has ended before setValue runs. A write tied to that
  // thread's event loop would never happen.
  std::thread opener([&] { prefs = std::make_unique<Preferences>(path); });
  opener.join();
  prefs->setValue(QStringLiteral("written"), QStringLiteral("later"));
  // Reads the file directly, since asking prefs would also show values still held in memory. A
  // file not created yet counts as not written.
  auto onDisk = [&] {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.readAll().contains("later");
  };
  // Nothing calls sync here; the loop only runs events until the text appears or the time limit
  // passes, so a missing write fails the test instead of hanging it.
  QDeadlineTimer deadline(app_test::kWaitBound);
  while (!onDisk() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_TRUE(onDisk());
  prefs.reset();
}

// The second call must return the same path as the first, and the folder must be closed to other
// users (0700).
TEST(TovrinAppGroup, DataFolderIsCreatedOnceAndPrivate) {
  const QString first = TovrinAppGroup::mailDataDirectoryPath();
  const QString second = TovrinAppGroup::mailDataDirectoryPath();
  EXPECT_EQ(first, second);
  EXPECT_TRUE(first.startsWith(testing::processRoot()));
  EXPECT_TRUE(first.endsWith(QStringLiteral("/TovrinMail")));
  EXPECT_EQ(modeOf(first), 0700);
  EXPECT_EQ(TovrinAppGroup::mailDatabasePath(), first + QStringLiteral("/tovrinmail.sqlite"));
}

// This text becomes part of stored preference keys, such as those for work hours. Changing its
// case or adding braces would make existing entries unreachable.
TEST(TovrinAppGroup, AccountKeyTextIsUpperCaseWithoutBraces) {
  const QUuid id = QUuid::fromString(QStringLiteral("{6f1c2a7e-0b3d-4c5e-9f80-1a2b3c4d5e6f}"));
  EXPECT_EQ(uuidKeyText(id), QStringLiteral("6F1C2A7E-0B3D-4C5E-9F80-1A2B3C4D5E6F"));
}

TEST(TovrinCoreLibrary, ReportsTheLinkedCore) {
  const auto version = TovrinCoreLibrary::coreVersion();
  ASSERT_TRUE(version.has_value());
  EXPECT_FALSE(version->isEmpty());
  EXPECT_TRUE(TovrinCoreLibrary::isAvailable());
  EXPECT_FALSE(TovrinCoreLibrary::allowsLegacyBackendFallback);
  EXPECT_TRUE(TovrinCoreLibrary::requiresBackendOrchestrator);
}

}  // namespace
}  // namespace tovrin_app
