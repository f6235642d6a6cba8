#pragma once
// What one composer view shows and does: the session's fields for the rows, the header title,
// the From choices, the recipient-domain strip, the outbound advisory, attachments and drops,
// the editor choice, the meeting rows, and Send, Cancel and Pop out. The session and its
// autosave live in a ComposeController; this object only reads the model's accounts and never
// touches the store itself (file reads and the invitation writer run on the core pool).
//
// Send: idle -> sending (from the press: a second press does nothing) -> recipients resolved
//   -> held by the advisory (callout shown, back to idle) | invitation built -> handed to the
//   outbox -> closed | idle with the error under the body.
// GUI thread only.

#include <QtQml/qqmlregistration.h>

#include <QDateTime>
#include <QTimer>
#include <array>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>

#include "tovrin_app_compose/address_suggestions.hpp"
#include "tovrin_app_compose/compose_controller.hpp"
#include "tovrin_app/calendar.hpp"
#include "tovrin_app/providers.hpp"
#include "tovrin_app_adapters/providers.hpp"

namespace tovrin_app {

class AppModel;

class ComposeEditorState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the compose host")

  Q_PROPERTY(QString sessionId READ sessionId CONSTANT)
  Q_PROPERTY(bool isPopOut READ isPopOut CONSTANT)
  Q_PROPERTY(QString headerTitle READ headerTitle NOTIFY sessionChanged)
  Q_PROPERTY(bool isMeetingInvite READ isMeetingInvite NOTIFY sessionChanged)
  Q_PROPERTY(QString to READ to WRITE setTo NOTIFY sessionChanged)
  Q_PROPERTY(QString cc READ cc WRITE setCc NOTIFY sessionChanged)
  Q_PROPERTY(QString bcc READ bcc WRITE setBcc NOTIFY sessionChanged)
  Q_PROPERTY(QString subject READ subject WRITE setSubject NOTIFY sessionChanged)
  Q_PROPERTY(QString bodyText READ bodyText WRITE setBodyText NOTIFY sessionChanged)
  Q_PROPERTY(QString bodyHtml READ bodyHtml WRITE setBodyHtml NOTIFY sessionChanged)
  Q_PROPERTY(bool isHtmlEnabled READ isHtmlEnabled WRITE setHtmlEnabled NOTIFY sessionChanged)
  // The shared "fit HTML to the pane" choice, read whenever the editor loads its document.
  Q_PROPERTY(bool fitHtmlToPane READ fitHtmlToPane NOTIFY sessionChanged)
  Q_PROPERTY(QDateTime meetingStart READ meetingStart WRITE setMeetingStart NOTIFY sessionChanged)
  Q_PROPERTY(QDateTime meetingEnd READ meetingEnd WRITE setMeetingEnd NOTIFY sessionChanged)
  Q_PROPERTY(QString meetingLocation READ meetingLocation WRITE setMeetingLocation NOTIFY sessionChanged)
  Q_PROPERTY(QString meetingRoom READ meetingRoom WRITE setMeetingRoom NOTIFY sessionChanged)
  Q_PROPERTY(int meetingRecurrence READ meetingRecurrence WRITE setMeetingRecurrence NOTIFY sessionChanged)
  Q_PROPERTY(QStringList recurrenceLabels READ recurrenceLabels CONSTANT)

  // From row: shown with two or more accounts, fixed for replies and forwards.
  Q_PROPERTY(bool fromVisible READ fromVisible NOTIFY accountsChanged)
  Q_PROPERTY(bool fromEnabled READ fromEnabled NOTIFY sessionChanged)
  Q_PROPERTY(QVariantList fromAccounts READ fromAccounts NOTIFY accountsChanged)
  Q_PROPERTY(QString fromAccountId READ fromAccountId WRITE setFromAccountId NOTIFY accountsChanged)
  Q_PROPERTY(QStringList domainWarnings READ domainWarnings NOTIFY accountsChanged)

  Q_PROPERTY(bool htmlEditorAvailable READ htmlEditorAvailable NOTIFY accountsChanged)
  Q_PROPERTY(QString htmlPolicyAccountId READ htmlPolicyAccountId NOTIFY accountsChanged)
  Q_PROPERTY(QString htmlPolicySenderEmail READ htmlPolicySenderEmail NOTIFY accountsChanged)

  Q_PROPERTY(QVariantList attachments READ attachments NOTIFY attachmentsChanged)
  Q_PROPERTY(QString attachmentCountText READ attachmentCountText NOTIFY attachmentsChanged)
  Q_PROPERTY(bool dropTargeted READ dropTargeted WRITE setDropTargeted NOTIFY dropTargetedChanged)

  // Autocomplete under each address row, and the address picker.
  Q_PROPERTY(QVariantList toSuggestions READ toSuggestions NOTIFY suggestionsChanged)
  Q_PROPERTY(QVariantList ccSuggestions READ ccSuggestions NOTIFY suggestionsChanged)
  Q_PROPERTY(QVariantList bccSuggestions READ bccSuggestions NOTIFY suggestionsChanged)
  Q_PROPERTY(QVariantList roomSuggestions READ roomSuggestions NOTIFY suggestionsChanged)
  Q_PROPERTY(bool pickerOpen READ pickerOpen NOTIFY pickerChanged)
  Q_PROPERTY(QString pickerHeading READ pickerHeading NOTIFY pickerChanged)
  Q_PROPERTY(QString pickerQuery READ pickerQuery WRITE setPickerQuery NOTIFY pickerChanged)
  Q_PROPERTY(QVariantList pickerResults READ pickerResults NOTIFY pickerChanged)
  Q_PROPERTY(QString pickerPlaceholder READ pickerPlaceholder NOTIFY pickerChanged)

  // Meeting requests: the attendees' availability on the start's day as the FreeBusyTimeline
  // reads it (rows, hour marks, the slot as fractions of the shown hours), and the conflict line.
  Q_PROPERTY(QVariantList freeBusyRows READ freeBusyRows NOTIFY timelineChanged)
  Q_PROPERTY(QVariantList timelineMarkers READ timelineMarkers NOTIFY timelineChanged)
  Q_PROPERTY(double slotStartFraction READ slotStartFraction NOTIFY timelineChanged)
  Q_PROPERTY(double slotWidthFraction READ slotWidthFraction NOTIFY timelineChanged)
  Q_PROPERTY(QString conflictText READ conflictText NOTIFY freeBusyChanged)

  // Online meetings of a meeting request (one service at a time).
  Q_PROPERTY(bool zoomAvailable READ zoomAvailable NOTIFY onlineMeetingChanged)
  Q_PROPERTY(bool includeZoom READ includeZoom WRITE setIncludeZoom NOTIFY onlineMeetingChanged)
  Q_PROPERTY(bool zoomCreating READ zoomCreating NOTIFY onlineMeetingChanged)
  Q_PROPERTY(QString zoomJoinUrl READ zoomJoinUrl NOTIFY onlineMeetingChanged)
  Q_PROPERTY(QString zoomError READ zoomError NOTIFY onlineMeetingChanged)
  Q_PROPERTY(bool teamsAvailable READ teamsAvailable NOTIFY onlineMeetingChanged)
  Q_PROPERTY(bool includeTeams READ includeTeams WRITE setIncludeTeams NOTIFY onlineMeetingChanged)
  Q_PROPERTY(bool teamsCreating READ teamsCreating NOTIFY onlineMeetingChanged)
  Q_PROPERTY(QString teamsJoinUrl READ teamsJoinUrl NOTIFY onlineMeetingChanged)
  Q_PROPERTY(QString teamsError READ teamsError NOTIFY onlineMeetingChanged)

  Q_PROPERTY(bool isSending READ isSending NOTIFY sendingChanged)
  Q_PROPERTY(QString sendButtonTitle READ sendButtonTitle NOTIFY sendingChanged)
  Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)
  Q_PROPERTY(QString outboundSecurityBanner READ outboundSecurityBanner NOTIFY outboundSecurityBannerChanged)
  Q_PROPERTY(bool sendBypassesOutboundSecurityWarning READ sendBypassesOutboundSecurityWarning NOTIFY
                 outboundSecurityBannerChanged)
  // Closing: unsaved edits are being saved first; when that fails, the question to the user
  // (Save draft / Discard / Keep editing), and whether trying the save again can help.
  Q_PROPERTY(bool closing READ closing NOTIFY closeStateChanged)
  Q_PROPERTY(QString closePrompt READ closePrompt NOTIFY closeStateChanged)
  Q_PROPERTY(bool closePromptCanSave READ closePromptCanSave NOTIFY closeStateChanged)

 public:
  static constexpr const char* kMeetingMissingIcsText = "Could not build the meeting calendar attachment.";
  static constexpr const char* kSelectAccountText = "Select an account first.";
  static constexpr const char* kHtmlNoticeText =
      "Select a sending account before using rich HTML (needed for privacy policies).";

  struct Services {
    AppModel* model = nullptr;
    MailSending* sending = nullptr;
    // The outbound advisory for a draft (sending account, HTML body when on, plain body);
    // nothing: no advisory.
    std::function<QFuture<std::optional<QString>>(const AccountID&, const std::optional<std::string>&,
                                                  const std::string&)>
        advisory;
    ComposeController::Services controller;
    // Zoom and Teams for meeting requests; a missing function: that service is not offered.
    struct Meetings {
      std::function<QFuture<bool>(const AccountID&)> isZoomEnabled;
      std::function<QFuture<bool>(const AccountID&)> isTeamsEnabled;
      std::function<QFuture<ZoomMeetingResponse::MeetingResponse>(const AccountID&, const std::string& topic, Instant,
                                                                  Instant, const std::optional<std::string>& agenda)>
          createZoom;
      // Nothing: a changed time makes a new meeting and deletes the old one.
      std::function<QFuture<void>(const AccountID&, std::int64_t id, Instant, Instant, const std::string& topic)>
          updateZoom;
      std::function<QFuture<void>(const AccountID&, std::int64_t id)> deleteZoom;
      std::function<QFuture<TeamsMeetingResponse::MeetingResponse>(const AccountID&, const std::string& subject,
                                                                   Instant, Instant)>
          createTeams;
      std::function<QFuture<void>(const AccountID&, const std::string& id)> deleteTeams;
    };
    Meetings meetings;
    // The account's calendar, for availability; nothing: none.
    std::function<std::shared_ptr<CalendarProvider>(const AccountID&)> calendarProvider;
  };

  ComposeEditorState(ComposeSession session, bool popOut, Services services, QObject* parent = nullptr);
  ~ComposeEditorState() override;

  ComposeController& controller() { return *controller_; }
  const ComposeSession& session() const { return controller_->session(); }

  QString sessionId() const { return session().id; }
  bool isPopOut() const { return popOut_; }
  QString headerTitle() const;
  bool isMeetingInvite() const { return session().isMeetingInvite; }
  QString to() const { return session().to; }
  QString cc() const { return session().cc; }
  QString bcc() const { return session().bcc; }
  QString subject() const { return session().subject; }
  QString bodyText() const { return session().bodyText; }
  QString bodyHtml() const { return session().bodyHtml; }
  bool isHtmlEnabled() const { return session().isHtmlEnabled; }
  bool fitHtmlToPane() const;
  void setTo(const QString& v);
  void setCc(const QString& v);
  void setBcc(const QString& v);
  void setSubject(const QString& v);
  void setBodyText(const QString& v);
  void setBodyHtml(const QString& v);
  void setHtmlEnabled(bool v);
  QDateTime meetingStart() const;
  QDateTime meetingEnd() const;
  void setMeetingStart(const QDateTime& v);
  void setMeetingEnd(const QDateTime& v);
  QString meetingLocation() const { return session().meetingLocation; }
  void setMeetingLocation(const QString& v);
  QString meetingRoom() const { return session().meetingRoomResourceEmail; }
  void setMeetingRoom(const QString& v);
  int meetingRecurrence() const { return static_cast<int>(session().meetingRecurrence); }
  void setMeetingRecurrence(int v);
  static QStringList recurrenceLabels();

  bool fromVisible() const;
  bool fromEnabled() const;
  QVariantList fromAccounts() const;
  QString fromAccountId() const;
  void setFromAccountId(const QString& id);
  QStringList domainWarnings() const;

  bool htmlEditorAvailable() const { return htmlPolicyAccount().has_value(); }
  QString htmlPolicyAccountId() const;
  QString htmlPolicySenderEmail() const;

  QVariantList attachments() const;
  QString attachmentCountText() const;
  bool dropTargeted() const { return dropTargeted_; }
  void setDropTargeted(bool v);
  // Reads each local file (on the core pool) and appends it in the order given; an unreadable
  // file leaves "Could not attach …" in the error line and the others are still attached.
  // Completes once the files are in the session.
  QFuture<void> addAttachmentFiles(const QList<QUrl>& urls);
  Q_INVOKABLE void addAttachmentUrls(const QList<QUrl>& urls) { addAttachmentFiles(urls); }
  // A drop: true when it carried at least one file URL (those are attached).
  Q_INVOKABLE bool handleDrop(const QList<QUrl>& urls);
  Q_INVOKABLE void removeAttachment(int index);

  // Rows: "to", "cc", "bcc", "room".
  static constexpr int kAutocompleteDelayMs = 120;
  static constexpr int kPickerDelayMs = 200;
  QVariantList toSuggestions() const { return suggestionRows(slots_[0].list); }
  QVariantList ccSuggestions() const { return suggestionRows(slots_[1].list); }
  QVariantList bccSuggestions() const { return suggestionRows(slots_[2].list); }
  QVariantList roomSuggestions() const { return suggestionRows(slots_[3].list); }
  const std::vector<ComposeAddressSuggestion>& suggestions(const QString& row) const;
  Q_INVOKABLE void chooseSuggestion(const QString& row, int index);
  // Writes a chosen entry into a row (a name-only entry is resolved first, on the pool).
  void appendSuggestion(const ComposeAddressSuggestion& entry, const QString& row);

  bool pickerOpen() const { return pickerOpen_; }
  QString pickerTarget() const { return pickerTarget_; }
  QString pickerHeading() const;
  QString pickerQuery() const { return pickerQuery_; }
  void setPickerQuery(const QString& query);
  QVariantList pickerResults() const { return suggestionRows(pickerResults_); }
  const std::vector<ComposeAddressSuggestion>& pickerResultList() const { return pickerResults_; }
  QString pickerPlaceholder() const;
  Q_INVOKABLE void openPicker(const QString& row);
  Q_INVOKABLE void closePicker();
  Q_INVOKABLE void clearPickerQuery();
  Q_INVOKABLE void choosePickerResult(int index);

  static constexpr int kFreeBusyDelayMs = 500;
  QVariantList freeBusyRows() const;
  QVariantList timelineMarkers() const;
  double slotStartFraction() const;
  double slotWidthFraction() const;
  // A drag of the timeline's slot by `pixels` of a `width` wide area: the meeting moves, or its
  // start or end changes, in whole 15-minute steps.
  Q_INVOKABLE void commitMove(double pixels, double width);
  Q_INVOKABLE void commitLeadingResize(double pixels, double width);
  Q_INVOKABLE void commitTrailingResize(double pixels, double width);
  QString conflictText() const;
  const std::vector<FreeBusyResult>& freeBusyResults() const { return freeBusy_; }
  // The sending account's address (no fallback to the selected account).
  std::optional<QString> organizerEmail() const;
  std::vector<std::string> conflictEmails() const;
  // (Re)starts the pause before availability is asked again.
  void scheduleFreeBusyFetch();

  // A changed meeting time reaches the online meeting this long after the last change.
  static constexpr int kMeetingUpdateDelayMs = 1000;
  bool zoomAvailable() const { return zoom_.available; }
  bool includeZoom() const { return zoom_.include; }
  bool zoomCreating() const { return zoom_.creating; }
  QString zoomJoinUrl() const;
  QString zoomError() const { return zoom_.error; }
  bool teamsAvailable() const { return teams_.available; }
  bool includeTeams() const { return teams_.include; }
  bool teamsCreating() const { return teams_.creating; }
  QString teamsJoinUrl() const;
  QString teamsError() const { return teams_.error; }
  void setIncludeZoom(bool on);
  void setIncludeTeams(bool on);
  // Which services the sending account offers; completes when known.
  QFuture<void> refreshOnlineMeetingAvailability();
  const std::optional<ZoomMeetingResponse::MeetingResponse>& zoomMeeting() const { return zoomMeeting_; }
  const std::optional<TeamsMeetingResponse::MeetingResponse>& teamsMeeting() const { return teamsMeeting_; }

  // Waiting for the text on screen (committing_) counts as sending: a second press does nothing.
  bool isSending() const { return committing_ || controller_->sending(); }
  QString sendButtonTitle() const;
  QString errorText() const { return errorText_; }
  QString outboundSecurityBanner() const { return banner_; }
  bool sendBypassesOutboundSecurityWarning() const { return bypassAdvisory_; }

  // What is on screen but not yet in the session goes in: an input method's pre-edit text, and
  // what the rich editor's page shows now (its reports come back asynchronously, so the last
  // keys typed may not have arrived). Send, close, pop out and leaving the rich editor take the
  // fields only after it. Completes once it is in.
  QFuture<void> commitPendingInput();
  // The rich editor's page is up: what it shows may be more than the session holds.
  bool mayHoldUnreportedInput() const;
  // The rich editor's page bridge (a ComposeEditorBridge) while it shows this composer's body.
  Q_INVOKABLE void attachBodyEditor(QObject* bridge) { bodyBridge_ = bridge; }
  Q_INVOKABLE void detachBodyEditor(QObject* bridge) {
    if (bodyBridge_ == bridge) bodyBridge_.clear();
  }

  // Ctrl+Return and the Send button. Completes when the send ended (closed or error shown).
  QFuture<MailSending::Outcome> sendNow();
  Q_INVOKABLE void send() { sendNow(); }
  Q_INVOKABLE void sendAnyway();
  Q_INVOKABLE void dismissAdvisory();
  // Escape, Cancel, a closed window or another inline composer: edits not yet saved are saved
  // as the server draft, then the composer goes (its server draft stays); a save that cannot
  // be made asks the user instead. Completes with whether the composer closed.
  QFuture<bool> requestClose();
  Q_INVOKABLE void cancel() { requestClose(); }
  bool closing() const { return closing_; }
  bool isClosed() const { return closed_; }
  QString closePrompt() const { return closePrompt_; }
  bool closePromptCanSave() const { return closePromptCanSave_; }
  // The question's answers.
  Q_INVOKABLE void saveDraftAndClose() { requestClose(); }
  Q_INVOKABLE void discardAndClose();
  Q_INVOKABLE void keepEditing();
  // The HTML editor's own rewrite of the body it was given, after loading: not an edit.
  Q_INVOKABLE void takeLoadedBody(const QString& html, const QString& text);
  Q_INVOKABLE void popOut();

  static QString headerTitleFor(const ComposeSession& session);

 signals:
  void sessionChanged();
  void accountsChanged();
  void attachmentsChanged();
  void dropTargetedChanged();
  void sendingChanged();
  void errorTextChanged();
  void outboundSecurityBannerChanged();
  void suggestionsChanged();
  void freeBusyChanged();
  void timelineChanged();
  void onlineMeetingChanged();
  void sendingAccountChanged();
  void pickerChanged();
  // The composer is done (sent, queued or cancelled): its host removes it.
  void closeRequested();
  void closeStateChanged();
  // The user chose to keep editing after a close was asked for.
  void closeCancelled();
  void popOutRequested();

 private:
  std::optional<AccountID> htmlPolicyAccount() const;
  std::optional<AccountID> sendingAccount() const;
  std::optional<Account> accountById(const AccountID& id) const;
  void edit(const std::function<void(ComposeSession&)>& change, bool autosave);
  void setErrorText(const QString& text);
  void setBanner(const QString& text);
  QFuture<ComposeController::GateResult> gate(const AccountID& accountId, const ComposeSession& s);

  // One address row's suggestion list and its pending request (a newer one drops older answers).
  struct Slot {
    std::vector<ComposeAddressSuggestion> list;
    QTimer timer;
    quint64 generation = 0;
    QString text;
  };
  static int slotOf(const QString& row);
  QVariantList suggestionRows(const std::vector<ComposeAddressSuggestion>& list) const;
  void fieldChanged(int slot, const QString& text);
  void askSuggestions(int slot, bool initial);
  void browse(const QString& query);
  void writeAddress(int slot, const MailAddress& address);
  QString rowText(int slot) const;
  void setRowText(int slot, const QString& text);
  AddressSuggestions suggestionsOver(MailStore& store) const;

  bool popOut_;
  Services services_;
  std::unique_ptr<ComposeController> controller_;
  QString errorText_;
  QString banner_;
  bool bypassAdvisory_ = false;
  bool dropTargeted_ = false;
  bool closed_ = false;
  bool closing_ = false;
  QString closePrompt_;
  bool closePromptCanSave_ = false;
  void setCloseState(bool closing, const QString& prompt, bool canSave);
  void finishClose();
  QFuture<MailSending::Outcome> startSend();
  // The rich editor's page has answered with what it shows (at once without a page).
  QFuture<void> pageShown();
  // A change of the body from here (an online meeting's block), made once the page has answered:
  // the page then loads the changed body, which must hold the words typed a moment ago.
  void editBody(std::function<void(ComposeSession&)> change);
  QFuture<bool> closeWithInput();
  void applyHtmlEnabled(bool v);
  QPointer<QObject> bodyBridge_;
  bool committing_ = false;
  // The plain body was edited since the rich editor last had it: its HTML is older.
  bool plainEdited_ = false;
  std::optional<QFuture<MailSending::Outcome>> committingSend_;
  std::array<Slot, 4> slots_;
  bool pickerOpen_ = false;
  QString pickerTarget_ = QStringLiteral("to");
  QString pickerQuery_;
  std::vector<ComposeAddressSuggestion> pickerResults_;
  QTimer pickerTimer_;
  // What the pending availability request asks for, captured when it was scheduled.
  struct FreeBusyAsk {
    QString to, cc;
    Instant start{};
    std::optional<QString> organizer;
  };
  FreeBusyAsk freeBusyAsk_;
  QTimer freeBusyTimer_;
  quint64 freeBusyGeneration_ = 0;
  std::vector<FreeBusyResult> freeBusy_;
  void fetchFreeBusy();

  struct OnlineState {
    bool available = false;
    bool include = false;
    bool creating = false;
    QString error;
    quint64 generation = 0;  // a newer request (or a clear) drops older answers
    QTimer timeChange;       // the pause before a changed time reaches the service
  };
  OnlineState zoom_;
  OnlineState teams_;
  std::optional<ZoomMeetingResponse::MeetingResponse> zoomMeeting_;
  std::optional<TeamsMeetingResponse::MeetingResponse> teamsMeeting_;
  std::optional<AccountID> meetingAccount() const;
  QString meetingTopic() const;
  void scheduleZoomCreate();
  void scheduleTeamsCreate();
  void createZoom();
  void createTeams();
  void updateZoom();
  void clearZoomMeeting();
  void clearTeamsMeeting();
  void meetingTimesChanged();
  void setFreeBusy(std::vector<FreeBusyResult> results);
  // Both ends in one change: one availability ask, one online-meeting update.
  void setMeetingSlot(Instant start, Instant end);
  quint64 pickerGeneration_ = 0;
};

}  // namespace tovrin_app
