#pragma once
// Files made from attachments. A name from mail is decoded and reduced to a safe base name
// before anything tests or writes it; files opened with the desktop's default application go
// to a folder of this user only ($XDG_RUNTIME_DIR, 0700) as 0600 files created exclusively, one
// per opening; saves go through QSaveFile. Blocking file work: call off the GUI thread.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tovrin_app {
class SecuritySettingsStore;
}

namespace tovrin_app::reader {

inline constexpr qsizetype kMaxAttachmentNameLength = 120;
inline constexpr const char* kAttachmentFolderName = "tovrin-mail-attachments";

// The name with its MIME encoded words decoded (as for every name from mail), reduced to its last
// path component with control characters, path separators and leading dots removed and its length
// capped (the extension kept); "attachment" when nothing is left.
QString safeAttachmentFileName(const QString& name);

// Opening in the application is refused for the high-risk types of the security settings.
bool isBlockedForOpening(const SecuritySettingsStore& settings, const QString& safeName);
// A name without an extension leaves the desktop to tell the type from the content: the same
// check is made for the type the content reads as (a script or a program is refused as its
// extension would be). The extension it was refused for, or nothing.
std::optional<QString> blockedContentExtension(const SecuritySettingsStore& settings, const QByteArray& data);
// The same for the extensions of the type a file's content reads as (contentSuffixes).
std::optional<QString> blockedContentExtension(const SecuritySettingsStore& settings, const QStringList& suffixes);
// The extensions of the type the file's first bytes read as (only those are read).
QStringList contentSuffixes(const QString& path);
bool hasExtension(const QString& safeName);

struct FileResult {
  std::optional<QString> path;
  QString error;  // the reason when there is no path
};
// The private folder, made when missing; refused when it is not a directory of this user with
// mode 0700. `runtimeDir` empty: $XDG_RUNTIME_DIR.
FileResult privateAttachmentFolder(const QString& runtimeDir = {});
// Writes an attachment's content into the open file it is handed, from its start; false when it
// has none to write (nothing is then left behind). Throws when the file cannot be written.
using ContentWriter = std::function<bool(int fd)>;
// "<UUID>-<safe name>" in the folder, created exclusively with mode 0600.
FileResult writeAttachmentForOpening(const QString& folder, const QString& safeName, const QByteArray& data);
// The same written by `write`: nothing when it had no content.
std::optional<FileResult> writeAttachmentForOpening(const QString& folder, const QString& safeName,
                                                    const ContentWriter& write);
// The whole file or nothing (QSaveFile).
FileResult saveAttachmentAs(const QString& path, const QByteArray& data);
std::optional<FileResult> saveAttachmentAs(const QString& path, const ContentWriter& write);
// A writer of bytes at hand.
ContentWriter contentOf(const QByteArray& data);

}  // namespace tovrin_app::reader
