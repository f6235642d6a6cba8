/*
 * Converts inbox rules between Graph's JSON and the core's MailServerRule. A reply is read into
 * GraphMessageRuleDto, whose to_domain builds the core rule with the help of the nested condition
 * and action records. In the other direction GraphRuleCreatePatchDto::from_domain fills a separate
 * record, and to_json turns that into the request body. The two records stay apart because a reply
 * may leave out every key but the id, while a body writes all of its keys.
 */
#pragma once
// Graph inbox message rule wire records, their conversion to the core's rules, and the
// rules operations object.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_domain/mail_rule.hpp"
#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_graph/graph/ops.hpp"
#include "tovrin_wire/reader.hpp"

namespace tovrin_providers_graph::graph::rules {

struct GraphEmailAddressDto {
  std::optional<std::string> address;
};

struct GraphForwardRecipientDto {
  std::optional<GraphEmailAddressDto> email_address;
};

// Serves both conditions and exceptions. The reader skips undeclared keys, so a predicate of
// another kind in a reply never reaches to_domain.
struct GraphRulePredicatesDto {
  std::optional<std::vector<std::string>> sender_contains;
  std::optional<std::vector<std::string>> recipient_contains;
  std::optional<std::vector<std::string>> subject_contains;
  std::optional<std::vector<std::string>> body_contains;

  std::vector<tovrin_domain::MailRulePredicate> to_domain() const;
  static GraphRulePredicatesDto from_domain(const std::vector<tovrin_domain::MailRulePredicate>& predicates);
};

struct GraphRuleActionsDto {
  // The trailing underscore is needed because delete is a C++ keyword; the JSON key has none.
  std::optional<bool> delete_;  // "delete"
  std::optional<bool> mark_as_read;
  std::optional<bool> stop_processing_rules;
  std::optional<std::string> move_to_folder;
  std::optional<std::vector<GraphForwardRecipientDto>> forward_to;

  std::vector<tovrin_domain::MailRuleAction> to_domain() const;
};

struct GraphMessageRuleDto {
  std::string id;  // required
  std::optional<std::string> display_name;
  std::optional<std::int32_t> sequence;
  std::optional<bool> is_enabled;
  std::optional<bool> is_read_only;
  std::optional<bool> has_error;
  std::optional<GraphRulePredicatesDto> conditions;
  std::optional<GraphRulePredicatesDto> exceptions;
  std::optional<GraphRuleActionsDto> actions;

  // The sequence may be absent from a reply, so the caller supplies a number to fall back on.
  tovrin_domain::MailServerRule to_domain(std::int32_t fallback_sequence) const;
};

struct GraphRulesListEnvelope {
  std::vector<GraphMessageRuleDto> value;  // required
};

// The create and update body; every key is written, null where nothing is set.
struct GraphRuleCreatePatchDto {
  std::string display_name;
  std::int32_t sequence = 0;
  // A body built without from_domain would carry these defaults: a disabled rule at sequence 0.
  bool is_enabled = false;
  GraphRulePredicatesDto conditions;
  GraphRulePredicatesDto exceptions;
  GraphRuleActionsDto actions;

  static GraphRuleCreatePatchDto from_domain(const tovrin_domain::MailServerRule& rule);
  std::string to_json() const;
};

// These overloads share the records' namespace, so an unqualified read(r, v) finds them by
// argument-dependent lookup.
void read(tovrin_wire::Reader& r, GraphEmailAddressDto& v);
void read(tovrin_wire::Reader& r, GraphForwardRecipientDto& v);
void read(tovrin_wire::Reader& r, GraphRulePredicatesDto& v);
void read(tovrin_wire::Reader& r, GraphRuleActionsDto& v);
void read(tovrin_wire::Reader& r, GraphMessageRuleDto& v);
void read(tovrin_wire::Reader& r, GraphRulesListEnvelope& v);

// The trimmed rule id percent-encoded for a URL path segment ("" for a blank id).
std::string graph_path_encode(std::string_view rule_id);
// ParseFailed "Graph inbox rules decode failed: <error> bodyPreview=<body start>".
tovrin_domain::ProviderError decode_error_preview(std::string_view body, std::string_view error);

// Adds no data members to GraphOps, so nothing is remembered here between calls.
class GraphRulesOps : public GraphOps {
public:
  explicit GraphRulesOps(tovrin_providers_common::ProviderContext context);

  std::vector<tovrin_domain::MailServerRule> list_rules() const;
  tovrin_domain::MailServerRule create_rule(const tovrin_domain::MailServerRule& rule) const;
  tovrin_domain::MailServerRule update_rule(const tovrin_domain::MailServerRule& rule) const;
  void delete_rule(const std::string& rule_id) const;
  void reorder_rules(const std::vector<std::string>& rule_ids) const;
};

}  // namespace tovrin_providers_graph::graph::rules
