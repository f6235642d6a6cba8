/*
 * Holds the state of a form for a new calendar event, saves it through the calendar model and
 * shows when the invited people are busy. present() resets the fields, setters change them and
 * emit changed(), and create() closes the form once the model's answer carries no refusal. Edits
 * to times, the all-day flag or attendees also restart a delay timer, after which fetchFreeBusy()
 * asks for busy times. A generation counter ties each answer to the input it was requested for, so
 * late ones are dropped.
 */
#include "tovrin_app_ui_calendar/create_event_form.hpp"

#include <QLocale>

#include "tovrin_app_calendar/calendar_day.hpp"
#include "tovrin_app_calendar/calendar_model.hpp"
#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app_ui_calendar/calendar_layout.hpp"
#include "tovrin_app_ui_calendar/calendar_view.hpp"
#include "tovrin_app_shell/free_busy_timeline.hpp"

namespace tovrin_app {

namespace cl = calendar_layout;
namespace fbt = free_busy_timeline;

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
std::optional<AccountID> parseAccount(const QString& text) {
  if (auto uuid = Uuid::parse(text.toStdString())) return AccountID{*uuid};
  return std::nullopt;
}
}  // namespace

CreateEventForm::CreateEventForm(CalendarView* view) : QObject(view), view_(view) {
  // Single shot plus a restart on each edit means a burst of typing leads to one request, sent
  // kFreeBusyDelayMs after the last edit.
  freeBusyTimer_.setSingleShot(true);
  freeBusyTimer_.setInterval(kFreeBusyDelayMs);
  connect(&freeBusyTimer_, &QTimer::timeout, this, &CreateEventForm::fetchFreeBusy);
}

CalendarModel* CreateEventForm::calendar() const { return view_->calendar(); }
AppModel* CreateEventForm::app() const { return calendar() ? &calendar()->appModel() : nullptr; }

bool CreateEventForm::hasAccounts() const { return app() && app()->accounts()->accountCount() > 0; }

// Account to preselect and display. Unlike fetchAccountId(), it offers the first account in the
// list as a last resort.
std::optional<AccountID> CreateEventForm::presentationAccountId() const {
  if (!app()) return std::nullopt;
  const auto* a = app()->accounts();
  return cl::createEventAccount(a->defaultAccountId(), a->calendarSelectedAccountId(), a->selectedAccountId(),
                                a->accounts().empty() ? std::nullopt : std::optional(a->accounts().front().id));
}

// Account for requests and for saving. An explicit choice wins; otherwise no first-account
// fallback is passed, so the result can be empty where presentationAccountId() still names one.
std::optional<AccountID> CreateEventForm::fetchAccountId() const {
  if (accountId_) return accountId_;
  if (!app()) return std::nullopt;
  const auto* a = app()->accounts();
  return cl::createEventAccount(a->defaultAccountId(), a->calendarSelectedAccountId(), a->selectedAccountId(),
                                std::nullopt);
}

std::optional<AccountID> CreateEventForm::resolvedAccountId() const {
  return accountId_ ? accountId_ : presentationAccountId();
}

void CreateEventForm::present(Instant defaultDay, bool allDay) {
  // The answer to a pending save writes open_ and validationError_, so a reset now would let it
  // close or mark the new form.
  if (saving_) return;
  title_.clear();
  allDay_ = allDay;
  showAs_ = QStringLiteral("busy");
  validationError_.clear();
  accountId_ = presentationAccountId();
  const auto times = cl::createEventDefaults(defaultDay, allDay, view_->now(), view_->calendarSystem().zone);
  start_ = times.start;
  end_ = times.end;
  attendees_.clear();
  freeBusy_.clear();
  freeBusyTimer_.stop();
  // Drops the answer to a request still in flight from the form's previous use; stopping the timer
  // only prevents requests not yet sent.
  ++freeBusyGeneration_;
  calendarId_ = accountId_ && calendar() ? calendar()->resolvedCalendarIdForWrites(*accountId_) : std::nullopt;
  open_ = true;
  emit changed();
}

void CreateEventForm::setAllDay(bool allDay) {
  if (allDay == allDay_) return;
  allDay_ = allDay;
  // The new range is computed from the start alone, so an end picked earlier is replaced.
  const auto range = cl::createEventAllDaySwitched(start_, allDay, view_->calendarSystem().zone);
  start_ = range.start;
  end_ = range.end;
  validationError_.clear();
  emit changed();
  scheduleFreeBusyFetch();
}

QDateTime CreateEventForm::start() const { return cl::toDateTime(start_, view_->calendarSystem().zone); }
QDateTime CreateEventForm::end() const { return cl::toDateTime(end_, view_->calendarSystem().zone); }

void CreateEventForm::setStart(const QDateTime& start) {
  // Ignoring an unchanged value keeps a write-back of the current time from restarting the timer.
  // The end is not moved along, so the range may be inverted until create() checks it.
  if (!start.isValid() || cl::toInstant(start) == start_) return;
  start_ = cl::toInstant(start);
  emit changed();
  scheduleFreeBusyFetch();
}

void CreateEventForm::setEnd(const QDateTime& end) {
  if (!end.isValid() || cl::toInstant(end) == end_) return;
  end_ = cl::toInstant(end);
  emit changed();
  scheduleFreeBusyFetch();
}

void CreateEventForm::setAttendees(const QString& text) {
  if (text == attendees_) return;
  attendees_ = text;
  emit changed();
  scheduleFreeBusyFetch();
}

// For an all-day event the shown end is derived from the stored one through allDayLastDay(), and
// setEndShown() maps back through allDayEndAfter(). Both must change together.
QDateTime CreateEventForm::endShown() const {
  return allDay_ ? cl::toDateTime(calendar_day::allDayLastDay(end_, view_->calendarSystem().zone), view_->calendarSystem().zone) : end();
}

void CreateEventForm::setEndShown(const QDateTime& end) {
  if (!allDay_ || !end.isValid()) return setEnd(end);
  setEnd(cl::toDateTime(calendar_day::allDayEndAfter(cl::toInstant(end), view_->calendarSystem().zone), view_->calendarSystem().zone));
}

QVariantList CreateEventForm::accounts() const {
  QVariantList out;
  if (!app()) return out;
  for (const auto& a : app()->accounts()->accounts())
    out.push_back(QVariantMap{{QStringLiteral("id"), q(a.id.uuidString())},
                              {QStringLiteral("title"), cl::accountTitle(a)},
                              {QStringLiteral("email"), q(a.emailAddress)}});
  return out;
}

QString CreateEventForm::accountIdText() const {
  const auto id = resolvedAccountId();
  return id ? q(id->uuidString()) : QString();
}

QVariantList CreateEventForm::calendars() const {
  QVariantList out;
  const auto id = resolvedAccountId();
  if (!id || !calendar()) return out;
  const auto entries = calendar()->writableCalendarEntries(*id);
  // With fewer than two writable calendars there is nothing to choose, so the list stays empty.
  if (entries.size() < 2) return out;
  const auto account = view_->accountOf(*id);
  for (const auto& e : entries)
    out.push_back(QVariantMap{
        {QStringLiteral("id"), q(e.id)},
        // A stale account id still names its calendars by their own names.
        {QStringLiteral("label"), account ? q(CalendarModel::calendarListLabel(*account, e)) : q(e.displayName)}});
  return out;
}

std::optional<std::string> CreateEventForm::calendarId() const { return calendarId_; }

// Falls back from the chosen calendar to the model's pick for the account, then to the first
// writable entry. The fallback is not stored, so create() may still send an unset calendarId_.
QString CreateEventForm::calendarIdText() const {
  if (calendarId_) return q(*calendarId_);
  const auto id = resolvedAccountId();
  if (!id || !calendar()) return {};
  if (auto resolved = calendar()->resolvedCalendarIdForWrites(*id)) return q(*resolved);
  const auto entries = calendar()->writableCalendarEntries(*id);
  return entries.empty() ? QString() : q(entries.front().id);
}

void CreateEventForm::chooseAccount(const QString& id) {
  const auto parsed = parseAccount(id);
  if (!parsed) return;
  accountId_ = parsed;
  // Looked up again for the new account, so that a calendar id resolved for the previous one is
  // not sent with it.
  calendarId_ = calendar() ? calendar()->resolvedCalendarIdForWrites(*parsed) : std::nullopt;
  emit changed();
}

void CreateEventForm::chooseCalendar(const QString& id) {
  calendarId_ = id.toStdString();
  emit changed();
}

void CreateEventForm::create() {
  if (const auto error = cl::createEventRangeError(start_, end_)) {
    validationError_ = *error;
    emit changed();
    return;
  }
  if (!calendar() || saving_) return;
  // Set before the request goes out, so a second create() during the wait returns above instead of
  // saving the event twice.
  saving_ = true;
  validationError_.clear();
  emit changed();
  // The sheet stays open, with everything typed, until the model saved the event.
  auto saved = calendar()->createCalendarEventInteractive(title_.toStdString(), start_, end_, allDay_,
                                                          showAs_ == QLatin1String("free") ? CalendarEventShowAs::free
                                                                                           : CalendarEventShowAs::busy,
                                                          fetchAccountId(), calendarId_);
  futures::then(this, saved, [this](QFuture<std::optional<QString>> answer) {
    saving_ = false;
    // A refusal leaves open_ alone, so the input survives for another try. saving_ is cleared in
    // both cases, or create() and present() would stay blocked.
    if (const auto refused = CalendarModel::refusalOf(answer))
      validationError_ = *refused;
    else
      open_ = false;
    emit changed();
  });
}

void CreateEventForm::cancel() {
  open_ = false;
  emit changed();
}

// ---- availability

void CreateEventForm::scheduleFreeBusyFetch() {
  // The counter moves at the edit, not when the timer fires, so an answer arriving during the
  // delay already counts as outdated.
  ++freeBusyGeneration_;
  freeBusyTimer_.start();
}

void CreateEventForm::fetchFreeBusy() {
  std::optional<std::string> organizer;
  if (auto id = resolvedAccountId())
    if (auto account = view_->accountOf(*id)) organizer = account->emailAddress;
  const auto addresses = cl::createEventFreeBusyAddresses(attendees_, organizer);
  // With nobody to ask about, or an end not after the start, old rows are cleared without a
  // request.
  if (addresses.empty() || !(end_ > start_)) {
    freeBusy_.clear();
    emit changed();
    return;
  }
  const auto account = fetchAccountId();
  if (!account || !calendar()) return;
  // Copied into the callback: if the request leaves with 4 and an edit raises the counter to 5,
  // the answer fails the comparison and is dropped.
  const quint64 generation = freeBusyGeneration_;
  ++freeBusyRequests_;
  auto fetched = calendar()->fetchFreeBusy(*account, addresses, start_, end_);
  futures::then(this, fetched, [this, generation](QFuture<std::vector<FreeBusyResult>> done) {
    if (generation != freeBusyGeneration_ || done.isCanceled() || done.resultCount() == 0) return;
    freeBusy_ = done.result();
    emit changed();
    emit freeBusyStored();
  });
}

// Combines the last stored answer with the current start and end, so after a drag the rows follow
// the new slot before fresh data arrives.
QVariantList CreateEventForm::freeBusyRows() const {
  std::optional<Account> account;
  if (auto id = resolvedAccountId()) account = view_->accountOf(*id);
  return fbt::rows(freeBusy_, start_, end_, view_->calendarSystem().zone, account ? q(account->emailAddress) : QString());
}

QVariantList CreateEventForm::timelineMarkers() const {
  const auto& cal = view_->calendarSystem();
  return fbt::markers(start_, end_, cal.zone, cal.locale);
}

double CreateEventForm::slotStartFraction() const { return fbt::startFraction(start_, end_, view_->calendarSystem().zone); }

double CreateEventForm::slotWidthFraction() const { return fbt::widthFraction(start_, end_, view_->calendarSystem().zone); }

// A drag on the timeline moves or resizes the slot by whole snapped steps.
void CreateEventForm::commitMove(double pixels, double width) { commitDrag(fbt::commitMove, pixels, width); }
void CreateEventForm::commitLeadingResize(double pixels, double width) {
  commitDrag(fbt::commitLeadingResize, pixels, width);
}
void CreateEventForm::commitTrailingResize(double pixels, double width) {
  commitDrag(fbt::commitTrailingResize, pixels, width);
}

void CreateEventForm::commitDrag(free_busy_timeline::Slot (*commit)(free_busy_timeline::Slot, double,
                                                                    const free_busy_timeline::Window&, double),
                                 double pixels, double width) {
  // Taken from the slot before the change, so pixels and width are read against the timeline as it
  // stood during the drag.
  const auto window = fbt::windowFor(start_, end_, view_->calendarSystem().zone);
  const auto slot = commit({start_, end_}, pixels, window, width);
  start_ = slot.start;
  end_ = slot.end;
  emit changed();
  scheduleFreeBusyFetch();
}

}  // namespace tovrin_app
