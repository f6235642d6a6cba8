// The account window's controls that act at once: the account picker of a window opened without
// an account, the default-account switch, the work hours and display schedule, and the sound
// preview.
#include <QLocale>
#include <QTime>
#include <algorithm>

#include "tovrin_app_accounts/accounts_service.hpp"
#include "tovrin_app_model/app_model.hpp"
#include "tovrin_app_ui_accounts/account_management_form.hpp"

namespace tovrin_app {

namespace {

// Turns the row number used by the view into a sound slot, by its position in allSlots(). A number
// outside the list gives no value, which both callers below have to handle.
std::optional<TovrinMailSoundSettings::Slot> slotAt(int i) {
  const auto& all = TovrinMailSoundSettings::allSlots();
  if (i < 0 || i >= static_cast<int>(all.size())) return std::nullopt;
  return all[static_cast<std::size_t>(i)];
}

}  // namespace

// A window in picker mode with nothing selected starts on the first account. In the other cases,
// including a picker without accounts, the form is simply reloaded.
void AccountManagementForm::appear() {
  AccountsService* s = service();
  if (pickerMode_ && !selected_ && s && !s->model().accounts()->accounts().empty()) {
    select(s->model().accounts()->accounts().front().id);
    return;  // the selection loads it
  }
  reload();
}

void AccountManagementForm::setPickerMode(bool on) {
  if (on == pickerMode_) return;
  pickerMode_ = on;
  emit changed();
}

QVariantList AccountManagementForm::accountChoices() const {
  QVariantList out{QVariantMap{{"id", QString()}, {"title", QString::fromUtf8("\u2014")}}};
  if (AccountsService* s = service())
    for (const auto& a : s->model().accounts()->accounts())
      out << QVariantMap{{"id", QString::fromStdString(a.id.uuidString())},
                         {"title", QString::fromStdString(a.displayName) + QStringLiteral(" (") +
                                       QString::fromStdString(a.emailAddress) + QStringLiteral(")")}};
  return out;
}

bool AccountManagementForm::isDefaultAccount() const {
  AccountsService* s = service();
  // The selection is tested before the comparison, since an empty selection could otherwise count
  // as equal to a default that is not set.
  return s && selected_ && s->model().accounts()->defaultAccountId() == selected_;
}

void AccountManagementForm::setDefaultAccount(bool on) {
  AccountsService* s = service();
  // The last test is what protects another account's standing: switching off an account that is
  // not the default ends here and never reaches the call that clears the default.
  if (!s || !selected_ || on == isDefaultAccount()) return;
  // Turning it off clears only this account's standing; another default is never touched.
  s->model().setDefaultAccountId(on ? selected_ : std::nullopt);
}

bool AccountManagementForm::supportsOutOfOffice() const {
  AccountsService* s = service();
  const Account* a = selectedAccount();
  return s && a && s->supportsAccountOutOfOffice(*a);
}

// Every record is normalised when made, so the controls show the normalised range.
int AccountManagementForm::workHoursStart() const { return workHours_.startHour(); }
int AccountManagementForm::workHoursEnd() const { return workHours_.endHour(); }

// The single way in which work hours change. Each setter passes the whole record with one value
// replaced; setWorkHoursStart(9), for example, hands on the present end, days and both hide
// switches.
void AccountManagementForm::commitWorkHours(int start, int end, std::vector<int> days, bool outside, bool outOfOffice) {
  AccountsService* s = service();
  if (!selected_) return;
  // The form keeps the record as built, not the raw arguments, and stores that same record below.
  // The signal is sent even if nothing changed in the end, so a control showing a rejected value
  // can return to the real one.
  workHours_ = AccountWorkHoursSettings(start, end, std::move(days), outside, outOfOffice);
  emit changed();
  // Takes effect at once, without a save button. Without a service the change stays in the form.
  if (s) s->displaySchedule().setAccountWorkHours(*selected_, workHours_);
}

void AccountManagementForm::setWorkHoursStart(int hour) {
  commitWorkHours(hour, workHours_.endHour(), workHours_.workDays(), workHours_.hideOutsideWorkHours(),
                  workHours_.hideDuringOutOfOffice());
}

void AccountManagementForm::setWorkHoursEnd(int hour) {
  commitWorkHours(workHours_.startHour(), hour, workHours_.workDays(), workHours_.hideOutsideWorkHours(),
                  workHours_.hideDuringOutOfOffice());
}

void AccountManagementForm::setHideOutsideWorkHours(bool on) {
  commitWorkHours(workHours_.startHour(), workHours_.endHour(), workHours_.workDays(), on,
                  workHours_.hideDuringOutOfOffice());
}

void AccountManagementForm::setHideDuringOutOfOffice(bool on) {
  commitWorkHours(workHours_.startHour(), workHours_.endHour(), workHours_.workDays(),
                  workHours_.hideOutsideWorkHours(), on);
}

// Days are numbered from Sunday 1 to Saturday 7, as in the stored record.
bool AccountManagementForm::workDayChecked(int day) const {
  const auto& days = workHours_.workDays();
  return std::find(days.begin(), days.end(), day) != days.end();
}

void AccountManagementForm::setWorkDay(int day, bool on) {
  // Besides refusing numbers outside the week, this keeps a day that is already checked from being
  // added a second time.
  if (day < 1 || day > 7 || on == workDayChecked(day)) return;
  // A copy is edited, because the record itself is only ever replaced as a whole by
  // commitWorkHours.
  std::vector<int> days = workHours_.workDays();
  if (on)
    days.push_back(day);
  else
    days.erase(std::remove(days.begin(), days.end(), day), days.end());
  // The record sorts them and puts Monday to Friday back when none is left.
  commitWorkHours(workHours_.startHour(), workHours_.endHour(), std::move(days), workHours_.hideOutsideWorkHours(),
                  workHours_.hideDuringOutOfOffice());
}

QVariantList AccountManagementForm::weekdays() const {
  // The user's locale decides which day comes first and what the days are called; the numbers
  // handed to the view do not depend on it.
  const QLocale locale;
  // Qt numbers Monday 1 to Sunday 7; the stored days number Sunday 1 to Saturday 7.
  const int first = static_cast<int>(locale.firstDayOfWeek()) % 7 + 1;
  QVariantList out;
  for (int i = 0; i < 7; ++i) {
    // With Monday first, first is 1 % 7 + 1 = 2, so i = 0 gives day 2 and i = 6 gives (1 + 6) % 7
    // + 1 = 1, the Sunday. With Sunday first, 7 % 7 + 1 = 1 and the days run from 1 to 7.
    const int day = (first - 1 + i) % 7 + 1;
    // Back to Qt's numbers for the name: day 1 becomes 7, Sunday, and day 2 becomes 1, Monday.
    const int qtDay = day == 1 ? 7 : day - 1;
    out << QVariantMap{{"day", day}, {"label", locale.dayName(qtDay, QLocale::LongFormat)}};
  }
  return out;
}

QString AccountManagementForm::hourLabel(int hour) const {
  // An end of day at 24 is no valid QTime, so it is shown as midnight.
  const QTime time = hour == 24 ? QTime(0, 0) : QTime(hour, 0);
  // Other numbers outside the clock, such as 25, come out as plain "25:00".
  if (!time.isValid()) return QString::number(hour) + QStringLiteral(":00");
  // Some locales' short format carries seconds, which an hour never has.
  QString format = QLocale().timeFormat(QLocale::ShortFormat);
  // For example, "h:mm:ss AP" becomes "h:mm AP".
  format.remove(QStringLiteral(":ss"));
  return QLocale().toString(time, format);
}

// The preview is off for an unknown slot and for one whose sound is "none". With custom sounds
// turned off, the slot's standard sound decides, whatever custom choice is still stored.
bool AccountManagementForm::previewDisabled(int slot) const {
  const auto s = slotAt(slot);
  if (!s) return true;
  const QString id = sounds_.useCustomSounds ? sounds_.soundId(*s) : TovrinMailSoundSettings::soundName(*s);
  return id == QLatin1String("none");
}

void AccountManagementForm::previewSound(int slot) const {
  const auto s = slotAt(slot);
  if (!s) return;
  // Picks the sound by the same rule as previewDisabled, so what is played is what that test
  // looked at. The two have to change together.
  TovrinMailSoundSettings::playNamed(sounds_.useCustomSounds ? sounds_.soundId(*s)
                                                              : TovrinMailSoundSettings::soundName(*s));
}

}  // namespace tovrin_app
