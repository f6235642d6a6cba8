#include "tovrin_app_ui_compose/compose_host.hpp"

#include <QQmlEngine>
#include <QQuickWindow>
#include <QUuid>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "tovrin_app_accounts/provider_registry.hpp"
#include "tovrin_app_compose/compose_text.hpp"
#include "tovrin_app_mail/list_transforms.hpp"
#include "tovrin_app_mail_reading/mail_reading.hpp"
#include "tovrin_app/stored_message.hpp"
#include "tovrin_app_mail_reading/mime_parser.hpp"
#include "tovrin_app_model/app_model.hpp"
#include "tovrin_app_model/mail_lists.hpp"
#include "tovrin_app_platform/app_clock.hpp"
#include "tovrin_app_model/core_pool.hpp"
#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app_shell/window_manager.hpp"

namespace tovrin_app {

namespace {

ComposeHost* g_instance = nullptr;

std::optional<AccountID> parseAccountId(const QString& text) {
  const auto uuid = Uuid::parse(text.toStdString());
  if (!uuid) return std::nullopt;
  return AccountID(*uuid);
}

Instant toInstant(const QDateTime& at) { return instantFromUnixMillis(at.toMSecsSinceEpoch()); }

std::optional<ComposeDraftKind> anchoredKind(const QString& kind, const Message& m) {
  if (kind == QLatin1String("reply")) return ComposeDraftKind::reply(m);
  if (kind == QLatin1String("replyAll")) return ComposeDraftKind::replyAll(m);
  if (kind == QLatin1String("forward")) return ComposeDraftKind::forward(m);
  if (kind == QLatin1String("editDraft")) return ComposeDraftKind::editDraft(m);
  return std::nullopt;
}

bool hasContent(const MessageAttachment& a) { return a.dataBase64 && !a.dataBase64->empty(); }

// A copy read for reading holds an empty source in place of the stored one: where the
// attachments' contents or the recipients are to come from the source, it is read from the store.
Message withStoredSource(MailStore* store, Message m) {
  if (!store || !m.rawRFC822 || !m.rawRFC822->empty()) return m;
  const bool contentsNeeded = std::any_of(m.attachments.begin(), m.attachments.end(), [](const MessageAttachment& a) {
    return !(a.dataBase64 && !a.dataBase64->empty()) && a.partIndex;
  });
  if (!contentsNeeded && !(m.to.empty() && m.cc.empty() && m.bcc.empty())) return m;
  for (const auto& id : storeLookupIds(m.id)) {
    auto stored = storedMessage(*store, id);
    if (stored && stored->rawRFC822 && !stored->rawRFC822->empty()) {
      m.rawRFC822 = std::move(stored->rawRFC822);
      break;
    }
  }
  return m;
}

// Where the provider lists parts without their contents, the contents come from the raw source.
Message withAttachmentData(Message m) {
  if (!m.rawRFC822 || m.rawRFC822->empty()) return m;
  for (auto& a : m.attachments) {
    if (hasContent(a) || !a.partIndex) continue;
    if (const auto decoded = mime::decodeAttachment(*m.rawRFC822, *a.partIndex))
      a.dataBase64 = QByteArray(reinterpret_cast<const char*>(decoded->data.data()),
                                static_cast<qsizetype>(decoded->data.size()))
                         .toBase64()
                         .toStdString();
  }
  return m;
}

// A list row may come without its recipients: a draft taken up again would lose them, and a
// reply would quote an empty To. The message's own header still names them.
Message withRecipientsFromSource(Message m) {
  if (!m.to.empty() || !m.cc.empty() || !m.bcc.empty() || !m.rawRFC822 || m.rawRFC822->empty()) return m;
  const std::string_view raw(reinterpret_cast<const char*>(m.rawRFC822->data()), m.rawRFC822->size());
  const auto split = mime::detail::splitHeaderBody(raw);
  if (!split) return m;
  const auto headers = mime::detail::parseHeaders(split->first);
  const auto field = [&headers](std::string_view name) {
    const std::string* value = mime::detail::header(headers, name);
    return value ? compose::parseDeliverable(QString::fromStdString(*value)) : std::vector<MailAddress>{};
  };
  m.to = field("to");
  m.cc = field("cc");
  m.bcc = field("bcc");
  return m;
}

bool hasBody(const Message& m) {
  return (m.bodyPlain && !m.bodyPlain->empty()) || (m.bodyHtml && !m.bodyHtml->empty());
}

// The list's rows carry no bodies, only their previews: a reply quoting the conversation from
// them sent the previews, cut off mid-word, as the messages. The conversation's rows are read
// again from the store (bodies decoded from the source where need be), the anchor's from the one
// loaded; a row the store cannot fill stays as it was. On the pool.
std::vector<Message> withConversationBodies(MailStore& store, std::vector<Message> shown, const Message& anchor) {
  const std::string key = conversationKey(anchor);
  std::vector<MessageID> wanted;
  for (auto& m : shown) {
    if (m.id == anchor.id) {
      if (!hasBody(m)) m = anchor;
    } else if (m.accountId == anchor.accountId && !hasBody(m) && conversationKey(m) == key) {
      wanted.push_back(m.id);
    }
  }
  if (wanted.empty()) return shown;
  auto loaded = store.loadMessages(wanted);
  for (auto& m : shown) {
    const auto it = loaded.find(m.id);
    if (it == loaded.end()) continue;
    Message full = std::move(it->second);
    loaded.erase(it);
    if (!hasBody(full) && full.rawRFC822 && !full.rawRFC822->empty()) full = mime::messageApplyingDecodedRFC822(full);
    if (hasBody(full)) m = std::move(full);
  }
  return shown;
}

}  // namespace

ComposeController::Services registryComposeServices(const AccountProviderRegistry& registry) {
  const auto& providers = registry.content();
  ComposeController::Services s;
  // Asked on the pool before each save: an account without server drafts is never sent one.
  s.supportsServerDrafts = [mail = providers.mail](const AccountID& id) {
    const auto it = mail.find(id);
    return it != mail.end() && it->second->discoverCapabilities().supportsServerDrafts;
  };
  s.saveServerDraft = [mail = providers.mail](const MessageDraft& draft) {
    const auto it = mail.find(draft.accountId);
    if (it == mail.end()) throw std::runtime_error("No mail provider for this account.");
    return it->second->saveDraft(draft);
  };
  s.deleteServerDraft = [mail = providers.mail](const MessageID& id) {
    if (const auto it = mail.find(id.accountId); it != mail.end()) it->second->deleteDraft(id);
  };
  s.searchDirectory = [directory = providers.directory](const AccountID& id, const QString& query) {
    const auto it = directory.find(id);
    if (it == directory.end()) return std::vector<Contact>();
    return it->second->searchDirectory(query.toStdString());
  };
  return s;
}

ComposeHost::ComposeHost(AppModel& model, WindowManager* windows, Services services, QObject* parent)
    : QObject(parent), model_(model), services_(std::move(services)) {
  auto* commands = model_.commands();
  connect(commands, &CommandRequests::newComposeRequested, this, &ComposeHost::openNew);
  connect(commands, &CommandRequests::composeForSelectionRequested, this, &ComposeHost::openForSelection);
  connect(commands, &CommandRequests::mailtoComposeRequested, this, &ComposeHost::openMailto);
  connect(commands, &CommandRequests::meetingInviteComposeRequested, this, &ComposeHost::openMeetingInvite);
  connect(commands, &CommandRequests::meetingInviteRangeComposeRequested, this, &ComposeHost::openMeetingInviteRange);
  setWindowManager(windows);
}

void ComposeHost::setWindowManager(WindowManager* windows) {
  if (windows_) disconnect(windows_->registry(), nullptr, this, nullptr);
  windows_ = windows;
  if (windows_) connect(windows_->registry(), &WindowRegistry::changed, this, &ComposeHost::registryChanged);
}

ComposeHost::~ComposeHost() {
  if (g_instance == this) g_instance = nullptr;
}

void ComposeHost::setInstance(ComposeHost* host) { g_instance = host; }

ComposeHost* ComposeHost::create(QQmlEngine*, QJSEngine*) {
  if (g_instance) QQmlEngine::setObjectOwnership(g_instance, QQmlEngine::CppOwnership);
  return g_instance;
}

ComposeEditorState* ComposeHost::popOutComposer(const QString& sessionId) const {
  return popOuts_.value(sessionId).data();
}

ComposeContext ComposeHost::context() const {
  ComposeContext c;
  c.accounts = model_.accounts()->accounts();
  if (services_.shownMessages) c.shownMessages = services_.shownMessages();
  c.selectedAccountId = model_.accounts()->selectedAccountId();
  c.contextAccountId = model_.composeAccountIdForCurrentMailContext();
  if (services_.signatures) c.signatures = services_.signatures;
  return c;
}

ComposeEditorState* ComposeHost::make(ComposeSession session, bool popOut) {
  MailSending* sending = services_.sending ? services_.sending() : nullptr;
  if (!sending) {
    model_.logging()->setLastErrorMessage(QStringLiteral("Mail is still starting. Try again in a moment."));
    return nullptr;
  }
  if (sending != sendingShown_) {
    // What sending reports (queued, unconfirmed, already sending, failed) reaches the banner.
    sendingShown_ = sending;
    connect(sending, &MailSending::lastErrorMessageChanged, this, [this, sending] {
      const QString text = sending->lastErrorMessage();
      if (!text.isEmpty()) model_.logging()->setLastErrorMessage(text);
    });
  }
  ComposeEditorState::Services s;
  s.model = &model_;
  s.sending = sending;
  s.advisory = services_.advisory;
  s.calendarProvider = services_.calendarProvider;
  s.meetings = services_.meetings;
  if (services_.controller) {
    s.controller = services_.controller();
    // Each save asks again: an account added while the composer is open gets its providers later.
    s.controller.current = services_.controller;
  }
  if (!s.controller.logDraftFailure)
    s.controller.logDraftFailure = [model = &model_](const QString& error) {
      model->logging()->log(AppLogLevel::warning, QStringLiteral("compose.draft"),
                            QStringLiteral("Server draft save failed."),
                            QString::fromStdString(nlohmann::json{{"error", error.toStdString()}}.dump()));
    };
  if (!s.controller.account)
    s.controller.account = [model = &model_](const AccountID& id) -> std::optional<Account> {
      for (const auto& a : model->accounts()->accounts())
        if (a.id == id) return a;
      return std::nullopt;
    };
  auto* state = new ComposeEditorState(std::move(session), popOut, std::move(s), this);
  QQmlEngine::setObjectOwnership(state, QQmlEngine::CppOwnership);
  if (services_.prefetchSenderDisplayNames) {
    std::vector<AccountID> ids;
    for (const auto& a : model_.accounts()->accounts()) ids.push_back(a.id);
    services_.prefetchSenderDisplayNames(ids);
  }
  return state;
}

ComposeEditorState* ComposeHost::openCompose(const ComposeDraftKind& kind,
                                             std::optional<MeetingInviteComposeSeed> meetingSeed) {
  ++openTicket_;
  ComposeContext c = context();
  c.meetingSeed = std::move(meetingSeed);
  return openInline(makeComposeSession(kind, c));
}

ComposeEditorState* ComposeHost::openInline(ComposeSession session) {
  ComposeEditorState* state = make(std::move(session), false);
  if (!state) return nullptr;
  adoptInline(state);
  return state;
}

void ComposeHost::openLoaded(const ComposeDraftKind& kind, Message loaded, std::optional<std::vector<Message>> shown) {
  // An attachment without its contents would silently go missing when sent or saved.
  const auto listed = loaded.attachments.size();
  std::erase_if(loaded.attachments, [](const MessageAttachment& a) { return !hasContent(a); });
  const bool whole = loaded.attachments.size() == listed &&
                     ((loaded.bodyHtml && !loaded.bodyHtml->empty()) || (loaded.bodyPlain && !loaded.bodyPlain->empty()) ||
                      (loaded.rawRFC822 && !loaded.rawRFC822->empty()));
  ComposeContext c = context();
  if (shown) c.shownMessages = std::move(*shown);
  ComposeSession session = makeComposeSession(kind.replacingAnchor(std::move(loaded)), c);
  // A draft not loaded whole goes on as a new draft: its saves must never replace the server's
  // copy with less than it holds.
  if (kind.kind() == ComposeDraftKind::Case::editDraft && !whole) session.serverDraftMessageId.reset();
  openInline(std::move(session));
}

void ComposeHost::adoptInline(ComposeEditorState* state) {
  // The inline composer lives in the mail section: asked for from another one (the calendar's
  // New Meeting, a contact), it would open out of sight.
  model_.shell()->setSelectedSection(AppSection::mail);
  if (inline_ && !inline_->isClosed()) {
    // The composer shown goes first: its edits are saved (or the user is asked), never dropped.
    if (pendingInline_ && pendingInline_ != state) pendingInline_->deleteLater();
    pendingInline_ = state;
    inline_->requestClose();
    return;
  }
  if (inline_) inline_->deleteLater();
  inline_ = state;
  connect(state, &ComposeEditorState::closeRequested, this, [this, state] {
    if (inline_ == state) closeInline();
  });
  connect(state, &ComposeEditorState::closeCancelled, this, [this, state] {
    // Keep editing: the composer that waited is not opened.
    if (inline_ == state && pendingInline_) {
      pendingInline_->deleteLater();
      pendingInline_.clear();
    }
  });
  connect(state, &ComposeEditorState::popOutRequested, this, [this, state] { popOut(state); });
  emit inlineComposerChanged();
}

void ComposeHost::openNew() { openCompose(ComposeDraftKind::newMessage()); }

void ComposeHost::openMailto(const QUrl& url) {
  ++openTicket_;
  openInline(mailtoComposeSession(url, context()));
}

void ComposeHost::openNewFrom(const AccountID& accountId) {
  ++openTicket_;
  ComposeContext c = context();
  c.contextAccountId = accountId;
  if (ComposeEditorState* state = make(makeComposeSession(ComposeDraftKind::newMessage(), c), false)) adoptInline(state);
}

void ComposeHost::openForSelection(const QString& kind) {
  const auto message = services_.selectedMessage ? services_.selectedMessage() : std::nullopt;
  if (message) openForMessage(kind, *message);
}

QFuture<void> ComposeHost::openForMessage(const QString& kind, const Message& message) {
  if (const auto draftKind = anchoredKind(kind, message)) {
    const quint64 ticket = ++openTicket_;
    MailReading* reading = services_.reading ? services_.reading() : nullptr;
    if (!reading) {
      openLoaded(*draftKind, message);
      return QtFuture::makeReadyFuture();
    }
    auto opened = std::make_shared<QPromise<void>>();
    opened->start();
    QThreadPool* pool = &model_.corePool();
    // The list as it is now: the conversation a reply quotes.
    auto shown = std::make_shared<std::vector<Message>>(services_.shownMessages ? services_.shownMessages()
                                                                                : std::vector<Message>{});
    futures::then(this, reading->ensureBodyLoaded(message),
                  [this, pool, opened, ticket, draftKind, message, shown](QFuture<std::optional<Message>> loaded) {
                    Message best = message;
                    if (loaded.resultCount() > 0 && loaded.result()) best = *loaded.result();
                    using Filled = std::pair<Message, std::vector<Message>>;
                    futures::then(this,
                                  runOnPool(*pool,
                                            [best = std::move(best), shown, store = model_.store()] {
                                              Message anchor = withRecipientsFromSource(
                                                  withAttachmentData(withStoredSource(store.get(), std::move(best))));
                                              auto conversation =
                                                  store ? withConversationBodies(*store, std::move(*shown), anchor)
                                                        : std::move(*shown);
                                              return Filled(std::move(anchor), std::move(conversation));
                                            }),
                                  [this, opened, ticket, draftKind](QFuture<Filled> filled) {
                                    if (ticket == openTicket_ && filled.resultCount() > 0) {
                                      Filled result = filled.result();
                                      openLoaded(*draftKind, std::move(result.first), std::move(result.second));
                                    }
                                    opened->finish();
                                  });
                  });
    return opened->future();
  }
  MailSending* sending = services_.sending ? services_.sending() : nullptr;
  if (!sending) return QtFuture::makeReadyFuture();
  if (kind == QLatin1String("cancelSend")) {
    // Through the queue's claim: too late says "already sending" on the banner.
    return futures::then(this, sending->cancelOutboxSend(message), [](bool) {});
  }
  if (kind == QLatin1String("editOutbox")) {
    ++openTicket_;
    return futures::then(this, sending->editOutboxMessage(message), [this](std::optional<MessageDraft> draft) {
      if (!draft) return;
      ComposeEditorState* state = make(composeSessionFromDraft(*draft, context()), false);
      if (!state) return;
      // Taken out of the Outbox, the message is kept nowhere else until it is saved or sent.
      state->controller().markUnsaved();
      adoptInline(state);
    });
  }
  return QtFuture::makeReadyFuture();
}

void ComposeHost::openMeetingInvite(const QDateTime& proposedStart, const QString& accountId) {
  MeetingInviteComposeSeed seed;
  const QDateTime start = proposedStart.isValid() ? proposedStart : AppClock::nowLocal();
  seed.proposedStart = toInstant(start);
  // The menu gives a start only: the request lasts an hour.
  seed.proposedEnd = toInstant(start.addSecs(3600));
  seed.accountId = parseAccountId(accountId);
  openCompose(ComposeDraftKind::newMessage(), seed);
}

void ComposeHost::openMeetingInviteRange(const QDateTime& proposedStart, const QDateTime& proposedEnd,
                                         const QString& accountId) {
  if (!proposedStart.isValid() || !proposedEnd.isValid() || !(proposedEnd > proposedStart))
    return openMeetingInvite(proposedStart, accountId);
  MeetingInviteComposeSeed seed;
  seed.proposedStart = toInstant(proposedStart);
  seed.proposedEnd = toInstant(proposedEnd);
  seed.accountId = parseAccountId(accountId);
  openCompose(ComposeDraftKind::newMessage(), seed);
}

void ComposeHost::closeInline() {
  // The composer goes as it is (no save, no question); then one that waited for it is shown.
  if (inline_) {
    ComposeEditorState* state = inline_;
    inline_.clear();
    state->deleteLater();
  }
  if (ComposeEditorState* waiting = pendingInline_) {
    pendingInline_.clear();
    adoptInline(waiting);
    return;
  }
  emit inlineComposerChanged();
}

bool ComposeHost::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::Close || quitting_ || !windows_) return QObject::eventFilter(watched, event);
  for (auto it = popOuts_.cbegin(); it != popOuts_.cend(); ++it) {
    ComposeEditorState* state = it.value();
    if (!state || state->isClosed() || windows_->window(WindowManager::Kind::compose, it.key()) != watched) continue;
    if (state->isSending()) break;
    // The window stays until its composer has saved its edits or the user has answered (a
    // question already shown waits for its answer).
    event->ignore();
    if (state->closePrompt().isEmpty()) state->requestClose();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

QFuture<void> ComposeHost::flushDrafts() {
  quitting_ = true;
  QList<QFuture<void>> idle;
  const auto flush = [this, &idle](ComposeEditorState* state) {
    if (!state || state->isSending()) return;
    // Every unsaved edit, also those that schedule no autosave (attachments, format).
    idle.append(futures::then(this, state->controller().saveForClose(), [](bool) {}));
  };
  flush(inline_);
  for (const auto& state : std::as_const(popOuts_)) flush(state);
  if (idle.isEmpty()) return QtFuture::makeReadyFuture();
  return QtFuture::whenAll(idle.begin(), idle.end()).then([](const QList<QFuture<void>>&) {});
}

bool ComposeHost::holdQuit() {
  if (quitHolding_ || quitting_) return false;
  QList<QPointer<ComposeEditorState>> unsaved;
  const auto take = [&unsaved](ComposeEditorState* state) {
    // A rich editor's page may show keys it has not reported yet: its composer closes as the others.
    if (state && !state->isSending() && !state->isClosed() &&
        (state->controller().hasUnsavedEdits() || state->mayHoldUnreportedInput()))
      unsaved.append(state);
  };
  take(inline_);
  for (const auto& state : std::as_const(popOuts_)) take(state);
  if (unsaved.isEmpty()) return false;
  // Asked again after a refusal: the user has seen why those drafts are not saved and quits
  // anyway. Anything typed since, or a composer opened since, has not been through that.
  const auto refusedAsItWas = [this](ComposeEditorState* state) {
    return std::any_of(refusedUnsaved_.cbegin(), refusedUnsaved_.cend(), [state](const auto& refused) {
      return refused.first && refused.first.data() == state &&
             refused.second == state->controller().editGeneration();
    });
  };
  if (std::all_of(unsaved.cbegin(), unsaved.cend(), refusedAsItWas)) return false;
  refusedUnsaved_.clear();
  quitHolding_ = true;
  struct Pending {
    qsizetype left = 0;
    bool saved = true;
  };
  auto pending = std::make_shared<Pending>();
  pending->left = unsaved.size();
  for (const auto& state : std::as_const(unsaved)) {
    // A composer already closing waits for the save it runs; it shows its own answer.
    QFuture<bool> save = state->closing() ? state->controller().saveForClose() : state->requestClose();
    futures::whenSettled(this, save, [this, pending, state](QFuture<bool>& done) {
      // Cancelled: the composer went meanwhile, nothing of it is left to keep.
      const bool gone = done.isCanceled() && !futures::failureOf(done);
      const bool saved = gone || (!futures::failureOf(done) && done.resultCount() > 0 && done.result());
      if (!saved) {
        pending->saved = false;
        if (state) refusedUnsaved_.append({state, state->controller().editGeneration()});
        if (state && windows_ && state != inline_)
          if (QQuickWindow* w = windows_->window(WindowManager::Kind::compose, state->sessionId())) {
            w->show();
            w->raise();
            w->requestActivate();
          }
      }
      if (--pending->left == 0) {
        quitHolding_ = false;
        if (pending->saved) refusedUnsaved_.clear();
        emit heldQuitSaved(pending->saved);
      }
    });
  }
  return true;
}

void ComposeHost::popOut(ComposeEditorState* state) {
  if (!windows_ || state != inline_) return;
  // A copy with its own id and every field; the inline composer stops and closes.
  ComposeSession copy = state->session();
  copy.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
  const bool unsaved = state->controller().hasUnsavedEdits();
  ComposeEditorState* window = make(std::move(copy), true);
  if (!window) return;
  state->controller().discard(false);
  // What the inline composer had not saved yet is the window's to save.
  if (unsaved) window->controller().markUnsaved();
  const QString id = window->sessionId();
  popOuts_.insert(id, window);
  connect(window, &ComposeEditorState::closeRequested, this, [this, id] {
    // Closing the window removes its registry entry, which drops the composer.
    if (windows_) {
      if (QQuickWindow* w = windows_->window(WindowManager::Kind::compose, id))
        w->close();
      else
        windows_->registry()->closePopOutSession(id);
    }
    dropPopOut(id);
  });
  windows_->registry()->registerPopOutComposeSession(id, id);
  emit popOutsChanged();
  if (QQuickWindow* opened = windows_->openWindow(QStringLiteral("compose"), id)) opened->installEventFilter(this);
  closeInline();
}

void ComposeHost::dropPopOut(const QString& sessionId) {
  QPointer<ComposeEditorState> state = popOuts_.take(sessionId);
  if (!state) return;
  emit popOutsChanged();
  state->deleteLater();
}

void ComposeHost::registryChanged() {
  // Quitting closes every window: a composer stopped now would drop the draft it is saving.
  if (quitting_) return;
  // A window closed by the user: its composer stops saving and goes.
  const auto ids = popOuts_.keys();
  for (const auto& id : ids) {
    if (windows_ && windows_->registry()->hasPopOutSession(id)) continue;
    if (auto state = popOuts_.value(id); state && !state->isSending() && !state->isClosed()) {
      // Its window is gone without asking: what it had not saved is saved now, and it goes
      // once that save has ended.
      popOuts_.remove(id);
      emit popOutsChanged();
      futures::then(this, state->controller().saveForClose(), [state](bool) {
        if (state) {
          state->controller().close();
          state->deleteLater();
        }
      });
      continue;
    }
    dropPopOut(id);
  }
}

}  // namespace tovrin_app
