#pragma once
// Wrappers of the fourteen core objects. Each owns one counted core reference, lends the core a
// fresh one for every call (clonePointer) and gives its own back when destroyed. They hold no
// other state and no lock: any thread may call any method, also at the same time.
//
// Constructors that take `secrets` insert it into the CallbackHandleMap; the core frees that
// handle when its object ends. Methods throw their class's error enum with the core's text, or
// InterfaceInternalError for a fault of the interface. The few methods the interface declares
// unable to fail stop the process on any failure (a broken contract).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tovrin_bindings/callback.hpp"
#include "tovrin_bindings/errors.hpp"
#include "tovrin_bindings/runtime.hpp"

namespace tovrin_bindings {

// Tag of the constructor that adopts a core reference without a call.
struct UnsafeFromRawPointer {
  explicit UnsafeFromRawPointer() = default;
};

namespace detail {

struct ObjectOps {
  const char* name;
  TovrinHandle (*clone)(TovrinHandle, TovrinCoreCallStatus*);
  void (*free)(TovrinHandle, TovrinCoreCallStatus*);
};

// The one reference a wrapper owns; null only in the no-handle form.
class ObjectPointer {
 public:
  ObjectPointer(const ObjectOps& ops, TovrinHandle pointer) noexcept : ops_(&ops), pointer_(pointer) {}
  ~ObjectPointer();
  ObjectPointer(const ObjectPointer&) = delete;
  ObjectPointer& operator=(const ObjectPointer&) = delete;

  TovrinHandle get() const noexcept { return pointer_; }
  // One more core reference; stops the process when null or when the core refuses.
  TovrinHandle clone() const;
  const ObjectOps& ops() const noexcept { return *ops_; }

 private:
  const ObjectOps* ops_;
  TovrinHandle pointer_;
};

}  // namespace detail

// ---- CoreCalendarSession (methods throw MailBridgeError) ----
class CoreCalendarSessionProtocol {
 public:
  virtual ~CoreCalendarSessionProtocol() = default;
  virtual std::string invokeJson(const std::string& operation, const std::string& payloadJson) const = 0;
};

class CoreCalendarSession : public CoreCalendarSessionProtocol {
 public:
  struct NoPointer {};
  // Throws MailBridgeError.
  CoreCalendarSession(const std::string& accountId, const std::string& providerType,
                      std::shared_ptr<AccountSecretsCallback> secrets);
  CoreCalendarSession(UnsafeFromRawPointer, TovrinHandle pointer) noexcept;
  explicit CoreCalendarSession(NoPointer) noexcept;
  ~CoreCalendarSession() override = default;
  CoreCalendarSession(const CoreCalendarSession&) = delete;
  CoreCalendarSession& operator=(const CoreCalendarSession&) = delete;

  // A new core reference to the same object; stops the process without an object.
  virtual TovrinHandle clonePointer() const;
  std::string invokeJson(const std::string& operation, const std::string& payloadJson) const override;

 private:
  detail::ObjectPointer pointer_;
};

// ---- CoreCalendarSyncOrchestrator (methods throw SyncBridgeError) ----
class CoreCalendarSyncOrchestratorProtocol {
 public:
  virtual ~CoreCalendarSyncOrchestratorProtocol() = default;
  virtual void configureJson(const std::string& snapshotJson) const = 0;
  virtual std::string executeAccountSyncJson(const std::string& requestJson) const = 0;
  virtual std::string planSyncAllJson() const = 0;
  virtual std::string planUserRefreshJson() const = 0;
};

class CoreCalendarSyncOrchestrator : public CoreCalendarSyncOrchestratorProtocol {
 public:
  struct NoPointer {};
  // Throws SyncBridgeError.
  CoreCalendarSyncOrchestrator(const std::string& storePath, std::shared_ptr<AccountSecretsCallback> secrets);
  CoreCalendarSyncOrchestrator(UnsafeFromRawPointer, TovrinHandle pointer) noexcept;
  explicit CoreCalendarSyncOrchestrator(NoPointer) noexcept;
  ~CoreCalendarSyncOrchestrator() override = default;
  CoreCalendarSyncOrchestrator(const CoreCalendarSyncOrchestrator&) = delete;
  CoreCalendarSyncOrchestrator& operator=(const CoreCalendarSyncOrchestrator&) = delete;

  // A new core reference to the same object; stops the process without an object.
  virtual TovrinHandle clonePointer() const;
  void configureJson(const std::string& snapshotJson) const override;
  std::string executeAccountSyncJson(const std::string& requestJson) const override;
  std::string planSyncAllJson() const override;
  std::string planUserRefreshJson() const override;

 private:
  detail::ObjectPointer pointer_;
};

// ---- CoreContactSession (methods throw MailBridgeError) ----
class CoreContactSessionProtocol {
 public:
  virtual ~CoreContactSessionProtocol() = default;
  virtual std::string invokeJson(const std::string& operation, const std::string& payloadJson) const = 0;
};

class CoreContactSession : public CoreContactSessionProtocol {
 public:
  struct NoPointer {};
  // Throws MailBridgeError.
  CoreContactSession(const std::string& accountId, const std::string& providerType,
                     std::shared_ptr<AccountSecretsCallback> secrets);
  CoreContactSession(UnsafeFromRawPointer, TovrinHandle pointer) noexcept;
  explicit CoreContactSession(NoPointer) noexcept;
  ~CoreContactSession() override = default;
  CoreContactSession(const CoreContactSession&) = delete;
  CoreContactSession& operator=(const CoreContactSession&) = delete;

  // A new core reference to the same object; stops the process without an object.
  virtual TovrinHandle clonePointer() const;
  std::string invokeJson(const std::string& operation, const std::string& payloadJson) const override;

 private:
  detail::ObjectPointer pointer_;
};

// ---- CoreContactSyncOrchestrator (methods throw SyncBridgeError) ----
class CoreContactSyncOrchestratorProtocol {
 public:
  virtual ~CoreContactSyncOrchestratorProtocol() = default;
  virtual void configureJson(const std::string& accountsJson) const = 0;
  virtual std::string executeAccountSyncJson(const std::string& accountId) const = 0;
  virtual std::string planSyncAllJson() const = 0;
};

class CoreContactSyncOrchestrator : public CoreContactSyncOrchestratorProtocol {
 public:
  struct NoPointer {};
  // Throws SyncBridgeError.
  CoreContactSyncOrchestrator(const std::string& storePath, std::shared_ptr<AccountSecretsCallback> secrets);
  CoreContactSyncOrchestrator(UnsafeFromRawPointer, TovrinHandle pointer) noexcept;
  explicit CoreContactSyncOrchestrator(NoPointer) noexcept;
  ~CoreContactSyncOrchestrator() override = default;
  CoreContactSyncOrchestrator(const CoreContactSyncOrchestrator&) = delete;
  CoreContactSyncOrchestrator& operator=(const CoreContactSyncOrchestrator&) = delete;

  // A new core reference to the same object; stops the process without an object.
  virtual TovrinHandle clonePointer() const;
  void configureJson(const std::string& accountsJson) const override;
  std::string executeAccountSyncJson(const std::string& accountId) const override;
  std::string planSyncAllJson() const override;

 private:
  detail::ObjectPointer pointer_;
};

// ---- CoreDirectorySession (methods throw MailBridgeError) ----
class CoreDirectorySessionProtocol {
 public:
  virtual ~CoreDirectorySessionProtocol() = default;
  virtual std::string invokeJson(const std::string& operation, const std::string& payloadJson) const = 0;
};

class CoreDirectorySession : public CoreDirectorySessionProtocol {
 public:
  struct NoPointer {};
  // Throws MailBridgeError.
  CoreDirectorySession(const std::string& accountId, const std::string& providerType,
                       std::shared_ptr<AccountSecretsCallback> secrets);
  CoreDirectorySession(UnsafeFromRawPointer, TovrinHandle pointer) noexcept;
  explicit CoreDirectorySession(NoPointer) noexcept;
  ~CoreDirectorySession() override = default;
  CoreDirectorySession(const CoreDirectorySession&) = delete;
  CoreDirectorySession& operator=(const CoreDirectorySession&) = delete;

  // A new core reference to the same object; stops the process without an object.
  virtual TovrinHandle clonePointer() const;
  std::string invokeJson(const std::string& operation, const std::string& payloadJson) const override;

 private:
  detail::ObjectPointer pointer_;
};

// ---- CoreMailSession (methods throw MailBridgeError) ----
class CoreMailSessionProtocol {
 public:
  virtual ~CoreMailSessionProtocol() = default;
  virtual void deleteMessageJson(const std::string& messageIdJson) const = 0;
  // Read in place from the core's buffer: a large message's answer is tens of megabytes.
  virtual CoreText fetchMessageJson(const std::string& messageIdJson) const = 0;
  virtual std::string invokeJson(const std::string& operation, const std::string& payloadJson) const = 0;
  virtual std::string listMailboxesJson() const = 0;
  virtual void moveMessageJson(const std::string& messageIdJson, const std::string& targetMailboxIdJson) const = 0;
  virtual std::string sendMessageJson(const std::string& draftJson) const = 0;
  virtual std::string syncMailboxJson(const std::string& mailboxIdJson,
                                      const std::optional<std::string>& syncToken) const = 0;
  virtual void updateFlagsJson(const std::string& messageIdJson, const std::string& flagsJson) const = 0;
};

class CoreMailSession : public CoreMailSessionProtocol {
 public:
  struct NoPointer {};
  // Throws MailBridgeError.
  CoreMailSession(const std::string& accountId, const std::string& providerType,
                  std::shared_ptr<AccountSecretsCallback> secrets);
  CoreMailSession(UnsafeFromRawPointer, TovrinHandle pointer) noexcept;
  explicit CoreMailSession(NoPointer) noexcept;
  ~CoreMailSession() override = default;
  CoreMailSession(const CoreMailSession&) = delete;
  CoreMailSession& operator=(const CoreMailSession&) = delete;

  // A new core reference to the same object; stops the process without an object.
  virtual TovrinHandle clonePointer() const;
  void deleteMessageJson(const std::string& messageIdJson) const override;
  CoreText fetchMessageJson(const std::string& messageIdJson) const override;
  std::string invokeJson(const std::string& operation, const std::string& payloadJson) const override;
  std::string listMailboxesJson() const override;
  void moveMessageJson(const std::string& messageIdJson, const std::string& targetMailboxIdJson) const override;
  std::string sendMessageJson(const std::string& draftJson) const override;
  std::string syncMailboxJson(const std::string& mailboxIdJson,
                              const std::optional<std::string>& syncToken) const override;
  void updateFlagsJson(const std::string& messageIdJson, const std::string& flagsJson) const override;

 private:
  detail::ObjectPointer pointer_;
};

// ---- CoreMailStoreHandle (methods throw StoreBridgeError) ----
class CoreMailStoreHandleProtocol {
 public:
  virtual ~CoreMailStoreHandleProtocol() = default;
  virtual void deleteMessageJson(const std::string& messageIdJson) const = 0;
  virtual void enqueueMailOpJson(const std::string& opJson) const = 0;
  virtual std::string invokeJson(const std::string& operation, const std::optional<std::string>& payloadJson) const = 0;
  // The same call taking the payload: a handle that can lets go of it once it is handed over,
  // before the core reads it (a message body's payload carries its whole source).
  virtual std::string invokeJsonTaking(const std::string& operation, std::string payloadJson) const {
    return invokeJson(operation, std::optional<std::string>(std::move(payloadJson)));
  }
  virtual std::string listAccountsJson() const = 0;
  virtual std::string listMailboxesJson(const std::string& accountId) const = 0;
  virtual std::string listMessagesJson(const std::string& mailboxIdJson) const = 0;
  virtual std::string loadMessageJson(const std::string& messageIdJson) const = 0;
  virtual std::optional<std::string> loadSyncToken(const std::string& mailboxIdJson) const = 0;
  virtual void saveSyncToken(const std::string& mailboxIdJson, const std::string& token) const = 0;
  virtual std::int32_t schemaVersion() const = 0;
  virtual std::string searchMessagesJson(const std::string& accountId, const std::string& query,
                                         std::int32_t limit) const = 0;
  virtual void upsertAccountJson(const std::string& accountJson) const = 0;
  virtual void upsertMailboxJson(const std::string& mailboxJson) const = 0;
  virtual void upsertMessageJson(const std::string& messageJson) const = 0;
};

class CoreMailStoreHandle : public CoreMailStoreHandleProtocol {
 public:
  struct NoPointer {};
  // Opens the store file (StoreBridgeError when it cannot be opened).
  static std::shared_ptr<CoreMailStoreHandle> open(const std::string& path);
  CoreMailStoreHandle(UnsafeFromRawPointer, TovrinHandle pointer) noexcept;
  explicit CoreMailStoreHandle(NoPointer) noexcept;
  ~CoreMailStoreHandle() override = default;
  CoreMailStoreHandle(const CoreMailStoreHandle&) = delete;
  CoreMailStoreHandle& operator=(const CoreMailStoreHandle&) = delete;

  // A new core reference to the same object; stops the process without an object.
  virtual TovrinHandle clonePointer() const;
  void deleteMessageJson(const std::string& messageIdJson) const override;
  void enqueueMailOpJson(const std::string& opJson) const override;
  std::string invokeJson(const std::string& operation, const std::optional<std::string>& payloadJson) const override;
  std::string invokeJsonTaking(const std::string& operation, std::string payloadJson) const override;
  std::string listAccountsJson() const override;
  std::string listMailboxesJson(const std::string& accountId) const override;
  std::string listMessagesJson(const std::string& mailboxIdJson) const override;
  std::string loadMessageJson(const std::string& messageIdJson) const override;
  std::optional<std::string> loadSyncToken(const std::string& mailboxIdJson) const override;
  void saveSyncToken(const std::string& mailboxIdJson, const std::string& token) const override;
  std::int32_t schemaVersion() const override;
  std::string searchMessagesJson(const std::string& accountId, const std::string& query,
                                 std::int32_t limit) const override;
  void upsertAccountJson(const std::string& accountJson) const override;
  void upsertMailboxJson(const std::string& mailboxJson) const override;
  void upsertMessageJson(const std::string& messageJson) const override;

 private:
  detail::ObjectPointer pointer_;
};

// ---- CoreMailSyncOrchestrator (methods throw SyncBridgeError) ----
class CoreMailSyncOrchestratorProtocol {
 public:
  virtual ~CoreMailSyncOrchestratorProtocol() = default;
  virtual void closeIdleStores() const = 0;
  virtual void configureJson(const std::string& snapshotJson) const = 0;
  virtual std::uint64_t deferredRolesDelaySecs(const std::string& powerProfile) const = 0;
  virtual CoreText executeWorkItemJson(const std::string& itemJson) const = 0;
  virtual std::uint64_t foregroundRefreshMinimumSecs(const std::string& powerProfile) const = 0;
  virtual std::uint64_t mailOpQueuePollIntervalSecs() const = 0;
  virtual std::string planBackgroundTickJson() const = 0;
  virtual std::string planDeferredRolesSyncJson(const std::string& rolesJson) const = 0;
  virtual std::string planLaunchMessageSyncJson(bool deferNonInbox) const = 0;
  virtual std::string planLaunchSyncJson(bool deferNonInbox) const = 0;
  virtual std::string planPushNotificationJson(const std::string& accountId,
                                               const std::string& mailboxIdJson) const = 0;
  virtual std::string planUserRefreshJson() const = 0;
  virtual std::string planUserRefreshMessageSyncJson() const = 0;
  virtual void pruneMailSyncWindowJson(const std::string& accountId) const = 0;
  virtual void recordUserActivity() const = 0;
};

class CoreMailSyncOrchestrator : public CoreMailSyncOrchestratorProtocol {
 public:
  struct NoPointer {};
  // Throws SyncBridgeError.
  CoreMailSyncOrchestrator(const std::string& storePath, std::shared_ptr<AccountSecretsCallback> secrets);
  CoreMailSyncOrchestrator(UnsafeFromRawPointer, TovrinHandle pointer) noexcept;
  explicit CoreMailSyncOrchestrator(NoPointer) noexcept;
  ~CoreMailSyncOrchestrator() override = default;
  CoreMailSyncOrchestrator(const CoreMailSyncOrchestrator&) = delete;
  CoreMailSyncOrchestrator& operator=(const CoreMailSyncOrchestrator&) = delete;

  // A new core reference to the same object; stops the process without an object.
  virtual TovrinHandle clonePointer() const;
  void closeIdleStores() const override;
  void configureJson(const std::string& snapshotJson) const override;
  std::uint64_t deferredRolesDelaySecs(const std::string& powerProfile) const override;
  CoreText executeWorkItemJson(const std::string& itemJson) const override;
  std::uint64_t foregroundRefreshMinimumSecs(const std::string& powerProfile) const override;
  std::uint64_t mailOpQueuePollIntervalSecs() const override;
  std::string planBackgroundTickJson() const override;
  std::string planDeferredRolesSyncJson(const std::string& rolesJson) const override;
  std::string planLaunchMessageSyncJson(bool deferNonInbox) const override;
  std::string planLaunchSyncJson(bool deferNonInbox) const override;
  std::string planPushNotificationJson(const std::string& accountId, const std::string& mailboxIdJson) const override;
  std::string planUserRefreshJson() const override;
  std::string planUserRefreshMessageSyncJson() const override;
  void pruneMailSyncWindowJson(const std::string& accountId) const override;
  void recordUserActivity() const override;

 private:
  detail::ObjectPointer pointer_;
};

// ---- CoreMeetingSession (methods throw MailBridgeError) ----
class CoreMeetingSessionProtocol {
 public:
  virtual ~CoreMeetingSessionProtocol() = default;
  virtual std::string invokeJson(const std::string& operation, const std::string& payloadJson) const = 0;
};

class CoreMeetingSession : public CoreMeetingSessionProtocol {
 public:
  struct NoPointer {};
  // Throws MailBridgeError.
  CoreMeetingSession(const std::string& accountId, const std::string& service,
                     std::shared_ptr<AccountSecretsCallback> secrets);
  CoreMeetingSession(UnsafeFromRawPointer, TovrinHandle pointer) noexcept;
  explicit CoreMeetingSession(NoPointer) noexcept;
  ~CoreMeetingSession() override = default;
  CoreMeetingSession(const CoreMeetingSession&) = delete;
  CoreMeetingSession& operator=(const CoreMeetingSession&) = delete;

  // A new core reference to the same object; stops the process without an object.
  virtual TovrinHandle clonePointer() const;
  std::string invokeJson(const std::string& operation, const std::string& payloadJson) const override;

 private:
  detail::ObjectPointer pointer_;
};

// ---- CoreOutOfOfficeSession (methods throw MailBridgeError) ----
class CoreOutOfOfficeSessionProtocol {
 public:
  virtual ~CoreOutOfOfficeSessionProtocol() = default;
  virtual std::string invokeJson(const std::string& operation, const std::string& payloadJson) const = 0;
};

class CoreOutOfOfficeSession : public CoreOutOfOfficeSessionProtocol {
 public:
  struct NoPointer {};
  // Throws MailBridgeError.
  CoreOutOfOfficeSession(const std::string& accountId, const std::string& providerType,
                         std::shared_ptr<AccountSecretsCallback> secrets);
  CoreOutOfOfficeSession(UnsafeFromRawPointer, TovrinHandle pointer) noexcept;
  explicit CoreOutOfOfficeSession(NoPointer) noexcept;
  ~CoreOutOfOfficeSession() override = default;
  CoreOutOfOfficeSession(const CoreOutOfOfficeSession&) = delete;
  CoreOutOfOfficeSession& operator=(const CoreOutOfOfficeSession&) = delete;

  // A new core reference to the same object; stops the process without an object.
  virtual TovrinHandle clonePointer() const;
  std::string invokeJson(const std::string& operation, const std::string& payloadJson) const override;

 private:
  detail::ObjectPointer pointer_;
};

// ---- CoreRulesSession (methods throw MailBridgeError) ----
class CoreRulesSessionProtocol {
 public:
  virtual ~CoreRulesSessionProtocol() = default;
  virtual std::string invokeJson(const std::string& operation, const std::string& payloadJson) const = 0;
};

class CoreRulesSession : public CoreRulesSessionProtocol {
 public:
  struct NoPointer {};
  // Throws MailBridgeError.
  CoreRulesSession(const std::string& accountId, const std::string& providerType,
                   std::shared_ptr<AccountSecretsCallback> secrets);
  CoreRulesSession(UnsafeFromRawPointer, TovrinHandle pointer) noexcept;
  explicit CoreRulesSession(NoPointer) noexcept;
  ~CoreRulesSession() override = default;
  CoreRulesSession(const CoreRulesSession&) = delete;
  CoreRulesSession& operator=(const CoreRulesSession&) = delete;

  // A new core reference to the same object; stops the process without an object.
  virtual TovrinHandle clonePointer() const;
  std::string invokeJson(const std::string& operation, const std::string& payloadJson) const override;

 private:
  detail::ObjectPointer pointer_;
};

// ---- CoreSecurityScanner (methods throw SecurityBridgeError) ----
class CoreSecurityScannerProtocol {
 public:
  virtual ~CoreSecurityScannerProtocol() = default;
  virtual std::string computeBodyHash(const std::optional<std::string>& html, const std::optional<std::string>& plain,
                                      const std::string& fromEmail) const = 0;
  virtual std::int32_t scanEngineVersion() const = 0;
  virtual std::string scanMessage(const std::string& messageJson, const std::string& configJson) const = 0;
};

class CoreSecurityScanner : public CoreSecurityScannerProtocol {
 public:
  struct NoPointer {};
  CoreSecurityScanner();
  CoreSecurityScanner(UnsafeFromRawPointer, TovrinHandle pointer) noexcept;
  explicit CoreSecurityScanner(NoPointer) noexcept;
  ~CoreSecurityScanner() override = default;
  CoreSecurityScanner(const CoreSecurityScanner&) = delete;
  CoreSecurityScanner& operator=(const CoreSecurityScanner&) = delete;

  // A new core reference to the same object; stops the process without an object.
  virtual TovrinHandle clonePointer() const;
  std::string computeBodyHash(const std::optional<std::string>& html, const std::optional<std::string>& plain,
                              const std::string& fromEmail) const override;
  std::int32_t scanEngineVersion() const override;
  std::string scanMessage(const std::string& messageJson, const std::string& configJson) const override;

 private:
  detail::ObjectPointer pointer_;
};

// ---- CoreSyncSession (methods throw SyncBridgeError) ----
class CoreSyncSessionProtocol {
 public:
  virtual ~CoreSyncSessionProtocol() = default;
  // The queue passes answer {"more":bool,"movedMessages":[{"previousId","currentId"}]}.
  virtual std::string drainMailOpQueue() const = 0;
  virtual std::string listEwsItemIdsJson(const std::string& mailboxIdJson) const = 0;
  virtual std::string processMailOpQueueOnce() const = 0;
  virtual std::string refreshMailboxJson(const std::string& mailboxIdJson) const = 0;
  virtual std::string refreshMailboxesJson() const = 0;
  virtual std::string syncEwsFolderHierarchyJson(const std::optional<std::string>& syncToken) const = 0;
  virtual std::string syncEwsMailboxPageJson(const std::string& mailboxIdJson,
                                             const std::optional<std::string>& syncToken) const = 0;
};

class CoreSyncSession : public CoreSyncSessionProtocol {
 public:
  struct NoPointer {};
  // Throws SyncBridgeError.
  CoreSyncSession(const std::string& storePath, const std::string& accountId, const std::string& providerType,
                  std::shared_ptr<AccountSecretsCallback> secrets);
  CoreSyncSession(UnsafeFromRawPointer, TovrinHandle pointer) noexcept;
  explicit CoreSyncSession(NoPointer) noexcept;
  ~CoreSyncSession() override = default;
  CoreSyncSession(const CoreSyncSession&) = delete;
  CoreSyncSession& operator=(const CoreSyncSession&) = delete;

  // A new core reference to the same object; stops the process without an object.
  virtual TovrinHandle clonePointer() const;
  std::string drainMailOpQueue() const override;
  std::string listEwsItemIdsJson(const std::string& mailboxIdJson) const override;
  std::string processMailOpQueueOnce() const override;
  std::string refreshMailboxJson(const std::string& mailboxIdJson) const override;
  std::string refreshMailboxesJson() const override;
  std::string syncEwsFolderHierarchyJson(const std::optional<std::string>& syncToken) const override;
  std::string syncEwsMailboxPageJson(const std::string& mailboxIdJson,
                                     const std::optional<std::string>& syncToken) const override;

 private:
  detail::ObjectPointer pointer_;
};

// ---- CoreTaskSession (methods throw MailBridgeError) ----
class CoreTaskSessionProtocol {
 public:
  virtual ~CoreTaskSessionProtocol() = default;
  virtual std::string invokeJson(const std::string& operation, const std::string& payloadJson) const = 0;
};

class CoreTaskSession : public CoreTaskSessionProtocol {
 public:
  struct NoPointer {};
  // Throws MailBridgeError.
  CoreTaskSession(const std::string& accountId, const std::string& providerType,
                  std::shared_ptr<AccountSecretsCallback> secrets);
  CoreTaskSession(UnsafeFromRawPointer, TovrinHandle pointer) noexcept;
  explicit CoreTaskSession(NoPointer) noexcept;
  ~CoreTaskSession() override = default;
  CoreTaskSession(const CoreTaskSession&) = delete;
  CoreTaskSession& operator=(const CoreTaskSession&) = delete;

  // A new core reference to the same object; stops the process without an object.
  virtual TovrinHandle clonePointer() const;
  std::string invokeJson(const std::string& operation, const std::string& payloadJson) const override;

 private:
  detail::ObjectPointer pointer_;
};

// An object inside a buffer: its handle as u64, big-endian. No record of this interface carries
// one; these fix the form should one ever do.
template <class Object>
struct ObjectConverter {
  static std::shared_ptr<Object> lift(TovrinHandle pointer) {
    return std::make_shared<Object>(UnsafeFromRawPointer{}, pointer);
  }
  static TovrinHandle lower(const Object& object) { return object.clonePointer(); }
  static void write(const Object& object, Writer& w) {
    w.writeU64(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(lower(object))));
  }
  static std::shared_ptr<Object> read(Reader& r) {
    const std::uint64_t raw = r.readU64();
    if (raw == 0) throw InterfaceInternalError(InterfaceInternalError::Case::unexpectedNullPointer);
    return lift(reinterpret_cast<TovrinHandle>(static_cast<std::uintptr_t>(raw)));
  }
};

}  // namespace tovrin_bindings
