/*
 * Translates Exchange inbox rules between EWS XML and MailServerRule, and lists, creates, changes,
 * deletes and reorders them. The record carries only some of the conditions and actions Exchange
 * knows, while a set operation replaces the whole rule. Listing therefore keeps each rule's raw
 * XML beside its record; update and reorder pull the remaining parts out of that XML, and rule_xml
 * merges them with the record. Create and update first refuse records with parts that cannot be
 * written. All changes leave through update_inbox_rules.
 */
#include "tovrin_providers_ews/rules.hpp"

#include <algorithm>
#include <array>
#include <sstream>
#include <type_traits>
#include <utility>

#include <pugixml.hpp>

#include "text_util.hpp"
#include "tovrin_domain/provider_error.hpp"
#include "tovrin_domain/uuid.hpp"
#include "tovrin_providers_common/soap.hpp"
#include "tovrin_providers_ews/body.hpp"

namespace tovrin_providers_ews::ews::rules {

namespace soap = tovrin_providers_common::soap;
using tovrin_domain::ProviderError;

namespace {

// The order in which Exchange expects the children of Conditions and Actions.
constexpr std::array<std::string_view, 34> kConditionOrder{
    "Categories",          "ContainsBodyStrings",  "ContainsHeaderStrings", "ContainsRecipientStrings",
    "ContainsSenderStrings", "ContainsSubjectOrBodyStrings", "ContainsSubjectStrings", "FlaggedForAction",
    "FromAddresses",       "FromConnectedAccounts", "HasAttachments",       "Importance",
    "IsApprovalRequest",   "IsAutomaticForward",    "IsAutomaticReply",     "IsEncrypted",
    "IsMeetingRequest",    "IsMeetingResponse",     "IsNDR",                "IsPermissionControlled",
    "IsReadReceipt",       "IsSigned",              "IsVoicemail",          "ItemClasses",
    "MessageClassifications", "NotSentToMe",        "SentCcMe",             "SentOnlyToMe",
    "SentToAddresses",     "SentToMe",              "SentToOrCcMe",         "Sensitivity",
    "WithinDateRange",     "WithinSizeRange"};
// The position in the list is the sort key, so a new name must go in at its place in the schema
// and the array size must grow with it.
constexpr std::array<std::string_view, 13> kActionOrder{
    "AssignCategories", "CopyToFolder",         "Delete",       "ForwardAsAttachmentToRecipients",
    "ForwardToRecipients", "MarkImportance",    "MarkAsRead",   "MoveToFolder",
    "PermanentDelete",  "RedirectToRecipients", "SendSMSAlertToRecipients", "ServerReplyWithMessage",
    "StopProcessingRules"};
// Must name exactly the condition groups parse_rule reads. A group listed here but not read would
// be lost on update; one read but not listed would be written twice, from the record and from the
// kept parts.
constexpr std::array<std::string_view, 4> kReadConditions{"ContainsSubjectStrings", "FromAddresses", "SentToAddresses",
                                                          "ContainsBodyStrings"};
// The same rule holds for the yes/no actions. MoveToFolder is left out because kept_rule_parts
// treats it separately.
constexpr std::array<std::string_view, 3> kReadFlagActions{"Delete", "MarkAsRead", "StopProcessingRules"};

// Gives N for a name that is not in the list, so unknown elements sort behind the known ones and
// one_of can test for less than N.
template <std::size_t N>
std::size_t order_of(const std::array<std::string_view, N>& order, std::string_view name) {
  return static_cast<std::size_t>(std::find(order.begin(), order.end(), name) - order.begin());
}

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view name) {
  return order_of(names, name) < N;
}

// "t:Delete" gives "Delete"; a name without a colon comes back unchanged.
std::string local_name(std::string_view name) {
  std::size_t colon = name.find(':');
  return std::string(colon == std::string_view::npos ? name : name.substr(colon + 1));
}

// An element and the name it sorts by.
struct Part {
  std::string name;
  std::string text;
};

// The sort is stable, so parts with equal keys, such as several unknown names, stay in the order
// they were added. For example, rule_xml adds StopProcessingRules (12) before MoveToFolder (7),
// and the move comes out first.
template <std::size_t N>
std::vector<std::string> in_schema_order(std::vector<Part> parts, const std::array<std::string_view, N>& order) {
  std::stable_sort(parts.begin(), parts.end(),
                   [&](const Part& a, const Part& b) { return order_of(order, a.name) < order_of(order, b.name); });
  std::vector<std::string> out;
  for (Part& p : parts) out.push_back(std::move(p.text));
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

std::string decoded(std::string_view text) { return body::decode_xml_entities(text); }

// The writable target of a move: the folder id after "ewsfid:", or none.
std::optional<std::string> move_folder_id(const dom::MailRuleAction::MoveToMailbox& move) {
  std::string id = detail::trim(move.provider_mailbox_id);
  // A bare prefix is refused as well, since it would lead to a FolderId with an empty Id.
  if (!id.starts_with(kFolderIdPrefix) || id.size() == kFolderIdPrefix.size()) return std::nullopt;
  return id.substr(kFolderIdPrefix.size());
}

// Puts all values of one condition group into a single element, one String child each. rule_xml
// calls it only for lists that are not empty, so no childless group is sent. The blanks are layout
// only.
std::string strings_element(std::string_view name, const std::vector<std::string>& values) {
  std::string out = "<t:" + std::string(name) + ">";
  for (const std::string& v : values) out += "\n" + std::string(18, ' ') + "<t:String>" + xml_escape(v) + "</t:String>";
  return out + "\n" + std::string(16, ' ') + "</t:" + std::string(name) + ">";
}

// Nests each value as EmailAddress inside Address, the same shape parse_rule reads back.
std::string addresses_element(std::string_view name, const std::vector<std::string>& values) {
  std::string out = "<t:" + std::string(name) + ">";
  for (const std::string& v : values) {
    out += "\n" + std::string(18, ' ') + "<t:Address>";
    out += "\n" + std::string(20, ' ') + "<t:EmailAddress>" + xml_escape(v) + "</t:EmailAddress>";
    out += "\n" + std::string(18, ' ') + "</t:Address>";
  }
  return out + "\n" + std::string(16, ' ') + "</t:" + std::string(name) + ">";
}

// Only elements of the types namespace, as written in the reply, can be sent back verbatim.
bool sendable_as_is(pugi::xml_node node) {
  // Text and other nodes that are not elements carry no prefix, so they cannot stop the element
  // from being sent.
  if (node.type() != pugi::node_element) return true;
  if (!std::string_view(node.name()).starts_with("t:")) return false;
  for (pugi::xml_attribute attr : node.attributes()) {
    // A prefix on an attribute, including one that declares a namespace, depends on bindings of
    // the reply, which the new request need not have.
    if (std::string_view(attr.name()).find(':') != std::string_view::npos) return false;
    if (std::string_view(attr.name()) == "xmlns") return false;
  }
  // One unsuitable descendant at any depth rejects the whole element.
  for (pugi::xml_node child : node.children()) {
    if (!sendable_as_is(child)) return false;
  }
  return true;
}

// Throws instead of leaving the part out: the rule is replaced whole, so a part silently skipped
// here would be deleted on the server. The raw format adds no indentation or line breaks to the
// kept text.
std::string element_text(pugi::xml_node node) {
  if (!sendable_as_is(node)) throw ProviderError::server_rejected(std::string(kUnkeptParts));
  std::ostringstream out;
  node.print(out, "", pugi::format_raw, pugi::encoding_utf8);
  return out.str();
}

// Asks whether the Id attribute exists, not whether it has a value. A DistinguishedFolderId does
// not count, in line with how parse_rule reads a move.
bool has_folder_id(pugi::xml_node move) {
  for (pugi::xml_node child : move.children()) {
    if (local_name(child.name()) == "FolderId" && child.attribute("Id")) return true;
  }
  return false;
}

}  // namespace

std::string xml_escape(std::string_view text) { return detail::xml_escape(text, true); }

// A missing tag is false. Case and surrounding blanks do not matter, because the lowered text is
// only searched for "true".
bool tag_is_true(std::string_view text, std::string_view tag) {
  std::optional<std::string> value = soap::extract_tag_text(text, tag);
  return value && detail::ascii_lower(*value).find("true") != std::string::npos;
}

// Builds the record from one Rule element. default_sequence is the rule's place in the listing and
// steps in when Priority is missing or not a number: the third rule without a usable Priority gets
// 2. Parts the record has no place for are not reported here; kept_rule_parts collects them from
// the same text.
dom::MailServerRule parse_rule(std::string_view element, std::int32_t default_sequence) {
  dom::MailServerRule rule;
  std::optional<std::string> id = soap::extract_tag_text(element, "RuleId");
  // Without a RuleId the record gets a random id so that it is not empty. That id is new on each
  // parse and unknown to the server.
  rule.id = id && !id->empty() ? decoded(*id) : tovrin_domain::Uuid::create_v4().to_string();
  std::optional<std::string> name = soap::extract_tag_text(element, "DisplayName");
  rule.display_name = name ? decoded(*name) : std::string(kDefaultRuleName);
  std::optional<std::string> enabled = soap::extract_tag_text(element, "IsEnabled");
  // A missing IsEnabled means enabled, the opposite of what tag_is_true gives for a missing tag,
  // so that helper does not fit here.
  rule.is_enabled = !enabled || detail::ascii_lower(*enabled).find("true") != std::string::npos;
  std::optional<std::string> priority = soap::extract_tag_text(element, "Priority");
  rule.sequence = (priority ? detail::parse_int32(*priority) : std::nullopt).value_or(default_sequence);

  // The searches stay inside the first Conditions block, because Exceptions uses the same element
  // names and its entries would otherwise be read as conditions.
  std::vector<std::string> conditions = soap::all_tag_inners(element, "Conditions");
  if (!conditions.empty()) {
    const std::string& block = conditions.front();
    auto strings = [&](std::string_view group, auto make) {
      for (const std::string& g : soap::all_tag_inners(block, group)) {
        for (const std::string& s : soap::all_tag_inners(g, "String")) {
          // The piece still includes its own String tags, which is why the same name is looked up
          // again inside it.
          if (auto text = soap::extract_tag_text(s, "String")) rule.conditions.push_back({make(decoded(*text))});
        }
      }
    };
    auto addresses = [&](std::string_view group, auto make) {
      for (const std::string& g : soap::all_tag_inners(block, group)) {
        for (const std::string& a : soap::all_tag_inners(g, "Address")) {
          if (auto text = soap::extract_tag_text(a, "EmailAddress")) rule.conditions.push_back({make(decoded(*text))});
        }
      }
    };
    // Each value becomes a predicate of its own: two subject strings give two SubjectContains
    // entries, which rule_xml gathers into one group again. The record's order is subject, from,
    // to, body, whatever the order in the reply.
    strings("ContainsSubjectStrings", [](std::string t) { return dom::MailRulePredicate::SubjectContains{t}; });
    addresses("FromAddresses", [](std::string t) { return dom::MailRulePredicate::FromContains{t}; });
    addresses("SentToAddresses", [](std::string t) { return dom::MailRulePredicate::ToContains{t}; });
    strings("ContainsBodyStrings", [](std::string t) { return dom::MailRulePredicate::BodyContains{t}; });
  }

  if (tag_is_true(element, "Delete")) rule.actions.push_back({dom::MailRuleAction::Delete{}});
  if (tag_is_true(element, "MarkAsRead")) rule.actions.push_back({dom::MailRuleAction::MarkRead{}});
  if (tag_is_true(element, "StopProcessingRules")) rule.actions.push_back({dom::MailRuleAction::StopProcessing{}});
  std::vector<std::string> moves = soap::all_tag_inners(element, "MoveToFolder");
  if (!moves.empty()) {
    // Only a FolderId element itself: a plain search for "FolderId Id=" would also take the
    // well-known name of a DistinguishedFolderId for a folder id.
    std::optional<std::string> folder = soap::extract_attribute(moves.front(), "t:FolderId", "Id");
    if (!folder) folder = soap::extract_tag_attribute(moves.front(), "FolderId", "Id");
    // A move without a folder id adds no action to the record; kept_rule_parts then holds its XML
    // so that an update does not lose it.
    if (folder) {
      rule.actions.push_back(
          {dom::MailRuleAction::MoveToMailbox{std::string(kFolderIdPrefix) + decoded(*folder), std::nullopt}});
    }
  }
  rule.provider_type = dom::ProviderType::exchangeEws;
  rule.is_read_only = false;
  rule.has_error = false;
  return rule;
}

// Collects what parse_rule does not carry into the record, as XML text ready to send again. It
// throws when the element cannot be read, since an empty result would look like a rule with
// nothing to keep and the update would wipe those parts.
KeptRuleParts kept_rule_parts(std::string_view rule_element) {
  pugi::xml_document doc;
  // pugixml does not check namespaces, so a piece cut from the reply loads although the "t" prefix
  // is not declared in it.
  if (!doc.load_buffer(rule_element.data(), rule_element.size(), pugi::parse_default, pugi::encoding_utf8)) {
    throw ProviderError::parse_failed(std::string(kUnreadableRule));
  }
  pugi::xml_node rule = doc.child("t:Rule");
  if (!rule) throw ProviderError::parse_failed(std::string(kUnreadableRule));
  KeptRuleParts kept;
  // A missing Conditions gives a null node whose child list is empty, so the loop needs no test of
  // its own.
  for (pugi::xml_node child : rule.child("t:Conditions").children()) {
    if (child.type() != pugi::node_element) continue;
    std::string name = local_name(child.name());
    // HasAttachments, for example, is kept here, while FromAddresses is skipped because rule_xml
    // writes it from the record, including the user's changes.
    if (!one_of(kReadConditions, name)) kept.conditions.push_back({name, element_text(child)});
  }
  // parse_rule does not read exceptions, so the element is kept whole.
  if (pugi::xml_node exceptions = rule.child("t:Exceptions")) kept.exceptions = element_text(exceptions);
  bool first_move = true;
  for (pugi::xml_node child : rule.child("t:Actions").children()) {
    if (child.type() != pugi::node_element) continue;
    std::string name = local_name(child.name());
    if (name == "MoveToFolder") {
      // Only the first move is read; one without a folder id is kept as it is.
      if (first_move && !has_folder_id(child)) kept.move = element_text(child);
      first_move = false;
      continue;
    }
    if (!one_of(kReadFlagActions, name)) kept.actions.push_back({name, element_text(child)});
  }
  return kept;
}

// Lists, in words for the error message, what rule_xml would have to leave out. An empty result
// means the record can be written. Each phrase appears once, however many parts cause it.
std::vector<std::string> unwritable_rule_parts(const dom::MailServerRule& rule) {
  std::vector<std::string> out;
  auto add = [&](std::string what) {
    if (std::find(out.begin(), out.end(), what) == out.end()) out.push_back(std::move(what));
  };
  for (const dom::MailRulePredicate& p : rule.conditions) {
    if (std::holds_alternative<dom::MailRulePredicate::Other>(p.value)) add("other conditions");
  }
  if (!rule.exceptions.empty()) add("exceptions");
  int moves = 0;
  for (const dom::MailRuleAction& a : rule.actions) {
    // Delete, MarkRead and StopProcessing match no branch and so count as writable. An action type
    // added later would also pass unless it gets a branch here or is written by rule_xml.
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, dom::MailRuleAction::MoveToMailbox>) {
            if (!move_folder_id(v)) {
              add("a move to this folder");
            } else if (++moves > 1) {
              add("more than one move");
            }
          } else if constexpr (std::is_same_v<T, dom::MailRuleAction::Star>) {
            add("star");
          } else if constexpr (std::is_same_v<T, dom::MailRuleAction::Forward>) {
            add("forward");
          } else if constexpr (std::is_same_v<T, dom::MailRuleAction::Other>) {
            add("other actions");
          }
        },
        a.value);
  }
  return out;
}

// Writes one Rule element from the record plus the kept parts. The two do not overlap as long as
// kept holds only what parse_rule leaves out. Parts of the record that cannot be written are
// passed over without an error, so callers with a record from outside run refuse_unwritable first.
std::string rule_xml(const std::optional<std::string>& rule_id, const dom::MailServerRule& rule,
                     const KeptRuleParts& kept) {
  // Predicates are gathered by kind, since Exchange takes one element per kind with several values
  // inside.
  std::vector<std::string> subjects, bodies, senders, recipients;
  for (const dom::MailRulePredicate& p : rule.conditions) {
    if (auto* s = std::get_if<dom::MailRulePredicate::SubjectContains>(&p.value)) subjects.push_back(s->text);
    if (auto* b = std::get_if<dom::MailRulePredicate::BodyContains>(&p.value)) bodies.push_back(b->text);
    if (auto* f = std::get_if<dom::MailRulePredicate::FromContains>(&p.value)) senders.push_back(f->text);
    if (auto* t = std::get_if<dom::MailRulePredicate::ToContains>(&p.value)) recipients.push_back(t->text);
  }
  std::vector<Part> conditions;
  if (!bodies.empty()) conditions.push_back({"ContainsBodyStrings", strings_element("ContainsBodyStrings", bodies)});
  if (!subjects.empty()) {
    conditions.push_back({"ContainsSubjectStrings", strings_element("ContainsSubjectStrings", subjects)});
  }
  if (!senders.empty()) conditions.push_back({"FromAddresses", addresses_element("FromAddresses", senders)});
  if (!recipients.empty()) {
    conditions.push_back({"SentToAddresses", addresses_element("SentToAddresses", recipients)});
  }
  for (const KeptElement& k : kept.conditions) conditions.push_back({k.name, k.text});

  std::vector<Part> actions;
  // Flags fold repeated actions together: two Delete entries still give one Delete element.
  bool deletes = false, marks = false, stops = false;
  std::optional<std::string> move;
  for (const dom::MailRuleAction& a : rule.actions) {
    if (std::holds_alternative<dom::MailRuleAction::Delete>(a.value)) deletes = true;
    if (std::holds_alternative<dom::MailRuleAction::MarkRead>(a.value)) marks = true;
    if (std::holds_alternative<dom::MailRuleAction::StopProcessing>(a.value)) stops = true;
    // The first move with a usable folder id wins.
    if (auto* m = std::get_if<dom::MailRuleAction::MoveToMailbox>(&a.value); m && !move) move = move_folder_id(*m);
  }
  if (deletes) actions.push_back({"Delete", "<t:Delete>true</t:Delete>"});
  if (marks) actions.push_back({"MarkAsRead", "<t:MarkAsRead>true</t:MarkAsRead>"});
  if (stops) actions.push_back({"StopProcessingRules", "<t:StopProcessingRules>true</t:StopProcessingRules>"});
  // A move in the record replaces the kept one, so at most one MoveToFolder is added here. The
  // kept move returns only when the record has none.
  if (move) {
    actions.push_back({"MoveToFolder", "<t:MoveToFolder>\n" + std::string(22, ' ') + "<t:FolderId Id=\"" +
                                           xml_escape(*move) + "\"/>\n" + std::string(20, ' ') + "</t:MoveToFolder>"});
  } else if (kept.move) {
    actions.push_back({"MoveToFolder", *kept.move});
  }
  // Kept actions are added last, but their final place comes from the sort below.
  for (const KeptElement& k : kept.actions) actions.push_back({k.name, k.text});

  const std::string ten(10, ' ');
  std::string out = "<t:Rule>";
  // A new rule is written without a RuleId, as the server hands that out.
  if (rule_id && !rule_id->empty()) out += "\n  <t:RuleId>" + xml_escape(*rule_id) + "</t:RuleId>";
  out += "\n" + ten + "<t:DisplayName>" + xml_escape(rule.display_name) + "</t:DisplayName>";
  // Negative sequences are raised to 0: -3 is written as 0.
  out += "\n" + ten + "<t:Priority>" + std::to_string(std::max<std::int32_t>(rule.sequence, 0)) + "</t:Priority>";
  out += "\n" + ten + "<t:IsEnabled>" + (rule.is_enabled ? "true" : "false") + "</t:IsEnabled>";
  out += "\n" + ten;
  // With no conditions the element is left out altogether instead of being sent empty. Conditions,
  // Exceptions and Actions must follow each other in this order in the schema.
  if (!conditions.empty()) {
    out += "<t:Conditions>\n" + join(in_schema_order(std::move(conditions), kConditionOrder), "\n") +
           "\n</t:Conditions>";
  }
  if (kept.exceptions) out += "\n" + ten + *kept.exceptions;
  out += "\n" + ten;
  if (!actions.empty()) {
    out += "<t:Actions>\n" + join(in_schema_order(std::move(actions), kActionOrder), "\n") + "\n</t:Actions>";
  }
  out += "\n" + std::string(8, ' ') + "</t:Rule>";
  return out;
}

EwsRulesOps::EwsRulesOps(tovrin_providers_common::ProviderContext context) : transport_(std::move(context)) {}

// Returns each record with the XML it came from. The position counts every Rule element from 0 and
// serves as the fallback sequence.
std::vector<EwsRulesOps::Listed> EwsRulesOps::list_with_elements() const {
  std::string reply = transport_.soap_send("GetInboxRules", "<m:GetInboxRules/>");
  std::vector<Listed> out;
  std::int32_t position = 0;
  for (std::string& element : soap::all_tag_inners(reply, "Rule")) {
    // Parsing has to come before the next line, which moves the text away.
    dom::MailServerRule rule = parse_rule(element, position++);
    out.push_back({std::move(rule), std::move(element)});
  }
  return out;
}

std::vector<dom::MailServerRule> EwsRulesOps::list_rules() const {
  std::vector<dom::MailServerRule> out;
  for (Listed& listed : list_with_elements()) out.push_back(std::move(listed.rule));
  return out;
}

// Takes finished XML and does not escape it, so ids and names must be escaped by whoever builds
// the operations. The text may hold several operations, which then travel in one request.
void EwsRulesOps::update_inbox_rules(std::string_view operations) const {
  const std::string ten(10, ' ');
  std::string body = "<m:UpdateInboxRules>\n" + ten + "<m:RemoveOutlookRuleBlob>false</m:RemoveOutlookRuleBlob>\n" +
                     ten + "<m:Operations>\n" + std::string(12, ' ') + std::string(operations) + "\n" + ten +
                     "</m:Operations>\n" + std::string(8, ' ') + "</m:UpdateInboxRules>";
  transport_.soap_send("UpdateInboxRules", body);
}

namespace {

// Runs before the first request, so a refused rule leaves the server untouched. Several reasons
// are joined, as in "more than one move, star".
void refuse_unwritable(const dom::MailServerRule& rule) {
  std::vector<std::string> parts = unwritable_rule_parts(rule);
  if (!parts.empty()) throw ProviderError::server_rejected(std::string(kUnwritablePrefix) + join(parts, ", "));
}

// The two numbers are indentation widths and do not affect the meaning.
std::string wrapped(std::string_view operation, const std::string& rule_text, int inner, int outer) {
  return "<t:" + std::string(operation) + ">\n" + std::string(static_cast<std::size_t>(inner), ' ') + rule_text +
         "\n" + std::string(static_cast<std::size_t>(outer), ' ') + "</t:" + std::string(operation) + ">";
}

}  // namespace

// The reply to the change is not read for the new id. The rules are listed again instead, and the
// new one is looked for by display name.
dom::MailServerRule EwsRulesOps::create_rule(const dom::MailServerRule& rule) const {
  refuse_unwritable(rule);
  update_inbox_rules(wrapped("CreateRuleOperation", rule_xml(std::nullopt, rule), 10, 8));
  std::vector<dom::MailServerRule> listed = list_rules();
  // Has to come before the use of front() below, which needs a list that is not empty.
  if (listed.empty()) return rule;
  for (const dom::MailServerRule& r : listed) {
    if (r.display_name == rule.display_name) return r;
  }
  return listed.front();
}

// A change replaces the server's rule whole, so the parts the record does not carry are
// read from the server first and written back unchanged.
dom::MailServerRule EwsRulesOps::update_rule(const dom::MailServerRule& rule) const {
  refuse_unwritable(rule);
  KeptRuleParts kept;
  // If a part cannot be sent back, kept_rule_parts throws here, before anything is written, and
  // the server's rule stays as it was. kept stays empty when no listed rule has this id.
  for (const Listed& listed : list_with_elements()) {
    if (listed.rule.id == rule.id) {
      kept = kept_rule_parts(listed.element);
      break;
    }
  }
  update_inbox_rules(wrapped("SetRuleOperation", rule_xml(rule.id, rule, kept), 10, 8));
  // Reads the list again so the caller gets the rule as the server stored it; the passed record is
  // the fallback when the id is not found.
  for (const dom::MailServerRule& r : list_rules()) {
    if (r.id == rule.id) return r;
  }
  return rule;
}

// Sends the id alone, without listing first, so an unknown id is left for the server to judge.
void EwsRulesOps::delete_rule(const std::string& rule_id) const {
  update_inbox_rules("<t:DeleteRuleOperation>\n" + std::string(10, ' ') + "<t:RuleId>" + xml_escape(rule_id) +
                     "</t:RuleId>\n" + std::string(8, ' ') + "</t:DeleteRuleOperation>");
}

// Gives each listed id its place in rule_ids as priority. An id the server does not list is
// skipped but still uses up its place: for a, x, c with x unknown, a gets 0 and c gets 2. Rules
// not named in rule_ids are not sent.
void EwsRulesOps::reorder_rules(const std::vector<std::string>& rule_ids) const {
  std::vector<Listed> listed = list_with_elements();
  std::vector<std::string> operations;
  std::int32_t position = 0;
  for (const std::string& id : rule_ids) {
    for (const Listed& l : listed) {
      if (l.rule.id != id) continue;
      // Works on a copy of the fresh server record, so only the sequence changes. The kept parts
      // must go along, since this set operation also replaces the whole rule.
      dom::MailServerRule moved = l.rule;
      moved.sequence = position;
      operations.push_back(wrapped("SetRuleOperation", rule_xml(id, moved, kept_rule_parts(l.element)), 14, 12));
      break;
    }
    ++position;
  }
  // Avoids a request with an empty Operations element. The operations are sent together after the
  // loop, so an exception while building one leaves all rules unchanged.
  if (operations.empty()) return;
  update_inbox_rules(join(operations, "\n"));
}

}  // namespace tovrin_providers_ews::ews::rules

namespace tovrin_providers_ews {

EwsRulesProvider::EwsRulesProvider(tovrin_providers_common::ProviderContext context) : ops_(std::move(context)) {}

// The account id is unused in this class: the context given to the constructor already ties the
// transport to one account.
std::vector<tovrin_domain::MailServerRule> EwsRulesProvider::list_rules(tovrin_domain::AccountId) const {
  return ops_.list_rules();
}

tovrin_domain::MailServerRule EwsRulesProvider::create_rule(tovrin_domain::AccountId,
                                                            const tovrin_domain::MailServerRule& rule) const {
  return ops_.create_rule(rule);
}

tovrin_domain::MailServerRule EwsRulesProvider::update_rule(tovrin_domain::AccountId,
                                                            const tovrin_domain::MailServerRule& rule) const {
  return ops_.update_rule(rule);
}

void EwsRulesProvider::delete_rule(tovrin_domain::AccountId, const std::string& rule_id) const {
  ops_.delete_rule(rule_id);
}

void EwsRulesProvider::reorder_rules(tovrin_domain::AccountId, const std::vector<std::string>& rule_ids) const {
  ops_.reorder_rules(rule_ids);
}

}  // namespace tovrin_providers_ews
