// Which of the installed dictionaries the web editors check a person's spelling with.
#include "tovrin_app_platform/web_spelling.hpp"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace tovrin_app {
namespace {

TEST(WebSpelling, ThePersonsLanguageWhereItsDictionaryIsElseNone) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (const char* name : {"en-US.bdic", "de-CH.bdic", "de-DE.bdic", "notes.txt"}) {
    QFile f(dir.filePath(QString::fromLatin1(name)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  struct Case {
    QString folder;
    QStringList languages;
    QStringList checked;
  };
  const Case cases[] = {
      {dir.path(), {"en-US", "en"}, {"en-US"}},
      {dir.path(), {"en_US"}, {"en-US"}},           // as a locale names it
      {dir.path(), {"de-DE", "de"}, {"de-DE"}},     // its own region, not the first of its language
      {dir.path(), {"en-GB", "en"}, {"en-US"}},     // another region of the same language
      {dir.path(), {"fr-FR", "de-AT"}, {"de-CH"}},  // the first language that has one
      {dir.path(), {"fr-FR", "fr"}, {}},            // none: nothing is checked
      {QString(), {"en-US"}, {}},                   // no dictionaries at all
      {dir.filePath("missing"), {"en-US"}, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(web_spelling::languagesFor(c.folder, c.languages), c.checked) << c.languages.join(',').toStdString();
}

}  // namespace
}  // namespace tovrin_app
