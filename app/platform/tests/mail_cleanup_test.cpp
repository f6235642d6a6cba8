/*
 * Checks how the mail cleanup settings turn stored preferences into the thresholds in use. A
 * strictness preset gives fixed numbers, while the custom level reads its own keys, filled with
 * defaults when first chosen and held within limits. The tests write raw values to the shared
 * preferences and read them back through the settings functions, or the other way round.
 */
#include "tovrin_app_platform/mail_cleanup.hpp"

#include <gtest/gtest.h>

#include "tovrin_app_platform/app_group.hpp"

namespace tovrin_app {
namespace {

using namespace MailCleanupUserSettings;

class MailCleanup : public ::testing::Test {
 protected:
  // The preferences are shared by the whole process, so a strictness set by one test would
  // otherwise carry over to the next.
  void SetUp() override { prefs().clearAll(); }
  static Preferences& prefs() { return TovrinAppGroup::preferences(); }
};

TEST_F(MailCleanup, PresetsAndDefaults) {
  EXPECT_EQ(strictness(), Strictness::conservative);
  EXPECT_EQ(currentThresholds(), (MailCleanupThresholds{80, 24, 120, 80}));
  // Stored text that isn't recognised as a level falls back to conservative; "Balanced" in this
  // spelling is such a text.
  prefs().setValue(QStringLiteral("mailCleanup.strictness"), QStringLiteral("Balanced"));
  EXPECT_EQ(strictness(), Strictness::conservative);
  // A custom value is present from here on, yet the presets below must ignore it: balanced still
  // gives 50, not 300.
  prefs().setValue(QStringLiteral("mailCleanup.custom.minNewestChars"), 300);
  setStrictness(Strictness::balanced);
  EXPECT_EQ(currentThresholds(), (MailCleanupThresholds{50, 16, 100, 64}));
  setStrictness(Strictness::aggressive);
  EXPECT_EQ(currentThresholds(), (MailCleanupThresholds{32, 10, 72, 48}));
  EXPECT_EQ(
      help(Strictness::conservative),
      QString::fromUtf8("Requires a longer newest message and longer matching snippets\u2014fewer false positives."));
}

TEST_F(MailCleanup, ChoosingCustomSeedsOnlyMissingKeys) {
  // A key that holds unusable text still counts as present, so choosing custom must not overwrite
  // it. The two absent keys get the conservative numbers, 80 and 120.
  prefs().setValue(QStringLiteral("mailCleanup.custom.minOlderTokenChars"), QStringLiteral("twelve"));
  setStrictness(Strictness::custom);
  EXPECT_EQ(prefs().value(QStringLiteral("mailCleanup.custom.minNewestChars")).toInt(), 80);
  EXPECT_EQ(prefs().value(QStringLiteral("mailCleanup.custom.minOlderTokenChars")).toString(),
            QStringLiteral("twelve"));
  EXPECT_EQ(prefs().value(QStringLiteral("mailCleanup.custom.olderBodyPrefix")).toInt(), 120);
  EXPECT_EQ(customMinOlderTokenChars(), 24);  // text reads as the default
  setCustomOlderBodyPrefix(500);
  // Leaving custom and coming back must not seed again, or the user's 500 would return to 120.
  setStrictness(Strictness::balanced);
  setStrictness(Strictness::custom);
  EXPECT_EQ(customOlderBodyPrefix(), 500);
}

TEST_F(MailCleanup, CustomValuesClampOnReadAndWrite) {
  setStrictness(Strictness::custom);
  struct Row {
    const char* key;
    QVariant stored;
    int expected;
  };
  // Out-of-range numbers go to the nearest limit: 5 becomes 20 and 9000 becomes 500. A fraction
  // such as 2.5 is no valid count and gives the default 80, not the minimum 20, whereas 64.0 is
  // whole and is accepted as 64.
  const Row rows[] = {
      {"mailCleanup.custom.minNewestChars", 5, 20},       {"mailCleanup.custom.minNewestChars", 9000, 500},
      {"mailCleanup.custom.minNewestChars", 2.5, 80},     {"mailCleanup.custom.olderBodyPrefix", 39, 40},
      {"mailCleanup.custom.olderBodyPrefix", 2001, 2000}, {"mailCleanup.custom.olderBodyPrefix", 64.0, 64}};
  for (const Row& r : rows) {
    prefs().setValue(QLatin1String(r.key), r.stored);
    const auto t = currentThresholds();
    const int got =
        QLatin1String(r.key).endsWith(QLatin1String("minNewestChars")) ? t.minNewestChars : t.olderBodyPrefix;
    EXPECT_EQ(got, r.expected) << r.key << " " << r.stored.toString().toStdString();
  }
  // reading does not rewrite the stored value
  EXPECT_EQ(prefs().value(QStringLiteral("mailCleanup.custom.olderBodyPrefix")).toDouble(), 64.0);
  // The setters clamp before storing. The checks read the raw preferences, so it is the written
  // value that is 8 and 500, not one corrected on reading.
  setCustomMinOlderTokenChars(3);
  setCustomOlderSnippetPrefix(10000);
  EXPECT_EQ(prefs().value(QStringLiteral("mailCleanup.custom.minOlderTokenChars")).toInt(), 8);
  EXPECT_EQ(prefs().value(QStringLiteral("mailCleanup.custom.olderSnippetPrefix")).toInt(), 500);
}

}  // namespace
}  // namespace tovrin_app
