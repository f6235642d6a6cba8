// Mail server rules: the rule record follows the shared rules; its conditions and actions
// are one-key objects read through generic values with their own texts.
#include <nlohmann/json.hpp>

#include "tovrin_wire/records.hpp"
#include "tovrin_wire/value.hpp"

namespace tovrin_wire {

namespace {

const RecordShape kRule{"MailServerRule",
                        {{"id"},
                         {"providerType"},
                         {"displayName"},
                         {"sequence"},
                         {"isEnabled"},
                         {"isReadOnly", FieldKind::defaulted},
                         {"hasError", FieldKind::defaulted},
                         {"conditions", FieldKind::defaulted},
                         {"exceptions", FieldKind::defaulted},
                         {"actions", FieldKind::defaulted}}};
const RecordShape kMovePair{"MoveToMailboxPair", {{"providerMailboxId"}, {"displayName", FieldKind::optional}}};
const RecordShape kForwardPair{"ForwardPair", {{"toEmail"}}};
const RecordShape kOtherPair{"OtherPair", {{"key"}, {"value"}}};

// A failure inside one element of a condition or action list; the list reader places it.
struct ElementError {
  std::string message;
};

// Reads a pair record from a generic value with the record's own reader.
template <class T>
T pair_from_value(const nlohmann::json& value, std::size_t field_count) {
  if (value.is_array() && value.size() > field_count)
    throw ElementError{"invalid length " + std::to_string(value.size()) + ", expected fewer elements in array"};
  std::string text = to_json(value);
  try {
    return from_json<T>(text);
  } catch (const JsonError& e) {
    throw ElementError{std::string(e.message())};
  }
}

std::string str_value(const nlohmann::json& value) {
  if (!value.is_string()) throw ElementError{std::string(d::kExpectedStringValue)};
  return value.get<std::string>();
}

d::MailRulePredicate predicate_from_value(const nlohmann::json& value) {
  if (!value.is_object()) throw ElementError{std::string(d::kPredicateMustBeObject)};
  if (value.size() != 1) throw ElementError{std::string(d::kPredicateMustHaveOneKey)};
  auto it = value.begin();
  const std::string& key = it.key();
  const nlohmann::json& inner = it.value();
  using P = d::MailRulePredicate;
  if (key == "fromContains") return P{P::FromContains{str_value(inner)}};
  if (key == "toContains") return P{P::ToContains{str_value(inner)}};
  if (key == "subjectContains") return P{P::SubjectContains{str_value(inner)}};
  if (key == "bodyContains") return P{P::BodyContains{str_value(inner)}};
  if (key == "other") {
    auto pair = pair_from_value<d::OtherPair>(inner, 2);
    return P{P::Other{std::move(pair.key), std::move(pair.value)}};
  }
  throw ElementError{std::string(d::kUnknownPredicatePrefix) + key};
}

d::MailRuleAction action_from_value(const nlohmann::json& value) {
  if (!value.is_object()) throw ElementError{std::string(d::kActionMustBeObject)};
  if (value.size() != 1) throw ElementError{std::string(d::kActionMustHaveOneKey)};
  auto it = value.begin();
  const std::string& key = it.key();
  const nlohmann::json& inner = it.value();
  using A = d::MailRuleAction;
  if (key == "moveToMailbox") {
    auto pair = pair_from_value<d::MoveToMailboxPair>(inner, 2);
    return A{A::MoveToMailbox{std::move(pair.provider_mailbox_id), std::move(pair.display_name)}};
  }
  if (key == "delete") return A{A::Delete{}};
  if (key == "markRead") return A{A::MarkRead{}};
  if (key == "star") return A{A::Star{}};
  if (key == "stopProcessing") return A{A::StopProcessing{}};
  if (key == "forward") return A{A::Forward{pair_from_value<d::ForwardPair>(inner, 1).to_email}};
  if (key == "other") {
    auto pair = pair_from_value<d::OtherPair>(inner, 2);
    return A{A::Other{std::move(pair.key), std::move(pair.value)}};
  }
  throw ElementError{std::string(d::kUnknownActionPrefix) + key};
}

template <class T, class Convert>
void read_one_key_list(Reader& r, std::vector<T>& out, Convert convert) {
  std::vector<nlohmann::json> values;
  for (ListReader l(r); l.next();) {
    values.emplace_back();
    read(r, values.back());
  }
  out.clear();
  try {
    for (const auto& value : values) out.push_back(convert(value));
  } catch (const ElementError& e) {
    r.fail_after_field(e.message);
  }
}

}  // namespace

void read(Reader& r, d::MoveToMailboxPair& v) {
  for (RecordReader rec(r, kMovePair); rec.next();) {
    if (rec.field() == 0) read(r, v.provider_mailbox_id);
    else read(r, v.display_name);
  }
}

void read(Reader& r, d::ForwardPair& v) {
  for (RecordReader rec(r, kForwardPair); rec.next();) read(r, v.to_email);
}

void read(Reader& r, d::OtherPair& v) {
  for (RecordReader rec(r, kOtherPair); rec.next();) {
    if (rec.field() == 0) read(r, v.key);
    else read(r, v.value);
  }
}

void read(Reader& r, d::MailServerRule& v) {
  for (RecordReader rec(r, kRule); rec.next();) {
    switch (rec.field()) {
      case 0: read(r, v.id); break;
      case 1: read(r, v.provider_type); break;
      case 2: read(r, v.display_name); break;
      case 3: read(r, v.sequence); break;
      case 4: read(r, v.is_enabled); break;
      case 5: read(r, v.is_read_only); break;
      case 6: read(r, v.has_error); break;
      case 7: read_one_key_list(r, v.conditions, predicate_from_value); break;
      case 8: read_one_key_list(r, v.exceptions, predicate_from_value); break;
      case 9: read_one_key_list(r, v.actions, action_from_value); break;
    }
  }
}

void write(Writer& w, const d::MailRulePredicate& v) {
  auto o = w.object();
  o.key(v.json_key());
  std::visit(
      [&](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, d::MailRulePredicate::Other>) {
          auto pair = w.object();
          pair.key("key"); w.string(p.key);
          pair.key("value"); w.string(p.value);
          pair.end();
        } else {
          w.string(p.text);
        }
      },
      v.value);
  o.end();
}

void write(Writer& w, const d::MailRuleAction& v) {
  auto o = w.object();
  o.key(v.json_key());
  std::visit(
      [&](const auto& a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, d::MailRuleAction::MoveToMailbox>) {
          auto pair = w.object();
          pair.key("providerMailboxId"); w.string(a.provider_mailbox_id);
          pair.key("displayName"); write(w, a.display_name);
          pair.end();
        } else if constexpr (std::is_same_v<A, d::MailRuleAction::Forward>) {
          auto pair = w.object();
          pair.key("toEmail"); w.string(a.to_email);
          pair.end();
        } else if constexpr (std::is_same_v<A, d::MailRuleAction::Other>) {
          auto pair = w.object();
          pair.key("key"); w.string(a.key);
          pair.key("value"); w.string(a.value);
          pair.end();
        } else {
          w.null();
        }
      },
      v.value);
  o.end();
}

void write(Writer& w, const d::MailServerRule& v) {
  auto o = w.object();
  o.key("id"); write(w, v.id);
  o.key("providerType"); write(w, v.provider_type);
  o.key("displayName"); write(w, v.display_name);
  o.key("sequence"); write(w, v.sequence);
  o.key("isEnabled"); write(w, v.is_enabled);
  o.key("isReadOnly"); write(w, v.is_read_only);
  o.key("hasError"); write(w, v.has_error);
  o.key("conditions"); write(w, v.conditions);
  o.key("exceptions"); write(w, v.exceptions);
  o.key("actions"); write(w, v.actions);
  o.end();
}

}  // namespace tovrin_wire
