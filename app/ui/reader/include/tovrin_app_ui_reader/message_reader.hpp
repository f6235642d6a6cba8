#pragma once
// The reader of one message (the mail window's reading pane or a message window): header,
// attachments, the body (HTML document, loading state, plain text or "No body"), the security
// banners and their actions, and the guard of its web view. One per view; GUI thread only. The
// message is completed on the core pool; every answer is checked against the message shown now,
// so a late answer for an earlier message is dropped. Actions name their message explicitly;
// the list's selection is never borrowed.
//
// Body: none -> loading (store / provider) -> html | plain | none. The web view shows the
// placeholder document whenever the message changes, then the prepared document of the newest
// request only (a generation counter).

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>

#include "tovrin_app/account.hpp"
#include "tovrin_app/calendar.hpp"
#include "tovrin_app_calendar/calendar_mail.hpp"
#include "tovrin_app/message.hpp"
#include "tovrin_app_mail_reading/html_document.hpp"

namespace tovrin_app {

class AppModel;
class CalendarModel;
class MailActions;
class MailListController;
class MailReading;
class PhishingModel;
class PolicySnapshotSource;
class SecuritySettingsStore;
class ViewWebHost;
class WindowManager;

// What the readers use, set once by main() (tests set their own). Unset openers fall back to
// the desktop (browser, default application) or to the reader's own signals.
struct MessageDetailPresentationSnapshot;

struct ReaderServices {
  AppModel* model = nullptr;
  SecuritySettingsStore* security = nullptr;  // nothing: the shared store
  // The phishing checks (made once the store is open); nothing or null: no advisory.
  std::function<PhishingModel*()> phishing;
  WindowManager* windows = nullptr;
  // Meeting invitations, replies and cancellations; nothing: no meeting banner.
  CalendarModel* calendar = nullptr;
  // The reading road (store, repair, provider fetch); nothing: the stored row alone.
  std::function<MailReading*()> reading;
  // The mail window's list: its multi-selection hides the reply buttons and decides the move
  // menu, its rows are the list the sender count covers; nothing: no selection, counts from the
  // model's selected folder.
  MailListController* list = nullptr;
  // Delete and move of the shown message; nothing: those buttons do nothing.
  std::function<MailActions*()> actions;
  // A composer for the message: "reply", "replyAll" or "forward".
  std::function<void(const QString& kind, const Message& message)> compose;
  std::function<void(const QUrl&)> openInBrowser;
  std::function<void(const QUrl&)> openInComposer;
  // Hands a file to the desktop's program for it; false when none took it.
  std::function<bool(const QString& path)> openFile;
  // Where opened attachments go; empty: $XDG_RUNTIME_DIR.
  QString runtimeDir;
};

class MessageReader : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // The storage key of the message to show ("" for none).
  Q_PROPERTY(QString messageKey READ messageKey WRITE setMessageKey NOTIFY messageKeyChanged)
  // A message window's token: the message comes from the window registry.
  Q_PROPERTY(QString popOutToken READ popOutToken WRITE setPopOutToken NOTIFY messageKeyChanged)
  Q_PROPERTY(bool hasMessage READ hasMessage NOTIFY messageChanged)
  Q_PROPERTY(bool isPopOut READ isPopOut NOTIFY messageKeyChanged)
  Q_PROPERTY(QString subject READ subject NOTIFY messageChanged)
  Q_PROPERTY(bool important READ important NOTIFY messageChanged)
  Q_PROPERTY(QString categoryLabel READ categoryLabel NOTIFY messageChanged)
  Q_PROPERTY(QString categoryColor READ categoryColor NOTIFY messageChanged)
  Q_PROPERTY(QString followUpText READ followUpText NOTIFY messageChanged)
  // {identity, label, combined, addresses}: combined is the collapsed one-line form.
  Q_PROPERTY(QVariantList addressRows READ addressRows NOTIFY messageChanged)
  // When the message was sent, in the user's locale and zone.
  Q_PROPERTY(QString dateText READ dateText NOTIFY messageChanged)
  // The message asked for is still being looked up (hasMessage may turn true).
  Q_PROPERTY(bool loading READ isLoading NOTIFY messageChanged)
  // {index, filename, mimeType, sizeText, tooltip}
  Q_PROPERTY(QVariantList attachments READ attachments NOTIFY messageChanged)
  Q_PROPERTY(QString attachmentErrorText READ attachmentErrorText NOTIFY attachmentErrorTextChanged)
  // "html", "loading", "plain" or "none".
  Q_PROPERTY(QString bodyKind READ bodyKind NOTIFY bodyChanged)
  Q_PROPERTY(QString plainBody READ plainBody NOTIFY bodyChanged)
  // The plain body as rich text with its web and mail addresses as links.
  Q_PROPERTY(QString plainBodyHtml READ plainBodyHtml NOTIFY bodyChanged)
  // The colour of those links, set by the view for its theme (rich text takes no palette).
  Q_PROPERTY(QColor linkColour READ linkColour WRITE setLinkColour NOTIFY bodyChanged)
  Q_PROPERTY(QUrl documentUrl READ documentUrl NOTIFY documentChanged)
  Q_PROPERTY(int documentRevision READ documentRevision NOTIFY documentChanged)
  Q_PROPERTY(QString linkHoverStatusText READ linkHoverStatusText NOTIFY linkHoverStatusTextChanged)
  // The security banners.
  Q_PROPERTY(QStringList serverSideHints READ serverSideHints NOTIFY bannersChanged)
  Q_PROPERTY(QVariantMap phishing READ phishing NOTIFY bannersChanged)
  // "", "remoteContent" or "domainTrustWarning", with its explanation.
  Q_PROPERTY(QString remoteNotice READ remoteNotice NOTIFY bannersChanged)
  Q_PROPERTY(QString remoteNoticeText READ remoteNoticeText NOTIFY bannersChanged)
  Q_PROPERTY(bool showWhyBrokenSheet READ showWhyBrokenSheet WRITE setShowWhyBrokenSheet NOTIFY showWhyBrokenSheetChanged)
  // A link waiting for the user's answer ("" for none): one of another scheme, or one the
  // phishing check flagged in this message (flagged), and its address with the host in bold.
  Q_PROPERTY(QString pendingExternalLink READ pendingExternalLink NOTIFY pendingExternalLinkChanged)
  // Delete asked for a message that would go for good (it lies in the trash, or its account has
  // none): the question waits for answerDeleteForGood(), which acts on that message alone. It
  // goes, deleting nothing, when another message is shown meanwhile.
  Q_PROPERTY(bool confirmingDeleteForGood READ confirmingDeleteForGood NOTIFY confirmingDeleteForGoodChanged)
  Q_PROPERTY(bool pendingExternalLinkFlagged READ pendingExternalLinkFlagged NOTIFY pendingExternalLinkChanged)
  Q_PROPERTY(QString pendingExternalLinkHtml READ pendingExternalLinkHtml NOTIFY pendingExternalLinkChanged)
  // The attachment no program could open (-1 for none): the error offers Save As for it.
  Q_PROPERTY(int attachmentToSaveInstead READ attachmentToSaveInstead NOTIFY attachmentErrorTextChanged)
  // The web view's profile (a QQuickWebEngineProfile from the web parts), made on the first read:
  // the web body's file is loaded only once it is there. Null when the web parts are missing.
  Q_PROPERTY(QObject* profile READ profile CONSTANT)
  // The meeting banner: mode "", "cancelled", "invitationOnCalendar", "invitationInMessage" or
  // "syncedEvent", its texts, the viewer's decisive answer ("", "accepted", "tentative",
  // "declined"), and the state of a reply or removal.
  Q_PROPERTY(QString meetingMode READ meetingMode NOTIFY meetingChanged)
  Q_PROPERTY(QString meetingBadge READ meetingBadge NOTIFY meetingChanged)
  Q_PROPERTY(QString meetingTitle READ meetingTitle NOTIFY meetingChanged)
  Q_PROPERTY(QString meetingSubtitle READ meetingSubtitle NOTIFY meetingChanged)
  Q_PROPERTY(QString meetingHeadline READ meetingHeadline NOTIFY meetingChanged)
  Q_PROPERTY(QString meetingDetail READ meetingDetail NOTIFY meetingChanged)
  Q_PROPERTY(QString meetingViewerResponse READ meetingViewerResponse NOTIFY meetingChanged)
  Q_PROPERTY(bool meetingStaysAccepted READ meetingStaysAccepted NOTIFY meetingChanged)
  Q_PROPERTY(bool meetingAllDay READ meetingAllDay NOTIFY meetingChanged)
  Q_PROPERTY(bool meetingOnCalendar READ meetingOnCalendar NOTIFY meetingChanged)
  Q_PROPERTY(bool meetingRemoved READ meetingRemoved NOTIFY meetingChanged)
  Q_PROPERTY(bool meetingBusy READ meetingBusy NOTIFY meetingChanged)
  Q_PROPERTY(QString meetingError READ meetingError NOTIFY meetingChanged)
  // The answer a reply from this banner sent ("", "accept", "tentative", "decline"): a reply
  // by mail changes nothing else on the banner, which offered the same buttons again.
  Q_PROPERTY(QString meetingReplySent READ meetingReplySent NOTIFY meetingChanged)
  // The availability peek of a meeting with a calendar copy: state "" (none), "noAddresses",
  // "loading", "empty" or "loaded"; rows {email, highlighted, unknown, slots: [{from, to, busy}]}
  // with times as fractions of the meeting's day, the meeting's own span the same way.
  Q_PROPERTY(QString peekState READ peekState NOTIFY peekChanged)
  Q_PROPERTY(QString peekCaption READ peekCaption NOTIFY peekChanged)
  Q_PROPERTY(QVariantList peekRows READ peekRows NOTIFY peekChanged)
  Q_PROPERTY(double peekMeetingFrom READ peekMeetingFrom NOTIFY peekChanged)
  Q_PROPERTY(double peekMeetingTo READ peekMeetingTo NOTIFY peekChanged)
  Q_PROPERTY(QString peekConflictText READ peekConflictText NOTIFY peekChanged)
  // The toolbar: reply buttons hidden during a multi-selection; the move menu while the list
  // has a selection of one account.
  Q_PROPERTY(bool showReplyActions READ showReplyActions NOTIFY toolbarChanged)
  // The message lies in its account's Drafts folder: it can be taken up again in the composer.
  Q_PROPERTY(bool isDraft READ isDraft NOTIFY messageChanged)
  Q_PROPERTY(bool canMove READ canMove NOTIFY toolbarChanged)

 public:
  explicit MessageReader(QObject* parent = nullptr);
  ~MessageReader() override;

  static void setServices(ReaderServices services);
  static ReaderServices& services();
  // Before the application object, without loading the web engine: what the web engine needs of
  // it (a shared OpenGL context) and the scene graph: OpenGL with a GPU; without one (no render
  // node: a virtual display, a VM, a remote desktop; or software drawing asked for) Qt Quick's
  // software renderer, which redraws only what changed, where OpenGL emulated on the CPU redraws
  // the whole window with a rasteriser thread on every core.
  static void prepareWebEngine();
  static bool gpuRenderingAvailable();

  QString messageKey() const { return key_; }
  void setMessageKey(const QString& key);
  QString popOutToken() const { return token_; }
  void setPopOutToken(const QString& token);
  bool isPopOut() const { return !token_.isEmpty(); }
  bool hasMessage() const { return message_.has_value(); }
  const std::optional<Message>& message() const { return message_; }
  QString subject() const;
  bool important() const;
  QString categoryLabel() const;
  QString categoryColor() const;
  QString followUpText() const;
  QVariantList addressRows() const;
  QString dateText() const;
  bool isLoading() const { return loading_; }
  QVariantList attachments() const;
  QString attachmentErrorText() const { return attachmentError_; }
  QString bodyKind() const;
  QString plainBody() const;
  QString plainBodyHtml() const;
  QColor linkColour() const { return linkColour_; }
  void setLinkColour(const QColor& colour);
  QUrl documentUrl() const { return documentUrl_; }
  int documentRevision() const { return documentRevision_; }
  QString linkHoverStatusText() const { return hover_; }
  QStringList serverSideHints() const { return hints_; }
  QVariantMap phishing() const;
  QString remoteNotice() const;
  QString remoteNoticeText() const;
  bool showWhyBrokenSheet() const { return whyBroken_; }
  void setShowWhyBrokenSheet(bool on);
  QString pendingExternalLink() const { return pendingLink_.toString(); }
  bool pendingExternalLinkFlagged() const { return pendingFlagged_; }
  QString pendingExternalLinkHtml() const;
  int attachmentToSaveInstead() const { return saveInstead_; }
  // The account's data: URL rule the reader's page is built under (the reading road's warm-up
  // builds the same page with it). GUI thread.
  static html::InlineDataRule inlineDataRule(const AccountID& account);
  // Removes the attachment copies handed to other programs in this run (at quit).
  static void removeOpenedAttachmentCopies();
  // Made when the first HTML body is shown: the web engine loads and starts only then.
  QObject* profile();
  bool sessionAllowRemotes() const;

  // ---- the web view
  // The answer to a navigation of the web view: only our own document loads in the view; a
  // clicked link goes to the browser (http, https), the composer (mailto) or asks (other
  // schemes); script, file and data links go nowhere.
  Q_INVOKABLE bool acceptNavigation(const QUrl& url, int navigationType, bool isMainFrame);
  // A link opened into a new window counts as a click.
  Q_INVOKABLE void linkRequestedNewWindow(const QUrl& url);
  Q_INVOKABLE void setHoveredLink(const QUrl& url);
  Q_INVOKABLE void answerExternalLink(bool open);
  // A link clicked in the plain-text body: the same rules as a clicked link in the page.
  Q_INVOKABLE void openPlainLink(const QUrl& url);

  // ---- attachments
  Q_INVOKABLE void openAttachment(int index);
  // Writes the attachment to a file the user chose.
  Q_INVOKABLE void saveAttachmentAs(int index, const QUrl& target);
  // The name the save dialog proposes.
  Q_INVOKABLE QString suggestedSaveName(int index) const;
  // The same name in the user's documents folder, for the save dialog.
  Q_INVOKABLE QUrl suggestedSaveUrl(int index) const;

  // ---- banners
  Q_INVOKABLE void loadRemoteContentOnce();
  Q_INVOKABLE void trustSender();
  Q_INVOKABLE void rememberSenderDomain();
  Q_INVOKABLE void markNotPhishing();
  Q_INVOKABLE void markSenderNotPhishing();
  Q_INVOKABLE void moveToJunk();
  Q_INVOKABLE void reportPhishing();
  Q_INVOKABLE void openSecuritySettings();
  // The lines of the "why this may look broken" sheet.
  Q_INVOKABLE QStringList whyBrokenBullets() const;
  // The trust transcript: [{title, lines}], built only when asked (it scans the HTML).
  Q_INVOKABLE QVariantList trustTranscript() const;
  // How many messages of the list the mail window shows (folder, unified folder or search
  // results) come from this sender, letter case ignored.
  Q_INVOKABLE int senderMessageCountInShownList() const;
  Q_INVOKABLE QString senderEmail() const;

  // ---- meeting banner
  QString meetingMode() const { return meeting_.mode; }
  QString meetingBadge() const { return meeting_.badge; }
  QString meetingTitle() const { return meeting_.title; }
  QString meetingSubtitle() const { return meeting_.subtitle; }
  QString meetingHeadline() const { return meeting_.headline; }
  QString meetingDetail() const { return meeting_.detail; }
  QString meetingViewerResponse() const { return meeting_.viewer; }
  bool meetingStaysAccepted() const { return meeting_.staysAccepted; }
  bool meetingAllDay() const { return meeting_.allDay; }
  bool meetingOnCalendar() const { return meeting_.onCalendar; }
  bool meetingRemoved() const { return meetingRemoved_; }
  bool meetingBusy() const { return meetingBusy_; }
  QString meetingError() const { return meetingError_; }
  QString meetingReplySent() const { return meetingReplySent_; }
  // "accept", "tentative" or "decline": through the calendar copy when there is one, else by
  // mail from the invitation in this message.
  Q_INVOKABLE void replyToMeeting(const QString& word);
  // Removes the cancelled meeting's calendar copies (the user asked for it with this call).
  Q_INVOKABLE void removeMeetingFromCalendar();

  // ---- availability peek
  QString peekState() const;
  QString peekCaption() const;
  QVariantList peekRows() const;
  double peekMeetingFrom() const;
  double peekMeetingTo() const;
  QString peekConflictText() const;

  // ---- message window
  Q_INVOKABLE void popOut();
  // A click in the reader: keyboard commands go to the preview.
  Q_INVOKABLE void takeKeyboard();

  // ---- toolbar (each acts on the shown message by its id, never on the list's selection)
  bool showReplyActions() const;
  bool isDraft() const;
  bool canMove() const;
  // "reply", "replyAll", "forward" or "editDraft": the list selects the message, then the
  // composer opens.
  Q_INVOKABLE void reply(const QString& kind);
  // The folders of the message's account in folder order: {mailboxId, name, enabled}; the
  // folder that alone holds the message is disabled.
  Q_INVOKABLE QVariantList moveTargets() const;
  Q_INVOKABLE void moveToFolder(const QString& providerMailboxId);
  // Deletes the message, first asking when it would go for good; a message window then asks to
  // close (closeRequested), whatever the outcome.
  Q_INVOKABLE void deleteMessage();
  bool confirmingDeleteForGood() const { return askedDeleteForGood_.has_value(); }
  Q_INVOKABLE void answerDeleteForGood(bool confirmed);

  // The messages allowed to load remote content once during this run (never stored).
  static std::unordered_set<MessageID>& sessionAllowedMessages();

 signals:
  void messageKeyChanged();
  void messageChanged();
  void bodyChanged();
  void documentChanged();
  void attachmentErrorTextChanged();
  void linkHoverStatusTextChanged();
  void bannersChanged();
  void meetingChanged();
  void showWhyBrokenSheetChanged();
  void pendingExternalLinkChanged();
  void toolbarChanged();
  void peekChanged();
  void closeRequested();
  void confirmingDeleteForGoodChanged();
  void mailtoRequested(const QUrl& url);
  void securitySettingsRequested();
  // An attachment file was handed to the desktop (its path).
  void attachmentOpened(const QString& path);
  void attachmentSaved(const QString& path);

 private:
  struct Payload;
  // The server gave the shown message a new id (a move): the reader, and a message window's
  // token, go on with it under that id.
  void followMessageIdentity(const MessageID& previousId, const MessageID& currentId);
  void preferenceChanged(const QString& key);
  void reload();
  void setMessage(std::optional<Message> message);
  void prepareDocument(bool sameMessage);
  void refreshBanners();
  void watchList();
  void requestPresentation();
  void applyPresentation();
  void setAttachmentError(const QString& text, int saveInstead = -1);
  void askBeforeOpening(const QUrl& url, bool flagged);
  void resolveAttachment(int index, std::function<void(std::optional<Payload>)> done);
  struct AttachmentFile;
  // Attachment `index` written into the file `make` makes on the pool, from the stored source
  // as it is decoded when the shown copy holds no bytes of it, else from resolveAttachment.
  void writeAttachmentFile(int index, std::function<std::optional<AttachmentFile>(const std::function<bool(int)>&)> make,
                           std::function<void(std::optional<AttachmentFile>)> done);
  SecuritySettingsStore& security() const;
  PhishingModel* phishingModel();
  void routeLink(const QUrl& url);
  void analyseMeeting();
  void resolveLinkedEvent();
  void loadInvitationSourceIfNeeded();
  void rebuildMeeting();
  void updatePeek(const std::vector<std::string>& viewerKeys);
  std::optional<Account> messageAccount() const;

  struct MeetingState {
    QString mode, badge, title, subtitle, headline, detail, viewer;
    bool staysAccepted = false;
    bool allDay = false;
    bool onCalendar = false;
  };
  MeetingState meeting_;
  // The detail snapshot of the shown version (display HTML, remote-content flag, gateway hints,
  // meeting blocks); nothing while it is made.
  std::shared_ptr<const MessageDetailPresentationSnapshot> presentation_;
  quint64 presentationGeneration_ = 0;
  class PresentationCache;
  std::shared_ptr<PresentationCache> presentationCache_;
  std::shared_ptr<const ParsedMeeting> invite_;
  // The block the invitation was read from, handed on with a reply.
  std::optional<std::string> inviteIcs_;
  std::shared_ptr<const ParsedMeeting> cancellation_;
  std::shared_ptr<const CalendarEvent> linked_;
  std::shared_ptr<const CalendarEvent> replyTarget_;
  std::vector<CalendarEvent> cancellationTargets_;
  quint64 meetingGeneration_ = 0;
  quint64 linkedLookup_ = 0;
  // The version of the message the account's calendar was last synced for.
  std::string calendarSyncedFor_;
  struct Peek {
    bool shown = false;
    AccountID account{Uuid{}};
    std::optional<std::string> organizer;
    std::optional<std::string> highlight;
    std::vector<std::string> addresses;
    Instant start{}, end{};          // the meeting
    Instant dayStart{}, dayEnd{};    // the span loaded
    std::string key;                 // one load: account, times and addresses
    std::optional<std::vector<FreeBusyResult>> results;  // nothing while loading
  };
  Peek peek_;
  quint64 peekGeneration_ = 0;
  bool meetingBusy_ = false;
  bool meetingRemoved_ = false;
  QString meetingError_;
  QString meetingReplySent_;

  QString key_;
  QString token_;
  std::optional<MessageID> id_;
  std::optional<Message> message_;
  // The message the delete-for-good question is about, while it is asked.
  std::optional<MessageID> askedDeleteForGood_;
  // `forGood`: the ids decided for good (none: the delete decides).
  void deleteNow(const MessageID& id, std::optional<std::unordered_set<MessageID>> forGood);
  bool loading_ = false;
  quint64 loadGeneration_ = 0;
  quint64 prepareGeneration_ = 0;
  QUrl documentUrl_;
  int documentRevision_ = 0;
  std::string lastHtml_;
  bool lastFit_ = true;
  bool lastDataAllowed_ = false;
  qint64 lastDataBound_ = 0;
  QString attachmentError_;
  QString hover_;
  bool whyBroken_ = false;
  QUrl pendingLink_;
  bool pendingFlagged_ = false;
  int saveInstead_ = -1;
  QString remoteNotice_;
  QString remoteNoticeText_;
  QStringList hints_;
  QVariantMap phishing_;
  QObject* profile_ = nullptr;
  QColor linkColour_;  // none set: the default link colour
  QPointer<PhishingModel> phishingWatched_;
  QPointer<MailListController> listWatched_;
  // Shared with the profile, which outlives this object until the web view has let go of it.
  std::shared_ptr<ViewWebHost> web_;
};

}  // namespace tovrin_app
