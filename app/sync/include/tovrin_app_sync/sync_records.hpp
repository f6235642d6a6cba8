#pragma once
// The records that cross to the core's three sync orchestrators as JSON, and their coders.
// Keys are the field names; absent optionals are left out; AccountID is lower-case UUID text in
// JSON (the plain text arguments of the core take the upper-case form). Decoders are strict on
// required keys and types, ignore unknown keys, and fail an empty or "null" answer with the
// store codec's empty-answer error.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_app/account.hpp"
#include "tovrin_app/calendar.hpp"
#include "tovrin_app/ids.hpp"
#include "tovrin_app/mailbox.hpp"
#include "tovrin_app/message.hpp"
#include "tovrin_app/providers.hpp"
#include "tovrin_app/task_contact.hpp"
#include "tovrin_app_platform/power_monitor.hpp"
#include "tovrin_bindings/runtime.hpp"

namespace tovrin_app {

// ---- power and platform

// The text the core takes: "pluggedIn" or "onBattery".
std::string corePowerProfileText(MailSyncPowerProfile profile);
// The platform policy the interface fixes for this application.
inline constexpr const char* kCorePlatformPolicy = "macOs";

// ---- mail orchestrator

inline constexpr const char* kFolderRefreshMailboxId = "__folder_refresh__";

struct SyncWorkItem {
  AccountID accountId{Uuid{}};
  MailboxID mailboxId;
  bool refreshFolders = false;
  std::string trigger;
  friend bool operator==(const SyncWorkItem&, const SyncWorkItem&) = default;
};
// Folder-list work: refreshFolders, or the folder-refresh pseudo mailbox.
bool isFolderWork(const SyncWorkItem& item);
std::vector<SyncWorkItem> orchestratorFolderWork(const std::vector<SyncWorkItem>& work);
std::vector<SyncWorkItem> orchestratorMessageWork(const std::vector<SyncWorkItem>& work);

struct SyncTickResult {
  std::vector<SyncWorkItem> work;
  std::uint64_t nextIntervalSecs = 0;
  std::optional<std::string> skippedReason;
};

struct SyncOutcome {
  std::uint32_t upserts = 0;
  std::uint32_t removals = 0;
  bool syncTokenReset = false;
  bool hadChanges = false;
  bool scheduleBodyPrefetch = false;
  std::uint32_t listReadyUpserts = 0;
  std::uint32_t pendingHydrateCount = 0;
  std::uint32_t hydratedCount = 0;
};

// A message as a list shows it: immutable, shared between the answer, the list and its rows.
using MessagePtr = std::shared_ptr<const Message>;

// A work item's changes to its folder's list: the listed rows it wrote (newest first), the
// provider ids the folder no longer lists, and the folder's listed count after it. With
// `reloadList` the changes could not be named: the list is read again from the store.
struct RefreshSummary {
  std::vector<MessagePtr> messages;
  std::vector<std::string> removedProviderMessageIds;
  std::optional<std::string> nextSyncToken;
  std::int64_t messageCount = 0;
  bool hadChanges = false;
  bool scheduleBodyPrefetch = false;
  bool reloadList = false;
};

struct ExecuteWorkResult {
  SyncOutcome outcome;
  std::optional<RefreshSummary> summary;
  std::vector<MailboxID> affectedMailboxIds;
};

struct OrchestratorConfigureSnapshot {
  struct AccountSnapshot {
    AccountID accountId{Uuid{}};
    ProviderType providerType = ProviderType::imapSmtp;
    bool includedInUnified = true;
    std::optional<std::string> ewsHostKey;
  };
  struct MailboxLaunchSnapshot {
    MailboxID mailboxId;
    std::int64_t localMessageCount = 0;
    bool hasSyncToken = false;
  };
  std::vector<AccountSnapshot> accounts;
  std::vector<Mailbox> mailboxes;
  std::optional<MailboxRole> unifiedRole;
  MailSyncPowerProfile powerProfile = MailSyncPowerProfile::pluggedIn;
  std::vector<AccountID> streamingActiveAccountIds;
  std::vector<AccountID> streamingCapableAccountIds;
  std::vector<AccountID> directPushActiveAccountIds;
  std::optional<AccountID> selectedAccountId;
  std::optional<MailboxID> selectedMailboxId;
  std::vector<MailboxLaunchSnapshot> mailboxLaunchSnapshots;
};

std::string encodeConfigureSnapshot(const OrchestratorConfigureSnapshot& snapshot);
std::string encodeWorkItem(const SyncWorkItem& item);
std::string encodeRoles(const std::vector<MailboxRole>& roles);
SyncTickResult decodeTickResult(std::string_view json);
ExecuteWorkResult decodeExecuteWorkResult(std::string_view json);

// Reads the answers of one orchestrator's work items. A row whose text has the length and 128-bit
// digest of a row of the folder's previous answer is not read again, its message is shared. Only
// the digests are kept, not the texts. Safe to call from several threads.
class ExecuteWorkResultReader {
 public:
  ExecuteWorkResultReader();
  ~ExecuteWorkResultReader();
  ExecuteWorkResult read(const MailboxID& mailboxId, tovrin_bindings::CoreText json);

  struct Rows;  // one answer's rows: their digests and messages

 private:
  std::mutex lock_;
  std::vector<std::pair<MailboxID, std::shared_ptr<const Rows>>> recent_;  // newest last
};

// ---- Exchange folder hierarchy

struct EwsFolderHierarchyChange {
  std::string changeType;  // "createOrUpdate" or "delete", as the core sends it
  std::string folderId;
  std::optional<Mailbox> mailbox;
};
struct EwsFolderHierarchySyncResult {
  std::vector<EwsFolderHierarchyChange> changes;
  std::string nextSyncToken;
};
EwsFolderHierarchySyncResult decodeEwsFolderHierarchyResult(std::string_view json);

// ---- Exchange mailbox sync page (one SyncFolderItems answer of the core)

struct ExchangeReadFlagChange {
  std::string itemId;
  bool isRead = false;
  friend bool operator==(const ExchangeReadFlagChange&, const ExchangeReadFlagChange&) = default;
};

// The page as the application uses it.
struct ExchangeMailSyncPage {
  std::vector<Message> messages;
  std::vector<std::string> removedItemIds;
  std::vector<ExchangeReadFlagChange> readFlagChanges;
  SyncToken provisionalNextToken;
  bool isLast = true;
};

// The page as decoded. Each field reads its camelCase key, else (absent or null) its snake_case
// one; a key of the wrong type fails the whole page, as does a read-flag change without its id
// or state. Missing lists are empty, a missing token empty and a missing isLast true.
struct CoreEwsSyncPage {
  std::vector<Message> messages;
  std::vector<std::string> removedItemIds;
  std::vector<ExchangeReadFlagChange> readFlagChanges;
  std::string provisionalNextToken;
  bool isLast = true;

  // The page's own token when it has one, else the fallback, else an empty token.
  ExchangeMailSyncPage asExchangePage(const std::optional<SyncToken>& fallbackToken) const;
};
CoreEwsSyncPage decodeCoreEwsSyncPage(std::string_view json);

// ---- calendar orchestrator

struct CalendarConfigureSnapshot {
  struct AccountSnapshot {
    AccountID accountId{Uuid{}};
    std::string accountEmail;
    ProviderType providerType = ProviderType::microsoftGraph;
    std::vector<std::string> visibleCalendarIds;
    std::vector<std::string> hiddenCalendarIds;
  };
  std::vector<AccountSnapshot> accounts;
};

struct CalendarSyncWorkItem {
  AccountID accountId{Uuid{}};
  std::string trigger = "accountSync";
};

struct CalendarExecuteAccountRequest {
  CalendarSyncWorkItem item;
  std::map<std::string, Instant> recentMutations;
  std::vector<CalendarEvent> workingBaseline;
};

struct CalendarExecuteAccountResult {
  std::vector<CalendarEvent> events;
  std::map<std::string, Instant> recentMutations;
  std::vector<CalendarListEntry> calendarLists;
};

std::string encodeCalendarConfigureSnapshot(const CalendarConfigureSnapshot& snapshot);
std::string encodeCalendarExecuteRequest(const CalendarExecuteAccountRequest& request);
// Dates of the recent-change map must carry whole seconds.
CalendarExecuteAccountResult decodeCalendarExecuteResult(std::string_view json);

// ---- contact orchestrator

struct ContactAccountSnapshot {
  AccountID accountId{Uuid{}};
  ProviderType providerType = ProviderType::microsoftGraph;
};

std::string encodeContactAccountSnapshots(const std::vector<ContactAccountSnapshot>& accounts);
std::vector<AccountID> decodeAccountIdList(std::string_view json);
std::vector<Contact> decodeContactList(std::string_view json);

}  // namespace tovrin_app
