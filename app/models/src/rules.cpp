/*
 * Converts server-side mail rules to and from JSON and computes hashes for rules and rule
 * capabilities. A predicate or action is an object with one recognised key that names its kind,
 * and the kind's enum value doubles as an index into a name table. Encoding looks the name up by
 * index, while decoding searches the table and casts the index back. A whole rule nests lists of
 * both, and its hash is built from theirs.
 */
#include "tovrin_app/rules.hpp"

#include <array>

#include "record_coders.hpp"

namespace tovrin_app {

using namespace json_io;

namespace {
// Positions must equal the numeric values of MailRulePredicate::Kind, since both directions cast
// without a check. Change the enum and this table together.
constexpr std::array<const char*, 5> kPredicateNames{"fromContains", "toContains", "subjectContains", "bodyContains",
                                                     "other"};
// The same positional rule ties this table to MailRuleAction::Kind: index 3 is read and written as
// "star".
constexpr std::array<const char*, 7> kActionNames{"moveToMailbox",  "delete",  "markRead", "star",
                                                  "stopProcessing", "forward", "other"};

// The one key of a tagged object that names a kind; keys naming no kind are dropped.
template <std::size_t N>
std::size_t soleKind(const Json& j, const std::array<const char*, N>& names, const std::string& path) {
  if (!j.is_object()) mismatch(path, "an object", j);
  // N lies one past the last index and stands for "nothing found"; the count check keeps it from
  // being returned.
  std::size_t found = N;
  std::size_t count = 0;
  for (std::size_t k = 0; k < N; ++k) {
    if (j.contains(names[k])) {
      found = k;
      ++count;
    }
  }
  // For actions, an object with "star" and an unknown key gives count 1 and returns 3, while one
  // with both "star" and "delete" gives count 2 and fails.
  if (count != 1) fail(Kind::typeMismatch, path, "Invalid number of keys found, expected one.");
  return found;
}

// Expects the value stored under "other", not the enclosing object, along with the path of that
// value. Predicates and actions share it.
void readOther(const Json& v, std::string& key, std::string& value, const std::string& path) {
  Obj o(v, path);
  o.req("key", key);
  o.req("value", value);
}
}  // namespace

// Most kinds hold their text directly, as in {"subjectContains":"invoice"}; "other" needs a nested
// object because it carries both a key and a value.
void encodeRecord(Json& o, const MailRulePredicate& p) {
  const char* name = kPredicateNames[static_cast<std::size_t>(p.kind)];
  if (p.kind == MailRulePredicate::Kind::other) {
    Json inner;
    inner["key"] = p.key;
    inner["value"] = p.value;
    o[name] = std::move(inner);
  } else {
    o[name] = p.value;
  }
}

void decodeRecord(const Json& j, MailRulePredicate& p, const std::string& path) {
  const std::size_t k = soleKind(j, kPredicateNames, path);
  const std::string at = child(path, kPredicateNames[k]);
  // Clears the whole record first, so a reused predicate doesn't keep a key from an earlier
  // "other" when the new kind sets only the value.
  p = MailRulePredicate{};
  p.kind = static_cast<MailRulePredicate::Kind>(k);
  const Json& v = j.at(kPredicateNames[k]);
  if (p.kind == MailRulePredicate::Kind::other)
    readOther(v, p.key, p.value, at);
  else
    decode(v, p.value, at);
}

void encodeRecord(Json& o, const MailRuleAction& a) {
  const char* name = kActionNames[static_cast<std::size_t>(a.kind)];
  // Starts as an object rather than null, so kinds without data are written as, for example,
  // {"markRead":{}}.
  Json inner = Json::object();
  switch (a.kind) {
    case MailRuleAction::Kind::moveToMailbox:
      inner["providerMailboxId"] = a.providerMailboxId;
      putOpt(inner, "displayName", a.displayName);
      break;
    case MailRuleAction::Kind::forward:
      inner["toEmail"] = a.toEmail;
      break;
    case MailRuleAction::Kind::other:
      inner["key"] = a.key;
      inner["value"] = a.value;
      break;
    default:
      break;
  }
  o[name] = std::move(inner);
}

void decodeRecord(const Json& j, MailRuleAction& a, const std::string& path) {
  const std::size_t k = soleKind(j, kActionNames, path);
  const std::string at = child(path, kActionNames[k]);
  // Replaces the whole action before the switch, which then fills in only the fields that belong
  // to this kind.
  a = MailRuleAction::plain(static_cast<MailRuleAction::Kind>(k));
  const Json& v = j.at(kActionNames[k]);
  switch (a.kind) {
    case MailRuleAction::Kind::moveToMailbox: {
      Obj o(v, at);
      o.req("providerMailboxId", a.providerMailboxId);
      o.opt("displayName", a.displayName);
      break;
    }
    case MailRuleAction::Kind::forward: {
      Obj o(v, at);
      o.req("toEmail", a.toEmail);
      break;
    }
    case MailRuleAction::Kind::other:
      readOther(v, a.key, a.value, at);
      break;
    default:
      break;  // the value of a plain action is not examined (the core writes null)
  }
}

void encodeRecord(Json& o, const MailServerRule& r) {
  o["id"] = r.id;
  o["providerType"] = encode(r.providerType);
  o["displayName"] = r.displayName;
  o["sequence"] = r.sequence;
  o["isEnabled"] = r.isEnabled;
  o["isReadOnly"] = r.isReadOnly;
  o["hasError"] = r.hasError;
  o["conditions"] = encode(r.conditions);
  o["exceptions"] = encode(r.exceptions);
  o["actions"] = encode(r.actions);
}

// No key is optional here: a rule without exceptions still needs its "exceptions" entry, which the
// encoder writes even for an empty list.
void decodeRecord(const Json& j, MailServerRule& r, const std::string& path) {
  Obj o(j, path);
  o.req("id", r.id);
  o.req("providerType", r.providerType);
  o.req("displayName", r.displayName);
  o.req("sequence", r.sequence);
  o.req("isEnabled", r.isEnabled);
  o.req("isReadOnly", r.isReadOnly);
  o.req("hasError", r.hasError);
  o.req("conditions", r.conditions);
  o.req("exceptions", r.exceptions);
  o.req("actions", r.actions);
}

// Seeds with the kind, so the same text under "fromContains" and "toContains" starts from
// different values.
std::size_t hashValue(const MailRulePredicate& v) noexcept {
  std::size_t s = static_cast<std::size_t>(v.kind);
  hashCombine(s, std::hash<std::string>{}(v.value));
  hashCombine(s, std::hash<std::string>{}(v.key));
  return s;
}

std::size_t hashValue(const MailRuleAction& v) noexcept {
  std::size_t s = static_cast<std::size_t>(v.kind);
  hashCombine(s, std::hash<std::string>{}(v.providerMailboxId));
  // An absent name adds 0 and a present one adds 1 plus its hash, so an empty name is normally
  // told apart from none.
  hashCombine(s, v.displayName ? 1 + std::hash<std::string>{}(*v.displayName) : 0);
  hashCombine(s, std::hash<std::string>{}(v.toEmail));
  hashCombine(s, std::hash<std::string>{}(v.key));
  hashCombine(s, std::hash<std::string>{}(v.value));
  return s;
}

std::size_t hashValue(const MailServerRule& v) noexcept {
  std::size_t s = std::hash<std::string>{}(v.id);
  hashCombine(s, static_cast<std::size_t>(v.providerType));
  hashCombine(s, std::hash<std::string>{}(v.displayName));
  hashCombine(s, static_cast<std::size_t>(v.sequence));
  hashCombine(s, v.isEnabled);
  hashCombine(s, v.isReadOnly);
  hashCombine(s, v.hasError);
  for (const auto& c : v.conditions) hashCombine(s, hashValue(c));
  // Marks where the conditions end. Without it, a rule with predicate X as its only condition
  // would hash the same as one with X as its only exception.
  hashCombine(s, 0xC0FFEE);
  for (const auto& c : v.exceptions) hashCombine(s, hashValue(c));
  hashCombine(s, 0xBEEF);
  for (const auto& a : v.actions) hashCombine(s, hashValue(a));
  return s;
}

std::size_t hashValue(const MailRuleCapabilities& v) noexcept {
  const bool flags[] = {v.supportsServerRules,
                        v.supportsLocalRulesFallback,
                        v.supportsRuleEnabledToggle,
                        v.supportsMailboxPickers,
                        v.supportsGmailLabelActions,
                        v.supportsMove,
                        v.supportsDelete,
                        v.supportsMarkRead,
                        v.supportsStar,
                        v.supportsStopProcessing,
                        v.supportsForward,
                        v.supportsGraphRulesConsentPrompt};
  std::size_t s = 0;
  for (bool f : flags) hashCombine(s, f);
  hashCombine(s, std::hash<std::string>{}(v.mailboxLoadingMessage));
  return s;
}

TOVRIN_APP_JSON_CODERS(MailRulePredicate)
TOVRIN_APP_JSON_CODERS(MailRuleAction)
TOVRIN_APP_JSON_CODERS(MailServerRule)

}  // namespace tovrin_app
