// The object wrappers over the real library: typed constructor errors, references given back
// (the handle map is empty once every object is released), the no-handle form and the store.
#include "tovrin_bindings/objects.hpp"

#include <nlohmann/json.hpp>

#include "fake_callback.hpp"
#include "test_support.hpp"
#include "tovrin_test/temp_dir.hpp"

using namespace tovrin_bindings;
using bindings_test::FakeSecrets;
using nlohmann::json;

namespace {

// A well-formed UUID, as the constructors refuse an account id that is not one.
constexpr const char* kAccount = "3d6e1f20-7a8b-4c9d-8e0f-1a2b3c4d5e6f";

// A mailbox is identified by account and folder together. The store calls take this object as JSON
// text, not the bare folder name.
json mailboxId(const std::string& folder) { return {{"accountId", kAccount}, {"providerMailboxId", folder}}; }

json accountRecord() {
  return {{"id", kAccount},
          {"displayName", "Tester"},
          {"senderDisplayName", nullptr},
          {"emailAddress", "tester@example.org"},
          {"providerType", "imapSmtp"},
          {"authType", "usernamePassword"},
          {"defaultColorHex", nullptr},
          {"debugVerboseConnection", false},
          {"delegatedMailboxOwnerEmail", nullptr},
          {"sortOrder", 0},
          {"createdAt", "2026-12-01T00:00:00Z"},
          {"updatedAt", "2026-12-01T00:00:00Z"}};
}

// The account and folder appear twice, inside the id and as fields of their own, and both copies
// have to agree.
json mailboxRecord(const std::string& folder) {
  return {{"id", mailboxId(folder)}, {"accountId", kAccount}, {"providerMailboxId", folder},
          {"name", folder},          {"role", "inbox"},       {"parentProviderMailboxId", nullptr},
          {"unreadCount", 0},        {"totalCount", 0}};
}

// Each test gets a fresh directory and callback object. dir is declared first because store is
// built from its path, and it is destroyed last, after a test's local wrappers have let go of the
// store file.
class Objects : public ::testing::Test {
 protected:
  tovrin_test::TempDir dir{"tvr-bind"};
  std::string store = (dir.path() / "mail.sqlite").string();
  std::shared_ptr<FakeSecrets> secrets = std::make_shared<FakeSecrets>();
};

}  // namespace

TEST_F(Objects, StoreHandleOpensAndAnswersWithItsTypes) {
  auto handle = CoreMailStoreHandle::open(store);
  EXPECT_GT(handle->schemaVersion(), 0);
  // The account goes in before the mailbox whose record refers to it.
  handle->upsertAccountJson(accountRecord().dump());
  handle->upsertMailboxJson(mailboxRecord("INBOX").dump());
  const auto accounts = json::parse(handle->listAccountsJson());
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0]["emailAddress"], "tester@example.org");
  EXPECT_EQ(json::parse(handle->listMailboxesJson(kAccount)).size(), 1u);

  const std::string box = mailboxId("INBOX").dump();
  EXPECT_EQ(handle->loadSyncToken(box), std::nullopt) << "no token is absent, not empty";
  handle->saveSyncToken(box, "17");
  EXPECT_EQ(handle->loadSyncToken(box), std::optional<std::string>("17"));

  try {
    // The operation name is checked at run time by the core, so an unknown one arrives as a typed
    // error that repeats the name.
    handle->invokeJson("noSuchOperation", std::nullopt);
    ADD_FAILURE() << "no error";
  } catch (const StoreBridgeError& e) {
    EXPECT_EQ(e.errorCase(), StoreBridgeError::Case::OperationFailed);
    EXPECT_EQ(e.message(), "unknown store operation: noSuchOperation");
  }
  EXPECT_NO_THROW(handle->listAccountsJson()) << "a failed call leaves the object usable";
}

TEST_F(Objects, AStoreThatCannotBeOpenedIsAStoreError) {
  try {
    // Two parent folders are missing, and opening does not create them. The message is only
    // required to be non-empty, so its wording may vary.
    CoreMailStoreHandle::open((dir.path() / "missing" / "deeper" / "mail.sqlite").string());
    ADD_FAILURE() << "no error";
  } catch (const StoreBridgeError& e) {
    EXPECT_EQ(e.errorCase(), StoreBridgeError::Case::OpenFailed);
    EXPECT_FALSE(e.message().empty());
  }
}

// Each constructor is given secrets and then fails for a different reason: a bad account id, an
// unknown service, a store path that cannot be opened. The map size is compared with its earlier
// value, so a handle left by a failed constructor would show.
TEST_F(Objects, ConstructorErrorsReachTheCallerTypedAndLeaveNoHandleBehind) {
  const auto before = CallbackHandleMap::shared().size();
  try {
    CoreCalendarSession("not-a-uuid", "imapSmtp", secrets);
    ADD_FAILURE() << "no error";
  } catch (const MailBridgeError& e) {
    EXPECT_EQ(e.errorCase(), MailBridgeError::Case::ParseFailed);
  }
  try {
    CoreMeetingSession(kAccount, "carrier-pigeon", secrets);
    ADD_FAILURE() << "no error";
  } catch (const MailBridgeError& e) {
    EXPECT_EQ(e.message(), "unsupported meeting service: carrier-pigeon");
  }
  try {
    CoreSyncSession((dir.path() / "missing" / "x.sqlite").string(), kAccount, "imapSmtp", secrets);
    ADD_FAILURE() << "no error";
  } catch (const SyncBridgeError&) {
  }
  EXPECT_EQ(CallbackHandleMap::shared().size(), before);
  // A null callback is refused with a standard exception instead of a bridge error, and it must
  // not leave an entry in the map either.
  EXPECT_THROW(CoreTaskSession(kAccount, "imapSmtp", nullptr), std::invalid_argument);
  EXPECT_EQ(CallbackHandleMap::shared().size(), before);
}

TEST_F(Objects, TheHandleMapIsEmptyAfterEveryObjectIsReleased) {
  // The counts below are absolute, so earlier tests in the same process must have released all
  // their handles.
  ASSERT_EQ(CallbackHandleMap::shared().size(), 0u);
  {
    // shared_ptr<void> remembers how to destroy the type it was made from, so wrappers of
    // different classes can share one list and still be released properly.
    std::vector<std::shared_ptr<void>> objects;
    objects.push_back(std::make_shared<CoreCalendarSession>(kAccount, "microsoftGraph", secrets));
    objects.push_back(std::make_shared<CoreContactSession>(kAccount, "microsoftGraph", secrets));
    objects.push_back(std::make_shared<CoreDirectorySession>(kAccount, "microsoftGraph", secrets));
    objects.push_back(std::make_shared<CoreMailSession>(kAccount, "imapSmtp", secrets));
    objects.push_back(std::make_shared<CoreOutOfOfficeSession>(kAccount, "microsoftGraph", secrets));
    objects.push_back(std::make_shared<CoreRulesSession>(kAccount, "microsoftGraph", secrets));
    objects.push_back(std::make_shared<CoreTaskSession>(kAccount, "microsoftGraph", secrets));
    objects.push_back(std::make_shared<CoreMeetingSession>(kAccount, "zoom", secrets));
    objects.push_back(std::make_shared<CoreSyncSession>(store, kAccount, "imapSmtp", secrets));
    objects.push_back(std::make_shared<CoreMailSyncOrchestrator>(store, secrets));
    objects.push_back(std::make_shared<CoreCalendarSyncOrchestrator>(store, secrets));
    objects.push_back(std::make_shared<CoreContactSyncOrchestrator>(store, secrets));
    objects.push_back(CoreMailStoreHandle::open(store));
    objects.push_back(std::make_shared<CoreSecurityScanner>());
    // Fourteen objects are built, but the store handle and the scanner take no secrets: 14 - 2 =
    // 12.
    EXPECT_EQ(CallbackHandleMap::shared().size(), 12u) << "one handle per object built with secrets";
  }
  // Checked right after the scope closes, so the handles have to be given back by the time the
  // destructors return.
  EXPECT_EQ(CallbackHandleMap::shared().size(), 0u);
}

TEST_F(Objects, TwoObjectsOfOneCallbackHoldTwoHandles) {
  auto first = std::make_unique<CoreMailSession>(kAccount, "imapSmtp", secrets);
  auto second = std::make_unique<CoreMailSession>(kAccount, "imapSmtp", secrets);
  EXPECT_EQ(CallbackHandleMap::shared().size(), 2u);
  // Releasing the first session may remove only its own handle; with one shared handle, the second
  // session would lose its callback here.
  first.reset();
  EXPECT_EQ(CallbackHandleMap::shared().size(), 1u);
  EXPECT_THROW(second->listMailboxesJson(), MailBridgeError) << "no configuration: a provider error, typed";
}

TEST_F(Objects, OrchestratorAndScannerValues) {
  CoreMailSyncOrchestrator orchestrator(store, secrets);
  EXPECT_EQ(orchestrator.deferredRolesDelaySecs("pluggedIn"), 15u);
  EXPECT_EQ(orchestrator.foregroundRefreshMinimumSecs("onBattery"), 180u);
  EXPECT_EQ(orchestrator.mailOpQueuePollIntervalSecs(), 5u);
  try {
    // Profile names are case-sensitive: "pluggedIn" gave 15 above, and the capital P makes it
    // unknown.
    orchestrator.deferredRolesDelaySecs("PluggedIn");
    ADD_FAILURE() << "no error";
  } catch (const SyncBridgeError& e) {
    EXPECT_EQ(e.errorCase(), SyncBridgeError::Case::ParseFailed);
    EXPECT_EQ(e.message(), "unknown power profile: PluggedIn");
  }
  CoreSecurityScanner scanner;
  EXPECT_EQ(scanner.scanEngineVersion(), 2);
  EXPECT_EQ(scanner.computeBodyHash(std::nullopt, "hello", "a@example.org"),
            scanner.computeBodyHash(std::nullopt, "hello", "a@example.org"));
  // The same text moved from the second argument to the first gives another hash, so the hash
  // depends on which of the two held the text and not just on the text.
  EXPECT_NE(scanner.computeBodyHash(std::nullopt, "hello", "a@example.org"),
            scanner.computeBodyHash("hello", std::nullopt, "a@example.org"));
  EXPECT_THROW(scanner.scanMessage("not json", "{}"), SecurityBridgeError);

  CoreSyncSession session(store, kAccount, "imapSmtp", secrets);
  // The store is new, so the queue is empty. The comparison is on the exact text, so key order and
  // spacing count too.
  EXPECT_EQ(session.processMailOpQueueOnce(), R"({"more":false,"movedMessages":[]})") << "nothing queued";
}

// A wrapper built with NoPointer holds no core object, so its destructor must have nothing to
// release. When read from a buffer, an object takes eight bytes, and eight zeros are refused as a
// null pointer.
TEST(ObjectsNoPointer, DroppingIsSilentAndReadingZeroIsRefused) {
  { CoreMailSession empty{CoreMailSession::NoPointer{}}; }
  const Bytes zeros(8, 0);
  Reader r(zeros);
  EXPECT_INTERFACE_ERROR(ObjectConverter<CoreMailSession>::read(r), unexpectedNullPointer);
  // The bytes are nonzero, so the error can come only from the length being one short of eight.
  const Bytes seven(7, 1);
  Reader s(seven);
  EXPECT_INTERFACE_ERROR(ObjectConverter<CoreMailSession>::read(s), bufferOverflow);
}

TEST(ObjectsNoPointer, AnObjectWrittenIntoABufferComesBackAsItsOwnReference) {
  auto scanner = std::make_shared<CoreSecurityScanner>();
  Writer w;
  ObjectConverter<CoreSecurityScanner>::write(*scanner, w);
  ASSERT_EQ(w.bytes().size(), 8u);
  Reader r(w.bytes());
  auto again = ObjectConverter<CoreSecurityScanner>::read(r);
  // The original is released before the copy is used. If both wrappers shared a single reference,
  // the scanner would be gone at this point.
  scanner.reset();
  EXPECT_EQ(again->scanEngineVersion(), 2) << "the read wrapper owns a reference of its own";
}

// The wrapper is built inside the death statement, so creating it and calling it both happen in
// the child process. Dropping such a wrapper is allowed, but a method call ends the process with a
// message.
TEST(ObjectsNoPointerDeathTest, CallingAnObjectWithoutHandleStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        CoreSecurityScanner empty{CoreSecurityScanner::NoPointer{}};
        empty.scanEngineVersion();
      },
      "without a core object");
}
