#pragma once
// The event editor sheet's view-model: the read-only detail view, the response controls, the
// edit form with its availability check and timeline, and the two decline sheets. The sheet
// is open while the application model holds an editor draft; every way of finishing clears it.
//
// States: closed (no draft) -> detail (draft) <-> editing (startEditing / cancelEditing).
// A save stays in editing while it runs and after it failed (the error shows, the edits stay);
// only a saved event closes the sheet. A delete of a meeting the user organizes with attendees
// asks first (confirmDeleteRequested) and goes ahead only with deleteEvent(true).
//
// GUI thread only; model calls return futures that come back here through futures::then(this, ...), and
// a fetch that a newer edit replaced writes nothing.

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

#include "tovrin_app/calendar.hpp"
#include "tovrin_app/presentation.hpp"
#include "tovrin_app_calendar/calendar_model.hpp"

namespace tovrin_app {

class EventEditor : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QObject* calendar READ calendarObject WRITE setCalendarObject NOTIFY changed)
  Q_PROPERTY(bool open READ isOpen NOTIFY changed)
  Q_PROPERTY(bool editing READ editing NOTIFY changed)
  // detail view
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString timeLabel READ timeLabel NOTIFY changed)
  Q_PROPERTY(QStringList timeLines READ timeLines NOTIFY changed)
  Q_PROPERTY(QString location READ location NOTIFY changed)
  Q_PROPERTY(bool hasLocation READ hasLocation NOTIFY changed)
  Q_PROPERTY(QString organizerText READ organizerText NOTIFY changed)
  Q_PROPERTY(QVariantList attendeeRows READ attendeeRows NOTIFY changed)
  Q_PROPERTY(QString showAsText READ showAsText NOTIFY changed)
  Q_PROPERTY(QString delegationLabel READ delegationLabel NOTIFY changed)
  Q_PROPERTY(QString badgeText READ badgeText NOTIFY changed)
  Q_PROPERTY(bool canEdit READ canEdit NOTIFY changed)
  Q_PROPERTY(bool isMailInvite READ isMailInvite NOTIFY changed)
  Q_PROPERTY(QString descriptionHtml READ descriptionHtml NOTIFY changed)
  Q_PROPERTY(QStringList joinLinkLines READ joinLinkLines NOTIFY changed)
  // response controls
  Q_PROPERTY(bool showResponseControls READ showResponseControls NOTIFY changed)
  Q_PROPERTY(bool hasUid READ hasUid NOTIFY changed)
  Q_PROPERTY(QString viewerStatus READ viewerStatus NOTIFY changed)
  Q_PROPERTY(bool recurring READ recurring NOTIFY changed)
  Q_PROPERTY(bool replyInFlight READ replyInFlight NOTIFY changed)
  Q_PROPERTY(QString replyError READ replyError NOTIFY changed)
  Q_PROPERTY(bool canProposeNewTime READ canProposeNewTime NOTIFY changed)
  // edit form
  Q_PROPERTY(QString formTitle MEMBER formTitle_ NOTIFY changed)
  Q_PROPERTY(QString formLocation MEMBER formLocation_ NOTIFY changed)
  Q_PROPERTY(QString formNotes MEMBER formNotes_ NOTIFY changed)
  Q_PROPERTY(bool formAllDay READ formAllDay WRITE setFormAllDay NOTIFY changed)
  Q_PROPERTY(QDateTime formStart READ formStart WRITE setFormStart NOTIFY changed)
  Q_PROPERTY(QDateTime formEnd READ formEnd WRITE setFormEnd NOTIFY changed)
  // The "Ends" field: formEnd, or an all-day event's last day (formEnd is the midnight after it).
  Q_PROPERTY(QDateTime formEndShown READ formEndShown WRITE setFormEndShown NOTIFY changed)
  Q_PROPERTY(QString formShowAs MEMBER formShowAs_ NOTIFY changed)
  Q_PROPERTY(QString attendeesText READ attendeesText WRITE setAttendeesText NOTIFY changed)
  Q_PROPERTY(QString validationError READ validationError NOTIFY changed)
  Q_PROPERTY(bool saving READ saving NOTIFY changed)
  Q_PROPERTY(bool confirmDeleteRequested READ confirmDeleteRequested NOTIFY changed)
  Q_PROPERTY(QString confirmDeleteText READ confirmDeleteText NOTIFY changed)
  Q_PROPERTY(QVariantList freeBusyRows READ freeBusyRows NOTIFY changed)
  Q_PROPERTY(QVariantList timelineMarkers READ timelineMarkers NOTIFY changed)
  Q_PROPERTY(double slotStartFraction READ slotStartFraction NOTIFY changed)
  Q_PROPERTY(double slotWidthFraction READ slotWidthFraction NOTIFY changed)
  Q_PROPERTY(QString conflictText READ conflictText NOTIFY changed)
  // propose-new-time sheet
  Q_PROPERTY(bool proposeOpen READ proposeOpen NOTIFY changed)
  // The identity of the item the sheet is shown for (empty while it is closed).
  Q_PROPERTY(QString proposeItemId READ proposeItemId NOTIFY changed)
  Q_PROPERTY(QDateTime proposedStart MEMBER proposedStart_ NOTIFY changed)
  Q_PROPERTY(QDateTime proposedEnd MEMBER proposedEnd_ NOTIFY changed)
  Q_PROPERTY(QString proposeComment MEMBER proposeComment_ NOTIFY changed)
  Q_PROPERTY(bool proposeSending READ proposeSending NOTIFY changed)
  Q_PROPERTY(QString proposeError READ proposeError NOTIFY changed)
  Q_PROPERTY(bool canSendProposal READ canSendProposal NOTIFY changed)
  // decline-range sheet
  Q_PROPERTY(bool rangeOpen READ rangeOpen NOTIFY changed)
  Q_PROPERTY(QDateTime rangeStart MEMBER rangeStart_ NOTIFY changed)
  Q_PROPERTY(QDateTime rangeEnd MEMBER rangeEnd_ NOTIFY changed)
  Q_PROPERTY(bool rangeSending READ rangeSending NOTIFY changed)
  Q_PROPERTY(QString rangeError READ rangeError NOTIFY changed)
  Q_PROPERTY(bool canDeclineRange READ canDeclineRange NOTIFY changed)

 public:
  static constexpr int kFreeBusyDebounceMs = 500;

  explicit EventEditor(QObject* parent = nullptr);

  QObject* calendarObject() const { return calendar_.data(); }
  void setCalendarObject(QObject* calendar);
  void setCalendar(CalendarModel* calendar) { setCalendarObject(calendar); }

  bool isOpen() const { return event_.has_value(); }
  bool editing() const { return editing_; }
  const std::optional<CalendarEvent>& event() const { return event_; }

  QString title() const;
  QString timeLabel() const;
  QStringList timeLines() const;
  QString location() const;
  bool hasLocation() const;
  QString organizerText() const;
  QVariantList attendeeRows() const;
  QString showAsText() const;
  QString delegationLabel() const;
  QString badgeText() const;
  bool canEdit() const;
  bool isMailInvite() const;
  QString descriptionHtml() const;
  QStringList joinLinkLines() const;

  bool showResponseControls() const;
  bool hasUid() const;
  QString viewerStatus() const;
  bool recurring() const;
  bool replyInFlight() const { return replyInFlight_; }
  QString replyError() const { return replyError_; }
  bool canProposeNewTime() const;

  bool formAllDay() const { return formAllDay_; }
  void setFormAllDay(bool allDay);
  QDateTime formStart() const { return formStart_; }
  void setFormStart(const QDateTime& at);
  QDateTime formEnd() const { return formEnd_; }
  void setFormEnd(const QDateTime& at);
  QDateTime formEndShown() const;
  void setFormEndShown(const QDateTime& at);
  QString attendeesText() const { return attendeesText_; }
  void setAttendeesText(const QString& text);
  QString validationError() const { return validationError_; }
  bool saving() const { return saving_; }
  bool confirmDeleteRequested() const { return confirmDeleteRequested_; }
  QString confirmDeleteText() const;
  QVariantList freeBusyRows() const;
  QVariantList timelineMarkers() const;
  double slotStartFraction() const;
  double slotWidthFraction() const;
  QString conflictText() const;
  std::vector<std::string> freeBusyConflictEmails() const;
  const std::vector<FreeBusyResult>& freeBusyResults() const { return freeBusyResults_; }
  // The addresses an availability fetch asks for, from the form as it is now.
  std::vector<std::string> freeBusyAddresses() const;
  // The event Save sends, from the form as it is now.
  CalendarEvent editedEvent() const;

  bool proposeOpen() const { return proposeItem_.has_value(); }
  QString proposeItemId() const { return proposeItem_ ? QString::fromStdString(proposeItem_->id) : QString(); }
  bool proposeSending() const { return proposeSending_; }
  QString proposeError() const { return proposeError_; }
  bool canSendProposal() const { return !proposeSending_ && proposedEnd_ > proposedStart_; }
  bool rangeOpen() const { return rangeOpen_; }
  bool rangeSending() const { return rangeSending_; }
  QString rangeError() const { return rangeError_; }
  bool canDeclineRange() const { return !rangeSending_ && !(rangeEnd_ < rangeStart_); }

  // The detail view's hover help of a response entry: "accept", "tentative", "decline" or
  // "declineMenu" (the recurring meeting's menu).
  Q_INVOKABLE QString responseHelp(const QString& entry) const;

  Q_INVOKABLE void close();
  Q_INVOKABLE void startEditing();
  Q_INVOKABLE void cancelEditing();
  Q_INVOKABLE void reply(const QString& word);
  Q_INVOKABLE void openPropose();
  Q_INVOKABLE void closePropose();
  Q_INVOKABLE void sendProposal();
  Q_INVOKABLE void openRange();
  Q_INVOKABLE void closeRange();
  Q_INVOKABLE void sendRangeDecline();
  Q_INVOKABLE void save();
  Q_INVOKABLE void deleteEvent(bool attendeesCancellationConfirmed = false);
  Q_INVOKABLE void dismissDeleteConfirmation();
  // Timeline drags, in pixels over a timeline `width` wide.
  Q_INVOKABLE void commitMove(double pixels, double width);
  Q_INVOKABLE void commitLeadingResize(double pixels, double width);
  Q_INVOKABLE void commitTrailingResize(double pixels, double width);
  // Only http, https, mailto and tel open; anything else is ignored. A mailto: link opens a new
  // message in the composer.
  Q_INVOKABLE bool openLink(const QString& url);
  void scheduleFreeBusyFetch();

 signals:
  void changed();

 private:
  void loadFromDraft();
  void loadForm();
  std::optional<Account> account() const;
  QTimeZone zone() const;
  Instant instant(const QDateTime& at) const;
  QDateTime dateTime(Instant at) const;
  void closeDraft();
  void runFreeBusyFetch(quint64 generation);

  QPointer<CalendarModel> calendar_;
  QMetaObject::Connection draftConnection_;
  std::optional<CalendarEvent> event_;
  bool editing_ = false;
  bool replyInFlight_ = false;
  QString replyError_;

  QString formTitle_, formLocation_, formNotes_, formShowAs_ = QStringLiteral("busy"), attendeesText_, validationError_;
  bool formAllDay_ = false;
  QDateTime formStart_, formEnd_;
  bool saving_ = false;
  bool confirmDeleteRequested_ = false;
  std::vector<FreeBusyResult> freeBusyResults_;
  QTimer freeBusyTimer_;
  quint64 freeBusyGeneration_ = 0;

  // The propose-new-time sheet shows while it holds the event it was opened for.
  std::optional<DeclineProposeNavItem> proposeItem_;
  bool proposeSending_ = false;
  QDateTime proposedStart_, proposedEnd_;
  QString proposeComment_, proposeError_;
  bool rangeOpen_ = false, rangeSending_ = false;
  QDateTime rangeStart_, rangeEnd_;
  QString rangeError_;
};

}  // namespace tovrin_app
