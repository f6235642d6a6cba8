#include "tovrin_providers_gmail/filter_records.hpp"

#include <algorithm>
#include <string_view>
#include <type_traits>
#include <variant>

#include "tovrin_domain/uuid.hpp"
#include "tovrin_providers_common/text.hpp"
#include "tovrin_wire/codec.hpp"

namespace tovrin_providers_gmail {

namespace dom = tovrin_domain;
namespace text = tovrin_providers_common::text;
using tovrin_wire::Reader;
using tovrin_wire::RecordShape;
using tovrin_wire::Writer;
using tovrin_wire::read_fields;

namespace {
constexpr tovrin_wire::FieldKind opt = tovrin_wire::FieldKind::optional;

const RecordShape kCriteria{"GmailFilterCriteriaDto", {{"from", opt}, {"to", opt}, {"subject", opt}, {"query", opt}}};
const RecordShape kAction{"GmailFilterActionDto", {{"addLabelIds", opt}, {"removeLabelIds", opt}}};
const RecordShape kFilter{"GmailFilterDto", {{"id", opt}, {"criteria", opt}, {"action", opt}}};
const RecordShape kFiltersList{"GmailFiltersListDto", {{"filter", opt}}};

constexpr std::string_view kTrash = "TRASH";
constexpr std::string_view kStarred = "STARRED";
constexpr std::string_view kUnread = "UNREAD";

bool present(const std::optional<std::string>& v) { return v && !v->empty(); }

// Ids in first-seen order, each once (exact comparison).
void add_unique(std::vector<std::string>& set, std::string id) {
  if (std::find(set.begin(), set.end(), id) == set.end()) set.push_back(std::move(id));
}

bool holds_label(const std::vector<std::string>& set, std::string_view system_label) {
  return std::any_of(set.begin(), set.end(),
                     [&](const std::string& id) { return text::ascii_lower(id) == text::ascii_lower(system_label); });
}

std::string join(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) {
    if (!out.empty()) out += ',';
    out += id;
  }
  return out;
}

void add_listed(std::vector<std::string>& set, std::string_view list) {
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    std::string_view piece = text::trim_unicode(list.substr(start, comma - start));
    if (!piece.empty()) add_unique(set, std::string(piece));
    start = comma + 1;
  }
}

std::optional<std::vector<std::string>> as_list(std::vector<std::string> set) {
  if (set.empty()) return std::nullopt;
  return set;
}
}  // namespace

void read(Reader& r, GmailFilterCriteriaDto& v) { read_fields(r, kCriteria, v.from, v.to, v.subject, v.query); }
void read(Reader& r, GmailFilterActionDto& v) { read_fields(r, kAction, v.add_label_ids, v.remove_label_ids); }
void read(Reader& r, GmailFilterDto& v) { read_fields(r, kFilter, v.id, v.criteria, v.action); }
void read(Reader& r, GmailFiltersListDto& v) { read_fields(r, kFiltersList, v.filter); }

void write(Writer& w, const GmailFilterCriteriaDto& v) {
  using tovrin_wire::write;
  auto o = w.object();
  o.key("from");
  write(w, v.from);
  o.key("to");
  write(w, v.to);
  o.key("subject");
  write(w, v.subject);
  o.key("query");
  write(w, v.query);
  o.end();
}

void write(Writer& w, const GmailFilterActionDto& v) {
  using tovrin_wire::write;
  auto o = w.object();
  o.key("addLabelIds");
  write(w, v.add_label_ids);
  o.key("removeLabelIds");
  write(w, v.remove_label_ids);
  o.end();
}

void write(Writer& w, const GmailFilterCreateDto& v) {
  auto o = w.object();
  o.key("criteria");
  write(w, v.criteria);
  o.key("action");
  write(w, v.action);
  o.end();
}

dom::MailServerRule GmailFilterDto::to_domain(std::int32_t sequence) && {
  dom::MailServerRule rule;
  std::string_view trimmed = id ? text::trim_unicode(*id) : std::string_view{};
  rule.id = trimmed.empty() ? dom::Uuid::create_v4().to_string() : std::string(trimmed);
  rule.provider_type = dom::ProviderType::gmail;
  rule.sequence = sequence;
  rule.is_enabled = true;
  rule.is_read_only = false;
  rule.has_error = false;

  std::string name;
  auto add_name = [&name](std::string_view piece) {
    if (!name.empty()) name += ' ';
    name += piece;
  };
  if (criteria) {
    auto& c = *criteria;
    if (present(c.from)) {
      add_name("from:" + *c.from);
      rule.conditions.push_back({dom::MailRulePredicate::FromContains{std::move(*c.from)}});
    }
    if (present(c.to)) {
      add_name("to:" + *c.to);
      rule.conditions.push_back({dom::MailRulePredicate::ToContains{std::move(*c.to)}});
    }
    if (present(c.subject)) {
      add_name("subject:" + *c.subject);
      rule.conditions.push_back({dom::MailRulePredicate::SubjectContains{std::move(*c.subject)}});
    }
    if (present(c.query)) {
      add_name(*c.query);
      rule.conditions.push_back({dom::MailRulePredicate::Other{"query", std::move(*c.query)}});
    }
  }
  rule.display_name = name.empty() ? "Filter" : std::move(name);

  if (action) {
    // Ids keep the letter case Gmail sent: user label ids are case-sensitive and go back
    // to Gmail unchanged when the rule is saved again.
    std::vector<std::string> add;
    std::vector<std::string> remove;
    if (action->add_label_ids) {
      for (auto& label : *action->add_label_ids) add_unique(add, std::move(label));
    }
    if (action->remove_label_ids) {
      for (auto& label : *action->remove_label_ids) add_unique(remove, std::move(label));
    }
    if (holds_label(add, kTrash)) rule.actions.push_back({dom::MailRuleAction::Delete{}});
    if (holds_label(add, kStarred)) rule.actions.push_back({dom::MailRuleAction::Star{}});
    if (holds_label(remove, kUnread)) rule.actions.push_back({dom::MailRuleAction::MarkRead{}});
    if (!add.empty()) rule.actions.push_back({dom::MailRuleAction::Other{"addLabelIds", join(add)}});
    if (!remove.empty()) rule.actions.push_back({dom::MailRuleAction::Other{"removeLabelIds", join(remove)}});
  }
  return rule;
}

GmailFilterCreateDto GmailFilterCreateDto::from_domain(const dom::MailServerRule& rule) {
  GmailFilterCreateDto dto;
  auto& c = dto.criteria;
  for (const auto& condition : rule.conditions) {
    std::visit(
        [&c](const auto& p) {
          using P = std::decay_t<decltype(p)>;
          if constexpr (std::is_same_v<P, dom::MailRulePredicate::FromContains>) {
            c.from = p.text;
          } else if constexpr (std::is_same_v<P, dom::MailRulePredicate::ToContains>) {
            c.to = p.text;
          } else if constexpr (std::is_same_v<P, dom::MailRulePredicate::SubjectContains>) {
            c.subject = p.text;
          } else if constexpr (std::is_same_v<P, dom::MailRulePredicate::BodyContains>) {
            if (present(c.query)) {
              *c.query += " body:" + p.text;
            } else {
              c.query = "body:" + p.text;
            }
          } else if constexpr (std::is_same_v<P, dom::MailRulePredicate::Other>) {
            if (p.key == "query") c.query = p.value;
          }
        },
        condition.value);
  }

  std::vector<std::string> add;
  std::vector<std::string> remove;
  for (const auto& action : rule.actions) {
    std::visit(
        [&](const auto& a) {
          using A = std::decay_t<decltype(a)>;
          if constexpr (std::is_same_v<A, dom::MailRuleAction::MoveToMailbox>) {
            add_unique(add, a.provider_mailbox_id);
          } else if constexpr (std::is_same_v<A, dom::MailRuleAction::Delete>) {
            add_unique(add, std::string(kTrash));
          } else if constexpr (std::is_same_v<A, dom::MailRuleAction::Star>) {
            add_unique(add, std::string(kStarred));
          } else if constexpr (std::is_same_v<A, dom::MailRuleAction::MarkRead>) {
            add_unique(remove, std::string(kUnread));
          } else if constexpr (std::is_same_v<A, dom::MailRuleAction::Other>) {
            if (a.key == "addLabelIds") add_listed(add, a.value);
            if (a.key == "removeLabelIds") add_listed(remove, a.value);
          }
          // Forwarding and stop-processing have no Gmail filter form.
        },
        action.value);
  }
  dto.action.add_label_ids = as_list(std::move(add));
  dto.action.remove_label_ids = as_list(std::move(remove));
  return dto;
}

}  // namespace tovrin_providers_gmail
