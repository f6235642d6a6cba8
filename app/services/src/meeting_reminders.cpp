/*
 * Turns calendar events into reminder deliveries through a set of host hooks. Each reschedule
 * remembers the events, re-arms a midnight timer, presents reminders whose fire time has just
 * passed, and arms one alarm for the next fire time still ahead. When that alarm fires, its batch
 * is checked again, presented, and followed by another reschedule. Snoozes run on their own
 * timers, and snoozed or dismissed occurrences are held back by a filter shared by the catch-up
 * and alarm steps. Hooks are optional, but attach must run before earlier dismissals are known,
 * since it loads them from the preferences.
 */
#include "tovrin_app_services/meeting_reminders.hpp"

#include <QCollator>
#include <QDateTime>
#include <QLocale>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <algorithm>

#include "tovrin_app/text.hpp"
#include "tovrin_app_platform/app_clock.hpp"
#include "tovrin_app_platform/app_group.hpp"

namespace tovrin_app {

namespace {

// Floors instead of truncating, so an instant half a second before 1970 gives -1 and not 0.
std::int64_t unixSeconds(Instant at) {
  return std::chrono::floor<std::chrono::seconds>(at.time_since_epoch()).count();
}

QDateTime local(Instant at, const QTimeZone& zone) {
  return QDateTime::fromMSecsSinceEpoch(
      std::chrono::floor<std::chrono::milliseconds>(at.time_since_epoch()).count(), zone);
}

Instant instantOf(const QDateTime& dt) {
  return instantFromUnixMillis(dt.toMSecsSinceEpoch());
}

QString utcText(Instant at) {
  return QDateTime::fromSecsSinceEpoch(unixSeconds(at), Qt::UTC).toString(Qt::ISODate);
}

// The first `count` user-perceived characters.
QString leftGraphemes(const QString& text, int count) {
  // If the text runs out before count boundaries are seen, the whole text is returned; otherwise
  // the cut lands on a boundary, so a combined emoji or accented letter is never split.
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int seen = 0;
  while (seen < count && finder.toNextBoundary() != -1) ++seen;
  return seen < count ? text : text.left(finder.position());
}

// JSON string content: the title's double quotes become apostrophes (as the log viewer expects);
// backslashes and control characters are escaped so the context always parses.
QString jsonText(QString text) {
  QString out;
  for (const QChar c : text) {
    if (c == u'\\') out += QStringLiteral("\\\\");
    else if (c == u'"') out += QStringLiteral("\\\"");
    else if (c.unicode() < 0x20) out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QChar(u'0'));
    else out += c;
  }
  return out;
}

}  // namespace

// Compares digit runs by value and everything else case-insensitively, so "Standup 2" sorts before
// "Standup 10". A zero result does not mean identical text: "Room 07" and "room 7" compare equal.
int naturalTitleCompare(const QString& a, const QString& b) {
  qsizetype i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i].isDigit() && b[j].isDigit()) {
      qsizetype ei = i, ej = j;
      while (ei < a.size() && a[ei].isDigit()) ++ei;
      while (ej < b.size() && b[ej].isDigit()) ++ej;
      QString na = a.mid(i, ei - i), nb = b.mid(j, ej - j);
      while (na.size() > 1 && na[0] == u'0') na.remove(0, 1);
      while (nb.size() > 1 && nb[0] == u'0') nb.remove(0, 1);
      // With leading zeros gone, the longer run is the larger number, so runs of any length
      // compare without being converted to an integer that could overflow.
      if (na.size() != nb.size()) return na.size() < nb.size() ? -1 : 1;
      if (const int c = na.compare(nb); c != 0) return c;
      i = ei;
      j = ej;
      continue;
    }
    const QChar ca = a[i].toCaseFolded(), cb = b[j].toCaseFolded();
    if (ca != cb) {
      // The collator is built only at the first differing character, which settles the result. If
      // the locale ranks the two as equal, code unit order decides, so differing characters never
      // give zero.
      QCollator collator(QLocale::system());
      collator.setCaseSensitivity(Qt::CaseInsensitive);
      const int c = collator.compare(QString(ca), QString(cb));
      return c != 0 ? c : (ca < cb ? -1 : 1);
    }
    ++i;
    ++j;
  }
  // One title is a prefix of the other here, and the shorter one sorts first.
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

bool meetingReminderOrderLess(const CalendarEvent& a, const CalendarEvent& b) {
  if (a.start != b.start) return a.start < b.start;
  return naturalTitleCompare(QString::fromStdString(a.title), QString::fromStdString(b.title)) < 0;
}

MeetingReminderCoordinator::MeetingReminderCoordinator(Preferences& preferences, std::function<Instant()> now,
                                                       QObject* parent)
    : QObject(parent), preferences_(preferences), deadlines_(std::move(now), this) {}

void MeetingReminderCoordinator::attach(MeetingReminderHooks hooks) {
  hooks_ = std::make_unique<MeetingReminderHooks>(std::move(hooks));
  loadDismissed();
}

// The hook's zone wins over the app clock's, and it decides both what counts as today and when
// midnight falls.
QTimeZone MeetingReminderCoordinator::zone() const {
  if (hooks_ && hooks_->timeZone) return hooks_->timeZone();
  return AppClock::zone();
}

// Identifies one occurrence as provider id, a bar and the start cut to its minute: a start at
// second 125 gives "id|120". Dismissals are stored under this text, so changing the format would
// orphan the saved ones.
std::string MeetingReminderCoordinator::occurrenceKey(const CalendarEvent& event) {
  const auto minute = unixSeconds(event.start) / 60 * 60;  // toward zero, as the model keys its queue
  return event.providerEventId + "|" + std::to_string(minute);
}

bool MeetingReminderCoordinator::isStale(const CalendarEvent& event) const { return deadlines_.now() >= event.start; }

// An empty result means the event gets no reminder at all, which is the case for a cancelled
// status in whatever case or padding.
std::optional<Instant> MeetingReminderCoordinator::fireTime(const CalendarEvent& event) const {
  if (event.eventStatus && text::lowercased(text::trimmed(*event.eventStatus)) == "cancelled") return std::nullopt;
  return event.start - kLeadTime;
}

bool MeetingReminderCoordinator::isMuted(const CalendarEvent& event) const {
  return hooks_ && hooks_->isMuted && hooks_->isMuted(event.accountId, deadlines_.now());
}

std::vector<CalendarEvent> MeetingReminderCoordinator::timedMeetingsStartingToday(
    const std::vector<CalendarEvent>& events, Instant now) const {
  const auto z = zone();
  const QDate today = local(now, z).date();
  std::vector<CalendarEvent> out;
  for (const auto& e : events)
    if (!e.allDay && local(e.start, z).date() == today) out.push_back(e);
  return out;
}

// A true result also guarantees that fireTime has a value, which the callers rely on when they
// dereference it unchecked. Snoozes are matched by occurrence and by provider id, so a snoozed id
// also holds back other occurrences that carry it.
bool MeetingReminderCoordinator::passesCommonFilter(const CalendarEvent& e) const {
  if (isMuted(e) || !fireTime(e)) return false;
  const auto key = occurrenceKey(e);
  return !dismissed_.count(key) && !snoozeTimers_.count(key) && !snoozedIds_.count(e.providerEventId);
}

void MeetingReminderCoordinator::rescheduleAllEvents(const std::vector<CalendarEvent>& events) {
  // The argument may be lastEvents_ itself, as when deliverBatch or timeChanged replays it;
  // assigning a vector to itself leaves it unchanged.
  lastEvents_ = events;
  if (alarm_) deadlines_.cancel(*alarm_);
  alarm_.reset();
  alarmAt_.reset();
  armMidnight();
  // Both steps below share this one instant: a fire time at or before it belongs to the catch-up,
  // a later one to the alarm, so no reminder falls between them or lands in both.
  const Instant now = deadlines_.now();
  const auto today = timedMeetingsStartingToday(events, now);
  deliverCatchUp(today, now);
  armNextAlarm(today, now);
}

void MeetingReminderCoordinator::deliverCatchUp(const std::vector<CalendarEvent>& today, Instant now) {
  std::vector<Pair> due;
  std::set<std::string> keys;
  for (const auto& e : today) {
    if (!passesCommonFilter(e)) continue;
    const auto fire = *fireTime(e);
    // Keeps fire times from now - kCatchUpWindow up to now, both ends included, and only for
    // meetings that have not started.
    if (fire > now || fire < now - kCatchUpWindow || e.start <= now) continue;
    auto key = occurrenceKey(e);
    // A batch that was just delivered is normally still inside the catch-up window when
    // deliverBatch reschedules, so this check is what lets the host keep it from being presented
    // twice.
    if (hooks_ && hooks_->isActiveInQueue && hooks_->isActiveInQueue(key)) continue;
    // The same occurrence can appear more than once in the input; the first one wins.
    if (!keys.insert(key).second) continue;
    due.emplace_back(e, std::move(key));
  }
  std::stable_sort(due.begin(), due.end(), [](const Pair& a, const Pair& b) { return meetingReminderOrderLess(a.first, b.first); });
  if (due.empty() || !hooks_) return;
  for (const auto& [e, key] : due) logFiring(e, QStringLiteral("catch-up"));
  if (hooks_->present) hooks_->present(due);
}

void MeetingReminderCoordinator::armNextAlarm(const std::vector<CalendarEvent>& today, Instant now) {
  std::optional<Instant> earliest;
  for (const auto& e : today) {
    if (!passesCommonFilter(e)) continue;
    const auto fire = *fireTime(e);
    if (fire > now && e.start > now && (!earliest || fire < *earliest)) earliest = fire;
  }
  if (!earliest) return;
  // Meetings whose reminders fall in the same second come in one batch.
  const auto second = std::chrono::floor<std::chrono::seconds>(*earliest);
  // Fire times at 10:00:00.2 and 10:00:00.7 share a batch and are both delivered at the earlier
  // one. The batch keeps the input order.
  std::vector<Pair> batch;
  for (const auto& e : today)
    if (passesCommonFilter(e) && std::chrono::floor<std::chrono::seconds>(*fireTime(e)) == second &&
        *fireTime(e) > now && e.start > now)
      batch.emplace_back(e, occurrenceKey(e));
  alarmAt_ = *earliest;
  alarm_ = deadlines_.schedule(*earliest, [this, batch = std::move(batch)] { deliverBatch(batch); });
}

void MeetingReminderCoordinator::deliverBatch(const std::vector<Pair>& batch) {
  if (batch.empty()) return;
  // The alarm has fired, so its handle is dropped before any hook runs; a reschedule started from
  // a hook then has nothing old to cancel.
  alarm_.reset();
  alarmAt_.reset();
  std::vector<Pair> delivery;
  for (const auto& pair : batch) {
    // Time has passed since the batch was armed, so dismissal, mute and start time are checked
    // again.
    if (dismissed_.count(pair.second) || isStale(pair.first) || isMuted(pair.first)) continue;
    logFiring(pair.first, QStringLiteral("scheduled-alarm"));
    delivery.push_back(pair);
  }
  if (!delivery.empty() && hooks_ && hooks_->present) hooks_->present(delivery);
  if (hooks_ && hooks_->refreshSchedule)
    hooks_->refreshSchedule();
  else
    rescheduleAllEvents(lastEvents_);
}

// A second snooze of the same occurrence replaces the first timer. Negative minutes count as zero.
void MeetingReminderCoordinator::snooze(const CalendarEvent& event, int minutes) {
  const auto key = occurrenceKey(event);
  if (auto it = snoozeTimers_.find(key); it != snoozeTimers_.end()) {
    deadlines_.cancel(it->second);
    snoozeTimers_.erase(it);
  }
  snoozedIds_.insert(event.providerEventId);
  const auto wait = std::chrono::minutes(std::max(minutes, 0));
  snoozeTimers_[key] = deadlines_.schedule(deadlines_.now() + wait, [this, event, key] {
    snoozeTimers_.erase(key);
    // A snooze that ends at or after the start shows nothing: at 9:55, five minutes on a 10:00
    // meeting expires at 10:00, which isStale already rejects. Dropping the id lets other
    // occurrences remind again.
    if (dismissed_.count(key) || isStale(event) || isMuted(event)) {
      snoozedIds_.erase(event.providerEventId);
      return;
    }
    logFiring(event, QStringLiteral("snooze-expired"));
    if (hooks_ && hooks_->present) hooks_->present({{event, key}});
    // The id stays in snoozedIds_ after a delivery, so the reschedule asked for here does not
    // present the meeting again as a catch-up.
    if (hooks_ && hooks_->refreshSchedule) hooks_->refreshSchedule();
  });
}

void MeetingReminderCoordinator::dismissPermanently(const std::string& occurrenceKey) {
  dismissed_.insert(occurrenceKey);
  persistDismissed();
  if (auto it = snoozeTimers_.find(occurrenceKey); it != snoozeTimers_.end()) {
    deadlines_.cancel(it->second);
    snoozeTimers_.erase(it);
  }
  // Splits at the last bar because the provider id may contain bars itself: "a|b|120" frees the id
  // "a|b".
  if (const auto bar = occurrenceKey.rfind('|'); bar != std::string::npos) snoozedIds_.erase(occurrenceKey.substr(0, bar));
}

void MeetingReminderCoordinator::armMidnight() {
  if (midnight_) deadlines_.cancel(*midnight_);
  const auto z = zone();
  // Asks the zone for the start of the next date instead of adding 24 hours, so days with a clock
  // change still roll over at the right moment.
  const QDateTime next = local(deadlines_.now(), z).date().addDays(1).startOfDay(z);
  midnight_ = deadlines_.schedule(instantOf(next), [this] {
    midnight_.reset();
    timeChanged();
  });
}

// Also the path taken at midnight. The next midnight timer is armed when the refresh reaches
// rescheduleAllEvents.
void MeetingReminderCoordinator::timeChanged() {
  deadlines_.recheck();
  if (hooks_ && hooks_->refreshSchedule)
    hooks_->refreshSchedule();
  else
    rescheduleAllEvents(lastEvents_);
}

std::pair<QString, QString> MeetingReminderCoordinator::logLine(const CalendarEvent& event, const QString& reason,
                                                                Instant now) {
  const QString title = QString::fromStdString(event.title);
  const QString start = utcText(event.start);
  const QString message = reason + QStringLiteral(": ") + leftGraphemes(title, 50) + QStringLiteral(" start=") + start;
  auto pair = [](const char* name, const QString& value) {
    // Passing both values in one arg call fills the placeholders in a single pass, so a title
    // containing "%2" is not substituted again. Values are shortened before they are escaped, so a
    // cut cannot split an escape sequence.
    return QStringLiteral("\"%1\":\"%2\"").arg(QLatin1String(name), jsonText(value));
  };
  QStringList fields{
      pair("reason", reason),
      pair("title", leftGraphemes(title, 60).replace(u'"', u'\'')),
      pair("startUTC", start),
      pair("nowUTC", utcText(now)),
      pair("tz", event.timeZone ? QString::fromStdString(*event.timeZone) : QStringLiteral("nil")),
      pair("providerEventId", leftGraphemes(QString::fromStdString(event.providerEventId), 80)),
      pair("calendarId", leftGraphemes(QString::fromStdString(event.calendarId), 40)),
  };
  return {message, QLatin1Char('{') + fields.join(QLatin1Char(',')) + QLatin1Char('}')};
}

void MeetingReminderCoordinator::logFiring(const CalendarEvent& event, const QString& reason) {
  if (!hooks_ || !hooks_->log) return;
  const auto [message, context] = logLine(event, reason, deadlines_.now());
  hooks_->log(message, context);
}

void MeetingReminderCoordinator::loadDismissed() {
  const QVariant stored = preferences_.value(QString::fromLatin1(kDismissedKey));
  dismissed_.clear();
  if (stored.typeId() == QMetaType::QStringList || stored.typeId() == QMetaType::QVariantList) {
    const auto list = stored.toList();
    for (const auto& v : list) {
      // One entry that is not a string discards the whole list instead of loading part of it.
      if (v.typeId() != QMetaType::QString) {
        dismissed_.clear();
        return;
      }
      dismissed_.insert(v.toString().toStdString());
    }
  }
  if (dismissed_.size() > kStoredDismissedKeys) {
    // Keep the greatest keys, as a write would.
    dismissed_.erase(dismissed_.begin(), std::next(dismissed_.begin(), dismissed_.size() - kStoredDismissedKeys));
    persistDismissed();
  }
}

// Limits only what is written: the set in memory may hold more than kStoredDismissedKeys until the
// next load.
void MeetingReminderCoordinator::persistDismissed() {
  QStringList keys;
  auto from = dismissed_.begin();
  if (dismissed_.size() > kStoredDismissedKeys) std::advance(from, dismissed_.size() - kStoredDismissedKeys);
  for (auto it = from; it != dismissed_.end(); ++it) keys.push_back(QString::fromStdString(*it));
  preferences_.setValue(QString::fromLatin1(kDismissedKey), keys);
  preferences_.sync();
}

}  // namespace tovrin_app
