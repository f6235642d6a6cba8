/*
 * Holds the state behind an out-of-office form. load() fetches the settings through an injected
 * function and fills in missing times, the setters edit that one copy, and save() hands it to a
 * second injected function. Two signals divide the news: settingsChanged for the edited values,
 * stateChanged for loading, saving, error and help text. closed is emitted only after a successful
 * save.
 */
#include "tovrin_app_ui_mail/out_of_office_sheet.hpp"

#include <chrono>

#include "tovrin_app_platform/app_clock.hpp"
#include "tovrin_app/provider_error.hpp"
#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app_platform/reminder_settings.hpp"

namespace tovrin_app {

namespace {

QDateTime toDateTime(Instant at) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  // Local time matters here, because dateOnly() and the default hours look at the hour on the
  // user's clock.
  return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
}

Instant toInstant(const QDateTime& at) {
  return instantFromUnixMillis(at.toMSecsSinceEpoch());
}

// A local time of 00:00 is read as a date without a time. Seconds are not looked at.
bool dateOnly(const QDateTime& at) { return at.time().hour() == 0 && at.time().minute() == 0; }

}  // namespace

OutOfOfficeSheet::OutOfOfficeSheet(QString accountName, bool separateMessages, Fetch fetch, Apply apply,
                                   QObject* parent)
    : QObject(parent),
      accountName_(std::move(accountName)),
      separate_(separateMessages),
      fetch_(std::move(fetch)),
      apply_(std::move(apply)) {}

// Completes the times in place. With no times and now at 10 March 14:30, the start becomes 10
// March 08:00 and the end 11 March 18:00. A start of 12 March 00:00 becomes 08:00 that same day,
// while 09:15 stays.
void OutOfOfficeSheet::applyBusinessHourDefaults(OutOfOfficeSettings& s, const QDateTime& now) {
  QDateTime start = s.startsAt ? toDateTime(*s.startsAt) : QDateTime();
  if (!start.isValid())
    start = MailTodoBarUserSettings::outOfOfficeDefaultStart(now);
  else if (dateOnly(start))
    start = MailTodoBarUserSettings::outOfOfficeDefaultStart(start);
  // The start is settled before the end, since a missing end is derived from it.
  s.startsAt = toInstant(start);
  if (!s.endsAt)
    s.endsAt = toInstant(MailTodoBarUserSettings::outOfOfficeDefaultEnd(start));
  else if (const QDateTime end = toDateTime(*s.endsAt); dateOnly(end))
    s.endsAt = toInstant(MailTodoBarUserSettings::outOfOfficeEndOfDay(end));
}

void OutOfOfficeSheet::setError(std::exception_ptr error) {
  errorText_ = QString::fromStdString(ProviderError::translated(error).userFacingDescription());
}

void OutOfOfficeSheet::load() {
  // Each load takes a new number. An answer whose number is no longer current is dropped, so a
  // slow earlier fetch can't overwrite a later one or end its loading state.
  const quint64 generation = ++generation_;
  loading_ = true;
  errorText_.clear();
  emit stateChanged();
  futures::then(this, fetch_(), [this, generation](QFuture<OutOfOfficeSettings> done) {
    if (generation != generation_) return;
    if (const auto error = futures::failureOf(done)) {
      // Nothing was loaded: the defaults on screen are not the server's, so Save stays off.
      setError(error);
      loading_ = false;
      emit stateChanged();
      return;
    }
    // Reached only after the failure check, because result() on a failed QFuture throws the stored
    // exception.
    settings_ = done.result();
    applyBusinessHourDefaults(settings_, AppClock::nowLocal());
    loaded_ = true;
    loading_ = false;
    emit settingsChanged();
    emit stateChanged();
  });
}

void OutOfOfficeSheet::save() {
  if (!canSave()) return;
  saving_ = true;
  errorText_.clear();
  emit stateChanged();
  futures::then(this, apply_(settings_), [this](QFuture<void> done) {
    if (const auto error = futures::failureOf(done)) {
      // The edited settings stay and closed is not emitted, so the user can read the error and try
      // again.
      setError(error);
      saving_ = false;
      emit stateChanged();
      return;
    }
    saving_ = false;
    emit stateChanged();
    emit closed();
  });
}

void OutOfOfficeSheet::setEnabled(bool on) {
  if (on == settings_.isEnabled) return;
  settings_.isEnabled = on;
  emit settingsChanged();
}

void OutOfOfficeSheet::setInternalMessage(const QString& text) {
  if (text == internalMessage()) return;
  settings_.internalMessage = text.toStdString();
  emit settingsChanged();
}

void OutOfOfficeSheet::setExternalMessage(const QString& text) {
  if (text == externalMessage()) return;
  settings_.externalMessage = text.toStdString();
  emit settingsChanged();
}

void OutOfOfficeSheet::setDeclineMeetingInvitations(bool on) {
  if (on == settings_.declineMeetingInvitations) return;
  settings_.declineMeetingInvitations = on;
  emit settingsChanged();
}

// Turning declining off keeps the message: it comes back when declining is turned on again.
void OutOfOfficeSheet::setDeclineMessage(const QString& text) {
  if (text == declineMessage()) return;
  settings_.declineMeetingInvitationMessage = text.toStdString();
  emit settingsChanged();
}

void OutOfOfficeSheet::setDeclineHelpText(const QString& text) {
  if (text == declineHelpText_) return;
  declineHelpText_ = text;
  // The help text is not part of what gets saved, so it counts as state, not as a settings change.
  emit stateChanged();
}

QString OutOfOfficeSheet::audience() const { return QString::fromUtf8(rawValue(settings_.audience).data()); }

void OutOfOfficeSheet::setAudience(const QString& raw) {
  const auto value = fromRawValue<OutOfOfficeAudience>(raw.toStdString());
  // Text that matches no audience is ignored and the current one stays.
  if (!value || *value == settings_.audience) return;
  settings_.audience = *value;
  emit settingsChanged();
}

QDateTime OutOfOfficeSheet::startsAt() const {
  // The fallback is only shown, not stored: settings_ keeps an empty start until load() or
  // setStartsAt() fills it.
  return settings_.startsAt ? toDateTime(*settings_.startsAt) : MailTodoBarUserSettings::outOfOfficeDefaultStart(AppClock::nowLocal());
}

void OutOfOfficeSheet::setStartsAt(const QDateTime& at) {
  if (!at.isValid()) return;
  settings_.startsAt = toInstant(at);
  emit settingsChanged();
}

QDateTime OutOfOfficeSheet::endsAt() const {
  // Built on startsAt(), so a shown default end follows the shown start, even when that is a
  // default itself.
  return settings_.endsAt ? toDateTime(*settings_.endsAt) : MailTodoBarUserSettings::outOfOfficeDefaultEnd(startsAt());
}

void OutOfOfficeSheet::setEndsAt(const QDateTime& at) {
  if (!at.isValid()) return;
  settings_.endsAt = toInstant(at);
  emit settingsChanged();
}

}  // namespace tovrin_app
