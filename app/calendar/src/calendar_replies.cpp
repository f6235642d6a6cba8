// Recurring meetings and reply scope, meeting replies (provider first, a REPLY mail to the
// organizer otherwise), declining with a proposed time, replies to an invitation in a message,
// and free/busy.
#include <QLocale>

#include <algorithm>
#include <charconv>

#include "async_support.hpp"
#include "tovrin_app/provider_error.hpp"
#include "tovrin_app/text.hpp"
#include "tovrin_app_calendar/calendar_day.hpp"
#include "tovrin_app_calendar/calendar_model.hpp"
#include "tovrin_app_services/provider_commands.hpp"
#include "tovrin_app/user_text.hpp"

namespace tovrin_app {

using namespace calendar_async;

namespace {

// Both names are passed to log() as its context, one for the reply paths and one for free/busy
// lookups.
const QString kMeetingReply = QStringLiteral("calendar.meetingReply");
const QString kFreeBusy = QStringLiteral("calendar.freebusy");

// Joins an account's synced events and its mail-sourced events into one list of copies, synced
// ones first. Nothing is deduplicated, and an account found in neither map gives an empty list.
std::vector<CalendarEvent> poolOf(const std::map<AccountID, std::vector<CalendarEvent>>& synced,
                                  const std::map<AccountID, std::vector<CalendarEvent>>& mail, const AccountID& id) {
  std::vector<CalendarEvent> pool;
  if (auto it = synced.find(id); it != synced.end()) pool = it->second;
  if (auto it = mail.find(id); it != mail.end()) pool.insert(pool.end(), it->second.begin(), it->second.end());
  return pool;
}

// Tells a ProviderError from any other exception by rethrowing it. The error must not be null, as
// rethrow_exception requires. The case is written to which only when the result is true, so
// callers read it only after that check.
bool isProviderError(std::exception_ptr error, ProviderError::Case* which = nullptr) {
  try {
    std::rethrow_exception(error);
  } catch (const ProviderError& e) {
    if (which) *which = e.errorCase();
    return true;
  } catch (...) {
    return false;
  }
}

// The calendar block a mail-sourced event was read from: its providerEventId is
// "mail:<message>|ics:<block>".
std::optional<std::string> invitationOfMailEvent(MailStore& store, const CalendarEvent& event) {
  if (event.calendarId != MailCalendarInviteReindex::kMailInviteCalendarId) return std::nullopt;
  // The view points into the event's own string, so the event has to stay alive while the key is
  // being taken apart.
  const std::string_view key = event.providerEventId;
  // Searching from the right splits at the last marker, so a message key that itself contains
  // "|ics:" stays whole.
  const auto bar = key.rfind("|ics:");
  if (!key.starts_with("mail:") || bar == std::string_view::npos) return std::nullopt;
  // Both markers are five characters long. For "mail:abc|ics:2" the bar is at 8, so the message
  // key is substr(5, 3), "abc", and the index is what follows position 13, "2".
  const auto id = MessageID::fromStorageKey(key.substr(5, bar - 5));
  const std::string_view index = key.substr(bar + 5);
  std::size_t block = 0;
  // The parse has to end exactly at the end of the text, so "2x" or a non-number is refused rather
  // than read as far as it goes.
  if (!id || index.empty() || std::from_chars(index.data(), index.data() + index.size(), block).ptr != index.data() + index.size())
    return std::nullopt;
  const auto stored = store.loadMessagesCalendarMaterial({*id});
  const auto found = stored.find(*id);
  if (found == stored.end()) return std::nullopt;
  auto payloads = MailCalendarExtractor::calendarPayloads(found->second);
  // The index is zero-based: with two blocks, 0 and 1 are accepted and 2 is not. The message is
  // read from the store again, so its blocks need not be those the event came from.
  if (block >= payloads.size()) return std::nullopt;
  // Still the meeting the event is: the same UID.
  const auto parsed = parseFirstVevent(payloads[block]);
  if (!parsed || !parsed->uid || !event.icalUid || text::trimmed(*parsed->uid) != text::trimmed(*event.icalUid))
    return std::nullopt;
  return std::move(payloads[block]);
}

// Text for one occurrence in the partial-failure message of a range reply. The date is in the zone
// passed in and the format is the system locale's.
QString occurrenceText(const CalendarEvent& e, const QTimeZone& zone) {
  const auto at = calendar_day::toDateTime(e.start, zone);
  return QLocale::system().toString(at, QLocale::ShortFormat);
}

}  // namespace

// ---------------------------------------------------------------- recurring meetings

bool CalendarModel::isRecurringMeetingForReply(const CalendarEvent& event) const {
  // A rule on the event settles the question alone. Without one, the event counts as recurring
  // when the account's pool holds more than one event with its UID: a lone meeting counts 1 and is
  // not recurring, two instances count 2 and are.
  if (event.recurrenceRule && !text::trimmed(*event.recurrenceRule).empty()) return true;
  if (!event.icalUid || text::trimmed(*event.icalUid).empty()) return false;
  const std::string uid(text::trimmed(*event.icalUid));
  const auto pool = poolOf(events_, mailSourced_, event.accountId);
  return std::count_if(pool.begin(), pool.end(), [&](const CalendarEvent& e) { return e.icalUid && *e.icalUid == uid; }) > 1;
}

// Finds the events of one series whose shown start falls within whole days of the model's zone,
// both end days included. Times of day in the range are dropped: 3 March 15:00 to 5 March 09:00
// covers 3 March 00:00 up to, but not including, 6 March 00:00.
std::vector<CalendarEvent> CalendarModel::calendarOccurrencesForSeries(const CalendarEvent& event, Instant rangeStart,
                                                                       Instant rangeEnd) const {
  const auto z = zone();
  const Instant lower = calendar_day::startOfDay(rangeStart, z);
  const Instant lastDay = calendar_day::startOfDay(rangeEnd, z);
  // The comparison is between days, so an end earlier than the start but on the same day still
  // covers that day.
  if (lastDay < lower) return {};
  // The upper bound is the start of the next calendar day, asked of the zone and not computed as
  // 24 hours, since a day with a clock change is shorter or longer. If no such instant can be
  // given, the result is empty.
  const auto upper = calendar_day::startOfDayAdding(rangeEnd, 1, z);
  if (!upper) return {};
  std::vector<CalendarEvent> out;
  // The UID ties the instances of a series together. An event without one can only be matched by
  // its own id, so its other instances are not found.
  const bool byUid = event.icalUid && !text::trimmed(*event.icalUid).empty();
  const std::string uid = byUid ? std::string(text::trimmed(*event.icalUid)) : std::string();
  for (const auto& e : poolOf(events_, mailSourced_, event.accountId)) {
    const bool same = byUid ? (e.accountId == event.accountId && e.icalUid && *e.icalUid == uid) : e.id == event.id;
    // An all-day occurrence starts at the zone's midnight of its date.
    if (same && e.shownStart(z) >= lower && e.shownStart(z) < *upper) out.push_back(e);
  }
  // Events with equal starts keep their pool order, which puts synced ones before mail-sourced
  // ones.
  std::stable_sort(out.begin(), out.end(),
                   [&](const CalendarEvent& a, const CalendarEvent& b) { return a.shownStart(z) < b.shownStart(z); });
  return out;
}

// Turns a reply scope into the events to answer. The result is never empty: when the range matches
// nothing, the event the user acted on is answered by itself. For a single occurrence the scope's
// start and end are not read.
std::vector<CalendarEvent> CalendarModel::eventsForMeetingReplyScope(const CalendarEvent& event,
                                                                     const MeetingInvitationReplyScope& scope) const {
  if (scope.kind == MeetingInvitationReplyScope::Kind::singleOccurrence) return {event};
  auto found = calendarOccurrencesForSeries(event, scope.start, scope.end);
  if (found.empty()) return {event};
  return found;
}

// ---------------------------------------------------------------- sending

MailAddress CalendarModel::identity(const Account& acc) const {
  // The hook's name wins, even if it is an empty string. The account's own name is used only when
  // the hook is unset or returns nothing, and only if it is not blank. With neither, the address
  // goes out without a name.
  std::optional<std::string> name;
  if (hooks_.senderDisplayName) name = hooks_.senderDisplayName(acc.id);
  if (!name && acc.senderDisplayName && !text::trimmed(*acc.senderDisplayName).empty()) name = acc.senderDisplayName;
  return MailAddress{name, acc.emailAddress};
}

// The sendEmail hook, when set, replaces the provider entirely. Otherwise the lambda holds its own
// shared_ptr to the provider, which keeps it alive until the send has run.
QFuture<void> CalendarModel::sendMail(MessageDraft draft) {
  if (hooks_.sendEmail) return hooks_.sendEmail(std::move(draft));
  std::shared_ptr<MailProvider> provider = hooks_.mailProvider ? hooks_.mailProvider(draft.accountId) : nullptr;
  if (!provider) return failedFuture<void>(ProviderError::unknown("No mail provider for account"));
  return model_.runOnCore([provider, draft] { provider->sendMessage(draft); });
}

// Builds the draft on the core and then sends it. If building fails, nothing is sent, and either
// failure ends up in the returned future.
QFuture<void> CalendarModel::sendReplyMail(const AccountID& accountId, MeetingReplyMail reply) {
  auto promise = startedPromise<void>();
  after(model_.runOnCore([accountId, reply = std::move(reply)] { return meetingReplyDraft(accountId, reply); }),
        [this, promise](QFuture<MessageDraft> built) {
          if (auto error = failureOf(built)) return fail(promise, error);
          after(sendMail(built.result()), [promise](QFuture<void> sent) {
            if (auto error = failureOf(sent)) return fail(promise, error);
            finish(promise);
          });
        });
  return promise->future();
}

// ---------------------------------------------------------------- replies to events

QFuture<bool> CalendarModel::sendMeetingReplyForCalendarEvent(const CalendarEvent& event, const std::string& responseRaw,
                                                              const MeetingInvitationReplyScope& scope,
                                                              const std::optional<std::string>& comment,
                                                              const std::optional<std::string>& invitationIcs) {
  // The future yields true when a reply went out and false when there was nothing to change.
  // Failures arrive as exceptions in the future, including the checks here, which are made before
  // any work is queued.
  const auto word = readReplyWord(responseRaw);
  if (!word) return failedFuture<bool>(CalendarModelError(kBadReplyWordText));
  const bool single = scope.kind == MeetingInvitationReplyScope::Kind::singleOccurrence;
  const auto acc = account(event.accountId);
  // This comes before the organizer check, so a single event that already has the requested status
  // returns false even if it has no organizer. A missing account falls through to the errors
  // below.
  if (acc && single && event.attendeeResponseStatus(*acc) == word->status) return readyFuture(false);
  if (!event.organizer) return failedFuture<bool>(CalendarModelError("Event has no organizer"));
  if (!acc) return failedFuture<bool>(CalendarModelError("account not found for event"));
  std::vector<CalendarEvent> targets;
  // Occurrences that already have the requested status are left out. In a range of five with two
  // already accepted, accepting answers the other three, and the counts in a later error message
  // are out of three.
  for (const auto& t : eventsForMeetingReplyScope(event, scope))
    if (t.attendeeResponseStatus(*acc) != word->status) targets.push_back(t);
  if (targets.empty()) return readyFuture(false);

  auto promise = startedPromise<bool>();
  auto provider = calendarProviderForAccount(event.accountId);
  // Carries the error as a value next to the count. If the worker threw instead, the number of
  // replies already sent would be lost.
  struct Outcome {
    std::size_t answered = 0;
    std::exception_ptr error;
  };
  const std::string attendee = acc->emailAddress;
  const auto kind = word->kind;
  // Everything is captured by value because the work runs after this method has returned.
  after(model_.runOnCore([provider, targets, attendee, kind, comment] {
          Outcome out;
          for (const auto& t : targets) {
            try {
              CalendarCommandService::respondToMeetingInvitation(provider.get(), attendee, t, kind, comment);
            } catch (...) {
              out.error = std::current_exception();
              // Stopping at the first failure keeps the answered events a prefix of targets, which
              // the split further down depends on.
              break;
            }
            ++out.answered;
          }
          return out;
        }),
        [this, promise, event, targets, single, word = *word, comment, invitationIcs](QFuture<Outcome> done) {
          // This covers a failure of the queued work as a whole. A reply that the provider refused
          // arrives in outcome.error instead.
          if (auto error = failureOf(done)) return fail(promise, error);
          const Outcome outcome = done.result();
          if (!outcome.error) {
            // The refresh result is ignored on purpose of the contract: the reply has gone out, so
            // a failed refresh still finishes with true.
            after(refreshCalendar(), [promise](QFuture<void>) { finishWith(promise, true); });
            return;
          }
          // A range never falls back to mail. If nothing was answered, the provider's error is
          // passed on unchanged.
          if (!single) {
            if (outcome.answered == 0) return fail(promise, outcome.error);
            // Part of the range went out: say exactly which occurrences did and which did not.
            std::vector<CalendarEvent> answered(targets.begin(), targets.begin() + outcome.answered);
            // With five targets and a failure on the third, answered is 2: the first two go into
            // answered, and the failed one plus the two that were not tried go into rest.
            std::vector<CalendarEvent> rest(targets.begin() + outcome.answered, targets.end());
            const auto z = zone();
            QStringList answeredText, restText;
            for (const auto& e : answered) answeredText << occurrenceText(e, z);
            for (const auto& e : rest) restText << occurrenceText(e, z);
            // The two counts are filled in first and the three texts in a single arg() call. Qt
            // replaces those together, so a "%1" inside an error text is not taken for a
            // placeholder.
            const QString message = QStringLiteral("Answered %1 of %2 occurrences (%3). Not answered: %4. %5")
                                        .arg(answered.size())
                                        .arg(targets.size())
                                        .arg(answeredText.join(QStringLiteral(", ")), restText.join(QStringLiteral(", ")),
                                             userText(outcome.error));
            // The vectors are moved into the error, so the message, which uses their sizes and
            // texts, has to be built before this.
            auto error = std::make_exception_ptr(
                MeetingRangeReplyError(message.toStdString(), std::move(answered), std::move(rest), outcome.error));
            // The refresh runs before the failure is reported, because some occurrences did
            // change. Its own outcome does not replace the range error.
            after(refreshCalendar(), [promise, error](QFuture<void>) { fail(promise, error); });
            return;
          }
          ProviderError::Case which{};
          // For a single occurrence, a ProviderError other than capabilityMismatch is final and
          // goes to the caller. A capabilityMismatch, or an exception that is not a ProviderError,
          // leads on to the mail reply.
          if (isProviderError(outcome.error, &which)) {
            if (which != ProviderError::Case::capabilityMismatch) return fail(promise, outcome.error);
            log(AppLogLevel::warning, kMeetingReply, QStringLiteral("Native meeting reply unavailable; falling back to iTIP email."));
          } else {
            log(AppLogLevel::warning, kMeetingReply,
                QStringLiteral("Native meeting reply failed; falling back to iTIP email: ") + describe(outcome.error));
          }
          // The promise passes to replyByMail, which finishes or fails it, so nothing here may
          // touch it afterwards.
          replyByMail(promise, event, word, comment, invitationIcs);
        });
  return promise->future();
}

// Fills the parts that a plain reply and a proposal have in common. The caller still sets
// partstat, subject and body. The event must have an organizer, since it is dereferenced here;
// both reply paths check that first.
MeetingReplyMail CalendarModel::replyMailFor(const CalendarEvent& event, const Account& acc, const std::string& uid,
                                             const std::optional<std::string>& invitationIcs) const {
  MeetingReplyMail reply;
  reply.uid = uid;
  // An event without a sequence number is answered as sequence 0.
  reply.sequence = event.icalSequence.value_or(0);
  reply.organizer = *event.organizer;
  reply.attendee = identity(acc);
  reply.invitationIcs = invitationIcs;
  // One occurrence of a series (the series itself carries the rule): named by its start, so that
  // the organizer's calendar does not take the answer for the whole series.
  const bool rule = event.recurrenceRule && !text::trimmed(*event.recurrenceRule).empty();
  // An instance without a rule that shares its UID with others is named by its start. A one-off
  // meeting, or the event that holds the rule, leaves occurrenceStart unset, and the answer then
  // applies to the whole meeting.
  if (!rule && isRecurringMeetingForReply(event)) {
    reply.occurrenceStart = event.start;
    reply.occurrenceAllDay = event.allDay;
  }
  return reply;
}

// Gets the invitation text for a reply and passes it to next. A text already given is used as is,
// and only events from the mail invite calendar are looked up in the store. In the other cases
// next runs at once, before this method returns, so callers must not count on it running later.
void CalendarModel::withInvitation(const CalendarEvent& event, std::optional<std::string> invitationIcs,
                                   std::function<void(std::optional<std::string>)> next) {
  auto store = model_.store();
  if (invitationIcs || !store || event.calendarId != MailCalendarInviteReindex::kMailInviteCalendarId)
    return next(std::move(invitationIcs));
  // The lookup loads and parses a stored message, so it runs on the core. The store's shared
  // handle and the event are copied into the lambda for that.
  after(model_.runOnCore([store, event] { return invitationOfMailEvent(*store, event); }),
        [next = std::move(next)](QFuture<std::optional<std::string>> found) {
          // An invitation that cannot be read now leaves the reply to name the event's own occurrence.
          next(!failureOf(found) && found.resultCount() > 0 ? found.result() : std::nullopt);
        });
}

// The mail path for a single reply. It owns the promise from here on and takes its arguments by
// value, because the callbacks use them after the caller has returned.
void CalendarModel::replyByMail(std::shared_ptr<QPromise<bool>> promise, CalendarEvent event, MeetingReplyWord word,
                                std::optional<std::string> comment, std::optional<std::string> invitationIcs) {
  // The UID is what the reply identifies the meeting by, so a missing or blank one ends the
  // attempt with a message for the user.
  const std::string uid = event.icalUid ? std::string(text::trimmed(*event.icalUid)) : std::string();
  if (uid.empty())
    return failWith(promise, CalendarModelError("This event has no calendar UID yet. Try Refresh calendar, or respond "
                                                "from the original mail invite."));
  const auto acc = account(event.accountId);
  if (!acc) return failWith(promise, CalendarModelError("account not found for event"));
  withInvitation(event, std::move(invitationIcs), [this, promise, event, word, comment, uid](std::optional<std::string> ics) {
    // Looked up again because reading the invitation may take a while and the account can be gone
    // by then. The check above only spares the lookup when it is already missing.
    const auto acc = account(event.accountId);
    if (!acc) return failWith(promise, CalendarModelError("account not found for event"));
    MeetingReplyMail reply = replyMailFor(event, *acc, uid, ics);
    reply.partstat = word.partstat;
    reply.subject = meetingReplySubject(word.subjectLabel, event.title);
    reply.bodyPlain = comment.value_or(std::string());
    after(sendReplyMail(event.accountId, std::move(reply)), [this, promise](QFuture<void> sent) {
      if (auto error = failureOf(sent)) return fail(promise, error);
      // As on the provider path, the sent mail decides the result and a failed refresh does not
      // undo it.
      after(refreshCalendar(), [promise](QFuture<void>) { finishWith(promise, true); });
    });
  });
}

// ---------------------------------------------------------------- decline with a proposed time

std::string CalendarModel::declineProposalBody(Instant start, Instant end, const std::optional<std::string>& comment,
                                               const QTimeZone& zone, const QLocale& locale) {
  // Both lines carry the full date as well as the time, so a proposal that runs past midnight
  // stays clear. The zone and locale come from the caller, which keeps the text independent of the
  // system settings.
  auto format = [&](Instant at) {
    const auto local = calendar_day::toDateTime(at, zone);
    return (locale.toString(local.date(), QLocale::LongFormat) + QStringLiteral(" ") +
            locale.toString(local.time(), QLocale::ShortFormat))
        .toStdString();
  };
  std::string body = "I cannot attend at the scheduled time and propose the following alternative:\n\n";
  body += "Proposed start: " + format(start) + "\n";
  body += "Proposed end:   " + format(end) + "\n\n";
  if (comment) {
    const auto trimmed = text::trimmed(*comment);
    // A comment of nothing but whitespace adds no paragraph.
    if (!trimmed.empty()) body += std::string(trimmed) + "\n\n";
  }
  return body;
}

QFuture<void> CalendarModel::sendDeclineWithProposedNewTimeForCalendarEvent(const CalendarEvent& event,
                                                                            Instant proposedStart, Instant proposedEnd,
                                                                            const std::optional<std::string>& comment,
                                                                            const std::optional<std::string>& invitationIcs) {
  if (event.allDay)
    return failedFuture<void>(CalendarModelError("Proposing a new time is only supported for timed meetings."));
  // Equal times are refused too: a proposal needs a positive length.
  if (!(proposedEnd > proposedStart))
    return failedFuture<void>(CalendarModelError("Proposed end must be after proposed start."));
  const auto acc = account(event.accountId);
  if (!acc) return failedFuture<void>(CalendarModelError("account not found for event"));
  auto promise = startedPromise<void>();
  auto provider = calendarProviderForAccount(event.accountId);
  const std::string attendee = acc->emailAddress;
  // The native decline is tried before organizer and UID are checked, because only the mail path
  // needs those two from this method.
  after(model_.runOnCore([provider, attendee, event, proposedStart, proposedEnd, comment] {
          CalendarCommandService::declineInvitationProposingNewTime(provider.get(), attendee, event, proposedStart,
                                                                    proposedEnd, comment);
        }),
        [this, promise, event, proposedStart, proposedEnd, comment, invitationIcs](QFuture<void> done) {
          auto error = failureOf(done);
          if (!error) {
            after(refreshCalendar(), [promise](QFuture<void>) { finish(promise); });
            return;
          }
          ProviderError::Case which{};
          // The two branches differ only in what they log. Every native failure goes on to the
          // mail path here, unlike a plain reply, where most provider errors are final.
          if (isProviderError(error, &which) && which == ProviderError::Case::capabilityMismatch)
            log(AppLogLevel::warning, kMeetingReply,
                QStringLiteral("Native decline with proposed new time unavailable (") + QString::fromStdString(carriedMessage(error).value_or(std::string())) +
                    QStringLiteral("); falling back to iTIP email if possible."));
          else
            log(AppLogLevel::warning, kMeetingReply,
                QStringLiteral("Calendar decline with proposed new time failed; falling back to other paths: ") +
                    describe(error));
          // This check must stay ahead of replyMailFor, which dereferences the organizer.
          if (!event.organizer) return failWith(promise, CalendarModelError("Event has no organizer"));
          const std::string uid = event.icalUid ? std::string(text::trimmed(*event.icalUid)) : std::string();
          if (uid.empty())
            return failWith(promise,
                            CalendarModelError("This event has no calendar UID for an email reply. Try Refresh calendar, "
                                               "or use a calendar account that supports native decline with a proposed "
                                               "time (Microsoft 365, Google, or on\u2011prem Exchange via EWS)."));
          withInvitation(event, invitationIcs, [this, promise, event, proposedStart, proposedEnd, comment,
                                                uid](std::optional<std::string> ics) {
            // The account is read afresh, since it may have been removed while the native attempt
            // and the invitation lookup were running.
            const auto acc = account(event.accountId);
            if (!acc) return failWith(promise, CalendarModelError("account not found for event"));
            MeetingReplyMail reply = replyMailFor(event, *acc, uid, ics);
            reply.partstat = "DECLINED";
            reply.proposedStart = proposedStart;
            reply.proposedEnd = proposedEnd;
            reply.subject = meetingReplySubject("Declined (new time proposed)", event.title);
            // The times are written in the model's zone and the system locale, as they are when
            // the mail is built.
            reply.bodyPlain = declineProposalBody(proposedStart, proposedEnd, comment, zone(), QLocale::system());
            after(sendReplyMail(event.accountId, std::move(reply)), [this, promise](QFuture<void> sent) {
              if (auto failure = failureOf(sent)) return fail(promise, failure);
              after(refreshCalendar(), [promise](QFuture<void>) { finish(promise); });
            });
          });
        });
  return promise->future();
}

// ---------------------------------------------------------------- replies to an invitation in a message

QFuture<void> CalendarModel::automationMeetingReply(const MessageID& messageId, const std::string& responseRaw,
                                                    const std::optional<std::string>& comment) {
  // Answers an invitation straight from a message, by mail only: no calendar provider is asked,
  // and the calendar is not refreshed afterwards.
  const auto word = readReplyWord(responseRaw);
  if (!word) return failedFuture<void>(CalendarModelError(kBadReplyWordText));
  auto promise = startedPromise<void>();
  auto store = model_.store();
  // May be null. That matters only if the stored copy has no calendar block, so a complete stored
  // message still yields its invitation without a provider.
  std::shared_ptr<MailProvider> mail = hooks_.mailProvider ? hooks_.mailProvider(messageId.accountId) : nullptr;
  // Carries the message, the parsed meeting and the raw block from the core to the callback, so
  // that the callback does no parsing.
  struct Found {
    Message message;
    ParsedMeeting invitation;
    std::string ics;
  };
  after(model_.runOnCore([store, mail, messageId] {
          auto stored = store->loadMessage(messageId);
          if (!stored) throw CalendarModelError("message not found", 404);
          Message message = *stored;
          auto payloads = MailCalendarExtractor::calendarPayloads(message);
          if (payloads.empty()) {
            // The stored copy may lack its calendar part: ask the server for the whole message.
            if (!mail) throw ProviderError::unknown("No mail provider for account");
            message = mail->fetchMessage(messageId);
            // The blocks are read again from the fetched message, which also replaces the stored
            // one in the result.
            payloads = MailCalendarExtractor::calendarPayloads(message);
          }
          // The first block with both an organizer address and a UID is taken and the rest are not
          // looked at. The callback dereferences both fields, so this test is what makes that
          // valid.
          for (const auto& block : payloads) {
            auto parsed = parseFirstVevent(block);
            if (parsed && parsed->organizer && !text::trimmed(parsed->organizer->email).empty() && parsed->uid &&
                !parsed->uid->empty())
              return Found{std::move(message), std::move(*parsed), block};
          }
          throw CalendarModelError("No meeting invite with organizer and UID found in this message");
        }),
        [this, promise, word = *word, comment](QFuture<Found> done) {
          if (auto error = failureOf(done)) return fail(promise, error);
          const Found found = done.result();
          // The account is taken from the message that was found, and the reply is sent from that
          // same account.
          const auto acc = account(found.message.accountId);
          if (!acc) return failWith(promise, CalendarModelError("account not found for message"));
          MeetingReplyMail reply;
          reply.uid = *found.invitation.uid;
          reply.sequence = found.invitation.sequence.value_or(0);
          reply.organizer = *found.invitation.organizer;
          reply.attendee = identity(*acc);
          reply.partstat = word.partstat;
          reply.invitationIcs = found.ics;
          reply.subject = meetingReplySubject(word.subjectLabel, found.invitation.summary.value_or(std::string()));
          // The comment is trimmed here, so a blank one gives an empty body.
          reply.bodyPlain = comment ? std::string(text::trimmed(*comment)) : std::string();
          after(sendReplyMail(found.message.accountId, std::move(reply)), [promise](QFuture<void> sent) {
            if (auto error = failureOf(sent)) return fail(promise, error);
            finish(promise);
          });
        });
  return promise->future();
}

QFuture<void> CalendarModel::sendMeetingInviteMailReply(const MessageID& messageId, const std::string& responseRaw) {
  return automationMeetingReply(messageId, responseRaw, std::nullopt);
}

// ---------------------------------------------------------------- free/busy

QFuture<std::vector<FreeBusyResult>> CalendarModel::fetchFreeBusy(const AccountID& id, std::vector<std::string> attendees,
                                                                  Instant start, Instant end) {
  // An empty list can mean that the account has no calendar provider or that the fetch failed. A
  // failed fetch is only logged as a warning and does not reach the caller as an error.
  auto provider = calendarProviderForAccount(id);
  if (!provider) return readyFuture(std::vector<FreeBusyResult>{});
  auto promise = startedPromise<std::vector<FreeBusyResult>>();
  after(model_.runOnCore([provider, attendees, start, end] { return CalendarCommandService::fetchFreeBusy(*provider, attendees, start, end); }),
        [this, promise, attendees](QFuture<std::vector<FreeBusyResult>> done) {
          if (auto error = failureOf(done)) {
            log(AppLogLevel::warning, kFreeBusy, QStringLiteral("Free/busy fetch failed: ") + describe(error));
            return finishWith(promise, std::vector<FreeBusyResult>{});
          }
          // The requested attendees are passed along with the fetched results, which is why the
          // callback keeps its own copy of the list.
          finishWith(promise, FreeBusyResult::merging(attendees, done.result()));
        });
  return promise->future();
}

}  // namespace tovrin_app
