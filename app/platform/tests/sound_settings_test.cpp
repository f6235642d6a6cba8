/*
 * Checks which sound each mail event plays, that the sound files exist, how deletions are
 * throttled, and how an account's own choices override the global ones. Nothing is heard: the
 * fixture puts in a player that records addresses and a clock that moves only when a test moves
 * it. Global choices live in the shared preferences, so they are cleared before each test.
 */
#include "tovrin_app_platform/sound_settings.hpp"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>

#include "tovrin_app_platform/app_group.hpp"

namespace tovrin_app {
namespace {

using namespace TovrinMailSoundSettings;

class Sounds : public ::testing::Test {
 protected:
  // Both functions capture this fixture, so TearDown has to replace them before the object is
  // destroyed.
  void SetUp() override {
    prefs().clearAll();
    setPlayerForTesting([this](const QUrl& url) { played.push_back(url); });
    setClockForTesting([this] { return now; });
  }
  void TearDown() override {
    setPlayerForTesting(nullptr);
    setClockForTesting([] { return std::chrono::steady_clock::now(); });
  }
  static Preferences& prefs() { return TovrinAppGroup::preferences(); }
  std::vector<QUrl> played;
  // Any fixed start will do, as only the time between two plays matters.
  std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
};

TEST_F(Sounds, GlobalChoicesDefaultsAndValidation) {
  EXPECT_EQ(soundName(Slot::reminders), QStringLiteral("Glass"));
  EXPECT_EQ(soundName(Slot::newMail), QStringLiteral("Tink"));
  EXPECT_EQ(soundName(Slot::messageDeleted), QStringLiteral("Purr"));
  EXPECT_EQ(soundName(Slot::messageSent), QStringLiteral("Hero"));
  prefs().setValue(QStringLiteral("TovrinMail.sounds.newMail"), QStringLiteral("none"));
  EXPECT_EQ(soundName(Slot::newMail), QStringLiteral("none"));
  // A stored name must match exactly: a leading space or a small first letter makes it unknown,
  // and the slot's default is used.
  prefs().setValue(QStringLiteral("TovrinMail.sounds.newMail"), QStringLiteral(" Pop"));
  EXPECT_EQ(soundName(Slot::newMail), QStringLiteral("Tink"));
  prefs().setValue(QStringLiteral("TovrinMail.sounds.newMail"), QStringLiteral("pop"));
  EXPECT_EQ(soundName(Slot::newMail), QStringLiteral("Tink"));
  // The setter checks as well: an unknown name is stored as the slot's default, Hero, and not as
  // given.
  setSoundName(QStringLiteral("Trumpet"), Slot::messageSent);
  EXPECT_EQ(prefs().value(QStringLiteral("TovrinMail.sounds.messageSent")).toString(), QStringLiteral("Hero"));
  // The reminder sound is kept under the meeting reminder key, apart from the other sounds.
  setSoundName(QStringLiteral("Frog"), Slot::reminders);
  EXPECT_EQ(prefs().value(QStringLiteral("meetingReminders.alertSound")).toString(), QStringLiteral("Frog"));
  // Fourteen sounds and the silent choice, which comes first.
  EXPECT_EQ(allChoices().size(), 15u);
  EXPECT_EQ(allChoices().front(), (SoundChoice{QStringLiteral("none"), QStringLiteral("None (silent)")}));
}

TEST_F(Sounds, EverySoundHasAFileOfOursAndUnknownIdsBeep) {
  for (const SoundChoice& c : allChoices()) {
    if (c.id == QLatin1String("none")) {
      EXPECT_FALSE(soundFileUrl(c.id));
      continue;
    }
    const auto url = soundFileUrl(c.id);
    ASSERT_TRUE(url) << c.id.toStdString();
    // The address has the qrc scheme, while QFile wants a resource path that starts with a colon.
    QFile f(QLatin1Char(':') + url->path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << url->toString().toStdString();
    // A WAV file starts with "RIFF", four bytes of size and then "WAVE", which makes 12 bytes.
    const QByteArray head = f.read(12);
    EXPECT_TRUE(head.startsWith("RIFF") && head.endsWith("WAVE"));
    EXPECT_LT(f.size(), 64 * 1024);
  }
  EXPECT_TRUE(QFile::exists(QLatin1Char(':') + fallbackBeepUrl().path()));
  // The silent choice never reaches the player, so only two of these three calls are recorded; the
  // unknown name becomes the beep.
  playNamed(QStringLiteral("none"));
  playNamed(QStringLiteral("NoSuchSound"));
  playNamed(QStringLiteral("Pop"));
  ASSERT_EQ(played.size(), 2u);
  EXPECT_EQ(played[0], fallbackBeepUrl());
  EXPECT_EQ(played[1], *soundFileUrl(QStringLiteral("Pop")));
}

TEST_F(Sounds, DeleteSoundIsThrottledOthersAreNot) {
  using std::chrono::milliseconds;
  play(Slot::messageDeleted, QStringLiteral("Purr"));
  now += milliseconds(200);
  // Only 0.2 s after the first deletion sound, so it is dropped.
  play(Slot::messageDeleted, QStringLiteral("Purr"));
  play(Slot::newMail, QStringLiteral("Tink"));
  play(Slot::newMail, QStringLiteral("Tink"));
  // The dropped sound does not restart the wait. Counted from it only 0.3 s have passed, which
  // would be too short; counted from the sound that played it is 0.5 s, so this one plays.
  now += milliseconds(300);  // 0.5 s after the first that played
  play(Slot::messageDeleted, QStringLiteral("Purr"));
  now += milliseconds(350);  // exactly 0.35 s: dropped
  play(Slot::messageDeleted, QStringLiteral("Purr"));
  // Two deletion sounds and two new mail sounds; the latter play even at the same moment.
  EXPECT_EQ(played.size(), 4u);
}

TEST(AccountSoundOverrides, ResolvesAndCodes) {
  // This test does not use the fixture, so it clears the preferences itself.
  TovrinAppGroup::preferences().clearAll();
  AccountSoundOverrides o;
  EXPECT_EQ(soundForAccount(o, Slot::newMail), QStringLiteral("Tink"));
  o.useCustomSounds = true;
  o.newMail = QStringLiteral("  Pop \n");
  EXPECT_EQ(soundForAccount(o, Slot::newMail), QStringLiteral("Pop"));
  o.newMail.clear();
  setSoundName(QStringLiteral("Glass"), Slot::newMail);
  // With custom sounds on, an empty choice means the slot's default, Tink, and not the global
  // choice, Glass. The global one counts only when custom sounds are off or there are no
  // overrides.
  EXPECT_EQ(soundForAccount(o, Slot::newMail), QStringLiteral("Tink"));
  o.useCustomSounds = false;
  EXPECT_EQ(soundForAccount(o, Slot::newMail), QStringLiteral("Glass"));
  EXPECT_EQ(soundForAccount(std::nullopt, Slot::newMail), QStringLiteral("Glass"));

  o.messageSent = QStringLiteral("bogus");
  // Empty and unknown names are both replaced by the slot's default, even while custom sounds are
  // off, and the switch itself is left alone.
  o.normalizeSoundIds();
  EXPECT_EQ(o.reminders, QStringLiteral("Glass"));
  EXPECT_EQ(o.messageSent, QStringLiteral("Hero"));
  EXPECT_FALSE(o.useCustomSounds);

  // All five fields are written even when empty, because reading refuses an object that lacks one.
  // QJsonObject keeps its keys sorted, so the text can be compared as a whole.
  const QJsonObject json = AccountSoundOverrides{}.toJson();
  EXPECT_EQ(
      QJsonDocument(json).toJson(QJsonDocument::Compact),
      QByteArray(R"({"messageDeleted":"","messageSent":"","newMail":"","reminders":"","useCustomSounds":false})"));
  EXPECT_EQ(AccountSoundOverrides::fromJson(json), AccountSoundOverrides{});
  QJsonObject missing = json;
  missing.remove(QStringLiteral("messageSent"));
  EXPECT_FALSE(AccountSoundOverrides::fromJson(missing));
  // Types are strict: the text "true" is not taken as a boolean, and the whole object is refused.
  QJsonObject wrong = json;
  wrong.insert(QStringLiteral("useCustomSounds"), QStringLiteral("true"));
  EXPECT_FALSE(AccountSoundOverrides::fromJson(wrong));
}

}  // namespace
}  // namespace tovrin_app
