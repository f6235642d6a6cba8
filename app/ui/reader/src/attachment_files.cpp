#include "tovrin_app_ui_reader/attachment_files.hpp"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QSaveFile>
#include <QStringDecoder>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tovrin_app_security/security_settings.hpp"

namespace tovrin_app::reader {

namespace {

QString decodeWordText(const QByteArray& charset, char encoding, const QByteArray& text) {
  QByteArray bytes;
  if (encoding == 'B' || encoding == 'b') {
    bytes = QByteArray::fromBase64(text);
  } else {
    for (qsizetype i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '_') {
        bytes += ' ';
      } else if (c == '=' && i + 2 < text.size()) {
        bool ok = false;
        const int v = text.mid(i + 1, 2).toInt(&ok, 16);
        if (ok) {
          bytes += static_cast<char>(v);
          i += 2;
        } else {
          bytes += c;
        }
      } else {
        bytes += c;
      }
    }
  }
  QStringDecoder decoder(charset.constData());
  if (!decoder.isValid()) return QString::fromLatin1(bytes);
  return decoder.decode(bytes);
}

}  // namespace

QString decodeEncodedWords(const QString& text) {
  const QByteArray in = text.toUtf8();
  QString result;
  qsizetype i = 0;
  bool lastWasWord = false;
  while (i < in.size()) {
    const qsizetype start = in.indexOf("=?", i);
    if (start < 0) break;
    const qsizetype q1 = in.indexOf('?', start + 2);
    const qsizetype q2 = q1 < 0 ? -1 : in.indexOf('?', q1 + 1);
    const qsizetype end = q2 < 0 ? -1 : in.indexOf("?=", q2 + 1);
    if (q1 < 0 || q2 != q1 + 2 || end < 0) break;
    const QByteArray between = in.mid(i, start - i);
    // Blanks between two encoded words are not part of the text.
    if (!(lastWasWord && between.trimmed().isEmpty())) result += QString::fromUtf8(between);
    QByteArray charset = in.mid(start + 2, q1 - start - 2);
    if (const qsizetype star = charset.indexOf('*'); star >= 0) charset.truncate(star);
    result += decodeWordText(charset, in[q1 + 1], in.mid(q2 + 1, end - q2 - 1));
    i = end + 2;
    lastWasWord = true;
  }
  result += QString::fromUtf8(in.mid(i));
  return result;
}

QString safeAttachmentFileName(const QString& name) {
  QString decoded = decodeEncodedWords(name);
  // Both separators count: a name written on another system must not climb out either.
  const qsizetype cut = std::max(decoded.lastIndexOf(QLatin1Char('/')), decoded.lastIndexOf(QLatin1Char('\\')));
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
  clean = clean.trimmed();
  if (clean.size() > kMaxAttachmentNameLength) {
    const qsizetype dot = clean.lastIndexOf(QLatin1Char('.'));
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
  return dot > 0 && dot + 1 < safeName.size();
}

std::optional<QString> blockedContentExtension(const SecuritySettingsStore& settings, const QByteArray& data) {
  const QMimeType type = QMimeDatabase().mimeTypeForData(data);
  for (const QString& suffix : type.suffixes()) {
    if (suffix.isEmpty() || suffix == QLatin1String("txt")) continue;
    if (settings.isAttachmentBlockedInApp(QStringLiteral("attachment.") + suffix)) return suffix.toLower();
  }
  return std::nullopt;
}

FileResult privateAttachmentFolder(const QString& runtimeDir) {
  QString base = runtimeDir.isEmpty() ? qEnvironmentVariable("XDG_RUNTIME_DIR") : runtimeDir;
  if (base.isEmpty()) return {std::nullopt, QStringLiteral("No private runtime folder (XDG_RUNTIME_DIR is not set).")};
  const QString folder = QDir(base).filePath(QString::fromLatin1(kAttachmentFolderName));
  const QByteArray path = QFile::encodeName(folder);
  if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
    return {std::nullopt, QString::fromLocal8Bit(std::strerror(errno))};
  struct stat st {};
  if (::lstat(path.constData(), &st) != 0) return {std::nullopt, QString::fromLocal8Bit(std::strerror(errno))};
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 0077) != 0)
    return {std::nullopt, QStringLiteral("The attachment folder is not private to this user.")};
  return {folder, {}};
}

FileResult writeAttachmentForOpening(const QString& folder, const QString& safeName, const QByteArray& data) {
  // The name is reduced again: whatever the caller passes, the file lands directly in the folder.
  const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QLatin1Char('-') +
                       safeAttachmentFileName(safeName);
  const QString path = QDir(folder).filePath(name);
  const QByteArray native = QFile::encodeName(path);
  const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return {std::nullopt, QString::fromLocal8Bit(std::strerror(errno))};
  qsizetype written = 0;
  while (written < data.size()) {
    const ssize_t n = ::write(fd, data.constData() + written, static_cast<size_t>(data.size() - written));
    if (n < 0) {
      if (errno == EINTR) continue;
      const QString error = QString::fromLocal8Bit(std::strerror(errno));
      ::close(fd);
      ::unlink(native.constData());
      return {std::nullopt, error};
    }
    written += n;
  }
  if (::close(fd) != 0) {
    const QString error = QString::fromLocal8Bit(std::strerror(errno));
    ::unlink(native.constData());
    return {std::nullopt, error};
  }
  return {path, {}};
}

FileResult saveAttachmentAs(const QString& path, const QByteArray& data) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return {std::nullopt, file.errorString()};
  if (file.write(data) != data.size()) {
    const QString error = file.errorString();
    file.cancelWriting();
    return {std::nullopt, error};
  }
  if (!file.commit()) return {std::nullopt, file.errorString()};
  return {path, {}};
}

}  // namespace tovrin_app::reader
