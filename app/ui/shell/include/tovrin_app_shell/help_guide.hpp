#pragma once
// The built-in user guide and the feedback mail. The guide is one self-contained HTML page,
// regenerated on every open and written with QSaveFile into the user's own 0700 folder (never
// a fixed name in the shared temp folder), then opened in the default browser. Failures are
// quiet: the guide simply does not open.

#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace tovrin_app {

// Hands URLs to the desktop (browser, mail program); tests put a recorder in its place.
namespace SystemLinks {
using Opener = std::function<void(const QUrl&)>;
void open(const QUrl& url);
// An empty opener restores the desktop's.
void setOpener(Opener opener);
}  // namespace SystemLinks

namespace HelpGuide {

inline constexpr const char* fileName = "TovrinMail-UserGuide.html";

// The application's version and build, trimmed; "?" when missing or blank.
QString marketingVersion();
QString buildVersion();

QString userGuideHtml(const QString& version, const QString& build);
// The per-user folder the guide goes to (created 0700); empty when none can be had.
QString guideFolder();
// Writes the page atomically; the file's path, or nothing when it could not be written.
std::optional<QString> writeUserGuideFile();
// The guide's URL for a file and an anchor (trimmed; blank: no fragment).
QUrl guideUrl(const QString& filePath, const QString& anchor);
void openUserGuide(const QString& anchor = {});

QUrl feedbackUrl(const QString& version, const QString& build);
void openFeedbackEmail();

}  // namespace HelpGuide

}  // namespace tovrin_app
