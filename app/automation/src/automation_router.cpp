/*
 * Turns one parsed request into a future of its JSON reply. handle picks the route by method and
 * path; the route checks the request's parameters or body and refuses early with a ready reply.
 * Reads run and encode on the core's pool, then come back through encoded, which guards size and
 * exceptions; changes go through the injected operations, whose end outcome maps to a reply. Where
 * a confirmation setting applies, an unconfirmed request gets a 428 with a summary and nothing is
 * changed. Internal failures are logged in full, while the client gets a redacted text.
 */
#include "tovrin_app_automation/automation_router.hpp"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

#include <QRegularExpression>

#include "automation_json.hpp"
#include "tovrin_app/stored_message.hpp"
#include "tovrin_app_calendar/calendar_mail.hpp"
#include "tovrin_app_model/app_model.hpp"
#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app_platform/log_redactor.hpp"
#include "tovrin_app_security/security_settings.hpp"

namespace tovrin_app {

namespace {

using json = nlohmann::json;

constexpr const char* kSource = "automation";
constexpr const char* kDestructiveHint = "Retry the same POST with ?confirm=1 when automation confirmation is enabled.";
constexpr const char* kSendHint = "Retry the same POST with ?confirm=1 when automation send confirmation is enabled.";
// Counts arrays and objects open at the same time. The bodies the routes read need two levels, an
// object holding an address array; deeper members under unknown names are ignored up to this
// limit.
constexpr int kMaxJsonDepth = 32;

// Lets a handler refuse or answer at once with the same return type as one that waits for other
// work.
QFuture<HTTPResponse> ready(HTTPResponse response) { return QtFuture::makeReadyFuture(std::move(response)); }
QFuture<HTTPResponse> fail(int status, const QString& text) { return ready(HTTPResponse::error(status, text)); }

std::optional<QString> queryValue(const HTTPRequest& r, const char* name) {
  const auto it = r.query.find(QString::fromLatin1(name));
  if (it == r.query.end()) return std::nullopt;
  return it->second;
}

// Nothing in gives nothing out, here and in the two functions below, so a handler can chain lookup
// and parsing and test once: a missing value and an unreadable one get the same 400.
std::optional<AccountID> accountIdOf(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  const auto uuid = Uuid::parse(text->toStdString());
  if (!uuid) return std::nullopt;
  return AccountID(*uuid);
}

std::optional<MailboxID> mailboxIdOf(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return MailboxID::fromStorageKey(*text);
}

std::optional<MessageID> messageIdOf(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return MessageID::fromStorageKey(*text);
}

std::optional<std::string> utf8(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  return text->toStdString();
}

// The stored message, read on the core's pool; a failed read counts as not found.
QFuture<std::optional<Message>> storedMessageOnCore(AppModel& model, const MessageID& id) {
  // The job has its own copies of the store handle and the id, so it does not touch the model from
  // the pool.
  return model.runOnCore([store = model.store(), id] { return storedMessage(*store, id); });
}

// A whole decimal number with an optional sign (nothing else) clamped to 1...500; else the default.
std::int64_t limitOf(const HTTPRequest& r, std::int64_t fallback) {
  const auto text = queryValue(r, "limit");
  if (!text) return fallback;
  const QByteArray bytes = text->toLatin1();
  const char* begin = bytes.constData();
  const char* end = begin + bytes.size();
  // from_chars takes a minus but no plus, so one leading plus is skipped by hand. A lone "+"
  // leaves nothing and "++5" leaves a second sign; both give the default.
  if (begin != end && *begin == '+') ++begin;
  if (begin == end || *begin == '+') return fallback;
  std::int64_t value = 0;
  const auto [ptr, ec] = std::from_chars(begin, end, value);
  // Text left over, as in "12x", or a number too big for 64 bits gives the default. A number that
  // reads is clamped instead: "0" and "-3" become 1, "9999" becomes 500.
  if (ec != std::errc() || ptr != end) return fallback;
  return std::clamp<std::int64_t>(value, 1, 500);
}

// The newest `limit` messages of a mailbox, newest first (equal times by descending id), read as
// one page, never the whole mailbox: the list holds every message, its body stored or not.
std::vector<Message> newestPage(MailStore& store, const MailboxID& id, std::int64_t limit) {
  return store.listMessagesForDisplayPage(id, limit, std::nullopt);
}

// Nesting deeper than any body of this interface is refused before the JSON reader sees it.
bool shallowEnough(const QByteArray& body) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : body) {
    // Brackets inside strings do not nest, so strings are skipped. The escape flag covers just the
    // one character after a backslash: in "a\"[" the quote does not end the string and the bracket
    // is not counted.
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // The 32nd open level still passes, the 33rd refuses the body. Text that is malformed in
      // other ways is left to the parser.
      if (++depth > kMaxJsonDepth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

std::optional<json> bodyObject(const HTTPRequest& r) {
  if (!r.body || !shallowEnough(*r.body)) return std::nullopt;
  // With exceptions turned off, malformed text gives a discarded value. The parser also refuses
  // strings that are not valid UTF-8, so texts taken from the body can be written back into a
  // reply.
  json value = json::parse(r.body->constBegin(), r.body->constEnd(), nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

// A required member: present and of its type.
std::optional<std::string> requiredString(const json& o, const char* key) {
  const auto it = o.find(key);
  // An empty string counts as present: a subject of "" is accepted.
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// An optional member: missing or null leaves it absent; another type fails the whole body.
template <class T>
bool optionalMember(const json& o, const char* key, std::optional<T>& out) {
  const auto it = o.find(key);
  if (it == o.end() || it->is_null()) return true;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return false;
    out = it->get<std::string>();
  } else {
    if (!it->is_array()) return false;
    // Collected apart and moved into out at the end, so out is set only when every item is a
    // string; ["a", 1] fails and leaves it as it was.
    T list;
    for (const auto& item : *it) {
      if (!item.is_string()) return false;
      list.push_back(item.get<std::string>());
    }
    out = std::move(list);
  }
  return true;
}

std::string trimmed(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r\n\v\f");
  // Text made of blanks alone has no first character to keep; without this return substr would
  // throw for a start of npos.
  if (begin == std::string::npos) return {};
  const auto end = text.find_last_not_of(" \t\r\n\v\f");
  // For "  hi " begin is 2 and end is 3, so two characters are kept.
  return text.substr(begin, end - begin + 1);
}

bool hasLineBreakOrNul(const std::string& text) {
  // The length 3 is given because the view would otherwise end at the NUL in the literal and not
  // look for it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
}

// local@domain with no blanks, controls, brackets or list separators; the domain has a dot-free
// or dotted name of letters, digits, hyphens (or UTF-8).
bool isPlainAddrSpec(const std::string& email) {
  const auto at = email.rfind('@');
  // Refuses a missing @, an empty local part and an empty domain; front() and back() below rely on
  // the domain having a character.
  if (at == std::string::npos || at == 0 || at + 1 == email.size()) return false;
  for (std::size_t k = 0; k < email.size(); ++k) {
    // Read as unsigned: where char is signed, the bytes of UTF-8 letters would be negative and
    // fail as control characters, and isalnum must not be given negative values.
    const auto c = static_cast<unsigned char>(email[k]);
    if (c <= 0x20 || c == 0x7f || std::string_view("<>(),;:\\\"[]").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
    // at is the last @, so an earlier one shows up here: in a@b@c at is 3 and the @ at 1 refuses
    // the address.
    if (c == '@' && k != at) return false;
  }
  const std::string domain = email.substr(at + 1);
  if (domain.front() == '.' || domain.back() == '.' || domain.find("..") != std::string::npos) return false;
  for (unsigned char c : domain)
    if (!(std::isalnum(c) || c == '-' || c == '.' || c >= 0x80)) return false;
  return true;
}

QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// No switch is read here. The handlers ask security_ as requests come in, so a changed switch
// counts from the next request on.
AutomationRouter::AutomationRouter(AppModel& model, SecuritySettingsStore& security, AutomationOperations operations,
                                   QObject* parent)
    : QObject(parent), model_(model), security_(security), operations_(std::move(operations)) {}

// One line may hold several addresses. An address that fails the check is dropped without an
// error, so the result can be shorter than the input or empty; callers that need a recipient must
// test for that.
std::vector<MailAddress> AutomationRouter::parseAddressLines(const std::vector<std::string>& lines) {
  std::vector<MailAddress> out;
  for (const auto& line : lines)
    for (auto& address : MailAddress::parseRFC822List(line)) {
      // Trimmed before the check, which refuses blanks anywhere in the address.
      address.email = trimmed(address.email);
      if (!isPlainAddrSpec(address.email)) continue;
      if (address.name && address.name->empty()) address.name.reset();
      out.push_back(std::move(address));
    }
  return out;
}

// Exact comparison is enough because the server hands over upper-case methods and paths without a
// trailing slash. A known path with the wrong method, such as GET /v1/send, ends in the same 404
// as an unknown one.
QFuture<HTTPResponse> AutomationRouter::handle(const HTTPRequest& r) {
  const QString& p = r.path;
  if (r.method == u"GET") {
    if (p == u"/v1/accounts") return accounts();
    if (p == u"/v1/mailboxes") return mailboxes(r);
    if (p == u"/v1/messages") return messages(r);
    if (p == u"/v1/message") return message(r);
    if (p == u"/v1/search") return search(r);
  } else if (r.method == u"POST") {
    if (p == u"/v1/sync_mailbox") return syncMailbox(r);
    if (p == u"/v1/message/delete") return deleteMessage(r);
    if (p == u"/v1/message/move") return moveMessage(r);
    if (p == u"/v1/send") return send(r);
    if (p == u"/v1/meeting_reply") return meetingReply(r);
    if (p == u"/v1/message/mark_read") return markRead(r);
  }
  return fail(404, QStringLiteral("not found"));
}

QString AutomationRouter::failureReply(const QString& description) {
  // A path names this machine's folders (the user's name among them): the client learns only
  // that a file was involved.
  static const QRegularExpression path(QStringLiteral(R"((?<![\w.~:/-])(?:~|\.{1,2})?(?:/[^\s/"'`<>]+)+/?)"));
  QString text = LogRedactor::redact(description);
  // A match starts at a slash, optionally after ~, . or .., and runs to the next blank, quote or
  // angle bracket: "open /home/x/mail.db failed" becomes "open [path] failed". The lookbehind
  // leaves slashes inside words and web addresses alone, as in 10/20.
  text.replace(path, QStringLiteral("[path]"));
  text = text.trimmed();
  // Redaction may leave nothing; the client still gets a text.
  return text.isEmpty() ? QStringLiteral("internal error") : text;
}

HTTPResponse AutomationRouter::serverFailure(int status, const QString& route, const QString& detail) {
  // The logger gets the detail as it came, with the route before it; just the reply below is
  // shortened. Failures that should leave a trace must therefore pass through here.
  model_.logging()->log(AppLogLevel::error, QString::fromLatin1(kSource), route + QStringLiteral(": ") + detail);
  return HTTPResponse::error(status, failureReply(detail));
}

// Runs encode before returning, so callers may pass lambdas that capture locals by reference.
// Anything derived from std::exception that it throws, bad UTF-8 in a stored text included,
// becomes a logged 500.
HTTPResponse AutomationRouter::encoded(const QString& route, const std::function<QByteArray()>& encode) {
  try {
    QByteArray body = encode();
    // Tested on the finished bytes; a body of exactly kMaxReplyBytes still goes out.
    if (body.size() > kMaxReplyBytes) return serverFailure(500, route, QStringLiteral("reply too large"));
    return HTTPResponse::json(200, std::move(body));
  } catch (const std::exception& e) {
    return serverFailure(500, route, QString::fromUtf8(e.what()));
  }
}

// ---------------------------------------------------------------- read routes

QFuture<HTTPResponse> AutomationRouter::accounts() {
  // Which accounts and folders exist is mail metadata: the read switch covers it too.
  if (!security_.mcpAllowReadMessages()) return fail(403, QString::fromUtf8(kReadDisabled));
  const auto& list = model_.accounts()->accounts();
  return ready(encoded(QStringLiteral("/v1/accounts"), [&] { return automation_json::accountList(list); }));
}

QFuture<HTTPResponse> AutomationRouter::mailboxes(const HTTPRequest& r) {
  if (!security_.mcpAllowReadMessages()) return fail(403, QString::fromUtf8(kReadDisabled));
  const auto account = accountIdOf(queryValue(r, "accountId"));
  if (!account) return fail(400, QStringLiteral("accountId query required"));
  const auto& all = model_.mailboxesByAccount();
  const auto it = all.find(*account);
  // An account that is unknown or has no folders yet gives 200 with an empty list, not 404.
  const std::vector<Mailbox> list = it == all.end() ? std::vector<Mailbox>() : it->second;
  return ready(encoded(QStringLiteral("/v1/mailboxes"), [&] { return automation_json::mailboxList(list); }));
}

QFuture<HTTPResponse> AutomationRouter::messages(const HTTPRequest& r) {
  if (!security_.mcpAllowReadMessages()) return fail(403, QString::fromUtf8(kReadDisabled));
  const auto mailbox = mailboxIdOf(utf8(queryValue(r, "mailboxId")));
  if (!mailbox) return fail(400, QStringLiteral("mailboxId query required (mailbox storageKey)"));
  const auto limit = limitOf(r, 50);
  auto store = model_.store();
  // Loading and encoding both happen in the job, so only finished bytes come back. Text that
  // cannot be encoded fails the job and appears below as a failure.
  auto read = model_.runOnCore(
      [store, id = *mailbox, limit] { return automation_json::messageSummaryList(newestPage(*store, id, limit)); });
  return futures::then(this, read, [this](QFuture<QByteArray> done) {
    const QString route = QStringLiteral("/v1/messages");
    // Tested before result(), which would rethrow the failure. encoded then adds just the size
    // check and the reply around bytes that are already JSON.
    if (const auto failure = failureText(done); !failure.isEmpty()) return serverFailure(500, route, failure);
    return encoded(route, [&] { return done.result(); });
  });
}

QFuture<HTTPResponse> AutomationRouter::message(const HTTPRequest& r) {
  if (!security_.mcpAllowReadMessages()) return fail(403, QString::fromUtf8(kReadDisabled));
  const auto id = messageIdOf(utf8(queryValue(r, "id")));
  if (!id) return fail(400, QStringLiteral("id query required (message storageKey)"));
  // The raw source travels only when asked for.
  const bool raw = queryValue(r, "raw") == QStringLiteral("1");
  auto store = model_.store();
  auto read = model_.runOnCore([store, id = *id, raw]() -> std::optional<QByteArray> {
    // Nothing from the job means no such message (404), while an exception means the read failed
    // (500); the continuation keeps the two apart.
    const auto m = store->loadMessage(id);
    if (!m) return std::nullopt;
    return automation_json::messageDetail(*m, raw);
  });
  return futures::then(this, read, [this](QFuture<std::optional<QByteArray>> done) {
    const QString route = QStringLiteral("/v1/message");
    if (const auto failure = failureText(done); !failure.isEmpty()) return serverFailure(500, route, failure);
    if (!done.result()) return HTTPResponse::error(404, QStringLiteral("message not found"));
    return encoded(route, [&] { return *done.result(); });
  });
}

QFuture<HTTPResponse> AutomationRouter::search(const HTTPRequest& r) {
  if (!security_.mcpAllowReadMessages()) return fail(403, QString::fromUtf8(kReadDisabled));
  const auto account = accountIdOf(queryValue(r, "accountId"));
  const auto mailbox = mailboxIdOf(utf8(queryValue(r, "mailboxId")));
  const auto text = queryValue(r, "q");
  // All three are required, and an empty q is refused rather than searched for.
  if (!account || !mailbox || !text || text->isEmpty())
    return fail(400, QStringLiteral("accountId, mailboxId (storageKey), q query params required"));
  const auto limit = limitOf(r, 100);
  auto store = model_.store();
  // The query text is converted and copied into the job because r is only a reference and may be
  // gone when the job runs.
  auto read = model_.runOnCore([store, account = *account, mailbox = *mailbox, text = text->toStdString(), limit] {
    return automation_json::messageSummaryList(store->searchMessages(account, mailbox, text, limit));
  });
  return futures::then(this, read, [this](QFuture<QByteArray> done) {
    const QString route = QStringLiteral("/v1/search");
    if (const auto failure = failureText(done); !failure.isEmpty()) return serverFailure(500, route, failure);
    return encoded(route, [&] { return done.result(); });
  });
}

// ---------------------------------------------------------------- write routes

QFuture<HTTPResponse> AutomationRouter::outcome(QFuture<AutomationResult> operation, const QString& route) {
  return futures::then(this, std::move(operation), [this, route](QFuture<AutomationResult> done) {
    const auto failure = failureText(done);
    if (!failure.isEmpty()) return serverFailure(502, route, failure);
    if (done.resultCount() == 0) return serverFailure(502, route, QStringLiteral("the operation gave no answer"));
    const AutomationResult result = done.result();
    if (!result) return HTTPResponse::ok();
    // 500 and 502 carry internal texts, so they are logged and redacted. Other codes, such as 404
    // or 503, go out with their message unchanged and leave no log entry.
    if (result->status == 500 || result->status == 502) return serverFailure(result->status, route, result->message);
    return HTTPResponse::error(result->status, result->message);
  });
}

QFuture<HTTPResponse> AutomationRouter::syncMailbox(const HTTPRequest& r) {
  const auto body = bodyObject(r);
  const auto accountText = body ? requiredString(*body, "accountId") : std::nullopt;
  const auto mailboxText = body ? requiredString(*body, "mailboxId") : std::nullopt;
  // Two refusals with different texts: this one for members that are missing or not strings, the
  // next for strings that do not parse as ids.
  if (!accountText || !mailboxText) return fail(400, QStringLiteral("JSON body {accountId, mailboxId} required"));
  const auto account = accountIdOf(q(*accountText));
  const auto mailbox = mailboxIdOf(mailboxText);
  if (!account || !mailbox) return fail(400, QStringLiteral("invalid accountId UUID or mailbox storageKey"));
  if (!operations_.refreshMailbox) return fail(503, QStringLiteral("app_unavailable"));
  return outcome(operations_.refreshMailbox(*account, *mailbox), QStringLiteral("/v1/sync_mailbox"));
}

QFuture<HTTPResponse> AutomationRouter::deleteMessage(const HTTPRequest& r) {
  if (!security_.mcpAllowMoveDelete()) return fail(403, QString::fromUtf8(kMoveDeleteDisabled));
  const auto body = bodyObject(r);
  const auto idText = body ? requiredString(*body, "messageId") : std::nullopt;
  const auto id = messageIdOf(idText);
  if (!id) return fail(400, QStringLiteral("JSON body {messageId} required (message storageKey)"));
  // Decided now and carried into the continuation as a value, since r may no longer exist by then
  // and the setting could change while the store is read.
  const bool ask = security_.mcpRequireConfirmationForDestructive() && !r.confirmed();
  auto stored = storedMessageOnCore(model_, *id);
  // *idText has a value here: without one there would be no id and the request would have been
  // refused above.
  auto answer = futures::then(this, stored, [this, ask, idText = *idText](std::optional<Message> found) {
    // When confirmation is due, a message that is not found still gets the 428, with its id in the
    // question. The 404 below comes only once no confirmation is needed.
    if (ask) {
      const QString summary = found ? QStringLiteral("Delete \u201c") + q(found->subject) +
                                          QStringLiteral("\u201d from ") + q(found->from.email) + QStringLiteral("?")
                                    : QStringLiteral("Delete message ") + q(idText) + QStringLiteral("?");
      return ready(
          HTTPResponse::json(428, automation_json::confirmationBody(summary, QString::fromLatin1(kDestructiveHint))));
    }
    if (!found) return fail(404, QStringLiteral("message not found"));
    if (!operations_.deleteMessage) return fail(503, QStringLiteral("app_unavailable"));
    return outcome(operations_.deleteMessage(*found), QStringLiteral("/v1/message/delete"));
  });
  // The continuation yields a future, since the deletion has its own wait; unwrap flattens the two
  // into one.
  return answer.unwrap();
}

QFuture<HTTPResponse> AutomationRouter::moveMessage(const HTTPRequest& r) {
  if (!security_.mcpAllowMoveDelete()) return fail(403, QString::fromUtf8(kMoveDeleteDisabled));
  const auto body = bodyObject(r);
  const auto idText = body ? requiredString(*body, "messageId") : std::nullopt;
  const auto id = messageIdOf(idText);
  const auto target = mailboxIdOf(body ? requiredString(*body, "targetMailboxId") : std::nullopt);
  if (!id || !target) return fail(400, QStringLiteral("JSON body {messageId, targetMailboxId} required (storageKeys)"));
  const bool ask = security_.mcpRequireConfirmationForDestructive() && !r.confirmed();
  auto stored = storedMessageOnCore(model_, *id);
  // Works like the deletion above: everything needed later is copied, the question comes first,
  // then the 404, then the operation.
  auto answer =
      futures::then(this, stored, [this, ask, idText = *idText, target = *target](std::optional<Message> found) {
        if (ask) {
          const QString summary =
              found ? QStringLiteral("Move \u201c") + q(found->subject) + QStringLiteral("\u201d to another folder?")
                    : QStringLiteral("Move message ") + q(idText) + QStringLiteral("?");
          return ready(HTTPResponse::json(
              428, automation_json::confirmationBody(summary, QString::fromLatin1(kDestructiveHint))));
        }
        if (!found) return fail(404, QStringLiteral("message not found"));
        if (!operations_.moveMessage) return fail(503, QStringLiteral("app_unavailable"));
        return outcome(operations_.moveMessage(*found, target), QStringLiteral("/v1/message/move"));
      });
  return answer.unwrap();
}

QFuture<HTTPResponse> AutomationRouter::markRead(const HTTPRequest& r) {
  const auto body = bodyObject(r);
  const auto id = messageIdOf(body ? requiredString(*body, "messageId") : std::nullopt);
  // read must be a JSON boolean and has no default: 1, "true" and a missing member are all
  // refused. Marking a message unread is thus always an explicit false.
  const bool hasRead = body && body->contains("read") && body->at("read").is_boolean();
  if (!id || !hasRead)
    return fail(400, QStringLiteral("JSON body {messageId, read} required (messageId is storageKey)"));
  if (!operations_.applyRead) return fail(503, QStringLiteral("app_unavailable"));
  return outcome(operations_.applyRead(*id, body->at("read").get<bool>()), QStringLiteral("/v1/message/mark_read"));
}

// Keeps the start times of the sends of the last minute, oldest first because they are appended in
// time order. Old ones leave from the front, and one exactly 60 s old no longer counts.
bool AutomationRouter::takeSendSlot() {
  const auto now = clock_ ? clock_() : std::chrono::steady_clock::now();
  while (!recentSends_.empty() && now - recentSends_.front() >= std::chrono::minutes(1)) recentSends_.pop_front();
  // A refused attempt is not recorded, so trying again does not lengthen the wait.
  if (static_cast<int>(recentSends_.size()) >= kSendsPerMinute) return false;
  recentSends_.push_back(now);
  return true;
}

QFuture<HTTPResponse> AutomationRouter::send(const HTTPRequest& r) {
  if (!security_.mcpAllowSendMail()) return fail(403, QString::fromUtf8(kSendDisabled));
  const QString badBody = QStringLiteral(
      "JSON body {accountId, to, subject, bodyPlain?, bodyHtml?, cc?, bcc?, calendarInviteIcs?} required");
  const auto body = bodyObject(r);
  if (!body) return fail(400, badBody);
  const auto accountText = requiredString(*body, "accountId");
  const auto subject = requiredString(*body, "subject");
  std::optional<std::vector<std::string>> to, cc, bcc;
  std::optional<std::string> plain, html, ics;
  // optionalMember accepts a missing to, so has_value makes it required. An empty array passes
  // this check of the shape and is dealt with further down.
  const bool shaped = optionalMember(*body, "to", to) && to.has_value() &&
                      optionalMember(*body, "cc", cc) && optionalMember(*body, "bcc", bcc) &&
                      optionalMember(*body, "bodyPlain", plain) && optionalMember(*body, "bodyHtml", html) &&
                      optionalMember(*body, "calendarInviteIcs", ics);
  const auto account = accountIdOf(accountText ? std::optional(q(*accountText)) : std::nullopt);
  if (!shaped || !subject || !account) return fail(400, badBody);

  AutomationSendRequest request;
  request.accountId = *account;
  request.to = parseAddressLines(*to);
  request.cc = parseAddressLines(cc.value_or(std::vector<std::string>()));
  request.bcc = parseAddressLines(bcc.value_or(std::vector<std::string>()));
  request.subject = *subject;

  if (security_.mcpRequireConfirmationForSend() && !r.confirmed()) {
    // The person confirming sees who gets the mail and what it is called.
    QStringList recipients;
    // Uses the parsed lists, so the question names the addresses that would be mailed, bcc
    // included, and not entries that were dropped.
    for (const auto* list : {&request.to, &request.cc, &request.bcc})
      for (const auto& a : *list) recipients << q(a.email);
    const QString summary = QStringLiteral("Send \u201c") + q(*subject) + QStringLiteral("\u201d to ") +
                            (recipients.isEmpty() ? QStringLiteral("no valid address") : recipients.join(u", ")) +
                            QStringLiteral(" via automation?");
    return ready(HTTPResponse::json(428, automation_json::confirmationBody(summary, QString::fromLatin1(kSendHint))));
  }
  // Header fields go into the message head: a line break there would add headers of its own.
  bool unsafe = hasLineBreakOrNul(*subject);
  // Looks at the lines as they were sent, not at the parsed addresses, so a break in an entry that
  // was dropped refuses the request too.
  for (const auto& list : {*to, cc.value_or(std::vector<std::string>()), bcc.value_or(std::vector<std::string>())})
    for (const auto& line : list) unsafe = unsafe || hasLineBreakOrNul(line);
  if (unsafe) return fail(400, QStringLiteral("header fields must not contain CR, LF or NUL"));
  // Counted after bad addresses were dropped; recipients in cc or bcc do not make up for an empty
  // to.
  if (request.to.empty()) return fail(400, QStringLiteral("to must include at least one valid email address"));
  if (request.to.size() + request.cc.size() + request.bcc.size() > static_cast<std::size_t>(kMaxRecipients))
    return fail(400, QStringLiteral("too many recipients (at most %1)").arg(kMaxRecipients));
  request.bodyPlain = plain.value_or(std::string());
  // An HTML body or calendar of blanks alone counts as absent, so "  " adds no such part. The
  // plain text is kept as it was sent.
  if (html && !trimmed(*html).empty()) request.bodyHtml = trimmed(*html);
  if (ics && !trimmed(*ics).empty()) request.calendarInviteIcs = trimmed(*ics);

  std::optional<std::string> accountEmail;
  // Stays empty when no listed account has this id; a send with a calendar is then refused below.
  for (const auto& a : model_.accounts()->accounts())
    if (a.id == request.accountId) accountEmail = a.emailAddress;
  // Copies the request because it may run after the calendar was parsed, when the locals here are
  // gone. The slot is taken here and not earlier, so requests refused by the checks do not use one
  // up; a send that fails later has used its slot.
  const auto go = [this, request] {
    if (!takeSendSlot()) return fail(429, QStringLiteral("rate limited"));
    if (!operations_.send) return fail(503, QStringLiteral("app_unavailable"));
    return outcome(operations_.send(request), QStringLiteral("/v1/send"));
  };
  if (!request.calendarInviteIcs) return go();
  // An attached calendar must read and name the sending account as its organizer.
  auto parsedInvite = model_.runOnCore([ics = *request.calendarInviteIcs] { return parseFirstVevent(ics); });
  auto answer = futures::then(this, parsedInvite, [go, accountEmail](QFuture<std::optional<ParsedMeeting>> parsed) {
    // The failure test comes first because result() would rethrow; a parse that threw and one that
    // found no event are both unreadable.
    const bool readable = failureText(parsed).isEmpty() && parsed.result().has_value();
    const bool organizerIsSender = readable && parsed.result()->organizer && accountEmail &&
                                   QString::fromStdString(parsed.result()->organizer->email).trimmed().toLower() ==
                                       QString::fromStdString(*accountEmail).trimmed().toLower();
    if (!organizerIsSender)
      return fail(400, QStringLiteral("calendarInviteIcs must be iCalendar whose organizer is the sending account"));
    return go();
  });
  return answer.unwrap();
}

QFuture<HTTPResponse> AutomationRouter::meetingReply(const HTTPRequest& r) {
  if (!security_.mcpAllowSendMail()) return fail(403, QString::fromUtf8(kSendDisabled));
  const auto body = bodyObject(r);
  const auto id = messageIdOf(body ? requiredString(*body, "messageId") : std::nullopt);
  const auto response = body ? requiredString(*body, "response") : std::nullopt;
  std::optional<std::string> comment;
  // The order matters: id and response exist only when there is a body, so *body is reached only
  // with one.
  if (!id || !response || !optionalMember(*body, "comment", comment))
    return fail(400, QStringLiteral("JSON body {messageId, response, comment?} required; messageId is storageKey; "
                                    "response is accept|decline|tentative"));
  if (security_.mcpRequireConfirmationForSend() && !r.confirmed()) {
    // The organizer is wanted just for the wording of the question. Without the lookup a ready
    // empty value takes its place and the request still gets its 428.
    auto organizer = operations_.meetingOrganizer ? operations_.meetingOrganizer(*id)
                                                  : QtFuture::makeReadyFuture(std::optional<QString>());
    return futures::then(this, std::move(organizer), [](QFuture<std::optional<QString>> found) {
      // A lookup that failed, ended without a result or found nobody leads to the question without
      // an address.
      const bool known = failureText(found).isEmpty() && found.resultCount() > 0 && found.result().has_value();
      // The person confirming sees whom the reply goes to.
      const QString summary = known ? QStringLiteral("Send this meeting response to the organizer ") + *found.result() + QStringLiteral("?")
                                    : QStringLiteral("Send this meeting response to the organizer?");
      return HTTPResponse::json(428, automation_json::confirmationBody(summary, QString::fromLatin1(kSendHint)));
    });
  }
  if (!operations_.meetingReply) return fail(503, QStringLiteral("app_unavailable"));
  // The response word is passed on as given; a 400 or 404 from the operation reaches the client
  // through outcome with its own text.
  return outcome(operations_.meetingReply(*id, *response, comment), QStringLiteral("/v1/meeting_reply"));
}

}  // namespace tovrin_app
