/*
 * Holds one message being composed, mail or meeting invitation, and gives the compose view its
 * properties, actions and signals. The session lives in the controller: setters change a copy and
 * hand it back, and sessionChanged then refreshes what is derived from it. Sending and closing
 * first wait for the rich editor page's last text, then go on in a second step that checks the
 * state again. Suggestions, free/busy, the directory picker and the online meetings run
 * asynchronously, with generation counters that drop answers a newer change has outdated.
 */
#include "tovrin_app_ui_compose/compose_editor_state.hpp"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QInputMethod>
#include <QLocale>
#include <QMimeDatabase>
#include <QPromise>
#include <QUuid>
#include <utility>
#include <set>

#include "tovrin_app_compose/compose_text.hpp"
#include "tovrin_app_platform/appearance.hpp"
#include "tovrin_app_compose/recipient_resolution.hpp"
#include "tovrin_app_mail_reading/icalendar.hpp"
#include "tovrin_app_model/app_model.hpp"
#include "tovrin_app_model/core_pool.hpp"
#include "tovrin_app_platform/app_clock.hpp"
#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app_shell/free_busy_timeline.hpp"
#include "tovrin_app_shell/view_helpers.hpp"
#include "tovrin_app_ui_compose/compose_editor_document.hpp"
#include "tovrin_app_ui_compose/online_meeting_blocks.hpp"

namespace tovrin_app {

namespace {

// `next()` once `first` has settled (at once when it has), handing on what its future gives;
// `otherwise` when that future gives nothing.
template <class T, class F>
QFuture<T> afterInput(QObject* context, QFuture<void> first, F next, T otherwise) {
  // With nothing to wait for, next() runs before this returns, so the caller sees its state
  // changes at once and gets its own future.
  if (first.isFinished()) return next();
  // QPromise can only be moved, while the nested callbacks hold their captures by value, so they
  // share it through a pointer. It finishes in the innermost callback, once the future from next()
  // has settled too.
  auto promise = std::make_shared<QPromise<T>>();
  promise->start();
  futures::whenSettled(context, first, [context, promise, next, otherwise](QFuture<void>&) mutable {
    futures::whenSettled(context, next(), [promise, otherwise](QFuture<T>& done) {
      // A cancelled or empty future has nothing for result() to return, hence both tests before it
      // is called.
      promise->addResult(!done.isCanceled() && done.resultCount() > 0 ? done.result() : otherwise);
      promise->finish();
    });
  });
  return promise->future();
}

QString q(const std::string& s) { return QString::fromStdString(s); }

QDateTime toDateTime(Instant at) {
  // Anything finer than a millisecond is dropped here, so the setters' comparisons with
  // meetingStart() and meetingEnd() work at millisecond precision.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  return QDateTime::fromMSecsSinceEpoch(ms);
}

Instant toInstant(const QDateTime& at) {
  return instantFromUnixMillis(at.toMSecsSinceEpoch());
}

std::optional<AccountID> parseAccountId(const QString& text) {
  const auto uuid = Uuid::parse(text.toStdString());
  if (!uuid) return std::nullopt;
  return AccountID(*uuid);
}

// "Name <address>" in the From list, or the address alone without a name. Kept here: the
// account library's copy of the naming rules does not link beside the shell's.
QString fromLabel(const Account& account) {
  const QString address = q(account.emailAddress).trimmed();
  const QString name = account.senderDisplayName ? q(*account.senderDisplayName).trimmed() : QString();
  return name.isEmpty() ? address : name + QStringLiteral(" <") + address + QLatin1Char('>');
}

std::optional<std::string> trimmedOrNone(const QString& text) {
  const QString t = text.trimmed();
  if (t.isEmpty()) return std::nullopt;
  return t.toStdString();
}

// One file read for the attachment list: the record, or the error line.
struct FileRead {
  std::optional<MessageAttachment> attachment;
  QString error;
};

// Runs on a pool thread, so it touches no editor state and hands a failure back as text. Either
// the attachment or the error is filled, not both. The whole file is held in memory, and Base64
// makes it a third larger: 3 MB of data become about 4 MB of text.
FileRead readAttachment(const QUrl& url) {
  FileRead out;
  const QString name = url.fileName();
  QFile file(url.toLocalFile());
  if (!file.open(QIODevice::ReadOnly)) {
    out.error = QStringLiteral("Could not attach ") + name + QStringLiteral(": ") + file.errorString();
    return out;
  }
  const QByteArray data = file.readAll();
  // readAll() returns whatever it got and reports no error itself. Without this test a file cut
  // short by a read error would be attached as if it were complete.
  if (file.error() != QFileDevice::NoError) {
    out.error = QStringLiteral("Could not attach ") + name + QStringLiteral(": ") + file.errorString();
    return out;
  }
  MessageAttachment a;
  a.filename = name.isEmpty() ? std::string("attachment") : name.toStdString();
  // The type comes from the name's extension alone, never from the contents.
  a.mimeType = "application/octet-stream";
  // A name such as "README" has no suffix and keeps the generic type; without this test the
  // database could still match a pattern for a whole name, as it may for "Makefile". "report.pdf"
  // becomes application/pdf, and an extension the database does not know keeps the generic type as
  // well.
  if (!QFileInfo(name).suffix().isEmpty()) {
    const QMimeType type = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    if (type.isValid() && !type.isDefault()) a.mimeType = type.name().toStdString();
  }
  a.sizeBytes = data.size();
  a.dataBase64 = data.toBase64().toStdString();
  out.attachment = std::move(a);
  return out;
}

}  // namespace

// Only a stored value that really is a boolean counts: the string "false" is of another kind and
// gives true, as a missing value does.
bool ComposeEditorState::fitHtmlToPane() const {
  if (!services_.model) return true;
  // Unset or of another kind: fitted.
  const QVariant v = services_.model->preferences().value(QStringLiteral("TovrinMail.mailFitHtmlToPane"));
  return v.typeId() == QMetaType::Bool ? v.toBool() : true;
}

ComposeEditorState::ComposeEditorState(ComposeSession session, bool popOut, Services services, QObject* parent)
    : QObject(parent), popOut_(popOut), services_(std::move(services)) {
  // Made before anything else, because the connections, the availability refresh and the look at
  // To below all need the controller.
  controller_ = std::make_unique<ComposeController>(std::move(session), services_.model->store(),
                                                    services_.model->corePool(), *services_.sending,
                                                    services_.controller);
  connect(controller_.get(), &ComposeController::sendingChanged, this, &ComposeEditorState::sendingChanged);
  // The controller's error is copied into this object's own text, which attachment failures and a
  // missing account write to as well. The view therefore has one error line, and the latest
  // message wins.
  connect(controller_.get(), &ComposeController::errorTextChanged, this,
          [this] { setErrorText(controller_->errorText()); });
  connect(controller_.get(), &ComposeController::sendFailed, this, [this](const QString& error) {
    services_.model->logging()->setLastErrorMessage(QStringLiteral("Send failed: ") + error);
  });
  // The flag goes up before the signal, so a slot that answers with requestClose() is told at once
  // that the editor is closed and starts no second save.
  connect(controller_.get(), &ComposeController::finished, this, [this] {
    closed_ = true;
    emit closeRequested();
  });
  auto* accounts = services_.model->accounts();
  connect(accounts, &AccountState::accountsChanged, this, &ComposeEditorState::accountsChanged);
  connect(accounts, &AccountState::selectedAccountIdChanged, this, &ComposeEditorState::accountsChanged);
  // The strip follows To and Cc.
  connect(this, &ComposeEditorState::sessionChanged, this, &ComposeEditorState::accountsChanged);

  // One timer for each address row, with the row's index captured by value. Starting a running
  // timer begins its delay anew, so a burst of keys leads to one question, after the last key.
  for (int i = 0; i < static_cast<int>(slots_.size()); ++i) {
    slots_[i].timer.setSingleShot(true);
    slots_[i].timer.setInterval(kAutocompleteDelayMs);
    connect(&slots_[i].timer, &QTimer::timeout, this, [this, i] { askSuggestions(i, false); });
  }
  for (OnlineState* o : {&zoom_, &teams_}) {
    o->timeChange.setSingleShot(true);
    o->timeChange.setInterval(kMeetingUpdateDelayMs);
  }
  // The two services take a new time differently: Zoom's existing meeting is updated, while for
  // Teams a new meeting is made and the old one dropped when it arrives.
  connect(&zoom_.timeChange, &QTimer::timeout, this, &ComposeEditorState::updateZoom);
  connect(&teams_.timeChange, &QTimer::timeout, this, &ComposeEditorState::createTeams);
  // The offered services follow the sending account.
  connect(this, &ComposeEditorState::sendingAccountChanged, this, [this] { refreshOnlineMeetingAvailability(); });
  // The connection above covers only later changes of the account, so the first answer has to be
  // asked for here.
  refreshOnlineMeetingAvailability();
  freeBusyTimer_.setSingleShot(true);
  freeBusyTimer_.setInterval(kFreeBusyDelayMs);
  connect(&freeBusyTimer_, &QTimer::timeout, this, &ComposeEditorState::fetchFreeBusy);
  connect(this, &ComposeEditorState::sessionChanged, this, &ComposeEditorState::timelineChanged);
  connect(this, &ComposeEditorState::freeBusyChanged, this, &ComposeEditorState::timelineChanged);
  pickerTimer_.setSingleShot(true);
  pickerTimer_.setInterval(kPickerDelayMs);
  connect(&pickerTimer_, &QTimer::timeout, this, [this] { browse(pickerQuery_); });
  // An empty To shows what the user wrote to lately before anything is typed.
  if (controller_->session().to.trimmed().isEmpty()) askSuggestions(0, true);
}

ComposeEditorState::~ComposeEditorState() = default;

QString ComposeEditorState::headerTitleFor(const ComposeSession& s) {
  // Tested before the kind, so an invitation keeps this title even when it is opened again as a
  // draft.
  if (s.isMeetingInvite) return QStringLiteral("Meeting request");
  switch (s.kind.kind()) {
    case ComposeDraftKind::Case::editDraft:
      return QStringLiteral("Draft");
    case ComposeDraftKind::Case::reply:
      return QStringLiteral("Reply");
    case ComposeDraftKind::Case::replyAll:
      return QStringLiteral("Reply All");
    case ComposeDraftKind::Case::forward:
      return QStringLiteral("Forward");
    case ComposeDraftKind::Case::newMessage:
      break;
  }
  return QStringLiteral("New Message");
}

QString ComposeEditorState::headerTitle() const { return headerTitleFor(session()); }

// The way for field changes into the session: copy, change, hand back, then signal. sessionChanged
// also sets off accountsChanged and timelineChanged, so a change made through the controller alone
// leaves the view's derived values unrefreshed unless the caller signals itself. The autosave flag
// decides whether the server draft is scheduled.
void ComposeEditorState::edit(const std::function<void(ComposeSession&)>& change, bool autosave) {
  ComposeSession s = session();
  change(s);
  controller_->edit(std::move(s), autosave);
  emit sessionChanged();
}

// Text edits schedule the server draft; format, account, attachments and meeting fields do not.
void ComposeEditorState::setTo(const QString& v) {
  // Setting the same text does nothing. That keeps a two-way binding from echoing the value back
  // and restarting the suggestion and free/busy timers.
  if (v == to()) return;
  edit([&](ComposeSession& s) { s.to = v; }, true);
  fieldChanged(0, v);
  // Has to follow the edit: it copies To and Cc out of the session, and called earlier it would
  // ask about the old recipients.
  scheduleFreeBusyFetch();
}
void ComposeEditorState::setCc(const QString& v) {
  if (v == cc()) return;
  edit([&](ComposeSession& s) { s.cc = v; }, true);
  fieldChanged(1, v);
  scheduleFreeBusyFetch();
}
void ComposeEditorState::setBcc(const QString& v) {
  if (v == bcc()) return;
  edit([&](ComposeSession& s) { s.bcc = v; }, true);
  // No free/busy question here, unlike for To and Cc: Bcc recipients are not part of it.
  fieldChanged(2, v);
}
void ComposeEditorState::setSubject(const QString& v) {
  if (v != subject()) edit([&](ComposeSession& s) { s.subject = v; }, true);
}
void ComposeEditorState::setBodyText(const QString& v) {
  if (v == bodyText()) return;
  // Remembers that the plain text has moved ahead of bodyHtml. In rich mode the flag stays down,
  // since the text then accompanies the HTML instead of replacing it.
  if (!isHtmlEnabled()) plainEdited_ = true;
  edit([&](ComposeSession& s) { s.bodyText = v; }, true);
}
void ComposeEditorState::setBodyHtml(const QString& v) {
  if (v != bodyHtml()) edit([&](ComposeSession& s) { s.bodyHtml = v; }, true);
}
void ComposeEditorState::setHtmlEnabled(bool v) {
  if (v == isHtmlEnabled()) return;
  // Leaving the rich editor: what its page shows now becomes the plain body, not its last report.
  QFuture<void> typed = v ? QtFuture::makeReadyFuture() : commitPendingInput();
  // Switching to rich mode takes this path directly. Switching away may have to wait for the page,
  // and isHtmlEnabled() must stay true meanwhile, because pageShown() asks the page only in rich
  // mode.
  if (typed.isFinished()) {
    applyHtmlEnabled(v);
    return;
  }
  futures::whenSettled(this, typed, [this, v](QFuture<void>&) { applyHtmlEnabled(v); });
}
void ComposeEditorState::applyHtmlEnabled(bool v) {
  // Tested again because another switch may have been applied while the page was answering.
  if (v == isHtmlEnabled()) return;
  // Back to the rich editor after plain edits: it starts from the plain text (the older HTML
  // would have dropped them; a quote's formatting goes, the words stay).
  const bool fromPlain = v && std::exchange(plainEdited_, false);
  // Typing "hi" in plain mode raises plainEdited_; switching to rich uses the flag up and builds
  // the HTML from "hi". Switching off and on again without typing finds the flag down and keeps
  // bodyHtml with its formatting. Mode and HTML change in one edit, so no listener sees rich mode
  // with the outdated HTML.
  edit(
      [&](ComposeSession& s) {
        s.isHtmlEnabled = v;
        if (fromPlain) s.bodyHtml = compose::htmlFromPlainText(s.bodyText);
      },
      false);
}
QDateTime ComposeEditorState::meetingStart() const { return toDateTime(session().meetingStart); }
QDateTime ComposeEditorState::meetingEnd() const { return toDateTime(session().meetingEnd); }
void ComposeEditorState::setMeetingStart(const QDateTime& v) {
  // An invalid date, such as a half-typed one, is ignored and the last good time stays.
  if (!v.isValid() || v == meetingStart()) return;
  edit([&](ComposeSession& s) { s.meetingStart = toInstant(v); }, false);
  scheduleFreeBusyFetch();
  meetingTimesChanged();
}
void ComposeEditorState::setMeetingEnd(const QDateTime& v) {
  if (!v.isValid() || v == meetingEnd()) return;
  edit([&](ComposeSession& s) { s.meetingEnd = toInstant(v); }, false);
  scheduleFreeBusyFetch();
  meetingTimesChanged();
}
void ComposeEditorState::setMeetingSlot(Instant start, Instant end) {
  if (start == session().meetingStart && end == session().meetingEnd) return;
  // Both times go in with one edit. Calling setMeetingStart() and setMeetingEnd() in turn would
  // publish a slot in between that nobody chose: moving 9:00–10:00 to 11:00–12:00 would briefly
  // start at 11:00 and end at 10:00.
  edit(
      [&](ComposeSession& s) {
        s.meetingStart = start;
        s.meetingEnd = end;
      },
      false);
  scheduleFreeBusyFetch();
  meetingTimesChanged();
}
void ComposeEditorState::setMeetingLocation(const QString& v) {
  if (v != meetingLocation()) edit([&](ComposeSession& s) { s.meetingLocation = v; }, false);
}
void ComposeEditorState::setMeetingRoom(const QString& v) {
  if (v == meetingRoom()) return;
  edit([&](ComposeSession& s) { s.meetingRoomResourceEmail = v; }, false);
  // The room is the fourth address row and gets suggestions like the others, but it is not part of
  // the free/busy question, so nothing is scheduled for that.
  fieldChanged(3, v);
}
void ComposeEditorState::setMeetingRecurrence(int v) {
  // The number is cast straight to the enum, so the range test is what keeps a value without a
  // preset out of the session. Its limits go with the four entries of recurrenceLabels(); a new
  // preset needs both changed.
  if (v < 0 || v > 3 || v == meetingRecurrence()) return;
  edit([&](ComposeSession& s) { s.meetingRecurrence = static_cast<MeetingRecurrencePreset>(v); }, false);
}

QStringList ComposeEditorState::recurrenceLabels() {
  return {QStringLiteral("Never"), QStringLiteral("Daily"), QStringLiteral("Weekly"),
          QStringLiteral("Monthly (same day of month)")};
}

std::optional<Account> ComposeEditorState::accountById(const AccountID& id) const {
  for (const auto& a : services_.model->accounts()->accounts())
    if (a.id == id) return a;
  return std::nullopt;
}

std::optional<AccountID> ComposeEditorState::sendingAccount() const {
  // The session's own account wins; otherwise the account selected in the app is used. The result
  // can therefore change with the selection until startSend() or setFromAccountId() writes an
  // account into the session.
  if (session().sendingAccountId) return session().sendingAccountId;
  return services_.model->accounts()->selectedAccountId();
}

bool ComposeEditorState::fromVisible() const { return services_.model->accounts()->accountCount() >= 2; }

bool ComposeEditorState::fromEnabled() const {
  // A reply or forward keeps the account it was opened with; a new message or a draft may change
  // it. setFromAccountId() tests this too, so the rule holds even if the view leaves the list
  // enabled.
  const auto k = session().kind.kind();
  return k != ComposeDraftKind::Case::reply && k != ComposeDraftKind::Case::replyAll &&
         k != ComposeDraftKind::Case::forward;
}

QVariantList ComposeEditorState::fromAccounts() const {
  QVariantList out;
  for (const auto& a : services_.model->accounts()->accounts())
    out.append(QVariantMap{{QStringLiteral("id"), q(a.id.uuidString())},
                           {QStringLiteral("label"), fromLabel(a)}});
  return out;
}

QString ComposeEditorState::fromAccountId() const {
  const auto id = sendingAccount();
  return id ? q(id->uuidString()) : QString();
}

void ComposeEditorState::setFromAccountId(const QString& text) {
  const auto id = parseAccountId(text);
  if (!id || !fromEnabled() || session().sendingAccountId == id) return;
  edit([&](ComposeSession& s) { s.sendingAccountId = id; }, false);
  // This signal, not sessionChanged, makes the editor ask again which online meeting services the
  // account offers.
  emit sendingAccountChanged();
}

QStringList ComposeEditorState::domainWarnings() const {
  const auto id = sendingAccount();
  if (!id) return {};
  const auto account = accountById(*id);
  if (!account) return {};
  // Bcc is never considered.
  return compose::externalRecipientDomainWarnings(q(account->emailAddress), session().to, session().cc);
}

// Goes one step further than sendingAccount(): with no account in the session and none selected,
// the first account in the list is used. It gives nothing only when there are no accounts at all.
std::optional<AccountID> ComposeEditorState::htmlPolicyAccount() const {
  if (session().sendingAccountId) return session().sendingAccountId;
  if (const auto& selected = services_.model->accounts()->selectedAccountId()) return selected;
  const auto& all = services_.model->accounts()->accounts();
  if (!all.empty()) return all.front().id;
  return std::nullopt;
}

QString ComposeEditorState::htmlPolicyAccountId() const {
  const auto id = htmlPolicyAccount();
  return id ? q(id->uuidString()) : QString();
}

QString ComposeEditorState::htmlPolicySenderEmail() const {
  const auto id = htmlPolicyAccount();
  if (!id) return {};
  const auto account = accountById(*id);
  return account ? q(account->emailAddress) : QString();
}

QVariantList ComposeEditorState::attachments() const {
  QVariantList out;
  for (const auto& a : session().attachments)
    out.append(QVariantMap{{QStringLiteral("filename"), q(a.filename)},
                           {QStringLiteral("mimeType"), q(a.mimeType)},
                           {QStringLiteral("detail"), q(a.mimeType) + QStringLiteral(" \u2022 ") +
                                                          formattedByteCount(a.sizeBytes)}});
  return out;
}

QString ComposeEditorState::attachmentCountText() const {
  const auto n = session().attachments.size();
  if (n == 0) return {};
  return QString::number(n) + (n == 1 ? QStringLiteral(" file") : QStringLiteral(" files"));
}

void ComposeEditorState::setDropTargeted(bool v) {
  if (v == dropTargeted_) return;
  dropTargeted_ = v;
  emit dropTargetedChanged();
}

QFuture<void> ComposeEditorState::addAttachmentFiles(const QList<QUrl>& urls) {
  QList<QUrl> files;
  for (const auto& url : urls)
    if (url.isLocalFile()) files.append(url);
  if (files.isEmpty()) return QtFuture::makeReadyFuture();
  // The promise finishes on both paths below, whether the read as a whole failed or not, so a
  // caller waiting for the files is released either way.
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  auto done = promise->future();
  // Whole files are read off the GUI thread, one after another, and appended in that order.
  futures::then(this,
                runOnPool(services_.model->corePool(),
                          [files] {
                            std::vector<FileRead> reads;
                            for (const auto& url : files) reads.push_back(readAttachment(url));
                            return reads;
                          }),
                [this, promise](QFuture<std::vector<FileRead>> finished) {
                  const QString failure = failureText(finished);
                  if (!failure.isEmpty()) {
                    setErrorText(failure);
                  } else {
                    for (auto& read : finished.result()) {
                      if (!read.error.isEmpty()) {
                        // A later failure replaces an earlier one; a success clears nothing.
                        setErrorText(read.error);
                        continue;
                      }
                      // Each file is its own edit, so one bad file does not hold back the rest. Of
                      // three files whose second cannot be opened, the first and third are
                      // attached and the error line names the second.
                      edit([&](ComposeSession& s) { s.attachments.push_back(*read.attachment); }, false);
                      emit attachmentsChanged();
                    }
                  }
                  promise->finish();
                });
  return done;
}

bool ComposeEditorState::handleDrop(const QList<QUrl>& urls) {
  // One local file among the URLs is enough to accept the drop; addAttachmentFiles() then leaves
  // out the others. A file dropped together with a web link gives true and one attachment, a web
  // link alone gives false.
  bool anyFile = false;
  for (const auto& url : urls) anyFile = anyFile || url.isLocalFile();
  // Cleared before the early return, so the drop highlight also goes away after a drop that is
  // refused.
  setDropTargeted(false);
  if (!anyFile) return false;
  addAttachmentFiles(urls);
  return true;
}

void ComposeEditorState::removeAttachment(int index) {
  if (index < 0 || index >= static_cast<int>(session().attachments.size())) return;
  edit([&](ComposeSession& s) { s.attachments.erase(s.attachments.begin() + index); }, false);
  emit attachmentsChanged();
}

QString ComposeEditorState::sendButtonTitle() const {
  return isSending() ? QStringLiteral("Sending\u2026") : QStringLiteral("Send");
}

void ComposeEditorState::setErrorText(const QString& text) {
  if (text == errorText_) return;
  errorText_ = text;
  emit errorTextChanged();
}

void ComposeEditorState::setBanner(const QString& text) {
  if (text == banner_) return;
  banner_ = text;
  emit outboundSecurityBannerChanged();
}

QFuture<void> ComposeEditorState::commitPendingInput() {
  // A shortcut (Ctrl+Return) moves no focus, so nothing else commits the pre-edit text.
  if (QInputMethod* method = QGuiApplication::inputMethod()) method->commit();
  // Asked after the commit, so that the page's answer already contains the text the input method
  // has just put in.
  return pageShown();
}

QFuture<void> ComposeEditorState::pageShown() {
  auto* bridge = qobject_cast<ComposeEditorBridge*>(bodyBridge_.data());
  // In plain mode or without a page there is nothing to wait for. The ready future lets callers go
  // on in the same call.
  if (!bridge || !isHtmlEnabled()) return QtFuture::makeReadyFuture();
  return bridge->currentContent();
}

// Changes the body only after the page has handed over what it shows. Applied earlier, a meeting
// block would go into an outdated body and the page's next report could overwrite it. It uses
// pageShown() and not commitPendingInput(), so a meeting service's answer does not end a
// composition the user is still typing.
void ComposeEditorState::editBody(std::function<void(ComposeSession&)> change) {
  QFuture<void> shown = pageShown();
  if (shown.isFinished()) {
    edit(change, false);
    return;
  }
  // The change is applied to the session as it is after the wait, which is why callers pass a
  // function and not a finished body.
  futures::whenSettled(this, shown, [this, change = std::move(change)](QFuture<void>&) { edit(change, false); });
}

bool ComposeEditorState::mayHoldUnreportedInput() const {
  const auto* bridge = qobject_cast<const ComposeEditorBridge*>(bodyBridge_.data());
  return bridge && bridge->reporting() && isHtmlEnabled();
}

// First half of a send: collect pending input, then startSend(). The future gives failed when the
// send cannot begin.
QFuture<MailSending::Outcome> ComposeEditorState::sendNow() {
  // A second call while the page is still answering joins the first and gets the same future, so
  // pressing Send twice does not send twice.
  if (committing_ && committingSend_) return *committingSend_;
  if (isSending() || closed_ || closing_) return QtFuture::makeReadyFuture(MailSending::Outcome::failed);
  QFuture<void> typed = commitPendingInput();
  if (typed.isFinished()) return startSend();
  committing_ = true;
  emit sendingChanged();
  committingSend_ = afterInput(
      this, typed,
      [this] {
        // Reset before startSend(), which has its own isSending() test: from here the controller,
        // not this wait, stands for the running send. It also keeps a later sendNow() from being
        // handed this old future.
        committing_ = false;
        committingSend_.reset();
        emit sendingChanged();
        return startSend();
      },
      MailSending::Outcome::failed);
  return *committingSend_;
}

QFuture<MailSending::Outcome> ComposeEditorState::startSend() {
  // Tested again because the editor may have been closed, or begun to close, while the page was
  // answering.
  if (isSending() || closed_ || closing_) return QtFuture::makeReadyFuture(MailSending::Outcome::failed);
  setErrorText(QString());
  // Takes away a close question left from an earlier attempt: sending answers it.
  setCloseState(false, QString(), false);
  const auto account = sendingAccount();
  if (!account) {
    setErrorText(QString::fromUtf8(kSelectAccountText));
    return QtFuture::makeReadyFuture(MailSending::Outcome::failed);
  }
  // The selected account becomes the session's, so the controller sends from it.
  if (!session().sendingAccountId) {
    ComposeSession s = session();
    s.sendingAccountId = account;
    // Goes straight to the controller and without autosave: filling in the account on the way to
    // sending is no edit of the user's, so neither sessionChanged nor a draft save should follow
    // from it.
    controller_->edit(std::move(s), false, false);
  }
  return controller_->send(
      [this](const AccountID& id, const ComposeSession& s) { return gate(id, s); });
}

// Decides, when the controller asks, whether the message may go. The result has three parts: true
// in the first holds the message for the advisory banner, a text in the second stops it with that
// error, and the third carries the invitation in meeting mode. An ordinary message passes with all
// three at their defaults. The session arrives as an argument and is copied into the callbacks, so
// edits made meanwhile do not change what is checked and written.
QFuture<ComposeController::GateResult> ComposeEditorState::gate(const AccountID& accountId,
                                                                const ComposeSession& s) {
  using Gate = ComposeController::GateResult;
  auto promise = std::make_shared<QPromise<Gate>>();
  promise->start();
  auto result = promise->future();
  auto finish = [promise](Gate g) {
    promise->addResult(std::move(g));
    promise->finish();
  };

  // After the advisory: commit, then the invitation in meeting mode.
  auto commit = [this, accountId, s, finish] {
    // The user's override lasts for one pass: once used it is cleared, and the next send is
    // checked again.
    bypassAdvisory_ = false;
    setBanner(QString());
    if (!s.isMeetingInvite) {
      finish({});
      return;
    }
    const auto account = accountById(accountId);
    if (!account) {
      finish({false, QString::fromUtf8(kMeetingMissingIcsText), std::nullopt});
      return;
    }
    MailAddress organizer;
    organizer.email = account->emailAddress;
    if (account->senderDisplayName) {
      const QString name = q(*account->senderDisplayName).trimmed();
      if (!name.isEmpty()) organizer.name = name.toStdString();
    }
    // The online meeting's link; a ticked service whose meeting is not made yet stops the send.
    std::optional<std::string> link;
    // Ticking one service unticks the other in setIncludeZoom() and setIncludeTeams(), so at most
    // one of these branches applies. With neither ticked, link stays empty and the invitation
    // carries none.
    if (zoom_.include) {
      if (!zoomMeeting_) {
        finish({false, QStringLiteral("Zoom meeting has not been created yet. Wait for it to finish or uncheck Zoom."),
                std::nullopt});
        return;
      }
      link = zoomMeeting_->joinUrl;
    } else if (teams_.include) {
      if (!teamsMeeting_) {
        finish({false,
                QStringLiteral("Teams meeting has not been created yet. Wait for it to finish or uncheck Teams."),
                std::nullopt});
        return;
      }
      link = teamsMeeting_->joinUrl;
    }
    // A new identifier for each attempt: an invitation sent again after a failure does not reuse
    // the earlier one.
    const std::string uid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    const QString summary = s.subject.trimmed().isEmpty() ? QStringLiteral("Meeting") : s.subject.trimmed();
    const std::optional<std::string> description =
        s.bodyText.isEmpty() ? std::nullopt : std::optional(s.bodyText.toStdString());
    // Everything the task needs is copied into it, because it runs on a pool thread while the
    // editor's session can go on changing. The recurrence rule is derived from the start as well
    // as the preset, since a weekly or monthly repeat depends on the day.
    futures::then(
        this,
        runOnPool(services_.model->corePool(),
                  [uid, summary = summary.toStdString(), description, location = trimmedOrNone(s.meetingLocation),
                   room = trimmedOrNone(s.meetingRoomResourceEmail), organizer, start = s.meetingStart,
                   end = s.meetingEnd, rule = meetingRecurrenceRule(s.meetingRecurrence, s.meetingStart), link] {
                    return icalendar::writeMeetingRequestIcs(uid, summary, description, location, room, organizer,
                                                             start, end, rule, link);
                  }),
        [finish](QFuture<std::string> written) {
          const QString failure = failureText(written);
          if (!failure.isEmpty()) {
            // The user gets the same text as for a missing account; the writer's own failure text
            // is not shown.
            finish({false, QString::fromUtf8(kMeetingMissingIcsText), std::nullopt});
            return;
          }
          finish({false, QString(), written.result()});
        });
  };

  if (bypassAdvisory_ || !services_.advisory) {
    commit();
    return result;
  }
  std::optional<std::string> html;
  // Left unset in plain mode, so the advisory looks only at the text that is sent and not at HTML
  // left over from before the switch.
  if (s.isHtmlEnabled) html = s.bodyHtml.toStdString();
  futures::then(this, services_.advisory(accountId, html, s.bodyText.toStdString()),
                [this, commit, finish](QFuture<std::optional<QString>> answered) {
                  const QString failure = failureText(answered);
                  // A check that fails counts as no advisory, and the send goes on just as for an
                  // empty answer.
                  const std::optional<QString> advisory = failure.isEmpty() ? answered.result() : std::nullopt;
                  if (advisory && !advisory->isEmpty()) {
                    setBanner(*advisory);
                    // Held, not failed: the error text stays empty and the banner gives the
                    // reason. The user can then choose sendAnyway() or dismissAdvisory().
                    finish({true, QString(), std::nullopt});
                    return;
                  }
                  commit();
                });
  return result;
}

void ComposeEditorState::sendAnyway() {
  // Raised before send(), because gate() reads it during that send.
  bypassAdvisory_ = true;
  setBanner(QString());
  emit outboundSecurityBannerChanged();
  send();
}

void ComposeEditorState::dismissAdvisory() { setBanner(QString()); }

void ComposeEditorState::setCloseState(bool closing, const QString& prompt, bool canSave) {
  // Three values with one signal, so the view never sees a mix of old and new. Closing with an
  // empty prompt means a save is running, a prompt without closing means the user is being asked,
  // and both empty means neither.
  if (closing == closing_ && prompt == closePrompt_ && canSave == closePromptCanSave_) return;
  closing_ = closing;
  closePrompt_ = prompt;
  closePromptCanSave_ = canSave;
  emit closeStateChanged();
}

void ComposeEditorState::finishClose() {
  // Set before the controller is closed and the signal goes out, so that a call coming back from
  // either finds the editor closed already.
  closed_ = true;
  setCloseState(false, QString(), false);
  // What is saved stays the server draft; a save still running is kept, never removed.
  controller_->close();
  emit closeRequested();
}

// Gives true once the editor is closed and false when it stays open: during a send, during an
// earlier close, or when the draft could not be saved. In the last case a prompt is left for the
// user to answer.
QFuture<bool> ComposeEditorState::requestClose() {
  if (closed_) return QtFuture::makeReadyFuture(true);
  if (isSending() || closing_) return QtFuture::makeReadyFuture(false);
  QFuture<void> typed = commitPendingInput();
  // "Saving draft…" while the page answers; the buttons wait.
  if (!typed.isFinished()) setCloseState(true, QString(), false);
  return afterInput(this, typed, [this] { return closeWithInput(); }, false);
}

QFuture<bool> ComposeEditorState::closeWithInput() {
  // Only closed_ is tested, not closing_: requestClose() has raised closing_ itself while waiting
  // for the page, and a test here would make that close refuse itself.
  if (closed_) return QtFuture::makeReadyFuture(true);
  // With nothing unsaved there is no round trip to the server, and the editor closes in the same
  // call.
  if (!controller_->hasUnsavedEdits()) {
    finishClose();
    return QtFuture::makeReadyFuture(true);
  }
  setCloseState(true, QString(), false);
  return futures::then(this, controller_->saveForClose(), [this](bool saved) {
    // The editor was closed some other way while the save ran. That counts as success, without a
    // second closeRequested.
    if (closed_) return true;
    if (saved) {
      finishClose();
      return true;
    }
    const QString reason = controller_->lastSaveError();
    // Saving again helps only when a save was tried and failed.
    const bool retry = reason.startsWith(QLatin1String("The draft could not be saved"));
    // Whether the prompt offers saving again depends on how the controller's message begins, so a
    // new wording there has to be matched in the prefix above or the offer disappears.
    setCloseState(false, QStringLiteral("This message is not saved. ") + reason, retry);
    return false;
  });
}

void ComposeEditorState::discardAndClose() {
  // Does not wait for pending input as the other ways out do, since the text is about to be
  // dropped. While a save for closing is running it does nothing.
  if (closed_ || isSending() || closing_) return;
  closed_ = true;
  setCloseState(false, QString(), false);
  // The user's choice: the edits go; a draft saved earlier stays on the server.
  controller_->discard(false);
  emit closeRequested();
}

void ComposeEditorState::keepEditing() {
  // Acts on the prompt, not on a running save: during the save closing_ is up and the call is
  // ignored.
  if (closed_ || closing_) return;
  setCloseState(false, QString(), false);
  emit closeCancelled();
}

// Takes a body without treating it as typing: no draft is scheduled and plainEdited_ stays as it
// was, unlike with setBodyText(). sessionChanged is sent by hand, because the edit goes to the
// controller directly.
void ComposeEditorState::takeLoadedBody(const QString& html, const QString& text) {
  if (html == bodyHtml() && text == bodyText()) return;
  ComposeSession s = session();
  s.bodyHtml = html;
  s.bodyText = text;
  controller_->edit(std::move(s), false, false);
  emit sessionChanged();
}

void ComposeEditorState::popOut() {
  if (isSending() || closed_ || closing_ || popOut_) return;
  // The window starts from the session: the page's last keys go in first.
  QFuture<void> typed = commitPendingInput();
  if (typed.isFinished()) {
    emit popOutRequested();
    return;
  }
  futures::whenSettled(this, typed, [this](QFuture<void>&) {
    // A send or close may have begun during the wait; its outcome belongs to this editor, so the
    // window is then not asked for.
    if (!isSending() && !closed_ && !closing_) emit popOutRequested();
  });
}

// Looks only at the account stored in the session, without sendingAccount()'s fallback to the
// selected one. Until an account is stored there is no organizer to add to the free/busy question
// or to leave out of the conflicts.
std::optional<QString> ComposeEditorState::organizerEmail() const {
  if (!session().sendingAccountId) return std::nullopt;
  const auto account = accountById(*session().sendingAccountId);
  if (!account) return std::nullopt;
  return q(account->emailAddress);
}

void ComposeEditorState::scheduleFreeBusyFetch() {
  if (!isMeetingInvite()) return;
  // Raised now and not when the timer fires, so an answer already on its way is dropped at once
  // instead of showing old availability during the delay.
  ++freeBusyGeneration_;
  // What will be asked is recorded here, so callers must have made their edit first.
  freeBusyAsk_ = {session().to, session().cc, session().meetingStart, organizerEmail()};
  freeBusyTimer_.start();
}

void ComposeEditorState::setFreeBusy(std::vector<FreeBusyResult> results) {
  freeBusy_ = std::move(results);
  emit freeBusyChanged();
}

void ComposeEditorState::fetchFreeBusy() {
  const quint64 generation = ++freeBusyGeneration_;
  const FreeBusyAsk ask = freeBusyAsk_;
  // Only pieces holding an at sign are asked, as typed; Bcc and the room are not.
  std::vector<std::string> attendees;
  // Joined with a comma, so an empty To or Cc just gives a blank piece, which is skipped. A To
  // with one bare name and one address yields one attendee.
  for (const auto& piece : (ask.to + QStringLiteral(", ") + ask.cc).split(QLatin1Char(','))) {
    const QString trimmed = piece.trimmed();
    if (!trimmed.isEmpty() && trimmed.contains(QLatin1Char('@'))) attendees.push_back(trimmed.toStdString());
  }
  if (ask.organizer) {
    // The organizer goes to the front unless already listed; the comparison ignores case, so an
    // address typed with capitals does not appear twice.
    const std::string lower = ask.organizer->toLower().toStdString();
    bool present = false;
    for (const auto& a : attendees) present = present || QString::fromStdString(a).toLower().toStdString() == lower;
    if (!present) attendees.insert(attendees.begin(), ask.organizer->toStdString());
  }
  const auto account = session().sendingAccountId;
  auto provider = account && services_.calendarProvider ? services_.calendarProvider(*account) : nullptr;
  // Nobody to ask, or no calendar to ask with: the old rows are cleared, since they belong to
  // other recipients or another day.
  if (attendees.empty() || !account || !provider) {
    setFreeBusy({});
    return;
  }
  // The whole local day of the start.
  const QTimeZone zone = AppClock::zone();
  const QDateTime startDay = AppClock::toDateTime(ask.start, zone).date().startOfDay(zone);
  const Instant from = toInstant(startDay);
  // addDays() steps to the next local midnight, so on days when the clocks change the range is 23
  // or 25 hours and not a fixed 24.
  const Instant to = toInstant(startDay.addDays(1));
  futures::then(this,
                runOnPool(services_.model->corePool(),
                          [provider, attendees, from, to] {
                            return FreeBusyResult::merging(attendees, provider->getFreeBusy(attendees, from, to));
                          }),
                [this, generation](QFuture<std::vector<FreeBusyResult>> done) {
                  if (generation != freeBusyGeneration_) return;  // a newer change asked again
                  // A failed fetch shows no availability (the row falls back to its hint).
                  const QString failure = failureText(done);
                  if (!failure.isEmpty())
                    services_.model->logging()->log(AppLogLevel::warning, QStringLiteral("calendar.freebusy"),
                                                    QStringLiteral("Free/busy fetch failed: ") + failure);
                  setFreeBusy(failure.isEmpty() ? done.result() : std::vector<FreeBusyResult>{});
                });
}

std::vector<std::string> ComposeEditorState::conflictEmails() const {
  const auto& s = session();
  // An end at or before the start has no span to overlap, so no conflict is reported. The
  // organizer is left out below, as the warning is about the other people.
  if (!s.isMeetingInvite || freeBusy_.empty() || !(s.meetingEnd > s.meetingStart)) return {};
  std::set<std::string> excluded;
  if (const auto organizer = organizerEmail()) excluded.insert(organizer->toStdString());
  return emailsWithKnownBusyOverlap(freeBusy_, s.meetingStart, s.meetingEnd, excluded, false);
}

QString ComposeEditorState::conflictText() const {
  QStringList emails;
  for (const auto& e : conflictEmails()) emails << q(e);
  if (emails.isEmpty()) return {};
  return QStringLiteral("May conflict with: ") + emails.join(QStringLiteral(", ")) +
         QStringLiteral(" (from last availability check).");
}

QVariantList ComposeEditorState::freeBusyRows() const {
  const auto& s = session();
  return free_busy_timeline::rows(freeBusy_, s.meetingStart, s.meetingEnd, AppClock::zone(),
                                  organizerEmail().value_or(QString()));
}

// The markers, the rows and both slot fractions are computed from the same start, end and zone, so
// that they line up on one timeline. Changing the zone in one of them alone would shift it against
// the others.
QVariantList ComposeEditorState::timelineMarkers() const {
  return free_busy_timeline::markers(session().meetingStart, session().meetingEnd, AppClock::zone(),
                                     QLocale());
}

double ComposeEditorState::slotStartFraction() const {
  return free_busy_timeline::startFraction(session().meetingStart, session().meetingEnd, AppClock::zone());
}

double ComposeEditorState::slotWidthFraction() const {
  return free_busy_timeline::widthFraction(session().meetingStart, session().meetingEnd, AppClock::zone());
}

// Turns a finished drag into new times. The window is computed from the times before the drag, the
// ones the timeline was drawn with, because the pixels are measured against that window and its
// width on screen.
void ComposeEditorState::commitMove(double pixels, double width) {
  const auto& s = session();
  const auto window = free_busy_timeline::windowFor(s.meetingStart, s.meetingEnd, AppClock::zone());
  const auto slot = free_busy_timeline::commitMove({s.meetingStart, s.meetingEnd}, pixels, window, width);
  setMeetingSlot(slot.start, slot.end);
}

void ComposeEditorState::commitLeadingResize(double pixels, double width) {
  const auto& s = session();
  const auto window = free_busy_timeline::windowFor(s.meetingStart, s.meetingEnd, AppClock::zone());
  const auto slot = free_busy_timeline::commitLeadingResize({s.meetingStart, s.meetingEnd}, pixels, window, width);
  setMeetingSlot(slot.start, slot.end);
}

void ComposeEditorState::commitTrailingResize(double pixels, double width) {
  const auto& s = session();
  const auto window = free_busy_timeline::windowFor(s.meetingStart, s.meetingEnd, AppClock::zone());
  const auto slot = free_busy_timeline::commitTrailingResize({s.meetingStart, s.meetingEnd}, pixels, window, width);
  setMeetingSlot(slot.start, slot.end);
}

std::optional<AccountID> ComposeEditorState::meetingAccount() const { return sendingAccount(); }

QString ComposeEditorState::meetingTopic() const {
  const QString topic = session().subject.trimmed();
  return topic.isEmpty() ? QStringLiteral("Meeting") : topic;
}

QString ComposeEditorState::zoomJoinUrl() const { return zoomMeeting_ ? q(zoomMeeting_->joinUrl) : QString(); }
QString ComposeEditorState::teamsJoinUrl() const { return teamsMeeting_ ? q(teamsMeeting_->joinUrl) : QString(); }

// Asks which services the sending account offers and unticks one that is not available, which also
// removes its meeting. A service without a function to ask, or one whose question fails, counts as
// not available. The future finishes after both answers.
QFuture<void> ComposeEditorState::refreshOnlineMeetingAvailability() {
  const auto account = meetingAccount();
  const auto& m = services_.meetings;
  if (!account) {
    // Set before the two calls below, whose signals may lead the view to read these flags.
    zoom_.available = teams_.available = false;
    setIncludeZoom(false);
    setIncludeTeams(false);
    emit onlineMeetingChanged();
    return QtFuture::makeReadyFuture();
  }
  auto ask = [](const std::function<QFuture<bool>(const AccountID&)>& enabled, const AccountID& id) {
    return enabled ? enabled(id) : QtFuture::makeReadyFuture(false);
  };
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  auto done = promise->future();
  // Teams is asked only after Zoom has answered, and with the account read at the start, so both
  // answers are about the same account.
  futures::then(this, ask(m.isZoomEnabled, *account), [this, ask, account, promise](QFuture<bool> zoom) {
    zoom_.available = failureText(zoom).isEmpty() && zoom.result();
    if (!zoom_.available) setIncludeZoom(false);
    emit onlineMeetingChanged();
    futures::then(this, ask(services_.meetings.isTeamsEnabled, *account), [this, promise](QFuture<bool> teams) {
      teams_.available = failureText(teams).isEmpty() && teams.result();
      if (!teams_.available) setIncludeTeams(false);
      emit onlineMeetingChanged();
      promise->finish();
    });
  });
  return done;
}

void ComposeEditorState::setIncludeZoom(bool on) {
  if (on == zoom_.include) return;
  if (on) {
    // An invitation carries one meeting link, so the other service is unticked and its meeting
    // removed before this one is made. The body then does not hold two joining blocks.
    if (teams_.include) {
      teams_.include = false;
      clearTeamsMeeting();
    }
    zoom_.include = true;
    emit onlineMeetingChanged();
    scheduleZoomCreate();
  } else {
    zoom_.include = false;
    clearZoomMeeting();
  }
}

void ComposeEditorState::setIncludeTeams(bool on) {
  if (on == teams_.include) return;
  if (on) {
    if (zoom_.include) {
      zoom_.include = false;
      clearZoomMeeting();
    }
    teams_.include = true;
    emit onlineMeetingChanged();
    scheduleTeamsCreate();
  } else {
    teams_.include = false;
    clearTeamsMeeting();
  }
}

void ComposeEditorState::meetingTimesChanged() {
  // The service hears of the new time once the user has stopped changing it.
  if (zoom_.include && zoomMeeting_) {
    // Raised before the delay begins, so the waiting time already counts as work in progress. Each
    // further change restarts the timer: dragging through five times leads to one request, for the
    // last of them.
    zoom_.creating = true;
    zoom_.timeChange.start();
    emit onlineMeetingChanged();
  }
  if (teams_.include && teamsMeeting_) {
    teams_.creating = true;
    teams_.timeChange.start();
    emit onlineMeetingChanged();
  }
}

void ComposeEditorState::scheduleZoomCreate() {
  // The functions called below raise the counter again. That does no harm, because answers are
  // compared for equality only.
  ++zoom_.generation;
  zoom_.error.clear();
  if (!zoom_.include) return;
  zoom_.creating = true;
  emit onlineMeetingChanged();
  // A meeting that exists is moved instead of made again, which keeps its link.
  if (zoomMeeting_)
    updateZoom();
  else
    createZoom();
}

void ComposeEditorState::createZoom() {
  const quint64 generation = ++zoom_.generation;
  const auto account = meetingAccount();
  if (!account || !services_.meetings.createZoom) {
    zoom_.creating = false;
    zoom_.error = QString::fromUtf8(kSelectAccountText);
    emit onlineMeetingChanged();
    return;
  }
  const auto& s = session();
  const std::optional<std::string> agenda = s.bodyText.isEmpty() ? std::nullopt : std::optional(s.bodyText.toStdString());
  // The account is captured with the request, so a meeting given up in the meantime is deleted
  // from the account it was made in, even if another one is chosen by then.
  futures::then(
      this, services_.meetings.createZoom(*account, meetingTopic().toStdString(), s.meetingStart, s.meetingEnd, agenda),
      [this, generation, account](QFuture<ZoomMeetingResponse::MeetingResponse> done) {
        const QString failure = failureText(done);
        if (generation != zoom_.generation) {
          // Given up while it was being made (unticked, or replaced): it must not stay behind.
          if (failure.isEmpty() && services_.meetings.deleteZoom)
            services_.meetings.deleteZoom(*account, done.result().id);
          return;
        }
        zoom_.creating = false;
        if (!failure.isEmpty()) {
          zoom_.error = failure;
        } else {
          zoom_.error.clear();
          zoomMeeting_ = done.result();
          // Gets its own copy of the meeting, because the edit may wait for the page and
          // zoomMeeting_ can be reset before it runs.
          editBody([meeting = *zoomMeeting_](ComposeSession& s) { meeting_blocks::applyZoom(s, meeting); });
        }
        emit onlineMeetingChanged();
      });
}

void ComposeEditorState::updateZoom() {
  const quint64 generation = ++zoom_.generation;
  if (!zoomMeeting_) {
    zoom_.creating = false;
    emit onlineMeetingChanged();
    return;
  }
  const auto account = meetingAccount();
  if (!account) {
    zoom_.creating = false;
    emit onlineMeetingChanged();
    return;
  }
  if (!services_.meetings.updateZoom) {
    // No update here: a new meeting at the new time replaces the old one, which is deleted.
    clearZoomMeeting();
    // The meeting has just been reset, so scheduleZoomCreate() takes its create branch and does
    // not come back here. Clearing leaves the tick alone, and without the tick the schedule would
    // return without doing anything.
    zoom_.include = true;
    scheduleZoomCreate();
    return;
  }
  const auto& s = session();
  // Link and body block stay as they are, since the meeting is the same one at another time. If
  // the update fails, the meeting is kept and the error line tells the user.
  futures::then(this,
                services_.meetings.updateZoom(*account, zoomMeeting_->id, s.meetingStart, s.meetingEnd,
                                              meetingTopic().toStdString()),
                [this, generation](QFuture<void> done) {
                  if (generation != zoom_.generation) return;
                  const QString failure = failureText(done);
                  zoom_.creating = false;
                  zoom_.error = failure.isEmpty() ? QString() : QStringLiteral("Update failed: ") + failure;
                  emit onlineMeetingChanged();
                });
}

void ComposeEditorState::scheduleTeamsCreate() {
  ++teams_.generation;
  teams_.error.clear();
  if (!teams_.include) return;
  teams_.creating = true;
  emit onlineMeetingChanged();
  createTeams();
}

// Serves both the first meeting and a change of time, when the timer calls it while teamsMeeting_
// is still set. The earlier meeting stays in place until the new one has arrived, so a failed
// request leaves the message with the link it had.
void ComposeEditorState::createTeams() {
  const quint64 generation = ++teams_.generation;
  const auto account = meetingAccount();
  if (!teams_.include) return;
  if (!account || !services_.meetings.createTeams) {
    teams_.creating = false;
    teams_.error = QString::fromUtf8(kSelectAccountText);
    emit onlineMeetingChanged();
    return;
  }
  const auto& s = session();
  futures::then(
      this, services_.meetings.createTeams(*account, meetingTopic().toStdString(), s.meetingStart, s.meetingEnd),
      [this, generation, account](QFuture<TeamsMeetingResponse::MeetingResponse> done) {
        const QString failure = failureText(done);
        // An outdated answer that did bring a meeting has made one nobody will use, so it is
        // deleted from the account it was requested with.
        if (generation != teams_.generation) {
          if (failure.isEmpty() && services_.meetings.deleteTeams)
            services_.meetings.deleteTeams(*account, done.result().id);
          return;
        }
        teams_.creating = false;
        if (!failure.isEmpty()) {
          teams_.error = failure;
          emit onlineMeetingChanged();
          return;
        }
        teams_.error.clear();
        // A meeting made for a new time replaces the earlier one, which goes from the service too.
        const auto replaced = teamsMeeting_;
        teamsMeeting_ = done.result();
        // Removing the old block and adding the new one is a single edit: no listener sees a body
        // with both links or with none. Both meetings are copied, as the edit may run later.
        editBody([replaced, meeting = *teamsMeeting_](ComposeSession& s) {
          if (replaced) meeting_blocks::stripTeams(s, q(replaced->joinUrl));
          meeting_blocks::applyTeams(s, meeting);
        });
        if (replaced && services_.meetings.deleteTeams) services_.meetings.deleteTeams(*account, replaced->id);
        emit onlineMeetingChanged();
      });
}

// Removes the meeting from here, from the body and from the service. Raising the counter makes
// createZoom() delete a meeting still being made, and stopping the timer prevents a pending update
// for one that is gone. The tick is left to the caller.
void ComposeEditorState::clearZoomMeeting() {
  ++zoom_.generation;
  zoom_.timeChange.stop();
  // Copied before the reset, because the link is needed to find the block in the body and the id
  // to delete the meeting.
  const auto kept = zoomMeeting_;
  zoomMeeting_.reset();
  zoom_.creating = false;
  zoom_.error.clear();
  editBody([link = kept ? std::optional(q(kept->joinUrl)) : std::nullopt](ComposeSession& s) {
    meeting_blocks::stripZoom(s, link);
  });
  const auto account = meetingAccount();
  if (kept && account && services_.meetings.deleteZoom) services_.meetings.deleteZoom(*account, kept->id);
  emit onlineMeetingChanged();
}

void ComposeEditorState::clearTeamsMeeting() {
  // Works as for Zoom: a request still running is outdated here, and its meeting is deleted when
  // the answer comes.
  ++teams_.generation;
  teams_.timeChange.stop();
  const auto kept = teamsMeeting_;
  teamsMeeting_.reset();
  teams_.creating = false;
  teams_.error.clear();
  editBody([link = kept ? std::optional(q(kept->joinUrl)) : std::nullopt](ComposeSession& s) {
    meeting_blocks::stripTeams(s, link);
  });
  const auto account = meetingAccount();
  if (kept && account && services_.meetings.deleteTeams) services_.meetings.deleteTeams(*account, kept->id);
  emit onlineMeetingChanged();
}

// Maps the view's row names to positions in slots_; rowText(), setRowText() and the setters'
// fieldChanged() calls use the same numbers. Callers test for -1 before indexing.
int ComposeEditorState::slotOf(const QString& row) {
  if (row == QLatin1String("to")) return 0;
  if (row == QLatin1String("cc")) return 1;
  if (row == QLatin1String("bcc")) return 2;
  if (row == QLatin1String("room")) return 3;
  return -1;
}

QString ComposeEditorState::rowText(int slot) const {
  switch (slot) {
    case 0:
      return to();
    case 1:
      return cc();
    case 2:
      return bcc();
    // The default covers slot 3, the room; slotOf() gives no higher number.
    default:
      return meetingRoom();
  }
}

void ComposeEditorState::setRowText(int slot, const QString& text) {
  switch (slot) {
    case 0:
      setTo(text);
      break;
    case 1:
      setCc(text);
      break;
    case 2:
      setBcc(text);
      break;
    default:
      setMeetingRoom(text);
      break;
  }
}

const std::vector<ComposeAddressSuggestion>& ComposeEditorState::suggestions(const QString& row) const {
  static const std::vector<ComposeAddressSuggestion> none;
  const int slot = slotOf(row);
  return slot < 0 ? none : slots_[slot].list;
}

QVariantList ComposeEditorState::suggestionRows(const std::vector<ComposeAddressSuggestion>& list) const {
  QVariantList out;
  for (const auto& e : list) {
    // Stays empty when the entry has no account, the account has no colour or the stored colour
    // cannot be read, so the view can test for an empty string.
    QString colour;
    if (e.accountId)
      if (const auto account = accountById(*e.accountId); account && account->defaultColorHex)
        if (const auto read = colorFromHex(q(*account->defaultColorHex))) colour = read->name();
    out.append(QVariantMap{{QStringLiteral("id"), q(e.id())},
                           {QStringLiteral("email"), q(e.email)},
                           {QStringLiteral("displayName"), q(e.displayName)},
                           {QStringLiteral("source"), q(e.source)},
                           {QStringLiteral("hasAccount"), e.accountId.has_value()},
                           {QStringLiteral("accountColor"), colour}});
  }
  return out;
}

// Built on the GUI thread, where the account list is read; the finished object is then used on the
// pool. Without a directory search the function stays empty, and suggestions come from the store
// and accounts alone.
AddressSuggestions ComposeEditorState::suggestionsOver(MailStore& store) const {
  AddressSuggestions::DirectorySearch directory;
  if (services_.controller.searchDirectory)
    directory = [search = services_.controller.searchDirectory](const AccountID& id, const std::string& query) {
      return search(id, QString::fromStdString(query));
    };
  return AddressSuggestions(store, services_.model->accounts()->accounts(), directory);
}

void ComposeEditorState::fieldChanged(int slot, const QString& text) {
  Slot& s = slots_[slot];
  // Stopped and outdated before anything is decided: neither a waiting question nor an answer on
  // its way may bring back a list for text that has since changed.
  s.timer.stop();
  ++s.generation;
  s.text = text;
  const QStringList entries = compose::recipientTokens(text);
  const QString partial = entries.isEmpty() ? QString() : entries.constLast();
  // A finished address needs no list.
  if (partial.contains(QLatin1Char('@')) && partial.contains(QLatin1Char('.'))) {
    if (!s.list.empty()) {
      s.list.clear();
      emit suggestionsChanged();
    }
    return;
  }
  s.timer.start();
}

void ComposeEditorState::askSuggestions(int slot, bool initial) {
  Slot& s = slots_[slot];
  const quint64 generation = ++s.generation;
  const QString text = initial ? QString() : s.text;
  const QStringList entries = compose::recipientTokens(text);
  const QString partial = entries.isEmpty() ? QString() : entries.constLast();
  // A single letter still gets the initial list; from two letters on the text is searched. "b"
  // gives the initial entries, "bo" a search with the whole field text.
  const bool typed = !initial && partial.size() > 1;
  const auto account = session().sendingAccountId;
  // The store is captured beside the source in the task below, because the source was built over a
  // reference to it.
  auto store = services_.model->store();
  auto source = std::make_shared<AddressSuggestions>(suggestionsOver(*store));
  futures::then(this,
                runOnPool(services_.model->corePool(),
                          [store, source, typed, account, text] {
                            return typed ? source->compose(account, text) : source->initial(account);
                          }),
                [this, slot, generation](QFuture<std::vector<ComposeAddressSuggestion>> done) {
                  Slot& s = slots_[slot];
                  if (generation != s.generation) return;  // a newer change asked again
                  s.list = failureText(done).isEmpty() ? done.result() : std::vector<ComposeAddressSuggestion>{};
                  emit suggestionsChanged();
                });
}

void ComposeEditorState::chooseSuggestion(const QString& row, int index) {
  const int slot = slotOf(row);
  if (slot < 0 || index < 0 || index >= static_cast<int>(slots_[slot].list.size())) return;
  // A copy, not a reference: writing the address changes the field, and fieldChanged() may empty
  // this very list before the entry is done with.
  const ComposeAddressSuggestion entry = slots_[slot].list[index];
  appendSuggestion(entry, row);
  Slot& s = slots_[slot];
  // After the append, since changing the field may have started the timer and the list would open
  // again right after the choice.
  s.timer.stop();
  ++s.generation;
  s.list.clear();
  emit suggestionsChanged();
}

void ComposeEditorState::writeAddress(int slot, const MailAddress& address) {
  // Reads the field as it is now, which matters when a name was looked up first: what the user
  // typed meanwhile is kept. With one finished address followed by "bo", "bo" goes and the chosen
  // address takes its place.
  QStringList entries = compose::recipientTokens(rowText(slot));
  // The partial entry the chosen address replaces; a finished one stays.
  if (!entries.isEmpty() && !entries.constLast().contains(QLatin1Char('@'))) entries.removeLast();
  entries << compose::formatRecipient(address);
  setRowText(slot, entries.join(QStringLiteral(", ")));
}

void ComposeEditorState::appendSuggestion(const ComposeAddressSuggestion& entry, const QString& row) {
  const int slot = slotOf(row);
  if (slot < 0) return;
  const QString email = q(entry.email).trimmed();
  if (email.contains(QLatin1Char('@'))) {
    const QString name = q(entry.displayName).trimmed();
    MailAddress address;
    address.email = email.toStdString();
    // A display name that only repeats the address, in whatever case, is left out, so the field
    // does not show the same address twice.
    if (!name.isEmpty() && name.compare(email, Qt::CaseInsensitive) != 0) address.name = name.toStdString();
    writeAddress(slot, address);
    return;
  }
  // A contact without an address: resolved by its name, written only when exactly one matches.
  const auto account = sendingAccount();
  if (!account) return;
  auto store = services_.model->store();
  RecipientResolver::DirectorySearch directory;
  if (services_.controller.searchDirectory)
    directory = [search = services_.controller.searchDirectory, id = *account](const QString& query) {
      return search(id, query);
    };
  futures::then(this,
                runOnPool(services_.model->corePool(),
                          [store, id = *account, directory, name = q(entry.displayName)] {
                            RecipientResolver resolver(*store, id, directory);
                            return resolver.resolveToken(name);
                          }),
                [this, slot](QFuture<RecipientResolution> done) {
                  // A failed lookup, no match or several matches leave the field as it was,
                  // without a message; guessing between two people would address the wrong one.
                  if (!failureText(done).isEmpty()) return;
                  const RecipientResolution r = done.result();
                  if (r.problem == RecipientResolution::Problem::none && r.addresses.size() == 1)
                    writeAddress(slot, r.addresses[0]);
                });
}

QString ComposeEditorState::pickerHeading() const {
  QString title;
  if (pickerTarget_ == QLatin1String("cc"))
    title = isMeetingInvite() ? QStringLiteral("Optional") : QStringLiteral("Cc");
  else if (pickerTarget_ == QLatin1String("bcc"))
    title = QStringLiteral("Bcc");
  else
    title = isMeetingInvite() ? QStringLiteral("Required") : QStringLiteral("To");
  return QStringLiteral("Add ") + title + QStringLiteral(" Recipients");
}

QString ComposeEditorState::pickerPlaceholder() const {
  // Two letters or more count as a search that found nothing; up to one letter the text invites
  // typing.
  return pickerQuery_.size() > 1 ? QStringLiteral("No results") : QStringLiteral("Type to search directory");
}

void ComposeEditorState::openPicker(const QString& row) {
  // The room has no picker, so its row name is refused along with unknown ones.
  if (row != QLatin1String("to") && row != QLatin1String("cc") && row != QLatin1String("bcc")) return;
  pickerTarget_ = row;
  pickerQuery_.clear();
  pickerResults_.clear();
  pickerOpen_ = true;
  emit pickerChanged();
  // A delayed search left from an earlier query would otherwise fire and replace the list asked
  // for next.
  pickerTimer_.stop();
  browse(QString());
}

void ComposeEditorState::closePicker() {
  if (!pickerOpen_) return;
  pickerOpen_ = false;
  pickerTimer_.stop();
  // Outdates a search still running, so its answer does not change the results of a closed picker.
  ++pickerGeneration_;
  emit pickerChanged();
}

void ComposeEditorState::setPickerQuery(const QString& query) {
  if (query == pickerQuery_) return;
  pickerQuery_ = query;
  // Raised at once, not when the timer fires, so that results for the earlier query do not appear
  // under the new text.
  ++pickerGeneration_;
  emit pickerChanged();
  pickerTimer_.start();
}

void ComposeEditorState::clearPickerQuery() {
  setPickerQuery(QString());
  // setPickerQuery() has just started the delay. It is stopped and the empty query asked directly,
  // since a cleared field has no further keys to wait for.
  pickerTimer_.stop();
  browse(QString());
}

void ComposeEditorState::browse(const QString& query) {
  // The picker browses the session's own sending account; without one it asks nothing.
  const auto account = session().sendingAccountId;
  // Raised before the account test, so that an older answer is dropped even when no new question
  // can be asked.
  const quint64 generation = ++pickerGeneration_;
  if (!account) return;
  auto store = services_.model->store();
  auto source = std::make_shared<AddressSuggestions>(suggestionsOver(*store));
  futures::then(this,
                runOnPool(services_.model->corePool(),
                          [store, source, id = *account, query] { return source->browse(id, query); }),
                [this, generation](QFuture<std::vector<ComposeAddressSuggestion>> done) {
                  if (generation != pickerGeneration_) return;
                  pickerResults_ =
                      failureText(done).isEmpty() ? done.result() : std::vector<ComposeAddressSuggestion>{};
                  emit pickerChanged();
                });
}

void ComposeEditorState::choosePickerResult(int index) {
  if (index < 0 || index >= static_cast<int>(pickerResults_.size())) return;
  // The picker stays open, so several people can be added one after another to the row it was
  // opened for.
  appendSuggestion(pickerResults_[index], pickerTarget_);
}

}  // namespace tovrin_app
