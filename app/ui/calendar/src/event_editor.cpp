/*
 * Holds one calendar event taken from a shared draft and drives the sheet that shows it, answers
 * its invitation, edits it, deletes it and checks who is free. loadFromDraft copies the draft's
 * event into event_, from which the detail view and the forms are read. Actions set a busy flag,
 * emit changed(), hand the work to CalendarModel and pick up the result in a futures::then
 * callback. Success ends in closeDraft, which clears the shared draft and not event_. Form changes
 * go through scheduleFreeBusyFetch, where a timer and a generation counter keep late availability
 * answers from replacing newer ones.
 */
#include "tovrin_app_ui_calendar/event_editor.hpp"

#include <QDesktopServices>
#include <QLocale>
#include <QUrl>

#include <algorithm>
#include <set>

#include "tovrin_app/text.hpp"
#include "tovrin_app_calendar/calendar_day.hpp"
#include "tovrin_app_platform/app_clock.hpp"
#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app_security/trust_texts.hpp"
#include "tovrin_app_ui_calendar/event_description.hpp"
#include "tovrin_app_shell/free_busy_timeline.hpp"
#include "tovrin_app/user_text.hpp"

namespace tovrin_app {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

using futures::failureOf;

std::vector<std::string> addressesIn(const QString& text) {
  std::vector<std::string> out;
  for (const auto& piece : text.split(u',', Qt::SkipEmptyParts)) {
    const std::string trimmed(text::trimmed(piece.toStdString()));
    if (trimmed.find('@') != std::string::npos) out.push_back(trimmed);
  }
  return out;
}

}  // namespace

// Single shot matters because scheduleFreeBusyFetch restarts the timer on each edit, so a burst of
// edits ends in one timeout. The lambda reads the generation when the timer fires, not when it was
// started, and so asks on behalf of the latest edit.
EventEditor::EventEditor(QObject* parent) : QObject(parent) {
  freeBusyTimer_.setSingleShot(true);
  freeBusyTimer_.setInterval(kFreeBusyDebounceMs);
  connect(&freeBusyTimer_, &QTimer::timeout, this, [this] { runFreeBusyFetch(freeBusyGeneration_); });
}

// qobject_cast gives null for a null pointer and for an object of another type, so both detach the
// editor, and loadFromDraft then empties event_. The early return for the same model avoids a
// needless reset of a sheet in use.
void EventEditor::setCalendarObject(QObject* object) {
  auto* calendar = qobject_cast<CalendarModel*>(object);
  if (calendar == calendar_) return;
  // Without this the previous model's requests object would go on calling loadFromDraft after the
  // switch.
  if (draftConnection_) disconnect(draftConnection_);
  calendar_ = calendar;
  if (calendar_)
    draftConnection_ = connect(calendar_->appModel().requests(), &InterfaceRequests::calendarEventEditorChanged, this,
                               [this] { loadFromDraft(); });
  loadFromDraft();
}

// Runs for a new model and for each draft change, including the draft being cleared, which leaves
// event_ empty. The form fields are not touched here, because loadForm fills them when editing
// starts.
void EventEditor::loadFromDraft() {
  std::optional<CalendarEvent> next;
  if (calendar_)
    if (const auto& draft = calendar_->appModel().requests()->calendarEventEditor()) next = draft->event;
  // Every opening starts in the detail view with nothing left over from before.
  event_ = std::move(next);
  editing_ = false;
  replyInFlight_ = false;
  replyError_.clear();
  proposeItem_.reset();
  rangeOpen_ = false;
  confirmDeleteRequested_ = false;
  saving_ = false;
  emit changed();
}

// A value here implies that event_ is set. badgeText, canEdit, viewerStatus and others rely on
// that and dereference event_ after checking just the account, so the test of event_ must stay.
std::optional<Account> EventEditor::account() const {
  if (!calendar_ || !event_) return std::nullopt;
  return calendar_->account(event_->accountId);
}

QTimeZone EventEditor::zone() const { return calendar_ ? calendar_->zone() : AppClock::zone(); }

Instant EventEditor::instant(const QDateTime& at) const { return calendar_day::toInstant(at); }

QDateTime EventEditor::dateTime(Instant at) const { return calendar_day::toDateTime(at, zone()); }

// Clears the draft in the shared requests object and leaves this object's own state alone. The
// reset comes back through the calendarEventEditorChanged connection into loadFromDraft. Without a
// calendar it does nothing.
void EventEditor::closeDraft() {
  if (calendar_) calendar_->appModel().requests()->setCalendarEventEditor(std::nullopt);
}

void EventEditor::close() { closeDraft(); }

// ---------------------------------------------------------------- detail view

QString EventEditor::title() const { return event_ ? q(event_->title) : QString(); }

QString EventEditor::timeLabel() const { return event_ && event_->allDay ? QStringLiteral("Date") : QStringLiteral("Time"); }

// A timed event gives two lines, start and end, in the calendar's zone. An all-day event gives one
// line with its first date.
QStringList EventEditor::timeLines() const {
  if (!event_) return {};
  const QLocale locale;
  auto full = [&](Instant at) {
    const auto local = dateTime(at);
    return locale.toString(local.date(), QLocale::LongFormat) + QStringLiteral(" ") +
           locale.toString(local.time(), QLocale::ShortFormat);
  };
  // allDayDate works without a zone on purpose. Going through dateTime would turn midnight UTC of
  // 9 March into the evening of 8 March for a viewer in New York.
  if (event_->allDay) return {locale.toString(allDayDate(event_->start), QLocale::LongFormat)};
  return {full(event_->start), full(event_->end)};
}

QString EventEditor::location() const { return event_ && event_->location ? q(*event_->location) : QString(); }
bool EventEditor::hasLocation() const { return event_ && event_->location && !event_->location->empty(); }

QString EventEditor::organizerText() const {
  if (!event_ || !event_->organizer) return {};
  return q(event_->organizer->name ? *event_->organizer->name : event_->organizer->email);
}

QVariantList EventEditor::attendeeRows() const {
  QVariantList rows;
  if (!event_) return rows;
  std::set<std::string> mine;
  if (const auto acc = account()) {
    for (const auto& a : {std::optional<std::string>(acc->emailAddress), acc->delegatedMailboxOwnerEmail})
      if (a) {
        auto key = text::lowercased(text::trimmed(*a));
        // An empty key would mark attendees with a blank address as the viewer.
        if (!key.empty()) mine.insert(key);
      }
  }
  for (const auto& attendee : event_->attendees) {
    const bool you = mine.count(text::lowercased(text::trimmed(attendee.address.email))) != 0;
    const QString name = q(attendee.address.name ? *attendee.address.name : attendee.address.email);
    const QString response = q(std::string(organizerListLabel(attendee.responseStatus)));
    // Text for screen readers, put together from full sentences so that the parts are read with
    // pauses: "You. Ann. Optional participant. Response status: ", then the label and a full stop.
    QString spoken = (you ? QStringLiteral("You. ") : QString()) + name + QStringLiteral(". ") +
                     (attendee.isOptional ? QStringLiteral("Optional participant. ") : QString()) +
                     QStringLiteral("Response status: ") + response + QStringLiteral(".");
    rows.push_back(QVariantMap{{QStringLiteral("name"), name},
                               {QStringLiteral("you"), you},
                               {QStringLiteral("optional"), attendee.isOptional},
                               {QStringLiteral("response"), response},
                               {QStringLiteral("accessibleName"), spoken}});
  }
  return rows;
}

// Any state other than free reads as Busy, and so does having no event.
QString EventEditor::showAsText() const {
  return event_ && event_->showAs == CalendarEventShowAs::free ? QStringLiteral("Free") : QStringLiteral("Busy");
}

QString EventEditor::delegationLabel() const {
  const auto acc = account();
  if (!acc || !acc->delegatedMailboxOwnerEmail) return {};
  const auto owner = text::trimmed(*acc->delegatedMailboxOwnerEmail);
  return owner.empty() ? QString() : QStringLiteral("Managing calendar for ") + q(std::string(owner));
}

// Empty when the viewer organizes the event, is not among the attendees, or has a status that
// isDecisiveViewerRSVP does not accept. Using event_ unchecked is fine here because acc implies
// it.
QString EventEditor::badgeText() const {
  const auto acc = account();
  if (!acc || event_->isOrganizer(*acc)) return {};
  const auto status = event_->attendeeResponseStatus(*acc);
  if (!status || !isDecisiveViewerRSVP(*status)) return {};
  return q(std::string(organizerListLabel(*status)));
}

bool EventEditor::isMailInvite() const { return event_ && event_->calendarId == CalendarModel::kMailInviteCalendarId; }

// The gate for startEditing, save, deleteEvent and the conflict list. It also decides against the
// response controls, so an editable event does not show them.
bool EventEditor::canEdit() const {
  const auto acc = account();
  return acc && !isMailInvite() && event_->canOpenFullCalendarEditor(*acc);
}

QString EventEditor::descriptionHtml() const {
  if (!event_ || !event_->description || event_->description->empty()) return {};
  return event_description::renderBody(q(*event_->description));
}

// The local lambda named text hides the text namespace inside this method. It converts the
// optional strings and keeps a missing one missing instead of making it empty.
QStringList EventEditor::joinLinkLines() const {
  if (!event_) return {};
  const auto acc = account();
  const auto text = [](const std::optional<std::string>& s) { return s ? std::optional<QString>(q(*s)) : std::nullopt; };
  return JoinUrlIntegrity::chipLines(event_->organizer, acc ? q(acc->emailAddress) : QStringLiteral("(unknown account)"),
                                     text(event_->location), text(event_->description));
}

// ---------------------------------------------------------------- response controls

bool EventEditor::showResponseControls() const { return event_ && event_->organizer && !canEdit() && !isMailInvite(); }

bool EventEditor::hasUid() const { return event_ && event_->icalUid && !event_->icalUid->empty(); }

// Returns the raw status word, not the display label, because responseHelp compares it with words
// such as "accepted". Empty means there is no account or no matching attendee.
QString EventEditor::viewerStatus() const {
  const auto acc = account();
  if (!acc) return {};
  const auto status = event_->attendeeResponseStatus(*acc);
  return status ? q(std::string(rawValue(*status))) : QString();
}

QString EventEditor::responseHelp(const QString& entry) const {
  if (entry == u"declineMenu")
    return QStringLiteral("Decline only the occurrence you opened, or choose a date range for this recurring series.");
  struct Entry {
    const char* word;
    const char* status;
    const char* send;
  };
  // word is the name the view passes in, status is the raw value viewerStatus returns for that
  // answer, and send is the help shown when the answer would be new. For "accept" with the status
  // "accepted" the help becomes "You are already shown as accepted (last calendar sync)." An entry
  // outside the table gets an empty text.
  static const Entry entries[] = {{"accept", "accepted", "Send accept to the organizer."},
                                  {"tentative", "tentative", "Send tentative accept to the organizer."},
                                  {"decline", "declined", "Send decline to the organizer."}};
  for (const auto& e : entries) {
    if (entry != QLatin1String(e.word)) continue;
    if (viewerStatus() == QLatin1String(e.status))
      return QStringLiteral("You are already shown as %1 (last calendar sync).").arg(QLatin1String(e.status));
    return QString::fromLatin1(e.send);
  }
  return {};
}

bool EventEditor::recurring() const { return event_ && calendar_ && calendar_->isRecurringMeetingForReply(*event_); }

bool EventEditor::canProposeNewTime() const { return event_ && !event_->allDay && !replyInFlight_; }

// Answers for the opened occurrence alone; sendRangeDecline covers a span of dates. replyInFlight_
// blocks a second reply and also turns canProposeNewTime off until the answer is in.
void EventEditor::reply(const QString& word) {
  if (!event_ || !calendar_ || replyInFlight_) return;
  replyError_.clear();
  replyInFlight_ = true;
  emit changed();
  auto sent = calendar_->sendMeetingReplyForCalendarEvent(
      *event_, word.toStdString(), MeetingInvitationReplyScope::singleOccurrence(), std::nullopt);
  futures::then(this, sent, [this](QFuture<bool> done) {
    replyInFlight_ = false;
    // failureOf has to come first, since result() on a failed QFuture rethrows the stored
    // exception. A result of false closes nothing and sets no error; the sheet stays as it was.
    if (auto error = failureOf(done))
      replyError_ = userText(error);
    else if (done.result())
      return closeDraft();
    emit changed();
  });
}

// The proposal starts from the event's present times. Whether proposeItem_ holds a value is what
// marks the panel as open, and its copy of the event is the one sendProposal sends.
void EventEditor::openPropose() {
  if (!event_ || event_->allDay) return;
  proposedStart_ = dateTime(event_->start);
  proposedEnd_ = dateTime(event_->end);
  proposeComment_.clear();
  proposeError_.clear();
  proposeSending_ = false;
  proposeItem_.emplace(*event_);
  emit changed();
}

void EventEditor::closePropose() {
  proposeItem_.reset();
  emit changed();
}

void EventEditor::sendProposal() {
  if (!proposeItem_ || !calendar_ || !canSendProposal()) return;
  proposeError_.clear();
  proposeSending_ = true;
  emit changed();
  const std::string trimmed(text::trimmed(proposeComment_.toStdString()));
  // A comment made of blanks is sent as no comment at all.
  const std::optional<std::string> comment = trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
  auto sent = calendar_->sendDeclineWithProposedNewTimeForCalendarEvent(proposeItem_->event, instant(proposedStart_),
                                                                        instant(proposedEnd_), comment);
  futures::then(this, sent, [this](QFuture<void> done) {
    proposeSending_ = false;
    if (auto error = failureOf(done)) {
      proposeError_ = userText(error);
      emit changed();
      return;
    }
    proposeItem_.reset();
    closeDraft();
  });
}

void EventEditor::openRange() {
  if (!event_) return;
  // An all-day event's range runs over its own dates: from its first through its last.
  rangeStart_ = dateTime(event_->shownStart(zone()));
  rangeEnd_ = dateTime(event_->shownEnd(zone()));
  // The stored end is the day after the last one, so an event on 9 to 11 March ends on the 12th
  // and one day is taken off. addDays steps by calendar date, which holds across a clock change.
  // The max keeps the end from falling before the start when both are the same day.
  if (event_->allDay) rangeEnd_ = std::max(rangeStart_, rangeEnd_.addDays(-1));
  rangeError_.clear();
  rangeSending_ = false;
  rangeOpen_ = true;
  emit changed();
}

void EventEditor::closeRange() {
  rangeOpen_ = false;
  emit changed();
}

// Uses the same call as reply, with the word fixed to "decline" and a date range as the scope. A
// failure keeps the panel open with its dates, so the user can read the message and try again.
void EventEditor::sendRangeDecline() {
  if (!event_ || !calendar_ || !canDeclineRange()) return;
  rangeError_.clear();
  rangeSending_ = true;
  emit changed();
  auto sent = calendar_->sendMeetingReplyForCalendarEvent(
      *event_, "decline", MeetingInvitationReplyScope::dateRange(instant(rangeStart_), instant(rangeEnd_)),
      std::nullopt);
  futures::then(this, sent, [this](QFuture<bool> done) {
    rangeSending_ = false;
    if (auto error = failureOf(done)) {
      rangeError_ = userText(error);  // names the occurrences answered and those not
    } else if (done.result()) {
      rangeOpen_ = false;
      return closeDraft();
    }
    emit changed();
  });
}

// ---------------------------------------------------------------- edit form

void EventEditor::startEditing() {
  if (!canEdit()) return;
  // Set before loadForm, whose changed() then announces the new mode and the filled form together.
  editing_ = true;
  loadForm();
}

void EventEditor::cancelEditing() {
  editing_ = false;
  saving_ = false;
  validationError_.clear();
  confirmDeleteRequested_ = false;
  // Makes an availability answer that is still on its way count as outdated, so runFreeBusyFetch's
  // callback drops it.
  ++freeBusyGeneration_;
  emit changed();
}

// Overwrites unsaved input with the event's values. While formAllDay_ is true, formEnd_ is the
// midnight after the last day; formEndShown and setFormEndShown translate between that and the day
// the user sees.
void EventEditor::loadForm() {
  if (!event_) return;
  formTitle_ = q(event_->title);
  formLocation_ = event_->location ? q(*event_->location) : QString();
  formNotes_ = event_->description ? q(*event_->description) : QString();
  formAllDay_ = event_->allDay;
  // The form picks days as this zone's midnights; an all-day event keeps its dates.
  formStart_ = dateTime(event_->shownStart(zone()));
  formEnd_ = dateTime(event_->shownEnd(zone()));
  formShowAs_ = q(std::string(rawValue(event_->showAs)));
  QStringList addresses;
  for (const auto& a : event_->attendees) addresses << q(a.address.email);
  // Names are lost in this text. editedEvent finds them again by address, so the addresses must
  // survive the join here and the split in addressesIn.
  attendeesText_ = addresses.join(QStringLiteral(", "));
  freeBusyResults_.clear();
  validationError_.clear();
  emit changed();
  scheduleFreeBusyFetch();
}

// Turning the switch on takes the whole day of the start and drops the old end: 10 March 14:00 to
// 15:00 becomes 10 March 00:00 to 11 March 00:00. Turning it off leaves those midnights in place.
void EventEditor::setFormAllDay(bool allDay) {
  if (allDay == formAllDay_) return;
  formAllDay_ = allDay;
  if (allDay) {
    const auto z = zone();
    const Instant dayStart = calendar_day::startOfDay(instant(formStart_), z);
    // The next midnight comes from the calendar, because a day with a clock change has 23 or 25
    // hours. Adding 24 hours is the fallback for when no next day can be worked out.
    const auto next = calendar_day::startOfDayAdding(dayStart, 1, z);
    formStart_ = dateTime(dayStart);
    formEnd_ = dateTime(next ? *next : dayStart + std::chrono::hours(24));
  }
  validationError_.clear();
  emit changed();
  scheduleFreeBusyFetch();
}

// The end does not move along, so the start may pass it for a while. save and runFreeBusyFetch
// therefore check the order themselves.
void EventEditor::setFormStart(const QDateTime& at) {
  if (at == formStart_) return;
  formStart_ = at;
  emit changed();
  scheduleFreeBusyFetch();
}

void EventEditor::setFormEnd(const QDateTime& at) {
  if (at == formEnd_) return;
  formEnd_ = at;
  emit changed();
  scheduleFreeBusyFetch();
}

// For an all-day event on Monday to Wednesday, formEnd_ is Thursday 00:00 and this returns
// Wednesday.
QDateTime EventEditor::formEndShown() const {
  if (!formAllDay_) return formEnd_;
  return dateTime(calendar_day::allDayLastDay(instant(formEnd_), zone()));
}

void EventEditor::setFormEndShown(const QDateTime& at) {
  if (!formAllDay_) return setFormEnd(at);
  // The reverse of formEndShown: picking Friday stores Saturday 00:00. An invalid date is ignored
  // here.
  if (at.isValid()) setFormEnd(dateTime(calendar_day::allDayEndAfter(instant(at), zone())));
}

void EventEditor::setAttendeesText(const QString& text) {
  if (text == attendeesText_) return;
  attendeesText_ = text;
  emit changed();
  scheduleFreeBusyFetch();
}

// Needs event_ to be set, which save checks. Starting from a copy keeps what the form does not
// show, such as the ids and the organizer.
CalendarEvent EventEditor::editedEvent() const {
  CalendarEvent e = *event_;
  e.title = formTitle_.isEmpty() ? std::string("(no title)") : formTitle_.toStdString();
  auto optionalText = [](const QString& text) -> std::optional<std::string> {
    // Trimming just decides whether there is any text. What is stored keeps its outer spaces.
    if (text::trimmed(text.toStdString()).empty()) return std::nullopt;
    return text.toStdString();
  };
  e.location = optionalText(formLocation_);
  e.description = optionalText(formNotes_);
  e.allDay = formAllDay_;
  e.start = instant(formStart_);
  e.end = instant(formEnd_);
  // Turns the form's local midnights back into the stored all-day form. Left as it is, midnight of
  // 10 March in Berlin would be 23:00 UTC on 9 March.
  if (e.allDay) {
    e.start = allDayInstantFromLocal(e.start, zone());
    e.end = allDayInstantFromLocal(e.end, zone());
  }
  e.showAs = formShowAs_ == u"free" ? CalendarEventShowAs::free : CalendarEventShowAs::busy;
  // Known attendees keep their name, answer and optional flag; new ones start unanswered.
  std::map<std::string, CalendarAttendee> known;
  for (const auto& a : event_->attendees) known.emplace(text::lowercased(a.address.email), a);
  e.attendees.clear();
  for (const auto& address : addressesIn(attendeesText_)) {
    auto it = known.find(text::lowercased(address));
    // The lookup ignores case, so retyping an address in other letters keeps the person's answer,
    // while the address itself is stored as typed below.
    CalendarAttendee a = it != known.end() ? it->second : CalendarAttendee{};
    if (it == known.end()) a.address.name.reset();
    a.address.email = address;
    e.attendees.push_back(std::move(a));
  }
  return e;
}

void EventEditor::save() {
  if (!event_ || !calendar_ || saving_ || !canEdit()) return;
  // Equal times are refused too. For an all-day event this still allows a single day, because its
  // end is the following midnight.
  if (!(formEnd_ > formStart_)) {
    validationError_ = QStringLiteral("End time must be after start time.");
    emit changed();
    return;
  }
  saving_ = true;
  validationError_.clear();
  emit changed();
  // The form stays open until the save is known: a failure keeps every edit on screen.
  futures::then(this, calendar_->updateCalendarEvent(editedEvent()), [this](QFuture<std::optional<QString>> done) {
    saving_ = false;
    // There are two ways to fail: the future carries an error, or it finishes with a message as
    // its result. An empty optional means the event was saved.
    std::optional<QString> failure;
    if (auto error = failureOf(done))
      failure = userText(error);
    else
      failure = done.result();
    if (!failure) return closeDraft();
    validationError_ = *failure;
    emit changed();
  });
}

// The ending follows the count: "1 attendee", but "0 attendees" and "3 attendees".
QString EventEditor::confirmDeleteText() const {
  if (!event_) return {};
  const auto n = event_->attendees.size();
  return QStringLiteral("Deleting \u201c%1\u201d cancels it for %2 attendee%3. Delete and send the cancellation?")
      .arg(q(event_->title))
      .arg(n)
      .arg(n == 1 ? QString() : QStringLiteral("s"));
}

// May take two calls. The first, with false, can stop at raising confirmDeleteRequested_; the view
// then asks and calls again with true. The flag is passed on to deleteCalendarEvent as well.
void EventEditor::deleteEvent(bool attendeesCancellationConfirmed) {
  if (!event_ || !calendar_ || !canEdit()) return;
  if (!attendeesCancellationConfirmed && calendar_->deleteNeedsConfirmation(*event_)) {
    confirmDeleteRequested_ = true;
    emit changed();
    return;
  }
  confirmDeleteRequested_ = false;
  // Shared with save, so a delete cannot start while a save is running, nor the other way round.
  if (saving_) return;
  // The editor stays open until the answer: a failed delete is shown here, the event kept.
  saving_ = true;
  validationError_.clear();
  emit changed();
  futures::then(this, calendar_->deleteCalendarEvent(*event_, attendeesCancellationConfirmed),
                [this](QFuture<bool> done) {
                  saving_ = false;
                  if (auto error = failureOf(done)) {
                    validationError_ = userText(error);
                    emit changed();
                    return;
                  }
                  // A future can finish without a result, and result() must not be read then. That
                  // case and a false result leave the editor open without an error text.
                  if (done.resultCount() > 0 && done.result()) return closeDraft();
                  emit changed();
                });
}

void EventEditor::dismissDeleteConfirmation() {
  confirmDeleteRequested_ = false;
  emit changed();
}

// ---------------------------------------------------------------- availability

std::vector<std::string> EventEditor::freeBusyAddresses() const {
  std::vector<std::string> list = addressesIn(attendeesText_);
  if (list.empty() && event_)
    for (const auto& a : event_->attendees) {
      const std::string trimmed(text::trimmed(a.address.email));
      if (trimmed.find('@') != std::string::npos) list.push_back(trimmed);
    }
  auto appendOnce = [&](std::optional<std::string> address) {
    if (!address) return;
    const std::string trimmed(text::trimmed(*address));
    if (trimmed.find('@') == std::string::npos) return;
    const auto key = text::lowercased(trimmed);
    if (std::none_of(list.begin(), list.end(), [&](const std::string& s) { return text::lowercased(s) == key; }))
      list.push_back(trimmed);
  };
  if (event_ && event_->organizer) appendOnce(event_->organizer->email);
  if (const auto acc = account()) appendOnce(acc->emailAddress);
  return list;
}

// Raising the generation outdates a request already sent, and start() on a running timer begins
// the wait again. Without an event there is nothing to ask, so old results go at once.
void EventEditor::scheduleFreeBusyFetch() {
  ++freeBusyGeneration_;
  if (!event_) {
    freeBusyResults_.clear();
    emit changed();
    return;
  }
  freeBusyTimer_.start();
}

void EventEditor::runFreeBusyFetch(quint64 generation) {
  if (!event_ || !calendar_ || generation != freeBusyGeneration_) return;
  const auto addresses = freeBusyAddresses();
  if (addresses.empty() || !(formEnd_ > formStart_)) {
    freeBusyResults_.clear();
    emit changed();
    return;
  }
  const auto z = zone();
  // Asks for the whole local day of the start, not just the meeting's own hours, so the answer
  // also covers other times on that day.
  const Instant dayStart = calendar_day::startOfDay(instant(formStart_), z);
  const auto next = calendar_day::startOfDayAdding(dayStart, 1, z);
  const Instant windowEnd = next ? *next : instant(formStart_) + std::chrono::hours(24);
  auto fetched = calendar_->fetchFreeBusy(event_->accountId, addresses, dayStart, windowEnd);
  futures::then(this, fetched, [this, generation](QFuture<std::vector<FreeBusyResult>> done) {
    if (generation != freeBusyGeneration_) return;  // a newer edit asks again
    // A failed check shows as no availability data; no error is reported.
    freeBusyResults_ = failureOf(done) ? std::vector<FreeBusyResult>{} : done.result();
    emit changed();
  });
}

// Organizer and own account are left out, since the meeting may itself be what makes them busy.
// All-day events are not checked for conflicts.
std::vector<std::string> EventEditor::freeBusyConflictEmails() const {
  if (!canEdit() || freeBusyResults_.empty() || formAllDay_ || !(formEnd_ > formStart_)) return {};
  std::set<std::string> excluded;
  if (event_->organizer) excluded.insert(event_->organizer->email);
  if (const auto acc = account()) excluded.insert(acc->emailAddress);
  return emailsWithKnownBusyOverlap(freeBusyResults_, instant(formStart_), instant(formEnd_), excluded, formAllDay_);
}

QString EventEditor::conflictText() const {
  const auto emails = freeBusyConflictEmails();
  if (emails.empty()) return {};
  QStringList list;
  for (const auto& e : emails) list << q(e);
  return QStringLiteral("May conflict with: ") + list.join(QStringLiteral(", ")) +
         QStringLiteral(" (from last availability check).");
}

QVariantList EventEditor::freeBusyRows() const {
  if (!event_) return {};
  const auto acc = account();
  return free_busy_timeline::rows(freeBusyResults_, instant(formStart_), instant(formEnd_), zone(),
                                  acc ? q(acc->emailAddress) : QString());
}

QVariantList EventEditor::timelineMarkers() const {
  if (!event_) return {};
  return free_busy_timeline::markers(instant(formStart_), instant(formEnd_), zone(), QLocale());
}

double EventEditor::slotStartFraction() const {
  return event_ ? free_busy_timeline::startFraction(instant(formStart_), instant(formEnd_), zone()) : 0;
}

double EventEditor::slotWidthFraction() const {
  return event_ ? free_busy_timeline::widthFraction(instant(formStart_), instant(formEnd_), zone()) : 0;
}

// Sets both fields directly instead of calling the two setters, which gives one changed() and
// avoids showing the new start with the old end. The window is computed from the times before the
// drag, because the pixels were measured against it.
void EventEditor::commitMove(double pixels, double width) {
  const auto window = free_busy_timeline::windowFor(instant(formStart_), instant(formEnd_), zone());
  const auto slot = free_busy_timeline::commitMove({instant(formStart_), instant(formEnd_)}, pixels, window, width);
  formStart_ = dateTime(slot.start);
  formEnd_ = dateTime(slot.end);
  emit changed();
  scheduleFreeBusyFetch();
}

void EventEditor::commitLeadingResize(double pixels, double width) {
  const auto window = free_busy_timeline::windowFor(instant(formStart_), instant(formEnd_), zone());
  const auto slot = free_busy_timeline::commitLeadingResize({instant(formStart_), instant(formEnd_)}, pixels, window, width);
  // Going through the setter means a drag that ends on the same start causes no signal and no new
  // fetch.
  setFormStart(dateTime(slot.start));
}

void EventEditor::commitTrailingResize(double pixels, double width) {
  const auto window = free_busy_timeline::windowFor(instant(formStart_), instant(formEnd_), zone());
  const auto slot = free_busy_timeline::commitTrailingResize({instant(formStart_), instant(formEnd_)}, pixels, window, width);
  setFormEnd(dateTime(slot.end));
}

// Returns false for a link that is refused or cannot be opened. Strict parsing leaves a malformed
// address invalid instead of repairing it, and isOpenableLink decides before anything reaches the
// desktop. Mail links go to the app's own composer.
bool EventEditor::openLink(const QString& text) {
  const QUrl url(text, QUrl::StrictMode);
  if (!event_description::isOpenableLink(url)) return false;
  if (url.scheme().toLower() == u"mailto") {
    if (!calendar_) return false;
    // The composer opens in the mail section, under this sheet: the read-only sheet goes first.
    if (!editing_) closeDraft();
    calendar_->appModel().commands()->openMailtoCompose(url);
    return true;
  }
  return QDesktopServices::openUrl(url);
}

}  // namespace tovrin_app
