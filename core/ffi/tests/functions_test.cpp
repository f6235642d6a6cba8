// The free functions through the real shared library.
#include "core_library.hpp"

using namespace tovrin_ffi_test;

namespace {

Outcome smtp(const std::string& address) {
  auto st = fresh_status();
  auto r = CORE_FN(tovrin_core_fn_func_validate_smtp_mailbox_json)(arg(address), &st);
  return outcome_of(st, r);
}

Outcome imap(const std::string& value, const std::string& context) {
  auto st = fresh_status();
  auto r = CORE_FN(tovrin_core_fn_func_validate_imap_wire_string_json)(arg(value), arg(context), &st);
  return outcome_of(st, r);
}

TEST(Validation, SmtpMailbox) {
  struct Case {
    std::string in;
    int code;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"  ann@example.invalid \t", 0, "ann@example.invalid"},
      {"\t\n", 1, "empty address"},
      {"Ann <ann@example.invalid>", 1, "SMTP address contains forbidden character"},
      {"ann@example.invalid\r\nRCPT TO:<x@y>", 1, "SMTP address contains forbidden character"},
      {"not an address at all", 0, "not an address at all"},
  };
  for (const auto& c : cases) {
    auto a = smtp(c.in);
    EXPECT_EQ(a.code, c.code) << c.in;
    EXPECT_EQ(a.text, c.text) << c.in;
    if (a.code == 1) {
      EXPECT_EQ(a.index, 2) << "ParseFailed";
    }
  }
}

TEST(Validation, ImapWireString) {
  auto empty = imap("", "mailbox name");
  EXPECT_EQ(empty.code, 1);
  EXPECT_EQ(empty.text, "empty mailbox name");
  auto lf = imap("a\nb", "mailbox name");
  EXPECT_EQ(lf.text, "mailbox name contains forbidden character");
  auto nul = imap(std::string("a\0b", 3), "flag");
  EXPECT_EQ(nul.text, "flag contains forbidden character");
  EXPECT_EQ(imap("   ", "x").text, "   ");
  EXPECT_EQ(imap("Entwürfe \"q\" \\", "x").text, "Entwürfe \"q\" \\");
}

TEST(MergeFunctions, PreservedLocalMetadata) {
  const std::string account = "6f1c2a7e-0d4b-4b8e-9a51-3c1f2e4d5a60";
  auto st = fresh_status();
  auto r = CORE_FN(tovrin_core_fn_func_with_preserved_local_metadata_json)(arg("{\"incoming\":{}}"), &st);
  auto missing = outcome_of(st, r);
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.index, 2);
  EXPECT_EQ(missing.text.find("json: "), std::string::npos) << "no prefix: " << missing.text;
  EXPECT_EQ(missing.text.find("UUID"), std::string::npos) << missing.text;

  st = fresh_status();
  r = CORE_FN(tovrin_core_fn_func_with_preserved_local_metadata_json)(arg("[] x"), &st);
  EXPECT_EQ(outcome_of(st, r).code, 1);
}

TEST(MailboxFunctions, FolderRulesOfEachMailboxInOrder) {
  const std::string account = "6f1c2a7e-0d4b-4b8e-9a51-3c1f2e4d5a60";
  const auto box = [&](const std::string& id, const std::string& role) {
    return R"({"id":{"accountId":")" + account + R"(","providerMailboxId":")" + id + R"("},"accountId":")" +
           account + R"(","providerMailboxId":")" + id + R"(","name":"x","role":")" + role +
           R"(","unreadCount":0,"totalCount":0})";
  };
  const auto rules = [](bool empty, bool mutable_, bool gmail) {
    return std::string(R"({"supportsServerEmpty":)") + (empty ? "true" : "false") + R"(,"isUserMutableFolder":)" +
           (mutable_ ? "true" : "false") + R"(,"isGmailSystemLabelId":)" + (gmail ? "true" : "false") + "}";
  };
  struct Case {
    std::string id, role;
    bool empty, mutable_, gmail;
  };
  const std::vector<Case> cases = {
      {"Projects", "custom", true, true, false},    {"", "custom", true, true, false},
      {"local-outbox", "custom", false, false, false}, {"Local-Outbox", "custom", true, true, false},
      {"ewsdf:inbox", "custom", false, false, false}, {"EWSDF:inbox", "custom", true, true, false},
      {"category_travel", "custom", false, false, true}, {"CATEGORY", "custom", true, true, false},
      {"Starred", "custom", false, false, true},    {"INBOX", "inbox", false, false, true},
      {"Archive", "archive", false, false, false},  {"local-outbox", "outbox", true, false, false},
      {"Trash", "trash", true, false, true},
  };
  std::string input = "[", expected = "[";
  for (const auto& c : cases) {
    if (input.size() > 1) input += ',', expected += ',';
    input += box(c.id, c.role);
    expected += rules(c.empty, c.mutable_, c.gmail);
  }
  input += ']', expected += ']';
  auto st = fresh_status();
  auto r = CORE_FN(tovrin_core_fn_func_mailbox_folder_rules_json)(arg(input), &st);
  auto answered = outcome_of(st, r);
  EXPECT_EQ(answered.code, 0) << answered.text;
  EXPECT_EQ(answered.text, expected);

  for (const std::string& bad : std::vector<std::string>{R"([{"role":"custom"}])", "[" + box("a", "Custom") + "]", "{}"}) {
    st = fresh_status();
    r = CORE_FN(tovrin_core_fn_func_mailbox_folder_rules_json)(arg(bad), &st);
    auto failed = outcome_of(st, r);
    EXPECT_EQ(failed.code, 1) << bad;
    EXPECT_EQ(failed.index, 2) << bad;
  }
}

}  // namespace
