/*
 * Builds the JSON texts of the automation replies: a builder fills a nlohmann value and passes it
 * to write, which turns it into bytes. The message list and the message detail share
 * summaryObject, so a message has the same basic members in both, and the detail adds to them.
 * Text that is not valid UTF-8 makes write throw; the two builders of error replies catch that and
 * return a fixed body, while the others let it reach their caller.
 */
#include "automation_json.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace tovrin_app::automation_json {

namespace {

using json = nlohmann::json;  // objects keep their keys sorted

QByteArray write(const json& value) {
  // The strict handler makes dump throw on bytes that are not UTF-8 instead of replacing or
  // dropping them.
  const std::string text = value.dump(-1, ' ', false, json::error_handler_t::strict);
  QByteArray out;
  out.reserve(static_cast<qsizetype>(text.size()));
  // A forward slash occurs only inside strings in JSON text.
  for (char c : text) {
    // The text a/b leaves as a\/b, which a JSON reader turns back into a/b.
    if (c == '/') out += '\\';
    out += c;
  }
  return out;
}

json summaryObject(const Message& m) {
  json o = json::object();
  o["id"] = m.id.storageKey();
  o["accountId"] = m.accountId.uuidString();
  json boxes = json::array();
  for (const auto& id : m.mailboxIds) boxes.push_back(id.storageKey());
  o["mailboxIds"] = std::move(boxes);
  o["subject"] = m.subject;
  if (m.snippet) o["snippet"] = *m.snippet;
  o["fromEmail"] = m.from.email;
  o["receivedAt"] = rfc3339Seconds(m.receivedAt).toStdString();
  std::vector<std::string> flags;
  for (auto f : m.flags) flags.emplace_back(rawValue(f));
  // Sorted by name, so that equal sets of flags give the same text whatever order m.flags yields
  // them in.
  std::sort(flags.begin(), flags.end());
  o["flags"] = flags;
  return o;
}

}  // namespace

QString rfc3339Seconds(Instant at) {
  // Floor rather than truncation keeps times before 1970 right: half a second before the epoch
  // becomes second -1, which is day -1 plus 86399 s, so 1969-12-31T23:59:59Z.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(at);
  const auto day = std::chrono::floor<std::chrono::days>(seconds);
  const std::chrono::year_month_day ymd(day);
  const std::chrono::hh_mm_ss time(seconds - day);
  return QString::asprintf("%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                           static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                           static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                           static_cast<int>(time.seconds().count()));
}

QByteArray errorBody(const QString& message) {
  try {
    return write(json{{"error", message.toStdString()}});
  } catch (const json::exception&) {
    // Fixed bytes that do not go through write, so the fallback cannot fail the same way.
    return R"({"error":"encode"})";
  }
}

QByteArray confirmationBody(const QString& humanSummary, const QString& hint) {
  try {
    return write(json{{"error", "confirmation_required"},
                      {"humanSummary", humanSummary.toStdString()},
                      {"hint", hint.toStdString()}});
  } catch (const json::exception&) {
    return R"({"error":"encode"})";
  }
}

QByteArray accountList(const std::vector<Account>& accounts) {
  json items = json::array();
  for (const auto& a : accounts)
    items.push_back({{"id", a.id.uuidString()},
                     {"displayName", a.displayName},
                     {"emailAddress", a.emailAddress},
                     {"providerType", std::string(rawValue(a.providerType))}});
  return write(json{{"items", std::move(items)}});
}

QByteArray mailboxList(const std::vector<Mailbox>& mailboxes) {
  json items = json::array();
  for (const auto& m : mailboxes)
    items.push_back({{"id", m.id.storageKey()},
                     {"accountId", m.accountId.uuidString()},
                     {"name", m.name},
                     {"role", std::string(rawValue(m.role))},
                     {"unreadCount", m.unreadCount}});
  return write(json{{"items", std::move(items)}});
}

QByteArray messageSummaryList(const std::vector<Message>& messages) {
  json items = json::array();
  for (const auto& m : messages) items.push_back(summaryObject(m));
  return write(json{{"items", std::move(items)}});
}

QByteArray messageDetail(const Message& m, bool withRawSource) {
  json o = summaryObject(m);
  if (m.bodyPlain) o["bodyPlain"] = *m.bodyPlain;
  if (m.bodyHtml) o["bodyHtml"] = m.bodyHtml->str();
  json to = json::array();
  for (const auto& a : m.to) {
    json address{{"email", a.email}};
    if (a.name) address["name"] = *a.name;
    to.push_back(std::move(address));
  }
  o["to"] = std::move(to);
  // Needs both the wish for it and a stored source. Base64 is plain ASCII, so mail bytes that are
  // not UTF-8 cannot make write throw.
  if (withRawSource && m.rawRFC822) {
    const QByteArray raw(reinterpret_cast<const char*>(m.rawRFC822->data()), static_cast<qsizetype>(m.rawRFC822->size()));
    o["rawRFC822Base64"] = raw.toBase64().toStdString();
  }
  return write(o);
}

}  // namespace tovrin_app::automation_json
