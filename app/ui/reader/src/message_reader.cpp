/*
 * Drives the reading pane and message windows: it loads a message, chooses its body, and derives
 * banners, attachments, meeting state and toolbar state from it. A key or window token sets the
 * id, reload() shows the copy in memory at once and then a fuller one, and setMessage() is the one
 * place where the shown message changes and its dependants are refreshed. Slow work runs on a pool
 * and returns to the reader through futures. Counters kept per concern let a late result for an
 * earlier message, document or lookup be recognised and dropped. Services and the messages allowed
 * to load remote content are shared by all readers.
 */
#include "tovrin_app_ui_reader/message_reader.hpp"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QLocale>
#include <QMutex>
#include <QThreadPool>
#include <QTimeZone>
#include <QQuickWindow>
#include <list>
#include <set>
#include <unordered_map>

#include "tovrin_app/stored_message.hpp"
#include "tovrin_app/text.hpp"
#include "tovrin_app_calendar/calendar_mail.hpp"
#include "tovrin_app_calendar/calendar_model.hpp"
#include "tovrin_app_mail/mail_actions.hpp"
#include "tovrin_app_mail/mail_list_controller.hpp"
#include "tovrin_app_mail/mailbox_counts.hpp"
#include "tovrin_app_mail_reading/html_document.hpp"
#include "tovrin_app_mail_reading/mail_reading.hpp"
#include "tovrin_app_mail_reading/mime_parser.hpp"
#include "tovrin_app_mail_reading/model_reading.hpp"
#include "tovrin_app_mail_reading/reader_preparer.hpp"
#include "tovrin_app_model/app_model.hpp"
#include "tovrin_app_model/mail_lists.hpp"
#include "tovrin_app_platform/app_clock.hpp"
#include "tovrin_app_platform/dialog_files.hpp"
#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app_platform/reader_documents.hpp"
#include "tovrin_app_security/phishing_model.hpp"
#include "tovrin_app_security/remote_content_policy.hpp"
#include "tovrin_app_security/security_settings.hpp"
#include "tovrin_app_security/trust_texts.hpp"
#include "tovrin_app_security/web_navigation_policy.hpp"
#include "tovrin_app_security/web_view_host.hpp"
#include "tovrin_app_services/message_detail_presentation.hpp"
#include "tovrin_app_shell/window_manager.hpp"
#include "tovrin_app_ui_reader/attachment_files.hpp"
#include "tovrin_app_ui_reader/reader_logic.hpp"
#include "tovrin_app/user_text.hpp"

namespace tovrin_app {

namespace {

constexpr const char* kBlankDocument =
    "<!doctype html><html><head><meta charset=\"utf-8\"><style>body{margin:0;background:Canvas;}</style></head>"
    "<body></body></html>";
constexpr const char* kDataUnavailable = "Attachment data unavailable. Try again after the message finishes loading.";

// One slot for the whole process, so replacing the services changes them for readers that already
// exist too. Code that reads services() again in a callback may therefore see other services than
// the call that started the work.
ReaderServices& servicesSlot() {
  static ReaderServices s;
  return s;
}

QThreadPool& poolOf(AppModel* model) { return model ? model->corePool() : *QThreadPool::globalInstance(); }

constexpr const char* kFitHtmlToPaneKey = "TovrinMail.mailFitHtmlToPane";

// Fit to pane is the default: a missing preference, one of another type, or no model at all gives
// true. Only a stored boolean false turns it off.
bool fitHtmlToPane(AppModel* model) {
  if (!model) return true;
  const QVariant v = model->preferences().value(QString::fromLatin1(kFitHtmlToPaneKey));
  return v.typeId() == QMetaType::Bool ? v.toBool() : true;
}

std::optional<Message> inMemoryCopy(AppModel* model, const MessageID& id) {
  if (!model) return std::nullopt;
  return modelReadingHooks(*model).messageById(id);
}

QString sizeText(std::int64_t bytes) { return QLocale().formattedDataSize(bytes); }

}  // namespace

// The detail snapshots of the message versions a reader showed last. Looked up on the pool
// (where the key is hashed), filled and emptied on the GUI thread: an entry carries the
// remote-content flag of the settings it was made under, so a settings change empties it.
class MessageReader::PresentationCache {
 public:
  using Entry = std::shared_ptr<const MessageDetailPresentationSnapshot>;
  // Returns null on a miss. On a hit the entry moves to the front, which makes it the last to be
  // evicted; splice relinks the list node in place, so the iterator held in index_ stays valid.
  Entry find(const std::string& key) {
    QMutexLocker lock(&mutex_);
    const auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);  // most recent first
    return it->second->second;
  }
  // The epoch must be the one read before the work started. If it was 3 then and clear() has since
  // made it 4, the entry was built under old settings and is dropped here.
  void insert(const std::string& key, Entry entry, quint64 epoch) {
    QMutexLocker lock(&mutex_);
    if (epoch != epoch_) return;  // made before the settings changed
    if (const auto it = index_.find(key); it != index_.end()) {
      // The list node goes first, since the index entry holds the iterator that finds it. Without
      // this removal the same key would sit in the list twice, and evicting the older node would
      // also erase the index entry of the newer.
      order_.erase(it->second);
      index_.erase(it);
    }
    order_.emplace_front(key, std::move(entry));
    index_[key] = order_.begin();
    // A 17th entry pushes out the one unused for longest. Its index entry is erased first because
    // the key is read from the list node that pop_back then destroys.
    while (order_.size() > kCapacity) {
      index_.erase(order_.back().first);
      order_.pop_back();
    }
  }
  quint64 epoch() {
    QMutexLocker lock(&mutex_);
    return epoch_;
  }
  void clear() {
    QMutexLocker lock(&mutex_);
    order_.clear();
    index_.clear();
    // Raising the epoch together with emptying, under one lock, also shuts out snapshots still
    // being built when the settings changed.
    ++epoch_;
  }

 private:
  static constexpr std::size_t kCapacity = 16;
  QMutex mutex_;
  quint64 epoch_ = 0;
  std::list<std::pair<std::string, Entry>> order_;
  // Maps each key to its node in order_. Both containers must change together under mutex_, or an
  // iterator here would point at a freed node.
  std::unordered_map<std::string, std::list<std::pair<std::string, Entry>>::iterator> index_;
};

// Decoded attachment bytes. It travels in an optional, so an attachment of zero bytes stays
// distinct from one whose data could not be had.
struct MessageReader::Payload {
  QByteArray data;
};

// The outcome of one write: the file's path, or the error text when there is no path. An empty
// optional around it means that there was no content to write.
struct MessageReader::AttachmentFile {
  reader::FileResult file;
  QStringList contentSuffixes;  // for a name without an extension: the type its content reads as
};

// Builds the web profile on first use and keeps it for the reader's life. It is seeded from the
// message shown now; later messages reach it through setMessage(), which updates the account,
// sender and session flag once web_ exists.
QObject* MessageReader::profile() {
  if (profile_) return profile_;
  WebParts* web = webParts();
  if (!web) return nullptr;
  // With no message yet a nil account id stands in; setMessage() puts the real account in its
  // place when one arrives.
  web_ = std::make_shared<ViewWebHost>(security(), message_ ? message_->accountId : AccountID(Uuid{}),
                                       QStringLiteral("reader"));
  if (message_) web_->gate().setSenderEmail(QString::fromStdString(message_->from.email));
  web_->gate().setSessionAllowRemotes(sessionAllowRemotes());
  profile_ = web->makeProfile(web_);
  return profile_;
}

MessageReader::MessageReader(QObject* parent)
    : QObject(parent), presentationCache_(std::make_shared<PresentationCache>()) {
  watchList();
  // A settings change reloads the page under the new policy; ledger entries are not settings
  // changes (they come through their own signal), so the page's own loads never loop.
  connect(&security(), &SecuritySettingsStore::changed, this, [this] {
    // The remote-content flag of every snapshot was worked out under the old settings.
    presentationCache_->clear();
    requestPresentation();
    refreshBanners();
    // A new data: URL rule makes a new document; anything else reloads the one shown.
    const QUrl shown = documentUrl_;
    // prepareDocument(true) raises this counter only when something the page is built from has
    // changed. An unchanged counter therefore means that the same document stays, and it has to be
    // reloaded by hand to come under the new policy.
    const quint64 prepared = prepareGeneration_;
    prepareDocument(true);
    if (prepareGeneration_ == prepared && !shown.isEmpty()) {
      ++documentRevision_;
      emit documentChanged();
    }
  });
}

// Fetches the phishing model and subscribes to it the first time this instance is seen, so a model
// created late is still picked up and repeated calls add no second connection. Findings for
// messages other than the one shown are ignored.
PhishingModel* MessageReader::phishingModel() {
  PhishingModel* phishing = services().phishing ? services().phishing() : nullptr;
  if (phishing && phishingWatched_ != phishing) {
    phishingWatched_ = phishing;
    connect(phishing, &PhishingModel::findingsChanged, this, [this](const MessageID& id) {
      if (message_ && message_->id == id) refreshBanners();
    });
  }
  return phishing;
}

MessageReader::~MessageReader() {
  // The web view may still hold the profile while the view tree is torn down: it goes later,
  // with its interceptor, handler and policy.
  if (profile_) profile_->deleteLater();
}

void MessageReader::setServices(ReaderServices services) { servicesSlot() = std::move(services); }
ReaderServices& MessageReader::services() { return servicesSlot(); }

bool MessageReader::gpuRenderingAvailable() {
  if (qEnvironmentVariableIntValue("LIBGL_ALWAYS_SOFTWARE") != 0) return false;
  if (qEnvironmentVariable("QT_QUICK_BACKEND") == QLatin1String("software")) return false;
  // Looks for a render node such as renderD128. A machine without one counts as having no GPU, as
  // do the two environment settings that ask for software drawing.
  return !QDir(QStringLiteral("/dev/dri")).entryList({QStringLiteral("renderD*")}, QDir::System | QDir::Files).isEmpty();
}

void MessageReader::prepareWebEngine() {
  // What QtWebEngineQuick::initialize() does, with public API: the web engine shares an OpenGL
  // context that the application object makes, which the window's own contexts must share.
  // Windows drawn in software have none and need none: neither they nor the web engine (which
  // then draws in software too) map Mesa and its LLVM (about 55 MB of the process). The engine
  // asks as it loads whether OpenGL may be used from several threads, which X11's GLX answers by
  // making a trial context (Mesa mapped for the answer alone): that trial is left out here.
  const bool gpu = gpuRenderingAvailable();
  // Qt reads this attribute when the application object is made, so the method has to be called
  // before that.
  if (gpu) QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  // A value already set in the environment is left as it is.
  if (!gpu && !qEnvironmentVariableIsSet("QT_OPENGL_NO_SANITY_CHECK")) qputenv("QT_OPENGL_NO_SANITY_CHECK", "1");
  // Qt wants the graphics interface chosen before the first Quick window exists. It follows the
  // same test as the attribute above, so the context sharing and the scene graph agree.
  QQuickWindow::setGraphicsApi(gpu ? QSGRendererInterface::OpenGL : QSGRendererInterface::Software);
}

// Ids of messages whose remote content was allowed once. The set is shared by all readers, so a
// choice made in the pane also holds in a message window, and it lives in memory, so it ends with
// the process.
std::unordered_set<MessageID>& MessageReader::sessionAllowedMessages() {
  static std::unordered_set<MessageID> ids;
  return ids;
}

// Falls back to the shared store when none was handed over, so callers get a usable reference
// before setServices() has run.
SecuritySettingsStore& MessageReader::security() const {
  return services().security ? *services().security : SecuritySettingsStore::shared();
}

html::InlineDataRule MessageReader::inlineDataRule(const AccountID& account) {
  SecuritySettingsStore& store = services().security ? *services().security : SecuritySettingsStore::shared();
  const auto policy = store.remoteContentPolicy(account);
  html::InlineDataRule data;
  // Both values come from the account's current policy; prepareDocument() keeps the pair last used
  // and builds the page again when either differs.
  data.allowed = policy->allowDataURLs;
  data.maxDecodedBytes = policy->maxInlineDataURLDecodedBytes;
  return data;
}

// ---- which message

void MessageReader::setMessageKey(const QString& key) {
  // An equal key is skipped only while no window token is set; with a token the reader loads
  // again.
  if (key == key_ && token_.isEmpty()) return;
  key_ = key;
  // An empty or unreadable key leaves no id, and reload() then clears the reader.
  id_ = key.isEmpty() ? std::nullopt : MessageID::fromStorageKey(key.toStdString());
  if (!hover_.isEmpty()) {
    hover_.clear();
    emit linkHoverStatusTextChanged();
  }
  emit messageKeyChanged();
  reload();
}

// A message window knows only its token, so the id is looked up in the window registry. An unknown
// or empty token yields no id, and the window shows no message.
void MessageReader::setPopOutToken(const QString& token) {
  if (token == token_) return;
  token_ = token;
  std::optional<MessageID> id;
  if (auto* windows = services().windows; windows && !token.isEmpty()) id = windows->registry()->popOutMessage(token);
  key_ = id ? QString::fromStdString(id->storageKey()) : QString();
  id_ = id;
  emit messageKeyChanged();
  reload();
}

void MessageReader::preferenceChanged(const QString& key) {
  // The page is built for the fit-to-pane choice: a new choice builds it again.
  if (key == QLatin1String(kFitHtmlToPaneKey) && message_) prepareDocument(true);
}

// A message can get a new id while it is shown. The registry is updated first so that the window's
// token leads to the new id, then the reader loads under it. Changes to messages other than the
// one shown are ignored.
void MessageReader::followMessageIdentity(const MessageID& previousId, const MessageID& currentId) {
  if (!id_ || *id_ != previousId) return;
  if (auto* windows = services().windows; windows && !token_.isEmpty())
    windows->registry()->replacePopOutMessage(token_, currentId);
  id_ = currentId;
  key_ = QString::fromStdString(currentId.storageKey());
  emit messageKeyChanged();
  reload();
}

// Loads in two steps. The copy a list holds is shown at once, perhaps without its body; then the
// reading service, or the stored row when no list holds the message or no service exists, supplies
// the full one through finish. If that fails, the first copy stays.
void MessageReader::reload() {
  // Raised before the empty-id test too, so a load still running for the previous message cannot
  // bring it back after the reader was cleared.
  const quint64 generation = ++loadGeneration_;
  if (!id_) {
    loading_ = false;
    setMessage(std::nullopt);
    return;
  }
  AppModel* model = services().model;
  if (model) {
    // This runs for each message loaded; without the unique flag every load would add another
    // connection and each signal would be handled several times.
    connect(model, &AppModel::messageIdentityChanged, this, &MessageReader::followMessageIdentity, Qt::UniqueConnection);
    connect(model, &AppModel::preferenceChanged, this, &MessageReader::preferenceChanged, Qt::UniqueConnection);
  }
  const MessageID id = *id_;
  std::optional<Message> memory = inMemoryCopy(model, id);
  // Set before setMessage(), whose signals make views ask for bodyKind(): a list copy without HTML
  // then reads as loading, not as empty.
  loading_ = true;
  setMessage(memory);
  const auto finish = [this, generation, memory](std::optional<Message> loaded) {
    if (generation != loadGeneration_) return;  // another message was asked for meanwhile
    loading_ = false;
    // A failed or empty load falls back to the list's copy, captured when the load began. loading_
    // is already false here, so bodyKind() gives its final answer during the signals.
    setMessage(loaded ? loaded : memory);
    loadInvitationSourceIfNeeded();
  };
  if (MailReading* reading = services().reading ? services().reading() : nullptr; reading && memory) {
    // The list's selection follows a message the road finds under its canonical Exchange id.
    if (MailListController* list = services().list)
      connect(reading, &MailReading::messageIdentityChanged, list, &MailListController::followMessageIdentity,
              Qt::UniqueConnection);
    futures::thenOn(this, reading->loadForReading(id), [finish](QFuture<std::optional<Message>> f) {
      finish(futures::failureOf(f) ? std::nullopt : f.result());
    });
    return;
  }
  if (!model) {
    finish(std::nullopt);
    return;
  }
  // A message no list holds (a message window, a search hit): the stored row, read for reading.
  auto store = model->store();
  futures::thenOn(
      this, model->runOnCore([store, id, memory]() -> std::optional<Message> {
        auto stored = MailReading::storedForReading(*store, id);
        // No stored row leaves the copy from memory, which may itself be missing. When both exist,
        // the stored one supplies the message and the local metadata is carried over from the copy
        // in memory.
        if (!stored) return memory;
        Message m = memory ? MailReading::withPreservedLocalMetadata(*stored, *memory) : *stored;
        normalizeLoadedBodyForDisplay(m, mime::ReaderMimeServices::shared());
        return m;
      }),
      [finish](QFuture<std::optional<Message>> f) { finish(futures::failureOf(f) ? std::nullopt : f.result()); });
}

// A copy complete for reading may lack the raw source, where an invitation's calendar part can
// be the only readable one: when no calendar data shows, the stored source is read (on the pool)
// where it holds a calendar part, which the store looks for a piece at a time and sends only
// then, and the banner is built from it. Words that speak of a meeting, or an attachment that
// names a calendar, still read the whole stored copy's source where that search gave none.
void MessageReader::loadInvitationSourceIfNeeded() {
  if (!message_ || (message_->rawRFC822 && !message_->rawRFC822->empty())) return;
  AppModel* model = services().model;
  if (!model || !services().calendar) return;
  // The load counter is read but not raised: this step belongs to the load that just finished and
  // lapses with it.
  const quint64 generation = loadGeneration_;
  auto store = model->store();
  futures::then(this,
                runOnPool(poolOf(model),
                          [store, m = *message_]() -> std::optional<Bytes> {
                            // Calendar data already found in the message makes any look at the
                            // store unnecessary.
                            if (!MailCalendarExtractor::calendarPayloads(m).empty()) return std::nullopt;
                            const auto ids = storeLookupIds(m.id);
                            try {
                              // One message can be stored under several lookup ids, so each is
                              // tried and the first row with a non-empty source wins.
                              for (const auto& [id, stored] : store->loadMessagesCalendarMaterial(ids))
                                if (stored.rawRFC822 && !stored.rawRFC822->empty()) return stored.rawRFC822;
                            } catch (const std::exception&) {
                              // Read whole below, where the words ask for it.
                            }
                            if (!MailCalendarExtractor::messageMayNeedMimeForMeetingInvite(m)) return std::nullopt;
                            for (const auto& id : ids) {
                              const auto stored = storedMessage(*store, id);
                              if (stored && stored->rawRFC822 && !stored->rawRFC822->empty()) return stored->rawRFC822;
                            }
                            return std::nullopt;
                          }),
                [this, generation](QFuture<std::optional<Bytes>> f) {
                  if (generation != loadGeneration_ || !message_ || futures::failureOf(f)) return;
                  auto raw = f.result();
                  // The source may have arrived another way while the pool was searching; a source
                  // already present is not replaced.
                  if (!raw || (message_->rawRFC822 && !message_->rawRFC822->empty())) return;
                  // The id is unchanged, so setMessage() takes its same-message path: a new
                  // snapshot is requested and can now find the invitation, while the page stays
                  // unless its HTML differs.
                  Message next = *message_;
                  next.rawRFC822 = std::move(raw);
                  setMessage(std::move(next));
                });
}

void MessageReader::watchList() {
  // The list may be handed over after the first readers were made.
  MailListController* list = services().list;
  // Connects once per list controller. It is called from the constructor and again for each
  // message, so a controller handed over later is noticed with the next message.
  if (!list || listWatched_ == list) return;
  listWatched_ = list;
  connect(list, &MailListController::selectionChanged, this, &MessageReader::toolbarChanged);
  emit toolbarChanged();
}

// The single entry for a new or updated message. The order matters: differences are worked out
// while the old message is still here, the web gate learns the new sender before a document can
// load, the document is chosen before the banners that read it, and the snapshot is requested last
// because it finishes later and refreshes the banners again.
void MessageReader::setMessage(std::optional<Message> message) {
  watchList();
  // True only when both copies exist and share an id, as when the list copy is followed by the
  // full one. The first message after an empty reader counts as another message.
  const bool sameMessage = message_ && message && message_->id == message->id;
  // A list row comes without its body: the verdict stored for the body is looked up again once
  // the body is here, or it would stay unknown.
  const bool bodyArrived =
      sameMessage && (message_->bodyHtml != message->bodyHtml || message_->bodyPlain != message->bodyPlain);
  message_ = std::move(message);
  if (askedDeleteForGood_ && (!message_ || message_->id != *askedDeleteForGood_)) {
    // The question was about the message that left: it goes with it, and nothing is deleted.
    askedDeleteForGood_.reset();
    emit confirmingDeleteForGoodChanged();
  }
  if (message_) {
    // Without a web host there is nothing to update: profile() reads the same values from message_
    // when it makes one.
    if (web_) {
      web_->policy().setAccount(message_->accountId);
      web_->gate().setSenderEmail(QString::fromStdString(message_->from.email));
      web_->gate().setSessionAllowRemotes(sessionAllowRemotes());
    }
    if (auto* phishing = phishingModel(); phishing && (!sameMessage || bodyArrived))
      phishing->showPhishingFindingsOf(*message_);
  }
  if (!sameMessage) {
    // Another message: its meeting state starts again. The attachment error carries over, but
    // not the offer to save instead: its index names an attachment of the message that left.
    if (saveInstead_ >= 0) {
      saveInstead_ = -1;
      emit attachmentErrorTextChanged();
    }
    // State that belongs to the old meeting is dropped here, for a new message only. A fuller copy
    // of the same message keeps its linked event, its sent reply and its removed mark.
    linked_.reset();
    meetingRemoved_ = false;
    meetingError_.clear();
    meetingReplySent_.clear();
  }
  emit messageChanged();
  emit bodyChanged();
  // Another message shows no banner of the previous one while its own snapshot is made.
  if (!sameMessage) {
    // With the snapshot gone, analyseMeeting() finds no invitation or cancellation. It also raises
    // the meeting counter, so calendar lookups for the previous message are ignored when they
    // land.
    presentation_.reset();
    analyseMeeting();
  }
  // The banners read the document's HTML: after it is chosen.
  prepareDocument(sameMessage);
  refreshBanners();
  requestPresentation();
}

// Fetches or builds the snapshot that banners and meeting state are drawn from. Called for each
// version of a message; the counter lets only the latest request apply, so a slow build for a list
// copy cannot overwrite the one for the full message.
void MessageReader::requestPresentation() {
  const quint64 generation = ++presentationGeneration_;
  if (!message_) {
    presentation_.reset();
    applyPresentation();
    return;
  }
  // Carries the key back with the snapshot, so the GUI thread can insert it without hashing again.
  // cached tells whether the policy flag has already been worked out.
  struct Made {
    std::string key;
    PresentationCache::Entry snapshot;
    bool cached = false;
  };
  // Read before the job starts. If the settings change while it runs, insert() sees the mismatch
  // and does not keep the snapshot.
  const quint64 epoch = presentationCache_->epoch();
  // Hashing and building read every body: both run on the pool.
  futures::then(this,
                runOnPool(poolOf(services().model),
                          [m = *message_, cache = presentationCache_]() {
                            Made made;
                            made.key = reader::presentationKey(m);
                            if ((made.snapshot = cache->find(made.key))) {
                              made.cached = true;
                              return made;
                            }
                            // Built with a blank scan result, because the settings are not to be
                            // read on the pool. The real flag is filled in on the GUI thread
                            // below.
                            made.snapshot = std::make_shared<const MessageDetailPresentationSnapshot>(
                                MessageDetailPresentation::build(m, RemoteContentPolicyScan{}));
                            return made;
                          }),
                [this, generation, epoch](QFuture<Made> f) {
                  if (generation != presentationGeneration_ || !message_) return;  // a newer message or version
                  // A failed build leaves the snapshot that was there: none for a new message, the
                  // earlier version's for the same one.
                  if (futures::failureOf(f)) return;
                  Made made = f.result();
                  if (!made.cached) {
                    // The policy scan reads the settings: here, on the GUI thread.
                    auto snapshot = std::make_shared<MessageDetailPresentationSnapshot>(*made.snapshot);
                    snapshot->htmlReferencesPolicyBlockedRemoteHttp =
                        RemoteContentPolicyScan::make(*message_, snapshot->resolvedBodyHtml, &security())
                            .htmlReferencesPolicyBlockedRemoteHttp;
                    made.snapshot = snapshot;
                    presentationCache_->insert(made.key, made.snapshot, epoch);
                  }
                  presentation_ = made.snapshot;
                  applyPresentation();
                });
}

// Runs for each finished snapshot, cached or new, and also when the reader is cleared, so that old
// banners and meeting data go away.
void MessageReader::applyPresentation() {
  refreshBanners();
  analyseMeeting();
}

// ---- header

QString MessageReader::subject() const { return message_ ? QString::fromStdString(message_->subject) : QString(); }
bool MessageReader::important() const { return message_ && message_->isImportant; }
QString MessageReader::categoryLabel() const {
  return message_ && message_->category ? reader::categoryMenuLabel(*message_->category) : QString();
}
QString MessageReader::categoryColor() const {
  return message_ && message_->category ? reader::categorySwatch(*message_->category).name() : QString();
}
QString MessageReader::followUpText() const {
  if (!message_ || !message_->followUpAt) return {};
  const QDateTime at = QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(message_->followUpAt->time_since_epoch()).count());
  return QLocale().toString(at.toLocalTime(), QLocale::ShortFormat);
}

QVariantList MessageReader::addressRows() const {
  QVariantList out;
  if (!message_) return out;
  for (const auto& row : reader::headerAddressRows(*message_)) {
    if (row.addresses.isEmpty()) continue;  // an empty To row draws nothing
    out << QVariantMap{{QStringLiteral("identity"), row.identity},
                       {QStringLiteral("label"), row.label},
                       {QStringLiteral("combined"), row.combined()},
                       {QStringLiteral("addresses"), row.addresses}};
  }
  return out;
}

QString MessageReader::dateText() const {
  return message_ ? reader::headerDateText(*message_, AppClock::zone()) : QString();
}

QVariantList MessageReader::attachments() const {
  QVariantList out;
  if (!message_) return out;
  int index = 0;
  for (const auto& a : message_->attachments) {
    // Cleaned with the same function as suggestedSaveName(), so the name on screen is the name
    // that is checked and written. The index is the attachment's place in the message and is what
    // openAttachment() and saveAttachmentAs() take back.
    const QString name = reader::safeAttachmentFileName(QString::fromStdString(a.filename));
    out << QVariantMap{{QStringLiteral("index"), index++},
                       {QStringLiteral("filename"), name},
                       {QStringLiteral("mimeType"), QString::fromStdString(a.mimeType)},
                       {QStringLiteral("sizeText"), sizeText(a.sizeBytes)},
                       {QStringLiteral("tooltip"), QStringLiteral("Open ") + name}};
  }
  return out;
}

// ---- body

QString MessageReader::bodyKind() const {
  if (!message_) return QStringLiteral("none");
  // HTML is tested before loading, so a list copy that already has HTML is shown while the fuller
  // one is fetched. Plain text waits until loading ends, since HTML may still arrive and replace
  // it.
  if (!lastHtml_.empty()) return QStringLiteral("html");
  if (loading_) return QStringLiteral("loading");
  if (message_->bodyPlain && !message_->bodyPlain->empty()) return QStringLiteral("plain");
  // Such a message has no body, but plainBody() supplies a notice for it, so it is shown as text
  // and not as an empty message.
  if (message_->tooLargeBytes) return QStringLiteral("plain");
  return QStringLiteral("none");
}

QString MessageReader::plainBody() const {
  // The notice stands in only when there is no text; a too-large message that does have some shows
  // that text.
  if (message_ && message_->tooLargeBytes && !(message_->bodyPlain && !message_->bodyPlain->empty()))
    return QStringLiteral("This message is too large to download (%1). Its headers are shown here.")
        .arg(QString::fromStdString(message_->tooLargeSizeText()));
  return message_ && message_->bodyPlain ? QString::fromStdString(*message_->bodyPlain) : QString();
}

QString MessageReader::plainBodyHtml() const {
  return linkColour_.isValid() ? reader::linkifiedHtml(plainBody(), linkColour_.name()) : reader::linkifiedHtml(plainBody());
}
void MessageReader::setLinkColour(const QColor& colour) {
  if (colour == linkColour_) return;
  linkColour_ = colour;
  // plainBodyHtml() writes the colour into its markup, so a new colour means new body text for the
  // view.
  emit bodyChanged();
}

bool MessageReader::sessionAllowRemotes() const {
  return message_ && sessionAllowedMessages().count(message_->id) > 0;
}

// Chooses the HTML and gets a document URL for it. sameMessage means an update of what is already
// shown: nothing happens if every input is unchanged, and otherwise the old page stays up until
// the new one is ready. For another message a blank page is put up first.
void MessageReader::prepareDocument(bool sameMessage) {
  std::string html;
  if (message_) html = html::readerSourceHTML(*message_).value_or(std::string());
  const bool fit = fitHtmlToPane(services().model);
  // The account's data: URL rule goes into the document: the engine never asks the guard.
  const html::InlineDataRule data = message_ ? inlineDataRule(message_->accountId) : html::InlineDataRule{};
  // These are the four things a page is built from: its HTML, the fit choice and both halves of
  // the data rule. A new input to the page has to be compared and remembered here too, or a change
  // in it would not show.
  if (sameMessage && html == lastHtml_ && fit == lastFit_ && data.allowed == lastDataAllowed_ &&
      data.maxDecodedBytes == lastDataBound_)
    return;  // nothing the page shows changed
  const bool hadHtml = !lastHtml_.empty();
  // Remembered when the work starts, not when it ends, so a second call with the same inputs does
  // not start it again.
  lastHtml_ = html;
  lastFit_ = fit;
  lastDataAllowed_ = data.allowed;
  lastDataBound_ = data.maxDecodedBytes;
  // bodyKind() depends on whether there is HTML, not on which, so views are told only when it
  // appears or disappears.
  if (hadHtml != !html.empty()) emit bodyChanged();
  // Raised before the empty case below returns, so a document still being prepared cannot appear
  // over a message without HTML.
  const quint64 generation = ++prepareGeneration_;
  if (html.empty()) {
    if (!documentUrl_.isEmpty()) {
      documentUrl_ = QUrl();
      // The revision goes up with each documentChanged, so a reload of an unchanged URL can still
      // be told from no change.
      ++documentRevision_;
      emit documentChanged();
    }
    return;
  }
  // Another message: the placeholder at once, so the previous one never stays on screen.
  if (!sameMessage) {
    documentUrl_ = ReaderDocumentStore::shared().add(QString::fromLatin1(kBlankDocument));
    ++documentRevision_;
    emit documentChanged();
  }
  const MessageID id = message_->id;
  futures::thenOn(this,
                  ReaderHTMLPreparer::shared().prepareDocumentUrl(
                      poolOf(services().model), ReaderDocumentStore::shared(), std::move(html), fit, data),
                  [this, generation, id](QFuture<QUrl> f) {
                    // The counter rejects a document overtaken by a newer one; the id is compared
                    // as well because the message can have changed in the meantime.
                    if (generation != prepareGeneration_ || !message_ || message_->id != id) return;
                    // On failure the URL stays as it was: the blank page for another message, the
                    // earlier page for an update.
                    if (futures::failureOf(f)) return;
                    documentUrl_ = f.result();
                    ++documentRevision_;
                    emit documentChanged();
                  });
}

// ---- web view

bool MessageReader::acceptNavigation(const QUrl& url, int navigationType, bool isMainFrame) {
  Q_UNUSED(isMainFrame);
  // A clicked link is never followed inside the view. It goes through routeLink(), which decides
  // where it opens, and the view is told to stay where it is.
  if (navigationType == kLinkClickedNavigation) {
    routeLink(url);
    return false;
  }
  // Forms, refreshes, redirects and frames never leave our own documents.
  return url.scheme() == QLatin1String(ReaderDocumentStore::scheme) &&
         ReaderDocumentStore::shared().isTrustedReaderDocument(url);
}

void MessageReader::linkRequestedNewWindow(const QUrl& url) { routeLink(url); }
void MessageReader::openPlainLink(const QUrl& url) { routeLink(url); }

// Clicks in the page, requests for a new window and links in plain text all end here. The policy
// decides first; a link bound for the browser is then compared with the phishing findings, and a
// match turns opening into a question.
void MessageReader::routeLink(const QUrl& url) {
  if (!message_) return;
  WebNavigationPolicy::Context context;
  // A reader that has shown no web page has no host yet, so the account's policy is read from the
  // settings instead.
  context.policy = web_ ? web_->policy().current() : security().remoteContentPolicy(message_->accountId);
  context.sessionAllowRemotes = sessionAllowRemotes();
  context.senderEmail = QString::fromStdString(message_->from.email);
  context.surface = QStringLiteral("reader");
  auto& store = security();
  const auto disposition = WebNavigationPolicy::decide(
      url, WebNavigationPolicy::NavigationKind::linkActivated, context,
      [&store](const QString& s, const QUrl& u, bool allowed) { store.recordEgressDecision(s, u, allowed); });
  WebNavigationPolicy::Openers openers;
  openers.browser = [](const QUrl& u) {
    if (auto& open = services().openInBrowser) open(u);
    else QDesktopServices::openUrl(u);
  };
  openers.composer = [this](const QUrl& u) {
    if (auto& open = services().openInComposer) open(u);
    // Sent whether or not a composer service took the address.
    emit mailtoRequested(u);
  };
  openers.askThenOpen = [this](const QUrl& u) { askBeforeOpening(u, false); };
  // A link the phishing check flagged in this message never opens without a word.
  if (disposition == WebNavigationPolicy::Disposition::openInBrowser) {
    // The flagged addresses come from the map refreshBanners() built, so with no findings, or with
    // the phishing check switched off for the account, this list is empty and no link is held back
    // here.
    QStringList flagged;
    for (const auto& m : phishing_.value(QStringLiteral("linkMismatches")).toList())
      flagged << m.toMap().value(QStringLiteral("href")).toString();
    if (reader::isFlaggedLink(url, flagged)) {
      askBeforeOpening(url, true);
      return;
    }
  }
  WebNavigationPolicy::apply(disposition, url, openers);
}

// Holds one question at a time: a second link replaces the first. flagged records that the
// phishing findings, and not the navigation policy, caused the question.
void MessageReader::askBeforeOpening(const QUrl& url, bool flagged) {
  pendingLink_ = url;
  pendingFlagged_ = flagged;
  emit pendingExternalLinkChanged();
}

QString MessageReader::pendingExternalLinkHtml() const {
  return pendingLink_.isEmpty() ? QString() : reader::linkAddressHtml(pendingLink_);
}

void MessageReader::answerExternalLink(bool open) {
  // The question is taken down before anything opens, so a second answer finds an empty URL and
  // does nothing.
  const QUrl url = pendingLink_;
  pendingLink_ = QUrl();
  pendingFlagged_ = false;
  emit pendingExternalLinkChanged();
  if (!open || url.isEmpty()) return;
  // Asked about once already; data, script and file addresses never got here.
  if (url.scheme().compare(QLatin1String("data"), Qt::CaseInsensitive) == 0) return;
  if (auto& openIt = services().openInBrowser) openIt(url);
  else QDesktopServices::openUrl(url);
}

void MessageReader::setHoveredLink(const QUrl& url) {
  // Leaving a link arrives as an empty URL and clears the status text. Comparing the resulting
  // text, not the URL, avoids a signal when nothing visible changes.
  const std::optional<QString> link = url.isEmpty() ? std::nullopt : std::optional<QString>(url.toString());
  const QString text = LinkHover::statusText(link).value_or(QString());
  if (text == hover_) return;
  hover_ = text;
  emit linkHoverStatusTextChanged();
}

// ---- attachments

void MessageReader::setAttachmentError(const QString& text, int saveInstead) {
  // saveInstead is the index of the attachment for which saving is offered in place of opening,
  // negative when there is no such offer. Text and index are compared together, so a new offer
  // under the same text is still announced.
  if (text == attachmentError_ && saveInstead == saveInstead_) return;
  attachmentError_ = text;
  saveInstead_ = saveInstead;
  emit attachmentErrorTextChanged();
}

namespace {
// The copies handed to other programs in this run; GUI thread only.
QStringList& openedCopies() {
  static QStringList paths;
  return paths;
}
}  // namespace

// Connected to the application's quit signal by openAttachment(). The copies stay until then
// because the programs they were handed to may still be reading them.
void MessageReader::removeOpenedAttachmentCopies() {
  for (const QString& path : std::as_const(openedCopies())) QFile::remove(path);
  openedCopies().clear();
}

QString MessageReader::suggestedSaveName(int index) const {
  // An index out of range gives an empty name, which callers treat as nothing to do. A valid one
  // is never empty, because a name with nothing left after cleaning becomes "attachment".
  if (!message_ || index < 0 || index >= static_cast<int>(message_->attachments.size())) return {};
  return reader::safeAttachmentFileName(QString::fromStdString(message_->attachments[static_cast<std::size_t>(index)].filename));
}

QUrl MessageReader::suggestedSaveUrl(int index) const {
  const QString name = suggestedSaveName(index);
  if (name.isEmpty()) return {};
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  // A home without a downloads folder: the save would fail with "No such file or directory".
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
  return QUrl::fromLocalFile(QDir(folder).filePath(name));
}

// Finds an attachment's bytes by trying the cheapest source first: the message shown, then the
// stored row, then the reading service, which may have to fetch the message. Each step runs only
// when the one before gave nothing, and done gets an empty optional when none has the data.
void MessageReader::resolveAttachment(int index, std::function<void(std::optional<Payload>)> done) {
  if (!message_ || index < 0 || index >= static_cast<int>(message_->attachments.size())) {
    done(std::nullopt);
    return;
  }
  // Copied, because the pool works on it while the reader may move on to another message.
  const Message message = *message_;
  const MessageAttachment attachment = message.attachments[static_cast<std::size_t>(index)];
  AppModel* model = services().model;
  auto store = model ? model->store() : nullptr;
  // A copy read or fetched later carries its own record of the attachment (with its bytes):
  // the one at the same place when it names the same file.
  const auto decode = [attachment, index](const Message& from) -> std::optional<Payload> {
    const auto i = static_cast<std::size_t>(index);
    // Say index 2 was "plan.pdf". If the other copy also has "plan.pdf" at 2, its record is used;
    // if it has fewer attachments or another name there, the record from the shown message is
    // decoded against that copy, so a shifted list cannot deliver the wrong file.
    const MessageAttachment& own =
        i < from.attachments.size() && from.attachments[i].filename == attachment.filename ? from.attachments[i] : attachment;
    auto p = decodedPayload(own, from, mime::ReaderMimeServices::shared());
    if (!p) return std::nullopt;
    // This constructor copies the bytes, so the result does not depend on p, which ends with this
    // function.
    return Payload{QByteArray(reinterpret_cast<const char*>(p->data.data()), static_cast<qsizetype>(p->data.size()))};
  };
  // The copy at hand, then the stored row; then the reading road (which may fetch the message).
  futures::then(this,
                runOnPool(poolOf(model),
                          [decode, message, store]() -> std::optional<Payload> {
                            if (auto p = decode(message)) return p;
                            if (!store) return std::nullopt;
                            if (auto stored = store->loadMessage(message.id))
                              return decode(MailReading::withPreservedLocalMetadata(*stored, message));
                            return std::nullopt;
                          }),
                [this, decode, message, model, done](QFuture<std::optional<Payload>> f) {
                  std::optional<Payload> payload = futures::failureOf(f) ? std::nullopt : f.result();
                  MailReading* reading = services().reading ? services().reading() : nullptr;
                  // Without a reading service there is no further source, so the empty result is
                  // passed on as it is.
                  if (payload || !reading) {
                    done(std::move(payload));
                    return;
                  }
                  // From the shown copy when no list holds the message (a message window's).
                  futures::thenOn(this, reading->ensureBodyLoaded(message),
                                  [decode, model, done](QFuture<std::optional<Message>> g) {
                                    const std::optional<Message> loaded =
                                        futures::failureOf(g) ? std::nullopt : g.result();
                                    if (!loaded) {
                                      done(std::nullopt);
                                      return;
                                    }
                                    // The application is the context here, not the reader, and
                                    // nothing in the callback touches the reader. A done callback
                                    // that does so has to check for itself that the reader still
                                    // exists.
                                    futures::then(QCoreApplication::instance(),
                                                  runOnPool(poolOf(model), [decode, m = *loaded] { return decode(m); }),
                                                  [done](QFuture<std::optional<Payload>> h) {
                                                    done(futures::failureOf(h) ? std::nullopt : h.result());
                                                  });
                                  });
                });
}

// Writes an attachment through make, which creates the target and calls the writer it is given
// with an open descriptor. make returns an empty optional when the writer had no content. It can
// be called twice, first with the store as source and then with the decoded bytes, so each call
// must create its own file and leave nothing behind on failure.
void MessageReader::writeAttachmentFile(
    int index, std::function<std::optional<AttachmentFile>(const std::function<bool(int)>&)> make,
    std::function<void(std::optional<AttachmentFile>)> done) {
  if (!message_ || index < 0 || index >= static_cast<int>(message_->attachments.size())) {
    done(std::nullopt);
    return;
  }
  const MessageAttachment& attachment = message_->attachments[static_cast<std::size_t>(index)];
  AppModel* model = services().model;
  auto store = model ? model->store() : nullptr;
  // A large message is shown without its source: its attachment is decoded from the stored one
  // straight into the file, never held whole (loaded whole and merged, a 25 MB attachment cost
  // several copies of its message).
  const bool atHand = (attachment.dataBase64 && !text::trimmed(*attachment.dataBase64).empty()) ||
                      (message_->rawRFC822 && !message_->rawRFC822->empty());
  // The way through the whole decoded message. make and done are captured by value because this
  // can run long after the method returned, from the callback below.
  const auto fallback = [this, index, make, done] {
    QPointer<MessageReader> self(this);
    resolveAttachment(index, [self, make, done](std::optional<Payload> payload) {
      if (!self || !payload) {
        // Also reached when the reader is gone. done is still called, so the callers' callbacks
        // check their own pointer before touching it.
        done(std::nullopt);
        return;
      }
      // The bytes move into the job, which keeps them alive while make runs; contentOf() only
      // refers to them.
      futures::then(self.data(),
                    runOnPool(poolOf(services().model),
                              [make, data = std::move(payload->data)] { return make(reader::contentOf(data)); }),
                    [done](QFuture<std::optional<AttachmentFile>> f) {
                      const auto failure = futures::failureOf(f);
                      if (failure) return done(AttachmentFile{{std::nullopt, userText(failure)}, {}});
                      done(f.result());
                    });
    });
  };
  // Streaming from the store needs a store, a part number and a reason: when the bytes or the
  // source are already in memory, decoding them is direct.
  if (atHand || !store || !attachment.partIndex) return fallback();
  const MessageID id = message_->id;
  const std::int64_t part = *attachment.partIndex;
  // Nothing from the store (no source, or no such part in it): the road through the whole message.
  struct FromStore {
    std::optional<AttachmentFile> file;
    // Set once the part was found, even if writing it then failed. This separates a missing part,
    // which is worth another way, from a full disk, which is not.
    bool inStore = false;
  };
  futures::then(this,
                runOnPool(poolOf(model),
                          [store, id, part, make] {
                            FromStore out;
                            // The writer reports through out by reference, which works because
                            // make runs it before returning, within this same job.
                            out.file = make([&](int fd) {
                              try {
                                for (const auto& lookup : storeLookupIds(id)) {
                                  if (store->writeSourcePart(lookup, part, fd)) return out.inStore = true;
                                }
                              } catch (...) {
                                // A file that cannot be written is not tried again the long way.
                                out.inStore = true;
                                // Passed on so that the file function running the writer removes
                                // the partial file and turns the exception into an error text.
                                throw;
                              }
                              return false;
                            });
                            return out;
                          }),
                [fallback, done](QFuture<FromStore> f) {
                  const auto failure = futures::failureOf(f);
                  if (failure) return done(AttachmentFile{{std::nullopt, userText(failure)}, {}});
                  FromStore out = f.result();
                  // Also the case when make failed before calling the writer, for example for want
                  // of a private folder: the long way then calls make again, and that call's error
                  // is the one reported.
                  if (!out.inStore) return fallback();
                  done(std::move(out.file));
                });
}

// Opens an attachment in another program, in this order: the name is checked against the blocked
// types, a private copy is written, a copy without an extension is checked by its content, and
// only then is it handed over. The content check has to follow the write because it reads the
// finished file.
void MessageReader::openAttachment(int index) {
  setAttachmentError({});
  const QString name = suggestedSaveName(index);
  if (name.isEmpty()) return;
  // The name tested is the name written.
  if (reader::isBlockedForOpening(security(), name)) {
    setAttachmentError(SecuritySettingsStore::blockedAttachmentMessage(name));
    return;
  }
  QPointer<MessageReader> self(this);
  // The reader can show another message before the copy is ready, and an index means something
  // only within its own message.
  const MessageID opening = message_->id;
  const QString runtimeDir = services().runtimeDir;
  const bool byContent = !reader::hasExtension(name);
  auto make = [runtimeDir, name, byContent](const std::function<bool(int)>& write) -> std::optional<AttachmentFile> {
    const auto folder = reader::privateAttachmentFolder(runtimeDir);
    if (!folder.path) return AttachmentFile{folder, {}};
    auto file = reader::writeAttachmentForOpening(*folder.path, name, write);
    if (!file) return std::nullopt;
    AttachmentFile out{std::move(*file), {}};
    // Done on the pool along with the write, since it reads the file again. The verdict is left to
    // the callback, which reads the settings on the reader's thread.
    if (byContent && out.file.path) out.contentSuffixes = reader::contentSuffixes(*out.file.path);
    return out;
  };
  writeAttachmentFile(index, std::move(make), [self, name, index, opening](std::optional<AttachmentFile> written) {
    if (!self) {
      // The reader is gone, so nobody will open the copy or list it for removal at quit.
      if (written && written->file.path) QFile::remove(*written->file.path);
      return;
    }
    if (!written) {
      self->setAttachmentError(QString::fromLatin1(kDataUnavailable));
      return;
    }
    const reader::FileResult& result = written->file;
    if (!result.path) {
      self->setAttachmentError(QStringLiteral("Could not open attachment: ") + result.error);
      return;
    }
    // Without an extension the desktop goes by the content: it passes the same check.
    if (!reader::hasExtension(name)) {
      // A file named "invoice" whose content reads as a blocked type with the suffix exe is
      // deleted, and the message names it "invoice (.exe)" so that the reason can be seen.
      if (const auto as = reader::blockedContentExtension(self->security(), written->contentSuffixes)) {
        QFile::remove(*result.path);
        self->setAttachmentError(SecuritySettingsStore::blockedAttachmentMessage(name + QStringLiteral(" (.") + *as +
                                                                                 QLatin1Char(')')));
        return;
      }
    }
    // The service, when set, replaces the desktop's own opener, and its result counts in the same
    // way.
    const bool opened = services().openFile ? services().openFile(*result.path)
                                            : QDesktopServices::openUrl(QUrl::fromLocalFile(*result.path));
    if (!opened) {
      // Nothing to leave behind: no program has it.
      QFile::remove(*result.path);
      // Saving instead is offered only while the message it was opened from shows.
      const bool stillShown = self->message_ && self->message_->id == opening;
      self->setAttachmentError(QStringLiteral("No program on this computer opens \u201c") + name +
                                   QStringLiteral("\u201d. Save it with Save As\u2026 instead."),
                               stillShown ? index : -1);
      return;
    }
    // The initialiser of a static runs once, so the quit handler is connected with the first copy
    // opened and not again for later ones.
    static const bool removedAtQuit = [] {
      QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, QCoreApplication::instance(),
                       &MessageReader::removeOpenedAttachmentCopies);
      return true;
    }();
    Q_UNUSED(removedAtQuit);
    // Listed only after a program took it; on the paths above the copy was already deleted.
    openedCopies() << *result.path;
    emit self->attachmentOpened(*result.path);
  });
}

void MessageReader::saveAttachmentAs(int index, const QUrl& target) {
  setAttachmentError({});
  const QString path = localPathOfDialogAnswer(target);
  if (path.isEmpty()) {
    // The dialog can answer with a location that has no local path, such as a network address. It
    // is refused here, before any data is fetched.
    setAttachmentError(QStringLiteral("Could not save attachment: not a file on this computer: ") + target.toString());
    return;
  }
  QPointer<MessageReader> self(this);
  auto make = [path](const std::function<bool(int)>& write) -> std::optional<AttachmentFile> {
    auto file = reader::saveAttachmentAs(path, write);
    if (!file) return std::nullopt;
    return AttachmentFile{std::move(*file), {}};
  };
  writeAttachmentFile(index, std::move(make), [self](std::optional<AttachmentFile> written) {
    // Unlike a copy for opening, the saved file stays when the reader is gone: it is where the
    // user asked for it.
    if (!self) return;
    if (!written) {
      self->setAttachmentError(QString::fromLatin1(kDataUnavailable));
      return;
    }
    if (!written->file.path) {
      self->setAttachmentError(QStringLiteral("Could not save attachment: ") + written->file.error);
      return;
    }
    emit self->attachmentSaved(*written->file.path);
  });
}

// ---- banners

void MessageReader::refreshBanners() {
  // Everything is worked out in locals and published at the end with one signal, so a view cannot
  // see a new notice next to the old phishing data. Without a message all of it comes out empty.
  QString notice;
  QString noticeText;
  QVariantMap phishing;
  if (message_) {
    auto& s = security();
    const AccountID account = message_->accountId;
    const QString sender = QString::fromStdString(message_->from.email);
    const RemoteContentMode mode = s.remoteContentMode(account);
    reader::RemoteNoticeInputs in;
    // Taken from the HTML that prepareDocument() chose, which is why setMessage() calls that
    // first.
    in.htmlPresent = !lastHtml_.empty();
    in.permissive = mode == RemoteContentMode::permissive;
    in.allowedOnce = sessionAllowRemotes();
    // Until the snapshot of this version is made, nothing counts as blocked.
    in.blocked = in.htmlPresent && presentation_ && presentation_->htmlReferencesPolicyBlockedRemoteHttp;
    in.senderDomainTrusted = s.senderRegistrableDomainMatchesTrustedList(sender);
    const QString canonical = canonicalTrustEmail(sender);
    // The empty test keeps a sender whose address has no canonical form from counting as trusted
    // through an empty entry in the list.
    in.senderTrusted = !canonical.isEmpty() && s.trustedSenderEmails().contains(canonical);
    const bool strict = mode == RemoteContentMode::strict;
    switch (reader::remoteNotice(in)) {
      case reader::RemoteNotice::none: break;
      case reader::RemoteNotice::remoteContent:
        notice = QStringLiteral("remoteContent");
        noticeText = reader::remoteContentExplanation(strict);
        break;
      case reader::RemoteNotice::domainTrustWarning:
        notice = QStringLiteral("domainTrustWarning");
        noticeText = reader::domainTrustExplanation(strict);
        break;
    }
    hints_ = s.showServerSideUrlHints() && presentation_ ? presentation_->serverSideRewriteHints : QStringList();
    auto* phishingChecks = phishingModel();
    const auto findings = phishingChecks ? phishingChecks->findings(message_->id) : std::nullopt;
    // The banner needs a real severity and the account's phishing switch on; otherwise the map
    // stays empty, which also empties the list of flagged links that routeLink() uses.
    if (findings && findings->severity != PhishingSeverity::none && s.phishingMasterEnabled(account)) {
      QVariantList mismatches;
      for (const auto& m : findings->linkMismatches)
        mismatches << QVariantMap{{QStringLiteral("anchorPreview"), QString::fromStdString(m.anchorPreview)},
                                  {QStringLiteral("href"), QString::fromStdString(m.href)},
                                  {QStringLiteral("reason"), QString::fromStdString(m.reason)}};
      QStringList notes;
      for (const auto& n : findings->senderNotes) notes << QString::fromStdString(n);
      phishing = {{QStringLiteral("high"), findings->severity == PhishingSeverity::high},
                  {QStringLiteral("reputationMatch"), findings->hasSignal("url.reputation.match")},
                  {QStringLiteral("signalsLine"), reader::phishingSignalsLine(findings->signalIds)},
                  {QStringLiteral("linkMismatches"), mismatches},
                  {QStringLiteral("senderNotes"), notes.join(QLatin1Char('\n'))}};
    }
  } else {
    hints_.clear();
  }
  remoteNotice_ = notice;
  remoteNoticeText_ = noticeText;
  phishing_ = phishing;
  emit bannersChanged();
}

QVariantMap MessageReader::phishing() const { return phishing_; }
QString MessageReader::remoteNotice() const { return remoteNotice_; }
QString MessageReader::remoteNoticeText() const { return remoteNoticeText_; }

void MessageReader::setShowWhyBrokenSheet(bool on) {
  if (on == whyBroken_) return;
  whyBroken_ = on;
  emit showWhyBrokenSheetChanged();
}

void MessageReader::loadRemoteContentOnce() {
  if (!message_) return;
  // Remembered by id, so the choice survives moving to another message and back.
  sessionAllowedMessages().insert(message_->id);
  // Set before the revision goes up below, so the reloaded page already runs under the new flag.
  // Without a web host, profile() reads the flag from the set later.
  if (web_) web_->gate().setSessionAllowRemotes(true);
  refreshBanners();
  if (!documentUrl_.isEmpty()) {
    ++documentRevision_;
    emit documentChanged();
  }
}

void MessageReader::trustSender() {
  // Nothing is redrawn here: the constructor connects the store's changed signal to the code that
  // refreshes the banners and reloads the page.
  if (!message_) return;
  security().addTrustedSenderEmailForFullRemoteContent(QString::fromStdString(message_->from.email));
}

void MessageReader::rememberSenderDomain() {
  if (!message_) return;
  security().rememberRegistrableDomainForRemoteContent(
      reader::senderDomainToRemember(QString::fromStdString(message_->from.email)), QStringLiteral("reader.senderDomain"));
}

void MessageReader::markNotPhishing() {
  // Acts only with both a message and a model. The banner is not touched here; it follows the
  // model's findingsChanged signal. The three methods below work the same way.
  if (auto* phishing = phishingModel(); message_ && phishing) phishing->markMessageNotPhishing(*message_);
}
void MessageReader::markSenderNotPhishing() {
  if (auto* phishing = phishingModel(); message_ && phishing) phishing->markSenderNotPhishing(*message_);
}
void MessageReader::moveToJunk() {
  if (auto* phishing = phishingModel(); message_ && phishing) phishing->moveMessageToJunk(*message_);
}
void MessageReader::reportPhishing() {
  if (auto* phishing = phishingModel(); message_ && phishing) phishing->reportMessageAsPhishing(*message_);
}

void MessageReader::openSecuritySettings() {
  if (auto* model = services().model) model->shell()->setSelectedSection(AppSection::settings);
  emit securitySettingsRequested();
}

QStringList MessageReader::whyBrokenBullets() const {
  if (!message_) return {};
  return TrustTranscript::whyBrokenBullets(message_->bodyHtml && !message_->bodyHtml->empty(), security().remoteContentMode(message_->accountId),
                                           sessionAllowRemotes());
}

QVariantList MessageReader::trustTranscript() const {
  QVariantList out;
  if (!message_) return out;
  std::optional<PhishingScanFindings> findings;
  // Taken straight from the service because phishingModel() may add a connection, which this const
  // method cannot do.
  if (PhishingModel* phishing = services().phishing ? services().phishing() : nullptr) findings = phishing->findings(message_->id);
  const bool hasHtml = message_->bodyHtml && !message_->bodyHtml->empty();
  for (const auto& section : TrustTranscript::build(*message_, findings, security(), sessionAllowRemotes(), hasHtml))
    out << QVariantMap{{QStringLiteral("title"), section.title}, {QStringLiteral("lines"), section.lines}};
  return out;
}

QString MessageReader::senderEmail() const { return message_ ? QString::fromStdString(message_->from.email) : QString(); }

int MessageReader::senderMessageCountInShownList() const {
  AppModel* model = services().model;
  if (!message_) return 0;
  const QString sender = senderEmail();
  const auto sameSender = [&sender](const Message& m) {
    // Addresses match regardless of letter case. When the message itself is among the rows it is
    // counted too, so 1 can mean just this one.
    return QString::fromStdString(m.from.email).compare(sender, Qt::CaseInsensitive) == 0;
  };
  // The rows the list shows, whatever they come from (a folder, the unified folder, a search).
  if (MailListController* list = services().list) {
    const auto* rows = list->messages();
    int count = 0;
    for (int row = 0; row < rows->rowCount(); ++row)
      if (const Message* m = rows->messageAt(row); m && sameSender(*m)) ++count;
    return count;
  }
  // Without a list controller the count falls back to the folder selected in the model, and to 0
  // when there is none.
  if (!model) return 0;
  const auto& folder = model->mailSelection()->selectedMailboxId();
  if (!folder) return 0;
  const auto list = model->messagesInMailbox(*folder);
  if (!list) return 0;
  return static_cast<int>(std::count_if(list->begin(), list->end(), sameSender));
}

// ---- meeting banner

std::optional<Account> MessageReader::messageAccount() const {
  if (!message_ || !services().model) return std::nullopt;
  for (const Account& a : services().model->accounts()->accounts())
    if (a.id == message_->accountId) return a;
  return std::nullopt;
}

// Takes the invitation and cancellation from the snapshot, shows what is known so far, then looks
// for the matching calendar event. Runs again with each snapshot, so a version of the message that
// brings the calendar part is picked up.
void MessageReader::analyseMeeting() {
  // Lookups, replies and removals started under the old number no longer change the meeting state
  // when they finish.
  ++meetingGeneration_;
  invite_.reset();
  inviteIcs_.reset();
  cancellation_.reset();
  // Both can be set for one message; rebuildMeeting() lets the cancellation win.
  if (message_ && services().calendar && presentation_) {
    if (const auto& c = presentation_->cancellationBanner)
      cancellation_ = std::make_shared<const ParsedMeeting>(c->parsedEvent);
    if (const auto& i = presentation_->inviteBanner) {
      invite_ = std::make_shared<const ParsedMeeting>(i->rsvpEvent);
      inviteIcs_ = i->rsvpIcs;
    }
  }
  rebuildMeeting();
  if (!message_ || !services().calendar || !presentation_) return;
  // The first lookup answers from what the calendar already holds, so the banner need not wait for
  // the sync below.
  resolveLinkedEvent();
  // An invitation or cancellation: the account's calendar is synced so that the event it names
  // is there, then looked up again; once per version of the message (a failed sync is ignored).
  if (!invite_ && !cancellation_) return;
  const std::string key = reader::linkedEventSyncKey(*message_);
  // This method runs several times for one message, and without the key each run would start
  // another sync. Only the last key is kept, so returning to an earlier invitation syncs again.
  if (key == calendarSyncedFor_) return;
  calendarSyncedFor_ = key;
  // Looked up again for the message shown then, whatever was rebuilt meanwhile.
  futures::thenOn(this, services().calendar->syncAccountCalendar(message_->accountId),
                  [this, id = message_->id](QFuture<void>) {
                    if (message_ && message_->id == id) resolveLinkedEvent();
                  });
}

void MessageReader::resolveLinkedEvent() {
  CalendarModel* calendar = services().calendar;
  if (!calendar || !message_) return;
  const quint64 generation = meetingGeneration_;
  // Two lookups can be under way for one message, say number 4 before the sync and 5 after it. If
  // 4 lands last it is dropped, so the older answer does not undo the newer.
  const quint64 lookup = ++linkedLookup_;
  std::optional<ParsedMeeting> rsvp;
  if (invite_) rsvp = *invite_;
  futures::thenOn(this, calendar->resolveLinkedCalendarEvent(*message_, rsvp),
                  [this, generation, lookup](QFuture<std::optional<CalendarEvent>> f) {
                    // A lookup for an earlier message never lands on a later one, nor an earlier
                    // lookup (one made before the calendar was synced) on a later one.
                    if (generation != meetingGeneration_ || lookup != linkedLookup_) return;
                    const auto event = futures::failureOf(f) ? std::nullopt : f.result();
                    // A failed lookup counts as no event and clears a link found earlier; the
                    // banner is then rebuilt without it.
                    linked_ = event ? std::make_shared<const CalendarEvent>(*event) : nullptr;
                    rebuildMeeting();
                  });
}

namespace {

// The form in which addresses are compared here, so spaces around them and letter case make no
// difference.
QString trimmedLower(const std::string& s) { return QString::fromStdString(s).trimmed().toLower(); }

QString responseText(std::optional<MeetingResponseStatus> s) {
  if (!s) return {};
  switch (*s) {
    case MeetingResponseStatus::accepted: return QStringLiteral("accepted");
    case MeetingResponseStatus::tentative: return QStringLiteral("tentative");
    case MeetingResponseStatus::declined: return QStringLiteral("declined");
    // No answer yet and an unknown status both give an empty word: there is no reply to mark as
    // chosen.
    default: return {};
  }
}

reader::ViewerResponse viewerOf(std::optional<MeetingResponseStatus> s) {
  if (!s) return reader::ViewerResponse::none;
  switch (*s) {
    case MeetingResponseStatus::accepted: return reader::ViewerResponse::accepted;
    case MeetingResponseStatus::tentative: return reader::ViewerResponse::tentative;
    case MeetingResponseStatus::declined: return reader::ViewerResponse::declined;
    case MeetingResponseStatus::needsAction: return reader::ViewerResponse::needsAction;
    case MeetingResponseStatus::unknown: return reader::ViewerResponse::unknown;
  }
  // Reached only by a value outside the enumeration, since the switch names its cases and has no
  // default.
  return reader::ViewerResponse::none;
}

QDateTime toDateTime(Instant at) {
  return QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count());
}

// The time range, and the organizer when someone other than the sender organizes it.
QString syncedDetailText(const CalendarEvent& event, const Message& message) {
  const QTimeZone zone = AppClock::zone();  // an all-day event's dates, at this zone's midnights
  QString text =
      reader::formatEventTimeRange(toDateTime(event.shownStart(zone)), toDateTime(event.shownEnd(zone)), event.allDay);
  // An organizer who is also the sender is already in the header. Otherwise a second line gives
  // the name and address, or the address alone when the name is missing or blank.
  if (event.organizer && trimmedLower(event.organizer->email) != trimmedLower(message.from.email)) {
    const QString name = event.organizer->name ? QString::fromStdString(*event.organizer->name).trimmed() : QString();
    const QString email = QString::fromStdString(event.organizer->email);
    text += QLatin1Char('\n') + (name.isEmpty() ? email : name + QStringLiteral(" \u00b7 ") + email);
  }
  return text;
}

}  // namespace

void MessageReader::rebuildMeeting() {
  // Builds the banner afresh from cancellation_, invite_ and linked_. A cancellation comes first;
  // then an invitation, shown as a synced event if it is linked and as an invitation in the
  // message if not; then a linked event with no invitation. With none of them the mode stays
  // unset. Working from scratch means no text from an earlier state can remain.
  MeetingState next;
  // Both are cleared before anything is decided, so a reply or removal cannot act on an event from
  // an earlier state.
  replyTarget_.reset();
  cancellationTargets_.clear();
  CalendarModel* calendar = services().calendar;
  const auto account = messageAccount();
  if (message_ && calendar) {
    const QLocale locale;
    const QTimeZone zone = AppClock::zone();
    std::optional<MeetingResponseStatus> viewer;
    if (cancellation_) {
      next.mode = QStringLiteral("cancelled");
      next.badge = QStringLiteral("Cancelled");
      const auto content = MailCalendarExtractor::mailReaderMeetingCancellationBannerContent(*cancellation_, locale, zone);
      next.title = QString::fromStdString(content.title);
      next.subtitle = content.subtitle ? QString::fromStdString(*content.subtitle) : QString();
      // The linked event is offered as an extra candidate, since the search for matches might not
      // reach it by itself.
      std::vector<CalendarEvent> extra;
      if (linked_) extra.push_back(*linked_);
      cancellationTargets_ = calendar->calendarEventsMatchingCancellation(*message_, *cancellation_, extra, true);
      next.onCalendar = !cancellationTargets_.empty();
    } else if (invite_) {
      // The addresses under which the viewer may be listed as attendee: the account's own and, for
      // a delegated mailbox, the owner's.
      std::vector<std::string> keys;
      if (account) {
        keys.push_back(trimmedLower(account->emailAddress).toStdString());
        if (account->delegatedMailboxOwnerEmail) keys.push_back(trimmedLower(*account->delegatedMailboxOwnerEmail).toStdString());
      }
      const auto fromInvite = MailCalendarExtractor::viewerResponseStatus(*invite_, keys);
      // The calendar copy's answer needs both the link and the account; without them the
      // invitation's own record is the only input.
      const auto fromCalendar = linked_ && account ? linked_->attendeeResponseStatus(*account) : std::nullopt;
      viewer = preferredViewerRSVP(fromInvite, fromCalendar);
      const auto content = MailCalendarExtractor::meetingInviteTitleAndSubtitle(*invite_, locale, zone);
      next.title = QString::fromStdString(content.title);
      if (linked_ && account) {
        next.mode = QStringLiteral("syncedEvent");
        next.subtitle = syncedDetailText(*linked_, *message_);
        // Set only for the synced modes. Its presence makes replyToMeeting() answer through the
        // calendar event, and its absence through the message.
        replyTarget_ = linked_;
      } else {
        // There is no resolved link here, or no account, but the account's synced events may still
        // hold a copy of the invitation. This changes the wording only; the reply still goes by
        // the message.
        const bool onCalendar =
            MailCalendarExtractor::linkedSyncedCalendarEvent(*invite_, message_->accountId,
                                                             calendar->calendarEventPool(message_->accountId))
                .has_value();
        next.mode = onCalendar ? QStringLiteral("invitationOnCalendar") : QStringLiteral("invitationInMessage");
        next.badge = onCalendar ? QStringLiteral("On calendar") : QStringLiteral("Invitation in message");
        next.headline = onCalendar ? QStringLiteral("Respond from this invitation") : QStringLiteral("Reply from this invitation");
        next.detail = onCalendar
                          ? QStringLiteral("Uses the organizer request in this message (same UID as your calendar copy).")
                          : QStringLiteral("Sends a calendar reply from this invitation. Nothing matched your synced "
                                           "calendars yet\u2014you may still be invited.");
        next.subtitle = content.subtitle ? QString::fromStdString(*content.subtitle) : QString();
      }
    } else if (linked_ && account) {
      next.mode = QStringLiteral("syncedEvent");
      next.subtitle = syncedDetailText(*linked_, *message_);
      replyTarget_ = linked_;
      viewer = linked_->attendeeResponseStatus(*account);
    }
    if (next.mode == QLatin1String("syncedEvent")) {
      // An invitation whose time cannot be compared counts as not moved, so the banner does not
      // claim a change it cannot show.
      const bool moved = replyTarget_ && invite_ &&
                         MailCalendarExtractor::invitationInMailProposesDifferentTime(*replyTarget_, *invite_, zone)
                             .value_or(false);
      const auto texts = reader::syncedLinkedEventAppearance(viewerOf(viewer), moved);
      next.headline = texts.headline;
      next.detail = texts.detail;
      // An earlier acceptance stands only if the time is the same; a moved meeting needs a new
      // answer.
      next.staysAccepted = viewer == MeetingResponseStatus::accepted && !moved;
    }
    next.viewer = responseText(viewer);
    next.allDay = replyTarget_ && replyTarget_->allDay;
    // The title shows only when it says more than the subject.
    const QString subject = QString::fromStdString(message_->subject).trimmed();
    if (next.title.trimmed().isEmpty() || next.title.trimmed().compare(subject, Qt::CaseInsensitive) == 0)
      next.title.clear();
  }
  meeting_ = next;
  emit meetingChanged();
  std::vector<std::string> viewerKeys;
  if (account) {
    viewerKeys.push_back(trimmedLower(account->emailAddress).toStdString());
    if (account->delegatedMailboxOwnerEmail) viewerKeys.push_back(trimmedLower(*account->delegatedMailboxOwnerEmail).toStdString());
  }
  // Last, because the availability peek is built from the reply target and invitation settled
  // above.
  updatePeek(viewerKeys);
}

// Works out which day, meeting time and people to show availability for, and asks the calendar
// only if that differs from what is loaded. rebuildMeeting() calls it on each rebuild, several
// times per message, so the key comparison is what saves repeated requests.
void MessageReader::updatePeek(const std::vector<std::string>& viewerKeys) {
  Peek next;
  // Only a meeting with a timed calendar copy is peeked at: on the invitation's times when the
  // message moves it, else on the copy's.
  if (message_ && replyTarget_ && !replyTarget_->allDay && services().calendar) {
    next.shown = true;
    next.account = message_->accountId;
    next.start = replyTarget_->start;
    next.end = replyTarget_->end;
    const QTimeZone zone = AppClock::zone();
    const bool moved = invite_ && MailCalendarExtractor::invitationInMailProposesDifferentTime(*replyTarget_, *invite_, zone)
                                      .value_or(false);
    if (moved)
      if (const auto window = MailCalendarExtractor::primaryInvitationWindow(*invite_)) {
        // For a meeting moved from 10:00 to 14:00 the day and the overlap are judged around 14:00,
        // the time the reply would agree to.
        next.start = window->first;
        next.end = window->second;
      }
    if (replyTarget_->organizer) next.organizer = QString::fromStdString(replyTarget_->organizer->email).trimmed().toStdString();
    next.addresses = reader::peekAttendeeEmails(*replyTarget_, viewerKeys);
    // One row is marked: the organizer's when the viewer seems to organize the meeting, otherwise
    // the first in the address list. With no addresses nothing is marked.
    if (reader::viewerIsLikelyOrganizer(*replyTarget_, viewerKeys)) next.highlight = next.organizer;
    else if (!next.addresses.empty()) next.highlight = next.addresses.front();
    std::tie(next.dayStart, next.dayEnd) = reader::peekDayWindow(next.start, next.end, zone);
    // Account, start, end and then the addresses in order, joined by bars. Anything that changes
    // what is fetched must be part of it, or old results would be kept for a new question.
    next.key = next.account.uuidString() + "|" + std::to_string(next.start.time_since_epoch().count()) + "|" +
               std::to_string(next.end.time_since_epoch().count());
    for (const auto& a : next.addresses) next.key += "|" + a;
  }
  // The test on shown matters: a peek that is to be hidden must go through, so that the old one is
  // cleared.
  if (next.shown && next.key == peek_.key) return;  // the same load: its results stand
  // Replaced before the request goes out, so its results are unset and peekState() reports loading
  // until the answer comes.
  peek_ = std::move(next);
  const quint64 generation = ++peekGeneration_;
  if (peek_.shown && !peek_.addresses.empty()) {
    futures::thenOn(this,
                    services().calendar->fetchFreeBusy(peek_.account, peek_.addresses, peek_.dayStart, peek_.dayEnd),
                    [this, generation](QFuture<std::vector<FreeBusyResult>> f) {
                      if (generation != peekGeneration_) return;  // another meeting or address list meanwhile
                      // A failure is stored as an empty list, not left unset, so the view says
                      // that nothing was found and does not wait for ever.
                      peek_.results = futures::failureOf(f) ? std::vector<FreeBusyResult>() : f.result();
                      emit peekChanged();
                    });
  }
  emit peekChanged();
}

QString MessageReader::peekState() const {
  // Nothing for no peek, then noAddresses, loading while the results are unset, and last empty or
  // loaded. The address test precedes the loading one because no request is made without
  // addresses.
  if (!peek_.shown) return {};
  if (peek_.addresses.empty()) return QStringLiteral("noAddresses");
  if (!peek_.results) return QStringLiteral("loading");
  return peek_.results->empty() ? QStringLiteral("empty") : QStringLiteral("loaded");
}

QString MessageReader::peekCaption() const { return peek_.shown ? reader::peekCaption(peek_.addresses.size()) : QString(); }

namespace {

// The position of a moment in the day as a number from 0 to 1. In a day of 24 hours 09:00 gives
// 9/24 = 0.375; a moment before the day gives 0 and one after it 1, so a meeting that runs past
// midnight is cut at the edge. An empty or reversed day gives 0, which avoids a division by zero.
double dayFraction(Instant at, Instant dayStart, Instant dayEnd) {
  const double span = static_cast<double>((dayEnd - dayStart).count());
  if (span <= 0) return 0;
  return std::clamp(static_cast<double>((at - dayStart).count()) / span, 0.0, 1.0);
}

}  // namespace

QVariantList MessageReader::peekRows() const {
  QVariantList out;
  if (!peek_.results) return out;
  const QString highlight = peek_.highlight ? QString::fromStdString(*peek_.highlight).toLower() : QString();
  for (const auto& r : *peek_.results) {
    QVariantList spans;
    for (const auto& slot : r.timeSlots) {
      // A slot that only touches the day is left out: one ending exactly at the day's start would
      // otherwise be drawn with no width.
      if (slot.end <= peek_.dayStart || slot.start >= peek_.dayEnd) continue;
      spans << QVariantMap{{QStringLiteral("from"), dayFraction(slot.start, peek_.dayStart, peek_.dayEnd)},
                           {QStringLiteral("to"), dayFraction(slot.end, peek_.dayStart, peek_.dayEnd)},
                           {QStringLiteral("busy"), slot.status == CalendarEventShowAs::busy}};
    }
    const QString email = QString::fromStdString(r.email);
    // An empty highlight matches no row, so a result with a blank address is not marked by
    // accident.
    out << QVariantMap{{QStringLiteral("email"), email},
                       {QStringLiteral("highlighted"), !highlight.isEmpty() && email.trimmed().toLower() == highlight},
                       {QStringLiteral("unknown"), r.availabilityUnknown},
                       {QStringLiteral("slots"), spans}};
  }
  return out;
}

double MessageReader::peekMeetingFrom() const { return dayFraction(peek_.start, peek_.dayStart, peek_.dayEnd); }
double MessageReader::peekMeetingTo() const { return dayFraction(peek_.end, peek_.dayStart, peek_.dayEnd); }

QString MessageReader::peekConflictText() const {
  // With a single address there is no group to find a conflict in.
  if (!peek_.results || peek_.addresses.size() < 2) return {};
  std::set<std::string> excluding;
  // The organizer chose the time, and is expected to be busy with this very meeting.
  if (peek_.organizer && !peek_.organizer->empty()) excluding.insert(*peek_.organizer);
  const auto conflicts = emailsWithKnownBusyOverlap(*peek_.results, peek_.start, peek_.end, excluding, false);
  if (conflicts.empty()) return {};
  QStringList names;
  for (const auto& c : conflicts) names << QString::fromStdString(c);
  return QStringLiteral("May conflict with: ") + names.join(QStringLiteral(", ")) +
         QStringLiteral(" (known busy in this window).");
}

// Sends an answer, then syncs the calendar, then looks up the linked event again so that the
// banner shows the answer from the calendar's own data. One reply or removal runs at a time, held
// by meetingBusy_, which is released in the last step on success and failure alike.
void MessageReader::replyToMeeting(const QString& word) {
  CalendarModel* calendar = services().calendar;
  if (!calendar || !message_ || meetingBusy_) return;
  meetingError_.clear();
  meetingReplySent_.clear();
  meetingBusy_ = true;
  emit meetingChanged();
  // Taken at the click. If the reader shows another message when the reply returns, its error or
  // confirmation is not put on that message.
  const quint64 generation = meetingGeneration_;
  QPointer<MessageReader> self(this);
  QPointer<CalendarModel> calendarModel(calendar);
  const AccountID accountId = message_->accountId;
  const auto done = [self, generation, calendarModel, accountId, word](const std::optional<QString>& error, bool sent) {
    if (!self) return;
    const auto finish = [self, generation, error, sent, word] {
      if (!self) return;
      // Released before the generation is compared: otherwise moving to another message during a
      // reply would leave the buttons blocked for good.
      self->meetingBusy_ = false;
      // The answer belongs to the message it was given for.
      if (generation == self->meetingGeneration_) {
        if (error) {
          self->meetingError_ = *error;
        } else {
          // Only a reply that really went out is reported as sent; an answer the calendar already
          // held ends without error and without that note.
          if (sent) self->meetingReplySent_ = word;
          self->resolveLinkedEvent();
        }
      }
      emit self->meetingChanged();
    };
    // A failed reply changed nothing on the server that a sync could bring back, so it finishes at
    // once.
    if (error || !calendarModel) return finish();
    // The calendar learns the answer from the server before the link is resolved again; a
    // failed sync is not the reply's failure.
    futures::thenOn(self.data(), calendarModel->syncAccountCalendar(accountId), [finish](QFuture<void>) { finish(); });
  };
  // With a calendar copy, the answer is for that single occurrence and carries the invitation's
  // calendar text along. Without one the calendar works from the message id.
  if (replyTarget_) {
    futures::thenOn(
        this,
        calendar->sendMeetingReplyForCalendarEvent(*replyTarget_, word.toStdString(),
                                                   MeetingInvitationReplyScope::singleOccurrence(), std::nullopt,
                                                   inviteIcs_),
        [done](QFuture<bool> f) {
          // False: the calendar already held that answer, and nothing was sent.
          const auto failure = futures::failureOf(f);
          done(failure ? std::optional<QString>(userText(failure)) : std::nullopt, !failure && f.result());
        });
  } else {
    futures::thenOn(this, calendar->automationMeetingReply(message_->id, word.toStdString(), std::nullopt),
                    [done](QFuture<void> f) {
                      const auto failure = futures::failureOf(f);
                      done(failure ? std::optional<QString>(userText(failure)) : std::nullopt, !failure);
                    });
  }
}

void MessageReader::removeMeetingFromCalendar() {
  CalendarModel* calendar = services().calendar;
  // Works only in the cancelled mode, the one for which rebuildMeeting() fills the targets, and
  // not while a reply or another removal is running.
  if (!calendar || !message_ || meetingBusy_ || meetingMode() != QLatin1String("cancelled")) return;
  meetingError_.clear();
  meetingBusy_ = true;
  emit meetingChanged();
  std::vector<CalendarEvent> candidates = cancellationTargets_;
  // The linked event is added only if no candidate has the same account, calendar and provider id,
  // so the same event is not handed over for removal twice.
  if (linked_ && std::none_of(candidates.begin(), candidates.end(), [&](const CalendarEvent& e) {
        return e.accountId == linked_->accountId && e.calendarId == linked_->calendarId &&
               e.providerEventId == linked_->providerEventId;
      }))
    candidates.push_back(*linked_);
  const quint64 generation = meetingGeneration_;
  // The removal's own future says whether it worked, never a shared error line.
  futures::thenOn(this, calendar->removeMeetingsFromCalendarForCancellation(*message_, std::move(candidates), true),
                  [this, generation](QFuture<void> f) {
                    const auto failure = futures::failureOf(f);
                    meetingBusy_ = false;
                    if (generation == meetingGeneration_) {
                      if (failure) {
                        meetingError_ = userText(failure);
                      } else {
                        // Kept until another message is shown. The link is dropped before the
                        // rebuild so that the removed event is not offered as a match again.
                        meetingRemoved_ = true;
                        linked_.reset();
                        rebuildMeeting();
                      }
                    }
                    emit meetingChanged();
                  });
}

void MessageReader::popOut() {
  auto* windows = services().windows;
  if (!windows || !message_) return;
  // The registry ties a token to the message id, and the new window's reader gets back to the
  // message through setPopOutToken().
  const QString token = windows->registry()->registerPopOutMessage(message_->id);
  windows->openWindow(QStringLiteral("message"), token);
}

void MessageReader::takeKeyboard() {
  if (MailListController* list = services().list) list->setKeyboardPane(MailKeyboardPane::messagePreview);
}

// ---- toolbar

bool MessageReader::showReplyActions() const {
  MailListController* list = services().list;
  // Reply acts on one message, so it is hidden as soon as two are selected. A window without a
  // list has no selection and keeps it.
  return !list || list->bulkTargets().size() < 2;
}

bool MessageReader::isDraft() const {
  AppModel* model = services().model;
  if (!message_ || !model) return false;
  const auto& byAccount = model->mailboxesByAccount();
  const auto it = byAccount.find(message_->accountId);
  if (it == byAccount.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(), [this](const Mailbox& box) {
    // A message can lie in several folders; one with the drafts role among them is enough.
    return box.role == MailboxRole::drafts &&
           std::find(message_->mailboxIds.begin(), message_->mailboxIds.end(), box.id) != message_->mailboxIds.end();
  });
}

bool MessageReader::canMove() const {
  MailListController* list = services().list;
  if (!list) return false;
  const auto targets = list->bulkTargets();
  if (targets.empty()) return false;
  const AccountID account = targets.begin()->accountId;
  // A target folder belongs to one account, so the selection must too: two messages of one account
  // can be moved together, one each from two accounts cannot.
  return std::all_of(targets.begin(), targets.end(), [&](const MessageID& id) { return id.accountId == account; });
}

void MessageReader::reply(const QString& kind) {
  if (!message_) return;
  // Copied first, so the composer gets the message that was replied to whatever the new selection
  // does to this reader.
  const Message message = *message_;
  // The list follows the message replied to, also from a message window.
  if (MailListController* list = services().list) list->selectMessage(QString::fromStdString(message.id.storageKey()));
  if (auto& compose = services().compose) compose(kind, message);
}

QVariantList MessageReader::moveTargets() const {
  QVariantList out;
  AppModel* model = services().model;
  if (!message_ || !model) return out;
  const auto& byAccount = model->mailboxesByAccount();
  const auto it = byAccount.find(message_->accountId);
  if (it == byAccount.end()) return out;
  std::vector<Mailbox> folders = it->second;
  std::stable_sort(folders.begin(), folders.end(), mailboxSort);
  for (const auto& folder : folders) {
    if (!takesMovedMessages(folder)) continue;
    // The folder that is the message's sole location is listed but disabled. A message in two
    // folders leaves both enabled, since moving it to either still changes something.
    const bool onlyHere = message_->mailboxIds.size() == 1 && message_->mailboxIds.front() == folder.id;
    out << QVariantMap{{QStringLiteral("mailboxId"), QString::fromStdString(folder.id.providerMailboxId)},
                       {QStringLiteral("name"), folderTitle(folder)},
                       {QStringLiteral("enabled"), !onlyHere}};
  }
  return out;
}

void MessageReader::moveToFolder(const QString& providerMailboxId) {
  MailActions* actions = services().actions ? services().actions() : nullptr;
  if (!message_ || !actions || providerMailboxId.isEmpty()) return;
  // Failures reach the model's error line through the actions; the window stays open.
  actions->moveMessages({message_->id}, MailboxID(message_->accountId, providerMailboxId.toStdString()));
}

// Deletes at once when that only moves the message, and asks first when it would be gone for good.
// The question is held in askedDeleteForGood_, which also blocks a second request while it stands.
void MessageReader::deleteMessage() {
  if (!message_ || askedDeleteForGood_) return;
  AppModel* model = services().model;
  // Without a model the folders cannot be checked, and deleteNow() is told so by passing no set at
  // all.
  if (!model) return deleteNow(message_->id, std::nullopt);
  std::vector<Mailbox> folders;
  if (const auto it = model->mailboxesByAccount().find(message_->accountId); it != model->mailboxesByAccount().end())
    folders = it->second;
  // Where the message lies now is the store's answer (the copy shown may predate a move).
  auto store = model->store();
  const MessageID asked = message_->id;
  futures::then(this,
                runOnPool(poolOf(model),
                          [store, shown = *message_]() {
                            auto stored = storedMessage(*store, shown.id);
                            return stored ? stored->mailboxIds : shown.mailboxIds;
                          }),
                [this, folders, asked](QFuture<std::vector<MailboxID>> read) {
                  if (!message_ || message_->id != asked || askedDeleteForGood_) return;  // another message is shown
                  // If the store cannot be read, the folders of the shown copy decide.
                  const auto lyingIn = futures::failureOf(read) ? message_->mailboxIds : read.result();
                  // The empty set says that no message was agreed to be deleted for good;
                  // answerDeleteForGood() passes a set with the id after the user confirmed.
                  if (!MailActions::deletesForGood(lyingIn, folders)) return deleteNow(asked, std::unordered_set<MessageID>{});
                  askedDeleteForGood_ = asked;
                  emit confirmingDeleteForGoodChanged();
                });
}

void MessageReader::answerDeleteForGood(bool confirmed) {
  if (!askedDeleteForGood_) return;
  // The answer is about the message it was asked for, whatever is shown now.
  const MessageID asked = *askedDeleteForGood_;
  // Cleared before deleting, so the question closes at once and a second answer has nothing to act
  // on.
  askedDeleteForGood_.reset();
  emit confirmingDeleteForGoodChanged();
  if (confirmed) deleteNow(asked, std::unordered_set<MessageID>{asked});
}

// Hands the message to the mail actions and, in a message window, asks for the window to be closed
// when they are done. The reader in the main window stays open.
void MessageReader::deleteNow(const MessageID& id, MailActions::ForGood forGood) {
  MailActions* actions = services().actions ? services().actions() : nullptr;
  QPointer<MessageReader> self(this);
  const auto after = [self] {
    if (self && self->isPopOut()) emit self->closeRequested();
  };
  if (!actions) {
    after();
    return;
  }
  futures::thenOn(this, actions->deleteMessages({id}, true, std::move(forGood)), [after](QFuture<void>) { after(); });
}

}  // namespace tovrin_app
