#pragma once
// Where the application keeps its data and settings: the data folder, the mail database and the
// one settings file. Holds no state but the settings object and the core-present flag.

#include <QDir>
#include <QMutex>
#include <QSettings>
#include <QString>
#include <QUuid>
#include <QVariant>
#include <memory>
#include <optional>
#include <stdexcept>

namespace tovrin_app {

// The text form of an account id used in settings keys and keychain item names:
// upper-case, hyphenated, 36 characters.
QString uuidKeyText(const QUuid& id);

// The data folder could not be had (no writable location, or it could not be created).
class AppGroupError : public std::runtime_error {
 public:
  enum class Case { missingContainer, createFailed };
  AppGroupError(Case c, const QString& message);
  Case which() const { return case_; }

 private:
  Case case_;
};

// The shared settings: one file readable by its owner only, read and written under one lock so
// any thread may use it. Values keep their kind (text, Boolean, number, bytes, list).
class Preferences {
 public:
  // Opens (and creates, mode 0600, in a 0700 folder) the settings file at `path`.
  explicit Preferences(const QString& path);
  ~Preferences();
  Preferences(const Preferences&) = delete;
  Preferences& operator=(const Preferences&) = delete;

  QVariant value(const QString& key) const;
  bool contains(const QString& key) const;
  void setValue(const QString& key, const QVariant& value);
  void remove(const QString& key);
  // Removes every key (tests start from an empty file).
  void clearAll();
  // Writes pending changes to disk now (for writes that matter); false when the write failed.
  bool sync();

  QString fileName() const;
  // Set when the file on disk could not be read at start: its bytes were kept aside in
  // unreadableCopyPath() before anything was written over them.
  bool loadedUnreadableFile() const;
  QString unreadableCopyPath() const;

 private:
  void restrictFileMode() const;
  mutable QMutex mutex_;
  std::unique_ptr<QSettings> settings_;
  QString unreadableCopy_;
};

namespace TovrinAppGroup {

inline constexpr const char* mailPreferencesSuiteName = "TovrinMail";
inline constexpr const char* mailAppDirectoryName = "TovrinMail";
inline constexpr const char* mailDatabaseFilename = "tovrinmail.sqlite";

// The one settings object of the process, created on first use under
// <config location>/TovrinMail/TovrinMail.json.
Preferences& preferences();
// The settings file's path for the current environment.
QString preferencesFilePath();

// The application's data location; nothing when the platform gives none.
std::optional<QString> containerPath();
// <container>/TovrinMail, created (mode 0700) on every call; throws AppGroupError.
QString mailDataDirectoryPath();
// mailDataDirectoryPath() + "/" + filename; throws AppGroupError.
QString mailDatabasePath(const QString& filename = QString::fromLatin1(mailDatabaseFilename));

}  // namespace TovrinAppGroup

namespace TovrinCoreLibrary {

// Whether the core library answers with a non-empty version (computed once per process).
bool isAvailable();
constexpr bool allowsLegacyBackendFallback = false;
constexpr bool requiresBackendOrchestrator = true;
// The core's version text; nothing when the core returns none.
std::optional<QString> coreVersion();

}  // namespace TovrinCoreLibrary

}  // namespace tovrin_app
