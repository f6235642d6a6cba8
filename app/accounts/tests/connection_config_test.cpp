// The stored forms of the IMAP and SMTP settings: what is written, what reads back, what not.
#include "tovrin_app_accounts/connection_config.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tovrin_app {
namespace {

ImapConnectionConfig form(MailAuthenticationMethod method) {
  ImapConnectionConfig c;
  c.hostname = "imap.example.test";
  c.port = 993;
  c.useTLS = true;
  c.username = "me";
  c.password = "never stored";
  c.authenticationMethod = method;
  return c;
}

TEST(ConnectionConfig, ImapRecordCarriesNoPasswordAndTheSmtpServerForTheCore) {
  SmtpConnectionConfig smtp = form(MailAuthenticationMethod::password);
  smtp.hostname = "smtp.example.test";
  smtp.port = 465;
  const auto json = nlohmann::json::parse(encodeImapConfig(form(MailAuthenticationMethod::password), smtp));
  EXPECT_EQ(json, (nlohmann::json{{"hostname", "imap.example.test"},
                                  {"port", 993},
                                  {"useTLS", true},
                                  {"username", "me"},
                                  {"smtpHost", "smtp.example.test"},
                                  {"smtpPort", 465},
                                  {"smtpUseTls", true}}));
  EXPECT_EQ(encodeImapConfig(form(MailAuthenticationMethod::password), std::nullopt).find("never stored"),
            std::string::npos);
}

TEST(ConnectionConfig, ReadsBackWhatWasWrittenAndRefusesOtherText) {
  struct Case {
    std::string json;
    std::optional<PersistedConnectionConfig> expected;
  };
  const std::vector<Case> cases{
      {encodeSmtpConfig(form(MailAuthenticationMethod::password)),
       PersistedConnectionConfig{"imap.example.test", 993, true, "me", std::nullopt}},
      {encodeSmtpConfig(form(MailAuthenticationMethod::xoauth2)),
       PersistedConnectionConfig{"imap.example.test", 993, true, "me", "xoauth2"}},
      {R"({"hostname":"h","port":143,"username":"u"})", PersistedConnectionConfig{"h", 143, true, "u", std::nullopt}},
      {R"({"hostname":"h","port":"143","username":"u"})", std::nullopt},
      {R"({"hostname":"h","username":"u"})", std::nullopt},
      {R"({"hostname":"h","port":1,"username":"u","useTLS":"yes"})", std::nullopt},
      {"not json", std::nullopt},
      {"[]", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeConnectionConfig(c.json), c.expected) << c.json;
}

}  // namespace
}  // namespace tovrin_app
