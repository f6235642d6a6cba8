/*
 * Translates inbox rules between the domain model and Graph's messageRules JSON, and runs the
 * list, create, update, delete and reorder requests. Replies go through read_rules_reply into
 * DTOs, whose to_domain methods fill in defaults for absent fields. Outgoing rules take the
 * reverse path: from_domain builds a patch DTO and to_json writes it. Every operation obtains its
 * bearer token first, and rule ids pass through required_segment before they become part of a URL.
 */
#include "tovrin_providers_graph/graph/rules.hpp"

#include "graph_support.hpp"
#include "tovrin_domain/text.hpp"
#include "tovrin_providers_common/text.hpp"
#include "tovrin_providers_graph/graph/request.hpp"
#include "tovrin_wire/codec.hpp"
#include "tovrin_wire/writer.hpp"

namespace tovrin_providers_graph::graph::rules {

namespace dom = tovrin_domain;
using dom::MailRuleAction;
using dom::MailRulePredicate;
using dom::ProviderError;
using tovrin_wire::FieldKind;
using tovrin_wire::read_fields;
using tovrin_wire::Reader;
using tovrin_wire::RecordShape;
using tovrin_wire::Writer;

namespace {

constexpr FieldKind kOpt = FieldKind::optional;
constexpr std::size_t kPreviewBytes = 1200;
constexpr const char* kRulesPath = "/me/mailFolders/inbox/messageRules";

// Turns one wire list into predicates of the kind that make builds. Entries are trimmed and blank
// ones dropped, so ["  a ", " "] adds a single predicate for "a"; an absent list adds nothing.
void add_trimmed(std::vector<MailRulePredicate>& out, const std::optional<std::vector<std::string>>& list,
                 auto make) {
  if (!list) return;
  for (const std::string& entry : *list) {
    std::string_view t = dom::trim_unicode_whitespace(entry);
    if (!t.empty()) out.push_back(MailRulePredicate{make(std::string(t))});
  }
}

// Keeps absent and empty apart on the wire: no list is written as null, a list without entries as
// [].
void write_list(Writer& w, const std::optional<std::vector<std::string>>& list) {
  if (!list) {
    w.null();
    return;
  }
  auto a = w.array();
  for (const std::string& s : *list) {
    a.next();
    w.string(s);
  }
  a.end();
}

void write_predicates(Writer& w, const GraphRulePredicatesDto& p) {
  auto o = w.object();
  o.key("senderContains");
  write_list(w, p.sender_contains);
  o.key("recipientContains");
  write_list(w, p.recipient_contains);
  o.key("subjectContains");
  write_list(w, p.subject_contains);
  o.key("bodyContains");
  write_list(w, p.body_contains);
  o.end();
}

void write_opt_bool(Writer& w, const std::optional<bool>& v) {
  if (v) w.boolean(*v);
  else w.null();
}

// The rule id as a path segment; a blank id would address the whole rule collection.
std::string required_segment(std::string_view rule_id) {
  std::string segment = graph_path_encode(rule_id);
  // Without this check the URL would end in "messageRules/", and an update or delete would no
  // longer name one rule.
  if (segment.empty()) throw ProviderError::parse_failed("Missing rule id");
  return segment;
}

// Decodes a reply that must carry JSON. An empty body is reported on its own, with the HTTP
// status, because a decoder message would say little about it; malformed JSON becomes a parse
// error that quotes the start of the body.
template <class T>
T read_rules_reply(const tovrin_providers_common::BearerHttpResponse& reply, const char* what) {
  if (reply.body.empty()) {
    throw ProviderError::server_rejected(std::string("Graph inbox ") + what + " returned an empty response (HTTP " +
                                         support::status_with_reason(reply.status) + ").");
  }
  try {
    return tovrin_wire::from_json<T>(reply.body);
  } catch (const tovrin_wire::JsonError& e) {
    throw decode_error_preview(reply.body, e.what());
  }
}

}  // namespace

void read(Reader& r, GraphEmailAddressDto& v) {
  // The shape is a function-local static, built on the first call and reused. The names in it
  // stand in the same order as the targets given to read_fields, here and in the other readers;
  // change both lists together.
  static const RecordShape kShape{"GraphEmailAddressDto", {{"address", kOpt}}};
  read_fields(r, kShape, v.address);
}

void read(Reader& r, GraphForwardRecipientDto& v) {
  static const RecordShape kShape{"GraphForwardRecipientDto", {{"emailAddress", kOpt}}};
  read_fields(r, kShape, v.email_address);
}

void read(Reader& r, GraphRulePredicatesDto& v) {
  static const RecordShape kShape{
      "GraphRulePredicatesDto",
      {{"senderContains", kOpt}, {"recipientContains", kOpt}, {"subjectContains", kOpt}, {"bodyContains", kOpt}}};
  read_fields(r, kShape, v.sender_contains, v.recipient_contains, v.subject_contains, v.body_contains);
}

void read(Reader& r, GraphRuleActionsDto& v) {
  static const RecordShape kShape{"GraphRuleActionsDto",
                                  {{"delete", kOpt},
                                   {"markAsRead", kOpt},
                                   {"stopProcessingRules", kOpt},
                                   {"moveToFolder", kOpt},
                                   {"forwardTo", kOpt}}};
  read_fields(r, kShape, v.delete_, v.mark_as_read, v.stop_processing_rules, v.move_to_folder, v.forward_to);
}

void read(Reader& r, GraphMessageRuleDto& v) {
  // The id is the one field not marked optional. Everything else may be absent, and to_domain
  // supplies the defaults.
  static const RecordShape kShape{"GraphMessageRuleDto",
                                  {{"id"},
                                   {"displayName", kOpt},
                                   {"sequence", kOpt},
                                   {"isEnabled", kOpt},
                                   {"isReadOnly", kOpt},
                                   {"hasError", kOpt},
                                   {"conditions", kOpt},
                                   {"exceptions", kOpt},
                                   {"actions", kOpt}}};
  read_fields(r, kShape, v.id, v.display_name, v.sequence, v.is_enabled, v.is_read_only, v.has_error, v.conditions,
              v.exceptions, v.actions);
}

void read(Reader& r, GraphRulesListEnvelope& v) {
  static const RecordShape kShape{"GraphRulesListEnvelope", {{"value"}}};
  read_fields(r, kShape, v.value);
}

// The result is grouped by kind in a fixed order: sender, recipient, subject, body. Within a kind
// the wire order is kept.
std::vector<MailRulePredicate> GraphRulePredicatesDto::to_domain() const {
  std::vector<MailRulePredicate> out;
  add_trimmed(out, sender_contains, [](std::string s) { return MailRulePredicate::FromContains{std::move(s)}; });
  add_trimmed(out, recipient_contains, [](std::string s) { return MailRulePredicate::ToContains{std::move(s)}; });
  add_trimmed(out, subject_contains, [](std::string s) { return MailRulePredicate::SubjectContains{std::move(s)}; });
  add_trimmed(out, body_contains, [](std::string s) { return MailRulePredicate::BodyContains{std::move(s)}; });
  return out;
}

// Sorts predicates into one list per kind and creates a list at its first entry, so unused kinds
// stay absent and are written as null. From "a", Subject "b", From "c" gives senderContains
// ["a","c"] and subjectContains ["b"]; the interleaving of kinds is not kept.
GraphRulePredicatesDto GraphRulePredicatesDto::from_domain(const std::vector<MailRulePredicate>& predicates) {
  GraphRulePredicatesDto dto;
  auto append = [](std::optional<std::vector<std::string>>& list, const std::string& text) {
    if (!list) list.emplace();
    list->push_back(text);
  };
  for (const MailRulePredicate& p : predicates) {
    if (auto* f = std::get_if<MailRulePredicate::FromContains>(&p.value)) append(dto.sender_contains, f->text);
    else if (auto* t = std::get_if<MailRulePredicate::ToContains>(&p.value)) append(dto.recipient_contains, t->text);
    else if (auto* s = std::get_if<MailRulePredicate::SubjectContains>(&p.value)) append(dto.subject_contains, s->text);
    else if (auto* b = std::get_if<MailRulePredicate::BodyContains>(&p.value)) append(dto.body_contains, b->text);
  }
  return dto;
}

std::vector<MailRuleAction> GraphRuleActionsDto::to_domain() const {
  std::vector<MailRuleAction> out;
  // An absent flag and an explicit false mean the same here: no action is added.
  if (delete_.value_or(false)) out.push_back(MailRuleAction{MailRuleAction::Delete{}});
  if (mark_as_read.value_or(false)) out.push_back(MailRuleAction{MailRuleAction::MarkRead{}});
  if (stop_processing_rules.value_or(false)) out.push_back(MailRuleAction{MailRuleAction::StopProcessing{}});
  if (move_to_folder && !move_to_folder->empty()) {
    // The wire carries just the folder id, so the second member of the move action stays empty.
    out.push_back(MailRuleAction{MailRuleAction::MoveToMailbox{*move_to_folder, std::nullopt}});
  }
  if (forward_to && !forward_to->empty()) {
    const GraphForwardRecipientDto& first = forward_to->front();
    // The forward action holds a single address, taken from the first recipient. Each optional
    // level is checked before it is dereferenced, and an empty address yields no action.
    if (first.email_address && first.email_address->address && !first.email_address->address->empty()) {
      out.push_back(MailRuleAction{MailRuleAction::Forward{*first.email_address->address}});
    }
  }
  return out;
}

dom::MailServerRule GraphMessageRuleDto::to_domain(std::int32_t fallback_sequence) const {
  dom::MailServerRule rule;
  rule.id = id;
  rule.provider_type = dom::ProviderType::microsoftGraph;
  rule.display_name = display_name ? std::string(dom::trim_unicode_whitespace(*display_name)) : "Rule";
  // The fallback is the position in the listing or, after a create or update, the sequence that
  // was sent, so the rule has a number even when the reply leaves it out.
  rule.sequence = sequence.value_or(fallback_sequence);
  // Absent flags take the ordinary state: enabled, editable and without error.
  rule.is_enabled = is_enabled.value_or(true);
  rule.is_read_only = is_read_only.value_or(false);
  rule.has_error = has_error.value_or(false);
  // An absent group leaves the domain list as constructed, so callers need not tell "no
  // conditions" from "conditions missing".
  if (conditions) rule.conditions = conditions->to_domain();
  if (exceptions) rule.exceptions = exceptions->to_domain();
  if (actions) rule.actions = actions->to_domain();
  return rule;
}

// Builds the body shared by create and update. The id, the read-only flag and the error flag are
// not copied: the id travels in the URL, and the other two are only read from replies.
GraphRuleCreatePatchDto GraphRuleCreatePatchDto::from_domain(const dom::MailServerRule& rule) {
  GraphRuleCreatePatchDto dto;
  dto.display_name = rule.display_name;
  dto.sequence = rule.sequence;
  dto.is_enabled = rule.is_enabled;
  dto.conditions = GraphRulePredicatesDto::from_domain(rule.conditions);
  dto.exceptions = GraphRulePredicatesDto::from_domain(rule.exceptions);
  // Each action kind has one slot in the DTO, so a repeated kind does not add up: with two moves,
  // the later folder replaces the earlier one. Kinds that do not occur stay unset and are written
  // as null.
  for (const MailRuleAction& a : rule.actions) {
    if (auto* move = std::get_if<MailRuleAction::MoveToMailbox>(&a.value)) {
      dto.actions.move_to_folder = move->provider_mailbox_id;
    } else if (std::holds_alternative<MailRuleAction::Delete>(a.value)) {
      dto.actions.delete_ = true;
    } else if (std::holds_alternative<MailRuleAction::MarkRead>(a.value)) {
      dto.actions.mark_as_read = true;
    } else if (std::holds_alternative<MailRuleAction::StopProcessing>(a.value)) {
      dto.actions.stop_processing_rules = true;
    } else if (auto* fwd = std::get_if<MailRuleAction::Forward>(&a.value)) {
      dto.actions.forward_to = std::vector<GraphForwardRecipientDto>{
          GraphForwardRecipientDto{GraphEmailAddressDto{fwd->to_email}}};
    }
  }
  return dto;
}

// Writes every key on each call, with null for unset actions and predicate lists, so an update
// sends the whole editable state and not a difference. Nested arrays and objects are ended before
// their parents, and the text is taken from the writer last.
std::string GraphRuleCreatePatchDto::to_json() const {
  Writer w;
  auto o = w.object();
  o.key("displayName");
  w.string(display_name);
  o.key("sequence");
  w.integer(sequence);
  o.key("isEnabled");
  w.boolean(is_enabled);
  o.key("conditions");
  write_predicates(w, conditions);
  o.key("exceptions");
  write_predicates(w, exceptions);
  o.key("actions");
  auto a = w.object();
  a.key("delete");
  write_opt_bool(w, actions.delete_);
  a.key("markAsRead");
  write_opt_bool(w, actions.mark_as_read);
  a.key("stopProcessingRules");
  write_opt_bool(w, actions.stop_processing_rules);
  a.key("moveToFolder");
  if (actions.move_to_folder) w.string(*actions.move_to_folder);
  else w.null();
  a.key("forwardTo");
  if (actions.forward_to) {
    auto list = w.array();
    for (const GraphForwardRecipientDto& r : *actions.forward_to) {
      list.next();
      auto ro = w.object();
      ro.key("emailAddress");
      if (r.email_address) {
        auto eo = w.object();
        eo.key("address");
        if (r.email_address->address) w.string(*r.email_address->address);
        else w.null();
        eo.end();
      } else {
        w.null();
      }
      ro.end();
    }
    list.end();
  } else {
    w.null();
  }
  a.end();
  o.end();
  return w.take();
}

// Trims before encoding. Trimmed the other way round, blanks would already be escapes such as
// "%20", and a blank id would no longer come out empty, which is what required_segment tests for.
std::string graph_path_encode(std::string_view rule_id) {
  return support::percent_encode(dom::trim_unicode_whitespace(rule_id));
}

// Makes a parse error that quotes at most 1200 bytes of the body plus an ellipsis. The body is
// turned into valid UTF-8 first, because the cut below relies on well-formed characters.
ProviderError decode_error_preview(std::string_view body, std::string_view error) {
  std::string preview = tovrin_providers_common::text::utf8_lossy(body);
  if (preview.size() > kPreviewBytes) {
    // Moves the cut back while it points at a continuation byte (10xxxxxx), so no character is
    // split. If a three-byte character starts at byte 1199, the cut goes from 1200 to 1199 and the
    // whole character is dropped.
    std::size_t cut = kPreviewBytes;
    while (cut > 0 && (static_cast<unsigned char>(preview[cut]) & 0xC0) == 0x80) --cut;
    preview.resize(cut);
    preview += "\xE2\x80\xA6";
  }
  return ProviderError::parse_failed("Graph inbox rules decode failed: " + std::string(error) +
                                     " bodyPreview=" + preview);
}

GraphRulesOps::GraphRulesOps(tovrin_providers_common::ProviderContext context)
    : GraphOps(std::move(context), graph_v1_root()) {}

// Returns the rules in the order of the reply; they are not sorted by sequence here.
std::vector<dom::MailServerRule> GraphRulesOps::list_rules() const {
  const std::string bearer = token();
  auto envelope = read_rules_reply<GraphRulesListEnvelope>(send("GET", base() + kRulesPath, bearer), "rules list");
  std::vector<dom::MailServerRule> rules;
  rules.reserve(envelope.value.size());
  for (std::size_t i = 0; i < envelope.value.size(); ++i) {
    // A rule without a sequence takes its index: the third entry gets 2.
    rules.push_back(envelope.value[i].to_domain(static_cast<std::int32_t>(i)));
  }
  return rules;
}

// Returns the rule as the server answered it, not the one passed in, so the caller receives the id
// that the service assigned.
dom::MailServerRule GraphRulesOps::create_rule(const dom::MailServerRule& rule) const {
  const std::string bearer = token();
  std::string body = GraphRuleCreatePatchDto::from_domain(rule).to_json();
  auto dto = read_rules_reply<GraphMessageRuleDto>(send("POST", base() + kRulesPath, bearer, std::move(body)),
                                                   "rule create");
  return dto.to_domain(rule.sequence);
}

dom::MailServerRule GraphRulesOps::update_rule(const dom::MailServerRule& rule) const {
  const std::string bearer = token();
  // A blank id throws here, before the PATCH goes out.
  const std::string url = base() + kRulesPath + "/" + required_segment(rule.id);
  std::string body = GraphRuleCreatePatchDto::from_domain(rule).to_json();
  auto dto = read_rules_reply<GraphMessageRuleDto>(send("PATCH", url, bearer, std::move(body)), "rule update");
  return dto.to_domain(rule.sequence);
}

void GraphRulesOps::delete_rule(const std::string& rule_id) const {
  const std::string bearer = token();
  // The reply is not read, so an empty body is fine here, unlike in create and update.
  send("DELETE", base() + kRulesPath + "/" + required_segment(rule_id), bearer);
}

void GraphRulesOps::reorder_rules(const std::vector<std::string>& rule_ids) const {
  const std::string bearer = token();
  // Every id is checked before the first change, so a bad id renumbers nothing.
  std::vector<std::string> segments;
  segments.reserve(rule_ids.size());
  // The segments are stored already encoded, so the loop below needs no further check of the ids.
  for (const std::string& id : rule_ids) segments.push_back(required_segment(id));
  // The position becomes the sequence, counted from 0: ids b, a give b 0 and a 1. Each rule takes
  // its own PATCH, so an exception partway leaves the earlier rules renumbered. If an id occurs
  // twice, its later position is the one that remains.
  for (std::size_t i = 0; i < segments.size(); ++i) {
    send("PATCH", base() + kRulesPath + "/" + segments[i], bearer,
         "{\"sequence\":" + std::to_string(i) + "}");
  }
}

}  // namespace tovrin_providers_graph::graph::rules
