// CoreMailSession through the real shared library: construction and fault rules without a
// server, then the typed methods and the named operations end to end against the real
// Dovecot and SMTP peers, with secrets and settings served through the callback table.
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "core_library.hpp"
#include "tovrin_test/dovecot_peer.hpp"
#include "tovrin_test/smtp_sink.hpp"

using namespace tovrin_ffi_test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr const char* kAccount = "6f1c2a7e-0d4b-4b8e-9a51-3c1f2e4d5a60";
constexpr const char* kPassword = "s3cret pass";

// The application: secrets and settings from maps; every lookup is recorded.
struct Host {
  // The two-thread test lets lookups overlap, so the callbacks touch the maps and vectors only
  // under this lock.
  std::mutex mu;
  std::map<std::string, std::string> secrets;
  std::map<std::string, std::string> config;
  // While set, a lookup is still recorded but then ends with call status 2 in place of an answer.
  bool fail_lookups = false;
  // One entry per lookup in order of arrival, the kind and the key joined by a colon, as in
  // "secret:imap".
  std::vector<std::string> calls;
  // Callback handles the library has given back. Repeats are kept, so counting a number shows
  // whether it came back the right number of times.
  std::vector<uint64_t> freed;
} host;

void release(TovrinCoreBuffer b) {
  auto st = fresh_status();
  CORE_FN(tovrin_core_buffer_free)(b, &st);
}

// Shared body of both lookup callbacks. A key that is not in the map is no error: the answer is an
// encoded none and the status stays as it came. Only fail_lookups makes the call itself fail, and
// then the result buffer is left unwritten.
void lookup(const std::map<std::string, std::string>& from, const char* what, TovrinString key,
            TovrinCoreBuffer* result, TovrinCoreCallStatus* st) {
  std::string k = take(key);
  std::lock_guard lock(host.mu);
  host.calls.push_back(std::string(what) + ":" + k);
  if (host.fail_lookups) {
    st->code = 2;
    st->error_buf = arg("unknown callback handle");
    return;
  }
  auto it = from.find(k);
  *result = arg(it == from.end() ? none() : some(it->second));
}
// The handle is ignored because the one global host serves every session; the numbers passed to
// the constructors matter only when they come back in record_free. The map goes on by reference,
// so its content is first read inside lookup, under the lock.
void load_secret(uint64_t, TovrinString key, TovrinCoreBuffer* r, TovrinCoreCallStatus* st) {
  lookup(host.secrets, "secret", key, r, st);
}
void load_config(uint64_t, TovrinString key, TovrinCoreBuffer* r, TovrinCoreCallStatus* st) {
  lookup(host.config, "config", key, r, st);
}
// The three no_ callbacks refuse their call. The argument buffers belong to the callback, so each
// one is freed even though nothing reads it, and the answer is status 2 without a text.
void no_post(uint64_t, TovrinString a, TovrinString b, TovrinString c, TovrinString d, TovrinCoreBuffer*,
             TovrinCoreCallStatus* st) {
  for (auto x : {a, b, c, d}) release(x);
  st->code = 2;
}
void no_eas(uint64_t, TovrinString a, TovrinString b, TovrinBytes c, TovrinCoreBuffer*, TovrinCoreCallStatus* st) {
  // The braced list compiles only because the string, bytes and optional types are one and the
  // same buffer type, so a single release serves them all.
  for (auto x : {a, b, c}) release(x);
  st->code = 2;
}
void no_bearer(uint64_t, TovrinString a, TovrinString b, TovrinString c, TovrinOptionalBytes d, TovrinString e,
               TovrinOptionalString f, TovrinCoreBuffer*, TovrinCoreCallStatus* st) {
  for (auto x : {a, b, c, d, e, f}) release(x);
  st->code = 2;
}
void record_free(uint64_t h) {
  std::lock_guard lock(host.mu);
  host.freed.push_back(h);
}
// The entries are positional and must keep the order of the struct's fields. The library is given
// the address of this table, so it has to outlive the sessions, which a namespace constant does.
const TovrinAccountSecretsCallbackVTable kTable{load_secret, load_config, no_post, no_eas, no_bearer, record_free, nullptr, nullptr};

// A session handle with the calls the tests make; each call clones first, as the
// application does.
class Session {
 public:
  // With out set, the caller receives the handle and must free it. Without it, a session that was
  // built is freed at once, which also sends its callback handle back. A failed construction
  // yields null and leaves nothing to free.
  static Outcome create(const std::string& account, const std::string& type, uint64_t callback,
                        TovrinHandle* out = nullptr) {
    auto st = fresh_status();
    auto h = CORE_FN(tovrin_core_fn_constructor_core_mail_session_new)(arg(account), arg(type), callback, &st);
    if (out != nullptr) *out = h;
    else if (h != nullptr) free_handle(h);
    return outcome_of(st);
  }
  Session(const std::string& type, uint64_t callback) {
    // The handle is stored before the code is compared, and a mismatch records a failure without
    // stopping the test.
    EXPECT_EQ(create(kAccount, type, callback, &h_).code, 0);
  }
  ~Session() { free_handle(h_); }
  // A copy would share h_, and both destructors would free the same reference.
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  static void free_handle(TovrinHandle h) {
    auto st = fresh_status();
    CORE_FN(tovrin_core_fn_free_core_mail_session)(h, &st);
  }
  // A method call uses up the reference it is given, so each call gets a new clone and h_ stays
  // valid until the destructor. Passing h_ itself would leave the session with a spent handle.
  TovrinHandle ref() const {
    auto st = fresh_status();
    return CORE_FN(tovrin_core_fn_clone_core_mail_session)(h_, &st);
  }

  // The pattern of the methods below: a new status per call, a cloned handle, then outcome_of
  // joins the status and the returned buffer. Move, flags and remove return no buffer and are
  // judged by the status alone.
  Outcome list() const {
    auto st = fresh_status();
    auto r = CORE_FN(tovrin_core_fn_method_core_mail_session_list_mailboxes_json)(ref(), &st);
    return outcome_of(st, r);
  }
  // The token always travels as an encoded optional, so a missing one is a real none and not an
  // empty string. The tests here leave it out and expect the folder's whole content each time.
  Outcome sync(const std::string& mailbox, const std::optional<std::string>& token = std::nullopt) const {
    auto st = fresh_status();
    auto r = CORE_FN(tovrin_core_fn_method_core_mail_session_sync_mailbox_json)(
        ref(), arg(mailbox), arg(token ? some(*token) : none()), &st);
    return outcome_of(st, r);
  }
  Outcome fetch(const std::string& id) const {
    auto st = fresh_status();
    auto r = CORE_FN(tovrin_core_fn_method_core_mail_session_fetch_message_json)(ref(), arg(id), &st);
    return outcome_of(st, r);
  }
  Outcome send(const std::string& draft) const {
    auto st = fresh_status();
    auto r = CORE_FN(tovrin_core_fn_method_core_mail_session_send_message_json)(ref(), arg(draft), &st);
    return outcome_of(st, r);
  }
  Outcome move(const std::string& id, const std::string& target) const {
    auto st = fresh_status();
    CORE_FN(tovrin_core_fn_method_core_mail_session_move_message_json)(ref(), arg(id), arg(target), &st);
    return outcome_of(st);
  }
  // The JSON array is the complete new set, not a change to the old one: sending [] after
  // ["read","starred"] takes the read mark away again.
  Outcome flags(const std::string& id, const std::string& flags) const {
    auto st = fresh_status();
    CORE_FN(tovrin_core_fn_method_core_mail_session_update_flags_json)(ref(), arg(id), arg(flags), &st);
    return outcome_of(st);
  }
  Outcome remove(const std::string& id) const {
    auto st = fresh_status();
    CORE_FN(tovrin_core_fn_method_core_mail_session_delete_message_json)(ref(), arg(id), &st);
    return outcome_of(st);
  }
  Outcome invoke(const std::string& op, const std::string& payload) const {
    auto st = fresh_status();
    auto r = CORE_FN(tovrin_core_fn_method_core_mail_session_invoke_json)(ref(), arg(op), arg(payload), &st);
    return outcome_of(st, r);
  }

 private:
  TovrinHandle h_ = nullptr;
};

// Returns JSON text, ready to be an argument by itself. To nest it in a larger payload it must be
// parsed first, or it would go in as a quoted string.
std::string box(const std::string& name) {
  return json{{"accountId", kAccount}, {"providerMailboxId", name}}.dump();
}
// Ids written by hand in the tests have the form folder, colon, number, such as INBOX:1.
std::string msg(const std::string& id) { return json{{"accountId", kAccount}, {"providerMessageId", id}}.dump(); }

class MailSessionTest : public ::testing::Test {
 protected:
  // The host is one global shared by all tests, so it is emptied before each. The mail servers are
  // not: what a test leaves in a folder is still there for the next one, so tests that count
  // messages need folders of their own.
  void SetUp() override {
    CORE_FN(tovrin_core_fn_init_callback_vtable_account_secrets_callback)(&kTable);
    std::lock_guard lock(host.mu);
    host.secrets.clear();
    host.config.clear();
    host.fail_lookups = false;
    host.calls.clear();
    host.freed.clear();
  }
  // Returns a copy made under the lock, so a test can inspect it while lookups go on.
  std::vector<std::string> calls() {
    std::lock_guard lock(host.mu);
    return host.calls;
  }
};

// The four ids are spellings of the same account id: upper case, without hyphens, in braces and as
// a URN. All of them must be accepted.
TEST_F(MailSessionTest, ConstructionReadsTheIdThenTheKindAndAsksNothing) {
  for (const char* id : {"6F1C2A7E-0D4B-4B8E-9A51-3C1F2E4D5A60", "6f1c2a7e0d4b4b8e9a513c1f2e4d5a60",
                         "{6f1c2a7e-0d4b-4b8e-9a51-3c1f2e4d5a60}", "urn:uuid:6f1c2a7e-0d4b-4b8e-9a51-3c1f2e4d5a60"}) {
    EXPECT_EQ(Session::create(id, "imapSmtp", 1).code, 0) << id;
  }
  for (const char* type : {"microsoftGraph", "gmail", "exchangeEws"}) EXPECT_EQ(Session::create(kAccount, type, 1).code, 0);

  // Exact names only; an escape sequence stays literal text.
  for (const char* type : {"Gmail", " gmail", "imapsmtp", "\\u0067mail", "gmail\"", ""}) {
    auto a = Session::create(kAccount, type, 2);
    EXPECT_EQ(a.code, 1) << type;
    // Code 1 is an error the interface declares, and the index tells its case: 1 for an argument
    // that can't be read, 2 for a failure of the provider. Code 2 is an internal error and has no
    // case.
    EXPECT_EQ(a.index, 1) << type;
    EXPECT_NE(a.text.find("line 1 column"), std::string::npos) << a.text;
  }
  auto a = Session::create(kAccount, "Gmail", 3);
  // rfind with start position 0 can match only at the beginning, so a result of 0 means "starts
  // with". The same form is used further down.
  EXPECT_EQ(a.text.rfind("unknown variant `Gmail`", 0), 0u) << a.text;

  // The account id is read first.
  auto both = Session::create("not-a-uuid", "Gmail", 4);
  // A bad id and a bad type give the same code and index, so only the text shows which was read
  // first: it must not speak of a variant.
  EXPECT_EQ(both.code, 1);
  EXPECT_EQ(both.index, 1);
  EXPECT_EQ(both.text.find("variant"), std::string::npos) << both.text;
  EXPECT_EQ(both.text.find("UUID parsing failed"), std::string::npos) << both.text;

  EXPECT_TRUE(calls().empty());
  // Every handle went back: the successful sessions at free, the failed ones at once.
  std::vector<uint64_t> freed = host.freed;
  // Handle 1 went to four id spellings and three account types, which makes 7. Handle 2 went to
  // the six wrong names, and handle 4 to the one call with both faults.
  EXPECT_EQ(std::count(freed.begin(), freed.end(), 1u), 7);
  EXPECT_EQ(std::count(freed.begin(), freed.end(), 2u), 6);
  EXPECT_EQ(std::count(freed.begin(), freed.end(), 4u), 1);

  // Freeing a null handle is reported as an internal error and does not end the process.
  auto st = fresh_status();
  CORE_FN(tovrin_core_fn_free_core_mail_session)(nullptr, &st);
  EXPECT_EQ(st.code, 2);
  internal_message(st);
}

// Builds the account up piece by piece, so each step fails one stage later: the arguments, then
// the missing settings, then the missing password, then a lookup that itself fails.
TEST_F(MailSessionTest, FaultsWithoutAServer) {
  Session imap("imapSmtp", 10);

  // Arguments are read before the provider is built: no settings lookup happens.
  auto bad_target = imap.move(msg("INBOX:1"), "{\"accountId\":\"x\"}");
  EXPECT_EQ(bad_target.code, 1);
  EXPECT_EQ(bad_target.index, 1);
  auto bad_flag = imap.flags(msg("INBOX:1"), "[\"read\",\"urgent\"]");
  EXPECT_EQ(bad_flag.index, 1);
  EXPECT_NE(bad_flag.text.find("unknown variant `urgent`"), std::string::npos) << bad_flag.text;
  auto bad_id = imap.fetch("{\"providerMessageId\":\"INBOX:1\"}");
  // The text is 31 characters long, and the missing field is noticed only at the closing brace,
  // hence column 31.
  EXPECT_EQ(bad_id.text, "missing field `accountId` at line 1 column 31");
  // A fetch that stores writes only into a store this program holds open, and only the
  // session's own account's messages: refused before any server or file is touched.
  const std::string elsewhere = (std::filesystem::temp_directory_path() / "not-opened.sqlite").string();
  // A well-formed id of another account, so the refusal can't come from parsing. The first pair
  // below has the right account and a store that isn't open, the second is wrong in both.
  const std::string other = json{{"accountId", "11111111-2222-4333-8444-555555555555"}, {"providerMessageId", "INBOX:1"}}.dump();
  for (const auto& [id, store] : {std::pair{msg("INBOX:1"), elsewhere}, std::pair{other, elsewhere}}) {
    // The id is JSON already and is put in as it is. The path is a plain string, so it goes
    // through json to be quoted and escaped.
    auto refused = imap.invoke("fetchAndStoreMessage", "{\"messageId\":" + id + ",\"storePath\":" + json(store).dump() + "}");
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.index, 1) << refused.text;
  }
  // Opening a SQLite store usually creates its file, so the absence of the file shows that the
  // refusal came first.
  EXPECT_FALSE(std::filesystem::exists(elsewhere));
  EXPECT_TRUE(calls().empty());

  // No settings: every call fails with the settings error, named operations too.
  for (const auto& a : {imap.list(), imap.sync(box("INBOX")), imap.invoke("noSuchOperation", "not json")}) {
    // The unknown operation with a broken payload gives this error too: the settings are read
    // before the operation name or the payload is looked at.
    EXPECT_EQ(a.code, 1);
    EXPECT_EQ(a.index, 2);
    EXPECT_EQ(a.text, "missing config key imap");
  }
  // The settings are complete now, and only the password is missing. The expected text is about
  // signing in and not about a connection, so port 1 is not what ends the call.
  host.config["imap"] = R"({"host":"127.0.0.1","port":1,"username":"tester"})";
  auto no_password = imap.list();
  EXPECT_EQ(no_password.index, 2);
  EXPECT_EQ(no_password.text, "Sign in failed or expired. Reconnect this account in Settings.");
  // With no password found, the key imap is the last one asked for.
  EXPECT_EQ(calls().back(), "secret:imap");

  // A host that fails a lookup ends the call as an internal error, not a declared one.
  host.fail_lookups = true;
  auto failed = imap.list();
  EXPECT_EQ(failed.code, 2);
  // The quoted reason is the text that lookup put into the error buffer, wrapped by the library.
  EXPECT_EQ(failed.text, "Callback interface failure: unexpected callback error (reason: \"unknown callback handle\")");
  host.fail_lookups = false;

  // Every kind has its provider: an Exchange account without settings reports them, and a
  // Graph or Gmail account without a token fails at sign-in before any request.
  host.secrets.clear();
  host.config.clear();
  Session ews("exchangeEws", 11);
  for (const auto& a : {ews.list(), ews.invoke("discoverCapabilities", "")}) {
    EXPECT_EQ(a.code, 1);
    EXPECT_EQ(a.index, 2);
    EXPECT_EQ(a.text, "missing config key ews");
  }
  for (const char* type : {"gmail", "microsoftGraph"}) {
    Session other(type, 11);
    auto a = other.list();
    EXPECT_EQ(a.code, 1) << type;
    EXPECT_EQ(a.index, 2) << type;
    EXPECT_EQ(a.text, "Sign in failed or expired. Reconnect this account in Settings.") << type;
  }
}

// ---- against the real peers -------------------------------------------------------------

struct Peers {
  std::unique_ptr<tovrin_test::DovecotPeer> imap;
  std::unique_ptr<tovrin_test::SmtpSink> smtp;
  // The combined CA file that SSL_CERT_FILE names.
  fs::path trust;
};

// Both peers make their own CA; the core's TLS clients are pointed at both through
// OpenSSL's SSL_CERT_FILE.
Peers& peers() {
  static Peers p = [] {
    Peers q;
    tovrin_test::DovecotPeer::Options io;
    io.password = kPassword;
    q.imap = std::make_unique<tovrin_test::DovecotPeer>(io);
    tovrin_test::SmtpSink::Options so;
    // The account has one user name and one password for both protocols, so the SMTP peer must
    // accept what the IMAP peer accepts.
    so.user = q.imap->user();
    so.password = kPassword;
    q.smtp = std::make_unique<tovrin_test::SmtpSink>(so);
    // The process id keeps test programs that run at the same time from writing to each other's
    // file.
    q.trust = fs::temp_directory_path() / ("tovrin_ffi_trust_" + std::to_string(::getpid()) + ".pem");
    // The stream closes when the lambda returns, so the file is complete before peers() hands
    // anything out.
    std::ofstream out(q.trust);
    for (const auto& f : {q.imap->ca_file(), q.smtp->ca_file()}) {
      std::ifstream in(f);
      // The added line break keeps the end line of one certificate apart from the begin line of
      // the next, even if a file lacks its last newline.
      out << in.rdbuf() << "\n";
    }
    ::setenv("SSL_CERT_FILE", q.trust.c_str(), 1);
    return q;
  }();
  return p;
}

// SetUp empties the host, so each test that needs the servers calls this after it. The peers are
// fetched before the lock is taken, so their slow first start does not happen while lookups are
// locked out.
void serve_account() {
  auto& p = peers();
  json config{{"host", p.imap->host()},
              {"port", p.imap->tls_port()},
              {"username", p.imap->user()},
              {"smtpHost", p.smtp->host()},
              {"smtpPort", p.smtp->tls_port()}};
  std::lock_guard lock(host.mu);
  host.config["imap"] = config.dump();
  host.secrets["imap_password"] = kPassword;
}

std::string mail(const std::string& subject) {
  return "From: Ann <ann@example.org>\r\nTo: tester@example.org\r\nSubject: " + subject +
         "\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\nMessage-ID: <" + subject +
         "@example.org>\r\n\r\nBody of " + subject + "\r\n";
}

// A failed sync also returns an empty list. The EXPECT is what keeps a caller that checks for an
// empty folder from passing on such a failure.
std::vector<json> messages_of(const Outcome& synced) {
  EXPECT_EQ(synced.code, 0) << synced.text;
  if (synced.code != 0) return {};
  return json::parse(synced.text).at("messages").get<std::vector<json>>();
}

// The pointer points into the given list, so the list must be a named variable that stays
// unchanged while the result is used. Null means no message has that subject; of several, the
// first wins.
const json* find_message(const std::vector<json>& list, const std::string& subject) {
  for (const auto& m : list)
    if (m.at("subject") == subject) return &m;
  return nullptr;
}

bool has_flag(const json& m, const std::string& flag) {
  for (const auto& f : m.at("flags"))
    if (f == flag) return true;
  return false;
}

// One account goes through its whole life in order, and later counts build on earlier steps. They
// hold because no other test here puts mail into INBOX or Archive.
TEST_F(MailSessionTest, SendsListsSyncsFetchesFlagsMovesAndDeletesOnTheServers) {
  auto& p = peers();
  p.imap->seed_message("INBOX", mail("first"));
  p.imap->seed_message("INBOX", mail("second"));
  p.imap->seed_message("Archive", mail("kept"));
  serve_account();
  Session s("imapSmtp", 20);

  auto listed = s.list();
  ASSERT_EQ(listed.code, 0) << listed.text;
  std::vector<std::string> names;
  for (const auto& b : json::parse(listed.text)) names.push_back(b.at("providerMailboxId"));
  EXPECT_NE(std::find(names.begin(), names.end(), "INBOX"), names.end()) << listed.text;
  EXPECT_NE(std::find(names.begin(), names.end(), "Archive"), names.end()) << listed.text;

  // Two threads on one session: each call has its own runtime, context and provider.
  Outcome a1, a2;
  // Each thread writes only its own outcome, and both are joined before the results are read.
  // Nothing changes on the server meanwhile, so the two answers must be equal to the letter.
  std::thread t1([&] { a1 = s.list(); });
  std::thread t2([&] { a2 = s.list(); });
  t1.join();
  t2.join();
  EXPECT_EQ(a1.code, 0) << a1.text;
  EXPECT_EQ(a1.text, a2.text);

  auto synced = s.sync(box("INBOX"));
  ASSERT_EQ(synced.code, 0) << synced.text;
  // Checked on the raw text, since parsing would hide the order of the keys, which is part of the
  // format: messages first, the removed ids last.
  EXPECT_EQ(synced.text.rfind("{\"messages\":[", 0), 0u);
  EXPECT_NE(synced.text.find(",\"next_sync_token\":"), std::string::npos);
  EXPECT_NE(synced.text.find(",\"removed_provider_message_ids\":[]}"), std::string::npos);
  auto inbox = messages_of(synced);
  ASSERT_EQ(inbox.size(), 2u);
  const json* first = find_message(inbox, "first");
  const json* second = find_message(inbox, "second");
  ASSERT_TRUE(first && second);
  // The ids are copied out as strings, because first and second point into inbox.
  std::string first_id = first->at("providerMessageId");
  std::string second_id = second->at("providerMessageId");
  EXPECT_FALSE(has_flag(*first, "read"));

  auto fetched = s.fetch(msg(first_id));
  ASSERT_EQ(fetched.code, 0) << fetched.text;
  EXPECT_EQ(json::parse(fetched.text).at("bodyPlain").get<std::string>().find("Body of first"), 0u);

  ASSERT_EQ(s.flags(msg(first_id), R"(["read","starred"])").code, 0);
  auto resynced = messages_of(s.sync(box("INBOX")));
  auto flagged = find_message(resynced, "first");
  ASSERT_NE(flagged, nullptr);
  EXPECT_TRUE(has_flag(*flagged, "read"));
  ASSERT_EQ(s.flags(msg(first_id), "[]").code, 0);
  // Assigning to resynced ends the life of the messages flagged pointed to, so it is looked up
  // again before use.
  resynced = messages_of(s.sync(box("INBOX")));
  flagged = find_message(resynced, "first");
  ASSERT_NE(flagged, nullptr);
  EXPECT_FALSE(has_flag(*flagged, "read"));

  ASSERT_EQ(s.move(msg(first_id), box("Archive")).code, 0);
  // Archive held the seeded "kept" and now has "first" as well, which makes 2. INBOX started with
  // two, loses one to the move and one to the deletion, and must end empty.
  EXPECT_EQ(messages_of(s.sync(box("Archive"))).size(), 2u);
  ASSERT_EQ(s.remove(msg(second_id)).code, 0);
  EXPECT_TRUE(messages_of(s.sync(box("INBOX"))).empty());

  // A refusal of the server reaches the caller as ProviderFailed with its text.
  auto gone = s.remove(msg("NoSuchFolder:1"));
  EXPECT_EQ(gone.code, 1);
  EXPECT_EQ(gone.index, 2);
  EXPECT_EQ(gone.text, "IMAP SELECT failed");

  json draft{{"accountId", kAccount},
             {"fromEmail", "tester@example.org"},
             {"fromDisplayName", "Tester"},
             {"to", json::array({json{{"name", "Ann"}, {"email", "ann@example.org"}}})},
             {"cc", json::array()},
             {"bcc", json::array({json{{"email", "hidden@example.org"}}})},
             {"subject", "Plan\r\nBcc: evil@example.org"},
             {"bodyPlain", "See you"},
             {"attachments", json::array()}};
  auto sent = s.send(draft.dump());
  ASSERT_EQ(sent.code, 0) << sent.text;
  // The sender's own record keeps the hidden recipient, while the message on the wire must not
  // name it. The envelope below still has to include it, or it would get no mail.
  EXPECT_EQ(json::parse(sent.text).at("bcc").size(), 1u);
  ASSERT_TRUE(p.smtp->wait_for_messages(1));
  auto got = p.smtp->messages().at(0);
  EXPECT_EQ(got.auth_user, p.imap->user());
  EXPECT_EQ(got.rcpt_to, (std::vector<std::string>{"ann@example.org", "hidden@example.org"}));
  // The subject's line break stays inside the subject: no header of its own.
  EXPECT_EQ(got.data.find("\r\nBcc: evil"), std::string::npos) << got.data;
  // Catches any Bcc header at the start of a line, the one for the real hidden recipient included.
  EXPECT_EQ(got.data.find("\nBcc:"), std::string::npos);

  // An address carrying an SMTP command is refused before anything is sent.
  draft["to"] = json::array({json{{"email", "ann@example.org>\r\nRCPT TO:<evil@example.org"}}});
  draft["subject"] = "second try";
  auto injected = s.send(draft.dump());
  EXPECT_EQ(injected.code, 1);
  EXPECT_EQ(injected.index, 2);
  // Still the one message sent above, so the refused draft never arrived.
  EXPECT_EQ(p.smtp->messages().size(), 1u);

  // A wrong password from the host is a refused login, told with the server's own words.
  host.secrets["imap_password"] = "wrong";
  auto denied = s.list();
  EXPECT_EQ(denied.index, 2);
  EXPECT_EQ(denied.text, R"(The server refused the user name or password. The server said: "Authentication failed.")");
}

TEST_F(MailSessionTest, NamedOperationsOnTheServer) {
  auto& p = peers();
  p.imap->seed_message("Bulk", mail("one"));
  p.imap->seed_message("Bulk", mail("two"));
  p.imap->seed_message("Drafts", mail("old draft"));
  serve_account();
  Session s("imapSmtp", 30);

  // This operation takes no input, so even a payload that is not JSON does no harm.
  auto caps = s.invoke("discoverCapabilities", "not json");
  ASSERT_EQ(caps.code, 0) << caps.text;
  EXPECT_EQ(json::parse(caps.text).size(), 11u);

  auto created = s.invoke("createMailbox", R"({"displayName":"Projects","parentMailboxId":null})");
  ASSERT_EQ(created.code, 0) << created.text;
  EXPECT_EQ(json::parse(created.text).at("providerMailboxId"), "Projects");
  auto child = s.invoke("createMailbox", json{{"displayName", "2024"}, {"parentMailboxId", json::parse(box("Projects"))}}.dump());
  ASSERT_EQ(child.code, 0) << child.text;
  std::string child_id = json::parse(child.text).at("providerMailboxId");
  // This server separates the levels of a folder name with a dot. Renaming replaces only the last
  // part, so Projects.2024 becomes Projects.2025, the name deleted below.
  EXPECT_EQ(child_id, "Projects.2024");
  EXPECT_EQ(s.invoke("renameMailbox", json{{"mailboxId", json::parse(box(child_id))}, {"newDisplayName", "2025"}}.dump()).text,
            "{}");
  EXPECT_EQ(s.invoke("deleteMailbox", box("Projects.2025")).text, "{}");

  // A folder name carrying an IMAP command is refused; the server is unchanged.
  auto injected = s.invoke("createMailbox", R"({"displayName":"X\r\nA1 DELETE Bulk"})");
  EXPECT_EQ(injected.code, 1);
  EXPECT_EQ(injected.index, 2);
  EXPECT_EQ(messages_of(s.sync(box("Bulk"))).size(), 2u);

  // Ready for a listing: answers nothing, and the listing after it sees the folder as it is.
  EXPECT_EQ(s.invoke("prepareListing", box("Bulk")).text, "{}");
  EXPECT_EQ(messages_of(s.sync(box("Bulk"))).size(), 2u);
  EXPECT_EQ(s.invoke("markAllRead", box("Bulk")).text, "{}");
  for (const auto& m : messages_of(s.sync(box("Bulk")))) EXPECT_TRUE(has_flag(m, "read"));
  EXPECT_EQ(s.invoke("emptyMailbox", box("Bulk")).text, "{}");
  // The folder itself must survive the emptying: the sync still has to succeed and find no
  // message.
  EXPECT_TRUE(messages_of(s.sync(box("Bulk"))).empty());

  json draft{{"accountId", kAccount}, {"fromEmail", "tester@example.org"}, {"to", json::array()}, {"cc", json::array()},
             {"bcc", json::array()}, {"subject", "later"}, {"bodyPlain", "draft"}, {"attachments", json::array()}};
  auto saved = s.invoke("saveDraft", draft.dump());
  ASSERT_EQ(saved.code, 0) << saved.text;
  EXPECT_EQ(json::parse(saved.text).at("flags"), json::array({"draft"}));
  auto drafts = messages_of(s.sync(box("Drafts")));
  // One seeded and one saved. The ASSERT after it protects drafts.front() in the table below.
  EXPECT_EQ(drafts.size(), 2u);
  ASSERT_FALSE(drafts.empty());

  // A folder searched for a whole Message-ID: the saved draft's is found, a prefix of it is not.
  const std::string saved_id = json::parse(saved.text).at("providerMessageId");
  auto holds = [&](const std::string& id) {
    return s.invoke("mailboxHoldsMessageId", json{{"mailboxId", json::parse(box("Drafts"))}, {"internetMessageId", id}}.dump())
        .text;
  };
  EXPECT_EQ(holds(saved_id), R"({"found":true})");
  // Drops the last three characters and closes the bracket again: <a@host> would become <a@ho>, a
  // well-formed id that only begins like the stored one.
  EXPECT_EQ(holds(saved_id.substr(0, saved_id.size() - 3) + ">"), R"({"found":false})");
  EXPECT_EQ(holds("<nobody@example.org>"), R"({"found":false})");

  // Every fault is ProviderFailed (case 2): unknown names, payload faults, refusals.
  struct Case {
    // An empty text stands for a message that isn't compared word for word; it only has to name a
    // position in the payload.
    std::string op, payload, text;
  };
  // The order of the checks shows here: an unknown name is reported even with a broken payload,
  // and a limit of -1 is a payload fault before the search is refused as unsupported. Column 93 is
  // the closing brace: the mailbox id takes 79 characters, the text before it 13, the brace 1.
  // markAllRead wants that id unwrapped.
  const std::vector<Case> cases = {
      {"markallread", box("Bulk"), "unknown mail operation: markallread"},
      {"", "{", "unknown mail operation: "},
      {"markAllRead", json{{"mailboxId", json::parse(box("Bulk"))}}.dump(),
       "missing field `accountId` at line 1 column 93"},
      {"remoteSearch", json{{"mailboxId", json::parse(box("Bulk"))}, {"query", "x"}, {"limit", -1}}.dump(), ""},
      {"remoteSearch", json{{"mailboxId", json::parse(box("Bulk"))}, {"query", "x"}}.dump(),
       "Server search not supported for this mail provider"},
      {"updateUserMetadata", drafts.front().dump(), "Message metadata sync not supported for this mail provider"},
      {"reportPhishing", R"({"providerMessageId":"Bulk:1"})",
       "Report phishing to Microsoft is only available for Microsoft Graph accounts."},
      {"createMailbox", "{}", "missing field `displayName` at line 1 column 2"},
      {"prepareListing", "{}", "missing field `accountId` at line 1 column 2"},
      {"prepareListing", box("NoSuchFolder"), "IMAP SELECT failed"},
  };
  for (const auto& c : cases) {
    auto a = s.invoke(c.op, c.payload);
    EXPECT_EQ(a.code, 1) << c.op;
    EXPECT_EQ(a.index, 2) << c.op;
    if (!c.text.empty()) EXPECT_EQ(a.text, c.text) << c.op;
    else EXPECT_NE(a.text.find("line 1 column"), std::string::npos) << a.text;
  }
}

}  // namespace

namespace {

// The mail sync orchestrator builds its providers with the same builder: one work item
// against the real server lands the folder's mail in the store.
TEST_F(MailSessionTest, OrchestratorSyncsAnImapAccountThroughTheCallback) {
  auto& p = peers();
  p.imap->seed_message("Orch", mail("orchestrated"));
  serve_account();
  fs::path db = fs::temp_directory_path() / ("tovrin_ffi_orch_e2e_" + std::to_string(::getpid()) + ".sqlite");
  // A file left by an earlier process with the same id would bring old messages into the count.
  fs::remove(db);

  auto st = fresh_status();
  TovrinHandle store = CORE_FN(tovrin_core_fn_constructor_core_mail_store_handle_open)(arg(db.string()), &st);
  ASSERT_EQ(st.code, 0);
  json account{{"id", kAccount},          {"displayName", "Test"},   {"emailAddress", "tester@example.org"},
               {"providerType", "imapSmtp"}, {"authType", "usernamePassword"}, {"debugVerboseConnection", false},
               {"sortOrder", 0},          {"createdAt", "2024-01-01T00:00:00Z"}, {"updatedAt", "2024-01-01T00:00:00Z"}};
  // Calls on the store use up a reference as well, so each gets a clone, and store itself is kept
  // for the final free.
  auto store_ref = [&] { return CORE_FN(tovrin_core_fn_clone_core_mail_store_handle)(store, &st); };
  CORE_FN(tovrin_core_fn_method_core_mail_store_handle_upsert_account_json)(store_ref(), arg(account.dump()), &st);
  ASSERT_EQ(st.code, 0) << internal_message(st);

  TovrinHandle orch = CORE_FN(tovrin_core_fn_constructor_core_mail_sync_orchestrator_new)(arg(db.string()), 40, &st);
  ASSERT_EQ(st.code, 0);
  auto orch_ref = [&] { return CORE_FN(tovrin_core_fn_clone_core_mail_sync_orchestrator)(orch, &st); };
  json snapshot{{"accounts", json::array({json{{"accountId", kAccount}, {"providerType", "imapSmtp"}, {"includedInUnified", true}}})},
                {"mailboxes", json::array()},
                {"powerProfile", "pluggedIn"},
                {"platform", "macOs"},
                {"streamingActiveAccountIds", json::array()},
                {"directPushActiveAccountIds", json::array()}};
  CORE_FN(tovrin_core_fn_method_core_mail_sync_orchestrator_configure_json)(orch_ref(), arg(snapshot.dump()), &st);
  ASSERT_EQ(st.code, 0);

  // Runs one work item, as a user's refresh would, and returns its outcome. The mailbox id is
  // nested, so it is parsed from the text that box makes.
  auto execute = [&](const std::string& mailbox, bool refresh) {
    json item{{"accountId", kAccount},
              {"mailboxId", json::parse(box(mailbox))},
              {"refreshFolders", refresh},
              {"trigger", "userRefresh"}};
    auto r = CORE_FN(tovrin_core_fn_method_core_mail_sync_orchestrator_execute_work_item_json)(orch_ref(),
                                                                                             arg(item.dump()), &st);
    return outcome_of(st, r);
  };
  // A reserved name and not a folder seeded here. The folder list is refreshed first, then the one
  // folder is synced.
  auto folders = execute("__folder_refresh__", true);
  ASSERT_EQ(folders.code, 0) << folders.text;
  auto synced = execute("Orch", false);
  ASSERT_EQ(synced.code, 0) << synced.text;

  auto r = CORE_FN(tovrin_core_fn_method_core_mail_store_handle_list_messages_json)(store_ref(), arg(box("Orch")), &st);
  auto listed = outcome_of(st, r);
  ASSERT_EQ(listed.code, 0) << listed.text;
  auto stored = json::parse(listed.text);
  // Exactly one, as only this test uses the folder Orch and seeds it once.
  ASSERT_EQ(stored.size(), 1u) << listed.text;
  EXPECT_EQ(stored[0].at("subject"), "orchestrated");

  // Both handles are released before the files are deleted. SQLite may leave -wal and -shm files
  // beside the database; removing one that doesn't exist is no error.
  CORE_FN(tovrin_core_fn_free_core_mail_sync_orchestrator)(orch, &st);
  CORE_FN(tovrin_core_fn_free_core_mail_store_handle)(store, &st);
  fs::remove(db);
  for (const char* suffix : {"-wal", "-shm"}) fs::remove(db.string() + suffix);
}

}  // namespace
