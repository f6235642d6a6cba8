/*
 * Turns attachments that arrive by mail into files on disk, either for another program to open or
 * at a place the user picked. A sender's file name is first reduced to one plain path component,
 * and blocking is decided on that reduced name or, for a name without an extension, on the type
 * its content reads as. Copies for opening go into a folder only this user can enter. Content
 * comes through a writer callback that gets a file descriptor, so the byte-array versions and the
 * streaming callers share the same code for creating files, reporting errors and cleaning up.
 */
#include "tovrin_app_ui_reader/attachment_files.hpp"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QSaveFile>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tovrin_app/encoded_words.hpp"
#include "tovrin_app_security/security_settings.hpp"

namespace tovrin_app::reader {

QString safeAttachmentFileName(const QString& name) {
  // Decoding comes before the cut: a separator hidden inside an encoded word shows only once it is
  // decoded.
  QString decoded = QString::fromStdString(decodeEncodedWords(name.toStdString()));
  // Both separators count: a name written on another system must not climb out either.
  const qsizetype cut = std::max(decoded.lastIndexOf(QLatin1Char('/')), decoded.lastIndexOf(QLatin1Char('\\')));
  // For "a/b\c.txt" the last separators stand at 1 and 3, so the cut is at 3 and "c.txt" remains.
  if (cut >= 0) decoded = decoded.mid(cut + 1);
  QString clean;
  clean.reserve(decoded.size());
  for (const QChar c : decoded) {
    const auto cat = c.category();
    if (cat == QChar::Other_Control || cat == QChar::Other_Format || cat == QChar::Separator_Line ||
        cat == QChar::Separator_Paragraph || c == QChar(0xFFFD))
      continue;
    clean += c;
  }
  clean = clean.trimmed();
  while (clean.startsWith(QLatin1Char('.'))) clean.remove(0, 1);
  // Trimmed a second time because removing leading dots can uncover a space, as in ". name".
  clean = clean.trimmed();
  if (clean.size() > kMaxAttachmentNameLength) {
    const qsizetype dot = clean.lastIndexOf(QLatin1Char('.'));
    // An extension survives shortening when it is at most 16 characters with its dot; a longer one
    // counts as part of the stem and is cut with it. The stem gives up as many characters as the
    // extension takes, so the sum stays within the limit.
    const QString ext = (dot > 0 && clean.size() - dot <= 16) ? clean.mid(dot) : QString();
    QString stem = clean.left(kMaxAttachmentNameLength - ext.size());
    // Never end inside a surrogate pair.
    if (!stem.isEmpty() && stem.back().isHighSurrogate()) stem.chop(1);
    clean = stem + ext;
  }
  if (clean.isEmpty()) return QStringLiteral("attachment");
  return clean;
}

bool isBlockedForOpening(const SecuritySettingsStore& settings, const QString& safeName) {
  return settings.isAttachmentBlockedInApp(safeName);
}

bool hasExtension(const QString& safeName) {
  const qsizetype dot = safeName.lastIndexOf(QLatin1Char('.'));
  // True for "a.b"; false for "a." and ".a", where nothing stands after or before the dot.
  return dot > 0 && dot + 1 < safeName.size();
}

std::optional<QString> blockedContentExtension(const SecuritySettingsStore& settings, const QStringList& suffixes) {
  for (const QString& suffix : suffixes) {
    if (suffix.isEmpty() || suffix == QLatin1String("txt")) continue;
    // The settings judge names, so the suffix is put on a made-up one and takes the same check as
    // a real attachment name.
    if (settings.isAttachmentBlockedInApp(QStringLiteral("attachment.") + suffix)) return suffix.toLower();
  }
  return std::nullopt;
}

std::optional<QString> blockedContentExtension(const SecuritySettingsStore& settings, const QByteArray& data) {
  return blockedContentExtension(settings, QMimeDatabase().mimeTypeForData(data).suffixes());
}

QStringList contentSuffixes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  // Only the content is read here, not the file's name, which is what a name without an extension
  // needs.
  return QMimeDatabase().mimeTypeForData(&file).suffixes();
}

FileResult privateAttachmentFolder(const QString& runtimeDir) {
  QString base = runtimeDir.isEmpty() ? qEnvironmentVariable("XDG_RUNTIME_DIR") : runtimeDir;
  if (base.isEmpty()) return {std::nullopt, QStringLiteral("No private runtime folder (XDG_RUNTIME_DIR is not set).")};
  const QString folder = QDir(base).filePath(QString::fromLatin1(kAttachmentFolderName));
  const QByteArray path = QFile::encodeName(folder);
  // A folder left by an earlier call is accepted at this point; the checks below decide whether it
  // can be used.
  if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
    return {std::nullopt, QString::fromLocal8Bit(std::strerror(errno))};
  struct stat st {};
  // lstat reports a symbolic link as itself, so a link to a directory fails the directory test
  // below.
  if (::lstat(path.constData(), &st) != 0) return {std::nullopt, QString::fromLocal8Bit(std::strerror(errno))};
  // No group or other bit may be set: mode 0700 passes, while 0750 leaves 0050 under the mask and
  // is refused.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 0077) != 0)
    return {std::nullopt, QStringLiteral("The attachment folder is not private to this user.")};
  return {folder, {}};
}

namespace {

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

}  // namespace

ContentWriter contentOf(const QByteArray& data) {
  // The writer keeps a reference to the bytes, so they must outlive every call of it.
  return [&data](int fd) {
    qsizetype written = 0;
    while (written < data.size()) {
      const ssize_t n = ::write(fd, data.constData() + written, static_cast<size_t>(data.size() - written));
      // A short write just goes round the loop again with the rest; an interrupted one is
      // repeated.
      if (n < 0) {
        if (errno == EINTR) continue;
        throw std::system_error(errno, std::generic_category());
      }
      written += n;
    }
    return true;
  };
}

// Three outcomes: a path, an error text, or nothing at all when the writer returned false because
// it had no content. In the last two no file is left behind.
std::optional<FileResult> writeAttachmentForOpening(const QString& folder, const QString& safeName,
                                                    const ContentWriter& write) {
  // The name is reduced again: whatever the caller passes, the file lands directly in the folder.
  const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QLatin1Char('-') +
                       safeAttachmentFileName(safeName);
  const QString path = QDir(folder).filePath(name);
  const QByteArray native = QFile::encodeName(path);
  // O_EXCL makes the call fail if the name exists, so nothing already there is opened or
  // overwritten.
  const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return FileResult{std::nullopt, errnoText(errno)};
  bool wrote = false;
  QString error;
  try {
    wrote = write(fd);
  } catch (const std::system_error& e) {
    error = errnoText(e.code().value());
  } catch (const std::exception& e) {
    error = QString::fromUtf8(e.what());
  }
  // A close can report a write that failed late; an error from the writer itself takes precedence.
  if (::close(fd) != 0 && error.isEmpty() && wrote) error = errnoText(errno);
  if (!wrote || !error.isEmpty()) {
    ::unlink(native.constData());
    if (error.isEmpty()) return std::nullopt;
    return FileResult{std::nullopt, error};
  }
  return FileResult{path, {}};
}

FileResult writeAttachmentForOpening(const QString& folder, const QString& safeName, const QByteArray& data) {
  // The dereference holds because contentOf returns true or throws, so the empty outcome cannot
  // occur.
  return *writeAttachmentForOpening(folder, safeName, contentOf(data));
}

std::optional<FileResult> saveAttachmentAs(const QString& path, const ContentWriter& write) {
  // QSaveFile writes to a temporary file and renames it on commit, so an existing target keeps its
  // old content until everything is written.
  QSaveFile file(path);
  // Unbuffered: the content goes to the file's descriptor, past the device.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return FileResult{std::nullopt, file.errorString()};
  bool wrote = false;
  try {
    wrote = write(file.handle());
  } catch (const std::system_error& e) {
    file.cancelWriting();
    return FileResult{std::nullopt, errnoText(e.code().value())};
  } catch (const std::exception& e) {
    file.cancelWriting();
    return FileResult{std::nullopt, QString::fromUtf8(e.what())};
  }
  if (!wrote) {
    file.cancelWriting();
    return std::nullopt;
  }
  if (!file.commit()) return FileResult{std::nullopt, file.errorString()};
  return FileResult{path, {}};
}

FileResult saveAttachmentAs(const QString& path, const QByteArray& data) { return *saveAttachmentAs(path, contentOf(data)); }

}  // namespace tovrin_app::reader
