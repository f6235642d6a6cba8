/*
 * Chooses and plays the sound for each Slot, from the app-wide setting or from one account's
 * overrides. Stored ids are checked against kSounds, an unknown one gives way to the slot's
 * default, and the id then becomes a resource URL for playUrl(). soundForAccount() picks between
 * the two sources. The clock, the player and the time of the last deletion sound are process-wide
 * state that tests can replace or reset.
 */
#include "tovrin_app_platform/sound_settings.hpp"

#include <QCoreApplication>
#include <QHash>
#include <QJsonValue>
#include <QSoundEffect>
#include <set>

#include "pref_values.hpp"

namespace tovrin_app {
namespace TovrinMailSoundSettings {
namespace {

// One selectable sound: id is the value kept in settings, label the text offered with it by
// allChoices(), and file a name below kSoundRoot.
struct SoundEntry {
  const char* id;
  const char* label;
  const char* file;  // our own recording under a neutral name; null for "none"
};

// The stored ids are kept as they are; what plays is ours.
constexpr SoundEntry kSounds[] = {
    {"none", "None (silent)", nullptr},  {"Glass", "Chime", "chime.wav"},    {"Ping", "Ping", "ping.wav"},
    {"Submarine", "Sonar", "sonar.wav"}, {"Hero", "Fanfare", "fanfare.wav"}, {"Pop", "Pop", "pop.wav"},
    {"Purr", "Hum", "hum.wav"},          {"Sosumi", "Bell", "bell.wav"},     {"Funk", "Pluck", "pluck.wav"},
    {"Blow", "Breeze", "breeze.wav"},    {"Basso", "Low thud", "thud.wav"},  {"Bottle", "Bottle", "bottle.wav"},
    {"Frog", "Croak", "croak.wav"},      {"Morse", "Dots", "dots.wav"},      {"Tink", "Tick", "tick.wav"},
};

const QString kSoundRoot = QStringLiteral("qrc:/tovrin/sounds/");

// A steady clock does not jump when the system time is set, so the interval test in play() keeps
// working. Being a replaceable function, it also lets tests control time.
Clock& clock() {
  static Clock c = [] { return std::chrono::steady_clock::now(); };
  return c;
}

std::function<void(const QUrl&)>& testPlayer() {
  static std::function<void(const QUrl&)> p;
  return p;
}

// Empty until the first deletion sound, which therefore passes the interval test.
std::optional<std::chrono::steady_clock::time_point>& lastMessageDeletedSound() {
  static std::optional<std::chrono::steady_clock::time_point> last;
  return last;
}

// One effect per sound, kept for the process and owned by the application object.
void playUrl(const QUrl& url) {
  // With a test player set, the URL goes to it and no QSoundEffect is made.
  if (testPlayer()) {
    testPlayer()(url);
    return;
  }
  static QHash<QUrl, QSoundEffect*> effects;
  // The lookup inserts a null pointer for a new URL, and the reference lets the effect made below
  // be stored in that same place. The effect has to outlive this call, because play() returns
  // before the sound has ended.
  QSoundEffect*& effect = effects[url];
  if (!effect) {
    effect = new QSoundEffect(QCoreApplication::instance());
    effect->setSource(url);
  }
  effect->play();
}

}  // namespace

// fromJson() looks up these names as keys, so they must match the ones toJson() writes.
QString rawValue(Slot s) {
  switch (s) {
    case Slot::reminders:
      return QStringLiteral("reminders");
    case Slot::newMail:
      return QStringLiteral("newMail");
    case Slot::messageDeleted:
      return QStringLiteral("messageDeleted");
    case Slot::messageSent:
      return QStringLiteral("messageSent");
  }
  return {};
}

std::optional<Slot> slotFromRaw(const QString& raw) {
  for (Slot s : allSlots()) {
    if (rawValue(s) == raw) return s;
  }
  return std::nullopt;
}

// The keys share no single prefix, so they cannot be built from rawValue().
QString storageKey(Slot s) {
  switch (s) {
    case Slot::reminders:
      return QStringLiteral("meetingReminders.alertSound");
    case Slot::newMail:
      return QStringLiteral("TovrinMail.sounds.newMail");
    case Slot::messageDeleted:
      return QStringLiteral("TovrinMail.sounds.messageDeleted");
    case Slot::messageSent:
      return QStringLiteral("TovrinMail.sounds.messageSent");
  }
  return {};
}

// Each id here must exist in kSounds, because soundName() returns it without a further check.
QString defaultSoundId(Slot s) {
  switch (s) {
    case Slot::reminders:
      return QStringLiteral("Glass");
    case Slot::newMail:
      return QStringLiteral("Tink");
    case Slot::messageDeleted:
      return QStringLiteral("Purr");
    case Slot::messageSent:
      return QStringLiteral("Hero");
  }
  return {};
}

// fromJson() and normalizeSoundIds() loop over this list, so a slot missing from it would be
// passed over by both.
const std::vector<Slot>& allSlots() {
  static const std::vector<Slot> all{Slot::reminders, Slot::newMail, Slot::messageDeleted, Slot::messageSent};
  return all;
}

const std::vector<SoundChoice>& allChoices() {
  static const std::vector<SoundChoice> choices = [] {
    std::vector<SoundChoice> out;
    for (const auto& e : kSounds) out.push_back({QString::fromLatin1(e.id), QString::fromLatin1(e.label)});
    return out;
  }();
  return choices;
}

// Case-sensitive, and "none" counts as valid.
bool isValidSoundId(const QString& id) {
  for (const auto& e : kSounds) {
    if (id == QLatin1String(e.id)) return true;
  }
  return false;
}

// A stored id that is not in kSounds reads as the default, while the stored value itself stays
// unchanged.
QString soundName(Slot s) {
  const auto stored = prefs::readString(storageKey(s));
  if (stored && isValidSoundId(*stored)) return *stored;
  return defaultSoundId(s);
}

void setSoundName(const QString& id, Slot s) {
  // An unknown id stores the slot's default; it does not leave the earlier choice in place.
  prefs::suite().setValue(storageKey(s), isValidSoundId(id) ? id : defaultSoundId(s));
}

std::optional<QUrl> soundFileUrl(const QString& id) {
  for (const auto& e : kSounds) {
    if (id == QLatin1String(e.id) && e.file) return QUrl(kSoundRoot + QLatin1String(e.file));
  }
  return std::nullopt;
}

QUrl fallbackBeepUrl() { return QUrl(kSoundRoot + QStringLiteral("beep.wav")); }

void playNamed(const QString& id) {
  // soundFileUrl() gives nullopt for "none" as well as for unknown ids, so without this test
  // silence would play the fallback beep.
  if (id == QLatin1String("none")) return;
  playUrl(soundFileUrl(id).value_or(fallbackBeepUrl()));
}

void play(Slot s, const QString& resolvedName) {
  if (s == Slot::messageDeleted) {
    const auto now = clock()();
    auto& last = lastMessageDeletedSound();
    // Deletions at 0, 200 and 400 ms sound at 0 and 400: the one at 200 is skipped and leaves last
    // at 0. A gap of exactly 350 ms is skipped too.
    if (last && now - *last <= std::chrono::milliseconds(350)) return;
    last = now;
  }
  playNamed(resolvedName);
}

void setClockForTesting(Clock c) {
  clock() = std::move(c);
  // Times from two clocks cannot be compared; an old time later than the new clock's would keep
  // deletion sounds silent.
  lastMessageDeletedSound().reset();
}

// An empty function brings back real playback, since playUrl() tests for one.
void setPlayerForTesting(std::function<void(const QUrl&)> player) { testPlayer() = std::move(player); }

}  // namespace TovrinMailSoundSettings

using TovrinMailSoundSettings::Slot;

// Unlike setSoundName(), this trims first, so " Glass " is accepted as "Glass".
QString resolvedSoundId(const QString& id, Slot s) {
  const QString trimmed = id.trimmed();
  return TovrinMailSoundSettings::isValidSoundId(trimmed) ? trimmed : TovrinMailSoundSettings::defaultSoundId(s);
}

QString AccountSoundOverrides::soundId(Slot s) const {
  switch (s) {
    case Slot::reminders:
      return reminders;
    case Slot::newMail:
      return newMail;
    case Slot::messageDeleted:
      return messageDeleted;
    case Slot::messageSent:
      return messageSent;
  }
  return {};
}

// Only ids found in kSounds are stored; others become the slot's default.
void AccountSoundOverrides::setSoundId(const QString& id, Slot s) {
  const QString v = resolvedSoundId(id, s);
  switch (s) {
    case Slot::reminders:
      reminders = v;
      break;
    case Slot::newMail:
      newMail = v;
      break;
    case Slot::messageDeleted:
      messageDeleted = v;
      break;
    case Slot::messageSent:
      messageSent = v;
      break;
  }
}

void AccountSoundOverrides::normalizeSoundIds() {
  // Writing each id back through setSoundId() trims it and replaces unknown ones.
  for (Slot s : TovrinMailSoundSettings::allSlots()) setSoundId(soundId(s), s);
}

QJsonObject AccountSoundOverrides::toJson() const {
  return QJsonObject{{QStringLiteral("useCustomSounds"), useCustomSounds},
                     {QStringLiteral("reminders"), reminders},
                     {QStringLiteral("newMail"), newMail},
                     {QStringLiteral("messageDeleted"), messageDeleted},
                     {QStringLiteral("messageSent"), messageSent}};
}

// The switch and all four ids must be present with the right type, or the whole object is refused.
// Ids are taken as they are; normalizeSoundIds() or soundForAccount() checks them.
std::optional<AccountSoundOverrides> AccountSoundOverrides::fromJson(const QJsonObject& o) {
  AccountSoundOverrides r;
  const QJsonValue use = o.value(QStringLiteral("useCustomSounds"));
  if (!use.isBool()) return std::nullopt;
  r.useCustomSounds = use.toBool();
  for (Slot s : TovrinMailSoundSettings::allSlots()) {
    const QJsonValue v = o.value(TovrinMailSoundSettings::rawValue(s));
    if (!v.isString()) return std::nullopt;
    switch (s) {
      case Slot::reminders:
        r.reminders = v.toString();
        break;
      case Slot::newMail:
        r.newMail = v.toString();
        break;
      case Slot::messageDeleted:
        r.messageDeleted = v.toString();
        break;
      case Slot::messageSent:
        r.messageSent = v.toString();
        break;
    }
  }
  return r;
}

QString soundForAccount(const std::optional<AccountSoundOverrides>& overrides, Slot s) {
  // While useCustomSounds is off, the account's ids are kept but have no effect.
  if (!overrides || !overrides->useCustomSounds) return TovrinMailSoundSettings::soundName(s);
  // An override that is no known id gives the slot's default: "Chime", a label and not an id,
  // leads to "Tink" for newMail.
  const QString r = resolvedSoundId(overrides->soundId(s), s);
  return TovrinMailSoundSettings::isValidSoundId(r) ? r : TovrinMailSoundSettings::soundName(s);
}

}  // namespace tovrin_app
