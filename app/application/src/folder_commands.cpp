// The sidebar's folder commands (new subfolder, rename, delete) and the whole-account sync. Each
// folder command checks its input, writes the folder row and its queued server operation in one
// step on the core pool, then shows the change; a failure leaves the store and the sidebar as
// they were and goes to the error line.
#include <QtGlobal>

#include <chrono>

#include "support.hpp"
#include "tovrin_app/user_text.hpp"
#include "tovrin_app_accounts/accounts_service.hpp"
#include "tovrin_app_adapters/folder_rules.hpp"
#include "tovrin_app_application/application_services.hpp"
#include "tovrin_app_mail/mailbox_counts.hpp"
#include "tovrin_app_model/queued_mail_ops.hpp"
#include "tovrin_app_platform/app_clock.hpp"
#include "tovrin_app_sync/execution_queue.hpp"

namespace tovrin_app {

using namespace application_support;

namespace {

// Taken from AppClock, so a clock pinned by a test also sets the time of the queued operations.
Instant wallNow() { return AppClock::now(); }

QString quoted(const QString& name) { return QStringLiteral("\u201C") + name + QStringLiteral("\u201D"); }

}  // namespace

// An account the model has no list for starts from an empty one, so its first folder is shown too.
void ApplicationServices::applyMailboxToModel(const AccountID& accountId, const Mailbox& mailbox) {
  std::vector<Mailbox> list;
  if (auto it = model_.mailboxesByAccount().find(accountId); it != model_.mailboxesByAccount().end()) list = it->second;
  model_.replaceMailboxesInPlace(accountId, withMailbox(std::move(list), mailbox));
}

// Edits a copy and hands it back through replaceMailboxesInPlace, so the model's own map is not
// changed behind its back. An account without a list is left as it is.
void ApplicationServices::removeMailboxFromModel(const AccountID& accountId, const MailboxID& mailboxId) {
  auto it = model_.mailboxesByAccount().find(accountId);
  if (it == model_.mailboxesByAccount().end()) return;
  std::vector<Mailbox> list = it->second;
  std::erase_if(list, [&](const Mailbox& m) { return m.id == mailboxId; });
  model_.replaceMailboxesInPlace(accountId, std::move(list));
}

// Refusals and failures both end in a normally finished future with the reason on the error line.
// The row gets a provisional id here, which gives way to the server's once the queued operation
// has been carried out.
QFuture<void> ApplicationServices::createMailbox(const AccountID& accountId, const QString& displayName,
                                                 const std::optional<MailboxID>& parent) {
  setError(std::nullopt);
  if (!hasMailProvider(accountId)) {
    setError(QString::fromUtf8(kNoMailProvider));
    return finished();
  }
  // Trimmed before both the check and the write: "  Projects " is stored as "Projects", and a name
  // of blanks and line breaks is refused as empty.
  const QString name = displayName.trimmed();
  if (name.isEmpty()) {
    setError(QString::fromUtf8(kEmptyFolderName));
    return finished();
  }
  if (auto it = model_.mailboxesByAccount().find(accountId); it != model_.mailboxesByAccount().end()) {
    for (const auto& m : it->second) {
      // Only custom folders under the same parent are compared, ignoring case. Beside "Projects",
      // "projects" is refused, while the same name under another parent is accepted.
      if (m.role != MailboxRole::custom || m.parentMailboxId != parent) continue;
      if (QString::fromStdString(m.name).compare(name, Qt::CaseInsensitive) == 0) {
        setError(QStringLiteral("A folder named ") + quoted(name) + QStringLiteral(" already exists."));
        return finished();
      }
    }
  }
  // The random part keeps two folders still waiting for the server apart. The same id goes into
  // the row and the payload, which ties the queued operation to its row.
  const std::string provisional = "local:" + Uuid::random().upperText();
  const Mailbox row(std::nullopt, accountId, provisional, name.toStdString(), MailboxRole::custom, parent, 0, 0);
  const QueuedCreateMailbox payload{name.toStdString(), parent, provisional};
  auto store = model_.store();
  auto written = model_.runOnCore([store, row, payload, accountId] {
    // Worked out here because it is a core call, which must stay off the GUI thread. Without the
    // core's rules a folder counts as one the user may not change, so the filled copy is the one
    // shown. It comes before the write, so a failure here leaves nothing stored.
    const Mailbox shown = CoreFolderRulesOf::filled(row);
    store->upsertMailbox(row);
    try {
      store->enqueueMailOp(
          queuedMailOp(accountId, MailOpType::createMailbox, toPayloadJson(payload), payload.mailOpDedupKey(),
                       wallNow()));
    } catch (...) {
      // The row goes again when its operation could not be queued, else a folder would stay that
      // the server never hears of. A failure of this undo is swallowed so that the first error is
      // the one reported.
      try {
        store->deleteMailbox(row.id);
      } catch (...) {
      }
      throw;
    }
    return shown;
  });
  return futures::then(this, written, [this, accountId](QFuture<Mailbox> done) {
    if (auto error = failureOf(done)) {
      setError(QString::fromUtf8(kNewFolderFailed) + describe(error));
      return;
    }
    applyMailboxToModel(accountId, done.result());
    // A reload that read the store before this write must not be the last word.
    scheduleModelReload();
    // One queue pass at once, so the folder need not wait for the queue loop. An account whose
    // sync provider is not there yet keeps the operation in the store.
    if (auto provider = sync_->coreSyncProviders().find(accountId); provider != sync_->coreSyncProviders().end())
      provider->second->processMailOpQueueOnce();
  });
}

QFuture<void> ApplicationServices::renameMailbox(const AccountID& accountId, const Mailbox& mailbox,
                                                 const QString& newDisplayName) {
  setError(std::nullopt);
  // Refuses system folders such as the inbox, and also a row the core has not judged yet.
  if (!mailbox.isUserMutableFolder()) {
    setError(QString::fromUtf8(kCannotRename));
    return finished();
  }
  if (!hasMailProvider(accountId)) {
    setError(QString::fromUtf8(kNoMailProvider));
    return finished();
  }
  const QString name = newDisplayName.trimmed();
  if (name.isEmpty()) {
    setError(QString::fromUtf8(kEmptyFolderName));
    return finished();
  }
  // Only the name changes. The id stays the old one, which is how the row is found again, until
  // the server's answer brings a new one.
  Mailbox renamed = mailbox;
  renamed.name = name.toStdString();
  // For "Projects" renamed to "Plans" this holds the folder's id, then "Plans", then "Projects".
  const QueuedRenameMailbox payload{mailbox.id, renamed.name, mailbox.name};
  auto store = model_.store();
  auto written = model_.runOnCore([store, renamed, mailbox, payload, accountId] {
    store->upsertMailbox(renamed);
    try {
      store->enqueueMailOp(
          queuedMailOp(accountId, MailOpType::renameMailbox, toPayloadJson(payload), mailbox.id.providerMailboxId,
                       wallNow()));
    } catch (...) {
      try {
        // Writes the untouched original back over the renamed row, since the change could not be
        // queued.
        store->upsertMailbox(mailbox);
      } catch (...) {
      }
      throw;
    }
  });
  return futures::then(this, written, [this, accountId, renamed](QFuture<void> done) {
    if (auto error = failureOf(done)) {
      setError(QString::fromUtf8(kRenameFolderFailed) + describe(error));
      return;
    }
    // The queue loop carries the rename out on its next pass.
    applyMailboxToModel(accountId, renamed);
    // Needed for the same reason as after a create: a reload already under way may have read the
    // old name.
    scheduleModelReload();
  });
}

QFuture<void> ApplicationServices::deleteMailbox(const AccountID& accountId, const Mailbox& mailbox) {
  setError(std::nullopt);
  if (!mailbox.isUserMutableFolder()) {
    setError(QString::fromUtf8(kCannotDelete));
    return finished();
  }
  if (!hasMailProvider(accountId)) {
    setError(QString::fromUtf8(kNoMailProvider));
    return finished();
  }
  // Built before the task runs, because the operation needs the server id and role of a row that
  // will be gone by the time it is sent.
  const QueuedDeleteMailbox payload{mailbox.id, mailbox.providerMailboxId, mailbox.role};
  const std::string payloadJson = toPayloadJson(payload);
  auto store = model_.store();
  auto written = model_.runOnCore([store, mailbox, payloadJson, accountId] {
    // The row goes only once the server side is queued, so a failure leaves the folder.
    store->enqueueMailOp(queuedMailOp(accountId, MailOpType::deleteMailbox, payloadJson, mailbox.providerMailboxId, wallNow()));
    store->deleteMailbox(mailbox.id);
  });
  return futures::then(this, written, [this, accountId, mailbox, payloadJson](QFuture<void> done) {
    // Returns before the model is touched, so the sidebar keeps the folder until the reload tells
    // what the store holds.
    if (auto error = failureOf(done)) {
      setError(QString::fromUtf8(kDeleteFolderFailed) + describe(error));
      // What the store holds now comes back (the queued delete may have been written).
      scheduleModelReload();
      return;
    }
    // The message list is emptied before the folder leaves the sidebar, so no rows stay behind for
    // a folder that no longer exists.
    model_.commitMailboxMessageList(mailbox.id, {}, nullptr);
    removeMailboxFromModel(accountId, mailbox.id);
    scheduleModelReload();
    // The selection moves first, so the check after it already sees the unified inbox when the
    // deleted folder was on screen. A unified list is reloaded because it may have shown the
    // folder's mail.
    if (model_.mailSelection()->selectedMailboxId() == mailbox.id)
      model_.mailSelection()->selectUnifiedMailboxRole(MailboxRole::inbox);
    if (model_.mailSelection()->selectedUnifiedMailboxRole()) sync_->reloadUnifiedListFromStoreIfNeeded();
    model_.logging()->log(AppLogLevel::info, QStringLiteral("mail.deleteFolder"),
                          QStringLiteral("Queued server folder delete (local row already removed)"),
                          QString::fromStdString(payloadJson));
    if (auto provider = sync_->coreSyncProviders().find(accountId); provider != sync_->coreSyncProviders().end())
      provider->second->processMailOpQueueOnce();
  });
}

// Folder list, every folder one after the other, calendar, contacts; each step reports its own
// failure and the run goes on.
QFuture<void> ApplicationServices::syncAccount(const AccountID& accountId) {
  setError(std::nullopt);
  // Paired with the end call in the last continuation. That one is reached whatever the steps'
  // outcomes, because inTurn finishes normally even past a failed or cancelled step.
  sync_->beginTitleBarActivity(MailTitleBarActivityKind::syncingMessages);
  const bool core = TovrinCoreLibrary::isAvailable();
  // The steps are functions, not futures: each starts its work only when its turn comes. Futures
  // stored here would all be running at once.
  std::vector<std::function<QFuture<void>()>> steps;
  steps.push_back([this, accountId, core] {
    if (!core) {
      sync_->reportOrchestratorUnavailable(QStringLiteral("Folder refresh"));
      return sync_->ensureLocalOutboxExists(accountId);
    }
    return futures::then(this, sync_->runFolderRefresh(accountId),
                         [this, accountId](QFuture<void>) { return sync_->ensureLocalOutboxExists(accountId); })
        .unwrap();
  });
  // The list is read inside the step, not when it is queued, and sync's own list stands in when
  // the model has none.
  steps.push_back([this, accountId, core] {
    // The folders as they are after the refresh.
    std::vector<Mailbox> folders;
    if (auto it = model_.mailboxesByAccount().find(accountId); it != model_.mailboxesByAccount().end())
      folders = it->second;
    if (folders.empty()) folders = sync_->mailboxes(accountId);
    std::vector<std::function<QFuture<void>()>> each;
    // Each function keeps its own copy of the folder id, since `folders` is gone when it runs.
    // Returning inTurn's future holds back the calendar until the last folder is done.
    for (const auto& m : folders)
      each.push_back([this, accountId, core, id = m.id] {
        if (!core) {
          sync_->reportOrchestratorUnavailable(QStringLiteral("Message refresh"));
          return finished();
        }
        return sync_->runMailboxRefresh(accountId, id, "userRefresh");
      });
    return inTurn(this, std::move(each));
  });
  steps.push_back([this, accountId] {
    return futures::then(this, sync_->runCalendarAccountSync(accountId), [this](QFuture<void> done) {
      // A closed queue is not reported as an error. This handler also uses up the failure, so the
      // step itself ends normally.
      if (auto error = failureOf(done); error && !isQueueClosed(error))
        setError(QString::fromUtf8(kCalendarSyncFailed) + describe(error));
    });
  });
  steps.push_back([this, accountId]() -> QFuture<void> {
    // An account without a contacts provider skips the step silently.
    if (!accounts_.contactCommands().hasContactProvider(accountId)) return finished();
    return futures::then(this, sync_->runContactAccountSync(accountId), [this](QFuture<void> done) {
      if (auto error = failureOf(done); error && !isQueueClosed(error))
        setError(QString::fromUtf8(kContactsSyncFailed) + userText(error));
    });
  });
  // Last, so a unified list on screen is read after every folder has stored its mail. The
  // selection is asked now, as it may have changed during the run.
  steps.push_back([this]() -> QFuture<void> {
    if (!model_.mailSelection()->selectedUnifiedMailboxRole()) return finished();
    return sync_->reloadUnifiedListFromStoreIfNeeded();
  });
  return futures::then(this, inTurn(this, std::move(steps)), [this] {
    sync_->endTitleBarActivity(MailTitleBarActivityKind::syncingMessages);
    scheduleModelReload();
  });
}

}  // namespace tovrin_app
