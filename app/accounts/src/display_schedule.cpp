/*
 * Works out which accounts the schedule hides from the unified folders and whose reminders are
 * muted, from work hours, cached out-of-office settings and the user's own choices. Changes and a
 * timer lead to a reconcile pass, which compares the result with the previous pass and emits
 * signals for differences. A second timer refreshes the cached out-of-office settings, one account
 * at a time. The account list must be set before loading or pruning, as both work from it.
 */
#include "tovrin_app_accounts/display_schedule.hpp"

#include <QJsonDocument>
#include <QPromise>
#include <QUuid>
#include <chrono>
#include <nlohmann/json.hpp>

#include "tovrin_app/text.hpp"
#include "tovrin_app_accounts/account_labels.hpp"
#include "tovrin_app_platform/app_clock.hpp"
#include "tovrin_app_platform/future_support.hpp"

namespace tovrin_app {

namespace {

using Json = nlohmann::json;

// Seconds between the Unix epoch and 2001-01-01T00:00:00Z, the cache's date origin.
constexpr double kReferenceOffset = 978307200.0;

Instant toInstant(const QDateTime& at) { return instantFromUnixMillis(at.toMSecsSinceEpoch()); }

QUuid quuid(const AccountID& id) { return QUuid::fromString(QString::fromStdString(id.uuidString())); }

double referenceSeconds(Instant at) {
  // For example, 978307260 seconds after the Unix epoch is written as 60.0, and
  // fromReferenceSeconds turns 60.0 back into the same instant.
  return std::chrono::duration<double>(at.time_since_epoch()).count() - kReferenceOffset;
}

Instant fromReferenceSeconds(double seconds) {
  return Instant(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds + kReferenceOffset)));
}

}  // namespace

// Both timers are only set up here. They run once startAccountDisplayScheduleMonitoring is called.
AccountDisplaySchedule::AccountDisplaySchedule(Preferences& preferences, AccountState& choices, QObject* parent)
    : QObject(parent), preferences_(preferences), clock_([] { return AppClock::nowUtc(); }), choices_(choices) {
  timer_.setInterval(kTickSeconds * 1000);
  connect(&timer_, &QTimer::timeout, this, [this] { reconcileAccountDisplayScheduleIfNeeded(true); });
  refreshTimer_.setInterval(kRefreshSeconds * 1000);
  connect(&refreshTimer_, &QTimer::timeout, this, [this] { refreshOutOfOfficeDisplayCacheFromNetwork(); });
}

void AccountDisplaySchedule::setAccounts(std::vector<Account> accounts) { accounts_ = std::move(accounts); }

// The pointer is into accounts_ and is valid only until the next setAccounts.
const Account* AccountDisplaySchedule::find(const AccountID& id) const {
  for (const auto& a : accounts_)
    if (a.id == id) return &a;
  return nullptr;
}

void AccountDisplaySchedule::loadFromDefaults() {
  // Accounts without stored settings get no entry, and accountWorkHours supplies the defaults for
  // them.
  workHours_.clear();
  QList<QUuid> ids;
  for (const auto& a : accounts_) ids.append(quuid(a.id));
  const auto stored = AccountWorkHoursStore::loadAll(ids, preferences_);
  for (const auto& a : accounts_)
    if (const auto it = stored.constFind(quuid(a.id)); it != stored.constEnd()) workHours_.insert_or_assign(a.id, *it);
  const QVariant cache = preferences_.value(QString::fromLatin1(kOutOfOfficeCacheKey));
  if (cache.typeId() == QMetaType::QByteArray) {
    // Data that does not read leaves the cache as it was.
    if (auto decoded = decodeOutOfOfficeCache(cache.toByteArray())) outOfOffice_ = std::move(*decoded);
  }
}

void AccountDisplaySchedule::setAccountWorkHours(const AccountID& id, const AccountWorkHoursSettings& settings) {
  workHours_.insert_or_assign(id, settings);
  AccountWorkHoursStore::save(settings, quuid(id), preferences_);
  reconcileAccountDisplayScheduleIfNeeded(true);
}

AccountWorkHoursSettings AccountDisplaySchedule::accountWorkHours(const AccountID& id) const {
  auto it = workHours_.find(id);
  // The defaults are returned but not remembered, so asking for an account's hours does not add an
  // entry.
  return it != workHours_.end() ? it->second : AccountWorkHoursSettings::defaults(8, 18);
}

bool AccountDisplaySchedule::isAccountHiddenOutsideWorkHours(const AccountID& id, const QDateTime& at) const {
  const auto settings = accountWorkHours(id);
  return settings.hideOutsideWorkHours() && !settings.isWithinWorkHours(at, zone_);
}

bool AccountDisplaySchedule::isAccountOutOfOfficeActive(const AccountID& id, const QDateTime& at) const {
  const Account* account = find(id);
  // IMAP accounts never count as out of office, even if the cache holds an entry for them. The
  // same goes for every account while no support callback is set.
  if (!account || account->providerType == ProviderType::imapSmtp) return false;
  if (!supports_ || !supports_(*account)) return false;
  auto it = outOfOffice_.find(id);
  return it != outOfOffice_.end() && it->second.isActive(toInstant(at));
}

bool AccountDisplaySchedule::isAccountAutomaticallyHiddenFromDisplay(const AccountID& id, const QDateTime& at) const {
  if (isMutingRemindersForAccount(id, at)) return true;
  return isAccountHiddenOutsideWorkHours(id, at);
}

bool AccountDisplaySchedule::isMutingRemindersForAccount(const AccountID& id, const QDateTime& at) const {
  // Muting needs both the account's own option and an active out of office.
  // isAccountAutomaticallyHiddenFromDisplay builds on this, so a muted account is hidden as well.
  return accountWorkHours(id).hideDuringOutOfOffice() && isAccountOutOfOfficeActive(id, at);
}

bool AccountDisplaySchedule::isAccountIncludedInUnifiedFolders(const AccountID& id) const {
  // The order of these checks is the order of precedence: an explicit exclusion beats "show
  // anyway", which in turn beats the schedule. An account in both sets is left out.
  if (choices_.unifiedMailboxExcludedAccountIds().count(id)) return false;
  if (choices_.accountDisplayShowDespiteScheduleAccountIds().count(id)) return true;
  return !isAccountAutomaticallyHiddenFromDisplay(id, now());
}

QString AccountDisplaySchedule::accountUnifiedDisplayToggleHelp(const AccountID& id) const {
  const QDateTime at = now();
  // When both reasons apply, the out-of-office text is the one shown.
  if (isMutingRemindersForAccount(id, at))
    return QStringLiteral("Hidden from consolidated folders while out of office is active. Turn on to show anyway.");
  if (isAccountHiddenOutsideWorkHours(id, at))
    return QStringLiteral(
        "Hidden from consolidated folders outside this account\u2019s work hours. Turn on to show anyway.");
  return QStringLiteral("Include this account in consolidated Inbox, Sent, Drafts, \u2026");
}

void AccountDisplaySchedule::recordOutOfOfficeDisplayCache(const AccountID& id, const OutOfOfficeSettings& settings) {
  // Taken before the new settings replace the old ones, so the comparison below can tell whether
  // this change switches muting on or off.
  const bool mutedBefore = isMutingRemindersForAccount(id, now());
  outOfOffice_.insert_or_assign(id, settings);
  persistOutOfOfficeCache();
  if (isMutingRemindersForAccount(id, now()) != mutedBefore) emit reminderMutingChanged();
  reconcileAccountDisplayScheduleIfNeeded(true);
}

void AccountDisplaySchedule::persistOutOfOfficeCache() {
  preferences_.setValue(QString::fromLatin1(kOutOfOfficeCacheKey), encodeOutOfOfficeCache(outOfOffice_));
  preferences_.sync();
}

// Holds one entry per listed account. Comparing two such maps therefore notices added and removed
// accounts as well as changed flags.
std::map<AccountID, bool> AccountDisplaySchedule::flags(bool muted) const {
  std::map<AccountID, bool> out;
  const QDateTime at = now();
  for (const auto& a : accounts_)
    out[a.id] = muted ? isMutingRemindersForAccount(a.id, at) : isAccountIncludedInUnifiedFolders(a.id);
  return out;
}

// Compares with the previous pass, so a boundary crossed between two passes is noticed.
void AccountDisplaySchedule::reconcileAccountDisplayScheduleIfNeeded(bool reloadUnified) {
  const QDateTime at = now();
  // A "show anyway" choice lasts while the schedule hides the account.
  auto showAnyway = choices_.accountDisplayShowDespiteScheduleAccountIds();
  // Choices the schedule no longer needs are dropped before flags() reads them. An account shown
  // despite its hours loses that choice once its work hours begin, and is hidden again when they
  // next end.
  std::erase_if(showAnyway, [&](const AccountID& id) { return !isAccountAutomaticallyHiddenFromDisplay(id, at); });
  choices_.setAccountDisplayShowDespiteScheduleAccountIds(std::move(showAnyway));
  tick_ = at;
  const auto included = flags(false);
  const auto muted = flags(true);
  // If an account was included in the last pass and its work hours have ended since, its flag goes
  // from true to false and the maps differ.
  const bool inclusionChanged = included != lastIncluded_;
  const bool mutingChanged = muted != lastMuted_;
  // Stored before the signals go out, so a slot that leads back here compares with the new state
  // and does not report the same change again.
  lastIncluded_ = included;
  lastMuted_ = muted;
  emit tickChanged();
  if (mutingChanged) emit reminderMutingChanged();
  if (reloadUnified && inclusionChanged) emit unifiedInclusionChanged();
}

void AccountDisplaySchedule::startAccountDisplayScheduleMonitoring() {
  timer_.start();
  refreshTimer_.start();
  // The refresh timer first fires after a full interval, so one refresh is started right away.
  refreshOutOfOfficeDisplayCacheFromNetwork();
}

QFuture<void> AccountDisplaySchedule::refreshOutOfOfficeDisplayCacheFromNetwork() {
  auto done = std::make_shared<QPromise<void>>();
  done->start();
  auto future = done->future();
  // While a refresh is running, or with no fetch callback, the future returned is already
  // finished. It does not wait for the running refresh.
  if (refreshing_ || !fetch_) {
    done->finish();
    return future;
  }
  refreshing_ = true;
  auto pending = std::make_shared<std::vector<Account>>();
  for (const auto& a : accounts_)
    if (a.providerType != ProviderType::imapSmtp && supports_ && supports_(a)) pending->push_back(a);
  refreshNext(pending, std::make_shared<bool>(false), done);
  return future;
}

// Handles the first pending account and calls itself from the continuation, so fetches run one
// after another. `changed` is shared by all steps, and the cache is written at most once, at the
// end.
void AccountDisplaySchedule::refreshNext(std::shared_ptr<std::vector<Account>> pending, std::shared_ptr<bool> changed,
                                         std::shared_ptr<QPromise<void>> done) {
  if (pending->empty()) {
    if (*changed) persistOutOfOfficeCache();
    // Cleared before the reconcile pass, so a slot of its signals can start a new refresh.
    refreshing_ = false;
    reconcileAccountDisplayScheduleIfNeeded(*changed);
    done->finish();
    return;
  }
  const Account account = pending->front();
  pending->erase(pending->begin());
  futures::then(this, fetch_(account),
                [this, account, pending, changed, done](QFuture<std::optional<OutOfOfficeSettings>> f) {
                  std::optional<OutOfOfficeSettings> settings;
                  // A failed fetch is treated like one without a result: the cached entry stays
                  // and the next account follows.
                  try {
                    settings = f.result();
                  } catch (...) {
                  }
                  if (settings) {
                    auto it = outOfOffice_.find(account.id);
                    if (it == outOfOffice_.end() || !(it->second == *settings)) {
                      outOfOffice_.insert_or_assign(account.id, *settings);
                      *changed = true;
                    }
                  }
                  refreshNext(pending, changed, done);
                });
}

// Drops what is remembered about accounts that are no longer listed. The cache is written back
// only if an entry went, while for work hours only the entries in memory are removed.
void AccountDisplaySchedule::pruneStaleAccounts() {
  std::set<AccountID> listed;
  for (const auto& a : accounts_) listed.insert(a.id);
  bool cacheChanged = false;
  for (auto it = outOfOffice_.begin(); it != outOfOffice_.end();) {
    if (!listed.count(it->first)) {
      it = outOfOffice_.erase(it);
      cacheChanged = true;
    } else {
      ++it;
    }
  }
  std::erase_if(workHours_, [&](const auto& e) { return !listed.count(e.first); });
  auto showAnyway = choices_.accountDisplayShowDespiteScheduleAccountIds();
  std::erase_if(showAnyway, [&](const AccountID& id) { return !listed.count(id); });
  choices_.setAccountDisplayShowDespiteScheduleAccountIds(std::move(showAnyway));
  if (cacheChanged) persistOutOfOfficeCache();
}

QString AccountDisplaySchedule::accountFilterPickerTitle(const std::set<AccountID>& selected,
                                                         const QString& allAccountsTitle) const {
  // An empty selection means no filter, so it shows the title for all accounts. One known account
  // shows its own title, and three show "3 accounts".
  if (selected.empty()) return allAccountsTitle;
  if (selected.size() == 1)
    if (const Account* a = find(*selected.begin())) return accountPickerTitle(*a);
  return QString::number(selected.size()) + QStringLiteral(" accounts");
}

// An empty filter matches every account. The result follows the order of the account list, not
// that of the set.
std::vector<AccountID> AccountDisplaySchedule::accountIdsMatchingFilter(const std::set<AccountID>& filter) const {
  std::vector<AccountID> out;
  for (const auto& a : accounts_)
    if (filter.empty() || filter.count(a.id)) out.push_back(a.id);
  return out;
}

QByteArray AccountDisplaySchedule::encodeOutOfOfficeCache(const std::map<AccountID, OutOfOfficeSettings>& cache) {
  Json all = Json::object();
  for (const auto& [id, s] : cache) {
    Json o{{"isEnabled", s.isEnabled},
           {"internalMessage", s.internalMessage},
           {"externalMessage", s.externalMessage},
           {"audience", std::string(rawValue(s.audience))},
           {"declineMeetingInvitations", s.declineMeetingInvitations},
           {"declineMeetingInvitationMessage", s.declineMeetingInvitationMessage}};
    // Start and end are written only when set, so decoding can tell an open end from a date.
    if (s.startsAt) o["startsAt"] = referenceSeconds(*s.startsAt);
    if (s.endsAt) o["endsAt"] = referenceSeconds(*s.endsAt);
    all[id.uuidString()] = std::move(o);
  }
  return QByteArray::fromStdString(all.dump());
}

std::optional<std::map<AccountID, OutOfOfficeSettings>> AccountDisplaySchedule::decodeOutOfOfficeCache(
    const QByteArray& data) {
  const Json all = Json::parse(data.toStdString(), nullptr, false);
  if (!all.is_object()) return std::nullopt;
  std::map<AccountID, OutOfOfficeSettings> out;
  try {
    for (const auto& [key, o] : all.items()) {
      auto uuid = Uuid::parse(key);
      // A key that is not a UUID costs only its own entry. A missing field, a wrong type or an
      // unknown audience rejects the whole cache, and loadFromDefaults then keeps what it had.
      if (!uuid) continue;
      OutOfOfficeSettings s;
      s.isEnabled = o.at("isEnabled").get<bool>();
      s.internalMessage = o.at("internalMessage").get<std::string>();
      s.externalMessage = o.at("externalMessage").get<std::string>();
      auto audience = fromRawValue<OutOfOfficeAudience>(o.at("audience").get<std::string>());
      if (!audience) return std::nullopt;
      s.audience = *audience;
      if (o.contains("startsAt")) s.startsAt = fromReferenceSeconds(o.at("startsAt").get<double>());
      if (o.contains("endsAt")) s.endsAt = fromReferenceSeconds(o.at("endsAt").get<double>());
      s.declineMeetingInvitations = o.at("declineMeetingInvitations").get<bool>();
      s.declineMeetingInvitationMessage = o.at("declineMeetingInvitationMessage").get<std::string>();
      out.insert_or_assign(AccountID(*uuid), std::move(s));
    }
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  return out;
}

}  // namespace tovrin_app
