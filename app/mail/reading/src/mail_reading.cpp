#include "tovrin_app_mail_reading/mail_reading.hpp"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPromise>

#include <algorithm>

#include "tovrin_app/provider_error.hpp"
#include "tovrin_app/stored_message.hpp"
#include "tovrin_app/text.hpp"
#include "tovrin_app_adapters/core_mail_store.hpp"
#include "tovrin_app_adapters/login_refusals.hpp"
#include "tovrin_app_adapters/message_merge.hpp"
#include "tovrin_app_mail_reading/html_document.hpp"
#include "tovrin_app_mail_reading/mime_parser.hpp"
#include "tovrin_app_mail_reading/reader_preparer.hpp"
#include "tovrin_app_model/core_pool.hpp"
#include "tovrin_app_model/mail_lists.hpp"
#include "tovrin_app_platform/future_support.hpp"

namespace tovrin_app {

namespace {

constexpr int kFlushDelayMs = 1500;

bool nonEmpty(const std::optional<std::string>& s) { return s && !s->empty(); }
bool nonEmpty(const std::optional<SharedText>& s) { return s && !s->empty(); }
bool nonEmpty(const std::optional<Bytes>& s) { return s && !s->empty(); }

QString qs(const std::string& s) { return QString::fromStdString(s); }

std::string describe(std::exception_ptr error) {
  return ProviderError::translated(error).userFacingDescription();
}

// The store read of the reading road: the row under the message's own id, then under its
// canonical Exchange id, merged under the copy in memory and judged on the pool (judging may
// parse the raw source).
struct StoreStep {
  Message working;
  bool changed = false;
  bool complete = false;
  std::optional<Message> repaired;
  std::optional<MessageID> previousId;  // the working id, when the row was found under another
};

// A stored copy that reads whole from its text with an empty source in place of its own: its
// text is there and every attachment is a numbered part of the stored source.
bool readsWithoutItsSource(const Message& m) {
  const bool partsInSource = m.attachmentMetadataConfirmed &&
                             std::all_of(m.attachments.begin(), m.attachments.end(),
                                         [](const MessageAttachment& a) { return a.partIndex.has_value(); });
  return partsInSource && (nonEmpty(m.bodyHtml) || nonEmpty(m.bodyPlain));
}

using CommitBody = std::function<bool(MailStore&, const Message&)>;
using Fetcher = std::function<Message(const MessageID&)>;
using StoredRows = std::unordered_map<MessageID, Message>;

StoreStep stepFromStore(MailStore& store, Message working, bool listsAttachmentsApart,
                        const StoredRows* preloaded = nullptr);

// A fetch from the server merged into a copy of the message, for the reader and for the
// background download alike.
struct FetchedWrite {
  Message message;
  bool integrated = false;  // the server's copy brought a body or raw source
  bool bodyStored = false;
  bool written = false;                 // the stored row changed: its body, or a repaired header
  std::optional<MessageID> previousId;  // the working id, when the message took its canonical id
  QString rescueNote;
};

// On the pool. Only the body fields reach the row, in one transaction: a copy taken before the
// fetch never undoes the flags a sync wrote meanwhile. When the server answered under the
// message's canonical Exchange id, the message takes that id and its old row goes. With
// `repairHeaders` (a list row holding a placeholder header), nothing is written unless the
// server names the message better, and the better header goes into the row as it is stored
// now, only where that row still holds the placeholder.
// Ends a claim on a body fetch however the fetch and its write end.
struct ClaimedFetch {
  const MailReading::SyncFetches& syncs;
  const MessageID& id;
  bool claimed = false;
  ~ClaimedFetch() {
    if (!claimed || !syncs.release) return;
    try {
      syncs.release(id);
    } catch (...) {
    }
  }
};

// A message whose body the fetch itself stored: merged into the shown copy as after a write here.
FetchedWrite storedByTheFetch(const Message& working, Message fetched) {
  FetchedWrite out;
  out.message = working;
  // Refused as too large to download, and marked so: the mark is what there is to read.
  if (fetched.tooLargeBytes && !fetched.hasRenderableBodyInMemory()) {
    out.message = MailReading::withBodyFieldsOf(std::move(out.message), fetched);
    out.integrated = out.written = true;
    return out;
  }
  out.integrated = MailReading::integrateFetchedFullMail(out.message, std::move(fetched), &out.rescueNote);
  out.bodyStored = out.written = true;
  out.message.storeHasBodyPayload = true;
  if (!out.integrated) out.message = working;
  // Read as a stored message is read: the text and an empty source (attachments read when opened).
  if (readsWithoutItsSource(out.message) && (!out.message.rawRFC822 || out.message.rawRFC822->empty()))
    out.message.rawRFC822.emplace();
  return out;
}

// With `syncs`, a body a sync is fetching meanwhile is waited for and read from the store rather
// than fetched a second time beside it (fetched here only when that fetch stored none); one
// fetched here is claimed, so that no sync fetches it beside this one until it is stored.
// With `storing`, the fetch writes the body into the store itself where the store has a file.
FetchedWrite fetchAndWrite(MailStore& store, const CommitBody& commit, const Fetcher& fetch, const Message& working,
                           bool repairHeaders, const MailReading::SyncFetches& syncs = {},
                           const MailReading::Hooks::StoringFetch& storing = nullptr) {
  ClaimedFetch claim{syncs, working.id};
  if (!repairHeaders && syncs.awaitOrClaim) {
    if (!syncs.awaitOrClaim(working.id)) {
      claim.claimed = true;
    } else {
      StoreStep step = stepFromStore(store, working, false);
      if (step.complete && step.working.hasRenderableBodyInMemory()) {
        FetchedWrite out;
        out.message = std::move(step.working);
        out.integrated = true;
        out.previousId = step.previousId;
        return out;
      }
    }
  }
  // Fetched and stored by the core in one call, the source never crosses as JSON; what it
  // leaves to this side (no such row, a body only the source holds) is written here.
  std::optional<Message> fetchedOnce;
  if (!repairHeaders && storing) {
    if (const auto path = store.filePath()) {
      if (auto answer = storing(working.id, *path)) {
        if (answer->stored) return storedByTheFetch(working, std::move(answer->message));
        fetchedOnce = std::move(answer->message);
      }
    }
  }
  Message fetched = fetchedOnce ? std::move(*fetchedOnce) : fetch(working.id);
  const MessageID fetchedId = fetched.id;
  const std::string fetchedProviderId = fetched.providerMessageId;
  FetchedWrite out;
  out.message = working;
  // The fetched copy's source moves into the message: one whole copy of it at a time.
  out.integrated = MailReading::integrateFetchedFullMail(out.message, std::move(fetched), &out.rescueNote);
  if (!out.integrated && !repairHeaders) {
    out.message = working;
    return out;
  }
  const bool sameHeaders = out.message.subject == working.subject && out.message.from == working.from;
  if (repairHeaders && sameHeaders) return out;
  if (out.integrated) {
    out.message.storeHasBodyPayload = true;
    const bool moved = fetchedId != working.id && canonicalMessageIdForStoreHydration(working.id) == fetchedId;
    if (moved) {
      out.message.id = fetchedId;
      out.message.providerMessageId = fetchedProviderId;
    }
    out.bodyStored = commit(store, out.message);
    if (!out.bodyStored && moved) {
      store.upsertMessage(out.message);
      out.bodyStored = true;
    }
    // Stored, the source stays in the store: the lists, the reader and its page keep the text
    // and an empty source, as a stored message is read (attachments are read when opened).
    if (out.bodyStored && readsWithoutItsSource(out.message)) out.message.rawRFC822.emplace();
    if (moved) {
      try {
        store.deleteMessage(working.id);
      } catch (...) {
      }
      out.previousId = working.id;
    }
  }
  if (repairHeaders) {
    if (auto now = store.loadMessage(out.message.id)) {
      const Message richer = now->mergingRicherListHeaders(out.message);
      if (richer.subject != now->subject || richer.from != now->from) {
        store.upsertMessage(richer);
        out.written = true;
      }
    }
  }
  out.written = out.written || out.bodyStored;
  return out;
}

bool completeFor(const Message& m, bool listsAttachmentsApart) {
  return MailReading::isCompleteForReading(m) &&
         !(listsAttachmentsApart && MailReading::needsAttachmentMetadataHydration(m));
}

// An outbox message counts as complete (the server has nothing to give), yet its list row holds
// no body: the store, where the queued copy lives, is read all the same.
bool readyWithoutTheStore(const Message& m, bool listsAttachmentsApart) {
  if (m.isInLocalOutbox() && !m.hasRenderableBodyInMemory()) return false;
  return completeFor(m, listsAttachmentsApart);
}

// The stored copy for reading from its text copy (see storedForReading): that copy, or the whole
// one where the text copy does not do.
std::optional<Message> forReading(MailStore& store, const MessageID& id, std::optional<Message> text) {
  if (!text) return std::nullopt;
  // An empty source where one is stored; attachments whose data is kept apart from a source,
  // and text only a source holds, come whole.
  if (!text->rawRFC822) return text->attachments.empty() ? text : storedMessage(store, id);
  if (!readsWithoutItsSource(*text)) return storedMessage(store, id);
  return text;
}

// The step of a copy that needs no store read: a body cached as a raw dump that its own text
// makes readable (no store or network either), or a copy already complete.
std::optional<StoreStep> stepWithoutStore(Message& working, bool listsAttachmentsApart) {
  StoreStep step;
  if (auto repaired = MailReading::repairCachedMimeDumpIfPossible(working)) {
    step.working = std::move(working);
    step.repaired = std::move(repaired);
    return step;
  }
  if (!readyWithoutTheStore(working, listsAttachmentsApart)) return std::nullopt;
  step.working = std::move(working);
  step.complete = true;
  return step;
}

// `preloaded`: the text copies of one read made for many messages; without it each is read here.
StoreStep stepFromStore(MailStore& store, Message working, bool listsAttachmentsApart, const StoredRows* preloaded) {
  StoreStep step;
  for (const auto& id : storeLookupIds(working.id)) {
    std::optional<Message> stored;
    if (!preloaded) {
      stored = MailReading::storedForReading(store, id);
    } else if (auto it = preloaded->find(id); it != preloaded->end()) {
      stored = forReading(store, id, it->second);
    }
    if (!stored) continue;
    // The stored row is the fresher copy; what only the shown copy knows stays.
    Message merged = MailReading::withPreservedLocalMetadata(*stored, working);
    // Found under the canonical Exchange id: the message takes that identity.
    if (stored->id != working.id) {
      merged.id = stored->id;
      merged.providerMessageId = stored->providerMessageId;
    }
    normalizeLoadedBodyForDisplay(merged, mime::ReaderMimeServices::shared());
    if (merged.hasRenderableBodyInMemory() || stored->storeHasBodyPayload) merged.storeHasBodyPayload = true;
    // The mark of a message too large to download is what there is to read of it, as a body is.
    const bool same = merged.bodyHtml == working.bodyHtml && merged.bodyPlain == working.bodyPlain &&
                      merged.rawRFC822 == working.rawRFC822 && merged.attachments == working.attachments &&
                      merged.snippet == working.snippet && merged.tooLargeBytes == working.tooLargeBytes &&
                      merged.tooLargeAtLeast == working.tooLargeAtLeast && merged.id == working.id;
    if (same) continue;
    if (merged.id != working.id) {
      step.previousId = working.id;
      // The row under the old id goes; the stored one holds the message now.
      try {
        store.deleteMessage(working.id);
      } catch (...) {
      }
    }
    step.working = std::move(merged);
    step.changed = true;
    break;
  }
  if (!step.changed) step.working = std::move(working);
  step.complete = completeFor(step.working, listsAttachmentsApart);
  if (!step.complete) step.repaired = MailReading::repairCachedMimeDumpIfPossible(step.working);
  return step;
}

StoreStep readFromStore(MailStore& store, Message working, bool listsAttachmentsApart) {
  if (auto step = stepWithoutStore(working, listsAttachmentsApart)) return std::move(*step);
  return stepFromStore(store, std::move(working), listsAttachmentsApart);
}

// The store steps of many messages, each stored copy read for reading (without its source), with
// one store read of the text copies for those that need it. A read that fails has its messages
// read row by row, so an unreadable row costs only its own body.
std::vector<StoreStep> readAllFromStore(MailStore& store, std::vector<Message> listed) {
  std::vector<std::optional<StoreStep>> steps(listed.size());
  std::vector<std::size_t> fromStore;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    steps[i] = stepWithoutStore(listed[i], false);
    if (!steps[i]) fromStore.push_back(i);
  }
  std::optional<StoredRows> rows;
  if (!fromStore.empty()) {
    std::vector<MessageID> ids;
    for (const std::size_t i : fromStore)
      for (auto& id : storeLookupIds(listed[i].id)) ids.push_back(std::move(id));
    try {
      rows = store.loadMessagesText(ids);
    } catch (...) {
    }
  }
  for (const std::size_t i : fromStore) steps[i] = stepFromStore(store, std::move(listed[i]), false, rows ? &*rows : nullptr);
  std::vector<StoreStep> out;
  out.reserve(steps.size());
  for (auto& step : steps) out.push_back(std::move(*step));
  return out;
}

}  // namespace

MailReading::MailReading(std::shared_ptr<MailStore> store, QThreadPool& pool, Hooks hooks, QObject* parent)
    : QObject(parent), store_(std::move(store)), pool_(pool), hooks_(std::move(hooks)) {
  flushTimer_.setSingleShot(true);
  flushTimer_.setInterval(kFlushDelayMs);
  connect(&flushTimer_, &QTimer::timeout, this, [this] { flushDeferredBodyRepairPersists(); });
}

void MailReading::setLastError(const QString& text) {
  if (lastError_ == text) return;
  lastError_ = text;
  emit lastErrorMessageChanged();
}

std::function<bool(MailStore&, const Message&)> MailReading::commitBody() const {
  if (hooks_.commitBody) return hooks_.commitBody;
  return [](MailStore& store, const Message& m) {
    auto* core = dynamic_cast<CoreMailStore*>(&store);
    if (!core) throw PersistenceError::unknown("This store cannot write message bodies.");
    return core->commitMessageBody(m);
  };
}

// ---- the rules ----

bool MailReading::isCompleteForReading(const Message& m) {
  const auto& mime = mime::ReaderMimeServices::shared();
  return hasReaderBodyInMemory(m, mime) && !needsAttachmentPayloadHydration(m, mime);
}

bool MailReading::needsAttachmentMetadataHydration(const Message& m) {
  return m.attachments.empty() && !m.attachmentMetadataConfirmed &&
         (m.storeHasBodyPayload || hasReaderBodyInMemory(m, mime::ReaderMimeServices::shared()));
}

std::optional<Message> MailReading::repairCachedMimeDumpIfPossible(const Message& m) {
  const auto bodies = mime::displayBodies(m);
  Message copy = m;
  bool changed = false;
  if (bodies.html && (!m.bodyHtml || m.bodyHtml->str() != *bodies.html)) {
    copy.bodyHtml = SharedText(*bodies.html);
    changed = true;
  }
  if (bodies.plain && m.bodyPlain != bodies.plain) {
    copy.bodyPlain = bodies.plain;
    changed = true;
  }
  if (!changed) return std::nullopt;
  if ((copy.bodyHtml && mime::looksLikeRawMultipartDump(copy.bodyHtml->str())) ||
      (copy.bodyPlain && mime::looksLikeRawMultipartDump(*copy.bodyPlain)))
    return std::nullopt;
  return copy;
}

std::optional<Message> MailReading::storedForReading(MailStore& store, const MessageID& id) {
  return forReading(store, id, storedMessageText(store, id));
}

Message MailReading::withPreservedLocalMetadata(const Message& incoming, const Message& existing) {
  Message merged = incoming;
  try {
    merged = CoreMessageMerge::withPreservedLocalMetadata(incoming, existing);
  } catch (...) {
    // The copy read stays as it is.
  }
  // A source in memory, else the empty one of a copy read without its source from the store.
  merged.rawRFC822 = nonEmpty(incoming.rawRFC822)   ? incoming.rawRFC822
                     : nonEmpty(existing.rawRFC822) ? existing.rawRFC822
                     : incoming.rawRFC822           ? incoming.rawRFC822
                                                    : existing.rawRFC822;
  merged.storeHasBodyPayload = incoming.storeHasBodyPayload || existing.storeHasBodyPayload;
  merged.attachmentMetadataConfirmed =
      incoming.attachmentMetadataConfirmed || existing.attachmentMetadataConfirmed || !merged.attachments.empty();
  return merged;
}

Message MailReading::withBodyFieldsOf(Message target, const Message& body) {
  target.bodyHtml = body.bodyHtml;
  target.bodyPlain = body.bodyPlain;
  target.rawRFC822 = body.rawRFC822;
  target.attachments = body.attachments;
  if (nonEmpty(body.snippet)) target.snippet = body.snippet;
  if (body.tooLargeBytes) {
    target.tooLargeBytes = body.tooLargeBytes;
    target.tooLargeAtLeast = body.tooLargeAtLeast;
  }
  target.storeHasBodyPayload = target.storeHasBodyPayload || body.storeHasBodyPayload;
  target.attachmentMetadataConfirmed = target.attachmentMetadataConfirmed || body.attachmentMetadataConfirmed;
  return target;
}

bool MailReading::integrateFetchedFullMail(Message& target, Message fetched, QString* rescueNote) {
  const auto& mimeServices = mime::ReaderMimeServices::shared();
  target = target.mergingRicherListHeaders(fetched);
  const bool fetchedHasBody = nonEmpty(fetched.bodyHtml) || nonEmpty(fetched.bodyPlain);
  const auto fillSnippet = [&target] {
    if (target.snippet) return;
    const auto html = target.bodyHtml ? std::optional<std::string>(target.bodyHtml->str()) : std::nullopt;
    target.snippet = mime::htmlSnippet(html, target.bodyPlain, 160);
  };
  if (nonEmpty(fetched.rawRFC822)) {
    target.rawRFC822 = std::move(fetched.rawRFC822);
    if (fetchedHasBody) {
      if (nonEmpty(fetched.bodyHtml)) target.bodyHtml = std::move(fetched.bodyHtml);
      if (nonEmpty(fetched.bodyPlain)) target.bodyPlain = std::move(fetched.bodyPlain);
      fillSnippet();
      if (target.attachments.empty()) {
        auto parsed = mime::parse(*target.rawRFC822);
        if (!parsed.attachments.empty()) target.attachments = std::move(parsed.attachments);
      }
    } else {
      mime::applyDecodedRFC822(target);
      const QString key = qs(target.id.storageKey());
      if (!target.bodyHtml && target.bodyPlain && mime::looksLikeRawMultipartDump(*target.bodyPlain)) {
        mime::applyRescueFromRawDump(target);
        if (rescueNote) *rescueNote = QStringLiteral("Rescued body from raw MIME dump for ") + key;
      } else if (target.bodyHtml && mime::looksLikeRawMultipartDump(target.bodyHtml->str())) {
        mime::applyRescueFromRawDump(target);
        if (rescueNote) *rescueNote = QStringLiteral("Rescued body from raw MIME dump in bodyHtml for ") + key;
      }
    }
    normalizeLoadedBodyForDisplay(target, mimeServices);
    target.attachmentMetadataConfirmed = true;
    return true;
  }
  if (!fetched.bodyHtml && !fetched.bodyPlain) return false;
  if (nonEmpty(fetched.bodyHtml)) target.bodyHtml = std::move(fetched.bodyHtml);
  if (nonEmpty(fetched.bodyPlain)) target.bodyPlain = std::move(fetched.bodyPlain);
  fillSnippet();
  if (!fetched.attachments.empty()) target.attachments = std::move(fetched.attachments);
  normalizeLoadedBodyForDisplay(target, mimeServices);
  target.attachmentMetadataConfirmed = true;
  return true;
}

QString MailReading::bodyFetchUILabel(const Message& m) {
  std::string subject(text::trimmed(m.subject));
  if (subject.empty()) subject = "(No subject)";
  return QStringLiteral("\"") + qs(subject) + QStringLiteral("\" id=") + qs(m.providerMessageId);
}

std::optional<QString> MailReading::bodyFetchLogContextJSON(const Message& m, const QString& error) {
  QStringList boxes;
  for (const auto& box : m.mailboxIds) boxes << qs(box.providerMailboxId);
  QJsonObject o;
  o.insert(QStringLiteral("accountId"), qs(m.id.accountId.rawValue.upperText()));
  o.insert(QStringLiteral("providerMessageId"), qs(m.providerMessageId));
  o.insert(QStringLiteral("subject"), qs(text::prefixGraphemes(m.subject, 200)));
  o.insert(QStringLiteral("mailboxProviderIds"), boxes.join(QLatin1Char(',')));
  o.insert(QStringLiteral("error"), qs(text::prefixGraphemes(error.toStdString(), 500)));
  return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

bool MailReading::isTransientSQLiteLockError(const QString& description) {
  const QString lower = description.toLower();
  return lower.contains(QStringLiteral("database is locked")) || lower.contains(QStringLiteral("database is busy"));
}

// ---- the road ----

void MailReading::warmReaderDocument(const Message& message) {
  const bool fit = hooks_.fitHtmlToPane ? hooks_.fitHtmlToPane() : true;
  const html::InlineDataRule data = hooks_.inlineDataRule ? hooks_.inlineDataRule(message.accountId) : html::InlineDataRule{};
  // Only what the page is built from: the source only where the HTML body is not at hand.
  Message page;
  page.bodyHtml = message.bodyHtml;
  page.bodyPlain = message.bodyPlain;
  if (!page.bodyHtml || text::trimmed(page.bodyHtml->str()).empty()) page.rawRFC822 = message.rawRFC822;
  runOnPool(pool_, [page = std::move(page), fit, data] {
    if (auto html = html::readerSourceHTML(page); html && !html->empty())
      ReaderHTMLPreparer::shared().readerDocument(*html, fit, data);
  });
}

QFuture<std::optional<Message>> MailReading::loadForReading(const MessageID& id, bool allowNetworkFetch) {
  const auto cached = hooks_.messageById ? hooks_.messageById(id) : std::nullopt;
  if (!cached) return futures::readyFuture(std::optional<Message>());
  return load(*cached, allowNetworkFetch);
}

QFuture<std::optional<Message>> MailReading::ensureBodyLoaded(const Message& message) {
  auto cached = hooks_.messageById ? hooks_.messageById(message.id) : std::nullopt;
  if (!cached) return load(message, true);
  return load(std::move(*cached), true, message);
}

QFuture<void> MailReading::hydrateMessageBodiesFromStore(const std::vector<MessageID>& ids) {
  std::vector<Message> listed;
  listed.reserve(ids.size());
  for (const auto& id : ids)
    if (auto cached = hooks_.messageById ? hooks_.messageById(id) : std::nullopt) listed.push_back(std::move(*cached));
  if (listed.empty()) return futures::readyVoid();
  auto store = store_;
  return futures::thenOn(
      this,
      runOnPool(pool_,
                [store, listed = std::move(listed)]() mutable { return readAllFromStore(*store, std::move(listed)); }),
      [this](QFuture<std::vector<StoreStep>> done) {
        std::vector<StoreStep> steps;
        try {
          steps = done.result();
        } catch (...) {
          return;
        }
        // As the reader's own load, in the given order, without a reader document or the server.
        for (const auto& step : steps) {
          if (step.changed) publish(step.previousId, step.working);
          if (step.complete || !step.repaired) continue;
          if (hooks_.applyBodyUpdate) hooks_.applyBodyUpdate(*step.repaired);
          persistRepairedBody(*step.repaired);
        }
      });
}

QFuture<std::optional<Message>> MailReading::load(Message working, bool allowNetworkFetch,
                                                  std::optional<Message> handedIn) {
  const auto cached = std::make_shared<Message>(std::move(working));
  auto promise = std::make_shared<QPromise<std::optional<Message>>>();
  promise->start();
  const auto finish = [promise](std::optional<Message> m) {
    promise->addResult(std::move(m));
    promise->finish();
  };
  auto store = store_;
  const AccountID account = cached->id.accountId;
  // Asked only when a fetch is possible at all.
  const bool apart = hooks_.listsAttachmentsApart && allowNetworkFetch && hooks_.listsAttachmentsApart(account) &&
                     fetcherFor(account) != nullptr;
  futures::thenOn(this,
                  runOnPool(pool_,
                            [store, cached, apart, handedIn = std::move(handedIn)] {
                              // The copy in memory is the fresher; what the one handed in carries
                              // beyond it (its bodies, its raw source) fills it.
                              if (handedIn) *cached = withPreservedLocalMetadata(*cached, *handedIn);
                              return readFromStore(*store, *cached, apart);
                            }),
                  [this, finish, allowNetworkFetch, cached](QFuture<StoreStep> done) {
                    StoreStep step;
                    try {
                      step = done.result();
                    } catch (...) {
                      step.working = *cached;
                    }
                    if (step.changed) publish(step.previousId, step.working);
                    if (step.complete) {
                      warmReaderDocument(step.working);
                      return finish(step.working);
                    }
                    if (step.repaired) {
                      if (hooks_.applyBodyUpdate) hooks_.applyBodyUpdate(*step.repaired);
                      persistRepairedBody(*step.repaired);
                      warmReaderDocument(*step.repaired);
                      return finish(*step.repaired);
                    }
                    // Too large to download: its headers are all there is to read.
                    auto fetch = allowNetworkFetch && !step.working.tooLargeBytes
                                     ? fetcherFor(step.working.id.accountId)
                                     : nullptr;
                    if (!fetch) return finish(step.working);
                    futures::thenOn(this, fetchFromProvider(step.working, std::move(fetch)),
                                    [finish](QFuture<std::optional<Message>> fetched) {
                                      finish(fetched.resultCount() > 0 ? fetched.result() : std::nullopt);
                                    });
                  });
  return promise->future();
}

MailReading::SyncFetches MailReading::syncFetchesFor(const AccountID& account) const {
  return hooks_.syncFetches ? hooks_.syncFetches(account) : SyncFetches{};
}

MailReading::Hooks::StoringFetch MailReading::storingFetcherFor(const AccountID& account) const {
  // A store written through another hook is written there.
  if (hooks_.commitBody || !hooks_.storingFetcher) return nullptr;
  return hooks_.storingFetcher(account);
}

std::function<Message(const MessageID&)> MailReading::fetcherFor(const AccountID& account) const {
  if (hooks_.mailFetcher) return hooks_.mailFetcher(account);
  if (!hooks_.hasMailProvider || !hooks_.fetchFullMessage || !hooks_.hasMailProvider(account)) return nullptr;
  return hooks_.fetchFullMessage;
}

template <class R, class Work>
QFuture<R> MailReading::afterAccountPrepared(const AccountID& account, Work work) {
  if (!hooks_.prepareAccount) return runOnPool(pool_, std::move(work));
  QThreadPool* pool = &pool_;
  return futures::then(this, hooks_.prepareAccount(account),
                       [pool, work = std::move(work)]() mutable { return runOnPool(*pool, std::move(work)); })
      .unwrap();
}

QFuture<std::optional<Message>> MailReading::fetchFromProvider(Message working, Fetcher fetch) {
  auto store = store_;
  auto commit = commitBody();
  const auto since = LoginRefusals::generation(working.id.accountId);
  auto syncs = syncFetchesFor(working.id.accountId);
  auto storing = storingFetcherFor(working.id.accountId);
  return futures::thenOn(
      this,
      afterAccountPrepared<FetchedWrite>(working.id.accountId,
                                         [store, fetch, commit, working, syncs, storing] {
                                           return fetchAndWrite(*store, commit, fetch, working, false, syncs, storing);
                                         }),
      [this, working, since](QFuture<FetchedWrite> done) -> std::optional<Message> {
        try {
          const FetchedWrite out = done.result();
          logRescue(out.rescueNote);
          if (out.integrated) {
            publish(out.previousId, out.message);
            warmReaderDocument(out.message);
          }
          if (out.bodyStored && hooks_.bodyStored) hooks_.bodyStored(out.message.id);
          return out.message;
        } catch (...) {
          const auto error = std::current_exception();
          // A refused password is not sent again by the next message opened, nor by any other road.
          LoginRefusals::noteFailure(working.id.accountId, error, since);
          fail(working, qs(describe(error)));
          return working;
        }
      });
}

void MailReading::logRescue(const QString& note) {
  if (!note.isEmpty() && hooks_.log) hooks_.log(AppLogLevel::info, QStringLiteral("mime.rescue"), note, std::nullopt);
}

void MailReading::publish(const std::optional<MessageID>& previousId, const Message& message) {
  if (!previousId) {
    if (hooks_.applyBodyUpdate) hooks_.applyBodyUpdate(message);
    return;
  }
  emit messageIdentityChanged(*previousId, message.id);
  if (hooks_.applyIdentityChange) hooks_.applyIdentityChange(*previousId, message);
}

void MailReading::fail(const Message& working, const QString& description) {
  setLastError(QStringLiteral("Body fetch failed for ") + bodyFetchUILabel(working) + QStringLiteral(": ") +
               description);
  if (hooks_.log)
    hooks_.log(AppLogLevel::warning, QStringLiteral("mail.body.fetch"), lastError_,
               bodyFetchLogContextJSON(working, description));
}

// ---- repaired bodies ----

QFuture<void> MailReading::persistRepairedBody(const Message& repaired) {
  if (hooks_.writeContentionLikely && hooks_.writeContentionLikely()) {
    deferred_.insert_or_assign(repaired.id, repaired);
    scheduleDeferredFlush();
    return futures::readyVoid();
  }
  auto store = store_;
  auto commit = commitBody();
  return futures::thenOn(this, runOnPool(pool_, [store, commit, repaired] { return commit(*store, repaired); }),
                         [this, repaired](QFuture<bool> done) {
                           try {
                             if (done.result() && hooks_.bodyStored) hooks_.bodyStored(repaired.id);
                           } catch (const std::exception& e) {
                             // A busy database is tried again later; any other failure loses only the store write.
                             if (isTransientSQLiteLockError(QString::fromUtf8(e.what()))) {
                               deferred_.insert_or_assign(repaired.id, repaired);
                               scheduleDeferredFlush();
                             }
                           } catch (...) {
                           }
                         });
}

void MailReading::scheduleDeferredFlush() { flushTimer_.start(); }

QFuture<void> MailReading::flushDeferredBodyRepairPersists() {
  if (deferred_.empty()) return futures::readyVoid();
  if (hooks_.writeContentionLikely && hooks_.writeContentionLikely()) {
    scheduleDeferredFlush();
    return futures::readyVoid();
  }
  std::vector<Message> batch;
  for (auto& [id, m] : deferred_) batch.push_back(std::move(m));
  deferred_.clear();
  auto store = store_;
  auto commit = commitBody();
  struct Flushed {
    std::vector<Message> retry;
    std::vector<MessageID> stored;
  };
  return futures::thenOn(this,
                         runOnPool(pool_,
                                   [store, commit, batch] {
                                     Flushed out;
                                     for (const auto& m : batch) {
                                       try {
                                         if (commit(*store, m)) out.stored.push_back(m.id);
                                       } catch (const std::exception& e) {
                                         if (isTransientSQLiteLockError(QString::fromUtf8(e.what())))
                                           out.retry.push_back(m);
                                       } catch (...) {
                                       }
                                     }
                                     return out;
                                   }),
                         [this](QFuture<Flushed> done) {
                           if (done.resultCount() > 0) {
                             auto out = done.result();
                             for (auto& m : out.retry)
                               if (!deferred_.count(m.id)) deferred_.emplace(m.id, std::move(m));
                             if (hooks_.bodyStored)
                               for (const auto& id : out.stored) hooks_.bodyStored(id);
                           }
                           if (!deferred_.empty()) scheduleDeferredFlush();
                         });
}

// ---- background prefetch of a list row ----

namespace {

// The store's part of the background prefetch, on the pool.
struct PrefetchStoreStep {
  bool done = false;                // the store held what the row needs
  std::optional<Message> repaired;  // the header route's merged copy
};

PrefetchStoreStep prefetchFromStore(MailStore& store, const CommitBody& commit, const MessageID& messageId,
                                    const Message& row, bool headersRoute, bool listsAttachmentsApart) {
  PrefetchStoreStep step;
  for (const auto& id : storeLookupIds(messageId)) {
    const auto stored = storedMessage(store, id);
    if (!stored) continue;
    if (!headersRoute) {
      // The store claims a body: confirmed when it has one and nothing else needs the server.
      if (!stored->hasRenderableBodyInMemory()) continue;
      const bool attachmentListNeeded =
          listsAttachmentsApart && MailReading::needsAttachmentMetadataHydration(*stored);
      if (!stored->attachments.empty() || (!attachmentListNeeded && !stored->needsListHeaderRepair())) {
        step.done = true;
        return step;
      }
      continue;
    }
    if (stored->needsListHeaderRepair()) continue;
    Message merged = MailReading::withPreservedLocalMetadata(*stored, row);
    if (!merged.hasRenderableBodyInMemory()) continue;
    // The repaired header is the stored row's own; only the body fields are written, so flags
    // and folders a sync wrote since the row was listed stay.
    try {
      commit(store, merged);
    } catch (...) {
    }
    step.done = true;
    step.repaired = std::move(merged);
    return step;
  }
  return step;
}

}  // namespace

MailReading::PrefetchRoute MailReading::prefetchRoute(const Message& row, bool fetchAttachmentList) {
  if (row.needsListHeaderRepair()) return PrefetchRoute::headers;
  if (row.storeHasBodyPayload && !fetchAttachmentList) return PrefetchRoute::store;
  return PrefetchRoute::network;
}

void MailReading::markListRowStoreHasBodyPayload(const MessageID& id) {
  auto memory = hooks_.messageById ? hooks_.messageById(id) : std::nullopt;
  if (!memory || !hooks_.applyBodyUpdate) return;
  memory->storeHasBodyPayload = true;
  hooks_.applyBodyUpdate(*memory);
}

QFuture<void> MailReading::persistFullMessageBodyToStore(const MessageID& messageId, const Message& listRow) {
  Message row = listRow;
  row.id = messageId;
  const AccountID account = messageId.accountId;
  const bool apart = hooks_.listsAttachmentsApart && hooks_.listsAttachmentsApart(account) && fetcherFor(account);
  const auto route = prefetchRoute(row, apart && needsAttachmentMetadataHydration(row));
  if (route == PrefetchRoute::network) return prefetchFromNetwork(row);
  auto store = store_;
  auto commit = commitBody();
  const bool headers = route == PrefetchRoute::headers;
  return futures::thenOn(
             this,
             runOnPool(pool_, [store, commit, row, headers,
                               apart] { return prefetchFromStore(*store, commit, row.id, row, headers, apart); }),
             [this, row](QFuture<PrefetchStoreStep> done) {
               PrefetchStoreStep step;
               if (done.resultCount() > 0) step = done.result();
               if (!step.done) return prefetchFromNetwork(row);
               if (step.repaired) {
                 if (hooks_.applyRepairedListRow)
                   hooks_.applyRepairedListRow(*step.repaired);
                 else if (hooks_.applyBodyUpdate)
                   hooks_.applyBodyUpdate(*step.repaired);
               }
               markListRowStoreHasBodyPayload(step.repaired ? step.repaired->id : row.id);
               return futures::readyVoid();
             })
      .unwrap();
}

QFuture<void> MailReading::prefetchFromNetwork(const Message& row) {
  auto fetch = fetcherFor(row.id.accountId);
  if (!fetch) return futures::readyVoid();
  auto store = store_;
  auto commit = commitBody();
  const bool repairHeaders = row.needsListHeaderRepair();
  auto syncs = syncFetchesFor(row.id.accountId);
  auto storing = storingFetcherFor(row.id.accountId);
  return futures::thenOn(
      this,
      afterAccountPrepared<FetchedWrite>(row.id.accountId,
                                         [store, fetch, commit, row, repairHeaders, syncs, storing] {
                                           return fetchAndWrite(*store, commit, fetch, row, repairHeaders, syncs,
                                                                storing);
                                         }),
      [this, row](QFuture<FetchedWrite> done) {
        try {
          // Finished here: rethrows the fetch's or the write's failure.
          done.waitForFinished();
          if (done.resultCount() == 0) return;  // dropped by a closing pool
          const FetchedWrite out = done.result();
          logRescue(out.rescueNote);
          if (!out.written) return;
          if (out.previousId) {
            // The lists follow the new id with list data only; the body stays in the store.
            Message listed = withBodyFieldsOf(out.message, row);
            listed.storeHasBodyPayload = true;
            publish(out.previousId, listed);
          }
          if (out.bodyStored && hooks_.bodyStored) hooks_.bodyStored(out.message.id);
          markListRowStoreHasBodyPayload(out.message.id);
          if (out.message.id != row.id) markListRowStoreHasBodyPayload(row.id);
        } catch (...) {
          if (hooks_.log)
            hooks_.log(AppLogLevel::warning, QStringLiteral("mail.body.prefetch"),
                       QStringLiteral("Background body prefetch failed for ") + qs(row.providerMessageId),
                       std::nullopt);
        }
      });
}

}  // namespace tovrin_app
