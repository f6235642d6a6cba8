// The account choices and small caches kept in the settings, and the unread badge count.
// Settings are read and written on the GUI thread; the badge is counted on the core pool.
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>

#include "tovrin_app/json.hpp"
#include "tovrin_app_platform/app_clock.hpp"
#include "tovrin_app_model/app_model.hpp"
#include "tovrin_app_platform/future_support.hpp"

namespace tovrin_app {

namespace {

// Load methods parse stored values into accounts_, and persist methods write back what accounts_
// holds, so a setter has to update accounts_ before it calls the matching persist method. The
// exclusion, default-account and calendar loads compare stored ids with accounts_.accounts(), so
// the account list has to be in place before they run. The badge count builds on the same choices:
// it takes the accounts included in the unified folders and sums their unread inbox messages off
// the GUI thread.
const QString kOutOfOfficeKey = QStringLiteral("TovrinMail.outOfOfficeDisplayCache");
const QString kExcludedKey = QStringLiteral("TovrinMail.unifiedMailboxExcludedAccountIds");
const QString kDefaultAccountKey = QStringLiteral("TovrinMail.defaultAccountId");
const QString kCalendarFilterKey = QStringLiteral("TovrinMail.calendarFilterAccountIds");
// Read only when kCalendarFilterKey gives no list of texts, and removed whenever the filter is
// persisted.
const QString kLegacyCalendarFilterKey = QStringLiteral("TovrinMail.calendarFilterAccountId");
const QString kHiddenCalendarsKey = QStringLiteral("TovrinMail.calendarHiddenVisibilityKeys");

std::optional<AccountID> accountFromText(const QString& text) {
  const auto uuid = Uuid::parse(text.toStdString());
  return uuid ? std::optional<AccountID>(AccountID(*uuid)) : std::nullopt;
}

QString idText(const AccountID& id) { return QString::fromStdString(id.uuidString()); }

// An array of texts; nothing when the value is missing or holds anything else.
std::optional<QStringList> stringArray(const QVariant& v) {
  if (!v.isValid()) return std::nullopt;
  if (v.typeId() == QMetaType::QStringList) return v.toStringList();
  if (v.typeId() != QMetaType::QVariantList) return std::nullopt;
  QStringList out;
  // One element that is not a text rejects the whole list, so a caller sees either the full stored
  // choice or none.
  for (const QVariant& e : v.toList()) {
    if (e.typeId() != QMetaType::QString) return std::nullopt;
    out << e.toString();
  }
  return out;
}

// Texts that are no account id are dropped one by one and duplicates collapse, so a damaged entry
// does not cost the others.
std::set<AccountID> parsedIds(const QStringList& texts) {
  std::set<AccountID> out;
  for (const QString& t : texts)
    if (const auto id = accountFromText(t)) out.insert(*id);
  return out;
}

// Sorted in plain ascending text order.
QStringList sortedTexts(const std::set<AccountID>& ids) {
  QStringList out;
  for (const auto& id : ids) out << idText(id);
  // The set is ordered by AccountID's own comparison, which need not match the order of the texts;
  // sorting here gives equal sets the same stored list.
  out.sort(Qt::CaseSensitive);
  return out;
}

std::set<AccountID> currentIds(const std::vector<Account>& accounts) {
  std::set<AccountID> out;
  for (const auto& a : accounts) out.insert(a.id);
  return out;
}

Instant now() { return AppClock::now(); }

}  // namespace

// Either function may be empty: then no account is hidden by schedule, or no cutoff limits the
// badge count. Setting them does not recount the badge.
void AppModel::setAccountDisplaySchedule(HiddenFromDisplay hidden, LocalCountCutoff cutoff) {
  hiddenFromDisplay_ = std::move(hidden);
  localCountCutoff_ = std::move(cutoff);
}

bool AppModel::isAccountAutomaticallyHiddenFromDisplay(const AccountID& id, Instant at) const {
  return hiddenFromDisplay_ && hiddenFromDisplay_(id, at);
}

void AppModel::setDeleteFolderHandler(std::function<void(const Mailbox&)> handler) {
  deleteFolderHandler_ = std::move(handler);
}

// The cache is built aside and handed over only once the whole object has decoded. With one good
// member and another whose value is a number, the throw ends the load and accounts_ keeps its
// previous cache.
void AppModel::loadOutOfOfficeDisplayCacheFromDefaults() {
  const QVariant stored = preferences_.value(kOutOfOfficeKey);
  // A missing value or one of another type ends here too, leaving the cache in memory as it was.
  if (stored.typeId() != QMetaType::QByteArray) return;
  const QJsonDocument doc = QJsonDocument::fromJson(stored.toByteArray());
  if (!doc.isObject()) return;
  std::map<AccountID, OutOfOfficeSettings> cache;
  const QJsonObject object = doc.object();
  try {
    for (auto it = object.begin(); it != object.end(); ++it) {
      const auto id = accountFromText(it.key());
      if (!id) continue;  // a member named by no account id is skipped
      if (!it.value().isObject()) throw JsonDecodeError(JsonDecodeError::Kind::typeMismatch, "", "not an object");
      cache[*id] = fromJson<OutOfOfficeSettings>(
          QJsonDocument(it.value().toObject()).toJson(QJsonDocument::Compact).toStdString());
    }
  } catch (const std::exception&) {
    return;  // undecodable: keep what is in memory and what is stored
  }
  accounts_.setOutOfOfficeDisplayCacheByAccountId(std::move(cache));
}

// The whole object is built before the settings are touched, so settings that fail to encode
// cannot leave a partly written cache.
void AppModel::persistOutOfOfficeDisplayCache() {
  QJsonObject object;
  try {
    for (const auto& [id, settings] : accounts_.outOfOfficeDisplayCacheByAccountId())
      object.insert(idText(id), QJsonDocument::fromJson(QByteArray::fromStdString(toJson(settings))).object());
  } catch (const std::exception&) {
    return;  // the old stored data stays
  }
  preferences_.setValue(kOutOfOfficeKey, QJsonDocument(object).toJson(QJsonDocument::Compact));
  preferences_.sync();
}

// Exclusions of accounts that no longer exist are dropped in memory only; the stored list keeps
// them until the next persistUnifiedMailboxExclusions(). Run before the accounts are loaded, this
// would drop every exclusion.
void AppModel::loadUnifiedMailboxExclusions() {
  const auto stored = stringArray(preferences_.value(kExcludedKey));
  std::set<AccountID> excluded = stored ? parsedIds(*stored) : std::set<AccountID>{};
  const auto current = currentIds(accounts_.accounts());
  std::erase_if(excluded, [&current](const AccountID& id) { return !current.contains(id); });
  accounts_.setUnifiedMailboxExcludedAccountIds(std::move(excluded));
}

void AppModel::persistUnifiedMailboxExclusions() {
  preferences_.setValue(kExcludedKey, sortedTexts(accounts_.unifiedMailboxExcludedAccountIds()));
  preferences_.sync();
}

// The order of the checks is the precedence: an explicit exclusion wins, then the override that
// shows an account despite its schedule, then the schedule at this moment. An account hidden by
// schedule but in the override set is therefore included.
bool AppModel::isAccountIncludedInUnifiedFolders(const AccountID& id) const {
  if (accounts_.unifiedMailboxExcludedAccountIds().contains(id)) return false;
  if (accounts_.accountDisplayShowDespiteScheduleAccountIds().contains(id)) return true;
  return !isAccountAutomaticallyHiddenFromDisplay(id, now());
}

// A text that is no account id counts as not included.
bool AppModel::isAccountIncludedInUnifiedFolders(const QString& id) const {
  const auto account = accountFromText(id);
  return account && isAccountIncludedInUnifiedFolders(*account);
}

// Keeps an account out of at least one of the two sets: including it erases the exclusion, and
// excluding it erases the override. Only the exclusions are persisted here. For example, including
// an excluded account while its schedule hides it moves its id from one set to the other; outside
// those hours the id ends up in neither.
void AppModel::setAccountIncludedInUnifiedFolders(const AccountID& id, bool included) {
  auto excluded = accounts_.unifiedMailboxExcludedAccountIds();
  auto showDespite = accounts_.accountDisplayShowDespiteScheduleAccountIds();
  if (included) {
    excluded.erase(id);
    // The user's choice overrides the schedule while it would hide the account.
    if (isAccountAutomaticallyHiddenFromDisplay(id, now()))
      showDespite.insert(id);
    else
      showDespite.erase(id);
  } else {
    excluded.insert(id);
    showDespite.erase(id);
  }
  accounts_.setUnifiedMailboxExcludedAccountIds(std::move(excluded));
  accounts_.setAccountDisplayShowDespiteScheduleAccountIds(std::move(showDespite));
  persistUnifiedMailboxExclusions();
  // Before bootstrap has finished the choice is still kept and stored, but no signal is sent and
  // no badge count is started.
  if (shell_.isBootstrapped()) {
    emit unifiedFoldersChanged();
    refreshInboxDockBadgeFromStore();
  }
}

void AppModel::setAccountIncludedInUnifiedFolders(const QString& id, bool included) {
  if (const auto account = accountFromText(id)) setAccountIncludedInUnifiedFolders(*account, included);
}

// Gives an empty text when the id does not parse or no toggleHelp_ function is set.
QString AppModel::accountUnifiedDisplayToggleHelp(const QString& id) const {
  const auto account = accountFromText(id);
  return account && toggleHelp_ ? toggleHelp_(*account) : QString();
}

void AppModel::loadDefaultAccountFromDefaults() {
  const QVariant stored = preferences_.value(kDefaultAccountKey);
  const auto id = stored.typeId() == QMetaType::QString ? accountFromText(stored.toString()) : std::nullopt;
  if (!id) {
    accounts_.setDefaultAccountId(std::nullopt);  // the stored text, if any, stays
    return;
  }
  if (accounts_.contains(*id)) {
    accounts_.setDefaultAccountId(id);
  } else {
    // The id is well formed but names no current account, so the stored key goes as well. This
    // makes the order matter: with the account list still empty, a valid default would be erased
    // from the settings.
    accounts_.setDefaultAccountId(std::nullopt);
    preferences_.remove(kDefaultAccountKey);
    preferences_.sync();
  }
}

// Picks the account from the narrowest context available: the selected folder's account, then the
// selected account, the default, and the first in the list. Under a unified folder only the last
// two apply. The result is empty only when none of the steps that apply has an account to give.
std::optional<AccountID> AppModel::composeAccountIdForCurrentMailContext() const {
  const auto& accounts = accounts_.accounts();
  const std::optional<AccountID> first = accounts.empty() ? std::nullopt : std::optional<AccountID>(accounts.front().id);
  // A unified folder belongs to no one account: the selected folder and account do not count.
  if (selection_.selectedUnifiedMailboxRole()) return accounts_.defaultAccountId() ? accounts_.defaultAccountId() : first;
  if (const auto& box = selection_.selectedMailboxId()) return box->accountId;
  if (const auto& selected = accounts_.selectedAccountId()) return selected;
  if (const auto& fallback = accounts_.defaultAccountId()) return fallback;
  return first;
}

void AppModel::persistDefaultAccountToDefaults() {
  if (const auto& id = accounts_.defaultAccountId())
    preferences_.setValue(kDefaultAccountKey, idText(*id));
  else
    preferences_.remove(kDefaultAccountKey);
  preferences_.sync();
}

// An id that is not among the accounts is ignored: nothing changes, nothing is logged, and the
// future is already finished. Otherwise the choice is in memory and handed to the settings before
// this returns, and the future is that of the log entry. No id clears the default.
QFuture<void> AppModel::setDefaultAccountId(const std::optional<AccountID>& id) {
  if (id && !accounts_.contains(*id)) return QtFuture::makeReadyFuture();
  accounts_.setDefaultAccountId(id);
  persistDefaultAccountToDefaults();
  std::optional<QString> context;
  // The JSON is joined by hand, which works because a UUID's text holds no character that needs
  // escaping.
  if (id) context = QStringLiteral("{\"accountId\":\"") + idText(*id) + QStringLiteral("\"}");
  return logging_.log(AppLogLevel::info, QStringLiteral("accounts.default"), QStringLiteral("Default account updated."),
                      context);
}

// An empty text clears the default, while a text that is no account id leaves it unchanged. The
// log entry's future is not waited for.
void AppModel::setDefaultAccount(const QString& id) {
  if (id.isEmpty()) {
    setDefaultAccountId(std::nullopt);
    return;
  }
  if (const auto account = accountFromText(id)) setDefaultAccountId(*account);
}

void AppModel::loadCalendarFilterFromDefaults() {
  const auto current = currentIds(accounts_.accounts());
  std::set<AccountID> filter;
  // A stored list wins even when it is empty or names only accounts that are gone; the older
  // single-account key is not consulted then.
  if (const auto stored = stringArray(preferences_.value(kCalendarFilterKey))) {
    for (const auto& id : parsedIds(*stored))
      if (current.contains(id)) filter.insert(id);
  } else {
    const QVariant legacy = preferences_.value(kLegacyCalendarFilterKey);
    if (legacy.typeId() == QMetaType::QString)
      if (const auto id = accountFromText(legacy.toString()); id && current.contains(*id)) filter.insert(*id);
  }
  std::set<std::string> hidden;
  if (const auto stored = stringArray(preferences_.value(kHiddenCalendarsKey)))
    for (const QString& key : *stored) hidden.insert(key.toStdString());
  accounts_.setCalendarFilterAccountIds(std::move(filter));

  // The calendar lists are not loaded yet at this point, so hidden calendars are only dropped
  // for accounts that no longer exist; a stored choice is never lost for want of a list.
  std::set<std::string> kept;
  for (const auto& key : hidden) {
    // The account id is the part of the key before the first '|'. A key without a bar, or with
    // something other than an id before it, cannot be tied to a removed account and is kept; only
    // a key whose id parses and is not current is dropped.
    const auto bar = key.find('|');
    const auto id = bar == std::string::npos ? std::nullopt : accountFromText(QString::fromStdString(key.substr(0, bar)));
    if (!id || current.contains(*id)) kept.insert(key);
  }
  // The settings are rewritten only when a key was dropped. The setter has to come before the
  // persist call, which reads the keys back from accounts_.
  const bool hiddenChanged = kept != hidden;
  accounts_.setCalendarHiddenVisibilityKeys(std::move(kept));
  if (hiddenChanged) persistCalendarVisibility();
}

void AppModel::persistCalendarFilterAccounts() {
  const auto& ids = accounts_.calendarFilterAccountIds();
  if (ids.empty())
    preferences_.remove(kCalendarFilterKey);
  else
    preferences_.setValue(kCalendarFilterKey, sortedTexts(ids));
  // An empty filter is stored as no key at all, so a leftover older key would be picked up by the
  // next load and bring back a filter the user had cleared.
  preferences_.remove(kLegacyCalendarFilterKey);
  preferences_.sync();
}

void AppModel::persistCalendarVisibility() {
  QStringList keys;
  for (const auto& key : accounts_.calendarHiddenVisibilityKeys()) keys << QString::fromStdString(key);
  keys.sort(Qt::CaseSensitive);
  preferences_.setValue(kHiddenCalendarsKey, keys);
  preferences_.sync();
}

void AppModel::refreshInboxDockBadgeFromStore() {
  // Taken before the work starts and handed back with the total, so activity_ can tell which
  // refresh a count belongs to when several overlap.
  const quint64 generation = activity_.beginBadgeRefresh();
  // The accounts and their cutoffs as they are now; the store is read on the pool.
  std::vector<std::pair<AccountID, std::optional<Instant>>> counted;
  for (const auto& account : accounts_.accounts()) {
    if (!isAccountIncludedInUnifiedFolders(account.id)) continue;
    counted.emplace_back(account.id, localCountCutoff_ ? localCountCutoff_(account.id) : std::nullopt);
  }
  // The pool job gets its own store handle and the prepared list, and does not capture this, so
  // accounts_ and the schedule functions are used only on the calling thread.
  auto store = store_;
  futures::then(this, runOnCore([store, counted = std::move(counted)] {
                  qint64 total = 0;
                  for (const auto& [id, cutoff] : counted) {
                    std::vector<Mailbox> mailboxes;
                    try {
                      mailboxes = store->listMailboxes(id);
                    } catch (const std::exception&) {
                      continue;  // failures only lower the count
                    }
                    // Together: a message in two of the account's inboxes counts once.
                    std::vector<MailboxID> inboxes;
                    for (const auto& mailbox : mailboxes)
                      if (mailbox.role == MailboxRole::inbox) inboxes.push_back(mailbox.id);
                    if (inboxes.empty()) continue;
                    // A failed count adds nothing and the loop goes on: accounts with 4 and 3
                    // unread and a third that fails give a total of 7.
                    try {
                      total += store->messageCountsTogether(inboxes, cutoff).unread;
                    } catch (const std::exception&) {
                    }
                  }
                  return total;
                }),
                [this, generation](qint64 total) { activity_.applyBadgeCount(generation, total); });
}

}  // namespace tovrin_app
