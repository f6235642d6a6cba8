/*
 * A rule is a plain value: two predicate lists for what it matches and spares, and a list of
 * actions. Predicates and actions are tagged records, where `kind` decides which text fields carry
 * meaning and the static factories fill just those, leaving the rest empty. Equality is memberwise
 * throughout, and the hash functions have to stay in step with it.
 */
#pragma once
// Server mail rules (kept and run by the mail service): the rule, its conditions and
// exceptions, and its actions, with the JSON form both layers share.

#include <optional>
#include <string>
#include <vector>

#include "tovrin_app/account.hpp"

namespace tovrin_app {

struct MailRulePredicate {
  enum class Kind { fromContains, toContains, subjectContains, bodyContains, other };
  Kind kind = Kind::fromContains;
  std::string value;  // the text; for `other` the setting
  std::string key;    // `other` only

  // Leaves `key` empty, so a predicate of kind `other` is built with other() instead.
  static MailRulePredicate make(Kind kind, std::string text) { return {kind, std::move(text), {}}; }
  // The parameters run key, value but the fields run value, key, so the initialiser swaps them:
  // other("a", "b") stores value "b" and key "a".
  static MailRulePredicate other(std::string key, std::string value) {
    return {Kind::other, std::move(value), std::move(key)};
  }
  // Compares the unused fields too, so a stray `key` makes two subjectContains predicates with the
  // same text unequal.
  friend bool operator==(const MailRulePredicate&, const MailRulePredicate&) = default;
};

struct MailRuleAction {
  enum class Kind { moveToMailbox, delete_, markRead, star, stopProcessing, forward, other };
  // A default-constructed action is a delete, so set the kind before handing one on.
  Kind kind = Kind::delete_;
  std::string providerMailboxId;           // moveToMailbox
  std::optional<std::string> displayName;  // moveToMailbox
  std::string toEmail;                     // forward
  std::string key;                         // other
  std::string value;                       // other

  // For the kinds without an operand: delete_, markRead, star and stopProcessing.
  static MailRuleAction plain(Kind kind) { return MailRuleAction{kind, {}, {}, {}, {}, {}}; }
  static MailRuleAction moveToMailbox(std::string id, std::optional<std::string> name) {
    // Positional initialisation: reordering or inserting fields above means changing each factory
    // here.
    return MailRuleAction{Kind::moveToMailbox, std::move(id), std::move(name), {}, {}, {}};
  }
  static MailRuleAction forward(std::string to) { return MailRuleAction{Kind::forward, {}, {}, std::move(to), {}, {}}; }
  static MailRuleAction other(std::string key, std::string value) {
    return MailRuleAction{Kind::other, {}, {}, {}, std::move(key), std::move(value)};
  }
  friend bool operator==(const MailRuleAction&, const MailRuleAction&) = default;
};

struct MailServerRule {
  std::string id;
  ProviderType providerType = ProviderType::microsoftGraph;
  std::string displayName;
  std::int64_t sequence = 0;
  bool isEnabled = false;
  bool isReadOnly = false;
  bool hasError = false;
  std::vector<MailRulePredicate> conditions;
  std::vector<MailRulePredicate> exceptions;
  std::vector<MailRuleAction> actions;
  friend bool operator==(const MailServerRule&, const MailServerRule&) = default;
};

// What the rule screens may offer for an account's rules.
struct MailRuleCapabilities {
  // Every flag starts false, so a default value offers nothing.
  bool supportsServerRules = false;
  bool supportsLocalRulesFallback = false;
  bool supportsRuleEnabledToggle = false;
  bool supportsMailboxPickers = false;
  bool supportsGmailLabelActions = false;
  bool supportsMove = false;
  bool supportsDelete = false;
  bool supportsMarkRead = false;
  bool supportsStar = false;
  bool supportsStopProcessing = false;
  bool supportsForward = false;
  bool supportsGraphRulesConsentPrompt = false;
  std::string mailboxLoadingMessage;
  friend bool operator==(const MailRuleCapabilities&, const MailRuleCapabilities&) = default;
};

// Values that compare equal must hash equal, so a field left out of == must leave the hash as
// well.
std::size_t hashValue(const MailRulePredicate& v) noexcept;
std::size_t hashValue(const MailRuleAction& v) noexcept;
std::size_t hashValue(const MailServerRule& v) noexcept;
std::size_t hashValue(const MailRuleCapabilities& v) noexcept;

}  // namespace tovrin_app

TOVRIN_APP_STD_HASH(MailRulePredicate)
TOVRIN_APP_STD_HASH(MailRuleAction)
TOVRIN_APP_STD_HASH(MailServerRule)
TOVRIN_APP_STD_HASH(MailRuleCapabilities)
