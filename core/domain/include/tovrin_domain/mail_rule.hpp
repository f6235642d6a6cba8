/*
 * Models a mail server's rule as data: a rule holds lists of conditions, exceptions and actions,
 * and each entry is a variant that holds one alternative at a time. The alternative's index picks
 * its JSON key from a table beside the variant, so the two orders must stay in step. Separate pair
 * structs mirror the alternatives whose JSON value has named parts, and shared error texts serve
 * the readers.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tovrin_domain/account.hpp"

namespace tovrin_domain {

// One condition of a server rule. The variant index is the order of the JSON keys
// "fromContains", "toContains", "subjectContains", "bodyContains", "other".
struct MailRulePredicate {
  // The four text conditions have the same shape but are distinct types, so the type alone tells
  // which part of the message the text is matched against.
  struct FromContains {
    std::string text;
    friend bool operator==(const FromContains&, const FromContains&) = default;
  };
  struct ToContains {
    std::string text;
    friend bool operator==(const ToContains&, const ToContains&) = default;
  };
  struct SubjectContains {
    std::string text;
    friend bool operator==(const SubjectContains&, const SubjectContains&) = default;
  };
  struct BodyContains {
    std::string text;
    friend bool operator==(const BodyContains&, const BodyContains&) = default;
  };
  struct Other {
    std::string key;
    std::string value;
    friend bool operator==(const Other&, const Other&) = default;
  };

  // A default-built predicate holds the first alternative, FromContains with empty text, so set a
  // value before use.
  std::variant<FromContains, ToContains, SubjectContains, BodyContains, Other> value;

  static constexpr std::array<std::string_view, 5> json_keys{"fromContains", "toContains", "subjectContains",
                                                             "bodyContains", "other"};
  // A SubjectContains value has index 2 and gives "subjectContains". The variant must hold a
  // value: one left valueless by an exception has an index far outside the table.
  std::string_view json_key() const { return json_keys[value.index()]; }

  // Equal only when both hold the same alternative with equal contents; FromContains "a" differs
  // from ToContains "a".
  friend bool operator==(const MailRulePredicate&, const MailRulePredicate&) = default;
};

// One action of a server rule. The variant index is the order of the JSON keys
// "moveToMailbox", "delete", "markRead", "star", "stopProcessing", "forward", "other".
struct MailRuleAction {
  struct MoveToMailbox {
    std::string provider_mailbox_id;
    std::optional<std::string> display_name;
    friend bool operator==(const MoveToMailbox&, const MoveToMailbox&) = default;
  };
  // Carries no datum: being the held alternative is the whole meaning, and two of them compare
  // equal.
  struct Delete {
    friend bool operator==(const Delete&, const Delete&) = default;
  };
  struct MarkRead {
    friend bool operator==(const MarkRead&, const MarkRead&) = default;
  };
  struct Star {
    friend bool operator==(const Star&, const Star&) = default;
  };
  struct StopProcessing {
    friend bool operator==(const StopProcessing&, const StopProcessing&) = default;
  };
  struct Forward {
    std::string to_email;
    friend bool operator==(const Forward&, const Forward&) = default;
  };
  struct Other {
    std::string key;
    std::string value;
    friend bool operator==(const Other&, const Other&) = default;
  };

  // A default-built action is MoveToMailbox with an empty mailbox id and no display name. A new
  // alternative needs its key at the same position in json_keys.
  std::variant<MoveToMailbox, Delete, MarkRead, Star, StopProcessing, Forward, Other> value;

  static constexpr std::array<std::string_view, 7> json_keys{"moveToMailbox", "delete",  "markRead", "star",
                                                             "stopProcessing", "forward", "other"};
  // Forward has index 5 and gives "forward"; as with predicates, the variant must not be
  // valueless.
  std::string_view json_key() const { return json_keys[value.index()]; }

  friend bool operator==(const MailRuleAction&, const MailRuleAction&) = default;
};

// The JSON values of the variants that carry a named datum.
struct MoveToMailboxPair {
  std::string provider_mailbox_id;
  std::optional<std::string> display_name;
  friend bool operator==(const MoveToMailboxPair&, const MoveToMailboxPair&) = default;
};
struct ForwardPair {
  std::string to_email;
  friend bool operator==(const ForwardPair&, const ForwardPair&) = default;
};
struct OtherPair {
  std::string key;
  std::string value;
  friend bool operator==(const OtherPair&, const OtherPair&) = default;
};

// Module error texts of the predicate and action readers.
inline constexpr std::string_view kPredicateMustBeObject = "predicate must be an object";
inline constexpr std::string_view kPredicateMustHaveOneKey = "predicate must have exactly one key";
// Ends in a colon and a space, so the unknown key can be appended directly.
inline constexpr std::string_view kUnknownPredicatePrefix = "unknown mail rule predicate: ";
inline constexpr std::string_view kActionMustBeObject = "action must be an object";
inline constexpr std::string_view kActionMustHaveOneKey = "action must have exactly one key";
inline constexpr std::string_view kUnknownActionPrefix = "unknown mail rule action: ";
inline constexpr std::string_view kExpectedStringValue = "expected string value";

// Fields in JSON key order (10).
struct MailServerRule {
  std::string id;  // the server's own id, not a UUID
  ProviderType provider_type = ProviderType::microsoftGraph;
  std::string display_name;
  std::int32_t sequence = 0;
  bool is_enabled = false;
  bool is_read_only = false;
  bool has_error = false;
  std::vector<MailRulePredicate> conditions;
  std::vector<MailRulePredicate> exceptions;
  std::vector<MailRuleAction> actions;

  // The order of conditions, exceptions and actions counts: the same entries rearranged make
  // unequal rules.
  friend bool operator==(const MailServerRule&, const MailServerRule&) = default;
};

}  // namespace tovrin_domain
