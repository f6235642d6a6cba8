/*
 * Checks how log entries are read from JSON and written back. Reading accepts two spellings of a
 * key, snake case and camel case, while writing uses camel case, and an entry that lacks a
 * required field or has one of the wrong kind yields no value.
 */
#include "tovrin_app_platform/app_log.hpp"

#include <gtest/gtest.h>

#include <QJsonDocument>

namespace tovrin_app {
namespace {

// Text that does not parse gives an empty object, not an error, so the rejection cases below need
// to be valid JSON to test the field they are about.
QJsonObject parse(const char* json) { return QJsonDocument::fromJson(json).object(); }

// A missing id reads as 0. The context stays as text even though it holds JSON itself, and reading
// the written form again must give an equal entry.
TEST(AppLogEntry, ReadsSnakeCaseKeysAndWritesCamelCase) {
  const auto e = AppLogEntry::fromJson(parse(
      R"({"created_at":"2026-03-01T10:00:00Z","level":"info","source":"app.bootstrap","message":"m","context_json":"{\"a\":1}"})"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->id, 0);
  EXPECT_EQ(e->createdAt, QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC));
  EXPECT_EQ(e->contextJSON, QStringLiteral("{\"a\":1}"));
  const QJsonObject out = e->toJson();
  EXPECT_TRUE(out.contains(QStringLiteral("createdAt")));
  EXPECT_TRUE(out.contains(QStringLiteral("contextJSON")));
  EXPECT_FALSE(out.contains(QStringLiteral("created_at")));
  EXPECT_EQ(AppLogEntry::fromJson(out), e);
}

// With both spellings present, createdAt (2026) beats created_at (2020). A null contextJSON counts
// as absent, so context_json supplies "x".
TEST(AppLogEntry, CamelCaseKeysWinAndNullFallsBack) {
  const auto e = AppLogEntry::fromJson(parse(
      R"({"id":7,"createdAt":"2026-03-01T10:00:00Z","created_at":"2020-01-01T00:00:00Z","level":"error","source":"s","message":"m","contextJSON":null,"context_json":"x"})"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->id, 7);
  EXPECT_EQ(e->createdAt.date().year(), 2026);
  EXPECT_EQ(e->level, AppLogLevel::error);
  EXPECT_EQ(e->contextJSON, QStringLiteral("x"));
}

// In turn: a level in the wrong case, no source, no creation time, and an id given as text.
TEST(AppLogEntry, RejectsWhatDoesNotDecode) {
  for (const char* json : {
           R"({"createdAt":"2026-03-01T10:00:00Z","level":"ERROR","source":"s","message":"m"})",
           R"({"createdAt":"2026-03-01T10:00:00Z","level":"info","message":"m"})",
           R"({"level":"info","source":"s","message":"m"})",
           R"({"id":"7","createdAt":"2026-03-01T10:00:00Z","level":"info","source":"s","message":"m"})",
       }) {
    EXPECT_FALSE(AppLogEntry::fromJson(parse(json))) << json;
  }
}

TEST(AppLogEntry, NoContextWritesNoKeyAndIdTakesPartInEquality) {
  AppLogEntry a{0, QDateTime::currentDateTimeUtc(), AppLogLevel::debug, QStringLiteral("s"), QStringLiteral("m"), {}};
  EXPECT_FALSE(a.toJson().contains(QStringLiteral("contextJSON")));
  // Copying keeps the time identical, so the id is the only difference that can make the two
  // unequal.
  AppLogEntry b = a;
  b.id = 1;
  EXPECT_NE(a, b);
  EXPECT_LT(severity(AppLogLevel::info), severity(AppLogLevel::warning));
}

}  // namespace
}  // namespace tovrin_app
