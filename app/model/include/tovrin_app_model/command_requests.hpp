#pragma once
// What the menus and toolbars ask of features that live elsewhere (composer, calendar,
// reminders, the mail list): published request flags that the asked-for view consumes, and
// signals the feature connects to. A request nobody has connected to yet does nothing.
// Plain holder on the GUI thread; never touches the store or the core.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>

#include "tovrin_app/presentation.hpp"

namespace tovrin_app {

class CommandRequests : public QObject {
  Q_OBJECT
  // Set true to ask the Mail search field for focus; the view that owns the field sets it back.
  Q_PROPERTY(bool focusSearchFieldRequested READ focusSearchFieldRequested WRITE setFocusSearchFieldRequested NOTIFY
                 focusSearchFieldRequestedChanged)
  // Set true to ask the calendar to start a new event.
  Q_PROPERTY(bool calendarQuickNewEventRequested READ calendarQuickNewEventRequested WRITE
                 setCalendarQuickNewEventRequested NOTIFY calendarQuickNewEventRequestedChanged)
  // "month", "week" or "day"; other texts are ignored.
  Q_PROPERTY(QString calendarNavScope READ calendarNavScope WRITE setCalendarNavScope NOTIFY calendarNavScopeChanged)
  // Written by the mail list: one message (at most) chosen and loaded; any selection at all.
  Q_PROPERTY(bool canComposeForMailListSelection READ canComposeForMailListSelection NOTIFY mailSelectionStateChanged)
  Q_PROPERTY(bool hasMailToolbarSelection READ hasMailToolbarSelection NOTIFY mailSelectionStateChanged)
  // An account's id: asks the main window to open that account's settings; the window sets it
  // back to empty once it has.
  Q_PROPERTY(QString settingsPresentManageAccountId READ settingsPresentManageAccountId WRITE
                 setSettingsPresentManageAccountId NOTIFY settingsPresentManageAccountIdChanged)

 public:
  using QObject::QObject;

  bool focusSearchFieldRequested() const { return focusSearchFieldRequested_; }
  void setFocusSearchFieldRequested(bool value);
  bool calendarQuickNewEventRequested() const { return calendarQuickNewEventRequested_; }
  void setCalendarQuickNewEventRequested(bool value);
  QString calendarNavScope() const { return QString::fromLatin1(rawValue(calendarNavScope_)); }
  CalendarNavScope calendarNavScopeValue() const { return calendarNavScope_; }
  // A text that names no scope changes nothing.
  void setCalendarNavScope(const QString& scope);
  void setCalendarNavScope(CalendarNavScope scope);

  bool canComposeForMailListSelection() const { return canCompose_; }
  bool hasMailToolbarSelection() const { return hasSelection_; }
  void setMailSelectionState(bool canCompose, bool hasSelection);
  QString settingsPresentManageAccountId() const { return settingsPresentManageAccountId_; }
  void setSettingsPresentManageAccountId(const QString& accountId);
  // Empty first, then the account: asking again for the same account is a change again.
  Q_INVOKABLE void presentAccountSettings(const QString& accountId);

  Q_INVOKABLE void openNewCompose() { emit newComposeRequested(); }
  // kind: "reply", "replyAll" or "forward" of the selected message.
  Q_INVOKABLE void openComposeForSelection(const QString& kind) { emit composeForSelectionRequested(kind); }
  Q_INVOKABLE void openMeetingInviteCompose(const QDateTime& proposedStart, const QString& accountId) {
    emit meetingInviteComposeRequested(proposedStart, accountId);
  }
  // A meeting request for a chosen range (the calendar's menus, an attendee's proposed time).
  void openMeetingInviteComposeRange(const QDateTime& proposedStart, const QDateTime& proposedEnd,
                                     const QString& accountId) {
    emit meetingInviteRangeComposeRequested(proposedStart, proposedEnd, accountId);
  }
  // A mailto: link clicked anywhere (an event's description, a message): a new message to it.
  Q_INVOKABLE void openMailtoCompose(const QUrl& url) { emit mailtoComposeRequested(url); }
  Q_INVOKABLE void presentNewReminderEditor() { emit newReminderEditorRequested(); }
  Q_INVOKABLE void toggleReadSelectedMessage() { emit toggleReadSelectedMessageRequested(); }
  Q_INVOKABLE void deleteSelectedMessage() { emit deleteSelectedMessageRequested(); }
  Q_INVOKABLE void refreshSelectedAccount() { emit refreshSelectedAccountRequested(); }

 signals:
  void focusSearchFieldRequestedChanged();
  void calendarQuickNewEventRequestedChanged();
  void calendarNavScopeChanged();
  void mailSelectionStateChanged();
  void settingsPresentManageAccountIdChanged();

  void newComposeRequested();
  void composeForSelectionRequested(const QString& kind);
  void meetingInviteComposeRequested(const QDateTime& proposedStart, const QString& accountId);
  void meetingInviteRangeComposeRequested(const QDateTime& proposedStart, const QDateTime& proposedEnd,
                                          const QString& accountId);
  void mailtoComposeRequested(const QUrl& url);
  void newReminderEditorRequested();
  void toggleReadSelectedMessageRequested();
  void deleteSelectedMessageRequested();
  void refreshSelectedAccountRequested();

 private:
  bool focusSearchFieldRequested_ = false;
  bool calendarQuickNewEventRequested_ = false;
  CalendarNavScope calendarNavScope_ = CalendarNavScope::month;
  bool canCompose_ = false;
  bool hasSelection_ = false;
  QString settingsPresentManageAccountId_;
};

}  // namespace tovrin_app
