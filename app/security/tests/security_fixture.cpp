/*
 * Builds the store, settings and messages that the security tests run on. The constructor opens
 * both files in a temporary folder, keeps the API key in memory and adds one account with its
 * inbox. Tests then make plain messages or ones whose bodies come from fixture files, and can
 * count the scan results written through the recorded store calls.
 */
#include "security_fixture.hpp"

#include <fstream>
#include <sstream>
#include "test_paths.hpp"

namespace security_test {

// Members initialize in the order the header declares them: the folder before the preferences in
// it, and the real store before the reference to it. Reordering them there would break this.
Fixture::Fixture()
    : prefs(std::make_unique<Preferences>(QString::fromStdString((dir.path() / "settings.json").string()))),
      settings(std::make_unique<SecuritySettingsStore>(*prefs)),
      store(*real.store),
      account(*Uuid::parse("0000000A-0000-4000-8000-00000000000A")),
      inbox(account, "INBOX") {
  // Both lambdas capture this, so the fixture must stay at one address. An empty key clears the
  // slot.
  settings->setApiKeySlotForTesting({[this] { return apiKey; }, [this](const QString& k) {
                                       apiKey = k.isEmpty() ? std::nullopt : std::optional<QString>(k);
                                     }});
  Account a;
  a.id = account;
  a.displayName = "Test";
  a.emailAddress = "me@example.test";
  a.providerType = ProviderType::imapSmtp;
  a.authType = AuthType::usernamePassword;
  store.upsertAccount(a);
  store.upsertMailbox(Mailbox(std::nullopt, account, "INBOX", "INBOX", MailboxRole::inbox));
}

// The search words lack their first letter so that either case matches, as in phishing and
// Phishing.
std::size_t Fixture::scanWrites() const {
  std::size_t n = 0;
  for (const auto& call : real.handle->calls())
    if (call.operation.find("hishing") != std::string::npos && call.operation.find("psert") != std::string::npos) ++n;
  return n;
}

// Binary mode keeps line endings as stored. A file that cannot be opened yields empty text.
std::string fixtureText(const std::string& relative) {
  std::ifstream in(std::string(TOVRIN_FIXTURES_DIR) + "/" + relative, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

Message message(const AccountID& account, const MailboxID& mailbox, const std::string& id, std::int64_t receivedAt) {
  Message m(account, id);
  m.mailboxIds = {mailbox};
  m.from = MailAddress{std::string("Sender"), "sender@example.test"};
  m.to = {MailAddress{std::nullopt, "me@example.test"}};
  m.subject = "Subject " + id;
  m.receivedAt = instantFromUnixSeconds(receivedAt);
  m.bodyPlain = "Body of " + id;
  m.storeHasBodyPayload = true;
  m.attachmentMetadataConfirmed = true;
  return m;
}

Message fixtureMessage(const AccountID& account, const MailboxID& mailbox, const std::string& name, const std::string& id) {
  Message m = message(account, mailbox, id, 1700000000);
  m.bodyPlain = fixtureText("mime/phishing/" + name + ".txt");
  m.bodyHtml = SharedText(fixtureText("mime/phishing/" + name + ".html"));
  // The display name shows one address, the mail comes from another domain, and replies go to a
  // third. Other names get the matching shop sender.
  if (name == "phish_bank") {
    m.from = MailAddress{std::string("Example Bank security@example-bank.com"), "alerts@notify-mailer.example.net"};
    m.replyTo = {MailAddress{std::nullopt, "support@verify-now.example.ru"}};
  } else {
    m.from = MailAddress{std::string("Example Shop"), "news@example-shop.co.uk"};
  }
  return m;
}

}  // namespace security_test
