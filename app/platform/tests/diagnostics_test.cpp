/*
 * Pins the exact text of the diagnostics report, then exports it twice and inspects the path,
 * content and permission bits of the resulting file.
 */
#include "tovrin_app_platform/diagnostics.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>

#include "test_environment.hpp"

namespace tovrin_app {
namespace {

const QUuid kAccount = QUuid::fromString(QStringLiteral("6f1c2a7e-0b3d-4c5e-9f80-1a2b3c4d5e6f"));

TEST(Diagnostics, ReportLines) {
  // With no error value the "Last error" line is left out, whereas the empty string in the last
  // check keeps the line with nothing after its colon.
  EXPECT_EQ(DiagnosticsExporter::reportText({}, std::nullopt, QStringLiteral("CoreMailStore")),
            QStringLiteral("Tovrin Mail diagnostics (redacted)\nStore: CoreMailStore\nAccounts: 0"));
  // The id goes in as lower case and must come out upper case without braces. The mixed-case
  // address sits in the middle of the error text, and the words around it must survive.
  const QString text = DiagnosticsExporter::reportText({{kAccount, QStringLiteral("imapSmtp")}},
                                                       QStringLiteral("login failed for Ann@Example.org"),
                                                       QStringLiteral("CoreMailStore"));
  EXPECT_EQ(text, QStringLiteral("Tovrin Mail diagnostics (redacted)\nStore: CoreMailStore\nAccounts: 1\n"
                                 "- id=6F1C2A7E-0B3D-4C5E-9F80-1A2B3C4D5E6F provider=imapSmtp email=[redacted]\n"
                                 "Last error: login failed for [redacted-email]"));
  EXPECT_TRUE(
      DiagnosticsExporter::reportText({}, QString(), QStringLiteral("S")).endsWith(QStringLiteral("\nLast error: ")));
}

TEST(Diagnostics, ExportWritesAnOwnerOnlyFileAndReplacesWithinTheSameSecond) {
  // Milliseconds 700 and 900 both fall in second 1800000000, which names the file, so the second
  // export lands on the first.
  const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC).addMSecs(700);
  const QString first = DiagnosticsExporter::exportText({}, QStringLiteral("one"), QStringLiteral("S"), now);
  const QString second =
      DiagnosticsExporter::exportText({}, QStringLiteral("two"), QStringLiteral("S"), now.addMSecs(200));
  EXPECT_EQ(first, second);
  EXPECT_TRUE(first.startsWith(testing::processRoot()));
  EXPECT_TRUE(first.endsWith(QStringLiteral("/TovrinMailDiagnostics/diagnostics-1800000000.txt")));
  QFile f(first);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(f.readAll().endsWith("Last error: two"));
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(first).constData(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace tovrin_app
