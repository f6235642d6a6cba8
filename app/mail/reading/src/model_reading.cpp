/*
 * Connects a MailReading to the app model and to the mail providers by filling in its table of
 * callbacks. One set of hooks reads and changes the model's cached messages and folder lists;
 * another fetches through the provider the registry returns for an account. The factory lays a
 * caller's extra hooks over the model's set and builds the object from the result. The hooks keep
 * plain pointers to the model and the registry, so both must outlive them.
 */
#include "tovrin_app_mail_reading/model_reading.hpp"

#include <algorithm>

#include "tovrin_app_accounts/provider_registry.hpp"
#include "tovrin_app_model/app_model.hpp"
#include "tovrin_app_platform/app_group.hpp"

namespace tovrin_app {

MailReading::Hooks modelReadingHooks(AppModel& model) {
  MailReading::Hooks h;
  AppModel* m = &model;
  // With the changes a folder's body download has gathered and not yet applied.
  h.messageById = [m](const MessageID& id) { return m->cachedMessage(id); };
  // Every in-memory copy of the message, changed by `apply` (flags and folders untouched); while a
  // body download runs, with its other changes when it ends.
  const auto updateCopies = [m](const Message& body, void (*apply)(Message&, const Message&)) {
    // The body is captured by value because the change may run later, when a download ends.
    // `apply` is a plain function pointer, so the lambdas passed in can capture nothing and get
    // the body as their second argument.
    m->applyCachedMessageUpdate(body.id, [body, apply](Message& message) { apply(message, body); });
  };
  h.applyBodyUpdate = [updateCopies](const Message& body) {
    updateCopies(body, [](Message& message, const Message& b) {
      message = MailReading::withBodyFieldsOf(std::move(message), b);
    });
  };
  h.applyRepairedListRow = [updateCopies](const Message& repaired) {
    updateCopies(repaired, [](Message& message, const Message& r) {
      // Headers are merged first, then the body fields are laid over the merged message.
      message = MailReading::withBodyFieldsOf(message.mergingRicherListHeaders(r), r);
    });
  };
  h.applyIdentityChange = [m](const MessageID& previous, const Message& persisted) {
    m->followCachedMessageIdentity(previous, persisted.id);
    // The ids are copied out first, so the loop that commits lists does not walk the model's
    // folder map.
    std::vector<MailboxID> ids;
    for (const auto& [accountId, folders] : m->mailboxesByAccount())
      if (accountId == persisted.id.accountId)
        for (const auto& folder : folders) ids.push_back(folder.id);
    // Paired with endBulkListCommit below, so skip a folder with `continue`, not `return`.
    m->beginBulkListCommit();
    for (const auto& id : ids) {
      const auto shown = m->messagesInMailbox(id);
      if (!shown) continue;
      std::vector<Message> list;
      list.reserve(shown->size());
      bool changed = false;
      bool holdsCurrent = false;
      for (const auto& message : *shown) {
        // Either id counts as this message: a list A, previous, B, persisted becomes A, persisted,
        // B. The first match keeps its place and the later one is dropped.
        if (message.id != previous && message.id != persisted.id) {
          list.push_back(message);
          continue;
        }
        changed = true;
        // One row for the message, under its new id, with the list's own flags and folders.
        if (holdsCurrent) continue;
        holdsCurrent = true;
        Message row = MailReading::withBodyFieldsOf(message, persisted);
        row.id = persisted.id;
        row.providerMessageId = persisted.providerMessageId;
        list.push_back(std::move(row));
      }
      // A list holding neither id is left uncommitted.
      if (changed) m->commitMailboxMessageList(id, std::move(list), nullptr);
    }
    m->endBulkListCommit();
  };
  h.listsAttachmentsApart = [m](const AccountID& id) {
    for (const auto& a : m->accounts()->accounts())
      if (a.id == id) return a.providerType == ProviderType::microsoftGraph || a.providerType == ProviderType::exchangeEws;
    return false;
  };
  h.writeContentionLikely = [m] {
    const auto* a = m->activity();
    return a && a->isMailDatabaseWriteContentionLikely();
  };
  h.log = [m](AppLogLevel level, const QString& source, const QString& message, const std::optional<QString>& context) {
    m->logging()->log(level, source, message, context);
  };
  h.fitHtmlToPane = [m] {
    const QVariant v = m->preferences().value(QStringLiteral("TovrinMail.mailFitHtmlToPane"));
    // Only a stored boolean counts; a missing value or the text "false" gives true.
    return v.typeId() == QMetaType::Bool ? v.toBool() : true;
  };
  return h;
}

MailReading::Hooks providerFetchHooks(const AccountProviderRegistry& registry) {
  MailReading::Hooks h;
  const AccountProviderRegistry* r = &registry;
  // The provider is looked up when this hook is called, not when the fetch runs. Without one the
  // returned function is empty, so test it before calling.
  h.mailFetcher = [r](const AccountID& account) -> std::function<Message(const MessageID&)> {
    auto provider = r->primaryMailProvider(account);
    if (!provider) return nullptr;
    // The provider is held by the fetch, so a registry rebuilt meanwhile does not free it.
    return [provider](const MessageID& id) { return provider->fetchMessage(id); };
  };
  h.storingFetcher = [r](const AccountID& account) -> MailReading::Hooks::StoringFetch {
    auto provider = r->primaryMailProvider(account);
    if (!provider) return nullptr;
    return [provider](const MessageID& id, const std::string& storePath) {
      return provider->fetchAndStoreMessage(id, storePath);
    };
  };
  h.syncFetches = [r](const AccountID& account) {
    MailReading::SyncFetches fetches;
    auto provider = r->primaryMailProvider(account);
    if (!provider) return fetches;
    // Both closures hold the same provider, so a claim is released where it was made even if the
    // registry has changed. With no provider both stay empty.
    fetches.awaitOrClaim = [provider](const MessageID& id) { return provider->awaitOrClaimBodyFetch(id); };
    fetches.release = [provider](const MessageID& id) { provider->releaseBodyFetch(id); };
    return fetches;
  };
  return h;
}

std::unique_ptr<MailReading> makeModelMailReading(AppModel& model, MailReading::Hooks extra) {
  auto hooks = modelReadingHooks(model);
  // An empty extra hook leaves the model's in place. Hooks not named in this list are not taken
  // from `extra`, so a new overridable hook needs its own line.
  if (extra.hasMailProvider) hooks.hasMailProvider = std::move(extra.hasMailProvider);
  if (extra.fetchFullMessage) hooks.fetchFullMessage = std::move(extra.fetchFullMessage);
  if (extra.mailFetcher) hooks.mailFetcher = std::move(extra.mailFetcher);
  if (extra.syncFetches) hooks.syncFetches = std::move(extra.syncFetches);
  if (extra.storingFetcher) hooks.storingFetcher = std::move(extra.storingFetcher);
  if (extra.commitBody) hooks.commitBody = std::move(extra.commitBody);
  if (extra.bodyStored) hooks.bodyStored = std::move(extra.bodyStored);
  if (extra.inlineDataRule) hooks.inlineDataRule = std::move(extra.inlineDataRule);
  if (extra.prepareAccount) hooks.prepareAccount = std::move(extra.prepareAccount);
  auto reading = std::make_unique<MailReading>(model.store(), model.corePool(), std::move(hooks));
  MailReading* r = reading.get();
  AppModel* m = &model;
  // With `r` as context the connection ends with the reading object, which keeps the captured
  // pointer valid. Clearing the error there does not clear the one already logged.
  QObject::connect(r, &MailReading::lastErrorMessageChanged, r, [r, m] {
    if (!r->lastErrorMessage().isEmpty()) m->logging()->setLastErrorMessage(r->lastErrorMessage());
  });
  return reading;
}

}  // namespace tovrin_app
