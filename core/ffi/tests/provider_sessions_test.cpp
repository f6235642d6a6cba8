// The calendar, contact, task, rules, directory, out-of-office and meeting sessions and the
// phishing scanner through the real shared library.
#include <nlohmann/json.hpp>

#include "session_host.hpp"

using namespace tovrin_ffi_test;
using nlohmann::json;

namespace {

constexpr const char* kAccount = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";

using Ctor = TovrinHandle (*)(TovrinString, TovrinString, TovrinCallbackHandle, TovrinCoreCallStatus*);
using Invoke = TovrinString (*)(TovrinHandle, TovrinString, TovrinString, TovrinCoreCallStatus*);
using Clone = TovrinHandle (*)(TovrinHandle, TovrinCoreCallStatus*);
using Free = void (*)(TovrinHandle, TovrinCoreCallStatus*);

struct Kind {
  const char* name;
  Ctor ctor;
  Invoke invoke;
  Clone clone;
  Free release;
};

#define KIND(object)                                                                                         \
  Kind {                                                                                                     \
    #object, CORE_FN(tovrin_core_fn_constructor_##object##_new), CORE_FN(tovrin_core_fn_method_##object##_invoke_json), \
        CORE_FN(tovrin_core_fn_clone_##object), CORE_FN(tovrin_core_fn_free_##object)                        \
  }

std::vector<Kind> kinds() {
  return {KIND(core_calendar_session),  KIND(core_contact_session),       KIND(core_task_session),
          KIND(core_rules_session),     KIND(core_directory_session),     KIND(core_out_of_office_session)};
}

class ProviderSessionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CORE_FN(tovrin_core_fn_init_callback_vtable_account_secrets_callback)(&kSessionHostTable);
    SessionHost::get().reset();
  }
  std::vector<uint64_t> freed() {
    std::lock_guard lock(SessionHost::get().mu);
    return SessionHost::get().freed;
  }
};

TEST_F(ProviderSessionsTest, ConstructorsReadAccountIdThenProviderType) {
  uint64_t callback = 100;
  for (const auto& k : kinds()) {
    struct Case {
      std::string account, type;
      std::string text_start;
    };
    for (const auto& c : std::vector<Case>{{"not-a-uuid", "Gmail", "UUID parsing failed: "},
                                           {kAccount, "Gmail", "unknown variant `Gmail`"},
                                           {kAccount, "imap", "unknown variant `imap`"}}) {
      auto st = fresh_status();
      auto h = k.ctor(arg(c.account), arg(c.type), ++callback, &st);
      EXPECT_EQ(h, nullptr);
      auto o = outcome_of(st);
      EXPECT_EQ(o.code, 1) << k.name;
      EXPECT_EQ(o.index, 1) << k.name;
      EXPECT_EQ(o.text.rfind(c.text_start, 0), 0u) << k.name << ": " << o.text;
      EXPECT_EQ(freed().back(), callback) << k.name;
    }
  }
}

TEST_F(ProviderSessionsTest, OperationsThatAreNotBuiltAreRefusedNotFaked) {
  uint64_t callback = 200;
  for (const auto& k : kinds()) {
    for (const char* type : {"imapSmtp", "microsoftGraph"}) {
      auto st = fresh_status();
      auto h = k.ctor(arg(kAccount), arg(type), ++callback, &st);
      ASSERT_NE(h, nullptr) << k.name;
      auto r = k.invoke(k.clone(h, &st), arg("listCalendars"), arg("{}"), &st);
      auto o = outcome_of(st, r);
      EXPECT_EQ(o.code, 1) << k.name;
      EXPECT_EQ(o.index, 3) << k.name;
      EXPECT_EQ(o.text, type) << k.name;
      k.release(h, &st);
      EXPECT_EQ(st.code, 0);
      // The last reference releases the application's callback.
      EXPECT_EQ(freed().back(), callback) << k.name;
      k.release(nullptr, &st);
      EXPECT_EQ(outcome_of(st).code, 2);
    }
  }
}

TEST_F(ProviderSessionsTest, MeetingSessionAcceptsTeamsAndZoomOnly) {
  auto st = fresh_status();
  auto h = CORE_FN(tovrin_core_fn_constructor_core_meeting_session_new)(arg(kAccount), arg("Zoom"), 7, &st);
  EXPECT_EQ(h, nullptr);
  auto o = outcome_of(st);
  EXPECT_EQ(o.index, 1);
  EXPECT_EQ(o.text, "unsupported meeting service: Zoom");
  h = CORE_FN(tovrin_core_fn_constructor_core_meeting_session_new)(arg("x"), arg("teams"), 8, &st);
  EXPECT_EQ(outcome_of(st).text.rfind("UUID parsing failed: ", 0), 0u);
  for (const char* service : {"teams", "zoom"}) {
    h = CORE_FN(tovrin_core_fn_constructor_core_meeting_session_new)(arg(kAccount), arg(service), 9, &st);
    ASSERT_NE(h, nullptr);
    auto r = CORE_FN(tovrin_core_fn_method_core_meeting_session_invoke_json)(h, arg("createMeeting"), arg("{}"), &st);
    o = outcome_of(st, r);
    EXPECT_EQ(o.index, 3);
    EXPECT_EQ(o.text, service);
  }
}

TEST_F(ProviderSessionsTest, SecurityScanner) {
  auto st = fresh_status();
  auto h = CORE_FN(tovrin_core_fn_constructor_core_security_scanner_new)(&st);
  ASSERT_NE(h, nullptr);
  auto clone = [&] { return CORE_FN(tovrin_core_fn_clone_core_security_scanner)(h, &st); };
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(CORE_FN(tovrin_core_fn_method_core_security_scanner_scan_engine_version)(clone(), &st), 2);

  json message = {{"id", {{"accountId", kAccount}, {"providerMessageId", "m1"}}},
                  {"accountId", kAccount},
                  {"providerMessageId", "m1"},
                  {"threadId", nullptr},
                  {"mailboxIds", json::array()},
                  {"from", {{"name", "Alice"}, {"email", "alice@example.org"}}},
                  {"to", json::array()},
                  {"cc", json::array()},
                  {"bcc", json::array()},
                  {"replyTo", json::array()},
                  {"subject", "Lunch"},
                  {"receivedAt", "2026-12-15T10:00:00Z"},
                  {"sentAt", nullptr},
                  {"flags", json::array()},
                  {"labels", json::array()},
                  {"snippet", nullptr},
                  {"bodyPlain", "See you at noon."},
                  {"bodyHtml", nullptr},
                  {"attachments", json::array()},
                  {"internetMessageId", nullptr},
                  {"inReplyTo", nullptr},
                  {"references", json::array()},
                  {"syncVersion", nullptr},
                  {"isImportant", false},
                  {"followUpAt", nullptr},
                  {"category", nullptr},
                  {"storeHasBodyPayload", true},
                  {"attachmentMetadataConfirmed", true}};
  auto r = CORE_FN(tovrin_core_fn_method_core_security_scanner_scan_message)(clone(), arg(message.dump()), arg("{}"),
                                                                              &st);
  auto o = outcome_of(st, r);
  ASSERT_EQ(o.code, 0) << o.text;
  EXPECT_EQ(o.text, R"({"severity":"none"})");

  message.erase("subject");
  r = CORE_FN(tovrin_core_fn_method_core_security_scanner_scan_message)(clone(), arg(message.dump()), arg("{}"), &st);
  o = outcome_of(st, r);
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.index, 1);
  EXPECT_NE(o.text.find("missing field `subject`"), std::string::npos) << o.text;

  r = CORE_FN(tovrin_core_fn_method_core_security_scanner_compute_body_hash)(clone(), arg(none()), arg(some("hi")),
                                                                              arg("a@example.org"), &st);
  o = outcome_of(st, r);
  ASSERT_EQ(o.code, 0);
  EXPECT_EQ(o.text.size(), 64u);
  EXPECT_EQ(o.text.find_first_not_of("0123456789abcdef"), std::string::npos);
  // A malformed optional is reported naming its argument.
  r = CORE_FN(tovrin_core_fn_method_core_security_scanner_compute_body_hash)(clone(), arg("\x05"), arg(none()),
                                                                              arg("a@example.org"), &st);
  o = outcome_of(st, r);
  EXPECT_EQ(o.code, 2);
  EXPECT_NE(o.text.find("'html'"), std::string::npos) << o.text;

  CORE_FN(tovrin_core_fn_free_core_security_scanner)(h, &st);
  EXPECT_EQ(st.code, 0);
}

}  // namespace
