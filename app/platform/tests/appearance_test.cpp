/*
 * Checks the appearance settings, from stored preference to loaded value and back, together with
 * the opacity and colour helpers they rely on. A store reads the preferences when it is
 * constructed, so the tests write raw values first and then create a new store to see how they
 * load. The setters work the other way: they change the store and the preferences, and a second
 * store shows what survives a reload.
 */
#include "tovrin_app_platform/appearance.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "tovrin_app_platform/app_group.hpp"

namespace tovrin_app {
namespace {

// All tests here share the process-wide preferences, so each starts by clearing them; a value left
// by one test would otherwise replace a default expected by another.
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
  // Creating a store must not save its defaults: an absent key still means the user has chosen
  // nothing.
  EXPECT_FALSE(prefs().contains(QStringLiteral("appearance.theme")));
  EXPECT_FALSE(prefs().contains(QStringLiteral("appearance.windowOpacity")));
}

// Unusable values fall back to the default: "Dark" has the wrong case, the text "true" is no
// boolean and "#12345" is a digit short. Numbers are clamped instead, -0.2 to 0 and 0.1 to 0.25.
// The start colour is one digit off the default, which proves it was really read despite its lower
// case and missing #.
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

  // A whole number is accepted for an opacity too: 3 loads as 1.0.
  prefs().setValue(QStringLiteral("appearance.gradientOpacity"), 3);
  prefs().setValue(QStringLiteral("appearance.windowOpacity"), 1.5);
  prefs().setValue(QStringLiteral("appearance.gradientEndHex"), QStringLiteral("#12345G"));
  AppearanceSettingsStore again;
  EXPECT_DOUBLE_EQ(again.gradientOpacity(), 1.0);
  EXPECT_DOUBLE_EQ(again.windowOpacity(), 1.0);
  EXPECT_EQ(storedHexString(again.gradientEnd()), QStringLiteral("#6B4FB8"));
}

// The limit applies to what is stored, not to the live property. Setting 0.1 leaves 0.1 in this
// store but writes 0.25, which is what the next store loads.
TEST_F(Appearance, ChangesAreStoredClampedWhileThePropertyKeepsTheAssignedValue) {
  AppearanceSettingsStore store;
  int windowSignals = 0;
  QObject::connect(&store, &AppearanceSettingsStore::windowOpacityChanged, [&] { ++windowSignals; });
  store.setWindowOpacity(0.1);
  EXPECT_EQ(windowSignals, 1);
  EXPECT_DOUBLE_EQ(store.windowOpacity(), 0.1);
  EXPECT_DOUBLE_EQ(prefs().value(QStringLiteral("appearance.windowOpacity")).toDouble(), 0.25);
  store.setTheme(AppThemePreference::dark);
  // Lower-case input is stored in the codec's upper-case form.
  store.setGradientStart(*colorFromHex(QStringLiteral("#4a7bc8")));
  store.setGradientStart(QColor());  // no RGB form: the stored text stays
  EXPECT_EQ(prefs().value(QStringLiteral("appearance.theme")).toString(), QStringLiteral("dark"));
  EXPECT_EQ(prefs().value(QStringLiteral("appearance.gradientStartHex")).toString(), QStringLiteral("#4A7BC8"));
  AppearanceSettingsStore reloaded;
  EXPECT_EQ(reloaded.theme(), AppThemePreference::dark);
  EXPECT_DOUBLE_EQ(reloaded.windowOpacity(), 0.25);
}

// Opaque starts at 0.999, not at exactly 1, and values above 1 count as opaque as well. The system
// theme maps to no scheme, which leaves the choice to the desktop.
TEST(WindowOpacity, ClampsAndDecidesOpacity) {
  EXPECT_DOUBLE_EQ(clampedWindowOpacity(0.1), 0.25);
  EXPECT_TRUE(windowIsOpaque(0.999));
  EXPECT_FALSE(windowIsOpaque(0.998));
  EXPECT_TRUE(windowIsOpaque(4.0));
  EXPECT_EQ(colorScheme(AppThemePreference::system), std::nullopt);
  EXPECT_EQ(colorScheme(AppThemePreference::light), ColorSchemeChoice::light);
}

// The one colour codec, case by case: what each stored text reads as, and what a colour writes.
TEST(ColourHexCodec, ReadsAndWritesTheStoredText) {
  // Surrounding white space is ignored and one leading # is optional, but six characters must
  // remain. Those six are read as a signed hexadecimal number, which is why a sign can take the
  // place of a digit.
  struct Read {
    const char* text;
    std::optional<QRgb> rgb;  // none: not a colour
  } reads[] = {
      {"#4A7BC8", 0x4A7BC8},
      {"4a7bc8", 0x4A7BC8},
      {"  #4A7BC8 \n", 0x4A7BC8},
      {"", std::nullopt},
      {" \t\n", std::nullopt},
      {"#FFF", std::nullopt},
      {"#4A7BC8FF", std::nullopt},
      {"##4A7BC8", std::nullopt},
      {"##4A7BC", std::nullopt},
      {"0x1234", std::nullopt},
      {"#0x1234", std::nullopt},
      {"+ABCDE", 0x0ABCDE},  // a sign and five digits is six characters
      {"-00001", 0xFFFFFF},  // minus one: its low 24 bits all set
      {"+", std::nullopt},
      {"4A7BC\u00e9", std::nullopt},
  };
  for (const auto& r : reads) {
    const auto colour = colorFromHex(QString::fromUtf8(r.text));
    EXPECT_EQ(colour.has_value(), r.rgb.has_value()) << r.text;
    // A mismatch has been reported by the line above; skipping here avoids dereferencing an empty
    // optional.
    if (!colour || !r.rgb) continue;
    // rgb() carries alpha in its top byte, so it is masked off before the comparison and checked
    // separately.
    EXPECT_EQ(colour->rgb() & 0xFFFFFFu, *r.rgb) << r.text;
    EXPECT_EQ(colour->alpha(), 255) << r.text;
  }
  // Reading and writing back is exact for every six-digit text.
  for (std::uint32_t v = 0; v <= 0xFFFFFF; v += 0x010203) {
    // The step visits #000000, #010203, #020406 and so on, 255 values in all. The zero padding
    // matters, as a shorter text would not be read as a colour.
    const QString text = QString::asprintf("#%06X", v);
    EXPECT_EQ(storedHexString(*colorFromHex(text)), text);
  }
  // Channels are scaled by 255 and rounded: 0.5 gives 127.5, then 128, written 80. A red of 1.2
  // gives 306, hexadecimal 132, so the text grows to seven digits. The HSV colour shows that other
  // colour models are converted to RGB first.
  struct Write {
    QColor colour;
    std::optional<QString> text;
  } writes[] = {
      {QColor::fromRgbF(0.5f, 0.0f, 1.0f), QStringLiteral("#8000FF")},  // 127.5 rounds up
      {QColor::fromRgbF(1.2f, 0.0f, 0.0f), QStringLiteral("#1320000")},  // beyond 1: not clamped
      {QColor::fromHsv(0, 0, 255), QStringLiteral("#FFFFFF")},
      {QColor(), std::nullopt},  // no RGB form
  };
  for (const auto& w : writes) EXPECT_EQ(storedHexString(w.colour), w.text) << qPrintable(w.text.value_or("none"));
}

}  // namespace
}  // namespace tovrin_app
