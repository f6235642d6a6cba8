/*
 * Keeps the program's settings in a private JSON file, and finds the folders for that file and for
 * the mail data. Preferences wraps a QSettings object whose custom format reads and writes the
 * JSON through decodeValue and encodeValue. One mutex per Preferences object covers reads and
 * changes by callers and also the delayed write that Qt runs from its event loop. A file that does
 * not parse is copied aside during the first sync, before a save can replace it. The last part
 * asks the linked core library for its version.
 */
#include "tovrin_app_platform/app_group.hpp"

#include <sys/stat.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QThread>

#include "tovrin_app_platform/app_clock.hpp"
#include "tovrin_core.h"

namespace tovrin_app {
namespace {

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Values keep their kind in the file: JSON text, Booleans and numbers as themselves, bytes and
// maps tagged, so a reader can tell a Boolean from the text "true".
QJsonValue encodeValue(const QVariant& v) {
  switch (v.metaType().id()) {
    case QMetaType::Bool:
      return v.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
      return v.toLongLong();
    case QMetaType::ULong:
    case QMetaType::ULongLong:
      return static_cast<qint64>(v.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float:
      return v.toDouble();
    case QMetaType::QByteArray:
      // The tag keeps bytes apart from text: the two bytes of "Hi" are stored as an object whose
      // $bytes is "SGk=".
      return QJsonObject{{QStringLiteral("$bytes"), QString::fromLatin1(v.toByteArray().toBase64())}};
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
      QJsonArray a;
      for (const QVariant& item : v.toList()) a.append(encodeValue(item));
      return a;
    }
    case QMetaType::QVariantMap: {
      QJsonObject inner;
      const QVariantMap m = v.toMap();
      for (auto it = m.begin(); it != m.end(); ++it) inner.insert(it.key(), encodeValue(it.value()));
      // Wrapping each map means that one whose own single key is $bytes still reads back as a map.
      return QJsonObject{{QStringLiteral("$map"), inner}};
    }
    default:
      // Other kinds, dates among them, are stored as text and come back as strings.
      return v.toString();
  }
}

QVariant decodeValue(const QJsonValue& j) {
  switch (j.type()) {
    case QJsonValue::Bool:
      return j.toBool();
    case QJsonValue::Double:
      return j.toVariant();  // integers come back as qlonglong, others as double
    case QJsonValue::String:
      return j.toString();
    case QJsonValue::Array: {
      QVariantList out;
      for (const QJsonValue& item : j.toArray()) out.append(decodeValue(item));
      return out;
    }
    case QJsonValue::Object: {
      const QJsonObject o = j.toObject();
      if (o.size() == 1 && o.contains(QStringLiteral("$bytes")))
        return QByteArray::fromBase64(o.value(QStringLiteral("$bytes")).toString().toLatin1());
      // An object with neither tag yields an empty map, as its own keys are not looked at.
      QVariantMap m;
      const QJsonObject inner = o.value(QStringLiteral("$map")).toObject();
      for (auto it = inner.begin(); it != inner.end(); ++it) m.insert(it.key(), decodeValue(it.value()));
      return m;
    }
    default:
      return {};
  }
}

QMutex g_unreadableMutex;
QString g_unreadableCopy;
QHash<QString, QByteArray> g_copiedDigest;  // per file: the bytes last kept aside, once is enough

// Keeps the bytes of a settings file that cannot be read beside it (0600, never overwritten),
// because the settings object writes the file anew on its next save.
void keepUnreadableCopy(QIODevice& device, const QByteArray& bytes) {
  auto* file = qobject_cast<QFile*>(&device);
  if (!file) return;
  const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
  {
    QMutexLocker lock(&g_unreadableMutex);
    if (g_copiedDigest.value(file->fileName()) == digest) return;
  }
  const QString base =
      file->fileName() + QStringLiteral(".unreadable-") + QString::number(AppClock::secsSinceEpoch());
  // NewOnly refuses a name already taken, so two copies made in the same second get different
  // names: the first ends in the seconds, the next in the seconds and -1. After 100 names that
  // cannot be opened, no copy is kept.
  for (int n = 0; n < 100; ++n) {
    QFile copy(n == 0 ? base : base + QLatin1Char('-') + QString::number(n));
    if (!copy.open(QIODevice::WriteOnly | QIODevice::NewOnly, kOwnerOnly)) continue;
    // The copy is recorded only once all bytes are written and flushed, so a failed attempt can be
    // repeated at the next read.
    if (copy.write(bytes) == bytes.size() && copy.flush()) {
      QMutexLocker lock(&g_unreadableMutex);
      g_unreadableCopy = copy.fileName();
      g_copiedDigest.insert(file->fileName(), digest);
    }
    return;
  }
}

bool readJsonSettings(QIODevice& device, QSettings::SettingsMap& map) {
  const QByteArray bytes = device.readAll();
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) {
    keepUnreadableCopy(device, bytes);
    // False makes QSettings report a format error, and no key from the file gets into the map.
    return false;
  }
  const QJsonObject o = doc.object();
  for (auto it = o.begin(); it != o.end(); ++it) map.insert(it.key(), decodeValue(it.value()));
  return true;
}

bool writeJsonSettings(QIODevice& device, const QSettings::SettingsMap& map) {
  QJsonObject o;
  for (auto it = map.begin(); it != map.end(); ++it) o.insert(it.key(), encodeValue(it.value()));
  const QByteArray bytes = QJsonDocument(o).toJson(QJsonDocument::Indented);
  return device.write(bytes) == bytes.size();
}

QSettings::Format jsonFormat() {
  // Registered once per process, since Qt has only a limited number of custom format slots.
  static const QSettings::Format format =
      QSettings::registerFormat(QStringLiteral("json"), readJsonSettings, writeJsonSettings);
  return format;
}

// QSettings writes its pending changes from an event in its own thread; that write takes the
// same lock as every other use, so a change made from another thread never meets it halfway.
class LockedSettings : public QSettings {
 public:
  LockedSettings(const QString& path, Format format, QMutex* mutex) : QSettings(path, format), mutex_(mutex) {}

 protected:
  bool event(QEvent* e) override {
    if (e->type() != QEvent::UpdateRequest) return QSettings::event(e);
    QMutexLocker lock(mutex_);
    return QSettings::event(e);
  }

 private:
  QMutex* mutex_;
};

bool makePrivateDirectory(const QString& path) {
  if (!QDir().mkpath(path)) return false;
  // The mode is also set on a folder that was already there, but only on the last one of the path.
  return ::chmod(QFile::encodeName(path).constData(), 0700) == 0;
}

}  // namespace

// Keys are case-sensitive in this format, so ids must be written in one case throughout; QUuid
// itself gives lower case.
QString uuidKeyText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

AppGroupError::AppGroupError(Case c, const QString& message) : std::runtime_error(message.toStdString()), case_(c) {}

Preferences::Preferences(const QString& path) {
  const QFileInfo info(path);
  makePrivateDirectory(info.absolutePath());
  if (!info.exists()) {
    QFile create(path);
    // Creating the empty file first gives it owner-only rights before any setting is written to
    // it.
    if (create.open(QIODevice::WriteOnly | QIODevice::NewOnly, kOwnerOnly)) create.close();
  }
  restrictFileMode();
  {
    QMutexLocker lock(&g_unreadableMutex);
    // readJsonSettings cannot tell which object it reads for, so the copy's path comes back
    // through this global: emptied here, filled during the sync below, then taken into
    // unreadableCopy_.
    g_unreadableCopy.clear();
  }
  settings_ = std::make_unique<LockedSettings>(path, jsonFormat(), &mutex_);
  // Its pending changes are written by an event in its own thread: whichever thread opened the file
  // first (a pool thread, a finished one) may never run an event loop, so it lives on the application's.
  if (auto* app = QCoreApplication::instance(); app && app->thread() != QThread::currentThread())
    settings_->moveToThread(app->thread());
  settings_->setFallbacksEnabled(false);
  settings_->sync();  // reads the file now, so an unreadable one is kept aside before any write
  QMutexLocker lock(&g_unreadableMutex);
  unreadableCopy_ = g_unreadableCopy;
}

Preferences::~Preferences() {
  QMutexLocker lock(&mutex_);
  settings_->sync();
  restrictFileMode();
}

QVariant Preferences::value(const QString& key) const {
  QMutexLocker lock(&mutex_);
  return settings_->value(key);
}

bool Preferences::contains(const QString& key) const {
  QMutexLocker lock(&mutex_);
  return settings_->contains(key);
}

void Preferences::setValue(const QString& key, const QVariant& value) {
  QMutexLocker lock(&mutex_);
  // Changes memory only; QSettings writes the file later from an event, or at the next sync().
  settings_->setValue(key, value);
}

void Preferences::remove(const QString& key) {
  QMutexLocker lock(&mutex_);
  settings_->remove(key);
}

void Preferences::clearAll() {
  QMutexLocker lock(&mutex_);
  settings_->clear();
  settings_->sync();
}

bool Preferences::sync() {
  QMutexLocker lock(&mutex_);
  settings_->sync();
  // A save can put a new file in place of the old one, so the mode is set again after it.
  restrictFileMode();
  return settings_->status() == QSettings::NoError;
}

QString Preferences::fileName() const { return settings_->fileName(); }

bool Preferences::loadedUnreadableFile() const { return !unreadableCopy_.isEmpty(); }

QString Preferences::unreadableCopyPath() const { return unreadableCopy_; }

void Preferences::restrictFileMode() const {
  const QString path = settings_ ? settings_->fileName() : QString();
  if (!path.isEmpty()) ::chmod(QFile::encodeName(path).constData(), 0600);
}

namespace TovrinAppGroup {

QString preferencesFilePath() {
  // The generic config location does not depend on the application's name, so programs with
  // different names find the same file.
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/TovrinMail/TovrinMail.json");
}

Preferences& preferences() {
  static Preferences prefs(preferencesFilePath());
  return prefs;
}

std::optional<QString> containerPath() {
  // Qt builds this path from the organisation and application names, so a call before they are set
  // gives another folder.
  const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  if (path.isEmpty()) return std::nullopt;
  return path;
}

QString mailDataDirectoryPath() {
  const auto container = containerPath();
  if (!container) throw AppGroupError(AppGroupError::Case::missingContainer, QStringLiteral("No data location"));
  const QString dir = *container + QLatin1Char('/') + QLatin1String(mailAppDirectoryName);
  // Runs at each call, so the folder exists with mode 0700 when its path is returned; a failure to
  // set the mode throws createFailed as well.
  if (!makePrivateDirectory(dir))
    throw AppGroupError(AppGroupError::Case::createFailed,
                        QStringLiteral("The folder %1 could not be created").arg(dir));
  return dir;
}

QString mailDatabasePath(const QString& filename) { return mailDataDirectoryPath() + QLatin1Char('/') + filename; }

}  // namespace TovrinAppGroup

namespace TovrinCoreLibrary {

std::optional<QString> coreVersion() {
  char* raw = tovrin_core_version();
  if (!raw) return std::nullopt;
  // The text is copied before the core's buffer goes back to the function that frees it; raw must
  // not be used after that.
  QString text = QString::fromUtf8(raw);
  tovrin_core_string_free(raw);
  return text;
}

bool isAvailable() {
  static const bool linked = [] {
    const auto v = coreVersion();
    return v && !v->isEmpty();
  }();
  return linked;
}

}  // namespace TovrinCoreLibrary

}  // namespace tovrin_app
