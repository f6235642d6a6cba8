/*
 * Keeps one event draft from present() through the setters to create(), which hands it to the
 * calendar model and waits for the answer. Times are stored as instants and become QDateTime just
 * at the property getters and setters, in the app clock's zone. saving_ spans the wait and stops
 * present() from resetting a draft whose answer is still due. The fields share one notify signal,
 * so each change makes the views read them all again.
 */
#include "tovrin_app_ui_todo/mail_bar_create_event.hpp"

#include <QTimeZone>

#include "tovrin_app_calendar/calendar_day.hpp"
#include "tovrin_app_calendar/calendar_model.hpp"
#include "tovrin_app_platform/app_clock.hpp"
#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app_ui_calendar/calendar_layout.hpp"

namespace tovrin_app {

namespace cl = calendar_layout;

namespace {
QTimeZone zone() { return AppClock::zone(); }
}  // namespace

MailBarCreateEventForm::MailBarCreateEventForm(CalendarModel* calendar, std::function<Instant()> now, QObject* parent)
    : QObject(parent), calendar_(calendar), now_(std::move(now)) {}

bool MailBarCreateEventForm::hasAccounts() const {
  return calendar_ && calendar_->appModel().accounts()->accountCount() > 0;
}

// The chosen account, else the default, calendar, mail and first account.
std::optional<AccountID> MailBarCreateEventForm::resolvedAccountId() const {
  if (accountId_) return accountId_;
  if (!calendar_) return std::nullopt;
  const auto* a = calendar_->appModel().accounts();
  return cl::createEventAccount(a->defaultAccountId(), a->calendarSelectedAccountId(), a->selectedAccountId(),
                                a->accounts().empty() ? std::nullopt : std::optional(a->accounts().front().id));
}

void MailBarCreateEventForm::present(bool allDay) {
  // A reset during a save would let the pending answer close the new sheet or put its refusal
  // there.
  if (!calendar_ || saving_) return;
  title_.clear();
  allDay_ = allDay;
  showAs_ = QStringLiteral("busy");
  validationError_.clear();
  // Cleared first, because resolvedAccountId() returns a set choice at once and the last sheet's
  // account would carry over.
  accountId_.reset();
  accountId_ = resolvedAccountId();
  const auto times = cl::createEventDefaults(calendar_->mailPeekCalendarDay(), allDay, now_(), zone());
  start_ = times.start;
  end_ = times.end;
  open_ = true;
  emit changed();
}

void MailBarCreateEventForm::setAllDay(bool allDay) {
  // A binding that writes the same value back must not replace the times already entered.
  if (allDay == allDay_) return;
  allDay_ = allDay;
  // The new range comes from the start alone; the old end is dropped in both directions.
  const auto range = cl::createEventAllDaySwitched(start_, allDay, zone());
  start_ = range.start;
  end_ = range.end;
  validationError_.clear();
  emit changed();
}

QDateTime MailBarCreateEventForm::start() const { return cl::toDateTime(start_, zone()); }
QDateTime MailBarCreateEventForm::end() const { return cl::toDateTime(end_, zone()); }

void MailBarCreateEventForm::setStart(const QDateTime& start) {
  // An invalid date keeps the last good start. The end does not follow: moving the start of
  // 10:00-11:00 to 12:00 leaves the end at 11:00 for create() to check.
  if (!start.isValid() || cl::toInstant(start) == start_) return;
  start_ = cl::toInstant(start);
  emit changed();
}

void MailBarCreateEventForm::setEnd(const QDateTime& end) {
  if (!end.isValid() || cl::toInstant(end) == end_) return;
  end_ = cl::toInstant(end);
  emit changed();
}

QDateTime MailBarCreateEventForm::endShown() const {
  // An all-day event covering 3 and 4 May has end_ at 5 May 00:00 and shows 4 May here.
  return allDay_ ? cl::toDateTime(calendar_day::allDayLastDay(end_, zone()), zone()) : end();
}

void MailBarCreateEventForm::setEndShown(const QDateTime& end) {
  if (!allDay_ || !end.isValid()) return setEnd(end);
  // The way back: picking 4 May stores 5 May 00:00, through setEnd() so that its unchanged test
  // still applies.
  setEnd(cl::toDateTime(calendar_day::allDayEndAfter(cl::toInstant(end), zone()), zone()));
}

QVariantList MailBarCreateEventForm::accounts() const {
  QVariantList out;
  if (!calendar_) return out;
  for (const auto& a : calendar_->appModel().accounts()->accounts())
    out.push_back(QVariantMap{{QStringLiteral("id"), QString::fromStdString(a.id.uuidString())},
                              {QStringLiteral("email"), QString::fromStdString(a.emailAddress)}});
  return out;
}

QString MailBarCreateEventForm::accountIdText() const {
  const auto id = resolvedAccountId();
  return id ? QString::fromStdString(id->uuidString()) : QString();
}

void MailBarCreateEventForm::chooseAccount(const QString& id) {
  const auto uuid = Uuid::parse(id.toStdString());
  // Text that is not a UUID leaves the present choice alone.
  if (!uuid) return;
  accountId_ = AccountID{*uuid};
  emit changed();
}

void MailBarCreateEventForm::create() {
  // A bad range ends here: nothing is sent, and the sheet stays open with the message.
  if (const auto error = cl::createEventRangeError(start_, end_)) {
    validationError_ = *error;
    emit changed();
    return;
  }
  // A second Create during the wait would hand the same event over twice.
  if (!calendar_ || saving_) return;
  // The first account is no fallback here: without any choice the model says to pick one.
  const auto* a = calendar_->appModel().accounts();
  const auto target = accountId_ ? accountId_
                                 : cl::createEventAccount(a->defaultAccountId(), a->calendarSelectedAccountId(),
                                                          a->selectedAccountId(), std::nullopt);
  saving_ = true;
  validationError_.clear();
  emit changed();
  // The sheet stays open, with everything typed, until the model saved the event.
  auto saved = calendar_->createCalendarEventInteractive(title_.toStdString(), start_, end_, allDay_,
                                                         showAs_ == QLatin1String("free") ? CalendarEventShowAs::free
                                                                                          : CalendarEventShowAs::busy,
                                                         target, std::nullopt);
  futures::then(this, saved, [this](QFuture<std::optional<QString>> answer) {
    // Cleared for either answer, so after a refusal the sheet can be corrected and sent again.
    saving_ = false;
    if (const auto refused = CalendarModel::refusalOf(answer))
      validationError_ = *refused;
    else
      open_ = false;
    emit changed();
  });
}

void MailBarCreateEventForm::cancel() {
  // A save already handed over is not withdrawn: saving_ stays set until its answer, and present()
  // does nothing before then.
  open_ = false;
  emit changed();
}

}  // namespace tovrin_app
