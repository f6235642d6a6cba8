#pragma once
// Spell checking for the web engine's editors: the dictionaries are Debian's Hunspell ones,
// converted for the engine when the program is built (the converter is a development tool, so a
// person's machine has none) and installed beside the program's data. Header only: the web
// parts' library takes headers alone from the application. Qt Core only; no web engine here.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QString>
#include <QStringList>

namespace tovrin_app::web_spelling {

// Where the engine reads its dictionaries, by the variable it reads them from.
inline constexpr const char* kDictionariesVariable = "QTWEBENGINE_DICTIONARIES_PATH";

// The installed dictionaries' folder (<prefix>/share/tovrin-mail/qtwebengine_dictionaries beside
// <prefix>/bin), else the build tree's, else none.
inline QString dictionariesFolder(const QString& buildFolder = {}) {
  const QString installed = QCoreApplication::applicationDirPath() +
                            QStringLiteral("/../share/tovrin-mail/qtwebengine_dictionaries");
  if (QFileInfo(installed).isDir()) return QDir(installed).canonicalPath();
  if (!buildFolder.isEmpty() && QFileInfo(buildFolder).isDir()) return QDir(buildFolder).canonicalPath();
  return {};
}

// Points the engine at our dictionaries unless the environment already names a folder. Before
// the first profile: the engine reads the variable once, as it starts spell checking.
inline QString useDictionaries(const QString& buildFolder = {}) {
  if (qEnvironmentVariableIsSet(kDictionariesVariable)) return qEnvironmentVariable(kDictionariesVariable);
  const QString folder = dictionariesFolder(buildFolder);
  if (!folder.isEmpty()) qputenv(kDictionariesVariable, QFile::encodeName(folder));
  return folder;
}

// The dictionaries of `folder` for a person who reads `languages` (BCP 47 names, most preferred
// first, as QLocale::uiLanguages gives them): the language with its region where that dictionary
// is there, else another region's of the same language. Each as the engine names it ("en-US" for
// en-US.bdic). Empty where none fits: then nothing is checked, and nothing is said.
inline QStringList languagesFor(const QString& folder, const QStringList& languages) {
  QStringList have;
  if (!folder.isEmpty())
    for (const QFileInfo& f : QDir(folder).entryInfoList({QStringLiteral("*.bdic")}, QDir::Files, QDir::Name))
      have << f.completeBaseName();
  const auto base = [](const QString& name) { return name.section(QLatin1Char('-'), 0, 0).toLower(); };
  for (QString wanted : languages) {
    wanted.replace(QLatin1Char('_'), QLatin1Char('-'));
    for (const QString& d : have)
      if (d.compare(wanted, Qt::CaseInsensitive) == 0) return {d};
    for (const QString& d : have)
      if (base(d) == base(wanted)) return {d};
  }
  return {};
}

// The person's languages, for languagesFor; the C locale's is American English.
inline QStringList personsLanguages() {
  QStringList languages = QLocale::system().uiLanguages();
  for (QString& l : languages)
    if (l == QLatin1String("C") || l == QLatin1String("POSIX")) l = QStringLiteral("en-US");
  return languages;
}

// Sets a web profile (QWebEngineProfile or QQuickWebEngineProfile) to check the person's
// language where its dictionary is installed; off, silently, where none is.
template <class Profile>
void checkSpelling(Profile& profile, const QString& folder) {
  const QStringList languages = languagesFor(folder, personsLanguages());
  profile.setSpellCheckLanguages(languages);
  profile.setSpellCheckEnabled(!languages.isEmpty());
}

}  // namespace tovrin_app::web_spelling
