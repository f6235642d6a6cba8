/*
 * Works on account records: their label for settings, hash, deduplication and JSON form, plus a
 * connection log that adds account context to each entry. The log is set up once in its
 * constructor, which stores a closure only when logging is on; log() then merely calls that
 * closure if it exists. The JSON encoder and decoder name the same twelve keys and must change
 * together.
 */
#include "tovrin_app/account.hpp"

#include <algorithm>
#include <unordered_map>

#include "record_coders.hpp"

namespace tovrin_app {

using namespace json_io;

std::string_view settingsTypeLabel(ProviderType type) {
  switch (type) {
    case ProviderType::microsoftGraph:
      return "Microsoft 365 / Outlook.com";
    case ProviderType::gmail:
      return "Gmail";
    case ProviderType::imapSmtp:
      return "IMAP";
    case ProviderType::exchangeEws:
      return "Exchange (EWS)";
  }
  // Reached only by a value outside the cases above; without a default label, compilers can warn
  // when a new provider type is missing.
  return "";
}

std::size_t hashValue(const Account& a) noexcept {
  std::size_t s = hashValue(a.id);
  hashMix(s, a.displayName);
  hashMix(s, a.senderDisplayName);
  hashMix(s, a.emailAddress);
  hashCombine(s, static_cast<std::size_t>(a.providerType));
  hashCombine(s, static_cast<std::size_t>(a.authType));
  hashMix(s, a.defaultColorHex);
  hashMix(s, a.debugVerboseConnection);
  hashMix(s, a.delegatedMailboxOwnerEmail);
  hashMix(s, a.sortOrder);
  hashCombine(s, static_cast<std::size_t>(a.createdAt.time_since_epoch().count()));
  hashCombine(s, static_cast<std::size_t>(a.updatedAt.time_since_epoch().count()));
  return s;
}

// Keeps one account per id: the later updatedAt wins, then the lower sortOrder, and on a full tie
// the first seen. With one id as (updated 10, order 3), (10, 1), (9, 0), the second replaces the
// first and the third loses.
std::vector<Account> deduplicatedByAccountId(const std::vector<Account>& accounts) {
  std::vector<Account> kept;
  std::unordered_map<AccountID, std::size_t> index;
  for (const auto& a : accounts) {
    auto it = index.find(a.id);
    if (it == index.end()) {
      // Stores a position, not a pointer, because push_back may move the elements.
      index.emplace(a.id, kept.size());
      kept.push_back(a);
      continue;
    }
    Account& held = kept[it->second];
    if (a.updatedAt > held.updatedAt || (a.updatedAt == held.updatedAt && a.sortOrder < held.sortOrder)) held = a;
  }
  // Stable, so accounts equal in both sortOrder and createdAt keep the order in which their ids
  // first appeared.
  std::stable_sort(kept.begin(), kept.end(), [](const Account& x, const Account& y) {
    if (x.sortOrder != y.sortOrder) return x.sortOrder < y.sortOrder;
    return x.createdAt < y.createdAt;
  });
  return kept;
}

AccountConnectionDebug::AccountConnectionDebug(bool enabled, AccountID accountId, ProviderType providerType,
                                               Forward forward) {
  // Leaves `emit_` empty, which turns log() into a no-op.
  if (!enabled || !forward) return;
  // Captures copies and not `this`, so the closure does not depend on the constructor's arguments
  // staying alive.
  emit_ = [accountId, providerType, forward = std::move(forward)](const std::string& source, const std::string& message,
                                                                  const Details& details) {
    // Works on a copy; the three keys set next overwrite any of the same name from the caller.
    Details context = details;
    context["accountId"] = accountId.rawValue.upperText();
    context["providerType"] = std::string(rawValue(providerType));
    context["subsystem"] = source;
    std::optional<std::string> text;
    try {
      nlohmann::json j = nlohmann::json::object();
      for (const auto& [k, v] : context) j[k] = v;
      text = j.dump();  // throws on text that is not UTF-8
    } catch (const nlohmann::json::exception&) {
      // The message still goes out, just without its details.
      text.reset();
    }
    // Outside the try, so an exception from `forward` reaches the caller of log().
    forward(message, text);
  };
}

void AccountConnectionDebug::log(const std::string& source, const std::string& message, const Details& details) const {
  if (emit_) emit_(source, message, details);
}

// ---- JSON ----

void encodeRecord(Json& o, const Account& a) {
  o["id"] = encode(a.id);
  o["displayName"] = a.displayName;
  putOpt(o, "senderDisplayName", a.senderDisplayName);
  o["emailAddress"] = a.emailAddress;
  o["providerType"] = encode(a.providerType);
  o["authType"] = encode(a.authType);
  putOpt(o, "defaultColorHex", a.defaultColorHex);
  o["debugVerboseConnection"] = a.debugVerboseConnection;
  putOpt(o, "delegatedMailboxOwnerEmail", a.delegatedMailboxOwnerEmail);
  o["sortOrder"] = a.sortOrder;
  o["createdAt"] = encode(a.createdAt);
  o["updatedAt"] = encode(a.updatedAt);
}

void decodeRecord(const Json& j, Account& a, const std::string& path) {
  Obj o(j, path);
  o.req("id", a.id);
  o.req("displayName", a.displayName);
  o.opt("senderDisplayName", a.senderDisplayName);
  o.req("emailAddress", a.emailAddress);
  o.req("providerType", a.providerType);
  o.req("authType", a.authType);
  o.opt("defaultColorHex", a.defaultColorHex);
  o.req("debugVerboseConnection", a.debugVerboseConnection);
  o.opt("delegatedMailboxOwnerEmail", a.delegatedMailboxOwnerEmail);
  o.req("sortOrder", a.sortOrder);
  o.req("createdAt", a.createdAt);
  o.req("updatedAt", a.updatedAt);
}

TOVRIN_APP_JSON_CODERS(Account)

}  // namespace tovrin_app
