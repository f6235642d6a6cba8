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
// True when a program took the URL.
using Opener = std::function<bool(const QUrl&)>;
bool open(const QUrl& url);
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

// How a hand-off to another program ended: opened, no program took it (the user is told and
// can save the page or note instead), or nothing to hand over (the file could not be written).
enum class HandOff { opened, noProgram, failed };
HandOff openUserGuide(const QString& anchor = {});

QUrl feedbackUrl(const QString& version, const QString& build);
HandOff openFeedbackEmail();
// The feedback mail as a note to send from anywhere: its subject and an empty body.
QString feedbackNote(const QString& version, const QString& build);

// The guide page or the feedback note written whole to a file the user chose; false when the
// file could not be written.
bool saveUserGuideAs(const QString& path);
bool saveFeedbackNoteAs(const QString& path);

}  // namespace HelpGuide

}  // namespace tovrin_app
