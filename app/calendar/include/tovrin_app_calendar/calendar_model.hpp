#pragma once
// The calendar side of the application model: every account's calendar lists and events in
// memory, the events made from invitations in mail, visibility and the account filter, event
// creation, update and deletion, shared calendars, meeting replies (provider first, a REPLY
// mail to the organizer otherwise), the meeting reminder queue and the to-do bar's day.
//
// Everything here runs on the GUI thread and returns at once: store, provider and send work
// runs on the model's core pool and comes back through futures::whenFinished. After every await the
// state is read afresh; an account's event list is published only through
// commitCalendarEvents, which also bumps that account's generation so an older load (start-up
// hydration) never replaces what a sync or an edit committed meanwhile.
//
// The to-do bar's day: following today (tracksToday) or fixed. Following -> fixed by a step or
// a reminder for another day; fixed -> following by goToToday. While following, the day moves
// at the next local midnight (a timer), on wake, on activation and on a time-zone change.

#include <QFuture>
#include <QObject>
#include <QTimeZone>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app/calendar.hpp"
#include "tovrin_app/presentation.hpp"
#include "tovrin_app/providers.hpp"
#include "tovrin_app_calendar/calendar_mail.hpp"
#include "tovrin_app_model/app_model.hpp"
#include "tovrin_app_services/meeting_reminders.hpp"

namespace tovrin_app {

// MeetingReminderAlert and MeetingInviteComposeSeed are the shared records of presentation.hpp.

// A calendar in the filter's scope, and one account's calendars of one kind.
struct ScopedCalendarEntry {
  Account account;
  CalendarListEntry entry;
};
struct CalendarKindGroup {
  CalendarListKind kind;
  std::vector<CalendarListEntry> entries;
};

// A date-range reply that stopped part-way: which occurrences were answered and which not.
class MeetingRangeReplyError : public std::runtime_error {
 public:
  MeetingRangeReplyError(std::string message, std::vector<CalendarEvent> answered, std::vector<CalendarEvent> unanswered,
                         std::exception_ptr cause)
      : std::runtime_error(std::move(message)),
        answered_(std::move(answered)),
        unanswered_(std::move(unanswered)),
        cause_(std::move(cause)) {}
  const std::vector<CalendarEvent>& answered() const { return answered_; }
  const std::vector<CalendarEvent>& unanswered() const { return unanswered_; }
  std::exception_ptr cause() const { return cause_; }

 private:
  std::vector<CalendarEvent> answered_;
  std::vector<CalendarEvent> unanswered_;
  std::exception_ptr cause_;
};

struct CalendarModelHooks {
  // The account's calendar provider; nothing (or an empty answer): none.
  std::function<std::shared_ptr<CalendarProvider>(const AccountID&)> calendarProvider;
  // The account's mail provider, for fetching a whole message.
  std::function<std::shared_ptr<MailProvider>(const AccountID&)> mailProvider;
  // Calendar sync of every account (results arrive through applyAccountSync); of one account.
  std::function<QFuture<void>()> syncAllAccounts;
  std::function<QFuture<void>(const AccountID&)> syncAccount;
  // Hands the visible and hidden calendar ids to the core's calendar orchestrator.
  std::function<QFuture<void>()> reconfigureOrchestrator;
  // The ordinary send path; nothing: the account's mail provider on the core pool.
  std::function<QFuture<void>(MessageDraft)> sendEmail;
  std::function<std::optional<std::string>(const AccountID&)> senderDisplayName;
  std::function<bool(const AccountID&, Instant)> isMutingReminders;
  std::function<void(const AccountID&)> playReminderSound;
  std::function<void()> requestUserAttention;
  MeetingReminderScheduler* reminders = nullptr;
  // The clock; nothing: the wall clock.
  std::function<Instant()> now;
  // The user's time zone; nothing: the system's, read afresh on every use.
  std::function<QTimeZone()> timeZone;
};

struct StoredInviteBlocks;

class CalendarModel : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kMailInviteCalendarId = "mail:invite";
  static constexpr int kReindexDebounceMs = 75;
  static constexpr int kFlashMs = 4800;

  CalendarModel(AppModel& model, CalendarModelHooks hooks = {}, QObject* parent = nullptr);
  ~CalendarModel() override;

  AppModel& appModel() { return model_; }
  Instant now() const;
  QTimeZone zone() const;

  // ---- state
  const std::map<AccountID, std::vector<CalendarEvent>>& calendarEventsByAccount() const { return events_; }
  const std::map<AccountID, std::vector<CalendarEvent>>& mailSourcedCalendarEvents() const { return mailSourced_; }
  const std::map<AccountID, std::vector<CalendarListEntry>>& calendarListsByAccount() const { return lists_; }
  const std::map<std::string, Instant>& recentCalendarMutations() const { return recentMutations_; }
  const std::map<AccountID, QString>& accountIntegrationMessages() const { return integrationMessages_; }
  const std::optional<MeetingInviteComposeSeed>& meetingInviteComposeSeed() const { return composeSeed_; }
  std::optional<Account> account(const AccountID& id) const;

  // ---- providers and hydration
  std::shared_ptr<CalendarProvider> calendarProviderForAccount(const AccountID& id) const;
  std::optional<AccountID> preferredCalendarAccountIdWhenUnset() const;
  bool anyAccountHasCalendarSync() const;
  void publishAccountCalendarSetupIssue(const QString& message, const AccountID& id);
  void clearAccountIntegrationMessage(const AccountID& id);
  // Loads every account's events from the store; an account whose list was committed while
  // the load ran keeps the committed list.
  QFuture<void> hydrateCalendarEventsFromStore();
  QFuture<void> refreshCalendar();
  QFuture<void> syncCalendarEventsFromProviders();
  // One account's calendar sync (after the user answered an invitation); none wired: nothing.
  QFuture<void> syncAccountCalendar(const AccountID& id);
  // What a successful account sync reports: its calendars, events and the mutation map.
  void applyAccountSync(const AccountID& id, std::vector<CalendarListEntry> calendars,
                        std::vector<CalendarEvent> events, std::map<std::string, Instant> recentMutations);
  QFuture<bool> calendarSyncHasCachedEvents(const AccountID& id);
  // Drops the state of accounts that no longer exist.
  void pruneStaleAccountCaches();

  // ---- creation
  // The future holds the refusal text (the form that asked stays open with it), or nothing once
  // the event is saved.
  // What the form shows once that future finished: its refusal, a general one when it finished
  // without an answer, or nothing when the event was saved.
  static std::optional<QString> refusalOf(QFuture<std::optional<QString>>& answer);
  QFuture<std::optional<QString>> createCalendarEventInteractive(const std::string& title, Instant start, Instant end,
                                                                 bool allDay, CalendarEventShowAs showAs,
                                                                 std::optional<AccountID> target,
                                                                 std::optional<std::string> preferredCalendarId);
  // Why no event can be made now: no account keeps a calendar, or none is connected. Empty when
  // one can; said before any form opens.
  QString newEventUnavailableReason() const;
  std::optional<std::string> resolvedCalendarIdForWrites(const AccountID& id) const;
  QString calendarCreateMissingProviderMessage(const AccountID& id) const;
  void openMeetingInviteCompose(Instant start, std::optional<Instant> end, std::optional<AccountID> account);

  // ---- shared calendars (both fail through the future)
  QFuture<void> subscribeToSharedCalendar(const AccountID& id, const std::string& calendarIdOrOwnerEmail);
  QFuture<void> removeCalendarFromAccount(const AccountID& id, const std::string& calendarId);

  // ---- cancellations from mail
  std::vector<CalendarEvent> calendarEventPool(const AccountID& id) const;
  std::vector<CalendarEvent> calendarEventsMatchingCancellation(const Message& message,
                                                                const std::optional<ParsedMeeting>& parsed,
                                                                const std::vector<CalendarEvent>& extraCandidates,
                                                                bool includeMailSourcedCalendar) const;
  // The events a cancellation mail would remove (same account, same UID and organizer), for
  // the question put to the user first.
  QFuture<std::vector<CalendarEvent>> meetingsCancelledByMessage(const Message& message,
                                                                 std::vector<CalendarEvent> extraCandidates);
  // Removes them once the user agreed; without `userConfirmed` nothing is removed, since a mail
  // alone must never delete meetings. A failure (not a cancellation, nothing matched, a copy
  // not removed) fails the future with its text, besides the error line.
  QFuture<void> removeMeetingsFromCalendarForCancellation(const Message& message,
                                                          std::vector<CalendarEvent> extraCandidates,
                                                          bool userConfirmed);

  // ---- update and deletion
  // The future holds the failure text shown in the banner, or nothing after a save.
  QFuture<std::optional<QString>> updateCalendarEvent(const CalendarEvent& event);
  // A meeting the user organizes with attendees is cancelled for all of them by a delete:
  // without `attendeesCancellationConfirmed` nothing happens and the future holds false. True
  // once deleted; a failed delete fails the future with its text (the event stays).
  bool deleteNeedsConfirmation(const CalendarEvent& event) const;
  QFuture<bool> deleteCalendarEvent(const CalendarEvent& event, bool attendeesCancellationConfirmed = false);
  // The cancellation path (the mail said so, no question); failures reach the caller.
  QFuture<void> removeCalendarEvent(const CalendarEvent& event);

  // ---- recurring meetings
  bool isRecurringMeetingForReply(const CalendarEvent& event) const;
  std::vector<CalendarEvent> calendarOccurrencesForSeries(const CalendarEvent& event, Instant rangeStart,
                                                          Instant rangeEnd) const;
  std::vector<CalendarEvent> eventsForMeetingReplyScope(const CalendarEvent& event,
                                                        const MeetingInvitationReplyScope& scope) const;

  // ---- visibility and account filter
  static std::string calendarVisibilityKey(const AccountID& accountId, const std::string& calendarId);
  bool isCalendarVisible(const AccountID& accountId, const std::string& calendarId) const;
  void setCalendarVisible(const AccountID& accountId, const std::string& calendarId, bool visible);
  void setAllScopedCalendarsVisible(bool visible);
  std::vector<Account> calendarFilterAccounts() const;
  std::vector<ScopedCalendarEntry> calendarFilterScopedListEntries() const;
  std::vector<CalendarKindGroup> calendarFilterGroupedEntries(const Account& account) const;
  static std::string calendarListLabel(const Account& account, const CalendarListEntry& entry);
  std::vector<CalendarListEntry> writableCalendarEntries(const AccountID& id) const;
  bool calendarListEntryIsRemovable(const CalendarListEntry& entry, const AccountID& id) const;
  // Drops hidden keys of calendars their account's loaded list no longer holds, and keys and
  // filter ids of accounts that are gone; an account whose list has not loaded keeps its keys.
  void sanitizeCalendarVisibilityKeys();
  void scheduleSanitizeCalendarVisibilityKeys();

  // ---- meeting replies
  // `invitationIcs`: the invitation in hand, if any; a reply that goes by mail names the
  // occurrences it holds, else the event's own occurrence of its series.
  QFuture<bool> sendMeetingReplyForCalendarEvent(const CalendarEvent& event, const std::string& responseRaw,
                                                 const MeetingInvitationReplyScope& scope,
                                                 const std::optional<std::string>& comment,
                                                 const std::optional<std::string>& invitationIcs = std::nullopt);
  QFuture<void> sendDeclineWithProposedNewTimeForCalendarEvent(const CalendarEvent& event, Instant proposedStart,
                                                               Instant proposedEnd,
                                                               const std::optional<std::string>& comment,
                                                               const std::optional<std::string>& invitationIcs = std::nullopt);
  QFuture<void> automationMeetingReply(const MessageID& messageId, const std::string& responseRaw,
                                       const std::optional<std::string>& comment);
  QFuture<void> sendMeetingInviteMailReply(const MessageID& messageId, const std::string& responseRaw);
  static std::string declineProposalBody(Instant start, Instant end, const std::optional<std::string>& comment,
                                         const QTimeZone& zone, const QLocale& locale);

  // ---- free/busy
  QFuture<std::vector<FreeBusyResult>> fetchFreeBusy(const AccountID& id, std::vector<std::string> attendees,
                                                     Instant start, Instant end);

  // ---- reminder queue
  void commitCalendarEvents(const AccountID& id, std::vector<CalendarEvent> events);
  std::vector<CalendarEvent> calendarEventsMergedForMeetingReminders() const;
  void rescheduleMeetingReminders(const std::vector<CalendarEvent>& events);
  void refreshMeetingReminderSchedule();
  void presentMeetingReminders(const std::vector<std::pair<CalendarEvent, std::string>>& due);
  void presentMeetingReminder(const CalendarEvent& event, const std::string& occurrenceKey);
  bool meetingReminderIsActiveInQueue(const std::string& occurrenceKey) const;
  void dismissMeetingReminder(const std::string& occurrenceKey);
  void dismissMeetingReminders(const std::set<std::string>& occurrenceKeys);
  void snoozeMeetingReminder(const std::string& occurrenceKey, int minutes);
  void snoozeMeetingReminders(const std::set<std::string>& occurrenceKeys, int minutes);
  static std::string meetingReminderOccurrenceKey(const CalendarEvent& event);
  const std::vector<MeetingReminderAlert>& pendingMeetingReminders() const { return pending_; }
  const std::optional<MeetingReminderAlert>& meetingReminderModal() const { return modal_; }
  void setMeetingReminderModal(std::optional<MeetingReminderAlert> alert);
  const std::optional<std::string>& mailTodoBarFlashingOccurrenceKey() const { return flashingKey_; }

  // ---- mail-derived events
  void scheduleMailDerivedCalendarSideEffects();
  void commitMailDerivedCalendarSideEffects() { scheduleMailDerivedCalendarSideEffects(); }
  // The messages the rebuild reads; nothing: the model's cached mail.
  void setMailSource(std::function<std::vector<Message>()> source) { mailSource_ = std::move(source); }
  quint64 mailCalendarReindexToken() const { return reindexToken_; }
  void setMailCalendarReindexTokenForTesting(quint64 token) { reindexToken_ = token; }
  QFuture<std::optional<CalendarEvent>> resolveLinkedCalendarEvent(const Message& message,
                                                                   std::optional<ParsedMeeting> rsvp);

  // ---- the to-do bar's day
  Instant mailPeekCalendarDay() const { return peekDay_; }
  bool mailPeekCalendarTracksToday() const { return peekTracksToday_; }
  void mailPeekCalendarStepDays(int days);
  void mailPeekCalendarGoToToday();
  void rollMailPeekCalendarToTodayIfNeeded();
  // Arms the midnight timer and listens for wake, time zone and clock changes; runs the roll-over
  // once. Wiring again replaces the earlier wiring.
  void wireMailPeekCalendarDayObserver();
  // The day changed outside the timer (time zone or clock changed, application activated).
  void systemTimeZoneChanged() { timeZoneChanged(); }
  void applicationBecameActive() { rollMailPeekCalendarToTodayIfNeeded(); }
  // When the midnight timer fires next (for tests and diagnostics).
  std::optional<Instant> nextDayRollover() const { return nextRollover_; }

 signals:
  void calendarEventsChanged(const tovrin_app::AccountID& accountId);
  void mailSourcedCalendarEventsChanged();
  void calendarListsChanged();
  void accountIntegrationMessagesChanged();
  void meetingRemindersChanged();
  void flashingOccurrenceKeyChanged();
  void mailPeekCalendarDayChanged();
  void meetingInviteComposeRequested();

 private:
  template <class T, class F>
  void after(QFuture<T> future, F callback) {
    futures::whenFinished(this, std::move(future), std::move(callback));
  }
  void log(AppLogLevel level, const QString& source, const QString& message,
           const std::optional<QString>& context = std::nullopt);
  void setLastError(const std::optional<QString>& message);
  QFuture<void> sendMail(MessageDraft draft);
  // The REPLY mail built on the core from the reply, then sent.
  QFuture<void> sendReplyMail(const AccountID& accountId, MeetingReplyMail reply);
  MailAddress identity(const Account& account) const;
  void performCreateCalendarEvent(std::shared_ptr<QPromise<std::optional<QString>>> promise, AccountID id, std::string title,
                                  Instant start, Instant end, bool allDay, CalendarEventShowAs showAs,
                                  bool recordRecentMutation, std::optional<std::string> preferredCalendarId,
                                  bool syncedForCalendar);
  void removeMatchedMeetings(std::shared_ptr<QPromise<void>> promise, const Message& message,
                             const std::optional<ParsedMeeting>& cancellation,
                             const std::vector<CalendarEvent>& extraCandidates);
  void deleteOnServer(std::shared_ptr<QPromise<void>> promise, CalendarEvent event);
  void removeMailSourcedCalendarEvents(const AccountID& id, const std::optional<std::string>& icalUid,
                                       const std::string& providerEventId, std::optional<Instant> instanceStart,
                                       bool allDay);
  void replyByMail(std::shared_ptr<QPromise<bool>> promise, CalendarEvent event, MeetingReplyWord word,
                   std::optional<std::string> comment, std::optional<std::string> invitationIcs);
  // The invitation in hand, or else the one the event was read from (a mail-sourced event's
  // providerEventId names the message and the block), then `next` with it on this thread.
  void withInvitation(const CalendarEvent& event, std::optional<std::string> invitationIcs,
                      std::function<void(std::optional<std::string>)> next);
  // The REPLY mail's envelope for the event: who answers whom, and which occurrence.
  MeetingReplyMail replyMailFor(const CalendarEvent& event, const Account& acc, const std::string& uid,
                                const std::optional<std::string>& invitationIcs) const;
  void applyMailDerivedCalendarSideEffects(quint64 token);
  void setPeekDay(Instant day);
  void armMidnightTimer();
  void timeZoneChanged();
  void startFlash(const std::string& key);

  AppModel& model_;
  CalendarModelHooks hooks_;
  std::map<AccountID, std::vector<CalendarEvent>> events_;
  std::map<AccountID, quint64> eventGenerations_;
  std::map<AccountID, std::vector<CalendarEvent>> mailSourced_;
  std::map<AccountID, std::vector<CalendarListEntry>> lists_;
  std::map<std::string, Instant> recentMutations_;
  std::map<AccountID, QString> integrationMessages_;
  std::optional<MeetingInviteComposeSeed> composeSeed_;

  std::vector<MeetingReminderAlert> pending_;
  std::optional<MeetingReminderAlert> modal_;
  std::optional<std::string> flashingKey_;

  std::function<std::vector<Message>()> mailSource_;
  // The calendar blocks of stored messages whose rows came without a body, by message; read on
  // the core pool, kept for the messages of the last run.
  std::shared_ptr<StoredInviteBlocks> storedInviteBlocks_;
  quint64 reindexToken_ = 0;
  QTimer reindexTimer_;
  quint64 scheduledReindexToken_ = 0;

  Instant peekDay_{};
  bool peekTracksToday_ = true;
  QTimer midnightTimer_;
  std::optional<Instant> nextRollover_;
  QMetaObject::Connection wakeConnection_;
  QMetaObject::Connection zoneConnection_;
  QMetaObject::Connection clockConnection_;
  QByteArray zoneId_;
};

}  // namespace tovrin_app
