// The meeting reminder queue, events made from invitations in mail, and the to-do bar's day.
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include "async_support.hpp"
#include "tovrin_app/text.hpp"
#include "tovrin_app_calendar/calendar_day.hpp"
#include "tovrin_app_calendar/calendar_model.hpp"
#include "tovrin_app_calendar/teams_correlator.hpp"

namespace tovrin_app {

using namespace calendar_async;

namespace {

// Both sorts in presentMeetingReminders use this one order, so a batch of due reminders and the
// whole queue agree on which meeting comes first.
bool queueLess(const CalendarEvent& a, const CalendarEvent& b) { return meetingReminderOrderLess(a, b); }

}  // namespace

// ---------------------------------------------------------------- reminder queue

void CalendarModel::commitCalendarEvents(const AccountID& id, std::vector<CalendarEvent> events) {
  // The new list replaces the account's old one whole. List and generation are both updated before
  // the signal, so a slot that reads them sees the new state.
  events_[id] = std::move(events);
  ++eventGenerations_[id];
  emit calendarEventsChanged(id);
  // Until the shell is bootstrapped, a commit stores and announces events but leaves the reminder
  // schedule alone.
  if (model_.shell()->isBootstrapped()) refreshMeetingReminderSchedule();
}

// Joins synced events with mail-derived ones, dropping an invitation that already stands on the
// same account's calendar. Invitations are compared with synced events only, never with each
// other, so two similar invitations both stay.
std::vector<CalendarEvent> CalendarModel::calendarEventsMergedForMeetingReminders() const {
  std::vector<CalendarEvent> synced;
  for (const auto& [_, list] : events_) synced.insert(synced.end(), list.begin(), list.end());
  std::vector<CalendarEvent> out = synced;
  for (const auto& [_, list] : mailSourced_) {
    for (const auto& m : list) {
      // Mail-derived events under another calendar id skip the duplicate check and are always
      // kept.
      if (m.calendarId != kMailInviteCalendarId) {
        out.push_back(m);
        continue;
      }
      const auto title = MailCalendarExtractor::normalizedMeetingTitleForMatching(m.title);
      const bool onCalendar = std::any_of(synced.begin(), synced.end(), [&](const CalendarEvent& s) {
        // The gap counts in either direction and the limit is inclusive: against a synced 10:00
        // meeting with the same normalized title, an invitation for 10:05:00 (300 s) is dropped
        // and one for 10:05:01 is kept.
        const double apart = std::fabs(std::chrono::duration<double>(s.start - m.start).count());
        return s.accountId == m.accountId && apart <= 300 &&
               MailCalendarExtractor::normalizedMeetingTitleForMatching(s.title) == title;
      });
      if (!onCalendar) out.push_back(m);
    }
  }
  return out;
}

// Hands the reminder service the full set of unmuted events in one call. With no muting hook set,
// no account counts as muted.
void CalendarModel::rescheduleMeetingReminders(const std::vector<CalendarEvent>& events) {
  std::vector<CalendarEvent> kept;
  for (const auto& e : events)
    if (!hooks_.isMutingReminders || !hooks_.isMutingReminders(e.accountId, now())) kept.push_back(e);
  if (hooks_.reminders) hooks_.reminders->rescheduleAllEvents(kept);
}

void CalendarModel::refreshMeetingReminderSchedule() { rescheduleMeetingReminders(calendarEventsMergedForMeetingReminders()); }

// Queues a batch of due reminders and brings its first meeting forward: the to-do bar moves to
// that day, its key flashes and the modal shows it. Muting is checked again here, since an account
// may have been muted after its reminders were scheduled.
void CalendarModel::presentMeetingReminders(const std::vector<std::pair<CalendarEvent, std::string>>& due) {
  std::vector<std::pair<CalendarEvent, std::string>> pairs;
  for (const auto& p : due)
    if (!hooks_.isMutingReminders || !hooks_.isMutingReminders(p.first.accountId, now())) pairs.push_back(p);
  // When every account in the batch is muted, this returns before the day, flash, modal or sound
  // is touched.
  if (pairs.empty()) return;
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return queueLess(a.first, b.first); });
  const auto& first = pairs.front();
  // Tracking goes off first; otherwise the next rollover check would pull the bar from the
  // meeting's day back to today.
  peekTracksToday_ = false;
  setPeekDay(calendar_day::startOfDay(first.first.start, zone()));
  startFlash(first.second);
  // A key already queued has its alert replaced in place, so a reminder that comes due again never
  // appears twice and carries the newer event data.
  for (const auto& [event, key] : pairs) {
    auto it = std::find_if(pending_.begin(), pending_.end(), [&](const MeetingReminderAlert& a) { return a.occurrenceKey == key; });
    if (it != pending_.end())
      *it = MeetingReminderAlert{key, event};
    else
      pending_.push_back(MeetingReminderAlert{key, event});
  }
  std::stable_sort(pending_.begin(), pending_.end(),
                   [](const MeetingReminderAlert& a, const MeetingReminderAlert& b) { return queueLess(a.event, b.event); });
  // The modal takes the first meeting of this batch, not the front of the queue. If a 9:00
  // reminder is still pending and a 10:00 one comes due, the modal switches to 10:00 while 9:00
  // stays queued.
  for (const auto& alert : pending_)
    if (alert.occurrenceKey == first.second) {
      modal_ = alert;
      break;
    }
  emit meetingRemindersChanged();
  if (hooks_.requestUserAttention) hooks_.requestUserAttention();
  // One sound per batch, chosen by the first meeting's account, however many reminders came due
  // together.
  if (hooks_.playReminderSound) hooks_.playReminderSound(first.first.accountId);
}

void CalendarModel::presentMeetingReminder(const CalendarEvent& event, const std::string& occurrenceKey) {
  presentMeetingReminders({{event, occurrenceKey}});
}

// The modal is checked apart from the queue because setMeetingReminderModal can show an alert that
// was never queued.
bool CalendarModel::meetingReminderIsActiveInQueue(const std::string& occurrenceKey) const {
  return std::any_of(pending_.begin(), pending_.end(),
                     [&](const MeetingReminderAlert& a) { return a.occurrenceKey == occurrenceKey; }) ||
         (modal_ && modal_->occurrenceKey == occurrenceKey);
}

void CalendarModel::setMeetingReminderModal(std::optional<MeetingReminderAlert> alert) {
  modal_ = std::move(alert);
  emit meetingRemindersChanged();
}

// Removes the alert from queue and modal, then tells the reminder service, then rebuilds the
// schedule. The permanent dismissal comes before the rebuild, which submits the same event again.
// A key that is not queued still goes through all of these steps.
void CalendarModel::dismissMeetingReminder(const std::string& occurrenceKey) {
  pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                [&](const MeetingReminderAlert& a) { return a.occurrenceKey == occurrenceKey; }),
                 pending_.end());
  // The modal moves on to the front of the queue, or closes when the queue is empty, but only if
  // it was showing this alert.
  if (modal_ && modal_->occurrenceKey == occurrenceKey)
    modal_ = pending_.empty() ? std::nullopt : std::optional<MeetingReminderAlert>(pending_.front());
  emit meetingRemindersChanged();
  if (hooks_.reminders) hooks_.reminders->dismissPermanently(occurrenceKey);
  refreshMeetingReminderSchedule();
}

void CalendarModel::dismissMeetingReminders(const std::set<std::string>& occurrenceKeys) {
  // Each key runs the full single dismissal, so n keys give n change signals and n schedule
  // rebuilds.
  for (const auto& key : occurrenceKeys) dismissMeetingReminder(key);
}

void CalendarModel::snoozeMeetingReminder(const std::string& occurrenceKey, int minutes) {
  // A copy is taken because the erase below destroys the queued alert, while the snooze call at
  // the end still needs its event.
  std::optional<MeetingReminderAlert> alert;
  for (const auto& a : pending_)
    if (a.occurrenceKey == occurrenceKey) {
      alert = a;
      break;
    }
  // An alert shown in the modal without being queued can be snoozed too.
  if (!alert && modal_ && modal_->occurrenceKey == occurrenceKey) alert = modal_;
  // Unlike a dismissal, an unknown key changes nothing and emits nothing, as there is no event to
  // snooze.
  if (!alert) return;
  pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                [&](const MeetingReminderAlert& a) { return a.occurrenceKey == occurrenceKey; }),
                 pending_.end());
  if (modal_ && modal_->occurrenceKey == occurrenceKey)
    modal_ = pending_.empty() ? std::nullopt : std::optional<MeetingReminderAlert>(pending_.front());
  emit meetingRemindersChanged();
  // The minutes go to the reminder service unchecked, and the schedule is not rebuilt here.
  if (hooks_.reminders) hooks_.reminders->snooze(alert->event, minutes);
}

void CalendarModel::snoozeMeetingReminders(const std::set<std::string>& occurrenceKeys, int minutes) {
  for (const auto& key : occurrenceKeys) snoozeMeetingReminder(key, minutes);
}

// The key joins the provider's event id with the start rounded down to a whole minute. A start at
// 1700000039 s gives 1699999980, so shifts within a minute keep the key, while another occurrence
// or a moved meeting gets a new one.
std::string CalendarModel::meetingReminderOccurrenceKey(const CalendarEvent& event) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(event.start.time_since_epoch()).count();
  return event.providerEventId + "|" + std::to_string((seconds / 60) * 60);
}

void CalendarModel::startFlash(const std::string& key) {
  flashingKey_ = key;
  emit flashingOccurrenceKeyChanged();
  QTimer::singleShot(kFlashMs, this, [this, key] {
    // If another reminder began flashing in the meantime, the key differs and this older timer
    // leaves the newer flash alone.
    if (flashingKey_ == key) {
      flashingKey_.reset();
      emit flashingOccurrenceKeyChanged();
    }
  });
}

// ---------------------------------------------------------------- mail-derived events

void CalendarModel::scheduleMailDerivedCalendarSideEffects() {
  // Raising the token also makes any run still in progress stale:
  // applyMailDerivedCalendarSideEffects compares it before starting and again before publishing.
  ++reindexToken_;  // unsigned: wraps to 0 after the largest value
  scheduledReindexToken_ = reindexToken_;
  reindexTimer_.start();
}

// Calendar blocks already read from the store, kept between runs and shared with core tasks, so
// access goes through the mutex. An empty list is a real entry: the message was read and held no
// calendar.
struct StoredInviteBlocks {
  std::mutex mutex;
  std::unordered_map<MessageID, std::vector<std::string>> blocks;
};

namespace {

// A message that can hold an invitation comes with its source, several copies of it on the way
// (the core's answer, its parse, the records): a few at a time keep a mailbox of large ones low.
constexpr std::size_t kStoredMessagesPerRead = 8;

// A copy whose source is at hand, or whose bodies carry a calendar, shows what it holds. Bodies
// alone do not: an invitation's calendar is a part of its source, which a copy read for the
// reader leaves in the store.
bool showsItsCalendarInMemory(const Message& m) {
  return (m.rawRFC822 && !m.rawRFC822->empty()) || !MailCalendarExtractor::calendarPayloads(m).empty();
}

// The list rows hold no bodies, and a row read for the reader holds its text without its source:
// an invitation is read from the stored copy (its calendar part, wherever the source has one),
// each message once while it stays among the newest. A failed read is tried again next run.
std::map<AccountID, std::vector<CalendarEvent>> buildMapReadingStore(const std::vector<Message>& messages,
                                                                     MailStore& store,
                                                                     StoredInviteBlocks& cache) {
  // Serves both as this run's lookup table and as the next content of the cache.
  std::unordered_map<MessageID, std::vector<std::string>> kept;
  std::vector<MessageID> missing;
  {
    // The lock covers only the in-memory scan; the store reads below run without it.
    std::lock_guard lock(cache.mutex);
    for (const Message* m : MailCalendarInviteReindex::newestMessages(messages)) {
      // Skipped are messages that can answer from memory, those with no stored body to read, and
      // repeated ids already found in the cache.
      if (showsItsCalendarInMemory(*m) || !m->storeHasBodyPayload || kept.count(m->id)) continue;
      if (auto it = cache.blocks.find(m->id); it != cache.blocks.end())
        kept.emplace(m->id, it->second);
      else if (std::find(missing.begin(), missing.end(), m->id) == missing.end())
        missing.push_back(m->id);
    }
  }
  // With 20 missing messages the batches hold 8, 8 and 4; the min keeps the last one inside the
  // vector.
  for (std::size_t i = 0; i < missing.size(); i += kStoredMessagesPerRead) {
    const std::vector<MessageID> batch(missing.begin() + i,
                                       missing.begin() + std::min(missing.size(), i + kStoredMessagesPerRead));
    // A batch that fails to load leaves its ids out of the table, so they are missing from the
    // cache next time, and the remaining batches still run.
    try {
      for (const auto& [id, stored] : store.loadMessagesCalendarMaterial(batch))
        kept[id] = MailCalendarExtractor::calendarPayloads(stored);
    } catch (const std::exception&) {
    }
  }
  {
    std::lock_guard lock(cache.mutex);
    // The cache is replaced, not merged, which drops messages no longer among the newest and
    // bounds its size. It is a copy because the lookup below still uses the table.
    cache.blocks = kept;
  }
  return MailCalendarInviteReindex::buildMap(messages, [&kept](const Message& m) {
    if (auto it = kept.find(m.id); it != kept.end()) return it->second;
    return MailCalendarExtractor::calendarPayloads(m);
  });
}

}  // namespace

void CalendarModel::applyMailDerivedCalendarSideEffects(quint64 token) {
  // A token overtaken by a later request ends here, before any work is started.
  if (token != reindexToken_) return;
  using Map = std::map<AccountID, std::vector<CalendarEvent>>;
  QFuture<Map> built;
  if (mailSource_) {
    // The source is called while the lambda is built, on the calling thread; only the map building
    // runs on the core.
    built = model_.runOnCore([messages = mailSource_()] { return MailCalendarInviteReindex::buildMap(messages); });
  } else {
    // Created on the first run and reused afterwards. The shared pointer keeps it alive for a task
    // still running on the core.
    if (!storedInviteBlocks_) storedInviteBlocks_ = std::make_shared<StoredInviteBlocks>();
    // The lists are shared, not copied: a run reads only the newest rows of them.
    built = model_.runOnCore([lists = model_.cachedMessageLists(), store = model_.store(), cache = storedInviteBlocks_] {
      const auto messages = MailCalendarInviteReindex::newestMessages(lists);
      // Without a store, only calendars already held in memory can be found.
      if (!store) return MailCalendarInviteReindex::buildMap(messages);
      return buildMapReadingStore(messages, *store, *cache);
    });
  }
  after(built,
        [this, token](QFuture<Map> done) {
          if (token != reindexToken_) return;  // a newer request publishes instead
          // A failed run leaves the previous mail-derived events in place.
          if (failureOf(done) || done.resultCount() == 0) return;
          mailSourced_ = done.result();
          emit mailSourcedCalendarEventsChanged();
          // The merged reminder list includes these events, so the schedule must follow them.
          refreshMeetingReminderSchedule();
        });
}

QFuture<std::optional<CalendarEvent>> CalendarModel::resolveLinkedCalendarEvent(const Message& message,
                                                                                 std::optional<ParsedMeeting> rsvp) {
  auto promise = startedPromise<std::optional<CalendarEvent>>();
  // The pool, store and zone are all taken from the model before the task starts, so the core
  // lambda works on its own copies.
  auto pool = calendarEventPool(message.accountId);
  auto store = model_.store();
  const AccountID id = message.accountId;
  // The Teams link keeps only events synced into memory; their ids are taken now, on this thread.
  std::vector<CalendarEventID> synced;
  if (auto it = events_.find(id); it != events_.end())
    for (const auto& e : it->second) synced.push_back(e.id);
  after(model_.runOnCore([pool = std::move(pool), store, id, rsvp, message, synced = std::move(synced),
                          zone = zone()]() mutable -> std::optional<CalendarEvent> {
          // The store is read only when memory has no events for the account. A failed read leaves
          // the pool empty and the search goes on.
          if (pool.empty()) {
            try {
              pool = store->listCalendarEvents(id);
            } catch (const std::exception&) {
              pool.clear();
            }
          }
          // A meeting passed in by the caller wins; the message is parsed only when none was
          // given.
          if (!rsvp) rsvp = MailCalendarExtractor::primaryRSVPMeetingEvent(message);
          // The invitation match is tried first, and the Teams correlation runs only when it finds
          // nothing.
          if (rsvp)
            if (auto linked = MailCalendarExtractor::linkedSyncedCalendarEvent(*rsvp, id, pool)) return linked;
          return TeamsMeetingMailCorrelator::linkedTeamsCalendarEvent(message, pool, synced, zone);
        }),
        [promise](QFuture<std::optional<CalendarEvent>> done) {
          // A failure is delivered as an empty result, so the caller sees it the same way as no
          // linked event.
          if (failureOf(done) || done.resultCount() == 0) return finishWith(promise, std::optional<CalendarEvent>());
          finishWith(promise, done.result());
        });
  return promise->future();
}

// ---------------------------------------------------------------- the to-do bar's day

void CalendarModel::setPeekDay(Instant day) {
  // Setting the same instant again emits nothing, so callers need not compare first.
  if (peekDay_ == day) return;
  peekDay_ = day;
  emit mailPeekCalendarDayChanged();
}

void CalendarModel::mailPeekCalendarStepDays(int days) {
  // Stepping ends tracking even when it lands on today; mailPeekCalendarGoToToday turns it back
  // on. If no date can be computed, the day stays but tracking is still off.
  peekTracksToday_ = false;
  if (auto moved = calendar_day::startOfDayAdding(peekDay_, days, zone())) setPeekDay(*moved);
}

void CalendarModel::mailPeekCalendarGoToToday() {
  peekTracksToday_ = true;
  setPeekDay(calendar_day::startOfDay(now(), zone()));
}

void CalendarModel::rollMailPeekCalendarToTodayIfNeeded() {
  // Re-armed before the early returns, so the timer stays set for the next midnight even while the
  // bar shows another day.
  armMidnightTimer();
  if (!peekTracksToday_) return;
  const auto z = zone();
  const Instant today = calendar_day::startOfDay(now(), z);
  // Compares calendar days rather than instants, so the calendar is refreshed only when the day
  // really changed.
  if (calendar_day::isSameDay(peekDay_, today, z)) return;
  setPeekDay(today);
  refreshCalendar();
}

void CalendarModel::wireMailPeekCalendarDayObserver() {
  // Old connections are dropped first, so calling this again does not make one system signal run
  // its handler twice.
  if (wakeConnection_) disconnect(wakeConnection_);
  if (zoneConnection_) disconnect(zoneConnection_);
  // Waking takes the time zone path, which re-reads the zone as well as the day, since both may
  // have changed during sleep.
  wakeConnection_ = connect(&model_, &AppModel::systemDidWake, this, [this] { timeZoneChanged(); });
  zoneConnection_ = connect(&model_, &AppModel::systemTimeZoneChanged, this, [this] { timeZoneChanged(); });
  if (clockConnection_) disconnect(clockConnection_);
  // A clock set past midnight (or back before it) moves the day; the midnight timer is re-armed.
  clockConnection_ = connect(&model_, &AppModel::systemClockChanged, this, [this] { rollMailPeekCalendarToTodayIfNeeded(); });
  rollMailPeekCalendarToTodayIfNeeded();
}

void CalendarModel::armMidnightTimer() {
  // One reading of the clock serves both the midnight lookup and the wait, so the two cannot
  // disagree.
  const Instant current = now();
  const Instant next = calendar_day::nextMidnight(current, zone());
  nextRollover_ = next;
  // At 23:59:30 this gives 30000 ms and the timer waits 31000. The clamp keeps the wait between
  // one second and 24 hours plus one second, which fits an int.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - current).count();
  // A second past midnight, so a timer that fires a little early still lands in the new day.
  midnightTimer_.start(static_cast<int>(std::clamp<qint64>(ms + 1000, 1000, 24LL * 3600 * 1000 + 1000)));
}

void CalendarModel::timeZoneChanged() {
  // The stored id is brought up to date before the roll, which then works out today and the next
  // midnight in the current zone.
  zoneId_ = zone().id();
  rollMailPeekCalendarToTodayIfNeeded();
}

}  // namespace tovrin_app
