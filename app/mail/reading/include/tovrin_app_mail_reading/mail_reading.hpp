#pragma once
// The reading road of one message: the stored row read into memory, a body cached as a raw MIME
// dump repaired from its source, else the full message fetched from the account's provider,
// merged into the copy in memory and written to the store. Every write carries only the body
// fields (bodies, raw source, attachments, snippet, payload markers) and happens in one store
// transaction, so flag, folder and read changes made meanwhile (by a sync, by the user) are
// never undone by a copy taken before a network wait. Store and core work runs on the pool; the
// answers come back on the GUI thread.
//
// Per request: start -> complete in memory (done) | store read (pool) -> complete (done)
//   | dump repaired (written at once, or queued while sync writes, flushed 1.5 s after the last)
//   | provider fetch (pool) -> merged -> body written (pool) -> published | failed: banner + log.

#include <QFuture>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

#include "tovrin_app/mail_store.hpp"
#include "tovrin_app/message.hpp"
#include "tovrin_app/providers.hpp"
#include "tovrin_app_mail_reading/html_document.hpp"
#include "tovrin_app_platform/app_log.hpp"

namespace tovrin_app {

class MailReading : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString lastErrorMessage READ lastErrorMessage NOTIFY lastErrorMessageChanged)

 public:
  // Before a fetch: `awaitOrClaim` waits while a sync fetches the message and answers true (its
  // body stored since, or its fetch failed), else claims the fetch against the syncs and answers
  // false; `release` ends a claim once the fetched copy is stored or the fetch failed.
  struct SyncFetches {
    std::function<bool(const MessageID&)> awaitOrClaim;
    std::function<void(const MessageID&)> release;
  };

  struct Hooks {
    // The copy the lists hold; nothing when the message is not in memory.
    std::function<std::optional<Message>(const MessageID&)> messageById;
    // Publishes a message's body fields to every in-memory copy (flags and folders untouched).
    std::function<void(const Message&)> applyBodyUpdate;
    std::function<bool(const AccountID&)> hasMailProvider;
    // The full message from the account's provider; runs on the pool and may throw.
    std::function<Message(const MessageID&)> fetchFullMessage;
    // Asked on the GUI thread when a fetch is due: the account's fetch as it is now (run on the
    // pool), or nothing when the account has no provider. Takes the place of the two above.
    std::function<std::function<Message(const MessageID&)>(const AccountID&)> mailFetcher;
    // Asked on the GUI thread with the fetch: the account's side of its syncs' body fetches (run
    // on the pool). Nothing: every fetch is made, whatever a sync fetches.
    std::function<SyncFetches(const AccountID&)> syncFetches;
    // Asked on the GUI thread with the fetch: the account's fetch that writes the body into the
    // store file named itself (run on the pool; see MailProvider::fetchAndStoreMessage), tried
    // before mailFetcher's where the store has a file. Nothing: fetched, then written here.
    using StoringFetch = std::function<std::optional<StoredFetch>(const MessageID&, const std::string& storePath)>;
    std::function<StoringFetch(const AccountID&)> storingFetcher;
    // True while a sync or a body download writes to the store.
    std::function<bool()> writeContentionLikely;
    // Writes the body fields into the stored row in one transaction (on the pool); false when
    // the message is not stored. Nothing: the store adapter's body commit.
    std::function<bool(MailStore&, const Message&)> commitBody;
    std::function<void(AppLogLevel, const QString& source, const QString& message,
                       const std::optional<QString>& contextJson)>
        log;
    // Whether the reader fits HTML to the pane (the warm-up prepares that variant).
    std::function<bool()> fitHtmlToPane;
    // The account's data: URL rule the reader builds its page under (the warm-up builds that
    // page, not a second one). Nothing: data: URLs off.
    std::function<html::InlineDataRule(const AccountID&)> inlineDataRule;
    // GUI thread, once a fetched or repaired body is in the message's stored row (the phishing
    // checks scan the message again on it).
    std::function<void(const MessageID&)> bodyStored;
    // GUI thread, before each fetch from the server: readies the account for it (a Gmail
    // account's access token); a failure is the fetch's. Nothing: nothing to ready.
    std::function<QFuture<void>(const AccountID&)> prepareAccount;
    // Whether the account's server lists attachments apart from the body (Graph, EWS): a copy
    // with a body but no confirmed attachment list is then fetched. Nothing: never.
    std::function<bool(const AccountID&)> listsAttachmentsApart;
    // The message turned out to live under its canonical Exchange id: every list row of the
    // previous id becomes the persisted copy. Nothing: the lists are left as they are.
    std::function<void(const MessageID& previousId, const Message& persisted)> applyIdentityChange;
    // Publishes a list header repaired from the store (subject and sender where the lists hold
    // placeholders) with the body fields. Nothing: the body fields only.
    std::function<void(const Message&)> applyRepairedListRow;
  };

  MailReading(std::shared_ptr<MailStore> store, QThreadPool& pool, Hooks hooks, QObject* parent = nullptr);

  QString lastErrorMessage() const { return lastError_; }

  // Makes the message complete for reading and warms the reader document; the answer is the
  // best copy there is (the copy in memory when everything failed; nothing when the message is
  // not in memory).
  QFuture<std::optional<Message>> loadForReading(const MessageID& id, bool allowNetworkFetch = true);
  // The same road for a message a composer answers, forwards or continues: starts from the
  // lists' copy, else from the given one (a message window's, not listed any more); network
  // fetch allowed. The answer is the best copy there is (the given one when everything failed).
  QFuture<std::optional<Message>> ensureBodyLoaded(const Message& message);
  // Writes the repaired copies queued while the store was busy; called by the sync side after
  // its own writes, and by the queue's own timer.
  QFuture<void> flushDeferredBodyRepairPersists();
  std::size_t deferredBodyRepairCount() const { return deferred_.size(); }

  // The background download of one list row: makes the store complete for it without loading
  // heavy fields into the lists. A body the store holds is confirmed, a placeholder header is
  // repaired from a better stored copy, else the full message is fetched, merged and its body
  // written (then scanned like a fetched body); the lists' copy only learns that the store holds
  // its body. Failures are logged, never shown. Finishes when done.
  QFuture<void> persistFullMessageBodyToStore(const MessageID& messageId, const Message& listRow);
  // The stored bodies of listed messages read into the lists with one store read (the store
  // only, no reader document), in the given order; a copy complete for reading is left as it is,
  // an id not listed or not stored is passed over. Finishes when done.
  QFuture<void> hydrateMessageBodiesFromStore(const std::vector<MessageID>& ids);
  enum class PrefetchRoute { store, headers, network };
  static PrefetchRoute prefetchRoute(const Message& listRow, bool fetchAttachmentList);

  // ---- the rules, pure (named for their tests)

  // A copy with re-derived display bodies when the cached body was a raw MIME dump that the
  // source makes readable; nothing otherwise.
  static std::optional<Message> repairCachedMimeDumpIfPossible(const Message& message);
  // Merges a fetched full message into the target; true when it took a body or raw source. A
  // body rescued from a raw dump leaves its log line in `rescueNote`. The fetched copy's source
  // and bodies move into the target (moved in, they are not copied).
  static bool integrateFetchedFullMail(Message& target, Message fetched, QString* rescueNote = nullptr);
  // A fresher copy (`incoming`: the stored row, a copy handed in) with what only `existing`
  // knows, by the core's merge rule; the raw source, which that rule's interface does not carry,
  // is kept the same way here (incoming's, else existing's). When the core cannot merge,
  // `incoming` with the raw source so kept. Calls the core: never on the GUI thread.
  static Message withPreservedLocalMetadata(const Message& incoming, const Message& existing);
  // The stored copy for reading: its text and attachments' names, and an empty source where one
  // is stored, but not the source itself: a large one would come whole through
  // the core's answer, its parse and the record, and stay in memory with the lists and readers.
  // Attachments are read from the store when opened or saved. A copy whose text only its source
  // holds, or whose attachments are not parts of a stored source, is read whole. None when the
  // row is not stored or does not read.
  static std::optional<Message> storedForReading(MailStore& store, const MessageID& id);
  // The target with every body field of `body`, and its too-large mark where it has one (flags,
  // folders and the rest kept).
  static Message withBodyFieldsOf(Message target, const Message& body);
  static bool isCompleteForReading(const Message& message);
  // A body without an attachment list the server ever confirmed.
  static bool needsAttachmentMetadataHydration(const Message& message);
  static QString bodyFetchUILabel(const Message& message);
  static std::optional<QString> bodyFetchLogContextJSON(const Message& message, const QString& error);
  static bool isTransientSQLiteLockError(const QString& description);

 signals:
  void lastErrorMessageChanged();
  // Sent before the lists change, so a selection can follow the message to its new id.
  void messageIdentityChanged(const tovrin_app::MessageID& previousId, const tovrin_app::MessageID& currentId);

 private:
  // `handedIn`: a copy of the message handed in, merged over `working` first (on the pool).
  QFuture<std::optional<Message>> load(Message working, bool allowNetworkFetch,
                                       std::optional<Message> handedIn = std::nullopt);
  std::function<Message(const MessageID&)> fetcherFor(const AccountID& account) const;
  SyncFetches syncFetchesFor(const AccountID& account) const;
  Hooks::StoringFetch storingFetcherFor(const AccountID& account) const;
  QFuture<std::optional<Message>> fetchFromProvider(Message working, std::function<Message(const MessageID&)> fetch);
  void logRescue(const QString& note);
  void publish(const std::optional<MessageID>& previousId, const Message& message);
  QFuture<void> persistRepairedBody(const Message& repaired);
  void scheduleDeferredFlush();
  void warmReaderDocument(const Message& message);
  void fail(const Message& working, const QString& description);
  void setLastError(const QString& text);
  std::function<bool(MailStore&, const Message&)> commitBody() const;
  void markListRowStoreHasBodyPayload(const MessageID& id);
  QFuture<void> prefetchFromNetwork(const Message& listRow);
  // The fetch on the pool once the account is ready for it; fails with the readying's failure.
  template <class R, class Work>
  QFuture<R> afterAccountPrepared(const AccountID& account, Work work);

  std::shared_ptr<MailStore> store_;
  QThreadPool& pool_;
  Hooks hooks_;
  QString lastError_;
  std::unordered_map<MessageID, Message> deferred_;
  QTimer flushTimer_;
};

}  // namespace tovrin_app
