// Every export that takes an object handle, called with a live handle of every other kind:
// each answers an error status and leaves the handle as it was. The exports are read from
// the header, so a new one is covered (or fails for want of a caller of its shape) at once.
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "session_host.hpp"
#include "test_paths.hpp"

using namespace tovrin_ffi_test;

namespace {

constexpr const char* kAccount = "6f1c2a1e-3b4d-4c5e-8f60-7a8b9c0d1e2f";

struct Export {
  std::string name;
  std::string object;  // e.g. "core_mail_session"
  std::string shape;   // result and argument kinds, e.g. "B(H,B,B)"
};

std::string trim(std::string s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.erase(s.begin());
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

// One letter per C type: buffers of every form are B, handles H, callback handles C.
std::string kind_of(std::string type) {
  type = trim(type);
  if (auto space = type.rfind(' '); space != std::string::npos && type.back() != '*') type = trim(type.substr(0, space));
  static const std::map<std::string, std::string> kinds = {
      {"void", "void"},           {"TovrinHandle", "H"},         {"TovrinString", "B"},
      {"TovrinOptionalString", "B"}, {"TovrinBytes", "B"},       {"TovrinOptionalBytes", "B"},
      {"TovrinRecordBuffer", "B"},   {"TovrinCoreBuffer", "B"},  {"TovrinCallbackHandle", "C"},
      {"int8_t", "i8"},           {"int32_t", "i32"},            {"uint64_t", "u64"}};
  auto it = kinds.find(type);
  return it == kinds.end() ? "?" + type : it->second;
}

// The handle-taking exports of the header, in header order.
std::vector<Export> handle_exports() {
  std::ifstream in(TOVRIN_CORE_HEADER);
  std::vector<std::string> prototypes;
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("TOVRIN_CORE_EXPORT ", 0) == 0) prototypes.push_back(line.substr(19));

  std::vector<Export> all;
  std::vector<std::string> objects;
  for (const auto& p : prototypes) {
    auto open = p.find('(');
    auto close = p.find(')', open);
    auto head = p.substr(0, open);
    auto name_at = head.find("tovrin_core_");
    Export e;
    e.name = trim(head.substr(name_at));
    std::string params = p.substr(open + 1, close - open - 1);
    if (params.rfind("TovrinHandle handle", 0) != 0) continue;
    e.shape = kind_of(head.substr(0, name_at)) + "(";
    std::stringstream ss(params);
    std::string param;
    bool first = true;
    while (std::getline(ss, param, ',')) {
      if (param.find("TovrinCoreCallStatus*") != std::string::npos) continue;
      e.shape += (first ? "" : ",") + kind_of(param);
      first = false;
    }
    e.shape += ")";
    const std::string clone_prefix = "tovrin_core_fn_clone_";
    if (e.name.rfind(clone_prefix, 0) == 0) objects.push_back(e.name.substr(clone_prefix.size()));
    all.push_back(e);
  }
  for (auto& e : all) {
    for (const auto& o : objects) {
      bool named = e.name.find("_" + o + "_") != std::string::npos || e.name.ends_with("_" + o);
      if (named && o.size() > e.object.size()) e.object = o;
    }
  }
  return all;
}

using Caller = std::function<void(void*, TovrinHandle, TovrinCoreCallStatus*)>;

TovrinCoreBuffer empty() { return TovrinCoreBuffer{0, 0, nullptr}; }

// A caller for every shape in the header. A result that somehow came back is released.
const std::map<std::string, Caller>& callers() {
  using B = TovrinCoreBuffer;
  using H = TovrinHandle;
  using S = TovrinCoreCallStatus*;
  static const std::map<std::string, Caller> table = {
      {"H(H)", [](void* f, H h, S s) { EXPECT_EQ(reinterpret_cast<H (*)(H, S)>(f)(h, s), nullptr); }},
      {"void(H)", [](void* f, H h, S s) { reinterpret_cast<void (*)(H, S)>(f)(h, s); }},
      {"void(H,B)", [](void* f, H h, S s) { reinterpret_cast<void (*)(H, B, S)>(f)(h, empty(), s); }},
      {"void(H,B,B)",
       [](void* f, H h, S s) { reinterpret_cast<void (*)(H, B, B, S)>(f)(h, empty(), empty(), s); }},
      {"B(H)", [](void* f, H h, S s) { take(reinterpret_cast<B (*)(H, S)>(f)(h, s)); }},
      {"B(H,B)", [](void* f, H h, S s) { take(reinterpret_cast<B (*)(H, B, S)>(f)(h, empty(), s)); }},
      {"B(H,B,B)",
       [](void* f, H h, S s) { take(reinterpret_cast<B (*)(H, B, B, S)>(f)(h, empty(), empty(), s)); }},
      {"B(H,B,B,B)",
       [](void* f, H h, S s) {
         take(reinterpret_cast<B (*)(H, B, B, B, S)>(f)(h, empty(), empty(), empty(), s));
       }},
      {"B(H,B,B,i32)",
       [](void* f, H h, S s) { take(reinterpret_cast<B (*)(H, B, B, int32_t, S)>(f)(h, empty(), empty(), 5, s)); }},
      {"B(H,i8)", [](void* f, H h, S s) { take(reinterpret_cast<B (*)(H, int8_t, S)>(f)(h, 0, s)); }},
      {"i8(H)", [](void* f, H h, S s) { EXPECT_EQ(reinterpret_cast<int8_t (*)(H, S)>(f)(h, s), 0); }},
      {"i32(H)", [](void* f, H h, S s) { EXPECT_EQ(reinterpret_cast<int32_t (*)(H, S)>(f)(h, s), 0); }},
      {"u64(H)", [](void* f, H h, S s) { EXPECT_EQ(reinterpret_cast<uint64_t (*)(H, S)>(f)(h, s), 0u); }},
      {"u64(H,B)",
       [](void* f, H h, S s) { EXPECT_EQ(reinterpret_cast<uint64_t (*)(H, B, S)>(f)(h, empty(), s), 0u); }},
  };
  return table;
}

class HandleKinds : public ::testing::Test {
 protected:
  void SetUp() override {
    CORE_FN(tovrin_core_fn_init_callback_vtable_account_secrets_callback)(&kSessionHostTable);
    SessionHost::get().reset();
    store_ = std::make_unique<StoreHandle>(folder_.file("kinds.sqlite"));
  }

  // One live handle of every object kind.
  std::map<std::string, TovrinHandle> make_handles() {
    std::map<std::string, TovrinHandle> h;
    const std::string db = folder_.file("kinds.sqlite");
    auto st = fresh_status();
    auto keep = [&](const std::string& object, TovrinHandle handle) {
      EXPECT_EQ(st.code, 0) << object << ": " << outcome_of(st).text;
      h[object] = handle;
    };
    uint64_t callback = 100;
    keep("core_mail_store_handle", CORE_FN(tovrin_core_fn_constructor_core_mail_store_handle_open)(arg(db), &st));
    keep("core_mail_session", CORE_FN(tovrin_core_fn_constructor_core_mail_session_new)(
                                  arg(kAccount), arg("imapSmtp"), ++callback, &st));
    keep("core_sync_session", CORE_FN(tovrin_core_fn_constructor_core_sync_session_new)(
                                  arg(db), arg(kAccount), arg("imapSmtp"), ++callback, &st));
#define SESSION(object)                                                                                     \
  keep(#object, CORE_FN(tovrin_core_fn_constructor_##object##_new)(arg(kAccount), arg("imapSmtp"), ++callback, \
                                                                    &st))
    SESSION(core_calendar_session);
    SESSION(core_contact_session);
    SESSION(core_task_session);
    SESSION(core_rules_session);
    SESSION(core_directory_session);
    SESSION(core_out_of_office_session);
#undef SESSION
    keep("core_meeting_session",
         CORE_FN(tovrin_core_fn_constructor_core_meeting_session_new)(arg(kAccount), arg("zoom"), ++callback, &st));
    keep("core_security_scanner", CORE_FN(tovrin_core_fn_constructor_core_security_scanner_new)(&st));
    keep("core_mail_sync_orchestrator",
         CORE_FN(tovrin_core_fn_constructor_core_mail_sync_orchestrator_new)(arg(db), ++callback, &st));
    keep("core_calendar_sync_orchestrator",
         CORE_FN(tovrin_core_fn_constructor_core_calendar_sync_orchestrator_new)(arg(db), ++callback, &st));
    keep("core_contact_sync_orchestrator",
         CORE_FN(tovrin_core_fn_constructor_core_contact_sync_orchestrator_new)(arg(db), ++callback, &st));
    return h;
  }

  TestFolder folder_;
  std::unique_ptr<StoreHandle> store_;
};

TEST_F(HandleKinds, EveryExportRefusesAHandleOfEveryOtherKind) {
  const auto exports = handle_exports();
  auto handles = make_handles();
  std::set<std::string> objects;
  for (const auto& e : exports) objects.insert(e.object);
  ASSERT_EQ(objects.size(), handles.size()) << "an object kind without a handle in this test";
  for (const auto& o : objects) ASSERT_TRUE(handles.count(o)) << o;

  int calls = 0;
  for (const auto& e : exports) {
    auto caller = callers().find(e.shape);
    ASSERT_NE(caller, callers().end()) << e.name << " has a shape without a caller here: " << e.shape;
    void* fn = CoreLibrary::get().symbol(e.name.c_str());
    ASSERT_NE(fn, nullptr) << e.name;
    for (const auto& [object, handle] : handles) {
      if (object == e.object) continue;
      auto st = fresh_status();
      caller->second(fn, handle, &st);
      auto o = outcome_of(st);
      EXPECT_EQ(o.code, 2) << e.name << " with a " << object;
      EXPECT_EQ(o.text, "object handle of another type") << e.name << " with a " << object;
      ++calls;
    }
  }
  EXPECT_EQ(calls, static_cast<int>(exports.size() * (handles.size() - 1)));

  // Nothing was taken from the handles: each still works and is freed once, cleanly.
  for (const auto& [object, handle] : handles) {
    auto clone = reinterpret_cast<TovrinHandle (*)(TovrinHandle, TovrinCoreCallStatus*)>(
        CoreLibrary::get().symbol(("tovrin_core_fn_clone_" + object).c_str()));
    auto release = reinterpret_cast<void (*)(TovrinHandle, TovrinCoreCallStatus*)>(
        CoreLibrary::get().symbol(("tovrin_core_fn_free_" + object).c_str()));
    auto st = fresh_status();
    EXPECT_EQ(clone(handle, &st), handle) << object;
    release(handle, &st);
    release(handle, &st);
    EXPECT_EQ(outcome_of(st).code, 0) << object;
  }
}

TEST_F(HandleKinds, ANullHandleIsAnErrorForEveryExport) {
  for (const auto& e : handle_exports()) {
    auto caller = callers().find(e.shape);
    ASSERT_NE(caller, callers().end()) << e.shape;
    auto st = fresh_status();
    caller->second(CoreLibrary::get().symbol(e.name.c_str()), nullptr, &st);
    auto o = outcome_of(st);
    EXPECT_EQ(o.code, 2) << e.name;
    EXPECT_EQ(o.text, "assertion failed: !ptr.is_null() (null object handle)") << e.name;
  }
}

// Text arguments are UTF-8 like the strings inside records; other bytes never reach the store.
TEST_F(HandleKinds, TextArgumentsThatAreNotUtf8AreRefused) {
  auto st = fresh_status();
  auto r = CORE_FN(tovrin_core_fn_method_core_mail_store_handle_list_mailboxes_json)(store_->ref(),
                                                                                    arg("acc\xff" "ount"), &st);
  auto o = outcome_of(st, r);
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.text, "Failed to convert arg 'account_id': invalid utf-8 sequence of 1 bytes from index 3");

  r = CORE_FN(tovrin_core_fn_func_validate_smtp_mailbox_json)(arg("a@b.example\xc3"), &st);
  o = outcome_of(st, r);
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.text, "Failed to convert arg 'address': incomplete utf-8 byte sequence from index 11");
}

}  // namespace
