#pragma once
// The global sound of each event slot, the per-account overrides, and playing a sound by id.
// Sound ids keep their stored values; each id plays a short sound file of our own.

#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace tovrin_app {

namespace TovrinMailSoundSettings {

enum class Slot { reminders, newMail, messageDeleted, messageSent };

QString rawValue(Slot s);
std::optional<Slot> slotFromRaw(const QString& raw);
QString storageKey(Slot s);
QString defaultSoundId(Slot s);
const std::vector<Slot>& allSlots();

struct SoundChoice {
  QString id;
  QString label;
  bool operator==(const SoundChoice&) const = default;
};
// The fixed list offered to the user, "none" first.
const std::vector<SoundChoice>& allChoices();
bool isValidSoundId(const QString& id);

QString soundName(Slot s);
void setSoundName(const QString& id, Slot s);

// The sound file that plays for an id; nothing for "none" or an unknown id.
std::optional<QUrl> soundFileUrl(const QString& id);
// The short alert used when an id names no sound of ours.
QUrl fallbackBeepUrl();

// Plays a sound id ("none" is silent; an unknown id plays the fallback beep). Never waits.
void playNamed(const QString& id);
// Plays the resolved sound of a slot; a delete sound within 0.35 s of the last one that played
// is dropped. GUI thread only.
void play(Slot s, const QString& resolvedName);

// For tests: the clock used by the delete throttle and a sink that receives what would play.
using Clock = std::function<std::chrono::steady_clock::time_point()>;
void setClockForTesting(Clock clock);
void setPlayerForTesting(std::function<void(const QUrl&)> player);

}  // namespace TovrinMailSoundSettings

struct AccountSoundOverrides {
  bool useCustomSounds = false;
  QString reminders;
  QString newMail;
  QString messageDeleted;
  QString messageSent;

  bool operator==(const AccountSoundOverrides&) const = default;

  QString soundId(TovrinMailSoundSettings::Slot s) const;
  void setSoundId(const QString& id, TovrinMailSoundSettings::Slot s);
  void normalizeSoundIds();

  QJsonObject toJson() const;
  // Every key required with its kind; nothing on a missing key or a wrong kind.
  static std::optional<AccountSoundOverrides> fromJson(const QJsonObject& o);
};

// The trimmed id when valid, else the slot's default sound.
QString resolvedSoundId(const QString& id, TovrinMailSoundSettings::Slot s);

// The sound of a slot for an account: the global choice unless the account's record asks for its own.
QString soundForAccount(const std::optional<AccountSoundOverrides>& overrides, TovrinMailSoundSettings::Slot s);

}  // namespace tovrin_app
