#include "tovrin_app_platform/appearance.hpp"

#include <gtest/gtest.h>

#include "tovrin_app_platform/app_group.hpp"

namespace tovrin_app {
namespace {

class Appearance : public ::testing::Test {
 protected:
  void SetUp() override { prefs().clearAll(); }
  static Preferences& prefs() { return TovrinAppGroup::preferences(); }
};

TEST_F(Appearance, DefaultsAndNothingWrittenOnCreation) {
  AppearanceSettingsStore store;
  EXPECT_EQ(store.theme(), AppThemePreference::system);
  EXPECT_FALSE(store.gradientEnabled());
  EXPECT_EQ(storedHexString(store.gradientStart()), QStringLiteral("#4A7BC8"));
  EXPECT_EQ(storedHexString(store.gradientEnd()), QStringLiteral("#6B4FB8"));
  EXPECT_DOUBLE_EQ(store.gradientOpacity(), 0.45);
  EXPECT_DOUBLE_EQ(store.windowOpacity(), 1.0);
  EXPECT_FALSE(prefs().contains(QStringLiteral("appearance.theme")));
  EXPECT_FALSE(prefs().contains(QStringLiteral("appearance.windowOpacity")));
}

TEST_F(Appearance, MalformedAndOutOfRangeValuesLoadAsDefaultsOrClamped) {
  prefs().setValue(QStringLiteral("appearance.theme"), QStringLiteral("Dark"));
  prefs().setValue(QStringLiteral("appearance.gradientEnabled"), QStringLiteral("true"));
  prefs().setValue(QStringLiteral("appearance.gradientStartHex"), QStringLiteral("4a7bc9"));
  prefs().setValue(QStringLiteral("appearance.gradientEndHex"), QStringLiteral("#12345"));
  prefs().setValue(QStringLiteral("appearance.gradientOpacity"), -0.2);
  prefs().setValue(QStringLiteral("appearance.windowOpacity"), 0.1);
  AppearanceSettingsStore store;
  EXPECT_EQ(store.theme(), AppThemePreference::system);
  EXPECT_FALSE(store.gradientEnabled());
  EXPECT_EQ(storedHexString(store.gradientStart()), QStringLiteral("#4A7BC9"));
  EXPECT_EQ(storedHexString(store.gradientEnd()), QStringLiteral("#6B4FB8"));
  EXPECT_DOUBLE_EQ(store.gradientOpacity(), 0.0);
  EXPECT_DOUBLE_EQ(store.windowOpacity(), 0.25);

  prefs().setValue(QStringLiteral("appearance.gradientOpacity"), 3);
  prefs().setValue(QStringLiteral("appearance.windowOpacity"), 1.5);
  prefs().setValue(QStringLiteral("appearance.gradientEndHex"), QStringLiteral("#12345G"));
  AppearanceSettingsStore again;
  EXPECT_DOUBLE_EQ(again.gradientOpacity(), 1.0);
  EXPECT_DOUBLE_EQ(again.windowOpacity(), 1.0);
  EXPECT_EQ(storedHexString(again.gradientEnd()), QStringLiteral("#6B4FB8"));
}

TEST_F(Appearance, ChangesAreStoredClampedWhileThePropertyKeepsTheAssignedValue) {
  AppearanceSettingsStore store;
  int windowSignals = 0;
  QObject::connect(&store, &AppearanceSettingsStore::windowOpacityChanged, [&] { ++windowSignals; });
  store.setWindowOpacity(0.1);
  EXPECT_EQ(windowSignals, 1);
  EXPECT_DOUBLE_EQ(store.windowOpacity(), 0.1);
  EXPECT_DOUBLE_EQ(prefs().value(QStringLiteral("appearance.windowOpacity")).toDouble(), 0.25);
  store.setTheme(AppThemePreference::dark);
  store.setGradientStart(*colorFromHex(QStringLiteral("#4a7bc8")));
  store.setGradientStart(QColor());  // no RGB form: the stored text stays
  EXPECT_EQ(prefs().value(QStringLiteral("appearance.theme")).toString(), QStringLiteral("dark"));
  EXPECT_EQ(prefs().value(QStringLiteral("appearance.gradientStartHex")).toString(), QStringLiteral("#4A7BC8"));
  AppearanceSettingsStore reloaded;
  EXPECT_EQ(reloaded.theme(), AppThemePreference::dark);
  EXPECT_DOUBLE_EQ(reloaded.windowOpacity(), 0.25);
}

TEST(WindowOpacity, ClampsAndDecidesOpacity) {
  EXPECT_DOUBLE_EQ(clampedWindowOpacity(0.1), 0.25);
  EXPECT_TRUE(windowIsOpaque(0.999));
  EXPECT_FALSE(windowIsOpaque(0.998));
  EXPECT_TRUE(windowIsOpaque(4.0));
  EXPECT_EQ(colorScheme(AppThemePreference::system), std::nullopt);
  EXPECT_EQ(colorScheme(AppThemePreference::light), ColorSchemeChoice::light);
  EXPECT_FALSE(colorFromHex(QStringLiteral("+12345")));
  EXPECT_FALSE(colorFromHex(QStringLiteral("")));
}

}  // namespace
}  // namespace tovrin_app
